// The play history on the real task manager's tree store, read back by the python reader of the
// tree-store file.
#include "app/data/history.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "support/app_support.h"
#include "support/python_ref.h"
#include "support/tree_file_ref.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"

namespace {

using lumeo_test::AppScope;
using tree_test::bytes_of;
using tree_test::le32;

// The data of the root's children in their order, as the file holds them.
std::vector<std::string> children_of(const std::string &path) {
  static const std::string script = [] {
    std::string s = lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/tree_file.py");
    s = s.substr(0, s.find("if __name__ == '__main__':"));
    return s + R"(
blob = open(sys.stdin.read().strip(), 'rb').read()
nodes = {r['id']: r for r in read(blob)['records'] if r['valid'] == 1}
root = [r for r in nodes.values() if r['parent'] == 0][0]
at = root['first']
while at:
    print(nodes[at]['data'] or '-')
    at = nodes[at]['next']
)";
  }();
  std::string out;
  EXPECT_TRUE(lumeo_test::run_python(script, path, &out)) << path;
  std::vector<std::string> data;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    data.push_back(line == "-" ? std::string() : bytes_of(line));
  }
  return data;
}

std::string bytes(const void *data, size_t size) { return std::string(static_cast<const char *>(data), size); }

std::string episode_bytes(std::vector<int32> fields) {
  std::string out;
  for (int32 v : fields) out += bytes(&v, 4);  // the machine is little-endian, as the records
  return out;
}

bool exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

HISTORY_VOD_RECORD vod(int32 movie, int32 episode, int32 position, const char *title = "Film") {
  HISTORY_VOD_RECORD r{};
  r.movie_id = movie;
  r.episode_index = episode;
  r.part_index = 1;
  r.position_s = position;
  r.state = 1;
  r.display_level = 2;
  r.flag = 1;
  strncpy(r.title, title, sizeof r.title);
  return r;
}

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    ASSERT_EQ(SUCCESS, app_module_get_history(&h));
    tmp = get_temporary_path();
  }
  std::string file(const std::string &name) const { return tmp + name; }
  std::string movie_file(int32 id) const { return tmp + "movie/" + std::to_string(id) + "/history.dat"; }
  std::vector<int32> recent_ids(int32 capacity = 30) {
    std::vector<HISTORY_VOD_RECORD> out(size_t(capacity) + 1);
    out.back().movie_id = 777;  // past the capacity: untouched
    int32 count = -1;
    EXPECT_EQ(SUCCESS, history_get_recent_vod_records(h, out.data(), capacity, &count));
    EXPECT_EQ(777, out.back().movie_id);
    std::vector<int32> ids;
    for (int32 i = 0; i < count; ++i) ids.push_back(out[size_t(i)].movie_id);
    for (int32 i = count; i < capacity; ++i) EXPECT_EQ(0, out[size_t(i)].movie_id);
    return ids;
  }

  AppScope app;
  HISTORY *h = nullptr;
  std::string tmp;
};

TEST_F(History, AnEpisodeOfANewFilmFillsTheGapsAndChildZero) {
  const HISTORY_VOD_RECORD r = vod(42, 3, 610);
  ASSERT_EQ(SUCCESS, history_update_vod_record(h, &r));
  const std::vector<std::string> kids = children_of(movie_file(42));
  const std::string record = episode_bytes({42, 3, 1, 610, 1, 2, 1});
  ASSERT_EQ(5u, kids.size());
  EXPECT_EQ(record, kids[0]);
  EXPECT_EQ(episode_bytes({42, 0, 0, 0, 0, 0, 0}), kids[1]);
  EXPECT_EQ(episode_bytes({42, 1, 0, 0, 0, 0, 0}), kids[2]);
  EXPECT_EQ(episode_bytes({42, 2, 0, 0, 0, 0, 0}), kids[3]);
  EXPECT_EQ(record, kids[4]);
  const std::vector<std::string> recent = children_of(file("history_vod_play.dat"));
  ASSERT_EQ(1u, recent.size());
  ASSERT_EQ(size_t(HISTORY_VOD_RECORD_SIZE), recent[0].size());
  EXPECT_EQ(record, recent[0].substr(0, 28));
  EXPECT_EQ(std::string("Film") + std::string(60, '\0'), recent[0].substr(28));

  // Episode 1 later: child 0 follows it, child 4 keeps episode 3.
  HISTORY_VOD_RECORD again = vod(42, 1, 5);
  again.flag = 0;
  ASSERT_EQ(SUCCESS, history_update_vod_record(h, &again));
  const std::vector<std::string> after = children_of(movie_file(42));
  ASSERT_EQ(5u, after.size());
  EXPECT_EQ(episode_bytes({42, 1, 1, 5, 1, 2, 0}), after[0]);
  EXPECT_EQ(after[0], after[2]);
  EXPECT_EQ(record, after[4]);
}

