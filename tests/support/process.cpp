#include "support/process.h"

#include <dirent.h>
#include <spawn.h>
#include <string.h>
#include <stdio.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/loop_runner.h"
#include "support/tcp_client.h"

extern char **environ;

namespace lumeo_test {

int run_command(const std::string &cmd, std::string *out) {
  FILE *pipe = popen(cmd.c_str(), "re");
  if (pipe == nullptr) return -1;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (out != nullptr) out->append(buf, n);
  }
  int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string shell_quote(const std::string &text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

namespace {

// Entries of a folder, "." and ".." left out; -1 when it cannot be read.
int entry_count(const char *path) {
  DIR *dir = opendir(path);
  if (dir == nullptr) return -1;
  int n = 0;
  while (struct dirent *e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace

int open_descriptor_count() {
  const int n = entry_count("/proc/self/fd");
  return n < 0 ? -1 : n - 1;
}

int thread_count() { return entry_count("/proc/self/task"); }

}  // namespace lumeo_test

namespace lumeo_test {

namespace {

constexpr const char *kRoleFlag = "--lumeo-child=";

// True in a process started as a child role: its first argument is the role flag. Read from
// /proc, as static initialisation runs before main has the arguments.
bool started_as_child_role() {
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const size_t first = strlen(buf);
  return size_t(n) > first + 1 && strncmp(buf + first + 1, kRoleFlag, strlen(kRoleFlag)) == 0;
}

}  // namespace

int loopback_udp_socket(int rcvbuf, uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(at);
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(at.sin_port);
  return fd;
}

bool enter_private_network() {
  // A child role stays in its parent's namespace: the parent's servers (an X server, the test's
  // own) are where it must reach them. In a fresh namespace of its own, an X client meets no
  // abstract socket and falls back on the shared socket file, which may be another run's server.
  if (started_as_child_role()) return false;
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0) return false;
  bool up = unshare(CLONE_NEWNET) == 0;
  if (up) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq req {};
    snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
    up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = short(req.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (fd >= 0) close(fd);
    if (!up) setns(home, CLONE_NEWNET);  // a namespace without loopback is worse than a shared one
  }
  close(home);
  return up;
}

pid_t fork_alone() {
  const bool alone = eventually([] { return thread_count() == 1; });
  EXPECT_TRUE(alone) << thread_count() << " threads still run at the fork";
  return fork();
}

namespace {

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

bool exited_with_0(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int kRoleOutFd = 3;  // where the role finds the pipe after exec

std::vector<std::pair<std::string, ChildRole>> &roles() {
  static std::vector<std::pair<std::string, ChildRole>> all;
  return all;
}

}  // namespace

std::string run_in_child(std::string (*fn)(void *), void *arg) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "<child failed>";
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "<child failed>";
  }
  if (pid == 0) {
    close(fds[0]);
    write_all(fds[1], fn(arg));
    _exit(0);
  }
  close(fds[1]);
  const std::string out = read_to_end(fds[0]);
  close(fds[0]);
  return exited_with_0(pid) ? out : "<child failed>";
}

ChildRoleEntry::ChildRoleEntry(const char *name, ChildRole role) { roles().emplace_back(name, role); }

pid_t spawn_child_role(const char *name, const std::string &arg, const std::vector<std::string> &env,
                       int *read_fd) {
  *read_fd = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (fds[1] == kRoleOutFd) {
    // A dup2 onto itself would keep close-on-exec.
    const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kRoleOutFd + 1);
    close(fds[1]);
    fds[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the copy open across exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kRoleOutFd);
  const std::string flag = std::string(kRoleFlag) + name;
  char *const argv[] = {const_cast<char *>("/proc/self/exe"), const_cast<char *>(flag.c_str()),
                        const_cast<char *>(arg.c_str()), nullptr};
  // An added entry replaces the inherited one of its name: getenv reads the first.
  auto replaced = [&](const char *entry) {
    for (const std::string &e : env) {
      if (strncmp(entry, e.c_str(), e.find('=') + 1) == 0) return true;
    }
    return false;
  };
  std::vector<char *> envp;
  for (char **e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) envp.push_back(*e);
  }
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *read_fd = fds[0];
  return pid;
}

std::string run_child_role(const char *name, const std::string &arg) {
  int fd = -1;
  const pid_t pid = spawn_child_role(name, arg, {}, &fd);
  if (pid < 0) return "<child failed>";
  const std::string out = read_to_end(fd);
  close(fd);
  return exited_with_0(pid) ? out : "<child failed>";
}

void run_requested_child_role(int argc, char **argv) {
  const size_t flag_len = strlen(kRoleFlag);
  if (argc != 3 || strncmp(argv[1], kRoleFlag, flag_len) != 0) return;
  int status = 127;
  for (const auto &[name, role] : roles()) {
    if (name == argv[1] + flag_len) status = role(kRoleOutFd, argv[2]);
  }
  fflush(nullptr);
  _exit(status);
}

}  // namespace lumeo_test
