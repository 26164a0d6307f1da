/*
 * Writes an nginx configuration into a temporary folder, starts the server through launch_server
 * and reads its access log back as records. The log_format written by command_for and the field
 * positions read in requests() are one contract: a field added or moved in one must be changed in
 * the other.
 */
#include "support/nginx_server.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/server_launch.h"

namespace lumeo_test {

namespace {

const char *const kNginx = "/usr/sbin/nginx";

// Splits one log line: fields separated by spaces, quoted fields kept whole.
std::vector<std::string> split_fields(const std::string &line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      // nginx escapes a quote inside a logged value as \x22, so the next plain quote always closes
      // the field. An empty quoted field still yields an entry, which keeps later positions right.
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) end = line.size();
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = line.find(' ', i);
      if (end == std::string::npos) end = line.size();
      out.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

}  // namespace

bool nginx_available() { return access(kNginx, X_OK) == 0; }

NginxServer::NginxServer(const NginxOptions &options) {
  if (!nginx_available()) {
    error_ = std::string(kNginx) + " is not installed (nginx-light)";
    // port_ is still 0 here, so ok() is false.
    return;
  }
  root_ = options.root;
  if (root_.empty()) {
    root_ = dir_.file("www");
    std::filesystem::create_directories(root_);
  }
  // The configuration names the port, so it is written by the callback once launch_server has a
  // port to offer.
  const LaunchedServer server = launch_server("nginx", [&](uint16_t port) { return command_for(port, options); });
  pid_ = server.pid;
  port_ = server.port;
  error_ = server.error;
}

// Stopping comes before the members are destroyed, so dir_ still exists while nginx is being
// stopped.
NginxServer::~NginxServer() { stop(); }

ServerCommand NginxServer::command_for(uint16_t port, const NginxOptions &options) const {
  const std::string d = dir_.path();
  {
    // The inner block closes the stream, so the whole configuration is on disk before the command
    // is returned. Running without daemon or master keeps nginx in the launched process, the one
    // whose pid is kept.
    std::ofstream conf(d + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format lumeo '$connection $connection_requests $status $body_bytes_sent "
            "\"$request\" \"$http_range\" \"$http_cookie\" $msec $request_time \"$http_user_agent\"';\n"
         << "  access_log " << d << "/access.log lumeo;\n"
         << "  sendfile " << (options.sendfile ? "on" : "off") << ";\n"
         << "  keepalive_timeout " << (options.keepalive ? "65" : "0") << ";\n"
         << "  keepalive_requests 100000;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root_ << ";\n";
    if (!options.limit_rate.empty()) conf << "    limit_rate " << options.limit_rate << ";\n";
    conf << "    " << options.server_extra << "\n  }\n}\n";
  }
  // Drops records of an earlier start, so requests() counts only this one.
  std::filesystem::remove(d + "/access.log");
  const std::string err = d + "/error.log";
  ServerCommand command;
  command.program = kNginx;
  command.args = {kNginx, "-p", d + "/", "-e", err, "-c", d + "/nginx.conf"};
  command.exit_log = err;
  return command;
}

void NginxServer::stop() { stop_server(&pid_); }

std::string NginxServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<NginxRequest> NginxServer::requests() const {
  std::vector<NginxRequest> out;
  std::istringstream in(read_file(dir_.path() + "/access.log"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = split_fields(line);
    // Skips a line without the six fields read unconditionally below, such as one caught half
    // written.
    if (f.size() < 6) continue;
    NginxRequest r;
    r.connection = std::stoull(f[0]);
    r.connection_requests = std::stoull(f[1]);
    r.status = std::stoi(f[2]);
    r.body_bytes = std::stoull(f[3]);
    r.request = f[4];
    // nginx logs "-" for an absent header.
    r.range = f[5] == "-" ? "" : f[5];
    if (f.size() >= 8) {
      r.cookie = f[6] == "-" ? "" : f[6];
      r.msec = std::stod(f[7]);
    }
    // $request_time is in seconds like $msec: a line written at 1000.250 for a request of 0.050
    // gives 1000.200.
    if (f.size() >= 9) r.started = r.msec - std::stod(f[8]);
    if (f.size() >= 10) r.user_agent = f[9] == "-" ? "" : f[9];
    out.push_back(r);
  }
  return out;
}

std::vector<NginxRequest> NginxServer::wait_requests(size_t count) const {
  std::vector<NginxRequest> out = requests();
  // Rereads the whole log on each turn, and may return more than count records or, once the polls
  // run out, fewer.
  for (int i = 0; i < kServerReadyPolls && out.size() < count; ++i) {
    pause_briefly();
    out = requests();
  }
  return out;
}

}  // namespace lumeo_test
