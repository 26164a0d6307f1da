// The tree store beside SQLite (one table of id, parent, order, name, data; WAL, synchronous=FULL,
// one transaction per change) on trees of 10,000 nodes, and one change beside the bare
// pwrite+fsync it cannot beat.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/tree/tree_manager.h"
#include "taskman/tree/tree_store_file.h"

#ifdef LUMEO_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

// Times creating, updating, finding, listing, deleting and reopening on a tree file and on a
// SQLite table given the same counts, names and data sizes. The Tree and Db fixtures make an empty
// store when constructed and remove it when destroyed, both inside the one temporary folder from
// folder(). Filling happens before the timed loop or under paused timing, except in the create
// benchmarks, where it is the thing measured. File sizes are reported as counters beside the
// times.
const int kNodes = 10000;

// prefix followed by the number, built without the temporary strings gcc 12 warns about.
std::string label(const char *prefix, int n) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%d", prefix, n);
  return buf;
}

std::string folder() {
  // Runs once, on the first call. Tree's constructor calls folder() while building its path, so
  // the platform and the tree manager are initialized before a tree is opened.
  static std::string dir = [] {
    char tmpl[] = "/tmp/lumeo_tree_bench_XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl must be a writable array and holds the real name
    // afterwards.
    if (mkdtemp(tmpl) == nullptr) abort();
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    init_tree_manager_module();
    return std::string(tmpl);
  }();
  return dir;
}

// A missing file counts as 0 bytes, so Db::size() still works when there is no -wal file.
uint64 file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? uint64(st.st_size) : 0;
}

// Owns one open tree. Its id also serves as the parent of top-level nodes, and a benchmark that
// reopens the file must store the new id here, because save() and the destructor use it.
struct Tree {
  std::string path;
  uint32 id = 0;
  std::vector<uint32> nodes;
  explicit Tree(const std::string &name) : path(folder() + "/" + name) {
    // Both Args of a benchmark use the same file name, so whatever is left under that name goes
    // first.
    trm_destroy_tree_impl(path.c_str());
    if (trm_open_tree_impl(path.c_str(), 1, &id) != SUCCESS) abort();
  }
  ~Tree() {
    trm_close_tree_by_id(id);
    trm_destroy_tree_impl(path.c_str());
  }
  uint32 add(uint32 parent, const std::string &name, const std::string &data) {
    uint32 n = 0;
    if (trm_create_node_impl(id, parent, name.data(), uint32(name.size()), data.data(), uint32(data.size()), &n) !=
        SUCCESS) {
      abort();
    }
    // Ids are kept in creation order, so nodes[0] is the first node added.
    nodes.push_back(n);
    return n;
  }
  // Called after filling and before timing, so that saving the bulk-added nodes is not charged to
  // the measured operation.
  void save() { trm_save_nodes(trm_find_tree(id)); }
};

void BM_TreeCreate(benchmark::State &state) {
  Tree tree("create.dat");
  int i = 0;
  for (auto _ : state) {
    tree.add(tree.id, label("node", i++), "some data of a node");
  }
}
// The fixed count makes the average cover growth from an empty tree to 10,000 children of the
// root.
BENCHMARK(BM_TreeCreate)->Iterations(kNodes)->Unit(benchmark::kMicrosecond);

