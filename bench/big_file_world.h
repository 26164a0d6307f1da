// nginx serving the sparse 1 GiB "big.bin" and the task manager over the real engine in a home
// folder, made once on first use, and rounds of one whole-file fetch counted in bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sparse_nginx.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "timed_rounds.h"

struct BigFileWorld {
  std::unique_ptr<SparseNginx> server;
  lumeo_test::TempDir home;
  std::string url;
  bool ready = false;
};

// start(home) brings the task manager up as the benchmark needs it; false when it could not.
template <class Start>
BigFileWorld &big_file_world(Start start) {
  static BigFileWorld w;
  static bool made = false;
  if (made) return w;
  made = true;
  if (!lumeo_test::nginx_available()) return w;
  w.server = std::make_unique<SparseNginx>(1024);
  if (!w.server->nginx->ok()) return w;
  w.url = w.server->nginx->url("/big.bin");
  w.ready = start(w.home.path());
  return w;
}

template <class Round>
void whole_file_rounds(benchmark::State &state, BigFileWorld &w, int who, Round round) {
  timed_rounds(state, w.ready, who, round);
  if (w.ready) state.SetBytesProcessed(int64_t(state.iterations() * w.server->size));
}
