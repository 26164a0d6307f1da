// The task store beside its peers: loading 10,000 tasks and a save of 100 changed ones (the
// whole-file check included) beside SQLite reading 10,000 rows and updating 100 in one transaction
// (WAL, synchronous=FULL); compaction of a half-deleted store beside cp and sync of the file; a
// torrent with 100 MB of pieces and 100,000 files beside sha1sum of it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/runtime/em_torrent_parser.h"

#ifdef LUMEO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Used for the store and for the SQLite table alike, so both sides handle the same number of
// records.
constexpr uint32 kTasks = 10000;

// Stays empty until dir first runs. main reads that as a sign that there is nothing to delete.
std::string g_dir;

// The first call makes the temporary directory, starts the platform layer if nobody has, and
// points the system path at the directory. Later calls only return the name.
const std::string &dir() {
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/lumeo_bench_store_XXXXXX";
    g_dir = mkdtemp(tmpl);
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    em_set_system_path(g_dir.c_str());
  }
  return g_dir;
}

// Gives a copy in sd_malloc memory, with its terminating NUL, for the string fields that
// make_store fills.
char *dup(const std::string &s) {
  void *p = nullptr;
  sd_malloc(uint32(s.size() + 1), &p);
  memcpy(p, s.c_str(), s.size() + 1);
  return static_cast<char *>(p);
}

// A store of n URL tasks; every second one deleted when half is set.
void clear_list() {
  // Empties what the previous load left in memory. load_store reads the same task ids again, and
  // they must not meet their own old entries.
  dt_clear_order_list();
  dt_clear_eigenvalue();
  dt_clear_task_map();
  dt_clear_file_path_cache();
  dt_clear_file_name_cache();
}

void make_store(uint32 n, bool half_deleted) {
  // Called for its side effects: the store's path depends on the system path that dir sets.
  dir();
  dt_init_slabs();
  dt_reset_task_store();
  clear_list();
  // An old store file is removed before the new one is created, so each call starts from an empty
  // store, whatever the last benchmark left.
  unlink(dt_get_task_store_file_path());
  dt_create_task_file();
  for (uint32 i = 1; i <= n; ++i) {
    DT_TASK task = {};
    DT_P2SP_TASK_INFO *info = nullptr;
    dt_p2sp_task_malloc(&info);
    std::string name = "movie" + std::to_string(i) + ".mp4";
    std::string url = "http://127.0.0.1/videos/" + name;
    info->_record._task_id = i;
    // The state sits above the low four bits and the flag is joined in below it. The shift binds
    // tighter than the bar, so no brackets are needed.
    info->_record._type_word = uint16(ECM_TASK_PAUSED << 4 | DT_FLAG_IN_MEMORY);
    // The length of "/dl/ZRDown", the path set below. It has to change along with that string, as
    // the other lengths are taken from their strings and this one is not.
    info->_record._path_len = 10;
    // Fits the narrow field with room to spare: the longest name, movie10000.mp4, has 14
    // characters.
    info->_record._name_len = uint8(name.size());
    info->_record._url_len = uint16(url.size());
    info->_record._file_size = 1000000 + i;
    // Writes the task's number as its identity, so no two tasks in the store share one.
    dt_put_le32(info->_record._eigenvalue, i);
    info->_file_path = dup("/dl/ZRDown");
    info->_file_name = dup(name);
    info->_url = dup(url);
    // The DT_TASK is a shell on the stack that only points at the record. It serves the calls of
    // this pass and is not kept.
    task._record = &info->_record;
    dt_add_task_to_file(&task);
    // Even ids go, so 5000 of 10,000 tasks stay live. A task is first added and then disabled,
    // which leaves its bytes in the file for compaction to reclaim.
    if (half_deleted && i % 2 == 0) dt_disable_task_in_file(&task);
    dt_uninit_task_info(task._record);
  }
  dt_close_task_file(TRUE);
}

// The loader as start-up runs it: records, identities, start order, download modes.
// Not inlined, so a profiler can collect this call alone.
__attribute__((noinline)) uint32 load_store() {
  // The store's state and the lists are dropped first, so the tasks counted at the end come from
  // the file and not from an earlier load.
  dt_reset_task_store();
  clear_list();
  dt_create_task_file();
  dt_load_tasks_loop();
  return dt_get_task_num_in_map();
}

