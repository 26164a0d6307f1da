// The local-videos module against the real task manager: saving, pausing and removing films, the
// list rebuilt or matched at start, the refresh timer, the hub's listeners, and the start-up step
// waiting while the task manager cannot yet answer for its tasks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

#include "local_fixture.h"
#include "platform/files/sd_file.h"
#include "support/debug_lines.h"
#include "support/fault_table.h"
#include "engine/ec_interface.h"
#include "support/taskman_list.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_startup.h"

// Its own namespace: the tests of a folder are compiled together.
namespace local_module_threaded_test {

namespace {

using local_test::LocalFixture;
using local_test::Handler;
using local_test::WindowLog;
using local_test::engine_report;

// Appends x to v as four bytes, lowest first, so the bytes do not depend on the host's byte order:
// 7 goes out as 07 00 00 00. The record builders below are made of these words, and le32 reads
// them back.
void put32(std::vector<uint8> *v, uint32 x) {
  for (int i = 0; i < 4; ++i) v->push_back(uint8(x >> (8 * i)));
}

// Reads the four-byte word that put32 writes, at any alignment. Each byte is widened to uint32
// before its shift. There is no bounds check: at + 3 must lie inside v, so tests check the number
// of nodes before they index into a record.
uint32 le32(const std::vector<uint8> &v, size_t at) {
  return uint32(v[at]) | uint32(v[at + 1]) << 8 | uint32(v[at + 2]) << 16 | uint32(v[at + 3]) << 24;
}

// Builds the exact bytes expected in a film's node: key, title length, title, movie, episode,
// state, part count, then the part ids. With a title of n bytes the state lies at 16 + n and the
// first part id at 24 + n. The title has no terminator, so every later offset moves with its
// length in bytes.
std::vector<uint8> download_record(uint32 key, const std::string &title, int32 state, const std::vector<uint32> &parts,
                                   int32 movie = 7, int32 episode = 1) {
  std::vector<uint8> v;
  put32(&v, key);
  put32(&v, uint32(title.size()));
  v.insert(v.end(), title.begin(), title.end());
  put32(&v, uint32(movie));
  put32(&v, uint32(episode));
  // The state follows the title, which is why the tests read it at 16 + title size: for "film"
  // that is offset 20.
  put32(&v, uint32(state));
  put32(&v, uint32(parts.size()));
  for (uint32 id : parts) put32(&v, id);
  return v;
}

// Builds a received file's node: the size as a low and a high word, the name length, then the name
// without a terminator. Nothing is checked here, so tests can store names that are no plain file
// names.
std::vector<uint8> wifi_record(const std::string &name, uint64 size) {
  std::vector<uint8> v;
  put32(&v, uint32(size));
  put32(&v, uint32(size >> 32));
  put32(&v, uint32(name.size()));
  v.insert(v.end(), name.begin(), name.end());
  return v;
}

// A part's user-data block as the save flow writes it.
std::string block(const std::string &title, int32 movie, int32 episode, size_t size = 2324) {
  // Starts as all zeros, so the title is terminated by what follows it and every field not written
  // below reads as 0.
  std::string b(size, '\0');
  // A block below 2324 bytes has no room for the fields and stays all zeros; a larger one keeps
  // them at the same offsets and differs only in its length. The title has the 260 bytes from 2052
  // up to the movie id at 2312, so callers pass titles that leave room for a terminator.
  if (size >= 2324) {
    memcpy(&b[2052], title.data(), title.size());
    for (int i = 0; i < 4; ++i) {
      b[2312 + size_t(i)] = char(uint32(movie) >> (8 * i));
      b[2316 + size_t(i)] = char(uint32(episode) >> (8 * i));
    }
  }
  return b;
}

// The last value the settings file holds for key, read as text; "" when it holds none.
std::string cfg_value(const std::string &file, const std::string &key) {
  std::ifstream in(file);
  std::string line, value;
  while (std::getline(in, line)) {
    // The "=" is part of the comparison, so key "12" does not match a line for "123". The search
    // goes on after a match, which lets a later line for the same key win.
    if (line.compare(0, key.size() + 1, key + "=") == 0) value = line.substr(key.size() + 1);
  }
  return value;
}

// Runs the module with the fixture's default system version, "5.1", under which locking the screen
// changes nothing.
class LocalModule : public LocalFixture {};

// Calls the entry points with a null holder, an unknown key or nothing listed. The return values
// differ by function: a lookup of parts and a removal or pause give -1, while the two film lookups
// give 0.
TEST_F(LocalModule, EntryPointsWithoutAnEntry) {
  start_task_manager();
  make_module();
  void *again = holder;
  // Only one module exists at a time: a second create gives 3672, and the pointer passed in still
  // equals the first holder.
  EXPECT_EQ(3672, local_create(&again));
  EXPECT_EQ(again, holder);
  EXPECT_EQ(0, local_destroy(nullptr));
  EXPECT_EQ(1, local_get_network_state(nullptr));
  EXPECT_EQ(1, local_get_network_state(holder)) << "the hub's status at init";
  // Marker values, none of them a plausible default, so the checks below show that a lookup which
  // finds nothing leaves its outputs alone.
  uint32 part = 99, key = 99;
  int32 movie = 5, episode = 6;
  EXPECT_EQ(-1, local_get_download_task_part_count(holder, 12345));
  EXPECT_EQ(-1, local_get_download_task_part_id_by_index(holder, 12345, 0, &part));
  EXPECT_EQ(0, local_is_download_task_exist_ex(holder, 7, 1, &key));
  EXPECT_EQ(0, local_is_download_task_exist_ex(holder, 7, 1, nullptr));
  // This call gives 0 for an unknown key as well as for a known one, so the untouched outputs are
  // the only sign that nothing was found.
  EXPECT_EQ(0, local_get_download_task_movieid_and_episodeindex(holder, 12345, &movie, &episode));
  EXPECT_EQ(0, local_get_download_task_movieid_and_episodeindex(holder, 12345, nullptr, nullptr));
  EXPECT_EQ(99u, part);
  EXPECT_EQ(99u, key);
  EXPECT_EQ(5, movie);
  EXPECT_EQ(6, episode);
  EXPECT_EQ(0, local_play_state_change(nullptr, 1));
  EXPECT_EQ(0, local_set_unfinished_task_num_handler(nullptr, this, Handler::on_count));
  EXPECT_EQ(0u, local_get_all_task_space(module()));
  EXPECT_EQ(0u, local_get_all_task_space(nullptr));
  EXPECT_EQ(-1, local_func_remove_download_task(module(), 12345));
  EXPECT_EQ(-1, local_func_pause_download_task(module(), 12345));
  EXPECT_EQ(-1, local_func_remove_wifi_task(module(), "x.mp4"));
  // The list file is made with an empty root.
  EXPECT_TRUE(sd_file_exist((home + LOCAL_TASK_FILE_NAME).c_str()));
  // Asked only after the check that the file exists, because nodes() opens the tree in the mode
  // that makes a missing file and would hide its absence.
  EXPECT_TRUE(nodes().empty());
}

// Saves a film of two parts and follows it into the three places that must agree: the module's
// lookups, the list file's record and each task's user data.
TEST_F(LocalModule, AddSavesOneEntryWithATaskPerPart) {
  start_task_manager();
  make_module();
  const std::string title = "影片  第1集";
  const char *urls[] = {"http://127.0.0.1:9/part1.mp4", "http://127.0.0.1:9/part2.mp4"};
  ASSERT_EQ(0, local_add_download_task(holder, title.c_str(), 7, 1, urls, 2));
  const std::vector<uint32> ids = task_ids();
  ASSERT_EQ(2u, ids.size());
  uint32 key = 0, second = 0;
  ASSERT_EQ(1, local_is_download_task_exist_ex(holder, 7, 1, &key));
  EXPECT_EQ(2, local_get_download_task_part_count(holder, key));
  uint32 first = 0;
  ASSERT_EQ(0, local_get_download_task_part_id_by_index(holder, key, 0, &first));
  ASSERT_EQ(0, local_get_download_task_part_id_by_index(holder, key, 1, &second));
  // With two parts the valid indexes are 0 and 1. The refused calls must also leave second
  // unchanged, since it is compared with the stored record further down.
  EXPECT_EQ(-1, local_get_download_task_part_id_by_index(holder, key, 2, &second));
  EXPECT_EQ(-1, local_get_download_task_part_id_by_index(holder, key, -1, &second));
  // An entry's key is the id of its first part, so a key can be passed wherever a task id is
  // wanted.
  EXPECT_EQ(key, first);
  EXPECT_NE(first, second);
  int32 movie = 0, episode = 0;
  EXPECT_EQ(0, local_get_download_task_movieid_and_episodeindex(holder, key, &movie, &episode));
  EXPECT_EQ(7, movie);
  EXPECT_EQ(1, episode);

  const auto list = nodes();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("local_download_task", list[0].name);
  const std::vector<uint8> &rec = list[0].data;
  const size_t n = title.size();
  // Six words of 4 bytes, the title and two part ids. This title is 15 bytes long in UTF-8, so the
  // record has 24 + 15 + 8 = 47 bytes, with the movie id at 23, the episode at 27, the part count
  // at 35 and the ids at 39 and 43.
  ASSERT_EQ(24 + n + 8, rec.size());
  EXPECT_EQ(key, le32(rec, 0));
  EXPECT_EQ(n, le32(rec, 4));
  EXPECT_EQ(title, std::string(rec.begin() + 8, rec.begin() + 8 + long(n)));
  EXPECT_EQ(7u, le32(rec, 8 + n));
  EXPECT_EQ(1u, le32(rec, 12 + n));
  EXPECT_EQ(2u, le32(rec, 20 + n));
  EXPECT_EQ(first, le32(rec, 24 + n));
  EXPECT_EQ(second, le32(rec, 28 + n));
  for (uint32 id : {first, second}) {
    // Filled with 'x' so that the zeros checked below must come from the task manager and not from
    // the buffer itself.
    std::vector<char> data(2324, 'x');
    uint32 len = 2324;
    ASSERT_EQ(0, ecm_get_task_user_data(id, data.data(), &len));
    ASSERT_EQ(2324u, len);
    EXPECT_STREQ(title.c_str(), &data[2052]);
    // Movie 7 and episode 1 as two little-endian words side by side; both parts carry the same
    // block.
    EXPECT_EQ(0, memcmp(&data[2312], "\x07\0\0\0\x01\0\0\0", 8));
    EXPECT_EQ(std::string(2052, '\0'), std::string(data.data(), 2052));
  }
  EXPECT_EQ(std::vector<std::string>{"download " + std::to_string(key) + " " + title}, WindowLog::calls)
      << "the window is told even while closed";

  // The same film again: refused at its first part, nothing new made.
  EXPECT_EQ(-2, local_add_download_task(holder, title.c_str(), 7, 1, urls, 2));
  // Still the two tasks and the one node of the first save: the refused call left nothing behind.
  EXPECT_EQ(2u, task_ids().size());
  EXPECT_EQ(1u, nodes().size());
}

TEST_F(LocalModule, AddRefusesBadArguments) {
  start_task_manager();
  make_module();
  // The second link is null. Cases that use a count of 1 never reach it; the last case uses 2, so
  // its first link is good and only the second is refused.
  const char *urls[] = {"http://127.0.0.1:9/a.mp4", nullptr};
  struct Case {
    const char *what;
    void *holder;
    const char **urls;
    int32 count;
  };
  // Built after make_module, because the rows copy the fixture's holder at this point; earlier
  // they would hold null and every row would test the null holder.
  const Case cases[] = {
      {"null holder", nullptr, urls, 1},
      {"null URL array", holder, nullptr, 1},
      {"count 0", holder, urls, 0},
      {"count -1", holder, urls, -1},
      {"a null URL", holder, urls, 2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(-1, local_add_download_task(c.holder, "t", 1, 1, c.urls, c.count)) << c.what;
  }
  // Checked after all the cases, so it also covers the last one, where a good first link must not
  // leave a task behind.
  EXPECT_TRUE(task_ids().empty());
  EXPECT_TRUE(nodes().empty());
  // A 1023-byte link and a title past the block's field are taken.
  std::string long_url = "http://127.0.0.1:9/";
  while (long_url.size() < 1023 - 6) long_url += "d/";
  // The loop stops at 1017 bytes: 19 for the host part plus 499 times "d/". Two letters and ".mp4"
  // then bring the link to exactly 1023.
  long_url += std::string(1023 - 4 - long_url.size(), 'a') + ".mp4";
  ASSERT_EQ(1023u, long_url.size());
  const char *one[] = {long_url.c_str()};
  std::string long_title;
  while (long_title.size() < 300) long_title += "影";
  ASSERT_EQ(0, local_add_download_task(holder, long_title.c_str(), 3, 4, one, 1));
  const uint32 id = task_ids().at(0);
  std::vector<char> data(2324, 'x');
  uint32 len = 2324;
  ASSERT_EQ(0, ecm_get_task_user_data(id, data.data(), &len));
  // The title is 100 characters of 3 bytes each. 258 bytes are 86 whole characters; one byte more
  // would be the first byte of the 87th, so the cut never leaves a broken character in the block.
  EXPECT_EQ(long_title.substr(0, 258), std::string(&data[2052]));
  LOCAL_DOWNLOAD_TASK_INFO *info = nullptr;
  ASSERT_EQ(0, local_func_get_download_task_info(holder, id, &info));
  EXPECT_EQ(long_title, info->title) << "the list keeps the whole title";
}

// A link in the VOD form that names its size: the task manager checks the free space at create.
std::string sized_link(const std::string &name, const std::string &size_hex) {
  // Two path fields of 40 characters each stand before the size, which is written in hexadecimal.
  const std::string gcid(40, 'a'), cid(40, 'b');
  return "http://127.0.0.1:9/x/" + gcid + "/" + cid + "/" + size_hex + "/" + name;
}

// The second part does not fit on the disk: the first is destroyed again and nothing is listed.
TEST_F(LocalModule, AddThatRunsOutOfDiskUndoesItsParts) {
  start_task_manager();
  make_module();
  lumeo_test::Faults faults;
  // 100 * 1024 KB is 100 MB free, while the second link names 0x40000000 bytes, which is 1 GB. The
  // first link names no size, so its task is made before the second one fails, which gives the
  // undo something to undo.
  faults.free_disk_kb(100 * 1024);
  const std::string big = sized_link("p2.mp4", "40000000");
  const char *urls[] = {"http://127.0.0.1:9/p1.mp4", big.c_str()};
  // The code of the part that failed reaches the caller. The checks after it cover the tasks, the
  // file, the lookup and the list in memory, as each could keep a trace of the half-made film.
  EXPECT_EQ(3173, local_add_download_task(holder, "film", 7, 1, urls, 2));
  EXPECT_TRUE(task_ids().empty());
  EXPECT_TRUE(nodes().empty());
  EXPECT_EQ(0, local_is_download_task_exist_ex(holder, 7, 1, nullptr));
  EXPECT_TRUE(module()->tasks->empty());
}

// The space of every part of every film, summed past 32 bits.
TEST_F(LocalModule, SpaceSumsOverEveryPart) {
  start_task_manager();
  make_module();
  lumeo_test::Faults faults;
  // 64 << 20 KB is 64 GB, enough for both links to pass the check of free space at create.
  faults.free_disk_kb(uint64_t(64) << 20);
  const std::string two = sized_link("a1.mp4", "80000000"), one = sized_link("a2.mp4", "40000000");
  const char *urls[] = {two.c_str(), one.c_str()};
  ASSERT_EQ(0, local_add_download_task(holder, "film", 7, 1, urls, 2));
  // 0x80000000 + 0x40000000 bytes are 2 GB + 1 GB = 3221225472, more than a signed 32-bit number
  // can hold, so a sum kept in an int32 would come out negative.
  EXPECT_EQ(uint64(3) << 30, local_get_all_task_space(module()));
  // The space taken by the links' sizes and the space used so far are separate sums; nothing has
  // been received yet, so the second is 0.
  EXPECT_EQ(0u, local_get_all_task_space_have_used(module()));
  LOCAL_DOWNLOAD_TASK_INFO *info = nullptr;
  ASSERT_EQ(0, local_func_get_download_task_info(holder, module()->tasks->at(0)->download->key, &info));
  EXPECT_EQ(uint64(3) << 30, local_func_get_download_total_size(info));
}

// Takes one film of two parts through pause, resume and removal by its key, and checks after each
// step the tasks, the node's state and the stored mark of a pause by the user.
TEST_F(LocalModule, PauseResumeAndRemove) {
  start_task_manager();
  make_module();
  const char *urls[] = {"http://127.0.0.1:9/p1.mp4", "http://127.0.0.1:9/p2.mp4"};
  ASSERT_EQ(0, local_add_download_task(holder, "film", 7, 1, urls, 2));
  uint32 key = 0;
  ASSERT_EQ(1, local_is_download_task_exist_ex(holder, 7, 1, &key));
  const std::vector<uint32> parts = task_ids();

  ASSERT_EQ(0, local_func_pause_download_task(module(), key));
  // The pass lets the task manager act on the pause before the tasks' states are read; the refresh
  // after it is what carries the new state into the node.
  pass();
  for (uint32 id : parts) EXPECT_EQ(ECM_TASK_PAUSED, state(id));
  refresh();
  const std::string n = "film";
  EXPECT_EQ(uint32(ECM_TASK_PAUSED), le32(nodes().at(0).data, 16 + n.size()));
  // The pause is also kept as a setting named after the entry's key. It is checked twice, through
  // the settings call and in ecm.cfg itself, since only what reached the file can be read by a
  // later run.
  const std::string setting = std::to_string(key) + "(task_is_paused_by_user)";
  BOOL paused = FALSE;
  ASSERT_EQ(0, ecm_settings_get_bool_item(setting.c_str(), &paused));
  EXPECT_EQ(TRUE, paused);
  const std::string cfg = home + "ecm.cfg";
  EXPECT_EQ("1", cfg_value(cfg, setting));

  ASSERT_EQ(0, local_func_resume_download_task(module(), key));
  pass();
  // After a resume a part may be waiting or already running, depending on the scheduler, so the
  // test only asks that it is no longer paused.
  for (uint32 id : parts) EXPECT_NE(ECM_TASK_PAUSED, state(id));
  ASSERT_EQ(0, ecm_settings_get_bool_item(setting.c_str(), &paused));
  EXPECT_EQ(FALSE, paused);
  // Resuming writes 0 under the same name; the test relies on cfg_value giving the last value,
  // should the file hold the name more than once.
  EXPECT_EQ("0", cfg_value(cfg, setting));
  refresh();
  EXPECT_NE(uint32(ECM_TASK_PAUSED), le32(nodes().at(0).data, 16 + n.size()));

  ASSERT_EQ(0, local_func_remove_download_task(module(), key));
  EXPECT_TRUE(task_ids().empty());
  EXPECT_TRUE(nodes().empty());
  // The key is unknown from here on, so a lookup and a second removal both give -1.
  EXPECT_EQ(-1, local_get_download_task_part_count(holder, key));
  EXPECT_EQ(-1, local_func_remove_download_task(module(), key));
}

// The entry's state follows its parts: the first running, paused or failed part decides; a part
// that cannot be read before one decides keeps the stored state.
TEST_F(LocalModule, AggregatedStateOfRunningAndPausedParts) {
  start_task_manager();
  network_up();
  const uint32 a = create_task("http://127.0.0.1:9/a.mp4");
  const uint32 b = create_task("http://127.0.0.1:9/b.mp4");
  ASSERT_EQ(0, ecm_pause_task(b));
  // Passes run until the engine has started the first task.
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pass();
    return state(a) == ECM_TASK_RUNNING;
  }));
  // The rows below need b paused and a running at the same time; the passes above must not have
  // changed b.
  ASSERT_EQ(ECM_TASK_PAUSED, state(b));
  struct Case {
    std::vector<uint32> parts;
    int32 stored;
    int32 ret;
    int32 want;
  };
  // Parts are read in order until one decides. {a, b} stops at the running a and gives 1, {b, a}
  // stops at the paused b and gives 2. {987654, a} fails at once and keeps the stored 4, while {b,
  // 987654} is decided by b before the unknown id is read, so it returns 0.
  const Case cases[] = {
      {{a, a}, 4, 0, 1},
      {{a, b}, 0, 0, 1},
      {{b, a}, 0, 0, 2},
      {{987654, a}, 4, DT_TASK_NOT_FOUND, 4},
      {{b, 987654}, 1, 0, 2},
  };
  for (const Case &c : cases) {
    LOCAL_DOWNLOAD_TASK_INFO info{};
    info.parts = c.parts;
    info.state = c.stored;
    EXPECT_EQ(c.ret, local_func_reset_download_task_status(&info));
    EXPECT_EQ(c.want, info.state);
  }
}