void BM_TreeUpdate(benchmark::State &state) {
  Tree tree("update.dat");
  for (int i = 0; i < kNodes; ++i) tree.add(tree.id, label("n", i), std::string(32, 'a'));
  tree.save();
  bool grow = state.range(0) != 0;
  size_t i = 0;
  for (auto _ : state) {
    // Growing data has 33 to 96 bytes, always longer than the stored 32; otherwise the length
    // stays 32. The fill runs from 'b' to 'u', so it never equals the 'a' already stored.
    std::string data(grow ? 33 + i % 64 : 32, char('b' + i % 20));
    trm_set_data_impl(tree.id, tree.nodes[i % tree.nodes.size()], data.data(), uint32(data.size()));
    ++i;
  }
  state.counters["file_KB"] = double(file_size(tree.path)) / 1024;
}
BENCHMARK(BM_TreeUpdate)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_TreeFindAndList(benchmark::State &state) {
  Tree tree("find.dat");
  uint32 parent = tree.add(tree.id, "parent", "");
  for (int i = 0; i < 1000; ++i) tree.add(parent, label("child", i), "d");
  tree.save();
  trm_close_tree_by_id(tree.id);
  // The new id overwrites the closed one. The parent id taken before closing is used again below,
  // so node ids must survive a reopen.
  trm_open_tree_impl(tree.path.c_str(), 1, &tree.id);  // names back in the file
  bool list = state.range(0) != 0;
  std::vector<uint32> ids(1000);
  int i = 0;
  for (auto _ : state) {
    if (list) {
      // Passed by address as the room in ids, so it is set again each round.
      uint32 count = 1000;
      trm_get_children_impl(tree.id, parent, ids.data(), &count);
      benchmark::DoNotOptimize(count);
    } else {
      // 37 shares no factor with 1000, so 1,000 rounds ask for each child once in scattered order:
      // 0, 37, 74, ..., and 36 at i = 28.
      std::string name = label("child", (i++ * 37) % 1000);
      uint32 found = 0;
      trm_find_first_node_impl(tree.id, parent, name.data(), uint32(name.size()), nullptr, 0, &found);
      benchmark::DoNotOptimize(found);
    }
  }
}
BENCHMARK(BM_TreeFindAndList)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_TreeDeleteSubtree(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tree tree("delete.dat");
    uint32 top = tree.add(tree.id, "top", "");
    // top and its 4,999 children make 5,000 nodes, and the next loop adds 5,000 more beside them,
    // so the delete takes exactly half of the tree.
    for (int i = 0; i < 4999; ++i) tree.add(top, label("n", i), "data");
    for (int i = 0; i < 5000; ++i) tree.add(tree.id, label("k", i), "data");
    tree.save();
    state.ResumeTiming();
    trm_delete_node_impl(tree.id, top);
    state.PauseTiming();
    // Read before and after the clear-up, outside the timing, to show how much space the delete
    // alone leaves in the file.
    state.counters["half_deleted_KB"] = double(file_size(tree.path)) / 1024;
    trm_clear_up_tree_file(trm_find_tree(tree.id));
    state.counters["compacted_KB"] = double(file_size(tree.path)) / 1024;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TreeDeleteSubtree)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeReopen(benchmark::State &state) {
  Tree tree("reopen.dat");
  for (int i = 0; i < kNodes; ++i) tree.add(tree.id, label("n", i), std::string(40, 'x'));
  tree.save();
  for (auto _ : state) {
    trm_close_tree_by_id(tree.id);
    // Writing the id back lets the next round, and finally the destructor, close the tree that is
    // open now.
    trm_open_tree_impl(tree.path.c_str(), 1, &tree.id);
  }
}
BENCHMARK(BM_TreeReopen)->Iterations(5)->Unit(benchmark::kMillisecond);

// One change as the store makes it: the record written, flushed and the whole file checked.
void BM_TreeOneChange(benchmark::State &state) {
  Tree tree("change.dat");
  for (int64_t i = 0; i < state.range(0); ++i) tree.add(tree.id, "n", std::string(32, 'a'));
  tree.save();
  // Arg 0 leaves the tree empty, so one node is made here; the three runs change one node among 1,
  // 1,000 and 10,000.
  uint32 n = tree.nodes.empty() ? tree.add(tree.id, "n", std::string(32, 'a')) : tree.nodes[0];
  tree.save();
  int i = 0;
  for (auto _ : state) {
    std::string data(32, char('a' + i++ % 20));
    trm_set_data_impl(tree.id, n, data.data(), uint32(data.size()));
  }
}
BENCHMARK(BM_TreeOneChange)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_PwriteFsync(benchmark::State &state) {
  std::string path = folder() + "/bare.dat";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // The same 124 bytes go to offset 76 each round, so after the first write the file stays at 200
  // bytes and later rounds only overwrite.
  char rec[124] = {};
  for (auto _ : state) {
    if (pwrite(fd, rec, sizeof rec, 76) != ssize_t(sizeof rec)) abort();
    fsync(fd);
  }
  close(fd);
  unlink(path.c_str());
}
BENCHMARK(BM_PwriteFsync)->Iterations(200)->Unit(benchmark::kMicrosecond);

