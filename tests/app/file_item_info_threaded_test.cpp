// The local media file record with the real media-information worker: ffmpeg-made clips, the
// thumbnail checked by python3 and the cached entry against ffprobe, the notification on the main
// thread, and the task's hold on its record on every road.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "app/screens/orvel_utility.h"
#include "file_item_support.h"
#include "host/core/host_loop.h"
#include "host/core/host_notify.h"
#include "host/ui/views/host_view.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "player/control/vrn_core.h"
#include "support/host_loop_fixture.h"
#include "support/media_maker.h"
#include "support/python_ref.h"

namespace {

namespace fs = std::filesystem;
using lumeo_test::FileItemInfoTest;
using lumeo_test::make_item;

// The worker runs; the loop waits in real time for the main-thread half.
class FileItemWorker : public FileItemInfoTest {
 protected:
  // The base fixture goes first, then the worker, and the observer last, with no sender given, so
  // that notes about any record arrive.
  void SetUp() override {
    FileItemInfoTest::SetUp();
    ASSERT_EQ(0, vrn_gmt_init());
    host_nc_add_observer(this, on_note, MEDIA_INFO_AVAILABLE_NOTIFICATION, nullptr);
  }
  // The order matters. The observer goes first so that no late note reaches a fixture being taken
  // down, the worker stops before the holds of its unfinished tasks are dropped, and the loop then
  // runs what was already queued before the base fixture ends.
  void TearDown() override {
    host_nc_remove_observer(this, nullptr, nullptr);
    vrn_gmt_uninit();
    file_item_drop_pending_tasks();
    int32 passes = 0;
    host_run_until_idle(&passes);
    FileItemInfoTest::TearDown();
  }
  // Keeps a copy of each note. The sender in it is a bare pointer that does not keep the record
  // alive, so tests compare it while they still hold the record.
  static void on_note(void *observer, const HOST_NOTE *note) {
    auto *self = static_cast<FileItemWorker *>(observer);
    self->notes.push_back(*note);
    self->note_thread = std::this_thread::get_id();
    if (int32(self->notes.size()) == self->awaited) host_loop_stop();
  }
  // n counts the notes since the start of the test, not the further ones: a test that has waited
  // for 1 waits for 2 next. awaited is set before the loop runs because on_note stops it on
  // exactly that count, and the loop is not entered when the notes are already in.
  void await_notes(int32 n) {
    awaited = n;
    if (int32(notes.size()) < n) {
      ASSERT_EQ(SUCCESS, host_loop_run());
    }
  }
  // Copies a generated clip into the documents folder, so a test may remove or change it without
  // harm to the source. The cell may be null, for a record that no row shows.
  std::shared_ptr<FileItemInfo> clip_item(const char *clip, const char *name, HOST_VIEW *cell) {
    const std::string src = lumeo_test::media_clip(clip);
    EXPECT_FALSE(src.empty());
    const std::string path = docs() + "/" + name;
    fs::copy_file(src, path);
    auto item = make_item(path, 2, {path});
    item->setThumbNailUser(cell);
    return item;
  }
  lumeo_test::HostLoopScope loop{false};
  std::vector<HOST_NOTE> notes;
  std::thread::id note_thread;
  int32 awaited = 0;
};

// The sink is called with the cell and the image and nothing else, so what it saw is kept in
// globals.
HOST_VIEW *g_sink_cell = nullptr;
const SD_BITMAP *g_sink_image = nullptr;

TEST_F(FileItemWorker, AClipGetsItsThumbnailAndItsMediaInformation) {
  file_item_set_image_sink([](HOST_VIEW *cell, const SD_BITMAP *image) {
    g_sink_cell = cell;
    g_sink_image = image;
  });
  HOST_VIEW *cell = nullptr;
  HOST_FRAME frame{0, 0, 320, 70};
  ASSERT_EQ(SUCCESS, host_view_create(&frame, &cell));
  auto item = clip_item("h264_aac.mp4", "clip.mp4", cell);
  item->getThumbNail();
  // The task is counted as soon as it is asked for, before the loop has run.
  EXPECT_EQ(1, file_item_pending_task_count());
  await_notes(1);
  EXPECT_EQ(item.get(), notes[0].sender);
  EXPECT_EQ(cell, notes[0].user_info);
  EXPECT_EQ(std::this_thread::get_id(), note_thread);
  EXPECT_FALSE(item->isAudio);
  ASSERT_NE(nullptr, item->thumbNail());
  EXPECT_EQ(cell, g_sink_cell);
  EXPECT_EQ(item->thumbNail(), g_sink_image);
  // The sink is set for the whole process, so it is taken away before later tests run.
  file_item_set_image_sink(nullptr);
  // python3 reads the BMP: a 24-bit picture of the thumbnail's width
  std::string bmp;
  // The script checks the header and the file's length. Rows are padded to 4 bytes: 93 pixels take
  // 279 bytes, stored as 280. abs is needed because a BMP stored from the top down has a negative
  // height.
  ASSERT_TRUE(lumeo_test::run_python(
      "import struct, sys\n"
      "b = open(sys.stdin.readline().strip(), 'rb').read()\n"
      "off, = struct.unpack_from('<I', b, 10); w, h = struct.unpack_from('<ii', b, 18)\n"
      "bits, = struct.unpack_from('<H', b, 28); row = (w * 3 + 3) // 4 * 4\n"
      "print(b[:2].decode(), w, abs(h), bits, len(b) == off + row * abs(h))\n",
      item->thumbNailFullPath() + "\n", &bmp));
  EXPECT_EQ("BM 93 " + std::to_string(item->thumbNail()->height) + " 24 True\n", bmp);
  // The height of 70 is the tighter limit: 70 * 4 / 3 = 93.3, cut to 93.
  EXPECT_EQ(93, item->thumbNail()->width);  // 4:3 kept inside 100x70
  // the cached entry against ffprobe
  bool ok = false;
  const std::string probe = lumeo_test::run_tool(
      "ffprobe -v error -show_entries format=duration,size,format_name -of default=nw=1:nk=1 " + item->fileFullPath,
      &ok);
  ASSERT_TRUE(ok);
  HOST_PLIST_VALUE entry;
  // With the cache in memory dropped, the entry has to come from what was saved.
  user_property_list_drop_cache();
  ASSERT_TRUE(UserPropertyList::getFullMediaInfo(item->fileFullPath.c_str(), &entry));
  std::istringstream lines(probe);
  std::string format, duration, size;
  // ffprobe prints the fields in its own order, format name first, and not in the order they were
  // asked for.
  lines >> format >> duration >> size;
  EXPECT_EQ(format, entry.entries["format"].text);
  // Durations are kept in whole seconds, so ffprobe's fraction is cut off before comparing.
  EXPECT_EQ(int64(std::stod(duration)), entry.entries["duration"].integer);
  EXPECT_EQ(std::stoll(size), entry.entries["file_size"].integer);
  EXPECT_EQ(item->fileFullPath, entry.entries["complete_name"].text);
  EXPECT_EQ(int64(std::stod(duration)), item->mediaDuration());
  // a second record of the same file answers from the cache: no task
  auto again = make_item(item->fileFullPath, 2, {});
  again->getThumbNail();
  EXPECT_EQ(0, file_item_pending_task_count());
  EXPECT_NE(nullptr, again->thumbNail());
  EXPECT_EQ(item->mediaDuration(), again->mediaDuration());
  item.reset();
  host_view_destroy(cell);
}

TEST_F(FileItemWorker, AnAudioFileHasADurationAndNoPicture) {
  auto item = clip_item("tone.mp3", "tone.mp3", nullptr);
  item->getThumbNail();
  await_notes(1);
  EXPECT_TRUE(item->isAudio);
  EXPECT_EQ(2, item->mediaDuration());
  // An audio record still has a thumbnail path, but no file is written there, so the path alone
  // does not mean a picture exists.
  EXPECT_FALSE(fs::exists(item->thumbNailFullPath()));
  EXPECT_EQ(nullptr, item->thumbNail());
  EXPECT_EQ(nullptr, notes[0].user_info);
}

TEST_F(FileItemWorker, CachedInformationWithoutItsThumbnailShowsNoneAndAsksNothing) {
  auto item = clip_item("h264_aac.mp4", "clip.mp4", nullptr);
  item->getThumbNail();
  await_notes(1);
  // The saved entry stays while its picture goes. The entry alone settles that no task is started,
  // so the record has its duration and a null thumbnail.
  ASSERT_TRUE(fs::remove(item->thumbNailFullPath()));
  user_property_list_drop_cache();  // as a minute later
  auto again = make_item(item->fileFullPath, 2, {});
  again->getThumbNail();
  EXPECT_EQ(0, file_item_pending_task_count());
  EXPECT_EQ(nullptr, again->thumbNail());
  EXPECT_EQ(item->mediaDuration(), again->mediaDuration());
  EXPECT_FALSE(fs::exists(item->thumbNailFullPath()));
}

TEST_F(FileItemWorker, AnEntryTakenAtAnotherSizeOfTheFileIsAskedAgain) {
  // The cache holds the file as it was when half copied in.
  const std::string whole = lumeo_test::media_clip("h264_2m.flv");
  const std::string path = docs() + "/copied.flv";
  fs::copy_file(whole, path);
  // Half the bytes are still enough for a picture, so an entry with the smaller file size gets
  // saved.
  fs::resize_file(path, fs::file_size(whole) / 2);
  auto half = make_item(path, 0, {path});
  half->getThumbNail();
  await_notes(1);
  ASSERT_NE(nullptr, half->thumbNail());
  // Copied to its end, the file is described anew: not the half file's picture at once, a task.
  fs::remove(path);
  fs::copy_file(whole, path);
  user_property_list_drop_cache();
  auto item = make_item(path, 0, {path});
  item->getThumbNail();
  // The half file's thumbnail is still on disk under the same name. The record must not show it,
  // since the saved size no longer matches the file's.
  ASSERT_EQ(nullptr, item->thumbNail());
  // The second note of this test; the first one belonged to the half file.
  await_notes(2);
  EXPECT_EQ(item.get(), notes[1].sender);
  EXPECT_NE(nullptr, item->thumbNail());
  HOST_PLIST_VALUE entry;
  user_property_list_drop_cache();
  ASSERT_TRUE(UserPropertyList::getFullMediaInfo(path.c_str(), &entry));
  EXPECT_EQ(int64(fs::file_size(whole)), entry.entries["file_size"].integer);
  // and then answers from the cache
  auto again = make_item(path, 0, {path});
  again->getThumbNail();
  EXPECT_EQ(0, file_item_pending_task_count());
}

TEST_F(FileItemWorker, ARecordOfTypeTenNeverAsks) {
  const std::string path = put("notes.txt");
  // The type is what stops the request: getThumbNail returns without a task although the file
  // exists.
  auto item = make_item(path, FILE_TYPE_NOT_MEDIA, {path});
  item->getThumbNail();
  EXPECT_EQ(0, file_item_pending_task_count());
}

TEST_F(FileItemWorker, ARecordWhoseCellWentAwayFirstIsFreedWithIt) {
  HOST_VIEW *cell = nullptr;
  HOST_FRAME frame{0, 0, 320, 70};
  ASSERT_EQ(SUCCESS, host_view_create(&frame, &cell));
  auto item = clip_item("h264_aac.mp4", "clip.mp4", cell);
  // A weak pointer watches the record without adding a hold that would hide a leak.
  std::weak_ptr<FileItemInfo> watch = item;
  item->getThumbNail();
  host_view_destroy(cell);  // the record's retain keeps the view's memory
  item.reset();             // the task's hold keeps the record
  EXPECT_FALSE(watch.expired());
  await_notes(1);
  int32 passes = 0;
  // The loop was stopped from inside the notification, so the rest of its work has to run before
  // the record can be expected gone.
  host_run_until_idle(&passes);
  EXPECT_TRUE(watch.expired());
}

TEST_F(FileItemWorker, HoldsOfTasksTheWorkerDroppedEndWhenItStops) {
  std::vector<std::weak_ptr<FileItemInfo>> watches;
  // Each record leaves scope at the end of its turn, so from then on only its task can hold it.
  // The loop is not run here, so no task can finish on the main thread.
  for (int i = 0; i < 6; ++i) {
    auto item = clip_item("h264_aac.mp4", ("c" + std::to_string(i) + ".mp4").c_str(), nullptr);
    item->getThumbNail();
    watches.push_back(item);
  }
  // Stopped by hand to look at the holds afterwards; TearDown calls it a second time, which must
  // be harmless.
  ASSERT_EQ(0, vrn_gmt_uninit());
  file_item_drop_pending_tasks();
  int32 passes = 0;
  host_run_until_idle(&passes);
  for (const auto &w : watches) EXPECT_TRUE(w.expired());
  // a submission the worker refuses lets go at once
  auto late = clip_item("h264_aac.mp4", "late.mp4", nullptr);
  std::weak_ptr<FileItemInfo> watch = late;
  // The worker has stopped, so the request is turned down at once and must leave neither a pending
  // count nor a hold, or the record would never be freed.
  late->getThumbNail();
  EXPECT_EQ(0, file_item_pending_task_count());
  late.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
