// The readers of 227, 150, SIZE and 550 answers on arbitrary bytes: each ends in its own codes,
// and what it gives back is well formed (a dotted address and a port above 0, a directory ending
// in '/').
#include <cstdlib>
#include <cstring>
#include <string>

#include "transfer/ftp/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  uint32 len = uint32(size);
  char host[128];
  uint16 port = 0;
  int32 ret = ftp_reply_parse_pasv(text, len, host, sizeof(host), &port);
  if (ret == 0 && (port == 0 || strlen(host) > 15)) abort();
  if (ret != 0 && ret != FTP_ERR_BAD_PASV && ret != FTP_ERR_PASV_TOO_LONG) abort();
  uint64 value = 0;
  ret = ftp_reply_parse_150_size(text, len, &value);
  if (ret != 0 && ret != FTP_ERR_WRONG_FILE_SIZE) abort();
  ret = ftp_reply_parse_size(text, len, &value);
  if (ret != 0 && ret != FTP_ERR_BAD_SIZE) abort();
  char dir[1024];
  ret = ftp_reply_parse_550_dir(text, len, dir, sizeof(dir));
  if (ret == 0) {
    size_t n = strnlen(dir, sizeof(dir));
    if (n == 0 || n > FTP_REBUILT_DIR_MAX + 1 || dir[n - 1] != '/') abort();
  } else if (ret != FTP_ERR_DIR_REFUSED) {
    abort();
  }
  return 0;
}
