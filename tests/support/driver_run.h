// A driver program run as a child of the test, its standard output appended to a log, and killed
// with SIGKILL a chosen time after a condition of the test holds, unless it ends first.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lumeo_test {

struct DriverRun {
  bool finished = false;  // it exited on its own (status holds its exit status)
  int status = -1;
};

// args[0] is the program. ready is asked every few milliseconds until it holds; delay later the
// child is killed. A ready that never holds lets the child run to its end.
inline DriverRun run_driver_until_killed(const std::vector<std::string> &args, const std::string &log,
                                         const std::function<bool()> &ready, std::chrono::milliseconds delay) {
  const pid_t pid = fork();
  if (pid == 0) {
    FILE *out = freopen(log.c_str(), "a", stdout);
    (void)out;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  DriverRun run;
  auto until = std::chrono::steady_clock::time_point::max();
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.finished = true;
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return run;
    }
    if (until == std::chrono::steady_clock::time_point::max() && ready()) {
      until = std::chrono::steady_clock::now() + delay;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    run.finished = true;
    run.status = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace lumeo_test