// Adds a way to bring a task to a finished or failed state, so that the combination of parts can
// be tried with every state a task can have here.
class LocalStates : public LocalFixture {
 protected:
  // A task run by the scripted engine until the engine reports the end state.
  uint32 task_ending(const std::string &name, uint32 engine_state, uint32 want) {
    // The user data matters later: when the list is rebuilt without a file, a task with no block
    // would be destroyed instead of listed.
    const uint32 id = create_task("http://127.0.0.1:9/" + name + ".mp4", block(name, 1, 1));
    EXPECT_TRUE(lumeo_test::eventually([&] {
      pass();
      return state(id) == ECM_TASK_RUNNING;
    }));
    // The report goes to the handle opened last, so the wait for the running state must come first
    // and no other task may start in between. A finished task reports 100 of 100 bytes, a failed
    // one 10 of 100.
    lumeo_test::FakeEngine::set_task_info(lumeo_test::FakeEngine::last_handle(), engine_report(engine_state, 100, engine_state == EC_TASK_SUCCESS ? 100 : 10));
    EXPECT_TRUE(lumeo_test::eventually([&] {
      pass();
      return state(id) == want;
    }));
    return id;
  }
};

// Brings six tasks into the five states at once, then combines them in pairs. The order of the
// steps matters: the two tasks that end must give up the single slot before the running one takes
// it.
TEST_F(LocalStates, EveryPartStateCombination) {
  start_task_manager();
  network_up();
  // One task runs at a time: while the running one holds the slot, later tasks wait.
  ASSERT_EQ(0, ecm_set_max_tasks(1));
  const uint32 done = task_ending("done", EC_TASK_SUCCESS, ECM_TASK_SUCCESS);
  const uint32 failed = task_ending("failed", EC_TASK_FAILED, ECM_TASK_FAILED);
  const uint32 running = create_task("http://127.0.0.1:9/running.mp4", block("running", 1, 1));
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pass();
    return state(running) == ECM_TASK_RUNNING;
  }));
  const uint32 paused = create_task("http://127.0.0.1:9/paused.mp4", block("paused", 1, 1));
  // Paused before the next pass, so the scheduler has no chance to start it.
  ASSERT_EQ(0, ecm_pause_task(paused));
  const uint32 waiting = create_task("http://127.0.0.1:9/waiting.mp4", block("waiting", 1, 1));
  const uint32 waiting2 = create_task("http://127.0.0.1:9/waiting2.mp4", block("waiting2", 1, 1));
  pass();
  ASSERT_EQ(ECM_TASK_PAUSED, state(paused));
  ASSERT_EQ(ECM_TASK_RUNNING, state(running));
  ASSERT_EQ(ECM_TASK_WAITING, state(waiting));
  ASSERT_EQ(ECM_TASK_WAITING, state(waiting2));
  struct Case {
    std::vector<uint32> parts;
    int32 want;
  };
  // Running, paused and failed decide at the first part that has one of them, so {failed, running}
  // gives 4. Finished and waiting parts let the walk go on: {waiting, paused} gives 2. If nothing
  // decides, one waiting part makes the film waiting, in either order, and only {done, done} gives
  // 3.
  const Case cases[] = {
      {{running, done}, 1},    {{done, paused}, 2},  {{done, done}, 3},         {{done, failed}, 4},
      {{failed, running}, 4},  {{waiting, done}, 0}, {{done, waiting}, 0},      {{waiting, waiting2}, 0},
      {{waiting}, 0},          {{waiting, paused}, 2},
  };
  for (const Case &c : cases) {
    LOCAL_DOWNLOAD_TASK_INFO info{};
    info.parts = c.parts;
    // Not a state: every row shows the walk wrote its answer.
    info.state = -1;
    EXPECT_EQ(0, local_func_reset_download_task_status(&info));
    EXPECT_EQ(c.want, info.state) << ::testing::PrintToString(c.parts);
  }
  // A read failing after parts that decided nothing: the stored state stays, the error comes back.
  const uint32 missing = 987654;
  // Both rows read one good part before the unknown id: a finished one would have led to 3 and a
  // waiting one to 0, so the kept 4 shows that no half-made answer is stored.
  for (const std::vector<uint32> &parts : {std::vector<uint32>{done, missing}, std::vector<uint32>{waiting, missing}}) {
    LOCAL_DOWNLOAD_TASK_INFO info{};
    info.parts = parts;
    info.state = 4;
    EXPECT_EQ(DT_TASK_NOT_FOUND, local_func_reset_download_task_status(&info)) << ::testing::PrintToString(parts);
    EXPECT_EQ(4, info.state) << ::testing::PrintToString(parts);
  }
  // A list rebuilt from these six tasks: every entry but the finished one is unfinished.
  make_module();
  // No list file exists yet, so the module makes one entry of one part for each task that has a
  // fitting block.
  ASSERT_EQ(6u, module()->tasks->size());
  listen();
  refresh();
  EXPECT_EQ(std::vector<int32>{5}, Handler::counts);
}

