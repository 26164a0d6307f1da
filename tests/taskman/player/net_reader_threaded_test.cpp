// The player's network reader over the real task manager and engine, fetching from nginx on
// 127.0.0.1: the whole file read as the player reads it, a seek, a URL that is already a
// download, and engine objects playing URLs whose download fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../engine/cm_test_access.h"
#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "engine/task/p2sp_task.h"
#include "engine/vod/vod_data_manager.h"
#include "host/ui/window/host_display.h"
#include "player/input/net_download.h"
#include "player/control/oxa_player.h"
#include "player/control/vrn_core.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/media_maker.h"
#include "support/on_engine.h"
#include "support/player/fake_audio_sink.h"
#include "support/player/frame_recorder.h"
#include "support/player/virtual_playback.h"
#include "support/player/vrn_host.h"
#include "support/ports.h"
#include "support/same_bytes.h"
#include "support/taskman_list.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "support/tsan_suppressions.h"
#include "support/video_fixture.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/list/vod_tasks.h"

// One definition serves the whole binary.
extern "C" const char *__tsan_default_suppressions() {
  return LUMEO_TSAN_FFMPEG LUMEO_TSAN_MESA LUMEO_TSAN_OPENAL;
}

namespace {

// Plays here last tens of seconds; the bound only ends a hung run.
bool within_minutes(const std::function<bool()> &done) {
  return lumeo_test::eventually(done, std::chrono::minutes(3));
}

// Frame numbers only grow.
void expect_in_order(const std::vector<lumeo_test::ShownFrame> &frames) {
  for (size_t i = 1; i < frames.size(); i++) ASSERT_GT(frames[i].number, frames[i - 1].number) << "at " << i;
}

// A real-time play that reached its end handed out the sync clip's sound (six seconds, in chunks
// of at most 40 ms) to its last chunk: sound is never thinned. Its pictures are checked for order
// only: pictures behind their sound are thinned and the play stops when its sound ends, so on a
// machine that decodes slower than real time the last ones are dropped like any others. The last
// picture itself is checked where the clock is virtual.
constexpr int64 kClipSoundEnd = 5900000;

// Every byte the player would get from the position it stands at, waiting where more are to come.
std::string read_all(NET_DOWNLOAD *r) {
  std::string out;
  std::vector<uint8> buffer(65536);
  for (;;) {
    int32 length = int32(buffer.size());
    int32 rc = netdownload_read(buffer.data(), &length, r);
    if (rc == -3 || rc > 0) out.append(reinterpret_cast<char *>(buffer.data()), size_t(length));
    if (rc == -3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (rc == 0 || rc == -1 || rc == -2) return out;
  }
}

class NetReaderOverTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    lumeo_test::use_download_list(dt_scheduler);
    EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);
    netdownload_set_file_size_interrupt(0);
    source_ = lumeo_test::patterned_bytes(900000, 5);
    root_.write("clip.bin", source_);
    lumeo_test::NginxOptions options;
    options.root = root_.path();
    // The reader's first read comes before the download is whole (see the VOD-cache tests).
    options.limit_rate = "300k";
    nginx_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();

    cache_ = home_.path() + "/ZRDownload/";
    home_.write("ZRDownload/.keep", "");
    started_ = true;
    lumeo_test::start_task_manager(home_.path(), cache_, cache_);
    ASSERT_EQ(1, netdownload_init(home_.path().c_str()));
  }
  void TearDown() override {
    lumeo_test::stop_task_manager(started_);
  }

  lumeo_test::TempDir root_, home_;
  std::unique_ptr<lumeo_test::NginxServer> nginx_;
  std::string source_, cache_;
  bool started_ = false;
};

TEST_F(NetReaderOverTasks, ReadsTheWholeFileThenASeekedPart) {
  const std::string url = nginx_->url("/clip.bin");
  NET_DOWNLOAD *r = netdownload_open(url.c_str());
  ASSERT_NE(nullptr, r);
  EXPECT_GT(netdownload_get_task_id(r), 0x80000000u);
  EXPECT_TRUE(lumeo_test::same_bytes(source_, read_all(r)));
  EXPECT_EQ(int64(source_.size()), netdownload_get_file_size(r));

  const int64 target = 500001;
  EXPECT_EQ(target, netdownload_seek(target, r));
  EXPECT_TRUE(lumeo_test::same_bytes(source_.substr(size_t(target)), read_all(r)));
  netdownload_close(r);
}

TEST_F(NetReaderOverTasks, UrlAlreadyDownloadingPlaysFromThatDownload) {
  const std::string url = nginx_->url("/clip.bin");
  ECM_CREATE_TASK_PARAM p{};
  p._type = 0;
  p._url = const_cast<char *>(url.c_str());
  p._url_len = uint32(url.size());
  ECM_TASK_ID download = 0;
  ASSERT_EQ(0, ecm_create_task(&p, &download));
  NET_DOWNLOAD *r = netdownload_open(url.c_str());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(download, netdownload_get_task_id(r));
  EXPECT_TRUE(lumeo_test::same_bytes(source_, read_all(r)));
  netdownload_close(r);
  // The download outlives the play.
  ECM_TASK_INFO info{};
  ASSERT_EQ(0, ecm_get_task_info(download, &info));
  EXPECT_EQ(0u, info._is_deleted);
}

std::atomic<int32> g_interrupted_calls{0};
std::atomic<int32> g_interrupted_value{0};
void on_interrupted(NET_DOWNLOAD *, int32 value) {
  g_interrupted_value.store(value);
  g_interrupted_calls.fetch_add(1);
}