void BM_StoreLoad10000(benchmark::State &state) {
  // The file is written once, outside the timing. Each iteration then clears the memory and reads
  // the same file again, so the clearing is part of the figure.
  make_store(kTasks, false);
  uint32 loaded = 0;
  for (auto _ : state) benchmark::DoNotOptimize(loaded = load_store());
  state.counters["tasks"] = loaded;
}
// Real time is used because waiting for the disk would not show in CPU time.
BENCHMARK(BM_StoreLoad10000)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Changed {
  std::vector<DT_TASK *> tasks;
};

// Picks ids that leave 0 or 1 when divided by 97, which scatters the changes over the store. Of 1
// to 10,000 that fits 103 and 104 ids, so the cap of 100 is reached, and the order of the walk
// decides which ones are taken.
int32 collect(DT_TASK *task, void *user) {
  auto *c = static_cast<Changed *>(user);
  if (c->tasks.size() < 100 && task->_record->_task_id % 97 == 0) c->tasks.push_back(task);
  if (c->tasks.size() < 100 && task->_record->_task_id % 97 == 1) c->tasks.push_back(task);
  return 0;
}

void BM_StoreSave100Changed(benchmark::State &state) {
  make_store(kTasks, false);
  load_store();
  // Holds pointers to the tasks in the map, good only until the lists are next cleared. Nothing in
  // the loop below does that.
  Changed c;
  dt_walk_task_map(collect, &c);
  uint64 round = 0;
  for (auto _ : state) {
    ++round;
    // round grows with each pass, so each task gets a size it did not hold before and the save has
    // 100 real changes to write.
    for (DT_TASK *t : c.tasks) dt_set_task_downloaded_size(t, round, TRUE);
    // The whole save pass: the check of the whole file, a backup every eleventh pass, the writes.
    if (dt_save_tasks() != 0) state.SkipWithError("save failed");
  }
  state.counters["changed"] = double(c.tasks.size());
}
BENCHMARK(BM_StoreSave100Changed)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreCompactHalfDeleted(benchmark::State &state) {
  for (auto _ : state) {
    // Compaction uses up the deleted records, so each iteration needs a new half-deleted store.
    // Building and reopening it is kept out of the time.
    state.PauseTiming();
    make_store(kTasks, true);
    dt_reset_task_store();
    dt_create_task_file();
    state.ResumeTiming();
    if (dt_clear_task_file_impl() != 0) state.SkipWithError("compaction failed");
  }
}
// The count is fixed because the untimed rebuilding takes its own time on each pass, which the
// library would not see when choosing a count.
BENCHMARK(BM_StoreCompactHalfDeleted)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PeerCpSyncHalfDeleted(benchmark::State &state) {
  make_store(kTasks, true);
  // The && lets sync run only after a good copy, so either failure shows in the exit status. The
  // copy takes in the deleted records too, as cp moves the file whole.
  std::string cmd = "cp '" + std::string(dt_get_task_store_file_path()) + "' '" + dir() + "/copy.dat' && sync '" +
                    dir() + "/copy.dat'";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
}
BENCHMARK(BM_PeerCpSyncHalfDeleted)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

#ifdef LUMEO_BENCH_SQLITE
// Both SQLite benchmarks open the same file. With WAL and FULL, each commit waits for a sync of
// the log.
sqlite3 *open_db() {
  std::string path = dir() + "/tasks.sqlite";
  sqlite3 *db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  return db;
}