TEST_F(LocalModule, RefreshReportsUnfinishedEntriesEveryTwoSeconds) {
  start_task_manager();
  make_module();
  add_films({"one", "two"});
  listen();
  // One millisecond short of the period nothing may be reported; the next millisecond completes it
  // and gives the first count.
  host_advance(LOCAL_REFRESH_PERIOD_MS - 1);
  EXPECT_TRUE(Handler::counts.empty());
  host_advance(1);
  EXPECT_EQ(std::vector<int32>{2}, Handler::counts);
  refresh();
  EXPECT_EQ(2u, Handler::counts.size());
  local_play_state_change(holder, 1);
  // Three whole periods go by while the player plays, so a tick that was merely late would show up
  // here.
  host_advance(3 * LOCAL_REFRESH_PERIOD_MS);
  EXPECT_EQ(2u, Handler::counts.size()) << "no refresh while the player plays";
  local_play_state_change(holder, 0);
  refresh();
  EXPECT_EQ(3u, Handler::counts.size());
  // The handler is called only while its user pointer is set; passing null there is a way to
  // silence it, even with a function given.
  local_set_unfinished_task_num_handler(holder, nullptr, Handler::on_count);
  refresh();
  EXPECT_EQ(3u, Handler::counts.size()) << "no user data, no call";
}