// The engine gives a server up after one retry and a task without resources after one idle tick,
// where the platform's own figures keep trying for days.
void engine_gives_up_soon() {
  ASSERT_TRUE(lumeo_test::eventually([] { return iec_check_running() != 0; }));
  lumeo_test::on_engine([] {
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1;
    _cm_settings_in_force()->_status_idle_ticks = 1;
  });
}

// A body cut mid-way once the player's reads have started fails the task: the play ends with the
// engine's code, and reads restart the failed task once only instead of loading for good.
TEST_F(NetReaderOverTasks, DownloadFailingAgainAfterAReadRestartEndsThePlay) {
  g_interrupted_calls = 0;
  netdownload_set_download_interrupted_callback(on_interrupted, 260);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(source_.size()) + "\r\n\r\n";
  const std::string first = head + source_.substr(0, source_.size() / 2);
  lumeo_test::HttpTestServer cutter;
  cutter.set_responder([first](const lumeo_test::HttpTestRequest &request, lumeo_test::HttpTestReply *reply) {
    const std::string range = request.header("Range");
    const bool from_start = range.empty() || range.rfind("bytes=0-", 0) == 0;
    *reply = from_start ? lumeo_test::HttpTestReply::raw(first, true) : lumeo_test::HttpTestReply::close_now();
    return true;
  });
  ASSERT_TRUE(cutter.start());
  const std::string url = cutter.url("/cut.bin");
  NET_DOWNLOAD *r = netdownload_open(url.c_str());
  ASSERT_NE(nullptr, r);
  engine_gives_up_soon();

  std::string got;
  std::vector<uint8> buffer(65536);
  int32 rc = -3;
  ASSERT_TRUE(lumeo_test::eventually([&] {
    int32 length = int32(buffer.size());
    rc = netdownload_read(buffer.data(), &length, r);
    if (length > 0) got.append(reinterpret_cast<char *>(buffer.data()), size_t(length));
    return rc == 0 || g_interrupted_calls.load() > 0;
  })) << "still loading with " << got.size() << " bytes";
  ASSERT_TRUE(lumeo_test::eventually([] { return g_interrupted_calls.load() > 0; }));
  EXPECT_EQ(260, g_interrupted_value.load());
  EXPECT_EQ(source_.substr(0, got.size()), got);
  EXPECT_EQ(int64(source_.size()), netdownload_get_file_size(r));
  // Once it failed again after a read restarted it, reads answer the failure and leave it failed.
  const ECM_TASK_ID id = netdownload_get_task_id(r);
  char probe[16];
  ASSERT_TRUE(lumeo_test::eventually([&] { return ecm_read_vod_file(id, 0, sizeof probe, probe, 10) == 102436; }));
  ECM_TASK_INFO info{};
  ASSERT_EQ(0, ecm_get_task_info(id, &info));
  EXPECT_EQ(4u, info._state);
  netdownload_close(r);
  netdownload_set_download_interrupted_callback(nullptr, 0);
  EXPECT_EQ(1, g_interrupted_calls.load());
}

// How a play's only source answers, and what becomes of the play's task.
struct RefusalCase {
  const char *name;
  std::function<std::string(lumeo_test::NginxServer *, lumeo_test::HttpTestServer *)> serve;
  uint32 code;  // the failure code of the task; 0 where the task keeps trying
};

// A server whose every answer is `status`, counting the requests.
std::string answer_always(lumeo_test::HttpTestServer *s, int status, std::atomic<int32> *asked) {
  s->set_responder([status, asked](const lumeo_test::HttpTestRequest &, lumeo_test::HttpTestReply *reply) {
    asked->fetch_add(1);
    *reply = lumeo_test::HttpTestReply::status(status, "Connection: close\r\n");
    return true;
  });
  return s->url("/clip.mp4");
}

// The only source of a play refuses it for good: the play's task fails at once with the refusal's
// code and the reader tells its owner (260), with the engine's own retry counts. A refusal that
// may pass (a server error, a time-out, too many requests) leaves the task trying: it is still
// running after the origin was asked again.
TEST_F(NetReaderOverTasks, APlaysOnlySourceRefusingForGoodFailsItsTask) {
  std::atomic<int32> asked{0};
  const std::vector<RefusalCase> cases = {
      {"404", [](lumeo_test::NginxServer *n, lumeo_test::HttpTestServer *) { return n->url("/missing.mp4"); }, 404},
      {"410", [&](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s) { return answer_always(s, 410, &asked); },
       410},
      {"403", [&](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s) { return answer_always(s, 403, &asked); },
       403},
      {"connection refused",
       [](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *) {
         return "http://127.0.0.1:" + std::to_string(lumeo_test::pick_free_port()) + "/clip.mp4";
       },
       uint32(ECONNREFUSED)},
      {"redirect loop",
       [](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s) {
         const std::string url = s->url("/loop.mp4");
         s->set_responder([url](const lumeo_test::HttpTestRequest &, lumeo_test::HttpTestReply *reply) {
           *reply = lumeo_test::HttpTestReply::status(302, "Location: " + url + "\r\n");
           return true;
         });
         return url;
       },
       9253},
      {"500", [&](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s) { return answer_always(s, 500, &asked); },
       0},
      {"408", [&](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s) { return answer_always(s, 408, &asked); },
       0},
      {"429", [&](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s) { return answer_always(s, 429, &asked); },
       0},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_interrupted_calls = 0;
    asked = 0;
    netdownload_set_download_interrupted_callback(on_interrupted, 260);
    lumeo_test::HttpTestServer server;
    ASSERT_TRUE(server.start());
    const std::string url = c.serve(nginx_.get(), &server);
    NET_DOWNLOAD *r = netdownload_open(url.c_str());
    ASSERT_NE(nullptr, r);
    const ECM_TASK_ID id = netdownload_get_task_id(r);
    ECM_TASK_INFO info{};
    if (c.code != 0) {
      ASSERT_TRUE(within_minutes([&] { return g_interrupted_calls.load() > 0; })) << "the play still waits";
      EXPECT_EQ(260, g_interrupted_value.load());
      ASSERT_EQ(0, ecm_get_task_info(id, &info));
      EXPECT_EQ(4u, info._state);
      EXPECT_EQ(c.code, info._failed_code);
    } else {
      // Asked once, failed, waited its retry interval and asked again: still trying.
      ASSERT_TRUE(within_minutes([&] { return asked.load() >= 2; }));
      ASSERT_EQ(0, ecm_get_task_info(id, &info));
      EXPECT_NE(4u, info._state);
      EXPECT_EQ(0, g_interrupted_calls.load());
    }
    netdownload_close(r);
    netdownload_set_download_interrupted_callback(nullptr, 0);
  }
}

