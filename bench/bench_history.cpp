// The play history's file records (1,000 stored paths) and a film update with a full recent list,
// beside SQLite (one table keyed by path, synchronous=FULL) and beside the bare tree-store calls
// the history makes (the floor); and the system-event hub raising to 1 and 100 listeners beside a
// plain loop over a vector of callbacks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/data/history.h"
#include "app/base/system_event.h"
#include "platform/sd_errcode.h"
#include "support/tree_task_manager.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_utility.h"
#include "ui/resource/resource_path.h"

#ifdef LUMEO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Measures updates and lookups of path-keyed records in the history, in bare tree calls and in
// SQLite, all loaded with the same paths, and then the cost of raising an event to listeners.
// Set-up is lazy and ordered: home() makes the folder, sets the global paths and starts the task
// manager, and history() builds on it to store the records. The bare tree calls read the file
// which that set-up filled, so their benchmarks call history() first. These objects are built
// once, outside the timed loops, and shared by the benchmarks that follow.
const int kPaths = 1000;

const std::string &home() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/lumeo_history_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    std::string h = std::string(tmpl) + "/";
    // These strings are static because the two globals below keep raw pointers into them; as plain
    // locals they would leave the pointers dangling once the lambda returns. Both end in a slash,
    // since file names are appended to them directly.
    static std::string home_path = h, tmp_path = h + "tmp/";
    if (system(("mkdir -p " + tmp_path).c_str()) != 0) abort();
    g_home_path = home_path.data();
    g_tmp_path = tmp_path.data();
    if (lumeo_test::start_tree_task_manager(h) != 0) abort();
    return h;
  }();
  return dir;
}

// Gives the key for an index, so 7 becomes film-0007.mp4. The stores are filled and queried
// through this one function, so an index reduced modulo kPaths names a stored record.
std::string path_of(int i) {
  char buf[96];
  snprintf(buf, sizeof buf, "/home/user/Documents/films/film-%04d.mp4", i);
  return buf;
}

HISTORY_WIFI_RECORD wifi(int i, int position) {
  // Zeroing the record first leaves no stray stack bytes behind the path or in fields not set
  // here.
  HISTORY_WIFI_RECORD r{};
  snprintf(r.path, sizeof r.path, "%s", path_of(i).c_str());
  r.position_s = position;
  r.state = 1;
  return r;
}

HISTORY *history() {
  static HISTORY *h = [] {
    home();
    HISTORY *made = nullptr;
    if (history_create(&made) != SUCCESS) abort();
    // Storing the paths up front means the timed updates work on a store of constant size, with
    // paths it already knows.
    for (int i = 0; i < kPaths; ++i) {
      const HISTORY_WIFI_RECORD r = wifi(i, i);
      if (history_update_wifi_movie_record(made, &r) != SUCCESS) abort();
    }
    return made;
  }();
  return h;
}

void BM_HistoryUpdateWifiMovieRecord(benchmark::State &state) {
  HISTORY *h = history();
  int i = 0;
  for (auto _ : state) {
    const HISTORY_WIFI_RECORD r = wifi(i % kPaths, i);
    benchmark::DoNotOptimize(history_update_wifi_movie_record(h, &r));
    // 37 shares no factor with 1000, so all 1000 paths are visited before one repeats, and
    // neighbouring operations land far apart. The position is not reduced: at i = 1036 the path is
    // number 36 again but the position is 1036, so the rewrite carries a new value.
    i += 37;
  }
}
BENCHMARK(BM_HistoryUpdateWifiMovieRecord)->Unit(benchmark::kMicrosecond);

void BM_HistoryGetWifiMovieRecord(benchmark::State &state) {
  HISTORY *h = history();
  int i = 0;
  HISTORY_WIFI_RECORD out;
  for (auto _ : state) {
    const std::string p = path_of(i % kPaths);
    benchmark::DoNotOptimize(history_get_wifi_movie_record(h, p.c_str(), &out));
    i += 37;
  }
}
BENCHMARK(BM_HistoryGetWifiMovieRecord)->Unit(benchmark::kMicrosecond);

