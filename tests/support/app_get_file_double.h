// The download side's get-file call for the application's configuration fetch, done with a plain
// blocking HTTP/1.1 GET on a thread of its own per request (loopback servers only). The body goes
// to folder + file name (an old file of that name is replaced); the header event carries the
// status, Last-Modified and Content-Encoding; the finished event 0 only for a whole body.
// Header-only: it registers with the application library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app_setting.h"

namespace lumeo_test {

class AppGetFileDouble {
 public:
  AppGetFileDouble() {
    self() = this;
    bind();
  }
  // Start-up binds the task manager's call: a launched application takes the double again here.
  void bind() {
    app_setting_set_get_file([](const APP_GET_FILE_REQUEST *r) { return self()->start(r); });
  }
  ~AppGetFileDouble() {
    wait_done();
    app_setting_set_get_file(nullptr);
    self() = nullptr;
  }
  AppGetFileDouble(const AppGetFileDouble &) = delete;
  AppGetFileDouble &operator=(const AppGetFileDouble &) = delete;

  // Every request started so far has delivered its finished event.
  void wait_done() {
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running.swap(threads_);
    }
    for (std::thread &t : running) t.join();
  }
  int requests() const { return requests_; }

 private:
  struct Job {
    std::string url, extra, path;
    void (*callback)(const APP_GET_FILE_EVENT *);
    void *user_data;
  };

  int32 start(const APP_GET_FILE_REQUEST *r) {
    ++requests_;
    std::string folder = r->folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    Job job{r->url, r->extra_header ? r->extra_header : "", folder + r->file_name, r->callback, r->user_data};
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([job] { run(job); });
    return 0;
  }

  static std::string header_value(const std::string &head, const std::string &name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
        size_t v = at + name.size() + 1;
        while (v < head.size() && head[v] == ' ') ++v;
        return head.substr(v, head.find("\r\n", v) - v);
      }
    }
    return "";
  }

  static void run(const Job &job) {
    APP_GET_FILE_EVENT e{};
    e.user_data = job.user_data;
    std::string response;
    // "http://127.0.0.1:port/path"
    const std::string rest = job.url.substr(7);
    const std::string hostport = rest.substr(0, rest.find('/'));
    const std::string target = rest.substr(hostport.size());
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(atoi(hostport.substr(hostport.find(':') + 1).c_str())));
    inet_pton(AF_INET, hostport.substr(0, hostport.find(':')).c_str(), &addr.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + hostport + "\r\n" + job.extra +
                                  "Connection: close\r\n\r\n";
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        // To the close, or to the end of the body the length announces (the server keeps the
        // connection open).
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
          response.append(buf, size_t(n));
          const size_t head_end = response.find("\r\n\r\n");
          if (head_end == std::string::npos) continue;
          const std::string length = header_value(response.substr(0, head_end), "Content-Length");
          if (!length.empty() && response.size() - head_end - 4 >= size_t(atol(length.c_str()))) break;
        }
      }
    }
    if (fd >= 0) close(fd);
    e.result = -1;
    const size_t end = response.find("\r\n\r\n");
    if (end != std::string::npos && response.compare(0, 5, "HTTP/") == 0) {
      const std::string head = response.substr(0, end);
      const std::string body = response.substr(end + 4);
      const std::string last = header_value(head, "Last-Modified");
      const std::string encoding = header_value(head, "Content-Encoding");
      const std::string length = header_value(head, "Content-Length");
      e.event = APP_GET_FILE_HEADER;
      e.status = uint32(atoi(head.c_str() + head.find(' ') + 1));
      e.last_modified = last.c_str();
      e.content_encoding = encoding.c_str();
      job.callback(&e);
      if (!body.empty()) {
        std::remove(job.path.c_str());
        if (FILE *f = std::fopen(job.path.c_str(), "wb")) {
          std::fwrite(body.data(), 1, body.size(), f);
          std::fclose(f);
        }
      }
      e.result = length.empty() || size_t(atol(length.c_str())) == body.size() ? 0 : -1;
    }
    e.event = APP_GET_FILE_FINISHED;
    e.status = 0;
    e.last_modified = e.content_encoding = nullptr;
    job.callback(&e);
  }

  static AppGetFileDouble *&self() {
    static AppGetFileDouble *current = nullptr;
    return current;
  }
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  int requests_ = 0;
};

}  // namespace lumeo_test