// A server that takes the play's connections and never answers, or answers every request with a
// server error: sources that may come back. The play gives them its idle count, here two seconds
// (the stored count is a minute), from its task's start, then its task fails and the reader tells
// its owner (260), though retries of the origin are still due.
TEST_F(NetReaderOverTasks, APlayThatGetsNoByteForItsIdleCountFailsItsTask) {
  struct Case {
    const char *name;
    bool silent;
  };
  for (const Case &c : {Case{"silent", true}, Case{"500", false}}) {
    SCOPED_TRACE(c.name);
    g_interrupted_calls = 0;
    netdownload_set_download_interrupted_callback(on_interrupted, 260);
    lumeo_test::Gate never;
    lumeo_test::HttpTestServer server;
    // Opened before the server stops, however the case ends.
    struct Release {
      lumeo_test::Gate &gate;
      ~Release() { gate.open(); }
    } release{never};
    server.set_responder([&](const lumeo_test::HttpTestRequest &, lumeo_test::HttpTestReply *reply) {
      if (c.silent) never.wait();
      *reply = lumeo_test::HttpTestReply::status(500, "Connection: close\r\n");
      return true;
    });
    ASSERT_TRUE(server.start());
    const std::string url = server.url("/clip.mp4");
    NET_DOWNLOAD *r = netdownload_open(url.c_str());
    ASSERT_NE(nullptr, r);
    ASSERT_TRUE(lumeo_test::eventually([] { return iec_check_running() != 0; }));
    // Retries of the origin stay due for longer than the test runs.
    lumeo_test::on_engine([] {
      _cm_settings_in_force()->_play_idle_ticks = 2;
      _cm_settings_in_force()->_max_orgin_res_retry_times = 100000;
    });
    ASSERT_TRUE(within_minutes([&] { return g_interrupted_calls.load() > 0; })) << "the play still waits";
    EXPECT_EQ(260, g_interrupted_value.load());
    ECM_TASK_INFO info{};
    ASSERT_EQ(0, ecm_get_task_info(netdownload_get_task_id(r), &info));
    EXPECT_EQ(4u, info._state);
    netdownload_close(r);
    netdownload_set_download_interrupted_callback(nullptr, 0);
  }
}

// One engine object over the real task manager, in real time.
struct RealPlay {
  lumeo_test::FakeAudioSink sink;
  lumeo_test::FrameRecorder frames{320, 240};
  lumeo_test::StateLog log;
  int32 handle = 0;

  RealPlay() {
    EXPECT_TRUE(lumeo_test::eventually([&] { return oxa_obj_creat(&handle) == 0; }));
    log.attach(handle);
    sink.attach(handle);
    frames.attach(handle);
  }
  // Every nonzero code the state callbacks carried, in order.
  std::vector<int32> codes() {
    std::vector<int32> out;
    for (const lumeo_test::StateChange &c : log.changes()) {
      if (c.code != 0) out.push_back(c.code);
    }
    return out;
  }
  void close() {
    if (closed_) return;
    closed_ = true;
    EXPECT_EQ(0, oxa_obj_close(handle));
    EXPECT_TRUE(lumeo_test::eventually([&] { return log.seen(OXA_STATE_CLOSED); }));
    EXPECT_TRUE(lumeo_test::eventually([] { return g_dec_task_is_running.load() == 0; }));
  }
  ~RealPlay() { close(); }

 private:
  bool closed_ = false;
};

class NetPlayOverTasks : public NetReaderOverTasks {
 protected:
  void SetUp() override {
    NetReaderOverTasks::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(0, oxa_obj_init(home_.path().c_str()));
    player_ = true;
  }
  void TearDown() override {
    if (player_) oxa_obj_uninit();
    NetReaderOverTasks::TearDown();
  }
  bool player_ = false;
};

// Once the engine runs: the platform's idle count stays as it is (days of ticks); a task a play
// reads from is given up after its stored count, here two ticks, and its origin after one retry.
void plays_give_up_soon() {
  ASSERT_TRUE(lumeo_test::eventually([] { return iec_check_running() != 0; }));
  lumeo_test::on_engine([] {
    ASSERT_GE(_cm_settings_in_force()->_status_idle_ticks, 999999u);
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1;
    _cm_settings_in_force()->_pipe_retry_interval_time = 0;
    _cm_settings_in_force()->_play_idle_ticks = 2;
  });
}

struct FailureCase {
  const char *name;
  std::function<std::string(lumeo_test::NginxServer *, lumeo_test::HttpTestServer *, const std::string &clip)> serve;
  int32 first;  // the first nonzero code the object reports
  int32 stop;   // the code of its stop, 0 where it stays in its state
};