void BM_HistoryUpdateVodFullList(benchmark::State &state) {
  HISTORY *h = history();
  // Fills the recent list before timing, so that even the first timed update meets a full one.
  for (int id = 1; id <= HISTORY_RECENT_MAX; ++id) {
    HISTORY_VOD_RECORD r{};
    r.movie_id = id;
    r.state = 1;
    history_update_vod_record(h, &r);
  }
  int id = 1;
  for (auto _ : state) {
    HISTORY_VOD_RECORD r{};
    r.movie_id = id;
    r.episode_index = 3;
    r.position_s = id;
    r.state = 1;
    snprintf(r.title, sizeof r.title, "Film %d", id);
    benchmark::DoNotOptimize(history_update_vod_record(h, &r));
    // Ids run from 1 to HISTORY_RECENT_MAX + 5 and wrap; with a maximum of 20, id 25 gives 25 % 25
    // + 1 = 1.
    id = id % (HISTORY_RECENT_MAX + 5) + 1;  // some films fall out of the list, some come back
  }
}
BENCHMARK(BM_HistoryUpdateVodFullList)->Unit(benchmark::kMicrosecond);

// The floor: the tree-store calls one file-record operation makes, without the history around them.
void floor_op(int i, bool write) {
  const std::string file = std::string(g_tmp_path) + "history_wifi_play.dat";
  int32 tree = 0;
  if (ecm_open_tree(file.c_str(), 1, &tree) != SUCCESS) abort();
  uint32 count = 0;
  // The first call passes no array and only asks for the count; the second fills the vector sized
  // from it.
  ecm_get_node_children(tree, uint32(tree), nullptr, &count);
  std::vector<uint32> ids(count);
  ecm_get_node_children(tree, uint32(tree), ids.data(), &count);
  const std::string p = path_of(i % kPaths);
  HISTORY_WIFI_RECORD r;
  for (uint32 c = 0; c < count; ++c) {
    uint32 length = 0;
    // With a null buffer this asks for the length only, so EM_BUFFER_TOO_SHORT is an expected
    // answer. The length is then replaced by the record's capacity for the real read.
    const int32 got = ecm_get_node_data(tree, ids[c], nullptr, &length);
    if (got != SUCCESS && got != EM_BUFFER_TOO_SHORT) abort();
    length = sizeof r;
    ecm_get_node_data(tree, ids[c], &r, &length);
    // The search is linear and stops at the match, so the cost of an operation depends on how far
    // down the children its path lies.
    if (strcmp(r.path, p.c_str()) == 0) {
      if (write) {
        r.position_s = i;
        ecm_set_node_data(tree, ids[c], &r, sizeof r);
      }
      break;
    }
  }
  ecm_close_tree(tree);
}

void BM_TreeCallsUpdateWifiRecord(benchmark::State &state) {
  // Called for its side effects: it sets g_tmp_path and writes the records that floor_op searches.
  history();
  int i = 0;
  for (auto _ : state) {
    floor_op(i, true);
    i += 37;
  }
}
BENCHMARK(BM_TreeCallsUpdateWifiRecord)->Unit(benchmark::kMicrosecond);

void BM_TreeCallsGetWifiRecord(benchmark::State &state) {
  history();
  int i = 0;
  for (auto _ : state) {
    floor_op(i, false);
    i += 37;
  }
}
BENCHMARK(BM_TreeCallsGetWifiRecord)->Unit(benchmark::kMicrosecond);