void fill_db(sqlite3 *db) {
  // Dropping the table first lets either benchmark run after the other, or alone, with the same
  // rows.
  sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, word INT, path TEXT, name TEXT, "
                   "url TEXT, size INT, done INT);", nullptr, nullptr, nullptr);
  // One transaction around all the inserts makes a single commit instead of 10,000, which keeps
  // the set-up short.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,32,'/dl/ZRDown',?,?,?,0)", -1, &st, nullptr);
  for (uint32 i = 1; i <= kTasks; ++i) {
    std::string name = "movie" + std::to_string(i) + ".mp4";
    std::string url = "http://127.0.0.1/videos/" + name;
    sqlite3_bind_int(st, 1, int(i));
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement keeps no pointer to a
    // string that ends with this pass.
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, 1000000 + i);
    sqlite3_step(st);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_PeerSqliteRead10000(benchmark::State &state) {
  sqlite3 *db = open_db();
  fill_db(db);
  for (auto _ : state) {
    sqlite3_stmt *st = nullptr;
    // Preparing the statement is part of the timed work. The loop fetches the id column alone, and
    // as ids start at 1, n ends as the number of rows.
    sqlite3_prepare_v2(db, "SELECT id, word, size, done FROM t", -1, &st, nullptr);
    uint32 n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) n += uint32(sqlite3_column_int(st, 0) != 0);
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_PeerSqliteRead10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerSqliteUpdate100(benchmark::State &state) {
  sqlite3 *db = open_db();
  fill_db(db);
  int64_t round = 0;
  for (auto _ : state) {
    ++round;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET done=? WHERE id=?", -1, &st, nullptr);
    for (int i = 0; i < 100; ++i) {
      sqlite3_bind_int64(st, 1, round);
      // Ids run 1, 98, 195 and so on to 1 + 99 * 97 = 9604, all within the 10,000 rows, so each
      // update hits one.
      sqlite3_bind_int(st, 2, 1 + i * 97);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_PeerSqliteUpdate100)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// A torrent with 100 MB of pieces and 100,000 files, written once.
const std::string &big_torrent() {
  // Remembers the finished file, so the parser and sha1sum read the same one and it is written
  // only once.
  static std::string path;
  if (!path.empty()) return path;
  path = dir() + "/big.torrent";
  FILE *f = fopen(path.c_str(), "wbe");
  fputs("d4:infod5:filesl", f);
  // The name's length prefix is its digits plus 8 for "file" and ".bin": file7.bin has 9
  // characters and file12345.bin has 13. A wrong prefix would break the bencoding from there on.
  for (int i = 0; i < 100000; ++i) fprintf(f, "d6:lengthi%de4:pathl3:dir%d:file%d.binee", 1000 + i, int(std::to_string(i).size()) + 8, i);
  // 104857600 is 100 * 1048576, the bytes the loop below writes. The prefix and the loop have to
  // change together.
  fputs("e4:name5:album12:piece lengthi262144e6:pieces104857600:", f);
  std::vector<char> chunk(1 << 20, 'p');
  for (int i = 0; i < 100; ++i) fwrite(chunk.data(), 1, chunk.size(), f);
  // Closes the info dictionary and then the outer one.
  fputs("ee", f);
  fclose(f);
  return path;
}

// Linux gives this in kilobytes. It is the highest value the process ever reached and never falls.
long peak_kb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_TorrentParse(benchmark::State &state) {
  const std::string &path = big_torrent();
  em_init_tp_module();
  // Taken after the torrent is written, so that writing it does not count as growth. Where an
  // earlier benchmark already reached a higher peak, the growth shown is smaller and may be 0.
  long before = peak_kb();
  uint64 bytes = 0;
  for (auto _ : state) {
    EM_TP_SEED_INFO *info = nullptr;
    if (em_tp_get_seed_info(path.c_str(), 2, &info) != 0) state.SkipWithError("parse failed");
    else em_tp_release_seed_info(info);
    FILE *f = fopen(path.c_str(), "rbe");
    fseek(f, 0, SEEK_END);
    // Adds the file's size once per iteration, which gives a throughput to set beside the one for
    // sha1sum.
    bytes += uint64(ftell(f));
    fclose(f);
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["peak_rss_growth_kb"] = double(peak_kb() - before);
}
BENCHMARK(BM_TorrentParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PeerSha1sum(benchmark::State &state) {
  const std::string &path = big_torrent();
  // Hashes the whole file, so its rate is that of reading and hashing each byte once, with the
  // process start on top.
  std::string cmd = "sha1sum '" + path + "' > /dev/null";
  uint64 bytes = 0;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("sha1sum failed");
    FILE *f = fopen(path.c_str(), "rbe");
    fseek(f, 0, SEEK_END);
    bytes += uint64(ftell(f));
    fclose(f);
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_PeerSha1sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// No set-up is needed here, as dir does it when the first benchmark asks.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The store is let go before the directory that holds its file is deleted.
  dt_reset_task_store();
  if (!g_dir.empty()) system(("rm -rf '" + g_dir + "'").c_str());
  return 0;
}