// A tick rewrites only the nodes whose state changed.
TEST_F(LocalModule, TickRewritesOnlyChangedNodes) {
  start_task_manager();
  make_module();
  add_films({"one", "two"});
  pass();
  refresh();
  auto list = nodes();
  ASSERT_EQ(2u, list.size());
  // The title "one" has 3 bytes, so the state lies at offset 19. It must be 1 here, because the
  // test next replaces only its lowest byte.
  ASSERT_EQ(uint32(ECM_TASK_RUNNING), le32(list[0].data, 16 + 3));
  // The first entry's file record and the second entry's cached state are put out of step.
  {
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    std::vector<uint8> data = list[0].data;
    // Turns the stored state from 1 into 4 behind the module's back. The module's own copy still
    // says running, which matches the task.
    data[16 + 3] = 4;
    ASSERT_EQ(0, ecm_set_node_data(tree, list[0].id, data.data(), uint32(data.size())));
    ecm_close_tree(tree);
  }
  // The opposite mismatch: here the file is right and the module's copy is wrong, so the tick sees
  // a change and must write the node.
  module()->tasks->at(1)->download->state = 4;
  refresh();
  list = nodes();
  // The tick compares the task's state with the copy in memory, not with the file, so the altered
  // byte stays.
  EXPECT_EQ(4u, le32(list[0].data, 16 + 3)) << "an unchanged entry is not written";
  EXPECT_EQ(state(module()->tasks->at(1)->download->key), le32(list[1].data, 16 + 3)) << "a changed entry is written";
}

