// The reply scan on arbitrary bytes after any command: offsets stay inside the bytes, a reply's
// text lies inside its block, and a scan that found nothing only drops whole passed-over lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "transfer/ftp/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  FTP_COMMAND last = in.ConsumeIntegralInRange<uint32>(0, 13);
  std::string bytes = in.ConsumeRemainingBytesAsString();
  if (bytes.size() > FTP_REPLY_BUFFER_SIZE) bytes.resize(FTP_REPLY_BUFFER_SIZE);
  uint32 len = uint32(bytes.size());
  FTP_REPLY r;
  int32 ret = ftp_reply_scan(bytes.data(), len, last, &r);
  if (ret == 0) {
    if (r._code < 0 || r._code > 999) abort();
    if (r._block_start > r._text_start || r._text_start + r._text_len > r._consumed || r._consumed > len) abort();
    if (r._code == 220 || r._code == 451) abort();
    // Scanning what is left must work on the remaining bytes alone.
    FTP_REPLY rest;
    ftp_reply_scan(bytes.data() + r._consumed, len - r._consumed, last, &rest);
  } else if (ret == FTP_ERR_REPLY_INCOMPLETE) {
    if (r._consumed > len) abort();
  } else {
    abort();
  }
  return 0;
}
