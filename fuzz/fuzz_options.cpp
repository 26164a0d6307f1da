// Sanitizer defaults of the libFuzzer programs; ASAN_OPTIONS still overrides them.
//
// A run frees millions of blocks. With ASan's default quarantine of 256 MB every allocation comes
// from memory left cold for a long while, and the page faults and TLB misses that brings cost
// more than most of our parsers (on a shared virtual machine, ten times more). 16 MB still holds
// far more than one input frees, so a use after free within an input is caught as before.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "quarantine_size_mb=16";
}
