// The saved-film list's refresh tick on the main thread while the player's VOD read waits in the
// engine: the real engine fetches a file from nginx on 127.0.0.1 slowed by limit_rate, so a read
// of the next 0x20000 bytes waits for its data up to the player's 500 ms time-out, on the player's
// thread, while the tick's task-manager calls go on. The longest tick over 200 films of 4 parts
// ("longest_tick_ms", the main thread's longest wait) and its longest film, four calls
// ("longest_film_ms"), beside the same tick with no read running, the read's time-out
// ("read_timeout_ms") and the 16.7 ms of a frame ("frame_ms"); the rounds of the second row span
// several reads. No figure is checked.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "catalogue/local/local_module.h"
#include "engine/vod/vdm_data_buffer.h"
#include "local_films.h"
#include "platform/sd_errcode.h"
#include "support/nginx_server.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/ecm_interface.h"
#include "taskman_world.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParts = 4;
constexpr uint32 kReadTimeoutMs = 500;
constexpr uint64 kRead = 0x20000;
constexpr double kFrameMs = 1000.0 / 60;

struct World {
  lumeo_test::TempDir served;
  lumeo_test::TempDir home;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  std::string url;
  std::vector<LOCAL_DOWNLOAD_TASK_INFO> films;
  bool ready = false;
  World() {
    if (!lumeo_test::nginx_available()) return;
    // 1 GiB without blocks: the read never reaches its end within the rounds.
    const int fd = open(served.file("film.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool sized = ftruncate(fd, off_t(1) << 30) == 0;
    close(fd);
    if (!sized) return;
    lumeo_test::NginxOptions options;
    options.root = served.path();
    options.limit_rate = "32k";
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    if (!nginx->ok()) return;
    url = nginx->url("/film.bin");
    if (!start_taskman_on_real_engine(home.path())) return;
    // Paused: the films' own tasks stay out of the engine; only their records are read.
    films = bench_local::make_films(bench_figures::env_int("LUMEO_BENCH_FILMS", 200), kParts, true, "v");
    ready = true;
  }
};

World &world() {
  static World w;
  return w;
}

// The player's reads on their own thread: the next 0x20000 bytes asked with the 500 ms time-out,
// asked again while the data has not come, until told to stop.
class Player {
 public:
  explicit Player(const std::string &url) : url_(url) {
    ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(&url_);
    if (ecm_create_vod_task(&p, &id_) != SUCCESS) id_ = 0;
    if (id_ != 0) thread_ = std::thread([this] { run(); });
  }
  ~Player() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (id_ != 0) ecm_stop_vod_task(id_);
  }
  bool ok() const { return id_ != 0 && error_.load() == SUCCESS; }
  // Reads that ended on the time-out, and that came back with data.
  uint64 waits() const { return waits_.load(); }
  uint64 pieces() const { return pieces_.load(); }

 private:
  void run() {
    std::vector<char> buf(kRead);
    uint64 pos = 0;
    while (!stop_) {
      const int32 ret = ecm_read_vod_file(id_, pos, kRead, buf.data(), kReadTimeoutMs);
      if (ret == SUCCESS) {
        pos += kRead;
        ++pieces_;
      } else if (ret == VDM_ERR_READ_TIMEOUT || ret == VDM_ERR_BAD_READ) {
        ++waits_;
      } else {
        error_ = ret;
        return;
      }
    }
  }
  std::string url_;
  ECM_TASK_ID id_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int32> error_{SUCCESS};
  std::atomic<uint64> waits_{0}, pieces_{0};
};

// Each round is one tick; the longest and the mean tick, and the longest film (its parts' reads,
// one blocking call each), go to counters.
void ticks(benchmark::State &state, World &w) {
  double longest = 0, total = 0, longest_film = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto t = t0;
    for (LOCAL_DOWNLOAD_TASK_INFO &film : w.films) {
      benchmark::DoNotOptimize(bench_local::refresh_states(&film, 1));
      const auto now = Clock::now();
      longest_film = std::max(longest_film, std::chrono::duration<double, std::milli>(now - t).count());
      t = now;
    }
    const double ms = std::chrono::duration<double, std::milli>(t - t0).count();
    longest = std::max(longest, ms);
    total += ms;
  }
  state.counters["longest_tick_ms"] = longest;
  state.counters["mean_tick_ms"] = total / double(std::max<int64_t>(1, state.iterations()));
  state.counters["longest_film_ms"] = longest_film;
  state.counters["films"] = double(w.films.size());
  state.counters["read_timeout_ms"] = kReadTimeoutMs;
  state.counters["frame_ms"] = kFrameMs;
}

void BM_refresh_tick_no_read(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx or task manager");
  ticks(state, w);
}
BENCHMARK(BM_refresh_tick_no_read)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_refresh_tick_while_vod_read_waits(benchmark::State &state) {
  World &w = world();
  if (!w.ready) return state.SkipWithError("no nginx or task manager");
  Player player(w.url);
  if (!player.ok()) return state.SkipWithError("VOD task not made");
  // The first read is under way before the first tick.
  while (player.waits() + player.pieces() == 0 && player.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ticks(state, w);
  if (!player.ok()) state.SkipWithError("VOD read failed");
  state.counters["read_waits"] = double(player.waits());
  state.counters["pieces_read"] = double(player.pieces());
}
BENCHMARK(BM_refresh_tick_while_vod_read_waits)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
