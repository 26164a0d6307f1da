// The catalogue's cache bookkeeping on a started task manager: modify get and set, and a FIFO set
// over 19 records, beside the bare tree calls they make (open, first node's data, close) and a
// pread of a 512-byte file (the physical floor).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/data/last_modify.h"
#include "catalogue/data/movie_data_fifo.h"
#include "support/tree_task_manager.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"

namespace {

// A temporary home with its tmp/ folder and a started task manager, made once.
const std::string &home() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/lumeo_catalogue_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    std::string h = std::string(tmpl) + "/";
    static std::string home_path = h, tmp_path = h + "tmp/";
    if (system(("mkdir -p " + tmp_path + "movie/12/xml").c_str()) != 0) abort();
    g_home_path = home_path.data();
    g_tmp_path = tmp_path.data();
    if (lumeo_test::start_tree_task_manager(h) != 0) abort();
    return h;
  }();
  return dir;
}

const char kKey[] = "tmp/movie/12/xml/detail.cxml";

LAST_MODIFY_RECORD detail_record() {
  LAST_MODIFY_RECORD r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.key, kKey);
  std::strcpy(r.last_modify, "Tue, 01 Jan 2013 10:00:00 GMT");
  return r;
}

void prepare_detail() {
  FILE *f = std::fopen((home() + kKey).c_str(), "wb");
  std::fputs("<page/>", f);
  std::fclose(f);
  LAST_MODIFY_RECORD r = detail_record();
  if (last_modify_set_modify_time(&r) != 0) abort();
}

void BM_last_modify_get(benchmark::State &state) {
  prepare_detail();
  LAST_MODIFY_RECORD r;
  for (auto _ : state) {
    if (last_modify_get_modify_time(kKey, &r) != 0) state.SkipWithError("get failed");
  }
}

void BM_last_modify_set(benchmark::State &state) {
  prepare_detail();
  for (auto _ : state) {
    LAST_MODIFY_RECORD r = detail_record();
    if (last_modify_set_modify_time(&r) != 0) state.SkipWithError("set failed");
  }
}

// What a get costs in tree calls alone: open, the root's children, the first node's data, close.
void BM_bare_tree_first_node(benchmark::State &state) {
  prepare_detail();
  const std::string path = home() + kKey + ".modify.dat";
  char data[LAST_MODIFY_RECORD_BYTES];
  for (auto _ : state) {
    int32 tree = 0;
    uint32 ids[4];
    uint32 count = 4;
    uint32 length = sizeof data;
    if (ecm_open_tree(path.c_str(), 1, &tree) != 0 || ecm_get_node_children(tree, uint32(tree), ids, &count) != 0 ||
        ecm_get_node_data(tree, ids[0], data, &length) != 0 || ecm_close_tree(tree) != 0) {
      state.SkipWithError("tree calls failed");
    }
  }
}

// A set that replaces a present key among 19 records: a whole scan, one delete, one append.
void BM_fifo_set_19(benchmark::State &state) {
  home();
  MOVIE_LIST_FIFO *fifo = nullptr;
  if (movie_data_fifo_create(&fifo, "bench_fifo") != 0) abort();
  MOVIE_LIST_FIFO_RECORD r;
  int32 evicted = 0;
  for (int i = 0; i < 19; ++i) {
    std::memset(&r, 0, sizeof r);
    snprintf(r.key, sizeof r.key, "movie_list_%d.cxml", i);
    snprintf(r.path, sizeof r.path, "%smovie_list_%d.cxml", g_tmp_path, i);
    movie_data_fifo_set(fifo, &r, &evicted, nullptr);
  }
  int i = 0;
  for (auto _ : state) {
    std::memset(&r, 0, sizeof r);
    snprintf(r.key, sizeof r.key, "movie_list_%d.cxml", i++ % 19);
    if (movie_data_fifo_set(fifo, &r, &evicted, nullptr) != 0 || evicted != 0) state.SkipWithError("set failed");
  }
  movie_data_fifo_destroy(fifo);
}

void BM_pread_512(benchmark::State &state) {
  const std::string path = home() + "tmp/pread_512";
  int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
  char block[512] = {1};
  if (fd < 0 || pwrite(fd, block, sizeof block, 0) != ssize_t(sizeof block)) abort();
  close(fd);
  for (auto _ : state) {
    int f = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0 || pread(f, block, sizeof block, 0) != ssize_t(sizeof block)) state.SkipWithError("pread failed");
    close(f);
  }
}

}  // namespace

BENCHMARK(BM_last_modify_get)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_last_modify_set)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_tree_first_node)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fifo_set_19)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_pread_512)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
