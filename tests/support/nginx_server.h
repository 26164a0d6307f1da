// nginx-light on 127.0.0.1 for tests that need a real HTTP server: a temporary configuration on a
// picked port, a document root of the test's choosing, and an access log that records per request
// the connection, its request count, the Range and Cookie headers asked for, the time and when the
// request began.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/server_launch.h"
#include "support/temp_dir.h"

namespace lumeo_test {

struct NginxOptions {
  std::string root;          // folder served as "/"; empty serves an empty folder
  std::string server_extra;  // directives added inside the server block
  bool keepalive = true;     // false closes every connection after its request
  bool sendfile = true;
  std::string limit_rate;    // nginx's limit_rate value ("100k"); empty for none
};

// One line of the access log.
struct NginxRequest {
  uint64_t connection = 0;           // $connection
  uint64_t connection_requests = 0;  // $connection_requests: 1 for the first on a connection
  int status = 0;
  uint64_t body_bytes = 0;           // $body_bytes_sent
  std::string request;               // "GET /a HTTP/1.1"
  std::string range;                 // $http_range, empty when absent
  std::string cookie;                // $http_cookie, empty when absent
  double msec = 0;                   // $msec: seconds since the epoch when the log line was written
  double started = 0;                // msec less $request_time: when the request's first bytes came
  std::string user_agent;            // $http_user_agent, empty when absent
};

class NginxServer {
 public:
  explicit NginxServer(const NginxOptions &options = NginxOptions());
  ~NginxServer();
  NginxServer(const NginxServer &) = delete;
  NginxServer &operator=(const NginxServer &) = delete;

  // True once nginx answers on its port; when false, error() tells why.
  bool ok() const { return port_ != 0; }
  const std::string &error() const { return error_; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string &path) const;
  // The folder served (options.root, or a fresh one inside the server's folder).
  const std::string &root() const { return root_; }
  // The access log so far, one record per finished request, in order.
  std::vector<NginxRequest> requests() const;
  // The log once it holds at least count records: nginx writes a record just after the response
  // leaves, so a client may see the reply first. Gives what is there after a bounded wait.
  std::vector<NginxRequest> wait_requests(size_t count) const;
  // Stops nginx (also done by the destructor).
  void stop();

 private:
  ServerCommand command_for(uint16_t port, const NginxOptions &options) const;

  TempDir dir_;
  std::string root_;
  std::string error_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Whether an nginx binary is there at all; tests skip with a message when not.
bool nginx_available();

}  // namespace lumeo_test
