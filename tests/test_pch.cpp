// The precompiled header's own source: the test binaries reuse what it compiles.
