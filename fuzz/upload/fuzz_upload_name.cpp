// Upload names: the shortening keeps at most 255 bytes, cuts no character and keeps the
// extension; an accepted name never leaves the staging folder, whatever the request line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "upload/tarn_upload.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;
std::string g_staging;

// Length of a character by its lead byte, one more for each set bit from 0x40 down to the first
// clear one: E4 (11100100) gives 3. Plain ASCII and stray continuation bytes count as 1.
uint32 _char_len(uint8 c) {
  uint32 n = 1;
  if ((c & 0xC0) == 0xC0) {
    for (uint8 bit = 0x40; bit && (c & bit); bit >>= 1) ++n;
  }
  return n;
}

void _check_prefix(const std::string &text, int32 n) {
  int32 got = get_sub_utf8_str_len(text.c_str(), n);
  size_t len = strlen(text.c_str());
  if (got < 0 || (n >= 0 && got > n) || size_t(got) > len) abort();
  // The prefix ends on a character boundary and the next character would not fit.
  uint32 pos = 0;
  while (pos < uint32(got)) pos += _char_len(uint8(text[pos]));
  // The whole text is its own prefix even when it ends inside a character.
  if (pos != uint32(got) && !(size_t(got) == len && pos > len)) abort();
  // The prefix must also be the longest that fits: for two 3-byte characters and n = 4, a result
  // of 3 passes as 3 + 3 > 4, while 0 would abort as 0 + 3 <= 4.
  if (size_t(got) < len && n > 0 && got + int32(_char_len(uint8(text[got]))) <= n) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char folder[] = "/tmp/lumeo-fuzz-name.XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  g_root = folder;
  g_staging = g_root + "/ZRWifi";
  if (mkdir(g_staging.c_str(), 0755) != 0) abort();
  atexit([] { fs::remove_all(g_root); });
  snprintf(g_tarn_config.tempdir, sizeof(g_tarn_config.tempdir), "%s", g_staging.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string name(reinterpret_cast<const char *>(data), size);
  // Names under 300 bytes get a limit equal to their size, longer ones a smaller limit that forces
  // a cut: 310 bytes gives 10.
  _check_prefix(name, int32(size % 300));

  char out[256];
  int32 len = tarn_staged_name(name.data(), uint32(name.size()), out);
  if (len != int32(strlen(out)) || len > 255) abort();
  if (len > 0) {
    std::string got(out);
    if (got == "." || got == ".." || got.find_first_of("/\\") != std::string::npos) abort();
    for (unsigned char c : got) {
      if (c < 0x20 || c == 0x7F) abort();
    }
    if (name.size() <= 255 && got != name) abort();
    if (name.size() > 255) {
      // A shortened name must be a front part of the original followed by its extension, taken
      // from the last dot. Without a dot substr throws, so accepting a long name that has none
      // also ends the run.
      std::string ext = name.substr(name.rfind('.'));
      if (got.size() < ext.size() || got.compare(got.size() - ext.size(), ext.size(), ext) != 0 ||
          name.compare(0, got.size() - ext.size(), got, 0, got.size() - ext.size()) != 0) {
        abort();
      }
    }
  }

  // The same bytes as a method 1 request line.
  if (size > TARN_MAX_HEADER_LENGTH || memchr(data, 0, size) != nullptr) return 0;
  std::string line = "POST /" + name + " HTTP/1.0";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) abort();
  TARN_REQUEST *req = new_request();
  req->fd = fds[0];
  req->method = M_POST;
  memcpy(req->client_stream, line.c_str(), line.size() + 1);
  req->logline = req->client_stream;
  // The request keeps pointers to these local arrays, so they have to live until it is freed.
  char length[] = "1";
  char cookie[] = "KEY=1";
  req->content_length = length;
  req->cookie_key = cookie;
  // Both pointers sit on the line's terminating NUL, so no header or body bytes follow the request
  // line.
  req->header_line = req->header_end = req->client_stream + line.size();
  g_tarn.total_connections++;
  init_post(req);
  close(fds[1]);
  reset_output_buffer(req);
  req->status = DEAD;
  free_request(req);
  // A name that climbed out of the staging folder by one level would leave an entry here, next to
  // it.
  for (const auto &e : fs::directory_iterator(g_root)) {
    if (e.path() != g_staging) abort();
  }
  for (const auto &e : fs::directory_iterator(g_staging)) {
    char expect[256];
    // The name starts after the 6 bytes of "POST /" and ends at the last space, so spaces inside
    // it survive: "POST /a b HTTP/1.0" has its last space at 9 and gives the 3 bytes "a b". An
    // empty name puts that space at 6 and gives "".
    size_t last_space = line.rfind(' ');
    std::string raw = last_space > 6 ? line.substr(6, last_space - 6) : "";
    // A file staged under a name that tarn_staged_name refuses is a failure in itself.
    if (tarn_staged_name(raw.data(), uint32(raw.size()), expect) == 0) abort();
    if (e.path().filename() != expect) abort();
    fs::remove(e.path());
  }
  return 0;
}
