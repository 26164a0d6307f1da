// Online subtitles: the search stand-in names a file, the loopback file server serves it, and the
// loader downloads it beside the video under a temporary name first; a close ends a stalled one.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>

#include "player/control/oxa_player.h"
#include "player/subtitle/oxa_socket.h"
#include "player/subtitle/oxa_subtitle.h"
#include "player/control/vrn_core.h"
#include "support/dns_guard.h"
#include "support/http_test_server.h"
#include "support/media_maker.h"
#include "support/player/http_get_file_double.h"
#include "support/player/vrn_host.h"
#include "support/search_service_server.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::HttpTestReply;
using lumeo_test::TempDir;

// 40 characters: 2 + 36 + 2. The file server's folders come from the first two and the last two,
// which gives /files/ab/EF/ and then the whole hash, so kFilePath must change together with this
// value.
const std::string kHash = "ab" + std::string(36, '2') + "EF";
const std::string kFilePath = "/files/ab/EF/" + kHash;
constexpr char kSrt[] = "1\n00:00:01,000 --> 00:00:02,000\nonline cue\n\n";

// 99 means that no callback has come yet; the tests expect 0 for a load that worked and -1 for one
// that failed.
std::atomic<int32> g_result{99};
std::string g_path;
void _loaded(void *, int32 result, const char *path) {
  // The path is stored before the atomic result. A test that waits until g_result is no longer 99
  // can then read g_path, which is a plain string, without racing this write.
  g_path = path ? path : "";
  g_result = result;
}

// Lists a folder as a set, so the order readdir gives does not matter. Names that start with "."
// are left out, which also drops "." and "..", and a folder that cannot be opened gives an empty
// set.
std::set<std::string> _names(const std::string &dir) {
  std::set<std::string> out;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') out.insert(e->d_name);
  if (d) closedir(d);
  return out;
}

class SubtitleDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    g_result = 99;
    // The socket cache, resolver, service addresses and home folder are global to the process, so
    // each test sets them before it uses the loader, and TearDown puts most of them back.
    oxa_socket_reset_cache();
    oxa_socket_set_resolver(lumeo_test::resolve_local_names_only);
    ASSERT_TRUE(search_.start());
    ASSERT_TRUE(files_.start());
    oxa_subtitle_set_search_service("127.0.0.1", search_.port());
    oxa_subtitle_set_file_server(files_.url("/files").c_str());
    oxa_socket_set_reply_wait_ms(600000);
    oxa_set_home_dir((home_.path() + "/").c_str());
    video_ = dir_.write("clip.mp4", std::string(20000, 'v'));
  }
  void TearDown() override {
    // Downloads are joined before the servers stop, so that none is still talking to a server or
    // writing into dir_ when these go away.
    lumeo_test::http_get_file_join_all();
    files_.stop();
    search_.stop();
    oxa_socket_set_reply_wait_ms(0);
    oxa_subtitle_set_search_service(nullptr, OXA_SUBTITLE_SEARCH_PORT);
    oxa_subtitle_set_file_server(nullptr);
    oxa_socket_reset_cache();
    oxa_set_home_dir(nullptr);
  }

  // Matches with the stand-in's records, then loads the entry named local_name.
  int32 match_and_load(const std::string &records, const char *local_name) {
    // A reply is 44 leading bytes followed by the records; the filler 'h' bytes stand where the
    // records do not begin yet.
    search_.set_reply(std::string(44, 'h') + records);
    // The match fills the shared match result, and the load below picks its entry from there by
    // local_name, so the order of the two calls matters.
    EXPECT_EQ(oxa_subtitle_find_match_file(video_.c_str(), nullptr, nullptr), 0);
    OXA_SUBTITLE *out = nullptr;
    OXA_SUBTITLE *sub = oxa_subtitle_load_by_path(OXA_SUBTITLE_ONLINE_ENTRY, local_name, nullptr, _loaded, &out);
    EXPECT_EQ(sub, out);
    // -1 tells a load that returned no object from one that returned an object without entries;
    // the failed downloads below expect 0, the second kind.
    count_ = sub ? sub->count.load() : -1;
    oxa_subtitle_destroy(out);
    return g_result.load();
  }

  TempDir dir_, home_;
  std::string video_;
  lumeo_test::SearchServiceServer search_;
  lumeo_test::HttpTestServer files_;
  int32 count_ = 0;
};

TEST_F(SubtitleDownload, ChosenEntryIsDownloadedBesideTheVideoAndLoaded) {
  files_.put_file(kFilePath, kSrt);
  // Language 4 and extension srt make the entry name "英语.srt", but the download is saved under the
  // video's base name, so clip.mp4 gets clip.srt.
  EXPECT_EQ(match_and_load(kHash + ":4:srt|", "英语.srt"), 0);
  EXPECT_EQ(g_path, dir_.file("clip.srt"));
  EXPECT_EQ(count_, 1);
  EXPECT_EQ(lumeo_test::read_file(dir_.file("clip.srt")), kSrt);
  EXPECT_EQ(_names(dir_.path()), (std::set<std::string>{"clip.mp4", "clip.srt"}));
}

