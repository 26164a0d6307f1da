// SIGINT and SIGTERM end the application as the platform's terminate does. The handler only
// writes a byte to a self-pipe; the main loop reads it and terminates on its own thread. The
// handler may be put in place before the loop exists: a signal then waits in the pipe.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "platform/sd_errcode.h"

namespace {

int g_pipe[2] = {-1, -1};
int g_watchers = 0;
bool g_in_loop = false;
struct sigaction g_old_int {};
struct sigaction g_old_term {};
constexpr int kSignals[] = {SIGINT, SIGTERM};

void _on_signal(int) {
  const int saved = errno;
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

void _drain(int32 fd, uint32, void *) {
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  if (host_app_is_running()) host_app_terminate();
}

struct sigaction *_old(int signo) { return signo == SIGINT ? &g_old_int : &g_old_term; }

}  // namespace

int32 host_app_watch_signals(void) {
  if (g_pipe[0] < 0) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = _on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals) sigaction(signo, &action, _old(signo));
  }
  ++g_watchers;
  if (!g_in_loop && host_loop_is_up()) {
    // Looked at before each frame too: a frame composed under a busy processor delayed the end.
    if (host_loop_add_urgent_fd(g_pipe[0], EPOLLIN, _drain, nullptr) != SUCCESS) {
      host_app_unwatch_signals();
      return -1;
    }
    g_in_loop = true;
  }
  return SUCCESS;
}

int32 host_app_unwatch_signals(void) {
  if (g_watchers == 0) return SUCCESS;
  if (g_in_loop && host_loop_is_up()) host_loop_remove_fd(g_pipe[0]);
  g_in_loop = false;
  if (--g_watchers > 0) return SUCCESS;
  for (int signo : kSignals) sigaction(signo, _old(signo), nullptr);
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  return SUCCESS;
}

BOOL host_app_signal_waits(void) {
  if (g_pipe[0] < 0) return FALSE;
  struct pollfd p {g_pipe[0], POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0 ? TRUE : FALSE;
}