// With no list file, the tasks' user data is the only source. The five tasks differ in their
// blocks: two full ones, a short one, none and one that is too long.
TEST_F(LocalModule, RebuildFromTheTaskManagerWhenTheFileIsMissing) {
  start_task_manager();
  const std::string gbk_title("\xd3\xb0\xc6\xac", 4);  // "影片" in GBK
  const uint32 titled = create_task("http://127.0.0.1:9/t1.mp4", block("影片  第1集", 7, 1));
  const uint32 gbk = create_task("http://127.0.0.1:9/t2.mp4", block(gbk_title, 8, 2));
  // Only 100 zero bytes: shorter than a full block but not refused. It gives an entry with an
  // empty title and movie and episode 0.
  const uint32 small = create_task("http://127.0.0.1:9/t3.mp4", block("", 0, 0, 100));
  const uint32 bare = create_task("http://127.0.0.1:9/t4.mp4");
  const uint32 big = create_task("http://127.0.0.1:9/t5.mp4", block("big", 9, 9, 3000));
  pass();
  make_module();
  // A missing block and one of 3000 bytes cost a task its place, and the task is destroyed; the
  // short block does not. The order is that of creation.
  EXPECT_EQ((std::vector<uint32>{titled, gbk, small}), task_ids()) << "no user data or a big block: destroyed";
  const auto list = nodes();
  ASSERT_EQ(3u, list.size());
  struct Want {
    uint32 id;
    std::string title;
    int32 movie, episode;
  };
  const Want wants[] = {{titled, "影片  第1集", 7, 1}, {gbk, "影片", 8, 2}, {small, "", 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    const Want &w = wants[i];
    // Each rebuilt film has one part, which is also its key, and takes its state from the task
    // manager. The GBK title must come out as UTF-8, in the node as well as in memory.
    EXPECT_EQ(download_record(w.id, w.title, int32(state(w.id)), {w.id}, w.movie, w.episode), list[i].data) << i;
    LOCAL_DOWNLOAD_TASK_INFO *info = nullptr;
    ASSERT_EQ(0, local_func_get_download_task_info(holder, w.id, &info));
    EXPECT_EQ(w.title, info->title);
  }
  (void)bare;
  (void)big;
}

// A list file from an earlier run, matched with the task manager's tasks.
TEST_F(LocalModule, ReconcileAnExistingFile) {
  start_task_manager();
  const uint32 kept = create_task("http://127.0.0.1:9/k.mp4");
  const uint32 paused = create_task("http://127.0.0.1:9/p.mp4");
  const uint32 stray = create_task("http://127.0.0.1:9/s.mp4");
  // Both tasks are put in the opposite of the state their nodes will store, so the states at the
  // end can only come from the list being applied.
  ASSERT_EQ(0, ecm_pause_task(kept));
  pass();
  ASSERT_EQ(ECM_TASK_PAUSED, state(kept));
  ASSERT_EQ(ECM_TASK_RUNNING, state(paused));
  lumeo_test::TempDir outside;
  const std::string outside_file = outside.write("x", "keep me");
  sd_ensure_path_exist(staging.c_str());
  // What the bad names below would name if they were joined to the staging folder.
  const std::string above = paths_.write("Documents/.config/x", "keep me");
  const std::string nested = paths_.write("Documents/.config/ZRWifi/a/b", "keep me");
  FILE *f = fopen((staging + "there.mp4").c_str(), "w");
  ASSERT_NE(nullptr, f);
  fclose(f);
  {
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    add_node(tree, "someone_else", {1, 2, 3});
    const std::vector<uint8> good = download_record(kept, "kept", 0, {kept});
    add_node(tree, "local_download_task", good);
    // The good record less its last byte: the part count promises an id that is not fully there,
    // so the node cannot be read and goes.
    add_node(tree, "local_download_task", std::vector<uint8>(good.begin(), good.end() - 1));
    add_node(tree, "local_download_task", download_record(paused, "paused", 2, {paused}));
    // A well-formed record whose part the task manager does not know; it goes for another reason
    // than the short one and leaves its own log line.
    add_node(tree, "local_download_task", download_record(555555, "gone", 1, {555555}));
    // The size has 1 in its low and 1 in its high word, so a swapped or lost half would show in
    // the "wifi there.mp4 1 1" call below.
    add_node(tree, "local_wifi_task", wifi_record("there.mp4", 0x100000001ull));
    add_node(tree, "local_wifi_task", wifi_record("missing.mp4", 5));
    for (const char *bad : {"../x", "a/b", ".", ""}) add_node(tree, "local_wifi_task", wifi_record(bad, 1));
    ecm_close_tree(tree);
  }
  // Started before the module, because the lines checked below are written during its init.
  lumeo_test::DebugLines lines;
  make_module();
  const std::string out = lines.text();
  // One foreign node, four films, two received files and four bad names make 11: the foreign node
  // is counted too, though it is not the module's.
  EXPECT_NE(std::string::npos, out.find("local_log node data num =11\n")) << out;
  EXPECT_NE(std::string::npos, out.find("local_log p_local_download_task_info == NULL, delete node")) << out;
  EXPECT_NE(std::string::npos, out.find("local_log ecm_get_task_download_info failed, filename = gone, delete node\n"));
  EXPECT_NE(std::string::npos, out.find("local_log wifi file dosen't exist, delete node, filename = missing.mp4\n"));
  EXPECT_NE(std::string::npos, out.find("local_log p_local_wifi_task_info == NULL, delete node"));
  EXPECT_NE(std::string::npos, out.find("local_log ecm_destroy_task, id = " + std::to_string(stray) + "\n"));

  EXPECT_EQ((std::vector<uint32>{kept, paused}), task_ids());
  std::vector<std::string> names;
  for (const auto &n : nodes()) names.push_back(n.name);
  // The foreign node is neither read as an entry nor removed, and the kept nodes hold their order
  // in the file.
  EXPECT_EQ((std::vector<std::string>{"someone_else", "local_download_task", "local_download_task", "local_wifi_task"}),
            names);
  pass();
  EXPECT_EQ(ECM_TASK_PAUSED, state(paused)) << "a stored pause is applied again";
  EXPECT_EQ(ECM_TASK_RUNNING, state(kept)) << "an entry stored as waiting is resumed";
  EXPECT_TRUE(sd_file_exist(outside_file.c_str()));
  EXPECT_TRUE(sd_file_exist((staging + "there.mp4").c_str()));
  for (const char *bad : {"../x", "a/b", ".", ""}) {
    EXPECT_EQ(-1, local_func_remove_wifi_task(module(), bad)) << bad;
  }
  EXPECT_TRUE(sd_file_exist(above.c_str()));
  EXPECT_TRUE(sd_file_exist(nested.c_str()));

  WindowLog::calls.clear();
  ASSERT_EQ(0, local_activate(holder, nullptr));
  // The window is made first and then told of the films and the received file in list order. A
  // null argument to local_activate reaches create_wnd as 1.
  EXPECT_EQ((std::vector<std::string>{"create 1", "download " + std::to_string(kept) + " kept",
                                      "download " + std::to_string(paused) + " paused", "wifi there.mp4 1 1"}),
            WindowLog::calls);
  ASSERT_EQ(0, local_func_remove_wifi_task(module(), "there.mp4"));
  // Removing a received file deletes the file as well as its node, which leaves the foreign node
  // and the two films.
  EXPECT_FALSE(sd_file_exist((staging + "there.mp4").c_str()));
  EXPECT_EQ(3u, nodes().size());
}

// Start-up's order: running entries resume and paused ones pause as they are read, strays go, and
// waiting entries resume last. An entry stored as running whose parts now wait is resumed again
// with the waiting ones.
TEST_F(LocalModule, StartResumesWaitingEntriesLast) {
  start_task_manager();
  const uint32 waiting = create_task("http://127.0.0.1:9/ow.mp4");
  const uint32 running = create_task("http://127.0.0.1:9/or.mp4");
  const uint32 paused = create_task("http://127.0.0.1:9/op.mp4");
  const uint32 stray = create_task("http://127.0.0.1:9/os.mp4");
  {
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    add_node(tree, "local_download_task", download_record(waiting, "w", 0, {waiting}));
    add_node(tree, "local_download_task", download_record(running, "r", 1, {running}));
    add_node(tree, "local_download_task", download_record(paused, "p", 2, {paused}));
    ecm_close_tree(tree);
  }
  // Recording must begin before make_module, since all the calls checked here are made during
  // init.
  local_test::TaskLog::start();
  make_module();
  const auto n = [](uint32 id) { return std::to_string(id); };
  // The file lists w, r, p. The first walk passes over w, resumes r and pauses p; then the stray
  // is destroyed with its files. The last walk goes by the parts' present state, where r still
  // waits, so it resumes w and then r once more.
  EXPECT_EQ((std::vector<std::string>{"resume " + n(running), "pause " + n(paused), "destroy " + n(stray) + " 1",
                                      "resume " + n(waiting), "resume " + n(running)}),
            local_test::TaskLog::calls);
}

// Removal pauses and then destroys the parts from the last to the first, with their files.
TEST_F(LocalModule, RemovalDestroysPartsLastToFirst) {
  start_task_manager();
  make_module();
  const char *urls[] = {"http://127.0.0.1:9/r1.mp4", "http://127.0.0.1:9/r2.mp4", "http://127.0.0.1:9/r3.mp4"};
  ASSERT_EQ(0, local_add_download_task(holder, "three", 7, 1, urls, 3));
  uint32 key = 0;
  ASSERT_EQ(1, local_is_download_task_exist_ex(holder, 7, 1, &key));
  std::string part[3];
  for (int32 i = 0; i < 3; ++i) {
    uint32 id = 0;
    ASSERT_EQ(0, local_get_download_task_part_id_by_index(holder, key, i, &id));
    part[i] = std::to_string(id);
  }
  local_test::TaskLog::start();
  ASSERT_EQ(0, local_func_remove_download_task(module(), key));
  // All parts are paused before the first is destroyed, and both walks run backwards, so the first
  // part, whose id is the entry's key, goes last.
  EXPECT_EQ((std::vector<std::string>{"pause " + part[2], "pause " + part[1], "pause " + part[0],
                                      "destroy " + part[2] + " 1", "destroy " + part[1] + " 1",
                                      "destroy " + part[0] + " 1"}),
            local_test::TaskLog::calls);
  EXPECT_TRUE(task_ids().empty());
}

// Every file and folder below root, by its path from there: a file's size and digest of its
// bytes, "<dir>" for a folder.
std::map<std::string, std::string> tree_of(const std::string &root) {
  std::map<std::string, std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel] = "<dir>";
      continue;
    }
    const std::string bytes = lumeo_test::read_file(e.path().string());
    // The digest is std::hash, which gives equal results for equal bytes only within one run of
    // the program; these maps are compared inside a test and never stored.
    out[rel] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
  }
  return out;
}

