// The Content-Range reader: any text either fails or reads as the canonical form of what it took,
// and the canonical form of any three numbers reads back to them (or fails when last < first).
#include <fuzzer/FuzzedDataProvider.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "upload/tarn_upload.h"

namespace {

std::string _canonical(const TARN_RANGE &r) {
  char text[96];
  if (r.has_total) {
    snprintf(text, sizeof(text), "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, r.first, r.last, r.total);
  } else {
    snprintf(text, sizeof(text), "bytes %" PRIu64 "-%" PRIu64 "/*", r.first, r.last);
  }
  return text;
}

bool _same(const TARN_RANGE &a, const TARN_RANGE &b) {
  return a.first == b.first && a.last == b.last && a.has_total == b.has_total &&
         (!a.has_total || a.total == b.total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  TARN_RANGE made;
  made.first = in.ConsumeIntegral<uint64_t>();
  made.last = in.ConsumeIntegral<uint64_t>();
  made.total = in.ConsumeIntegral<uint64_t>();
  made.has_total = in.ConsumeBool();
  TARN_RANGE got;
  int32 r = tarn_read_content_range(_canonical(made).c_str(), &got);
  if (r != (made.last >= made.first ? 1 : 0)) abort();
  if (r == 1 && !_same(made, got)) abort();

  std::string text = in.ConsumeRemainingBytesAsString();
  text = text.c_str();
  if (tarn_read_content_range(text.c_str(), &got) == 1) {
    TARN_RANGE again;
    if (got.last < got.first) abort();
    if (tarn_read_content_range(_canonical(got).c_str(), &again) != 1 || !_same(got, again)) abort();
  }
  return 0;
}