#ifdef LUMEO_BENCH_SQLITE
struct Db {
  sqlite3 *db = nullptr;
  std::string path;
  explicit Db(const std::string &name) : path(folder() + "/" + name) {
    // A leftover database would make CREATE TABLE fail, and exec() aborts on failure.
    unlink(path.c_str());
    sqlite3_open(path.c_str(), &db);
    // In WAL mode, FULL syncs the log at each commit, where NORMAL would leave syncing to the
    // checkpoints.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    // by_parent gives children already in order and by_name finds one by name; inserts and deletes
    // pay for keeping both.
    exec("CREATE TABLE node(id INTEGER PRIMARY KEY, parent INTEGER, ord INTEGER, name BLOB, data BLOB);"
         "CREATE INDEX by_parent ON node(parent, ord); CREATE INDEX by_name ON node(parent, name);");
  }
  ~Db() {
    sqlite3_close(db);
    // The empty suffix is the database itself, the others are the files WAL mode puts beside it.
    for (const char *s : {"", "-wal", "-shm"}) unlink((path + s).c_str());
  }
  void exec(const char *sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) abort();
  }
  // Outside a BEGIN each call is a transaction of its own, which the create benchmark relies on;
  // the other benchmarks wrap their filling in one transaction.
  void insert(int id, int parent, int ord, const std::string &name, const std::string &data) {
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO node VALUES(?,?,?,?,?)", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_int(st, 2, parent);
    sqlite3_bind_int(st, 3, ord);
    sqlite3_bind_blob(st, 4, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 5, data.data(), int(data.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  // Committed pages can stay in the log until a checkpoint, so the main file alone would show too
  // little.
  uint64 size() { return file_size(path) + file_size(path + "-wal"); }
};

void BM_SqliteCreate(benchmark::State &state) {
  Db db("create.db");
  int i = 0;
  for (auto _ : state) {
    ++i;
    db.insert(i, 0, i, label("node", i), "some data of a node");
  }
}
BENCHMARK(BM_SqliteCreate)->Iterations(kNodes)->Unit(benchmark::kMicrosecond);

void BM_SqliteUpdate(benchmark::State &state) {
  Db db("update.db");
  db.exec("BEGIN");
  for (int i = 1; i <= kNodes; ++i) db.insert(i, 0, i, label("n", i), std::string(32, 'a'));
  db.exec("COMMIT");
  bool grow = state.range(0) != 0;
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db.db, "UPDATE node SET data=? WHERE id=?", -1, &st, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    std::string data(grow ? 33 + i % 64 : 32, char('b' + i % 20));
    sqlite3_bind_blob(st, 1, data.data(), int(data.size()), SQLITE_TRANSIENT);
    // Row ids start at 1: i = 0 updates row 1.
    sqlite3_bind_int(st, 2, int(1 + i % kNodes));
    sqlite3_step(st);
    sqlite3_reset(st);
    ++i;
  }
  // A statement still open would make sqlite3_close in the destructor refuse with SQLITE_BUSY.
  sqlite3_finalize(st);
  state.counters["file_KB"] = double(db.size()) / 1024;
}
BENCHMARK(BM_SqliteUpdate)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_SqliteFindAndList(benchmark::State &state) {
  Db db("find.db");
  db.exec("BEGIN");
  // Children get ids 2 to 1001 under parent 1, which has no row itself; the queries look only at
  // the parent column.
  for (int i = 0; i < 1000; ++i) db.insert(i + 2, 1, i, label("child", i), "d");
  db.exec("COMMIT");
  bool list = state.range(0) != 0;
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db.db,
                     list ? "SELECT id FROM node WHERE parent=1 ORDER BY ord"
                          : "SELECT id FROM node WHERE parent=1 AND name=? ORDER BY ord LIMIT 1",
                     -1, &st, nullptr);
  int i = 0;
  for (auto _ : state) {
    std::string name = label("child", (i++ * 37) % 1000);
    if (!list) sqlite3_bind_blob(st, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_reset(st);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_SqliteFindAndList)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SqliteDeleteSubtree(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Db db("delete.db");
    db.exec("BEGIN");
    db.insert(2, 0, 0, "top", "");
    for (int i = 0; i < 4999; ++i) db.insert(i + 3, 2, i, label("n", i), "data");
    // Ids from 6000 stay clear of the children's 3 to 5001.
    for (int i = 0; i < 5000; ++i) db.insert(i + 6000, 0, i + 1, label("k", i), "data");
    db.exec("COMMIT");
    // Moves the filled rows into the main file and empties the log, so the timed delete does not
    // start behind them.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    state.ResumeTiming();
    db.exec("BEGIN; DELETE FROM node WHERE parent=2; DELETE FROM node WHERE id=2; COMMIT;");
    state.PauseTiming();
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    state.counters["half_deleted_KB"] = double(db.size()) / 1024;
    // Deleted pages stay in the file as free pages until VACUUM rebuilds it. In WAL mode the
    // rebuilt pages go to the log first, so the main file shrinks only at the checkpoint after it.
    db.exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE)");
    state.counters["compacted_KB"] = double(db.size()) / 1024;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteDeleteSubtree)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteReopen(benchmark::State &state) {
  Db db("reopen.db");
  db.exec("BEGIN");
  for (int i = 1; i <= kNodes; ++i) db.insert(i, 0, i, label("n", i), std::string(40, 'x'));
  db.exec("COMMIT");
  sqlite3_close(db.db);
  for (auto _ : state) {
    sqlite3_open(db.path.c_str(), &db.db);
    int rows = 0;
    sqlite3_stmt *st = nullptr;
    // Opening alone reads very little, so a scan over all rows is counted as part of the reopen.
    sqlite3_prepare_v2(db.db, "SELECT id, parent, ord, length(name), length(data) FROM node", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows);
    sqlite3_close(db.db);
  }
  // The loop leaves the handle closed, and Db's destructor closes it once more, so it needs a live
  // one.
  sqlite3_open(db.path.c_str(), &db.db);
}
BENCHMARK(BM_SqliteReopen)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