TEST_F(History, ReadingAFilmRecordTakesTheFlagOfTheEpisodePlayedLast) {
  HISTORY_VOD_RECORD r = vod(42, 3, 610);
  r.flag = 7;
  ASSERT_EQ(SUCCESS, history_update_vod_record(h, &r));
  struct Row {
    int32 episode;
    int32 position, state, episode_out;
  } rows[] = {
      {3, 610, 1, 3},   // played
      {-1, 610, 1, 3},  // child 0
      {1, 0, 0, 1},     // a gap node: zeros
      {9, 0, 0, 9},     // past the children: the key alone
  };
  for (const Row &row : rows) {
    HISTORY_VOD_RECORD out;
    memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(SUCCESS, history_get_vod_record(h, {42, row.episode}, &out)) << row.episode;
    EXPECT_EQ(42, out.movie_id);
    EXPECT_EQ(row.episode_out, out.episode_index) << row.episode;
    EXPECT_EQ(row.position, out.position_s) << row.episode;
    EXPECT_EQ(row.state, out.state) << row.episode;
    EXPECT_EQ(7, out.flag) << row.episode;
    EXPECT_EQ('\0', out.title[0]);
  }
  // A film never played: the key and zeros, and no file made.
  HISTORY_VOD_RECORD out{};
  ASSERT_EQ(SUCCESS, history_get_vod_record(h, {43, 2}, &out));
  EXPECT_EQ(43, out.movie_id);
  EXPECT_EQ(2, out.episode_index);
  EXPECT_EQ(0, out.flag);
  EXPECT_FALSE(exists(movie_file(43)));
}

TEST_F(History, TheRecentListKeepsTwentyFilmsOnceEachNewestFirst) {
  for (int32 id = 1; id <= 21; ++id) {
    const HISTORY_VOD_RECORD r = vod(id, 0, id);
    ASSERT_EQ(SUCCESS, history_update_vod_record(h, &r));
  }
  std::vector<int32> want;
  for (int32 id = 21; id >= 2; --id) want.push_back(id);
  EXPECT_EQ(want, recent_ids());
  const HISTORY_VOD_RECORD r = vod(10, 2, 1);
  ASSERT_EQ(SUCCESS, history_update_vod_record(h, &r));
  want.erase(std::find(want.begin(), want.end(), 10));
  want.insert(want.begin(), 10);
  EXPECT_EQ(want, recent_ids());
  EXPECT_EQ(20u, children_of(file("history_vod_play.dat")).size());
  EXPECT_EQ((std::vector<int32>{10, 21, 20}), recent_ids(3));
  EXPECT_TRUE(recent_ids(0).empty());

  ASSERT_EQ(SUCCESS, history_remove_recent_vod_records(h));
  EXPECT_FALSE(exists(file("history_vod_play.dat")));
  EXPECT_TRUE(recent_ids().empty());
}

TEST_F(History, TitlesAreCutAtACharacterStart) {
  struct Row {
    std::string title;
    std::string kept;
  };
  const std::string cjk = "\xe5\xbd\xb1";  // three bytes
  std::string cjk_title;
  for (int i = 0; i < 22; ++i) cjk_title += cjk;  // 66 bytes
  const Row rows[] = {
      {std::string(70, 'a'), std::string(63, 'a')},
      {std::string(63, 'b'), std::string(63, 'b')},
      {cjk_title, cjk_title.substr(0, 63)},          // 21 whole characters
      {"x" + cjk_title, ("x" + cjk_title).substr(0, 61)},  // the 21st would end at 64
  };
  for (const Row &row : rows) {
    HISTORY_VOD_RECORD r = vod(5, 0, 1);
    memcpy(r.title, row.title.data(), std::min(row.title.size(), sizeof r.title));  // not terminated when long
    ASSERT_EQ(SUCCESS, history_update_vod_record(h, &r));
    HISTORY_VOD_RECORD out[1];
    int32 count = 0;
    ASSERT_EQ(SUCCESS, history_get_recent_vod_records(h, out, 1, &count));
    ASSERT_EQ(1, count);
    EXPECT_EQ(row.kept, std::string(out[0].title)) << row.title.size();
    const std::string stored = children_of(file("history_vod_play.dat")).back();
    EXPECT_EQ(row.kept + std::string(64 - row.kept.size(), '\0'), stored.substr(28));
  }
}

