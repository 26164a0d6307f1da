// The local list's rows follow their files while the application runs, with the real
// media-information worker: a file still being copied in when the list first saw it ends with its
// final size, duration and picture once it stops growing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/screens/file_list_view_controller.h"
#include "app/screens/root_view_controller.h"
#include "graphics/pixels/bitmap.h"
#include "host/core/host_loop.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "player/control/vrn_core.h"
#include "screen_support.h"
#include "support/app_support.h"
#include "support/media_maker.h"

namespace {

namespace fs = std::filesystem;
using lumeo_test::row_text;

enum : int32 { THUMBNAIL_TAG = 10007 };
// Set on a cell by the test: a cell built anew has none.
constexpr int32 kMarked = 4242;

std::string bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void append(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

void answered(void *flag) { *static_cast<bool *>(flag) = true; }

void barrier_answer(void *user, OXA_GMT_RESULT *) { host_post_closure(answered, user); }

class FileListRows : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(docs()); }
  std::string docs() const { return app.home.path() + "/Documents"; }
  static HostTableView *table() { return root_view_controller()->fileListViewController()->tableView(); }
  static HostTableViewCell *cell_of(const std::string &name) {
    for (int32 r = 1; r < table()->numberOfRowsInSection(0); ++r)
      if (row_text(table(), 0, r) == name) return table()->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r});
    return nullptr;
  }
  static std::string line(const std::string &name) {
    HostTableViewCell *cell = cell_of(name);
    if (cell == nullptr) return "<no row>";
    auto *l = dynamic_cast<HostLabel *>(host_control_with_tag(cell->contentView(), FILE_LIST_MEDIA_LINE_TAG));
    return l != nullptr ? l->text() : "<no line>";
  }
  // The worker's picture of the file; NULL while the default picture shows.
  static const SD_BITMAP *picture(const std::string &name) {
    HostTableViewCell *cell = cell_of(name);
    auto *thumb = cell != nullptr ? dynamic_cast<HostImageView *>(host_control_with_tag(cell->contentView(), THUMBNAIL_TAG))
                                  : nullptr;
    return thumb != nullptr && thumb->loadedPath().empty() ? thumb->image() : nullptr;
  }
  static bool same_picture(const SD_BITMAP *a, const SD_BITMAP *b) {
    return a != nullptr && b != nullptr && a->width == b->width && a->height == b->height &&
           a->buffer_size == b->buffer_size && memcmp(a->pixels, b->pixels, size_t(a->buffer_size)) == 0;
  }
  // The worker answers in order: once a task given after the others has answered on the main
  // thread, every earlier answer has been taken there too.
  static void await_worker() {
    bool done = false;
    OXA_GMT_TASK task{};
    task.path = const_cast<char *>("/nonexistent/barrier.mp4");
    task.callback = barrier_answer;
    task.user = &done;
    ASSERT_EQ(OXA_GMT_OK, vrn_gmt_add_task(&task));
    while (!done) host_run_pass(TRUE, nullptr);
    int32 passes = 0;
    host_run_until_idle(&passes);
  }
  // One look of the two-second rescan.
  static void rescan() { host_advance(uint32(FILE_LIST_RESCAN_S * 1000)); }

  lumeo_test::AppScope app;
};

TEST_F(FileListRows, AFileCopiedInWhileListedEndsWithItsFinalSizeDurationAndPicture) {
  const std::string clip = bytes_of(lumeo_test::media_clip("h264_2m.flv"));
  ASSERT_GT(clip.size(), 2u * 1048576) << "a clip of some MB, so that its first part shows fewer";
  // The head and the stream's metadata only: a duration, no picture, no MB.
  const size_t first = 4096, second = 1024 * 1024;
  app.home.write("Documents/whole.flv", clip);
  app.home.write("Documents/growing.flv", clip.substr(0, first));
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  root_view_controller()->fileListViewController()->setSortType(FILE_LIST_SORT_DATE);
  await_worker();
  // The pictures written beside the files change the count of entries: the list takes them in.
  rescan();
  await_worker();
  const std::string final_line = line("whole");
  const std::string size_text = "_FLV_" + std::to_string(clip.size() / 1048576) + "MB";
  ASSERT_NE(std::string::npos, final_line.find(size_text)) << final_line;
  const std::string partial_line = line("growing");
  ASSERT_NE(final_line, partial_line) << "the first part shows another line";
  ASSERT_NE(nullptr, picture("whole"));
  ASSERT_EQ(nullptr, picture("growing")) << "the first part has no picture yet";

  // While the copy goes on the row stays as it is: a file is not re-read at every step.
  cell_of("growing")->setTag(kMarked);
  append(docs() + "/growing.flv", clip.substr(first, second - first));
  rescan();
  append(docs() + "/growing.flv", clip.substr(second));
  rescan();
  EXPECT_EQ(kMarked, cell_of("growing")->tag());
  EXPECT_EQ(partial_line, line("growing"));
  // The copy has ended: one whole look later the row is the whole file's.
  rescan();
  await_worker();
  EXPECT_EQ(final_line, line("growing"));
  EXPECT_TRUE(same_picture(picture("whole"), picture("growing"))) << "the picture of the whole file";
  // The next looks (the first takes in its picture written beside it) leave the row alone.
  cell_of("growing")->setTag(kMarked);
  rescan();
  rescan();
  EXPECT_EQ(kMarked, cell_of("growing")->tag());
}

}  // namespace