// Received-file names that are no plain names: their nodes go at start, a removal by such a name
// finds nothing, and nothing in the home tree changes but the list file (and the task manager's
// reserve file, which its own thread writes once the list has loaded).
TEST_F(LocalModule, BadReceivedNamesTouchNothing) {
  start_task_manager();
  // What the names would reach, joined to the staging folder: above it, the folder itself, below it.
  paths_.write("Documents/.config/x", "above");
  paths_.write("Documents/.config/ZRWifi/kept.mp4", "inside");
  paths_.write("Documents/.config/ZRWifi/a/b", "below");
  // One name for each way out of the staging folder: above it, below it, the folder itself, its
  // parent, and the empty name, which would also join to the folder itself.
  const char *bad[] = {"../x", "a/b", ".", "..", ""};
  {
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    for (const char *name : bad) add_node(tree, "local_wifi_task", wifi_record(name, 1));
    ecm_close_tree(tree);
  }
  // The two files that may change are taken out by name; everything else, new and lost files
  // included, must compare equal.
  const auto without_list = [&] {
    std::map<std::string, std::string> t = tree_of(home);
    t.erase(LOCAL_TASK_FILE_NAME);
    t.erase(EM_RESERVE_FILE_NAME);
    return t;
  };
  // Taken after the bad nodes are written and before the module starts, so whatever differs later
  // was done by init, a removal, a tick or the shutdown.
  const std::map<std::string, std::string> before = without_list();
  make_module();
  EXPECT_TRUE(module()->tasks->empty());
  EXPECT_TRUE(nodes().empty());
  for (const char *name : bad) {
    EXPECT_EQ(-1, local_func_remove_wifi_task(module(), name)) << name;
  }
  refresh();
  // The module is shut down before the comparison, so that what uninit and destroy do to the files
  // is covered too.
  drop_module();
  EXPECT_EQ(before, without_list());
}

// At start each entry's stored state is applied again: running and waiting resume their parts,
// paused pauses them, finished and failed leave them as the task manager has them.
TEST_F(LocalModule, StartAppliesTheStoredStates) {
  start_task_manager();
  struct Case {
    const char *what;
    bool paused_before;
    int32 stored;
    bool paused_after;
  };
  // Each row is one film of one part, named by its stored state and the task's state before the
  // start. The finished and failed rows begin paused so that a wrong resume would show, and the
  // last row begins waiting so that a wrong pause would.
  const Case cases[] = {
      {"running, paused in the task manager", true, 1, false},
      {"waiting, paused in the task manager", true, 0, false},
      {"paused, waiting in the task manager", false, 2, true},
      {"finished, paused in the task manager", true, 3, true},
      {"failed, paused in the task manager", true, 4, true},
      {"finished, waiting in the task manager", false, 3, false},
  };
  std::vector<uint32> ids;
  {
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    for (const Case &c : cases) {
      const uint32 id = create_task("http://127.0.0.1:9/" + std::to_string(ids.size()) + ".mp4");
      if (c.paused_before) {
        ASSERT_EQ(0, ecm_pause_task(id));
      }
      add_node(tree, "local_download_task", download_record(id, c.what, c.stored, {id}));
      ids.push_back(id);
    }
    ecm_close_tree(tree);
  }
  // Lets the task manager carry out the pauses before the module reads the list.
  pass();
  make_module();
  ASSERT_EQ(std::size(cases), module()->tasks->size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Only paused or not is compared, because a resumed task may be waiting or running by now.
    EXPECT_EQ(cases[i].paused_after, state(ids[i]) == ECM_TASK_PAUSED) << cases[i].what;
  }
}

// A long list: 2,000 entries, all read, kept in file order and refreshed.
TEST_F(LocalModule, TwoThousandEntries) {
  start_task_manager();
  // All 2000 entries share this one task as their key and only part, so the movie id is what tells
  // them apart.
  const uint32 part = create_task("http://127.0.0.1:9/many.mp4");
  {
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    for (int32 i = 0; i < 2000; ++i) {
      add_node(tree, "local_download_task", download_record(part, "film " + std::to_string(i), 0, {part}, i, 1));
    }
    ecm_close_tree(tree);
  }
  make_module();
  ASSERT_EQ(2000u, module()->tasks->size());
  // Looks at entries 0, 499, 998, 1497 and 1996, whose movie id must equal their place in the
  // list, and finds each again by that id.
  for (int32 i = 0; i < 2000; i += 499) {
    EXPECT_EQ(i, module()->tasks->at(size_t(i))->download->movie_id);
    EXPECT_EQ(1, local_is_download_task_exist_ex(holder, i, 1, nullptr));
  }
  listen();
  refresh();
  // The count is of entries and not of tasks: one unfinished task shared by 2000 entries counts
  // 2000 times.
  EXPECT_EQ(std::vector<int32>{2000}, Handler::counts);
  EXPECT_EQ(2000u, nodes().size());
}

