// The start loop the loopback server launchers share: a picked port, the server's command written
// for it and spawned, then a wait until the child's own listener answers on the port or the child
// exits. A port taken again before the server binds it is followed by another pick.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/ports.h"

namespace lumeo_test {

struct ServerCommand {
  std::string program;            // the executable's path; argv[0] is args[0]
  std::vector<std::string> args;
  std::string output;             // file for standard output and error; "" for /dev/null
  std::string exit_log;           // file whose text tells why the server exited at start
};

struct LaunchedServer {
  pid_t pid = -1;
  uint16_t port = 0;  // 0 when no start succeeded
  std::string error;
};

// `name` heads the error texts. `command_for(port)` writes the server's configuration for that
// port and gives its command; `pick` gives the port of each attempt.
LaunchedServer launch_server(const std::string &name, const std::function<ServerCommand(uint16_t)> &command_for,
                             const std::function<uint16_t()> &pick = pick_free_port);
// SIGTERM, then the child is reaped; *pid becomes -1.
void stop_server(pid_t *pid);

// A connect to 127.0.0.1:port succeeds.
bool port_answers(uint16_t port);
// The launchers' poll interval (5 ms) and poll count while a server starts or logs.
void pause_briefly();
inline constexpr int kServerReadyPolls = 1000;

}  // namespace lumeo_test
