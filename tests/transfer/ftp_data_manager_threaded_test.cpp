// The FTP pipe with the real data manager in place of the test double: a vsftpd download ends as
// a file on disk equal to the source.
#include "transfer/ftp_data_pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/data_manager.h"
#include "support/dm_doubles.h"
#include "engine/file_manager.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/engine_loop.h"
#include "support/transfer_modules.h"
#include "support/ftp_server.h"
#include "support/media_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "transfer/socket_proxy.h"

namespace {

using lumeo_test::eventually;

TEST(FtpWithDataManager, VsftpdDownloadEndsAsAFileEqualToTheSource) {
  std::string clip = lumeo_test::media_clip("transfer_20m.mkv");
  ASSERT_FALSE(clip.empty());
  const uint64 size = lumeo_test::read_file(clip).size();
  lumeo_test::FtpServerOptions o;
  o.kind = lumeo_test::FtpServerKind::Vsftpd;
  o.root = clip.substr(0, clip.rfind('/'));
  lumeo_test::FtpServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("ftp_pipe");
  DATA_MANAGER dm;
  PIPE_INTERFACE pi;
  FTP_RESOURCE *res = nullptr;
  DATA_PIPE *pipe = nullptr;
  std::string url = server.url(clip.substr(clip.rfind('/')));
  loop.run([&] {
    dm_init_data_manager(&dm, nullptr);
    ASSERT_EQ(SUCCESS, dm_set_file_info(&dm, "copy.bin", (out.path() + "/").c_str(), nullptr, nullptr));
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, size));
    pi_init_pipe_interface(&pi, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
    ASSERT_EQ(0, ftp_resource_create(url.data(), uint32(url.size()), TRUE, &res));
    ASSERT_EQ(0, ftp_pipe_create(&dm, res, &pipe));
    dp_set_pipe_interface(pipe, &pi);
    RANGE all{0, compute_unit_num(size)};
    ASSERT_EQ(0, ftp_pipe_change_ranges(pipe, &all));
    ASSERT_EQ(0, ftp_pipe_open(pipe));
  });
  ASSERT_TRUE(pipe);
  uint32 status = 0;
  int32 state = 0, err = 0;
  // Buffer waits and the data manager's timers run in virtual time: it moves while we poll.
  EXPECT_TRUE(eventually([&] {
    clock.advance(100);
    loop.run([&] {
      status = dm_get_status_code(&dm);
      state = reinterpret_cast<FTP_DATA_PIPE *>(pipe)->_state;
      err = reinterpret_cast<FTP_DATA_PIPE *>(pipe)->_last_err;
    });
    return status == DM_SUCCESS || state == FTP_PIPE_STATE_FAILED;
  }));
  EXPECT_EQ(uint32(DM_SUCCESS), status) << "pipe state " << state << " error " << err;
  loop.run([&] { EXPECT_EQ(0, ftp_pipe_close(pipe)); });
  EXPECT_EQ(0, lumeo_test::run_command("cmp -s '" + clip + "' '" + out.file("copy.bin") + "'"));
  loop.run([&] { dm_unit_data_manager(&dm); });
  EXPECT_TRUE(eventually([&] {
    int closed = 0;
    loop.run([&] { closed = dm_test::calls().file_closed; });
    return closed == 1;
  }));
  loop.run([&] { EXPECT_EQ(0, ftp_resource_destroy(&res)); });
}

}  // namespace