HISTORY_WIFI_RECORD wifi(const std::string &path, int32 position, int32 state = 1) {
  HISTORY_WIFI_RECORD r{};
  snprintf(r.path, sizeof r.path, "%s", path.c_str());
  r.position_s = position;
  r.state = state;
  return r;
}

TEST_F(History, FileRecordsAreKeptOncePerPath) {
  const std::string a = "/home/u/Documents/a.mp4", b = "http://127.0.0.1/b.flv";
  for (const auto &r : {wifi(a, 10), wifi(b, 20), wifi(a, 30, 2)}) ASSERT_EQ(SUCCESS, history_update_wifi_movie_record(h, &r));
  const std::vector<std::string> kids = children_of(file("history_wifi_play.dat"));
  ASSERT_EQ(2u, kids.size());
  const HISTORY_WIFI_RECORD want = wifi(a, 30, 2);
  EXPECT_EQ(bytes(&want, sizeof want), kids[0]);
  EXPECT_EQ(size_t(HISTORY_WIFI_RECORD_SIZE), kids[1].size());
  EXPECT_EQ(20u, le32(kids[1], 1024));

  HISTORY_WIFI_RECORD out{};
  ASSERT_EQ(SUCCESS, history_get_wifi_movie_record(h, a.c_str(), &out));
  EXPECT_EQ(30, out.position_s);
  EXPECT_EQ(2, out.state);
  // A prefix is another path.
  ASSERT_EQ(SUCCESS, history_get_wifi_movie_record(h, "/home/u/Documents/a.mp", &out));
  EXPECT_STREQ("/home/u/Documents/a.mp", out.path);
  EXPECT_EQ(0, out.position_s);

  ASSERT_EQ(SUCCESS, history_remove_wifi_movie_record(h, a.c_str()));
  ASSERT_EQ(SUCCESS, history_get_wifi_movie_record(h, a.c_str(), &out));
  EXPECT_EQ(0, out.position_s);
  EXPECT_EQ(1u, children_of(file("history_wifi_play.dat")).size());
}

TEST_F(History, LocalRecordsAreKeyedByFilmAndEpisode) {
  const HISTORY_LOCAL_RECORD rows[] = {{7, 0, 0, 100, 1}, {7, 1, 0, 200, 1}, {8, 0, 0, 300, 1}, {7, 0, 2, 400, 2}};
  for (const auto &r : rows) ASSERT_EQ(SUCCESS, history_update_local_record(h, &r));
  const std::vector<std::string> kids = children_of(file("history_local_play.dat"));
  ASSERT_EQ(3u, kids.size());
  EXPECT_EQ(episode_bytes({7, 0, 2, 400, 2}), kids[0]);
  EXPECT_EQ(episode_bytes({7, 1, 0, 200, 1}), kids[1]);
  HISTORY_LOCAL_RECORD out{};
  ASSERT_EQ(SUCCESS, history_get_local_record(h, {8, 0}, &out));
  EXPECT_EQ(300, out.position_s);
  ASSERT_EQ(SUCCESS, history_remove_local_record(h, {7, 1}));
  ASSERT_EQ(SUCCESS, history_get_local_record(h, {7, 1}, &out));
  EXPECT_EQ(7, out.movie_id);
  EXPECT_EQ(1, out.episode_index);
  EXPECT_EQ(0, out.position_s);
  EXPECT_EQ(2u, children_of(file("history_local_play.dat")).size());
}