#ifdef LUMEO_BENCH_SQLITE
sqlite3 *sqlite_db() {
  static sqlite3 *db = [] {
    sqlite3 *made = nullptr;
    const std::string file = home() + "history.sqlite";
    if (sqlite3_open(file.c_str(), &made) != SQLITE_OK) abort();
    // Set before the first write, so that each commit from here on waits for its data to be
    // synced.
    sqlite3_exec(made, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(made, "CREATE TABLE wifi(path TEXT PRIMARY KEY, position INTEGER, state INTEGER);", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt *put = nullptr;
    sqlite3_prepare_v2(made, "INSERT OR REPLACE INTO wifi VALUES(?, ?, 1);", -1, &put, nullptr);
    for (int i = 0; i < kPaths; ++i) {
      const std::string p = path_of(i);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, as p is destroyed at the end
      // of each pass.
      sqlite3_bind_text(put, 1, p.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(put, 2, i);
      sqlite3_step(put);
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    return made;
  }();
  return db;
}

void BM_SqliteUpdateWifiRecord(benchmark::State &state) {
  sqlite3 *db = sqlite_db();
  sqlite3_stmt *put = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO wifi VALUES(?, ?, 1);", -1, &put, nullptr);
  int i = 0;
  for (auto _ : state) {
    const std::string p = path_of(i % kPaths);
    sqlite3_bind_text(put, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(put, 2, i);
    // No transaction is opened, so each step commits by itself and the timing includes that
    // commit's sync.
    if (sqlite3_step(put) != SQLITE_DONE) abort();
    // The statement must be reset before the next bind, which SQLite refuses on a statement that
    // has been stepped but not reset.
    sqlite3_reset(put);
    i += 37;
  }
  sqlite3_finalize(put);
}
BENCHMARK(BM_SqliteUpdateWifiRecord)->Unit(benchmark::kMicrosecond);

void BM_SqliteGetWifiRecord(benchmark::State &state) {
  sqlite3 *db = sqlite_db();
  sqlite3_stmt *get = nullptr;
  sqlite3_prepare_v2(db, "SELECT position, state FROM wifi WHERE path = ?;", -1, &get, nullptr);
  int i = 0;
  for (auto _ : state) {
    const std::string p = path_of(i % kPaths);
    sqlite3_bind_text(get, 1, p.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(get) != SQLITE_ROW) abort();
    // The column has to be read before the reset, which ends access to the current row.
    benchmark::DoNotOptimize(sqlite3_column_int(get, 0));
    sqlite3_reset(get);
    i += 37;
  }
  sqlite3_finalize(get);
}
BENCHMARK(BM_SqliteGetWifiRecord)->Unit(benchmark::kMicrosecond);
#endif

int32 g_heard = 0;
// Does next to nothing, so that what the event benchmarks measure is mostly the dispatch. The
// running sum gives the calls a visible effect.
int32 listen(SYSTEM_EVENT_PARAM *param) {
  g_heard += param->first;
  return 0;
}

void BM_HubRaiseVolume(benchmark::State &state) {
  home();
  SYSTEM_EVENT *hub = nullptr;
  if (system_event_create(&hub) != SUCCESS || system_event_init(hub) != SUCCESS) abort();
  // range(0) is 1 or 100, from the Arg calls below. Registration stays outside the timed loop, so
  // only raising is measured.
  for (int64_t i = 0; i < state.range(0); ++i) system_event_register_volume(hub, listen, nullptr);
  for (auto _ : state) system_event_new_arrival_volume(hub, 1);
  benchmark::DoNotOptimize(g_heard);
  system_event_uninit(hub);
  system_event_destroy(hub);
}
BENCHMARK(BM_HubRaiseVolume)->Arg(1)->Arg(100);

void BM_VectorLoopVolume(benchmark::State &state) {
  struct Listener {
    SYSTEM_EVENT_CALLBACK callback;
    void *data;
  };
  std::vector<Listener> listeners(size_t(state.range(0)), Listener{listen, nullptr});
  for (auto _ : state) {
    for (const Listener &l : listeners) {
      // A fresh parameter is built for each listener, carrying that listener's own data pointer.
      SYSTEM_EVENT_PARAM param{0, l.data, 1, 0};
      l.callback(&param);
    }
  }
  benchmark::DoNotOptimize(g_heard);
}
BENCHMARK(BM_VectorLoopVolume)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
