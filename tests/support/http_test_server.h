// One scriptable HTTP/1.1 server on 127.0.0.1 for transfer tests: it logs every request with the
// connection it came on, answers scripted replies in order (byte for byte, in pieces, or by closing),
// and otherwise serves its files with Range support, or echoes a request back under "/echo".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumeo_test {

struct HttpTestRequest {
  int connection = 0;  // 1 for the first connection accepted, then counting
  int index_on_connection = 0;  // 1 for a connection's first request
  std::string head;    // request line and header lines, through the blank line
  std::string method;
  std::string target;
  std::string body;
  // The value of the first header of that name (case-insensitive); empty when absent.
  std::string header(const std::string &name) const;
  bool has_header(const std::string &name) const;
};

struct HttpTestReply {
  // Sent in order, each piece by its own write (drip-feeding a reply).
  std::vector<std::string> pieces;
  // Close the connection after sending; a scripted reply with no pieces closes at once.
  bool close_after = false;
  // In gateway mode: this reply leaves the connection open (a gateway's notice page may).
  bool keep_open = false;
  // Called on the connection's thread before each piece after the first; it may wait there, so
  // a body stalls mid-way on an open connection.
  std::function<void()> between_pieces;

  static HttpTestReply raw(const std::string &bytes, bool close_after = false);
  // A complete response with Content-Length; extra_headers end in CRLF each.
  static HttpTestReply status(int code, const std::string &extra_headers = "", const std::string &body = "");
  static HttpTestReply close_now();
};

class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer &) = delete;
  HttpTestServer &operator=(const HttpTestServer &) = delete;

  // Listens on 127.0.0.1 at address (host order; 0x7F000001 by default) and a free port.
  bool start(uint32_t address = 0x7F000001);
  void stop();
  uint16_t port() const { return port_; }
  std::string url(const std::string &path) const;

  // Files served to GET when no scripted reply is left: 200, or 206 for "Range: bytes=a-b" / "a-".
  void put_file(const std::string &path, const std::string &bytes);
  // A file with its Last-Modified text: a GET whose If-Modified-Since equals it gets 304.
  void put_file(const std::string &path, const std::string &bytes, const std::string &last_modified);
  // Served files go out in pieces of piece_bytes, between() called before each piece after the
  // first (it may wait there, so a download stalls part-way until the test lets it go on).
  void pace_files(size_t piece_bytes, std::function<void()> between);
  // Scripted replies are taken in order by the requests that arrive, before any file is served.
  void script(const HttpTestReply &reply);
  // Scripted replies for one path only, taken before the general script.
  void script_for(const std::string &path, const HttpTestReply &reply);

  // Asked first for every request, on the connection's own thread (it may wait there, holding the
  // reply); false leaves the request to the scripts and files.
  using Responder = std::function<bool(const HttpTestRequest &request, HttpTestReply *reply)>;
  void set_responder(Responder responder);

  // Gateway mode: only absolute-form requests carrying X-Online-Host are taken (others get 400),
  // and each connection ends after its reply, as a WAP gateway does. With an upstream port the
  // request goes on to 127.0.0.1 there (nginx) and its answer comes back as received; without one
  // the server's own scripts and files answer.
  void set_gateway(bool on, uint16_t upstream_port = 0);

  // Relay mode, the server side of peer traffic dressed as HTTP: a connection whose first request
  // is not a dressed POST or GET is refused (closed); otherwise a TCP connection goes to the
  // upstream (host-order address and port), each POST body goes on to it, and every request is
  // answered in turn by one response whose Content-Length body is what the upstream sent since
  // (a GET waits until there is some). Request heads are logged; bodies are not kept.
  void set_relay(bool on, uint32_t upstream_address = 0, uint16_t upstream_port = 0);
  // Connections the relay refused.
  int refused_count() const;

  std::vector<HttpTestRequest> requests() const;
  size_t request_count() const;
  int connection_count() const;

  // While held, requests are logged and their replies wait; releasing sends them.
  void hold_replies(bool on);
  // Requests read and not yet answered, held ones included.
  int in_flight() const;

 private:
  void accept_loop();
  void serve(int fd, int connection);
  void relay(int fd, int connection);
  HttpTestReply answer(const HttpTestRequest &request);
  HttpTestReply answer_local(const HttpTestRequest &request, const std::string &path);
  // A file's reply (or 404/304/416); mutex_ held.
  HttpTestReply file_reply(const HttpTestRequest &request, const std::string &path);
  HttpTestReply forward(const HttpTestRequest &request, const std::string &path, uint16_t upstream);
  // The next scripted reply for the path, else the next one for any path; mutex_ held.
  bool take_scripted(const std::string &path, HttpTestReply *reply);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  uint32_t address_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<HttpTestRequest> log_;
  std::deque<HttpTestReply> script_;
  std::map<std::string, std::deque<HttpTestReply>> path_script_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> last_modified_;
  Responder responder_;
  size_t pace_bytes_ = 0;
  std::function<void()> pace_between_;
  int connections_ = 0;
  bool holding_ = false;
  int in_flight_ = 0;
  std::condition_variable released_;
  bool gateway_ = false;
  uint16_t upstream_port_ = 0;
  bool stopping_ = false;
  bool relay_ = false;
  uint32_t relay_address_ = 0;
  uint16_t relay_port_ = 0;
  int refused_ = 0;
};

}  // namespace lumeo_test
