// A multipart body cut at fuzzed points through reception: at most one file stays, and for a body
// that is one file and its closing boundary, exactly what a parse of the whole body finds between
// the part header and the delimiter.
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../fuzz_input.h"
#include "upload/tarn_upload.h"

namespace fs = std::filesystem;

namespace {

std::string g_staging;

std::string _read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the whole body should leave staged, for a body whose first part is its file and whose
// file data is followed by the closing boundary: the name and the bytes. False when the body is
// not of that shape (fields, a second file: reception decides) or holds no such file.
bool _reference(const std::string &body, std::string *name, std::string *data) {
  TARN_PART part;
  uint32 window = uint32(std::min<size_t>(body.size(), TARN_BUFFER_SIZE));
  if (tarn_parse_part_header(body.data(), window, &part) != 1 || part.name == nullptr ||
      part.first_line_len == 0) {
    return false;
  }
  char staged[256];
  if (tarn_staged_name(part.name, part.name_len, staged) == 0) return false;
  std::string delimiter = "\r\n" + body.substr(0, part.first_line_len);
  size_t hit = body.find(delimiter, part.header_len);
  if (hit == std::string::npos) return false;
  if (body.compare(hit + delimiter.size(), 2, "--") != 0) return false;
  *name = staged;
  *data = body.substr(part.header_len, hit - part.header_len);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Staged files are made and removed per input: in memory, where the system has it.
  g_staging = lumeo_fuzz::temp_path("ZRWifi");
  if (mkdir(g_staging.c_str(), 0755) != 0) abort();
  snprintf(g_tarn_config.tempdir, sizeof(g_tarn_config.tempdir), "%s", g_staging.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  size_t body_len = in.ConsumeIntegralInRange<size_t>(1, 20000);
  std::string body = in.ConsumeBytesAsString(body_len);
  if (body.empty()) return 0;
  std::string length = std::to_string(body.size());

  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) abort();
  TARN_REQUEST *req = new_request();
  req->fd = fds[0];
  req->method = M_POST;
  req->content_length = length.data();
  req->header_line = req->header_end = req->client_stream;
  g_tarn.total_connections++;

  bool ended = init_post(req) == 0;
  size_t sent = 0;
  while (!ended) {
    if (sent < body.size()) {
      // Once the input has no cut points left the rest goes at once: a provider out of bytes
      // gives the smallest piece, three system calls a byte that find nothing new.
      size_t piece = in.remaining_bytes() ? in.ConsumeIntegralInRange<size_t>(1, 4096) : body.size() - sent;
      if (piece > body.size() - sent) piece = body.size() - sent;
      if (write(fds[1], body.data() + sent, piece) != ssize_t(piece)) abort();
      sent += piece;
    } else if (fds[1] >= 0) {
      close(fds[1]);
      fds[1] = -1;
    }
    for (;;) {
      int32 r = req->status == BODY_READ ? read_body(req) : write_body(req);
      if (req->body_end > TARN_BUFFER_SIZE || req->body_start > req->body_end) abort();
      if (r == 0) {
        ended = true;
        break;
      }
      if (r == -1) break;
    }
  }
  if (fds[1] >= 0) close(fds[1]);
  reset_output_buffer(req);
  req->status = DEAD;
  free_request(req);

  std::string name;
  std::string expected;
  bool staged = _reference(body, &name, &expected);
  // Whatever the shape, at most one file stays, and a body of the plain shape leaves exactly it.
  int count = 0;
  for (const auto &e : fs::directory_iterator(g_staging)) {
    ++count;
    if (count > 1 || (staged && (e.path().filename() != name || _read(e.path()) != expected))) abort();
    fs::remove(e.path());
  }
  if (staged && count != 1) abort();
  return 0;
}