// The range a request asks of a body of `total` bytes, and the head of a reply announcing it whole.
struct AskedRange {
  size_t from = 0, to = 0;
  std::string head;
};
AskedRange asked_range(const lumeo_test::HttpTestRequest &request, size_t total) {
  AskedRange r;
  r.to = total - 1;
  const std::string range = request.header("Range");
  const bool ranged = sscanf(range.c_str(), "bytes=%zu-%zu", &r.from, &r.to) >= 1;
  r.to = std::min(r.to, total - 1);
  r.head = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(r.from) + "-" +
                        std::to_string(r.to) + "/" + std::to_string(total) + "\r\n"
                  : std::string("HTTP/1.1 200 OK\r\n");
  r.head += "Content-Length: " + std::to_string(r.to - r.from + 1) + "\r\n\r\n";
  return r;
}

// A server holding the first `have` bytes of `data` while announcing `total`: each reply sends
// what it holds of the range asked (followed by `extra` bytes it never announced) and closes; a
// range starting beyond what it holds finds the connection closed.
void serve_faulty(lumeo_test::HttpTestServer *server, const std::string &data, size_t have, size_t total,
                  size_t extra) {
  server->set_responder([=](const lumeo_test::HttpTestRequest &request, lumeo_test::HttpTestReply *reply) {
    const AskedRange r = asked_range(request, total);
    if (r.from >= have) {
      *reply = lumeo_test::HttpTestReply::close_now();
      return true;
    }
    const size_t end = std::min(r.to + 1, have);
    *reply = lumeo_test::HttpTestReply::raw(r.head + data.substr(r.from, end - r.from) + std::string(extra, 'x'), true);
    return true;
  });
}

// URLs whose download fails end the play in bounded time: the failure is told with 260 in the state
// it came in, and an open awaiting the size then fails with 518; a body longer than its announced length plays as
// the announced bytes.
TEST_F(NetPlayOverTasks, FailedDownloadsEndThePlayWithTheirCode) {
  const std::string clip = lumeo_test::read_file(lumeo_test::media_clip("sync.flv"));
  ASSERT_GT(clip.size(), 200000u);
  const std::vector<FailureCase> cases = {
      {"announced length beyond the body", [](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s, const std::string &c) {
         serve_faulty(s, c, c.size(), c.size() + 0x40000, 0);
         return s->url("/long.flv");
       }, OXA_CODE_DOWNLOAD_INTERRUPTED, 0},
      {"body cut at the same point every time", [](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s, const std::string &c) {
         serve_faulty(s, c, c.size() / 2, c.size(), 0);
         return s->url("/cut.flv");
       }, OXA_CODE_DOWNLOAD_INTERRUPTED, 0},
      {"body beyond the announced length", [](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *s, const std::string &c) {
         serve_faulty(s, c, c.size(), c.size(), 0x40000);
         return s->url("/more.flv");
       }, OXA_CODE_END_OF_STREAM, OXA_CODE_END_OF_STREAM},
      {"404", [](lumeo_test::NginxServer *n, lumeo_test::HttpTestServer *, const std::string &) {
         return n->url("/missing.flv");
       }, OXA_CODE_DOWNLOAD_INTERRUPTED, OXA_CODE_OPEN_FAILED},
      {"connection refused", [](lumeo_test::NginxServer *, lumeo_test::HttpTestServer *, const std::string &) {
         return "http://127.0.0.1:" + std::to_string(lumeo_test::pick_free_port()) + "/clip.flv";
       }, OXA_CODE_DOWNLOAD_INTERRUPTED, OXA_CODE_OPEN_FAILED},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    lumeo_test::HttpTestServer server;
    ASSERT_TRUE(server.start());
    const std::string url = c.serve(nginx_.get(), &server, clip);
    RealPlay play;
    play.log.on_change = [&play](const lumeo_test::StateChange &change) {
      if (change.new_state == OXA_STATE_OPENED) oxa_obj_play(play.handle);
    };
    ASSERT_EQ(0, oxa_obj_load(play.handle, url.c_str()));
    plays_give_up_soon();
    ASSERT_TRUE(within_minutes([&] {
      return c.stop ? play.log.seen(OXA_STATE_STOPPED) : !play.codes().empty();
    })) << "still loading or playing";
    const std::vector<int32> codes = play.codes();
    EXPECT_EQ(c.first, codes.front());
    EXPECT_EQ(c.stop ? c.stop : codes.front(), codes.back());
    for (const lumeo_test::StateChange &change : play.log.changes()) {
      if (change.code == OXA_CODE_DOWNLOAD_INTERRUPTED) {
        EXPECT_EQ(change.old_state, change.new_state);
      }
    }
    if (c.first == OXA_CODE_END_OF_STREAM) {
      // The clip's six seconds to the end of their sound (see kClipSoundEnd), nothing of the bytes
      // past the announced end.
      const std::vector<lumeo_test::SinkPcm> sound = play.sink.pcm();
      ASSERT_FALSE(sound.empty());
      EXPECT_GE(sound.back().media_time, kClipSoundEnd);
      ASSERT_FALSE(play.frames.frames().empty());
      expect_in_order(play.frames.frames());
    }
    play.close();
  }
}

