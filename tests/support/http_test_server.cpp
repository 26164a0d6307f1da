// A thread per connection; every blocking wait also watches one wake-up pipe, so stop() ends them all.
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace lumeo_test {

namespace {

// Changes ASCII letters only and ignores the locale, which is enough for comparing header names.
std::string _lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

std::string _reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
  }
}

// Waits for fd to be readable; false when the server is stopping or the wait failed.
bool _wait_readable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0) return false;
    // The wake pipe is tested before fd, so a stopping server wins even when data is waiting.
    if (fds[1].revents) return false;
    // Any event counts, a hang-up or socket error included; the caller's next recv or accept then
    // reports it.
    if (fds[0].revents) return true;
  }
}

bool _send_all(int fd, const std::string &bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the whole test process. send may take only part of the bytes, hence the
    // loop.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

}  // namespace

// Walks the head line by line, starting at the CRLF that ends the request line, so the request
// line itself can't match. Only spaces are skipped before the value. A header that is present but
// empty gives the same result as an absent one; has_header() tells them apart.
std::string HttpTestRequest::header(const std::string &name) const {
  std::string want = _lower(name) + ":";
  size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    size_t start = line + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    std::string text = head.substr(start, end - start);
    if (_lower(text.substr(0, want.size())) == want) {
      size_t v = want.size();
      while (v < text.size() && text[v] == ' ') ++v;
      return text.substr(v);
    }
    line = end;
  }
  return "";
}

bool HttpTestRequest::has_header(const std::string &name) const {
  // The leading CRLF ties the match to the start of a line, so asking for "Host" is not satisfied
  // by "X-Online-Host:".
  std::string want = "\r\n" + _lower(name) + ":";
  return _lower(head).find(want) != std::string::npos;
}

HttpTestReply HttpTestReply::raw(const std::string &bytes, bool close_after) {
  HttpTestReply r;
  r.pieces.push_back(bytes);
  r.close_after = close_after;
  return r;
}

HttpTestReply HttpTestReply::status(int code, const std::string &extra_headers, const std::string &body) {
  std::string text = "HTTP/1.1 " + std::to_string(code) + " " + _reason(code) + "\r\n" + extra_headers +
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return raw(text);
}

HttpTestReply HttpTestReply::close_now() {
  HttpTestReply r;
  r.close_after = true;
  return r;
}

HttpTestServer::HttpTestServer() = default;

HttpTestServer::~HttpTestServer() { stop(); }

bool HttpTestServer::start(uint32_t address) {
  if (listen_fd_ >= 0) return true;
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it was, for
  // port() and url().
  sa.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || listen(listen_fd_, 64) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof(sa);
  getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  address_ = address;
  // The socket is already listening here, so a client may connect as soon as start() returns, even
  // before this thread first runs.
  acceptor_ = std::thread([this] { accept_loop(); });
  return true;
}

// The order matters: set the flag, wake the waiters, join the acceptor so that no worker can be
// added, join the workers, and only then close the descriptors those threads poll. A second call
// returns at once because listen_fd_ is -1 by then, so the destructor may follow an explicit
// stop().
void HttpTestServer::stop() {
  if (listen_fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
  // This byte is never read back, so the pipe stays readable and each thread that polls it, now or
  // later, sees the stop.
  if (write(wake_[1], "x", 1) != 1) {
    // The pipe is empty and ours; a failed write leaves nothing to wake.
  }
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The threads are moved out under the lock but joined outside it, since a worker needs mutex_
    // to finish its request and would otherwise deadlock with this call.
    workers.swap(workers_);
  }
  for (auto &t : workers) t.join();
  close(listen_fd_);
  listen_fd_ = -1;
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void HttpTestServer::hold_replies(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = on;
  }
  released_.notify_all();
}

int HttpTestServer::in_flight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_flight_;
}

std::string HttpTestServer::url(const std::string &path) const {
  in_addr a;
  a.s_addr = htonl(address_);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return "http://" + std::string(text) + ":" + std::to_string(port_) + path;
}

void HttpTestServer::put_file(const std::string &path, const std::string &bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path] = bytes;
  // Replacing a file without a stamp drops the old one, so If-Modified-Since can no longer bring a
  // 304 for the new bytes.
  last_modified_.erase(path);
}

void HttpTestServer::put_file(const std::string &path, const std::string &bytes, const std::string &last_modified) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path] = bytes;
  last_modified_[path] = last_modified;
}

void HttpTestServer::script(const HttpTestReply &reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(reply);
}

void HttpTestServer::script_for(const std::string &path, const HttpTestReply &reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_script_[path].push_back(reply);
}

void HttpTestServer::set_gateway(bool on, uint16_t upstream_port) {
  std::lock_guard<std::mutex> lock(mutex_);
  gateway_ = on;
  upstream_port_ = upstream_port;
}

