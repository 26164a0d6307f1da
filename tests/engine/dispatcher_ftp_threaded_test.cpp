// The dispatcher with real FTP pipes under the real connect manager and data manager, against a
// pyftpdlib server on 127.0.0.1 that answers REST with 502: once a pipe meets the refusal the
// server is read from the start of the file by one pipe, and the file ends equal to its source.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/connect/connect_manager.h"
#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/cm_task.h"
#include "support/ftp_server.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"
#include "transfer/ftp/ftp_data_pipe.h"
#include "transfer/ftp/ftp_resource.h"

namespace {

using lumeo_test::eventually;

size_t count_starting(const std::vector<std::string> &lines, const std::string &prefix) {
  size_t n = 0;
  for (const std::string &l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

// Each range the dispatcher hands to an FTP pipe, with the pipe's seek flag at that moment.
struct FtpHandOut {
  RANGE range;
  uint32 seek;
};
std::vector<FtpHandOut> &hand_outs() {
  static std::vector<FtpHandOut> all;
  return all;
}
int32 recording_change_ranges(DATA_PIPE *pipe, const RANGE *range) {
  hand_outs().push_back(FtpHandOut{*range, pipe->_is_support_range});
  return ftp_pipe_change_ranges(pipe, range);
}

TEST(DispatcherFtp, ServerRefusingRestIsReadWholeFromTheStart) {
  if (!lumeo_test::ftp_server_available(lumeo_test::FtpServerKind::Pyftpdlib)) {
    GTEST_SKIP() << "python3-pyftpdlib not installed";
  }
  sd_set_net_type(NET_TYPE_WIFI);
  lumeo_test::TempDir root;
  const uint64 size = 3 * 1024 * 1024 + 4321;
  const uint32 units = uint32((size + DEFAULT_DATA_UNIT_SIZE - 1) / DEFAULT_DATA_UNIT_SIZE);
  lumeo_test::write_random_file(root.file("f.bin"), size, 47);
  lumeo_test::FtpServerOptions o;
  o.root = root.path();
  // FEAT still lists REST: the refusal is learnt only from the answer.
  o.handler_code = "class Handler(Base):\n def ftp_REST(self, line): self.respond('502 No REST.')\n";
  lumeo_test::FtpServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();

  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("ftp_pipe");
  lumeo_test::CmTask task;
  const std::string url = server.url("/f.bin");
  RESOURCE *origin = nullptr;
  hand_outs().clear();
  // The size is known beforehand, so content-id samples past unit 0 are among the first ranges.
  loop.run([&] {
    ASSERT_EQ(SUCCESS, task.start(out.path(), size));
    g_engine_links.ftp_pipe_change_ranges = recording_change_ranges;
    ASSERT_EQ(SUCCESS,
              cm_add_origin_server_resource(&task.cm, -1, url.c_str(), uint32(url.size()), nullptr, 0, &origin));
    ds_start_dispatcher(&task.ds);
  });
  auto run_until = [&](const std::function<bool()> &done) {
    return eventually([&] {
      clock.advance(100);
      bool d = false;
      loop.run([&] { d = done(); });
      return d;
    });
  };
  EXPECT_TRUE(run_until([&] { return dm_get_status_code(&task.dm) == DM_SUCCESS; }));
  std::vector<FtpHandOut> given;
  loop.run([&] {
    const FTP_RESOURCE *res = reinterpret_cast<const FTP_RESOURCE *>(origin);
    EXPECT_TRUE(res->_is_rest_refused);
    EXPECT_FALSE(res->_is_support_rest);
    given = hand_outs();
  });

  // A sample past unit 0 went to a pipe that could seek, and was refused.
  const std::vector<std::string> log = server.commands();
  const size_t rests = count_starting(log, "REST ");
  EXPECT_GE(rests, 1u);
  bool sample_past_zero = false;
  for (const FtpHandOut &h : given) sample_past_zero |= h.seek && h.range._index > 0;
  EXPECT_TRUE(sample_past_zero);
  // Pipes that logged in after the refusal cannot seek: what they are given is the whole file,
  // and one of them read it without a REST.
  size_t whole = 0;
  for (const FtpHandOut &h : given) {
    if (h.seek) continue;
    EXPECT_EQ(0u, h.range._index);
    EXPECT_EQ(units, h.range._num);
    ++whole;
  }
  EXPECT_GE(whole, 1u);
  EXPECT_LT(rests, count_starting(log, "USER "));

  loop.run([&] { task.stop(); });
  EXPECT_TRUE(run_until([] { return dm_test::calls().file_closed == 1; }));
  for (int i = 0; i < 20; ++i) loop.run([] {});
  loop.run([&] { task.release(); });
  EXPECT_EQ(0, lumeo_test::run_command("cmp -s '" + root.file("f.bin") + "' '" + out.file("out.bin") + "'"));
}

}  // namespace
