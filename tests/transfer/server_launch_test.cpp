// The loopback server launcher: a picked port that another process already serves is not taken
// for the launched server.
#include "support/server_launch.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/ports.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

// Another test's server got the same pick first: its port answers, while the launched server
// cannot bind it and exits. The launch must go on to another port, where its own server answers.
TEST(ServerLaunch, APortServedByAnotherProcessIsNotTakenForTheServer) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 not installed";
  uint16_t taken = 0;
  const int other = lumeo_test::listen_loopback(16, &taken);
  ASSERT_GE(other, 0);
  lumeo_test::TempDir www;
  www.write("mine.txt", "served by the launched server");
  int picks = 0;
  lumeo_test::LaunchedServer server = lumeo_test::launch_server(
      "python3 http.server",
      [&](uint16_t port) {
        lumeo_test::ServerCommand command;
        command.program = "/usr/bin/python3";
        command.args = {command.program, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                        "--directory", www.path()};
        command.output = www.file("server.log");
        command.exit_log = command.output;
        return command;
      },
      [&] { return picks++ == 0 ? taken : lumeo_test::pick_free_port(); });
  ASSERT_NE(0, server.port) << server.error;
  ASSERT_NE(taken, server.port);
  EXPECT_GE(picks, 2);
  std::string got;
  EXPECT_TRUE(lumeo_test::run_shell(
      "curl -s --max-time 20 http://127.0.0.1:" + std::to_string(server.port) + "/mine.txt", &got));
  EXPECT_EQ("served by the launched server", got);
  lumeo_test::stop_server(&server.pid);
  close(other);
}

}  // namespace
