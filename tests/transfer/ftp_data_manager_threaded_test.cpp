// The FTP pipe with the real data manager in place of the test double: a vsftpd download ends as
// a file on disk equal to the source.
#include "transfer/ftp/ftp_data_pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/data/data_manager.h"
#include "engine/data/file_manager.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/dm_download.h"
#include "support/ftp_server.h"
#include "support/media_maker.h"
#include "support/process.h"
#include "transfer/socket/socket_proxy.h"

namespace {

// The pipe takes its buffers from the data manager and hands the data back to it, and the finished
// copy is compared with the source by cmp.
TEST(FtpWithDataManager, VsftpdDownloadEndsAsAFileEqualToTheSource) {
  std::string clip = lumeo_test::media_clip("transfer_20m.mkv");
  ASSERT_FALSE(clip.empty());
  const uint64 size = lumeo_test::read_file(clip).size();
  lumeo_test::FtpServerOptions o;
  o.kind = lumeo_test::FtpServerKind::Vsftpd;
  o.root = clip.substr(0, clip.rfind('/'));
  lumeo_test::FtpServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  lumeo_test::DataManagerDownload d("ftp_pipe");
  FTP_RESOURCE *res = nullptr;
  DATA_PIPE *pipe = nullptr;
  // The name keeps its leading slash, so it serves as the URL's path below the server's root.
  std::string url = server.url(clip.substr(clip.rfind('/')));
  d.loop.run([&] {
    d.init_file(size);
    ASSERT_EQ(0, ftp_resource_create(url.data(), uint32(url.size()), TRUE, &res));
    ASSERT_EQ(0, ftp_pipe_create(&d.dm, res, &pipe));
    dp_set_pipe_interface(pipe, &d.pi);
    // One range from unit 0 over the whole file, a partly filled last unit included.
    RANGE all{0, compute_unit_num(size)};
    ASSERT_EQ(0, ftp_pipe_change_ranges(pipe, &all));
    ASSERT_EQ(0, ftp_pipe_open(pipe));
  });
  // An ASSERT inside the lambda leaves only the lambda, so the test itself has to stop here when
  // creating the pipe failed.
  ASSERT_TRUE(pipe);
  uint32 status = 0;
  int32 state = 0, err = 0;
  EXPECT_TRUE(d.run_until([&] {
    status = dm_get_status_code(&d.dm);
    state = reinterpret_cast<FTP_DATA_PIPE *>(pipe)->_state;
    err = reinterpret_cast<FTP_DATA_PIPE *>(pipe)->_last_err;
    // A failed pipe ends the wait as well, so the message below can tell its error and the
    // commands the server got.
    return status == DM_SUCCESS || state == FTP_PIPE_STATE_FAILED;
  }));
  std::string said;
  for (const std::string &c : server.commands()) said += " [" + c + "]";
  EXPECT_EQ(uint32(DM_SUCCESS), status) << "pipe state " << state << " error " << err << "; the server heard:" << said;
  d.loop.run([&] { EXPECT_EQ(0, ftp_pipe_close(pipe)); });
  EXPECT_EQ(0, lumeo_test::run_command("cmp -s '" + clip + "' '" + d.copy_path() + "'"));
  // The order matters: the pipe is closed before the data manager it feeds, and the resource goes
  // last, after the file's close has ended.
  d.loop.run([&] { dm_unit_data_manager(&d.dm); });
  EXPECT_TRUE(d.wait_file_closed());
  d.loop.run([&] { EXPECT_EQ(0, ftp_resource_destroy(&res)); });
}

}  // namespace
