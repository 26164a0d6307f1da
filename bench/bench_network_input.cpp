// The network input's loop buffer: one writer thread putting the reader's refill steps (0x20000
// and 0x4000 bytes) and one reader taking the demultiplexer's 32 KiB reads, beside memcpy of the
// same bytes (the floor) and boost's lock-free SPSC queue of bytes used in bulk. And the player's
// network reader taking a 1 GiB file from nginx on 127.0.0.1 through the task manager and the real
// engine as the demultiplexer reads it (MB/s, wall and CPU seconds), beside curl -o /dev/null of
// the same URL. And the first picture and a seek's first picture of the indexed FLV over
// "http://127.0.0.1" through the real engine, beside the local file and beside mpv with null
// outputs on the URL and on the file (whole runs to one picture). No figure is checked.
#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/input/loop_buf.h"
#include "player/input/net_download.h"
#include "player/control/oxa_player.h"
#include "support/media_maker.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/frame_recorder.h"
#include "support/player/virtual_playback.h"
#include "big_file_world.h"
#include "support/taskman_list.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/list/vod_tasks.h"
#include "taskman_world.h"

namespace {

constexpr int64_t kBytes = 256 << 20;
constexpr int32_t kTake = 32768;

void BM_loop_buf(benchmark::State &state) {
  const int32_t step = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> in(static_cast<size_t>(step), 7), out(kTake);
  LoopBuf buf;
  if (InitLoopBuf(&buf, LOOP_BUF_NET_SIZE) != 0) state.SkipWithError("no buffer");
  for (auto _ : state) {
    std::thread writer([&] {
      for (int64_t sent = 0; sent < kBytes;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(step, kBytes - sent));
        for (int32_t put = 0; put < n;) {
          int32_t k = PutLoopBuf(&buf, in.data() + put, n - put);
          if (k == 0) std::this_thread::yield();
          put += k;
        }
        sent += n;
      }
    });
    for (int64_t got = 0; got < kBytes;) {
      int32_t k = GetLoopBuf(&buf, out.data(), kTake);
      if (k == 0) std::this_thread::yield();
      got += k;
    }
    writer.join();
    benchmark::DoNotOptimize(out.data());
  }
  ReleaseLoopBuf(&buf);
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_memcpy_floor(benchmark::State &state) {
  const int32_t step = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> in(static_cast<size_t>(step), 7), ring(LOOP_BUF_NET_SIZE), out(kTake);
  for (auto _ : state) {
    for (int64_t done = 0; done < kBytes; done += step) {
      memcpy(ring.data(), in.data(), static_cast<size_t>(step));
      for (int32_t at = 0; at < step; at += kTake) memcpy(out.data(), ring.data() + at, kTake);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_boost_spsc_bytes(benchmark::State &state) {
  const int32_t step = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> in(static_cast<size_t>(step), 7), out(kTake);
  boost::lockfree::spsc_queue<uint8_t> q(LOOP_BUF_NET_SIZE - 1);
  for (auto _ : state) {
    std::thread writer([&] {
      for (int64_t sent = 0; sent < kBytes;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(step, kBytes - sent));
        for (size_t put = 0; put < n;) {
          size_t k = q.push(in.data() + put, n - put);
          if (k == 0) std::this_thread::yield();
          put += k;
        }
        sent += static_cast<int64_t>(n);
      }
    });
    for (int64_t got = 0; got < kBytes;) {
      size_t k = q.pop(out.data(), kTake);
      if (k == 0) std::this_thread::yield();
      got += static_cast<int64_t>(k);
    }
    writer.join();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}

// The task manager with its download list, VOD tasks and VOD cache, as the application starts it.
bool start_for_plays(const std::string &home) {
  lumeo_test::use_download_list(dt_scheduler);
  EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
  em_set_module(EM_MODULE_VOD_TASKS, &vod);
  if (!start_taskman_on_real_engine(home)) return false;
  const std::string cache = home + "/";
  netdownload_set_file_size_interrupt(0);
  return ecm_set_download_path(cache.c_str(), uint32(cache.size())) == 0 &&
         ecm_set_vod_cache_path(cache.c_str(), uint32(cache.size())) == 0 && netdownload_init(home.c_str());
}

BigFileWorld &network() { return big_file_world(start_for_plays); }

// The demultiplexer's 32 KiB reads through the reader, waiting as the I/O proxy does where the
// bytes are still to come.
void BM_net_reader_whole_file(benchmark::State &state) {
  std::vector<uint8> buf(kTake);
  whole_file_rounds(state, network(), RUSAGE_SELF, [&]() -> const char * {
    NET_DOWNLOAD *r = netdownload_open(network().url.c_str());
    if (!r) return "open failed";
    uint64 got = 0;
    for (;;) {
      int32 length = kTake;
      const int32 rc = netdownload_read(buf.data(), &length, r);
      if (rc == -3 || rc > 0) got += uint64(length);
      if (rc == -3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (rc == 0 || rc == -1 || rc == -2) break;
    }
    netdownload_close(r);
    return got == network().server->size ? nullptr : "short read";
  });
}

void BM_curl_whole_file(benchmark::State &state) {
  const std::string cmd = "curl -s -o /dev/null '" + network().url + "'";
  whole_file_rounds(state, network(), RUSAGE_CHILDREN,
             [&]() -> const char * { return system(cmd.c_str()) == 0 ? nullptr : "curl failed"; });
}

// Microseconds until pred holds, -1 after ten seconds.
template <class Pred>
int64_t until(int64_t from, Pred pred) {
  const int64_t end = from + 10000000;
  while (!pred()) {
    if (oxa_get_time_in_microsecond() > end) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return oxa_get_time_in_microsecond() - from;
}

// One engine object per round: load to the first picture, then a seek to 4 s to its first picture.
void picture_rounds(benchmark::State &state, const std::string &source) {
  static bool engine = false;
  if (!engine) engine = network().ready && oxa_obj_init(network().home.path().c_str()) == 0;
  if (!engine) return state.SkipWithError("no task manager or engine");
  double first = 0, seek = 0;
  for (auto _ : state) {
    lumeo_test::FakeAudioSink sink;
    lumeo_test::FrameRecorder frames(320, 240);
    lumeo_test::StateLog log;
    int32 handle = 0;
    if (until(oxa_get_time_in_microsecond(), [&] { return oxa_obj_creat(&handle) == 0; }) < 0) {
      return state.SkipWithError("no engine object");
    }
    log.attach(handle);
    sink.attach(handle);
    frames.attach(handle);
    log.on_change = [handle](const lumeo_test::StateChange &c) {
      if (c.new_state == OXA_STATE_OPENED) oxa_obj_play(handle);
    };
    const int64_t t0 = oxa_get_time_in_microsecond();
    oxa_obj_load(handle, source.c_str());
    const int64_t shown = until(t0, [&] { return !frames.frames().empty(); });
    const size_t before = frames.frames().size();
    const int64_t t1 = oxa_get_time_in_microsecond();
    oxa_obj_seek(handle, 4);
    const int64_t sought = until(t1, [&] {
      std::vector<lumeo_test::ShownFrame> f = frames.frames();
      return std::any_of(f.begin() + long(std::min(before, f.size())), f.end(),
                         // the index's keyframe after the target's interval: 5 s at most
                         [](const lumeo_test::ShownFrame &x) { return x.number >= 75 && x.number <= 125; });
    });
    oxa_obj_close(handle);
    until(oxa_get_time_in_microsecond(), [] { return g_dec_task_is_running.load() == 0; });
    if (shown < 0 || sought < 0) return state.SkipWithError("no picture");
    first += double(shown) / 1000.0;
    seek += double(sought) / 1000.0;
  }
  state.counters["first_ms"] = first / double(state.iterations());
  state.counters["seek_ms"] = seek / double(state.iterations());
}

std::string flv_clip() {
  static std::string path = lumeo_test::media_clip("sync_30s.flv");
  return path;
}

// Served from nginx next to the big file.
std::string flv_url() {
  static std::string url;
  if (url.empty() && network().ready) {
    network().server->dir.write("clip.flv", lumeo_test::read_file(flv_clip()));
    url = network().server->nginx->url("/clip.flv");
  }
  return url;
}

void BM_first_and_seek_picture_url(benchmark::State &state) { picture_rounds(state, flv_url()); }
void BM_first_and_seek_picture_file(benchmark::State &state) { picture_rounds(state, flv_clip()); }

// mpv's whole run to one picture, from the start and from 4 s.
void mpv_rounds(benchmark::State &state, const std::string &source, const char *start) {
  const std::string cmd = "mpv --no-config --really-quiet --vo=null --ao=null --frames=1 --start=" +
                          std::string(start) + " '" + source + "' >/dev/null 2>&1";
  timed_rounds(state, !source.empty(), RUSAGE_CHILDREN,
               [&]() -> const char * { return system(cmd.c_str()) == 0 ? nullptr : "mpv failed"; });
}
void BM_mpv_first_picture_url(benchmark::State &state) { mpv_rounds(state, flv_url(), "0"); }
void BM_mpv_seek_picture_url(benchmark::State &state) { mpv_rounds(state, flv_url(), "4"); }
void BM_mpv_first_picture_file(benchmark::State &state) { mpv_rounds(state, flv_clip(), "0"); }
void BM_mpv_seek_picture_file(benchmark::State &state) { mpv_rounds(state, flv_clip(), "4"); }

}  // namespace

BENCHMARK(BM_first_and_seek_picture_url)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_first_and_seek_picture_file)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mpv_first_picture_url)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mpv_seek_picture_url)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mpv_first_picture_file)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mpv_seek_picture_file)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_net_reader_whole_file)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_curl_whole_file)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_loop_buf)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_floor)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_boost_spsc_bytes)->Arg(0x20000)->Arg(0x4000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
