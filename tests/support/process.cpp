#include "support/process.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/loop_runner.h"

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

bool enter_private_network() {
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
    const std::string out = fn(arg);
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return out;
}

}  // namespace lumeo_test