// A network input without a keyframe index cannot be sought: the seek is let go and the play goes
// on where it stood, to its end, instead of emptying its pipeline and standing still.
TEST_F(NetPlayOverTasks, ASeekTheInputCannotTakeLeavesThePlayGoingOn) {
  root_.write("sync.ts", lumeo_test::read_file(lumeo_test::media_clip("sync.ts")));
  RealPlay play;
  play.log.on_change = [&play](const lumeo_test::StateChange &change) {
    if (change.new_state == OXA_STATE_OPENED) oxa_obj_play(play.handle);
  };
  ASSERT_EQ(0, oxa_obj_load(play.handle, nginx_->url("/sync.ts").c_str()));
  ASSERT_TRUE(within_minutes([&] { return play.frames.frames().size() > 10; })) << "no pictures";
  const size_t before = play.frames.frames().size();
  oxa_obj_seek(play.handle, 4);
  ASSERT_TRUE(within_minutes([&] { return play.log.seen(OXA_STATE_STOPPED); }))
      << "the play stood still after " << play.frames.frames().size() << " pictures, the last "
      << play.frames.frames().back().number;
  EXPECT_FALSE(play.log.seen(OXA_STATE_SEEKING));
  EXPECT_EQ(std::vector<int32>{OXA_CODE_END_OF_STREAM}, play.codes());
  const std::vector<lumeo_test::ShownFrame> frames = play.frames.frames();
  EXPECT_GT(frames.size(), before + 25) << "pictures after the seek";
  expect_in_order(frames);
  play.close();
}

// The download-list task playing `url`, 0 when there is none.
ECM_TASK_ID task_of(const std::string &url) {
  std::string copy = url;
  ECM_EIGENVALUE query{ECM_TASK_URL, copy.data(), uint32(copy.size()), {}};
  ECM_TASK_ID id = 0;
  return ecm_get_task_id_by_eigenvalue(&query, &id) == 0 ? id : 0;
}

