// Upload reception fixtures: an event recorder for the upload callback, multipart bodies, and a
// request driven through its states by hand over a socket pair, so a test decides exactly which
// bytes each read sees.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "upload/http_service.h"
#include "upload/tarn.h"
#include "upload/tarn_upload.h"
#include "upload_support.h"

namespace upload_test {

struct Event {
  int32 type;
  uint32 id;
  std::string name;
  uint32 size;
  uint32 recved;
  uint32 method;
};

// Upload events in arrival order; the callback runs on the server thread.
class EventLog {
 public:
  EventLog() {
    std::lock_guard<std::mutex> lock(mutex());
    events().clear();
    http_set_server_callback(&EventLog::record);
  }
  ~EventLog() { http_set_server_callback(nullptr); }
  std::vector<Event> take() const {
    std::lock_guard<std::mutex> lock(mutex());
    return events();
  }
  std::vector<int32> types() const {
    std::vector<int32> out;
    for (const Event &e : take()) out.push_back(e.type);
    return out;
  }

 private:
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Event> &events() {
    static std::vector<Event> v;
    return v;
  }
  static int32 record(t_hnf *info) {
    std::lock_guard<std::mutex> lock(mutex());
    events().push_back({info->type, info->file_id, info->file_name, info->file_size,
                        info->recved_size, info->upload_method});
    return 0;
  }
};

inline std::string part_header(const std::string &boundary, const std::string &name) {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

inline std::string multipart_body(const std::string &boundary, const std::string &name,
                                  const std::string &data) {
  return part_header(boundary, name) + data + "\r\n--" + boundary + "--\r\n";
}

inline std::string post_header(uint64_t length, const std::string &more = "",
                               const std::string &path = "/") {
  return "POST " + path + " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" +
         more + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

inline std::string random_bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = char(seed >> 16);
  }
  return out;
}

// One request record read from a socket pair and run through the loop's states by hand.
class DrivenRequest {
 public:
  DrivenRequest() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    client_ = sv[1];
    req_ = new_request();
    req_->fd = sv[0];
    g_tarn.total_connections++;
  }
  ~DrivenRequest() {
    finish();
    if (client_ >= 0) close(client_);
  }
  // Sends bytes and runs the request until it waits for more or ends. False once it ended.
  // Large pieces go in 64 KiB sends with a run after each, so the socket never fills.
  bool feed(const std::string &bytes) {
    for (size_t off = 0; off < bytes.size(); off += 65536) {
      send_all(client_, bytes.substr(off, 65536));
      if (off + 65536 < bytes.size()) run();
    }
    return run();
  }
  void close_client() {
    shutdown(client_, SHUT_WR);
    run();
  }
  // Everything the server answered, once the request ended.
  std::string reply() {
    finish();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(client_, buf, sizeof(buf), MSG_DONTWAIT)) > 0) out.append(buf, size_t(n));
    return out;
  }
  bool ended() const { return req_ == nullptr || ended_; }
  TARN_REQUEST *get() { return req_; }

 private:
  bool run() {
    while (req_ && !ended_) {
      int32 r;
      switch (req_->status) {
        case BODY_READ:
          r = read_body(req_);
          break;
        case BODY_WRITE:
          r = write_body(req_);
          break;
        case READ_HEADER:
        case ONE_CR:
        case ONE_LF:
        case TWO_CR:
          r = read_header(req_);
          break;
        default:
          r = 0;
          break;
      }
      if (r == 0) ended_ = true;
      if (r == -1) return true;
    }
    return false;
  }
  void finish() {
    if (req_ == nullptr) return;
    while (req_->buffer_end > req_->buffer_start && req_flush(req_) > 0) {
    }
    reset_output_buffer(req_);
    req_->status = DEAD;
    free_request(req_);
    req_ = nullptr;
    ended_ = true;
  }

  TARN_REQUEST *req_ = nullptr;
  int client_ = -1;
  bool ended_ = false;
};

}  // namespace upload_test
