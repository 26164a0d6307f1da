#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ports.h"

extern char **environ;

namespace lumeo_test {

namespace {

const char *const kNginx = "/usr/sbin/nginx";
const int kStartAttempts = 5;
const int kReadyPolls = 1000;  // 5 ms apart

bool port_answers(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

void pause_briefly() {
  timespec ts{0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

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
    return;
  }
  root_ = options.root;
  if (root_.empty()) {
    root_ = dir_.file("www");
    std::filesystem::create_directories(root_);
  }
  // The picked port may be taken again before nginx binds it; another one is tried then.
  for (int attempt = 0; attempt < kStartAttempts && port_ == 0; ++attempt) {
    if (start_on(pick_free_port(), options)) break;
  }
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start_on(uint16_t port, const NginxOptions &options) {
  const std::string d = dir_.path();
  {
    std::ofstream conf(d + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format lumeo '$connection $connection_requests $status $body_bytes_sent "
            "\"$request\" \"$http_range\"';\n"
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
  std::filesystem::remove(d + "/access.log");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string prefix = d + "/", conf = d + "/nginx.conf", err = d + "/error.log";
  char *argv[] = {const_cast<char *>(kNginx), const_cast<char *>("-p"), prefix.data(),
                  const_cast<char *>("-e"), err.data(), const_cast<char *>("-c"), conf.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kNginx, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "posix_spawn nginx failed";
    return false;
  }
  for (int i = 0; i < kReadyPolls; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx exited at start: " + read_file(err);
      return false;
    }
    if (port_answers(port)) {
      pid_ = pid;
      port_ = port;
      error_.clear();
      return true;
    }
    pause_briefly();
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  error_ = "nginx did not answer on its port";
  return false;
}

void NginxServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string NginxServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<NginxRequest> NginxServer::requests() const {
  std::vector<NginxRequest> out;
  std::istringstream in(read_file(dir_.path() + "/access.log"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = split_fields(line);
    if (f.size() < 6) continue;
    NginxRequest r;
    r.connection = std::stoull(f[0]);
    r.connection_requests = std::stoull(f[1]);
    r.status = std::stoi(f[2]);
    r.body_bytes = std::stoull(f[3]);
    r.request = f[4];
    r.range = f[5] == "-" ? "" : f[5];
    out.push_back(r);
  }
  return out;
}

std::vector<NginxRequest> NginxServer::wait_requests(size_t count) const {
  std::vector<NginxRequest> out = requests();
  for (int i = 0; i < kReadyPolls && out.size() < count; ++i) {
    pause_briefly();
    out = requests();
  }
  return out;
}

}  // namespace lumeo_test