std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

size_t HttpTestServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

int HttpTestServer::connection_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void HttpTestServer::accept_loop() {
  while (_wait_readable(listen_fd_, wake_[0])) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The lock covers both the stopping_ test and the new worker's entry in workers_. The mode is
    // read here too: a connection stays with relay() or serve() for its whole life, and a later
    // set_relay() affects only connections accepted after it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close(fd);
      break;
    }
    int connection = ++connections_;
    if (relay_) {
      workers_.emplace_back([this, fd, connection] { relay(fd, connection); });
    } else {
      workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
  }
}

// Handles one connection's requests strictly one after another: read the head, read the body,
// choose the reply, log, wait while replies are held, send. This thread owns fd and closes it on
// each way out.
void HttpTestServer::serve(int fd, int connection) {
  // Bytes received beyond the current request stay here, so a pipelined request is parsed from
  // them without another recv.
  std::string pending;
  int index = 0;
  for (;;) {
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!_wait_readable(fd, wake_[0])) {
        close(fd);
        return;
      }
      char buf[16384];
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        close(fd);
        return;
      }
      pending.append(buf, size_t(n));
    }
    HttpTestRequest req;
    req.connection = connection;
    req.index_on_connection = ++index;
    req.head = pending.substr(0, head_end + 4);
    pending.erase(0, head_end + 4);
    size_t sp1 = req.head.find(' ');
    size_t sp2 = req.head.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      req.method = req.head.substr(0, sp1);
      req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    // Without a Content-Length header the text is empty and parses as 0, so the body loop is
    // skipped.
    size_t length = size_t(std::strtoull(req.header("Content-Length").c_str(), nullptr, 10));
    while (pending.size() < length) {
      if (!_wait_readable(fd, wake_[0])) {
        close(fd);
        return;
      }
      char buf[16384];
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      // A client that stops sending early leaves a short body, and the request is still answered
      // and logged with what arrived.
      if (n <= 0) break;
      pending.append(buf, size_t(n));
    }
    req.body = pending.substr(0, std::min(length, pending.size()));
    pending.erase(0, req.body.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++in_flight_;
    }
    // The reply is chosen before the request is logged and before any hold. Once a request shows
    // in requests(), its scripted reply is already taken, and a file changed while replies are
    // held does not alter the one waiting. mutex_ is free here because answer() locks it itself.
    HttpTestReply reply = answer(req);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      log_.push_back(req);
      // Stopping also ends the wait; otherwise stop() would hang joining a worker whose reply is
      // still held.
      released_.wait(lock, [&] { return !holding_ || stopping_; });
    }
    bool sent = true;
    for (size_t i = 0; i < reply.pieces.size(); ++i) {
      // Runs without mutex_, so a callback that blocks here stalls this connection alone, and it
      // may call the server's own methods.
      if (i > 0 && reply.between_pieces) reply.between_pieces();
      if (!(sent = _send_all(fd, reply.pieces[i]))) break;
    }
    {
      // Lowered only after the last piece went out or a send failed, so a reply stalled between
      // pieces still counts as in flight.
      std::lock_guard<std::mutex> lock(mutex_);
      --in_flight_;
    }
    if (!sent) {
      close(fd);
      return;
    }
    if (reply.close_after) {
      close(fd);
      return;
    }
  }
}

void HttpTestServer::set_relay(bool on, uint32_t upstream_address, uint16_t upstream_port) {
  std::lock_guard<std::mutex> lock(mutex_);
  relay_ = on;
  relay_address_ = upstream_address;
  relay_port_ = upstream_port;
}

int HttpTestServer::refused_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