// A play's close ends its VOD-cache task and clears it away, whether the play reached its end or
// not: nothing of it is left in the list, and the next play of the URL makes a task of its own
// and plays to the end.
TEST_F(NetPlayOverTasks, AClosedPlayLeavesNoTaskAndTheNextPlayMakesItsOwn) {
  const std::string clip = lumeo_test::read_file(lumeo_test::media_clip("sync.flv"));
  root_.write("sync.flv", clip);
  const std::string url = nginx_->url("/sync.flv");
  struct Case {
    const char *name;
    bool to_the_end;  // else closed once pictures come
  };
  for (const Case &c : {Case{"closed at its end", true}, Case{"closed mid-play", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<ECM_TASK_ID> tasks;
    for (int n = 0; n < 2; ++n) {
      SCOPED_TRACE(n == 0 ? "first play" : "second play");
      const bool to_the_end = c.to_the_end || n == 1;
      RealPlay play;
      play.log.on_change = [&play](const lumeo_test::StateChange &change) {
        if (change.new_state == OXA_STATE_OPENED) oxa_obj_play(play.handle);
      };
      ASSERT_EQ(0, oxa_obj_load(play.handle, url.c_str()));
      ASSERT_TRUE(within_minutes([&] {
        return to_the_end ? play.log.seen(OXA_STATE_STOPPED) : play.frames.frames().size() > 10;
      })) << "neither stopped nor showing pictures";
      const ECM_TASK_ID id = task_of(url);
      EXPECT_GT(id, DT_VOD_TASK_ID_BASE) << "a VOD-cache task";
      tasks.push_back(id);
      if (to_the_end) {
        // The end of the file came through the task (see kClipSoundEnd).
        EXPECT_EQ(std::vector<int32>{OXA_CODE_END_OF_STREAM}, play.codes());
        const std::vector<lumeo_test::SinkPcm> sound = play.sink.pcm();
        ASSERT_FALSE(sound.empty());
        EXPECT_GE(sound.back().media_time, kClipSoundEnd);
        ASSERT_FALSE(play.frames.frames().empty());
        expect_in_order(play.frames.frames());
      }
      play.close();
      EXPECT_EQ(0u, task_of(url)) << "task " << id << " outlived its play";
      ECM_TASK_INFO info{};
      EXPECT_EQ(int32(DT_TASK_NOT_FOUND), ecm_get_task_info(id, &info));
    }
    EXPECT_NE(tasks[0], tasks[1]);
  }
}

}  // namespace

namespace {

// A clip served by nginx slower than it plays, the engine fetching over one connection, and an
// engine object playing it as soon as it opens.
struct SlowPlay {
  lumeo_test::TempDir root;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  RealPlay play;

  SlowPlay(const std::string &bytes, const char *rate) {
    root.write("slow.flv", bytes);
    lumeo_test::NginxOptions options;
    options.root = root.path();
    options.limit_rate = rate;
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    play.log.on_change = [this](const lumeo_test::StateChange &change) {
      if (change.new_state == OXA_STATE_OPENED) oxa_obj_play(play.handle);
    };
  }
  void load() {
    ASSERT_TRUE(nginx->ok()) << nginx->error();
    ASSERT_EQ(0, oxa_obj_load(play.handle, nginx->url("/slow.flv").c_str()));
    ASSERT_TRUE(lumeo_test::eventually([] { return iec_check_running() != 0; }));
    lumeo_test::on_engine([] {
      _cm_settings_in_force()->_max_pipe_num_each_server = 1;
      _cm_settings_in_force()->_max_pipe_num = 1;
      _cm_settings_in_force()->_max_server_pipe_num = 1;
    });
  }
};

// nginx sends the clip slower than it plays over one connection: after the first buffering the
// object plays, runs dry and buffers again, then plays on with its pictures in order.
TEST_F(NetPlayOverTasks, UnderARateLimitBelowTheClipsRateBuffersAndPlaysOn) {
  SlowPlay slow(lumeo_test::read_file(lumeo_test::media_clip("sync_30s.flv")), "20k");  // about 33 KB a second
  ASSERT_NO_FATAL_FAILURE(slow.load());
  RealPlay &play = slow.play;
  // Playing, buffering, playing, buffering again mid-play, playing again.
  const std::vector<int32> periods = {OXA_STATE_PLAYING, OXA_STATE_BUFFERING, OXA_STATE_PLAYING,
                                      OXA_STATE_BUFFERING, OXA_STATE_PLAYING};
  auto reached = [&] {
    std::vector<int32> states = play.log.new_states();
    auto at = states.begin();
    for (int32 want : periods) {
      at = std::find(at, states.end(), want);
      if (at == states.end()) return false;
      ++at;
    }
    return true;
  };
  ASSERT_TRUE(within_minutes(reached)) << "no stall mid-play and recovery";
  const size_t resumed_at = play.frames.frames().size();
  ASSERT_TRUE(within_minutes([&] { return play.frames.frames().size() > resumed_at + 25; }));
  for (const lumeo_test::StateChange &c : play.log.changes()) EXPECT_EQ(0, c.code);
  EXPECT_FALSE(play.log.seen(OXA_STATE_STOPPED));
  expect_in_order(play.frames.frames());
}

// A seek far past what has come: the engine fetches from the target and the play goes on from the
// target's keyframe, in order.
TEST_F(NetPlayOverTasks, ASeekIntoDataNotYetDownloadedPlaysOnFromTheTarget) {
  SlowPlay slow(lumeo_test::read_file(lumeo_test::media_clip("sync_30s.flv")), "20k");
  ASSERT_NO_FATAL_FAILURE(slow.load());
  RealPlay &play = slow.play;
  ASSERT_TRUE(within_minutes([&] { return play.frames.frames().size() > 25; }));
  const size_t before = play.frames.frames().size();
  ASSERT_LT(play.frames.frames().back().number, 250) << "the target lies beyond what has come";
  oxa_obj_seek(play.handle, 25);
  ASSERT_TRUE(within_minutes([&] {
    std::vector<lumeo_test::ShownFrame> f = play.frames.frames();
    return f.size() > before && f.back().number >= 25 * 25 + 50;
  })) << "no pictures from the target";
  std::vector<lumeo_test::ShownFrame> frames = play.frames.frames();
  // Pictures already on their way when the seek came may still show; the target's come after.
  auto first = std::find_if(frames.begin() + long(before), frames.end(),
                            [](const lumeo_test::ShownFrame &f) { return f.number >= 24 * 25; });
  ASSERT_NE(first, frames.end());
  EXPECT_LE(first->number, 26 * 25) << "the keyframe at or after the target";
  expect_in_order(std::vector<lumeo_test::ShownFrame>(first, frames.end()));
  for (const lumeo_test::StateChange &c : play.log.changes()) EXPECT_EQ(0, c.code);
  // The engine asked nginx for the target's part before the bytes between had come.
  bool ranged = false;
  for (const lumeo_test::NginxRequest &r : slow.nginx->requests()) ranged = ranged || !r.range.empty();
  EXPECT_TRUE(ranged);
}

}  // namespace

namespace {

// The play records the engine's stop reports carried, in order.
std::mutex g_stop_lock;
std::vector<VOD_STOP_STAT> g_stops;
int32 (*g_stop_report)(P2SP_TASK *, const VOD_STOP_STAT *) = nullptr;

int32 keep_stop_report(P2SP_TASK *task, const VOD_STOP_STAT *stat) {
  if (stat != nullptr) {
    std::lock_guard<std::mutex> guard(g_stop_lock);
    g_stops.push_back(*stat);
  }
  return g_stop_report(task, stat);
}

// The time of each chunk of sound on its way to the audio output the player bound, which still
// gets each.
class SoundRecorder {
 public:
  void attach_before(int32 handle) {
    oxa_obj_get_render_callback_function(handle, OXA_RDR_AUDIO_PCM, &next_, &next_user_);
    oxa_obj_set_render_callback_function(handle, OXA_RDR_AUDIO_PCM, callback, this);
  }
  std::vector<int64> times() {
    std::lock_guard<std::mutex> guard(lock_);
    return times_;
  }

 private:
  static int32 callback(void *user, void *argument) {
    SoundRecorder *r = static_cast<SoundRecorder *>(user);
    {
      std::lock_guard<std::mutex> guard(r->lock_);
      r->times_.push_back(static_cast<OXA_RDR_AUDIO *>(argument)->time);
    }
    return r->next_ ? r->next_(r->next_user_, argument) : 0;
  }
  std::mutex lock_;
  std::vector<int64> times_;
  OXA_RENDER_CALLBACK next_ = nullptr;
  void *next_user_ = nullptr;
};

// The application's player over the real task manager, engine and server: both clocks real, as
// the download engine's timers read the platform's clock. Records the frame number of each
// picture handed to the window, the one on screen whenever the test looks, and the state of each
// event.
class VrnOverTasks : public NetReaderOverTasks {
 protected:
  void SetUp() override {
    NetReaderOverTasks::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    host_ = std::make_unique<lumeo_test::VrnHost>(false, false, nullptr);
    lumeo_test::play_on_opened(&watcher_);
    player_ = host_->create(&watcher_);
    ASSERT_NE(nullptr, player_);
    shown_.attach_before(player_->engine);
    heard_.attach_before(player_->engine);
    std::lock_guard<std::mutex> guard(g_stop_lock);
    g_stops.clear();
  }
  void TearDown() override {
    if (player_ && !watcher_.destroyed) {
      EXPECT_TRUE(host_->close(player_, &watcher_));
    }
    if (g_stop_report) {
      lumeo_test::on_engine([] { g_engine_links.emb_reporter_common_stop_task = g_stop_report; });
      g_stop_report = nullptr;
    }
    host_.reset();
    NetReaderOverTasks::TearDown();
  }
  void load(const std::string &url) {
    VRN_LOAD_INFO info{};
    snprintf(info.url, sizeof info.url, "%s", url.c_str());
    snprintf(info.name, sizeof info.name, "net");
    info.source_type = 5;
    ASSERT_EQ(0, vrn_send_cmd(player_, VRN_CMD_LOAD, &info));
    ASSERT_TRUE(lumeo_test::eventually([] { return iec_check_running() != 0; }));
    lumeo_test::on_engine([] {
      if (g_stop_report == nullptr) g_stop_report = g_engine_links.emb_reporter_common_stop_task;
      g_engine_links.emb_reporter_common_stop_task = keep_stop_report;
    });
  }
  // Runs the main loop until the play finished or failed, reading the screen whenever a picture
  // came since its last look: how many it sees depends on how often it gets to look.
  bool play_to_the_end() {
    VideoView *view = lumeo_test::video_view_of(player_->video_window);
    uint32 presented = 0;
    return host_->run_until([&] {
      if (view->presented_frames() != presented) {
        presented = view->presented_frames();
        const int32 n = number_on_screen();
        if (numbers_.empty() || numbers_.back() != n) numbers_.push_back(n);
      }
      return finished() || !watcher_.errors.empty();
    }, 120000000);
  }
  bool finished() const {
    return std::any_of(watcher_.events.begin(), watcher_.events.end(),
                       [](const lumeo_test::VrnEvent &e) { return e.event == VRN_EVENT_FINISHED; });
  }
  // The sync clip's bars fill its picture, which fills the window's 640x480 pixels at scale 2.
  static int32 number_on_screen() {
    host_display_pass(nullptr);
    const SD_BITMAP *f = host_display_frame();
    std::vector<uint8_t> row(320);
    for (int32 x = 0; x < 320; ++x) {
      row[size_t(x)] = uint8_t(lumeo_test::green(lumeo_test::VideoHost::at(f, 2 * x + 1, 240)));
    }
    return lumeo_test::frame_number_from_luma(row.data(), 320, 0);
  }
  // The states the events carried, repeats folded.
  std::vector<int32> states() const {
    std::vector<int32> out;
    for (const lumeo_test::VrnEvent &e : watcher_.events) {
      if (e.event == VRN_EVENT_STATE_CHANGED && (out.empty() || out.back() != e.state)) out.push_back(e.state);
    }
    return out;
  }
  // Buffering periods after the first, which the play's start always has (the player reports
  // playing before it).
  int32 mid_play_bufferings() const {
    const std::vector<int32> s = states();
    auto played = std::find(s.begin(), s.end(), int32(VRN_STATE_PLAYING));
    const int32 n = int32(std::count(played, s.end(), int32(VRN_STATE_BUFFERING)));
    return n > 0 ? n - 1 : 0;
  }
  std::vector<VOD_STOP_STAT> stops() {
    std::lock_guard<std::mutex> guard(g_stop_lock);
    return g_stops;
  }

  std::unique_ptr<lumeo_test::VrnHost> host_;
  lumeo_test::VrnWatcher watcher_;
  VRN_PLAYER *player_ = nullptr;
  // The frame numbers of the pictures the window was given, each one.
  std::vector<int32> presented() {
    std::vector<int32> out;
    for (const lumeo_test::ShownFrame &f : shown_.frames()) out.push_back(f.number);
    return out;
  }
  // The window shows what it was given: the screen's samples in order, and the last picture given
  // reaches the screen (its hand-over may still be on its way when the play reports its end).
  void expect_on_screen() {
    EXPECT_TRUE(std::is_sorted(numbers_.begin(), numbers_.end()));
    EXPECT_TRUE(host_->run_until([&] {
      const std::vector<int32> given = presented();
      return !given.empty() && number_on_screen() == given.back();
    })) << "the screen shows " << number_on_screen() << ", not the last picture given";
  }

  std::vector<int32> numbers_;
  lumeo_test::FrameRecorder shown_{320, 240};
  SoundRecorder heard_;
};

// The indexed FLV from nginx through the application's player: it plays to its end, its sound
// whole and its pictures in order, and nginx sends the clip once: the engine is the only fetcher.
TEST_F(VrnOverTasks, IndexedFlvFromNginxPlaysToTheEnd) {
  lumeo_test::TempDir root;
  const std::string clip = lumeo_test::read_file(lumeo_test::media_clip("sync.flv"));
  root.write("sync.flv", clip);
  lumeo_test::NginxOptions options;
  options.root = root.path();
  lumeo_test::NginxServer nginx(options);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  ASSERT_NO_FATAL_FAILURE(load(nginx.url("/sync.flv")));
  ASSERT_TRUE(play_to_the_end()) << "neither finished nor failed";
  EXPECT_TRUE(finished());
  EXPECT_TRUE(watcher_.errors.empty());
  expect_on_screen();
  // Ten pictures apart show the picture moved.
  const std::vector<int32> given = presented();
  ASSERT_GE(given.size(), 10u) << "of the clip's 150 pictures";
  EXPECT_TRUE(std::is_sorted(given.begin(), given.end()));
  // The end came through the engine: the application's output was given the sound to its end
  // (see kClipSoundEnd).
  const std::vector<int64> heard = heard_.times();
  ASSERT_FALSE(heard.empty());
  EXPECT_GE(heard.back(), kClipSoundEnd);
  const std::vector<lumeo_test::NginxRequest> requests = nginx.requests();
  ASSERT_FALSE(requests.empty());
  uint64_t sent = 0;
  for (const lumeo_test::NginxRequest &r : requests) {
    EXPECT_EQ("GET /sync.flv HTTP/1.1", r.request);
    // The engine's pipes name themselves so; FFmpeg reading the URL itself would say "Lavf/...".
    EXPECT_EQ("Mozilla/4.0", r.user_agent);
    sent += r.body_bytes;
  }
  // One fetcher: a second one reading the URL by itself would have the whole clip sent again (the
  // engine's own pipes may overlap a little where their ranges meet).
  EXPECT_LT(sent, 2 * clip.size());
}

}  // namespace

namespace {

// A server whose body stalls at `cut`, its connection open, until the test lets it go on; a range
// starting there or beyond waits for the release before its reply.
class StalledServer {
 public:
  StalledServer(const std::string &data, size_t cut) {
    server.set_responder([this, data, cut](const lumeo_test::HttpTestRequest &request, lumeo_test::HttpTestReply *reply) {
      const AskedRange r = asked_range(request, data.size());
      if (r.from >= cut) gate_.wait();
      const size_t split = std::clamp(cut, r.from, r.to + 1);
      reply->pieces = {r.head + data.substr(r.from, split - r.from), data.substr(split, r.to + 1 - split)};
      reply->between_pieces = [this] { gate_.wait(); };
      return true;
    });
  }
  ~StalledServer() { release(); }
  void release() { gate_.open(); }

 private:
  lumeo_test::Gate gate_;

 public:
  lumeo_test::HttpTestServer server;  // last: it stops, its waits released, before the rest goes
};

// The body stalls mid-play for three seconds: the player buffers once after it played, plays on
// to the end with its pictures in order, and the play record the engine reports at the stop
// counts that one period (words 7-10) and nothing else of the buffering words.
TEST_F(VrnOverTasks, AStallMidBodyIsOneBufferingPeriodInThePlayRecord) {
  const std::string clip = lumeo_test::read_file(lumeo_test::media_clip("sync_30s.flv"));
  // Past what the first buffering waits for, with or without a known bitrate.
  const size_t cut = clip.size() * 2 / 5;
  ASSERT_GT(cut, 0x50000u);
  StalledServer stalled(clip, cut);
  ASSERT_TRUE(stalled.server.start());
  ASSERT_NO_FATAL_FAILURE(load(stalled.server.url("/stall.flv")));
  ASSERT_TRUE(host_->run_until([&] { return mid_play_bufferings() > 0 || !watcher_.errors.empty(); }, 120000000));
  ASSERT_TRUE(watcher_.errors.empty());
  const int64 stalled_at = oxa_get_time_in_microsecond();
  ASSERT_TRUE(host_->run_until([&] { return oxa_get_time_in_microsecond() - stalled_at >= 3000000; }));
  stalled.release();
  ASSERT_TRUE(play_to_the_end()) << "neither finished nor failed";
  EXPECT_TRUE(finished());
  EXPECT_TRUE(watcher_.errors.empty());
  expect_on_screen();
  const std::vector<int32> given = presented();
  EXPECT_TRUE(std::is_sorted(given.begin(), given.end()));
  ASSERT_FALSE(given.empty());
  EXPECT_GE(given.back(), 740);
  EXPECT_EQ(1, mid_play_bufferings());
  const std::vector<int32> s = states();

  EXPECT_TRUE(host_->close(player_, &watcher_));
  // The reader lets go of its task after the application heard the player was gone.
  ASSERT_TRUE(lumeo_test::eventually([&] { return !stops().empty(); }));
  const std::vector<VOD_STOP_STAT> reports = stops();
  ASSERT_EQ(1u, reports.size());
  const uint32 *word = reports[0]._counters - 2;  // the counters are the record's words 2-16
  EXPECT_EQ(1u, word[7]);
  EXPECT_GE(word[8], 3u) << "the stall's seconds";
  EXPECT_EQ(word[8], word[9]);
  EXPECT_EQ(word[8], word[10]);
  for (int32 w : {4, 5, 6, 11, 12, 13, 14, 15, 16}) EXPECT_EQ(0u, word[w]) << "word " << w;
}

// Sound alone behind a stall: the player buffers where the body stops and plays on once the rest
// comes. Without pictures no packet count ends the buffering, and the sound queued before the
// stall fills the packet queue before the end of the file, so demultiplexing never stops either.
TEST_F(VrnOverTasks, Mp3BehindAStallPlaysOn) {
  const std::string clip = lumeo_test::read_file(lumeo_test::media_clip("tone_100s_320k.mp3"));
  // Past the first buffering (five seconds at the 2 Mbit/s the engine answers for media it cannot
  // index), with more sound after it than the packet queue holds.
  const size_t cut = 0x190000;
  ASSERT_GT(clip.size() - cut, size_t(40000) * 53);
  StalledServer stalled(clip, cut);
  ASSERT_TRUE(stalled.server.start());
  ASSERT_NO_FATAL_FAILURE(load(stalled.server.url("/tone.mp3")));
  ASSERT_TRUE(host_->run_until([&] { return mid_play_bufferings() > 0 || !watcher_.errors.empty(); }, 60000000));
  ASSERT_TRUE(watcher_.errors.empty());
  stalled.release();
  ASSERT_TRUE(host_->run_until([&] { return states().back() == VRN_STATE_PLAYING || !watcher_.errors.empty(); },
                               60000000))
      << "still buffering";
  EXPECT_TRUE(watcher_.errors.empty());
  EXPECT_EQ(1, mid_play_bufferings());
  EXPECT_FALSE(finished());
}

}  // namespace
