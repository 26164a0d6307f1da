// Header bytes reach read_header in pieces of fuzzed sizes through a pipe, as a slow or
// fragmenting client would send them; the request is then freed as the loop frees it.
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "upload/tarn.h"

namespace {

std::string g_root;

void _write_file(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "we");
  if (f == nullptr) abort();
  fputs(text, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char folder[] = "/tmp/lumeo-fuzz-header.XXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  g_root = folder;
  // The handler runs before g_root is destroyed, because g_root was constructed before this
  // registration.
  atexit([] { std::filesystem::remove_all(g_root); });
  std::string www = g_root + "/www";
  if (mkdir(www.c_str(), 0755) != 0 || mkdir((www + "/dir").c_str(), 0755) != 0) abort();
  _write_file(www + "/index.html", "<html>index</html>\n");
  _write_file(www + "/a b.html", "spaced\n");
  snprintf(g_tarn_config.document_root, sizeof(g_tarn_config.document_root), "%s", www.c_str());
  snprintf(g_tarn_config.tempdir, sizeof(g_tarn_config.tempdir), "%s", g_root.c_str());
  g_tarn_config.max_connections = 1024;
  build_needs_escape();
  if (create_common_env() != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  int fds[2];
  // One thread holds both ends of the pipe, so a blocking read on an empty pipe would hang the
  // run; non-blocking reads return at once instead.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) abort();
  TARN_REQUEST *req = new_request();
  if (req == nullptr) abort();
  req->fd = fds[0];
  g_tarn.total_connections++;

  bool ended = false;
  while (!ended && in.remaining_bytes() > 0) {
    size_t piece = in.ConsumeIntegralInRange<size_t>(1, 4096);
    std::string bytes = in.ConsumeBytesAsString(piece);
    if (write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) abort();
    // Reads until the piece is used up: 0 ends the request, -1 means wait for the next piece, and
    // other results call again. The status is tested before each call, so read_header is not
    // entered again once the state has moved past TWO_CR, even if input bytes are left.
    for (;;) {
      if (req->status > TWO_CR) {
        ended = true;
        break;
      }
      int32 r = read_header(req);
      // Both positions may equal their limit, as a full stream or a fully parsed one is valid.
      if (req->client_stream_pos > TARN_CLIENT_STREAM_SIZE) abort();
      if (req->parse_pos > req->client_stream_pos) abort();
      if (r == 0) {
        ended = true;
        break;
      }
      if (r == -1) break;
    }
  }
  if (!ended) {
    // The client closes: the request reads its end.
    close(fds[1]);
    // Marks the write end as closed, so the cleanup below does not close the same descriptor
    // twice.
    fds[1] = -1;
    // Only a result of 1 goes round again; 0 and -1 both stop, since no more bytes can arrive.
    while (req->status <= TWO_CR && read_header(req) == 1) {
    }
  }
  if (fds[1] >= 0) close(fds[1]);
  reset_output_buffer(req);
  req->status = DEAD;
  free_request(req);
  return 0;
}