// One thread moves both directions. Each round parses all it can from the client, sends the
// responses that are due, then polls the client, the upstream and the wake pipe. The upstream is
// connected at the first accepted request, not at accept time.
void HttpTestServer::relay(int fd, int connection) {
  // A response body holds at most this much of what the upstream sent.
  constexpr size_t kMaxBody = 1u << 20;
  int up = -1;
  bool up_open = true;
  // Client bytes not yet parsed or passed on; held, below, is the reverse direction, upstream
  // bytes waiting for a response to carry them.
  std::string in;
  std::string held;
  std::deque<bool> owed;  // responses owed in request order; true for a GET
  uint64_t body_left = 0;
  int index = 0;
  for (;;) {
    for (;;) {
      if (body_left > 0) {
        if (in.empty()) break;
        const size_t n = size_t(std::min<uint64_t>(body_left, in.size()));
        if (!_send_all(up, in.substr(0, n))) goto done;
        in.erase(0, n);
        body_left -= n;
        // A POST is owed its response only once its whole body has been passed on. With
        // Content-Length 10 and 4 bytes at hand, body_left drops to 6 and nothing is owed yet.
        if (body_left == 0) owed.push_back(false);
        continue;
      }
      // Refused as soon as the bytes cannot begin a dressed request.
      static const std::string kLines[] = {"POST /p2p/index.html HTTP/1.1\r\n", "GET /p2p/index.html HTTP/1.1\r\n"};
      bool dressed = false;
      for (const std::string &line : kLines) {
        // Compares only as many bytes as have arrived. "PO" still fits the POST line, while "PU"
        // fits neither and is refused at once. An empty buffer fits both, so an idle connection is
        // not refused. Later requests on the connection pass the same test.
        const size_t n = std::min(in.size(), line.size());
        dressed = dressed || in.compare(0, n, line, 0, n) == 0;
      }
      const size_t end = in.find("\r\n\r\n");
      // A head that has not ended within 4096 bytes is refused as well, which bounds the
      // buffering.
      if (!dressed || (end == std::string::npos && in.size() >= 4096)) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++refused_;
        goto done;
      }
      if (end == std::string::npos) break;
      HttpTestRequest req;
      req.connection = connection;
      req.index_on_connection = ++index;
      req.head = in.substr(0, end + 4);
      req.method = req.head.substr(0, req.head.find(' '));
      req.target = "/p2p/index.html";
      if (up < 0) {
        up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sa.sin_addr.s_addr = htonl(relay_address_);
          sa.sin_port = htons(relay_port_);
        }
        if (up < 0 || connect(up, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) goto done;
      }
      in.erase(0, end + 4);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(req);
      }
      if (req.method == "GET") {
        owed.push_back(true);
      } else {
        body_left = std::strtoull(req.header("Content-Length").c_str(), nullptr, 10);
        if (body_left == 0) owed.push_back(false);
      }
    }
    // Responses leave in request order. A POST at the front is answered at once, with an empty
    // body if nothing is held, while a GET at the front waits for bytes and keeps back whatever is
    // queued behind it. Held bytes beyond kMaxBody stay for the next response.
    while (!owed.empty() && (!owed.front() || !held.empty())) {
      const std::string body = held.substr(0, std::min(held.size(), kMaxBody));
      held.erase(0, body.size());
      if (!_send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) {
        goto done;
      }
      owed.pop_front();
    }
    // A GET that nothing will ever answer ends the connection.
    if (!up_open && held.empty() && !owed.empty()) goto done;
    // poll ignores negative descriptors, which covers the time before the upstream is connected.
    // After the upstream closes, -1 also keeps its end-of-stream from waking every round.
    pollfd fds[3] = {{fd, POLLIN, 0}, {up_open ? up : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 || fds[2].revents) goto done;
    char buf[65536];
    if (fds[0].revents) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) goto done;
      in.append(buf, size_t(n));
    }
    if (fds[1].revents) {
      const ssize_t n = recv(up, buf, sizeof(buf), 0);
      if (n <= 0) {
        up_open = false;
      } else {
        held.append(buf, size_t(n));
      }
    }
  }
done:
  if (up >= 0) close(up);
  close(fd);
}

void HttpTestServer::set_responder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

// Order of choice: the responder, then the gateway check, then the upstream or the local scripts
// and files. A responder's answer is returned untouched, so gateway mode neither checks its
// request nor forces its connection closed.
HttpTestReply HttpTestServer::answer(const HttpTestRequest &request) {
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that it runs without mutex_; it may then block or call the server's own methods
    // without locking the mutex twice.
    responder = responder_;
  }
  HttpTestReply answered;
  if (responder && responder(request, &answered)) return answered;
  std::string path = request.target;
  const bool absolute = path.rfind("http://", 0) == 0;
  if (absolute) {
    size_t slash = path.find('/', 7);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  uint16_t upstream = 0;
  bool gateway = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gateway = gateway_;
    if (gateway) {
      if (!absolute || !request.has_header("X-Online-Host")) {
        HttpTestReply r = HttpTestReply::status(400, "Content-Type: text/html\r\n", "<html>400</html>");
        r.close_after = true;
        return r;
      }
      upstream = upstream_port_;
    }
  }
  HttpTestReply r = upstream ? forward(request, path, upstream) : answer_local(request, path);
  if (gateway && !r.keep_open) r.close_after = true;
  return r;
}

bool HttpTestServer::take_scripted(const std::string &path, HttpTestReply *reply) {
  auto scripted = path_script_.find(path);
  // A path's queue stays in the map after its last reply is taken, so it must also be non-empty to
  // win over the general script.
  const bool by_path = scripted != path_script_.end() && !scripted->second.empty();
  std::deque<HttpTestReply> *queue = by_path ? &scripted->second : &script_;
  if (queue->empty()) return false;
  *reply = queue->front();
  queue->pop_front();
  return true;
}