// While the list loads the task manager answers 102403 for every task: nothing is made, dropped
// or destroyed until it can answer; the first tick after the load does what init would have.
TEST_F(LocalModule, StartWaitsWhileTheTaskManagerLoads) {
  // Without a file the entry must be rebuilt from the task's user data, with one it must be
  // matched to its node; both ways must end in the same single entry.
  for (bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "with a list file" : "without a list file");
    start_task_manager();
    const uint32 saved = create_task("http://127.0.0.1:9/w.mp4", block("saved", 4, 2));
    const std::string list = home + LOCAL_TASK_FILE_NAME;
    if (with_file) {
      int32 tree = 0;
      ASSERT_EQ(0, ecm_open_tree(list.c_str(), 1, &tree));
      add_node(tree, "local_download_task", download_record(saved, "saved", 0, {saved}, 4, 2));
      ecm_close_tree(tree);
    }
    stop_task_manager();
    // Set before the start, because it holds back the load that start_task_manager(false) does not
    // wait for.
    dt_set_loader_delay_for_test(300);
    start_task_manager(false);
    make_module();
    // An empty file made now would be taken for a list at the next start, and the saved task for a
    // stray. The check comes before nodes(), which would make the file itself.
    EXPECT_EQ(with_file, bool(sd_file_exist(list.c_str())));
    EXPECT_TRUE(module()->tasks->empty());
    const char *urls[] = {"http://127.0.0.1:9/new.mp4"};
    // A save during the load is turned away with the task manager's own answer, and the single
    // task found below shows that nothing of it was queued.
    EXPECT_EQ(EM_CALL_IN_FLIGHT, local_add_download_task(holder, "new", 1, 1, urls, 1));
    ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
    dt_set_loader_delay_for_test(0);
    EXPECT_EQ(std::vector<uint32>{saved}, task_ids());
    // The first tick after the load does the start-up work that init put off.
    refresh();
    ASSERT_EQ(1u, module()->tasks->size());
    EXPECT_EQ(saved, module()->tasks->at(0)->download->key);
    EXPECT_EQ(std::vector<uint32>{saved}, task_ids());
    EXPECT_EQ(1u, nodes().size());
    drop_module();
    ecm_destroy_task(saved, TRUE);
    stop_task_manager();
    // The home is shared by both rounds. Were the file left, the second round would add its node
    // beside the first round's and find two where it expects one.
    sd_delete_file(list.c_str());
  }
}

TEST_F(LocalModule, TaskManagerStoppedAtInitDestroysNothing) {
  start_task_manager();
  const uint32 stray = create_task("http://127.0.0.1:9/st.mp4");
  {
    // Opening and closing the tree leaves a list file with no entries, so the task belongs to no
    // film and is a stray.
    int32 tree = 0;
    ASSERT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    ecm_close_tree(tree);
  }
  stop_task_manager();
  make_module();
  EXPECT_TRUE(module()->tasks->empty());
  // A tick while the task manager is stopped must not take its silence for an answer.
  refresh();
  start_task_manager();
  EXPECT_EQ(std::vector<uint32>{stray}, task_ids()) << "nothing was destroyed while stopped";
  refresh();
  EXPECT_TRUE(task_ids().empty()) << "once the task manager answers, the stray goes";
}

// Writes fail from the moment the window is told of a new film: its parts exist, its node cannot
// be written.
struct FailingWrites {
  // Static, because the window calls are plain function pointers and their lambdas cannot capture;
  // the fault has to last beyond the callback until the test resets it.
  static inline std::optional<lumeo_test::Faults> faults;
  static LOCAL_WND_CALLS table() {
    LOCAL_WND_CALLS c = WindowLog::table();
    // Stands in for the recording call: it adds no cell and logs nothing. It reports success, so
    // the failure of the save comes from the node's write alone.
    c.add_download_task = [](LOCAL_MODULE *, uint32, const char *) {
      faults.emplace();
      faults->fail_writes(EIO);
      return 0;
    };
    return c;
  }
};

// A node that could not be written is written by a later tick; the film is not orphaned.
TEST_F(LocalModule, FailedNodeWriteIsRetried) {
  start_task_manager();
  make_module();
  const LOCAL_WND_CALLS wnd = FailingWrites::table();
  local_set_wnd_calls(&wnd);
  const char *urls[] = {"http://127.0.0.1:9/f1.mp4", "http://127.0.0.1:9/f2.mp4"};
  // The save reports the failed write, yet the film and its tasks stay, so a caller must not take
  // an error here to mean that nothing was made.
  EXPECT_NE(0, local_add_download_task(holder, "film", 7, 1, urls, 2));
  FailingWrites::faults.reset();
  ASSERT_EQ(1u, module()->tasks->size()) << "the film stays listed";
  // A node id of 0 marks an entry that is not yet in the file; the next tick looks for it and
  // writes the node.
  EXPECT_EQ(0u, module()->tasks->at(0)->node_id);
  EXPECT_TRUE(nodes().empty());
  const std::vector<uint32> parts = task_ids();
  ASSERT_EQ(2u, parts.size());
  refresh();
  const auto list = nodes();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(list[0].id, module()->tasks->at(0)->node_id);
  // The late node is the full record that a save without trouble would have left, with the key
  // taken from the first part.
  EXPECT_EQ(download_record(parts[0], "film", module()->tasks->at(0)->download->state, parts), list[0].data);
  refresh();
  EXPECT_EQ(1u, nodes().size()) << "written once";
  // A new start reads the file again. If the node were missing, the two tasks would be strays and
  // would be destroyed.
  drop_module();
  make_module();
  EXPECT_EQ(1, local_is_download_task_exist_ex(holder, 7, 1, nullptr));
  EXPECT_EQ(parts, task_ids()) << "the parts are kept";
}

// A list file that cannot be opened at init leaves the module running with an empty list.
TEST_F(LocalModule, ListFileReplacedByAFolder) {
  start_task_manager();
  const uint32 id = create_task("http://127.0.0.1:9/fo.mp4", block("t", 1, 1));
  const std::string list = home + LOCAL_TASK_FILE_NAME;
  // The slash at the end makes this a folder under the list file's own name, so opening the list
  // must fail.
  ASSERT_TRUE(sd_ensure_path_exist((list + "/").c_str()) == 0);
  make_module();
  EXPECT_TRUE(module()->tasks->empty());
  // The task has a fitting block, but an unreadable list is neither a missing nor an empty one:
  // the task is not listed and not destroyed.
  EXPECT_EQ(std::vector<uint32>{id}, task_ids());
  listen();
  refresh();
  EXPECT_EQ(std::vector<int32>{0}, Handler::counts);
}

TEST_F(LocalModule, ListenersComeAndGoWithTheModule) {
  start_task_manager();
  make_module();
  // The three listeners are added in this order at init and removed in the same order at uninit,
  // each with the module as its user data.
  EXPECT_EQ((std::vector<std::string>{"+network", "+lock", "+unlock"}), shell.hub_log);
  EXPECT_EQ(module(), shell.listener_user);
  EXPECT_EQ(module(), shell.lock_user);
  EXPECT_EQ(module(), shell.unlock_user);
  // The second number is the new status; it is stored for later questions and passed to the window
  // calls, even with no window open.
  shell.network_change(1, 2);
  EXPECT_EQ(2, local_get_network_state(holder));
  EXPECT_EQ(std::vector<std::string>{"network 2"}, WindowLog::calls);
  // "5.1": lock and unlock do nothing.
  listen();
  shell.lock_screen(true);
  refresh();
  // The refresh still runs after the lock, which is how "does nothing" becomes visible on this
  // version.
  EXPECT_EQ(1u, Handler::counts.size());
  // Uninit is called alone, so that the hub and the timer can be looked at while the module's
  // memory still exists.
  local_uninit(holder);
  EXPECT_EQ((std::vector<std::string>{"+network", "+lock", "+unlock", "-network", "-lock", "-unlock"}), shell.hub_log);
  EXPECT_EQ(nullptr, shell.listener);
  EXPECT_EQ(nullptr, shell.lock_listener);
  EXPECT_EQ(nullptr, shell.unlock_listener);
  refresh();
  EXPECT_EQ(1u, Handler::counts.size()) << "no timer after uninit";
  local_destroy(holder);
  // Cleared by hand, otherwise TearDown would shut down and free the module a second time.
  holder = nullptr;
}

