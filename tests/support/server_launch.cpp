// Spawning a loopback server and waiting for its port.
#include "support/server_launch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/ports.h"
#include "support/temp_dir.h"

extern char **environ;

namespace lumeo_test {
namespace {

const int kStartAttempts = 5;

pid_t spawn(ServerCommand &command) {
  const char *out = command.output.empty() ? "/dev/null" : command.output.c_str();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<char *> argv;
  for (std::string &a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The inodes of the sockets listening on the port, IPv4 and IPv6, from the kernel's tables.
std::set<std::string> listening_inodes(uint16_t port) {
  std::set<std::string> out;
  char wanted[8];
  snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const bool on_port = local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0;
      if (on_port && state == "0A") out.insert(inode);
    }
  }
  return out;
}

// The port answers for the child only when the child itself holds a listening socket on it:
// another process, such as a server of another test that picked the same port, may answer first
// while the child fails to bind.
bool listens_on(pid_t pid, uint16_t port) {
  const std::set<std::string> inodes = listening_inodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != end;
       it.increment(ec)) {
    std::error_code gone;  // a descriptor closed during the walk
    const std::string target = std::filesystem::read_symlink(it->path(), gone).string();
    if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

bool start_on(uint16_t port, const std::string &name, ServerCommand command, LaunchedServer *server) {
  const pid_t pid = spawn(command);
  if (pid < 0) {
    server->error = "posix_spawn " + name + " failed";
    return false;
  }
  for (int i = 0; i < kServerReadyPolls; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      server->error = name + " exited at start: " + read_file(command.exit_log);
      return false;
    }
    // Ownership first: connecting to another process's port that never accepts fills its backlog,
    // and the next connect then blocks for minutes.
    if (listens_on(pid, port) && port_answers(port)) {
      *server = LaunchedServer{pid, port, ""};
      return true;
    }
    pause_briefly();
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  server->error = name + " did not answer on its port";
  return false;
}

}  // namespace

LaunchedServer launch_server(const std::string &name, const std::function<ServerCommand(uint16_t)> &command_for,
                             const std::function<uint16_t()> &pick) {
  LaunchedServer server;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    const uint16_t port = pick();
    if (start_on(port, name, command_for(port), &server)) break;
  }
  return server;
}

void stop_server(pid_t *pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

bool port_answers(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

void pause_briefly() {
  timespec ts{0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace lumeo_test