// Rewrites the absolute-form request into an ordinary one: the path alone in the request line, and
// Host taken from X-Online-Host. Scripted replies still come first, which lets a test slip a
// gateway page in before the upstream is asked.
HttpTestReply HttpTestServer::forward(const HttpTestRequest &request, const std::string &path, uint16_t upstream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    HttpTestReply r;
    if (take_scripted(path, &r)) return r;
  }
  std::string out = request.method + " " + path + " HTTP/1.1\r\nHost: " + request.header("X-Online-Host") + "\r\n";
  size_t at = request.head.find("\r\n") + 2;
  while (at < request.head.size()) {
    size_t end = request.head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = request.head.substr(at, end - at);
    at = end + 2;
    std::string name = line.substr(0, line.find(':'));
    for (char &ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (name != "x-online-host" && name != "host" && name != "connection") out += line + "\r\n";
  }
  // Asking the upstream to close is what ends the read loop below, which takes everything up to
  // end-of-stream without parsing the response.
  out += "Connection: close\r\n\r\n" + request.body;
  HttpTestReply r;
  r.close_after = true;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7F000001);
  sa.sin_port = htons(upstream);
  // With no socket or no connection the reply has no pieces, so the client sees its connection
  // close without an answer.
  if (fd < 0) return r;
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0 && _send_all(fd, out)) {
    std::string answer;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      answer.append(buf, size_t(n));
    }
    r.pieces.push_back(answer);
  }
  close(fd);
  return r;
}

void HttpTestServer::pace_files(size_t piece_bytes, std::function<void()> between) {
  std::lock_guard<std::mutex> lock(mutex_);
  pace_bytes_ = piece_bytes;
  pace_between_ = std::move(between);
}

// Holds mutex_ throughout, as take_scripted() and file_reply() require. Scripted replies return
// before the pacing step and keep their own pieces.
HttpTestReply HttpTestServer::answer_local(const HttpTestRequest &request, const std::string &path) {
  std::lock_guard<std::mutex> lock(mutex_);
  HttpTestReply scripted;
  if (take_scripted(path, &scripted)) return scripted;
  const bool is_file = files_.count(path) != 0;
  HttpTestReply r = file_reply(request, path);
  if (!is_file || pace_bytes_ == 0 || r.pieces.size() != 1) return r;
  const std::string whole = r.pieces[0];
  r.pieces.clear();
  // Cuts the complete response, headers included: 250 bytes at a pace of 100 go out as 100, 100
  // and 50.
  for (size_t at = 0; at < whole.size(); at += pace_bytes_) r.pieces.push_back(whole.substr(at, pace_bytes_));
  r.between_pieces = pace_between_;
  return r;
}

HttpTestReply HttpTestServer::file_reply(const HttpTestRequest &request, const std::string &path) {
  if (path == "/echo") return HttpTestReply::status(200, "Content-Type: text/plain\r\n", request.head + request.body);
  auto file = files_.find(path);
  if (file == files_.end()) return HttpTestReply::status(404, "Content-Type: text/html\r\n", "<html>404</html>");
  const std::string &bytes = file->second;
  auto modified = last_modified_.find(path);
  const std::string stamp = modified == last_modified_.end() ? "" : "Last-Modified: " + modified->second + "\r\n";
  // The stamps are compared as text, not as dates, and before Range is looked at, so a match gives
  // 304 even for a range request.
  if (!stamp.empty() && request.header("If-Modified-Since") == modified->second) {
    return HttpTestReply::status(304, stamp);
  }
  std::string range = request.header("Range");
  if (range.rfind("bytes=", 0) != 0) {
    return HttpTestReply::status(200, "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\n" + stamp,
                                 bytes);
  }
  // For a 10-byte file, "bytes=2-5" gives first 2 and last 5, so 4 bytes are sent with
  // "Content-Range: bytes 2-5/10". "bytes=4-" keeps last at 9, and "bytes=0-99" is cut back to 9.
  size_t dash = range.find('-');
  uint64_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
  uint64_t last = bytes.empty() ? 0 : bytes.size() - 1;
  if (dash != std::string::npos && dash + 1 < range.size()) {
    last = std::min<uint64_t>(last, std::strtoull(range.c_str() + dash + 1, nullptr, 10));
  }
  if (first >= bytes.size() || first > last) {
    return HttpTestReply::status(416, "Content-Range: bytes */" + std::to_string(bytes.size()) + "\r\n");
  }
  std::string headers = "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                        std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(bytes.size()) +
                        "\r\n";
  return HttpTestReply::status(206, headers, bytes.substr(first, last - first + 1));
}

}  // namespace lumeo_test