// Each case breaks the download at another point: an error status, a body that ends before its
// announced 1000 bytes, and a connection closed without a reply. In each one the clip.srt already
// there must keep its text, and no partial file may stay behind.
TEST_F(SubtitleDownload, FailedDownloadsLeaveTheExistingFileAndNothingElse) {
  struct Case {
    const char *name;
    HttpTestReply reply;
  } cases[] = {
      {"404", HttpTestReply::status(404, "", "missing")},
      {"cut", HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n1\n00:00:01,000 --> 00:00:02", true)},
      {"closed", HttpTestReply::close_now()},
  };
  for (const Case &c : cases) {
    dir_.write("clip.srt", "the user's own file");
    files_.script_for(kFilePath, c.reply);
    g_result = 99;
    EXPECT_EQ(match_and_load(kHash + ":4:srt|", "英语.srt"), -1) << c.name;
    EXPECT_EQ(count_, 0) << c.name;
    // The folder is looked at only after the download has been joined, since its clean-up could
    // otherwise still be under way.
    lumeo_test::http_get_file_join_all();
    EXPECT_EQ(lumeo_test::read_file(dir_.file("clip.srt")), "the user's own file") << c.name;
    EXPECT_EQ(_names(dir_.path()), (std::set<std::string>{"clip.mp4", "clip.srt"})) << c.name;
  }
}

TEST_F(SubtitleDownload, UnsafeRecordsDownloadNothing) {
  // The counter runs on across tests, so only its change since this point tells whether a download
  // was started.
  const size_t before = lumeo_test::http_get_file_started();
  for (const char *name : {"英语.../../x", "英语.srt/../y", "英语.sh"}) {
    // Every round offers the same three bad records and asks for the name one of them would have
    // had. None becomes an entry, so g_result keeps the 99 from SetUp.
    match_and_load(kHash + ":4:../../x|" + kHash + ":4:srt/../y|" + kHash + ":4:sh|", name);
    EXPECT_EQ(oxa_subtitle_get_match()->online_count, 0);
    EXPECT_EQ(g_result.load(), 99) << "no entry, no callback";
  }
  EXPECT_EQ(lumeo_test::http_get_file_started(), before);
  EXPECT_EQ(_names(dir_.path()), std::set<std::string>{"clip.mp4"});
}

// As the play window does with no local file: the first online entry is loaded.
void _matched_online(OXA_SUBTITLE_MATCH *m) {
  // The match callback can come first with local results only; online_count is then 0 and nothing
  // is loaded until the online answer arrives.
  if (m->online_count > 0 && m->local_count == 0)
    vrn_start_subtitle(static_cast<VRN_PLAYER *>(m->user), OXA_SUBTITLE_ONLINE_ENTRY, m->online[0].local_name,
                       _loaded);
}

// The real clip as "movie.mp4" beside the matched files: its path, empty when it cannot be made.
std::string _movie(const TempDir &dir) {
  // A symbolic link gives the clip a name inside the test's own folder, so the subtitle is saved
  // beside the link and not beside the shared clip.
  const std::string clip = lumeo_test::media_clip("vrn_main.mp4");
  const std::string path = dir.file("movie.mp4");
  return !clip.empty() && symlink(clip.c_str(), path.c_str()) == 0 ? path : "";
}

TEST_F(SubtitleDownload, CloseDuringAStalledDownloadEndsIt) {
  const std::string path = _movie(dir_);
  ASSERT_FALSE(path.empty());
  search_.set_reply(std::string(44, 'h') + kHash + ":2:srt|");
  // The reply announces 1000 bytes, sends 2 and leaves the connection open, so the download waits
  // for the rest until something ends it.
  files_.script_for(kFilePath, HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n1\n", false));
  lumeo_test::VrnHost host(false);
  lumeo_test::VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  ASSERT_TRUE(host.open(p, &w, path));
  const size_t before = lumeo_test::http_get_file_started();
  vrn_find_match_file(p, _matched_online);
  // Closing before the download has started would test only the matching, so the test waits for
  // the counter to move first.
  ASSERT_TRUE(host.run_until([&] { return lumeo_test::http_get_file_started() > before; }));
  EXPECT_TRUE(host.close(p, &w));
  EXPECT_TRUE(host.settle_engine());
  EXPECT_EQ(lumeo_test::http_get_file_running(), 0u);
  EXPECT_EQ(g_result.load(), 99) << "a cancelled load calls nobody back";
  EXPECT_EQ(_names(dir_.path()), (std::set<std::string>{"clip.mp4", "movie.mp4"}));
}

TEST_F(SubtitleDownload, OnlineEntryLoadsThroughThePlayer) {
  const std::string path = _movie(dir_);
  ASSERT_FALSE(path.empty());
  search_.set_reply(std::string(44, 'h') + kHash + ":3:srt|");
  files_.put_file(kFilePath, kSrt);
  lumeo_test::VrnHost host(false);
  lumeo_test::VrnWatcher w;
  VRN_PLAYER *p = host.create(&w);
  ASSERT_NE(nullptr, p);
  ASSERT_TRUE(host.open(p, &w, path));
  vrn_find_match_file(p, _matched_online);
  // The load ends on another thread. Once the result has changed, g_path and the saved file can be
  // checked.
  ASSERT_TRUE(host.run_until([] { return g_result.load() != 99; }));
  EXPECT_EQ(g_result.load(), 0);
  EXPECT_EQ(g_path, dir_.file("movie.srt"));
  EXPECT_EQ(lumeo_test::read_file(dir_.file("movie.srt")), kSrt);
  // The loaded subtitle answers at the picture time: nothing is due before its first cue.
  VRN_SUBTITLE_ANSWER answer{-1, nullptr};
  EXPECT_EQ(vrn_get_subtitle_info(p, &answer), 1);
  EXPECT_EQ(answer.flag, OXA_SUBTITLE_REMOVE);
  EXPECT_TRUE(host.close(p, &w));
  EXPECT_TRUE(host.settle_engine());
}

}  // namespace