// While its window is open the module's own refresh is off; closing the window starts it again.
// The value passed by pointer reaches create_wnd, here as 0.
TEST_F(LocalModule, ActivationStopsTheRefreshAndInactivationRestartsIt) {
  start_task_manager();
  make_module();
  listen();
  int32 value = 0;
  ASSERT_EQ(0, local_activate(holder, &value));
  EXPECT_EQ(std::vector<std::string>{"create 0"}, WindowLog::calls);
  host_advance(3 * LOCAL_REFRESH_PERIOD_MS);
  EXPECT_TRUE(Handler::counts.empty());
  ASSERT_EQ(0, local_inactivate(holder));
  EXPECT_EQ((std::vector<std::string>{"create 0", "destroy"}), WindowLog::calls);
  refresh();
  EXPECT_EQ(1u, Handler::counts.size());
}

// The window gets one cell per entry in list order, and the list comes back where it was left.
TEST_F(LocalModule, TheWindowGetsItsCellsAndItsOffsetBack) {
  start_task_manager();
  make_module();
  add_films({"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"});
  WindowLog::calls.clear();
  ASSERT_EQ(0, local_activate(holder, nullptr));
  ASSERT_NE(nullptr, module()->list_view);
  EXPECT_EQ(10, listviewex_get_row_num(module()->list_view));
  // One call for the window and ten for its films. Adding the films already told the window once,
  // so the log was cleared before the activation.
  ASSERT_EQ(11u, WindowLog::calls.size());
  EXPECT_EQ("create 1", WindowLog::calls[0]);
  for (size_t i = 0; i < 10; ++i) {
    const uint32 key = module()->tasks->at(i)->download->key;
    EXPECT_EQ("download " + std::to_string(key) + " f" + std::to_string(i), WindowLog::calls[i + 1]);
  }
  EXPECT_EQ(0, module()->delete_mode);
  host_run_until_idle(nullptr);
  // The list's own after its offset is set, and the module's, which has the visible rows load.
  EXPECT_EQ(2, WindowLog::scroll_ends);
  // Ten cells of 100 points make 1000 in a view 480 high, so an offset of 300 is within reach and
  // will not be pulled back.
  const SD_POINT down{0, 300};
  ASSERT_EQ(0, listviewex_set_offset(module()->list_view, &down, 0));
  ASSERT_EQ(0, local_inactivate(holder));
  EXPECT_EQ(nullptr, module()->window);
  // The offset is saved when the window closes, since the list view goes with it.
  EXPECT_EQ(300, module()->content_offset.y);
  // Counted anew, as the scroll above may have added events of its own.
  WindowLog::scroll_ends = 0;
  ASSERT_EQ(0, local_activate(holder, nullptr));
  SD_POINT now{};
  ASSERT_EQ(0, listviewex_get_offset(module()->list_view, &now));
  EXPECT_EQ(300, now.y);
  host_run_until_idle(nullptr);
  EXPECT_EQ(2, WindowLog::scroll_ends);
}

class LocalModuleOnOldSystem : public LocalFixture {
 protected:
  // The version begins with "3", which is what switches on the lock and unlock handling that "5.1"
  // leaves idle.
  LocalModuleOnOldSystem() : LocalFixture("3.1.3") {}
};

// On "3" systems a lock pauses the entries that wait or run and stops the refresh; an unlock
// resumes them and restarts it.
TEST_F(LocalModuleOnOldSystem, LockPausesAndUnlockResumes) {
  start_task_manager();
  make_module();
  add_films({"waiting", "paused"});
  const std::vector<uint32> ids = task_ids();
  // Each film has one part, so the second task's id is also the second film's key. Pausing through
  // the module makes this a pause by the user.
  ASSERT_EQ(0, local_func_pause_download_task(module(), ids[1]));
  pass();
  refresh();
  const int32 before = module()->tasks->at(0)->download->state;
  ASSERT_TRUE(before == ECM_TASK_WAITING || before == ECM_TASK_RUNNING);
  listen();
  shell.lock_screen(true);
  pass();
  EXPECT_EQ(ECM_TASK_PAUSED, state(ids[0]));
  // The lock pauses the task but not the entry: the stored state is how the unlock knows which
  // films to resume, and overwriting it would leave them paused.
  EXPECT_EQ(before, module()->tasks->at(0)->download->state) << "the stored state is kept";
  // The stopped refresh also protects that state, as a tick now would read the tasks as paused and
  // store it.
  host_advance(3 * LOCAL_REFRESH_PERIOD_MS);
  EXPECT_TRUE(Handler::counts.empty());
  shell.lock_screen(false);
  pass();
  EXPECT_NE(ECM_TASK_PAUSED, state(ids[0]));
  EXPECT_EQ(ECM_TASK_PAUSED, state(ids[1])) << "a film paused by the user stays paused";
  refresh();
  EXPECT_EQ(1u, Handler::counts.size());
}

// Unlock resumes the running entries before the waiting ones, whatever their list order; a film
// the user paused is touched by neither.
TEST_F(LocalModuleOnOldSystem, UnlockResumesRunningEntriesFirst) {
  start_task_manager();
  network_up();
  // One task runs at a time: b1 takes the slot while film a is held, then a waits behind it.
  ASSERT_EQ(0, ecm_set_max_tasks(1));
  make_module();
  const char *a_urls[] = {"http://127.0.0.1:9/a1.mp4", "http://127.0.0.1:9/a2.mp4"};
  const char *b_urls[] = {"http://127.0.0.1:9/b1.mp4"};
  const char *c_urls[] = {"http://127.0.0.1:9/c1.mp4"};
  ASSERT_EQ(0, local_add_download_task(holder, "a", 1, 1, a_urls, 2));
  ASSERT_EQ(0, local_add_download_task(holder, "b", 2, 1, b_urls, 1));
  ASSERT_EQ(0, local_add_download_task(holder, "c", 3, 1, c_urls, 1));
  ASSERT_EQ(3u, module()->tasks->size());
  const std::vector<uint32> &a = module()->tasks->at(0)->download->parts;
  const uint32 a1 = a.at(0), a2 = a.at(1), b1 = module()->tasks->at(1)->download->key;
  const uint32 c1 = module()->tasks->at(2)->download->key;
  ASSERT_EQ(0, local_func_pause_download_task(module(), c1));
  // Paused straight in the task manager, because a pause through the module would be recorded as
  // the user's. With both parts of a held, b1 is the only task that can take the slot.
  ASSERT_EQ(0, ecm_pause_task(a1));
  ASSERT_EQ(0, ecm_pause_task(a2));
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pass();
    return state(b1) == ECM_TASK_RUNNING;
  }));
  ASSERT_EQ(0, ecm_resume_task(a1));
  ASSERT_EQ(0, ecm_resume_task(a2));
  // Brings the stored states up to date before the lock, since those, and not the tasks' own,
  // decide the order checked below.
  refresh();
  ASSERT_EQ(ECM_TASK_WAITING, module()->tasks->at(0)->download->state);
  ASSERT_EQ(ECM_TASK_RUNNING, module()->tasks->at(1)->download->state);
  ASSERT_EQ(ECM_TASK_PAUSED, module()->tasks->at(2)->download->state);
  local_test::TaskLog::start();
  // No refresh or pass comes between lock and unlock, so the log holds the calls of these two
  // events alone.
  shell.lock_screen(true);
  shell.lock_screen(false);
  const auto n = [](uint32 id) { return std::to_string(id); };
  // The lock pauses in list order: both parts of a, then b1. The unlock takes the running b first
  // and the waiting a after it, its parts from first to last. c1 is in neither half.
  EXPECT_EQ((std::vector<std::string>{"pause " + n(a1), "pause " + n(a2), "pause " + n(b1), "resume " + n(b1),
                                      "resume " + n(a1), "resume " + n(a2)}),
            local_test::TaskLog::calls);
}

}  // namespace

}  // namespace local_module_threaded_test
