// Start and stop cycles while clients keep connecting from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "upload/http_service.h"
#include "upload_support.h"
#include "support/loop_runner.h"

using namespace upload_test;

namespace {

// Four client threads keep requesting a small and a large file from one fixed port while the main
// thread starts and stops the server on it twenty times. Connections refused between cycles are
// expected, so clients just try again. The shared count of 200 replies shows each cycle that the
// server is really serving before it is stopped.
TEST(UploadServerThreadedTest, StartStopCyclesWithClients) {
  ConfigGuard guard;
  Bundle bundle;
  bundle.put("index.html", std::string(3000, 'i'));
  bundle.put("big.bin", std::string(300000, 'b'));
  int port = lumeo_test::pick_free_port();
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      const char *request = t % 2 ? "GET /big.bin HTTP/1.0\r\n\r\n" : "GET / HTTP/1.0\r\n\r\n";
      for (int i = 0; i < 2000 && !done.load(); ++i) {
        int fd = connect_to("127.0.0.1", port);
        if (fd < 0) continue;
        send_all(fd, request);
        if (read_to_close(fd).find("200 OK") != std::string::npos) answered.fetch_add(1);
        close(fd);
      }
    });
  }
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_EQ(http_set_server_port(port), 0);
    ASSERT_EQ(http_start_server(bundle.home().c_str(), bundle.resource().c_str(),
                                bundle.home().c_str()),
              0);
    ASSERT_EQ(http_get_server_port(), port);
    // Let a few requests through in each cycle.
    int goal = answered.load() + 3;
    // The goal is relative to the count at this cycle's start, so with 7 replies already counted
    // it waits for 10.
    ASSERT_TRUE(lumeo_test::eventually([&] { return answered.load() >= goal; }));
    ASSERT_EQ(http_stop_server(), 0);
  }
  done = true;
  // The clients use this function's locals by reference, so they must end before it returns.
  for (std::thread &t : clients) t.join();
  EXPECT_GT(answered.load(), 0);
}

}  // namespace