TEST_F(History, BadArgumentsAnswer1624AndWriteNothing) {
  HISTORY_VOD_RECORD zero_movie = vod(0, 1, 1), far_episode = vod(1, 4097, 1), negative = vod(1, -1, 1);
  HISTORY_VOD_RECORD no_state = vod(1, 1, 1);
  no_state.state = 0;
  for (HISTORY_VOD_RECORD *r : {&zero_movie, &far_episode, &negative, &no_state}) {
    EXPECT_EQ(INVALID_ARGUMENT, history_update_vod_record(h, r));
  }
  EXPECT_EQ(INVALID_ARGUMENT, history_update_vod_record(h, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, history_update_vod_record(nullptr, &no_state));
  HISTORY_VOD_RECORD out{};
  EXPECT_EQ(INVALID_ARGUMENT, history_get_vod_record(h, {0, 1}, &out));
  EXPECT_EQ(INVALID_ARGUMENT, history_get_vod_record(h, {1, 4097}, &out));
  EXPECT_EQ(INVALID_ARGUMENT, history_get_vod_record(h, {1, -2}, &out));
  EXPECT_EQ(INVALID_ARGUMENT, history_get_vod_record(h, {1, 1}, nullptr));
  int32 count = 0;
  EXPECT_EQ(INVALID_ARGUMENT, history_get_recent_vod_records(h, nullptr, 1, &count));
  EXPECT_EQ(INVALID_ARGUMENT, history_get_recent_vod_records(h, &out, 1, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, history_remove_recent_vod_records(nullptr));
  const HISTORY_LOCAL_RECORD local_bad[] = {{0, 1, 0, 1, 1}, {1, 4097, 0, 1, 1}, {1, -1, 0, 1, 1}};
  for (const auto &r : local_bad) EXPECT_EQ(INVALID_ARGUMENT, history_update_local_record(h, &r));
  HISTORY_LOCAL_RECORD lout{};
  EXPECT_EQ(INVALID_ARGUMENT, history_get_local_record(h, {0, 0}, &lout));
  EXPECT_EQ(INVALID_ARGUMENT, history_remove_local_record(h, {1, 4097}));
  EXPECT_EQ(INVALID_ARGUMENT, history_update_wifi_movie_record(h, nullptr));
  HISTORY_WIFI_RECORD unterminated{};
  memset(unterminated.path, 'p', sizeof unterminated.path);
  EXPECT_EQ(INVALID_ARGUMENT, history_update_wifi_movie_record(h, &unterminated));
  HISTORY_WIFI_RECORD wout{};
  EXPECT_EQ(INVALID_ARGUMENT, history_get_wifi_movie_record(h, nullptr, &wout));
  EXPECT_EQ(INVALID_ARGUMENT, history_get_wifi_movie_record(h, "x", nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, history_remove_wifi_movie_record(h, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, history_create(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, history_destroy(nullptr));
  // A 5000-byte path is never stored, so it reads as nothing.
  const std::string long_path(5000, 'q');
  ASSERT_EQ(SUCCESS, history_get_wifi_movie_record(h, long_path.c_str(), &wout));
  EXPECT_EQ(std::string(1023, 'q'), std::string(wout.path));
  EXPECT_EQ(SUCCESS, history_remove_wifi_movie_record(h, long_path.c_str()));

  for (const char *name : {"history_vod_play.dat", "history_local_play.dat", "history_wifi_play.dat"}) {
    EXPECT_FALSE(exists(file(name))) << name;
  }
  EXPECT_FALSE(exists(movie_file(1)));
}

TEST_F(History, MissingFilesReadZerosAndRemoveNothing) {
  HISTORY_LOCAL_RECORD lout{};
  EXPECT_EQ(SUCCESS, history_get_local_record(h, {3, 4}, &lout));
  EXPECT_EQ(3, lout.movie_id);
  EXPECT_EQ(4, lout.episode_index);
  EXPECT_EQ(SUCCESS, history_remove_local_record(h, {3, 4}));
  HISTORY_WIFI_RECORD wout{};
  EXPECT_EQ(SUCCESS, history_get_wifi_movie_record(h, "/a", &wout));
  EXPECT_STREQ("/a", wout.path);
  EXPECT_EQ(SUCCESS, history_remove_wifi_movie_record(h, "/a"));
  for (const char *name : {"history_vod_play.dat", "history_local_play.dat", "history_wifi_play.dat"}) {
    EXPECT_FALSE(exists(file(name))) << name;
  }
}

// A child of another size gives -1 and nothing more changes; no operation leaves a tree open.
TEST_F(History, AChildOfAnotherSizeStopsTheOperation) {
  const HISTORY_LOCAL_RECORD good{7, 0, 0, 100, 1};
  ASSERT_EQ(SUCCESS, history_update_local_record(h, &good));
  const HISTORY_WIFI_RECORD w = wifi("/a", 5);
  ASSERT_EQ(SUCCESS, history_update_wifi_movie_record(h, &w));
  HISTORY_VOD_RECORD first = vod(9, 1, 1);
  ASSERT_EQ(SUCCESS, history_update_vod_record(h, &first));
  // Append a foreign child to each file through the tree calls.
  for (const std::string &name : {file("history_local_play.dat"), file("history_wifi_play.dat"),
                                  file("history_vod_play.dat"), movie_file(9)}) {
    int32 tree = 0;
    ASSERT_EQ(SUCCESS, ecm_open_tree(name.c_str(), 1, &tree));
    uint32 node = 0;
    ASSERT_EQ(SUCCESS, ecm_create_node(tree, uint32(tree), nullptr, 0, "odd", 3, &node));
    ASSERT_EQ(SUCCESS, ecm_close_tree(tree));
  }
  const std::vector<std::string> local_before = children_of(file("history_local_play.dat"));
  const HISTORY_LOCAL_RECORD other{8, 0, 0, 1, 1};
  EXPECT_EQ(-1, history_update_local_record(h, &other));
  HISTORY_LOCAL_RECORD lout{};
  EXPECT_EQ(-1, history_get_local_record(h, {8, 0}, &lout));
  EXPECT_EQ(-1, history_remove_local_record(h, {8, 0}));
  EXPECT_EQ(local_before, children_of(file("history_local_play.dat")));
  const HISTORY_WIFI_RECORD w2 = wifi("/b", 1);
  EXPECT_EQ(-1, history_update_wifi_movie_record(h, &w2));
  EXPECT_EQ(2u, children_of(file("history_wifi_play.dat")).size());

  // The film's own file: the gap for episode 3 comes after the foreign child, so episode 3 is
  // written and its read of child 0 still works; the recent list is left alone but the call is 0.
  const std::vector<std::string> recent_before = children_of(file("history_vod_play.dat"));
  HISTORY_VOD_RECORD next = vod(10, 0, 1);
  EXPECT_EQ(SUCCESS, history_update_vod_record(h, &next));
  EXPECT_EQ(recent_before, children_of(file("history_vod_play.dat")));
  HISTORY_VOD_RECORD array[3];
  int32 count = 0;
  EXPECT_EQ(-1, history_get_recent_vod_records(h, array, 3, &count));
  HISTORY_VOD_RECORD out{};
  EXPECT_EQ(-1, history_get_vod_record(h, {9, 2}, &out));  // child 3 is the foreign one

  // Every tree was closed: each opens under a fresh id, never one still held.
  for (const std::string &name : {file("history_local_play.dat"), file("history_wifi_play.dat"),
                                  file("history_vod_play.dat"), movie_file(9), movie_file(10)}) {
    int32 tree = 0;
    ASSERT_EQ(SUCCESS, ecm_open_tree(name.c_str(), 1, &tree));
    ASSERT_EQ(SUCCESS, ecm_close_tree(tree));
  }
}

}  // namespace

namespace {

// The task manager's blocking calls wait for their answer in a second run of the application in
// the same process too (the platform's pool is made anew in between).
TEST(HistoryRestart, ASecondRunReadsWhatItWrites) {
  for (int run = 0; run < 2; ++run) {
    AppScope app;
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    HISTORY *h = nullptr;
    ASSERT_EQ(SUCCESS, app_module_get_history(&h));
    const HISTORY_LOCAL_RECORD r{5, 1, 0, 100 + run, 1};
    ASSERT_EQ(SUCCESS, history_update_local_record(h, &r));
    HISTORY_LOCAL_RECORD out{};
    ASSERT_EQ(SUCCESS, history_get_local_record(h, {5, 1}, &out));
    EXPECT_EQ(100 + run, out.position_s) << run;
  }
}

}  // namespace
