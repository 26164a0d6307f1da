// Engine objects playing URLs over the VOD double in virtual time: the hooks as the only road
// to the data, nested inputs refused, packed descriptors, failed tasks, buffering of sound-only
// media, and closes at every stage of a network input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "player/decode/dec_proxy.h"
#include "player/input/flv_index.h"
#include "player/input/io_proxy.h"
#include "player/input/net_download.h"
#include "player/control/oxa_player.h"
#include "support/player/playback_session.h"
#include "support/player/reporter_double.h"
#include "support/player/settings_double.h"
#include "support/player/vod_double.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::clip;
using lumeo_test::expect_in_window;
using lumeo_test::expect_increasing;
using lumeo_test::kSecond;
using lumeo_test::Session;
using lumeo_test::StateChange;
using lumeo_test::VirtualPlayback;

// A listener nobody should ever connect to.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = lumeo_test::listen_loopback(4, &port);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  bool connected() const {
    int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c >= 0) close(c);
    return c >= 0;
  }
};

constexpr uint64 kTail = 0x10000;

// A mark at whole refill steps (reads wait for all the bytes they ask for), near share of size.
uint64 mark(uint64 size, double share) {
  uint64 steps = static_cast<uint64>(static_cast<double>(size) * share) / NET_DOWNLOAD_READ_SIZE;
  return (steps ? steps : 1) * NET_DOWNLOAD_READ_SIZE;
}

// What the engine's index parser reports: bits per second of the whole file.
uint32 bitrate(const std::string &path, int32 seconds) {
  return static_cast<uint32>(lumeo_test::read_file(path).size() * 8 / static_cast<uint64>(seconds));
}

// Word w of the statistics record handed to the task at close.
int32 word(int32 w) {
  std::vector<lumeo_test::VodCall> reports = lumeo_test::vod_calls("report");
  if (reports.empty() || reports.back().data.size() < static_cast<size_t>(4 * w + 4)) return -1;
  const uint8 *p = reports.back().data.data() + 4 * w;
  return static_cast<int32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32>(p[3]) << 24);
}

class NetPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    lumeo_test::vod_reset();
    lumeo_test::vod_set_tail(kTail);
    lumeo_test::clear_reported_actions();
    lumeo_test::clear_settings();
    ASSERT_EQ(oxa_obj_init(dir.path().c_str()), 0);
  }
  void TearDown() override { oxa_obj_uninit(); }

  std::string url(const char *name) { return "http://127.0.0.1:" + std::to_string(listener.port) + "/" + name; }

  // Loads the URL and runs until the object opened or failed.
  bool load(Session &s, const std::string &u) {
    if (oxa_obj_load(s.handle, u.c_str()) != 0) return false;
    return clock.run_until([&] { return s.log.seen(OXA_STATE_OPENED) || s.log.seen(OXA_STATE_STOPPED); },
                           30 * kSecond);
  }

  // Serves the clip with only whole refill steps near share of it downloaded, loads and plays it.
  bool play_held(Session &s, const std::string &path, int32 seconds, double share, const char *name) {
    lumeo_test::vod_serve(path);
    lumeo_test::vod_set_available(mark(lumeo_test::read_file(path).size(), share));
    lumeo_test::vod_set_bitrate(bitrate(path, seconds));
    return load(s, url(name)) && s.log.seen(OXA_STATE_OPENED) && oxa_obj_play(s.handle) == 0;
  }

  int32 stop_code(Session &s) {
    for (const StateChange &c : s.log.changes()) {
      if (c.new_state == OXA_STATE_STOPPED) return c.code;
    }
    return -1;
  }

  VirtualPlayback clock;
  lumeo_test::TempDir dir;
  Listener listener;
};

TEST_F(NetPlayback, AUrlPlaysThroughTheHooksOnly) {
  lumeo_test::vod_serve(clip("sync.flv"));
  Session s(&clock);
  ASSERT_TRUE(load(s, url("clip.flv")));
  ASSERT_TRUE(s.log.seen(OXA_STATE_OPENED));
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED));
  EXPECT_EQ(stop_code(s), OXA_CODE_END_OF_STREAM);
  s.close();
  expect_increasing(s.frames.frames(), "sync.flv");
  EXPECT_GE(s.frames.frames().size(), 140u);
  // In virtual time decoding keeps up: the play ends with its sound, after the last picture.
  ASSERT_FALSE(s.frames.frames().empty());
  EXPECT_EQ(149, s.frames.frames().back().number);
  expect_in_window(s, "sync.flv", 5);
  EXPECT_FALSE(listener.connected()) << "the URL's port never sees a connection";

  EXPECT_EQ(lumeo_test::vod_count("stop"), 1);
  EXPECT_GE(lumeo_test::vod_count("clear"), 1);
  std::vector<lumeo_test::VodCall> reports = lumeo_test::vod_calls("report");
  ASSERT_EQ(reports.size(), 1u) << "the statistics go to the task at close";
  EXPECT_EQ(reports[0].data.size(), 72u);
  int32 pairs = 0;
  for (const lumeo_test::ReportedAction &a : lumeo_test::reported_actions()) {
    if (a.subtype == 1 && (a.action == 1 || a.action == 2)) pairs++;
  }
  EXPECT_EQ(pairs, 2) << "the reader's own two actions";
}

TEST_F(NetPlayback, NestedInputsOfDownloadedMediaAreNeverOpened) {
  Listener second;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  uint16_t udp = lumeo_test::pick_free_port();
  struct Case {
    const char *name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2,\nhttp://127.0.0.1:" +
                        std::to_string(second.port) + "/seg.ts\n#EXTINF:2,\n" + fifo + "\n#EXT-X-ENDLIST\n"},
      {"list.ffconcat", "ffconcat version 1.0\nfile '" + fifo + "'\nfile 'http://127.0.0.1:" +
                            std::to_string(second.port) + "/b.ts'\n"},
      {"stream.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " +
                         std::to_string(udp) + " RTP/AVP 96\na=rtpmap:96 H264/90000\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lumeo_test::vod_reset();
    lumeo_test::vod_serve(dir.write(c.name, c.body));
    Session s(&clock);
    ASSERT_TRUE(load(s, url(c.name)));
    EXPECT_TRUE(s.log.seen(OXA_STATE_STOPPED));
    EXPECT_EQ(stop_code(s), OXA_CODE_OPEN_FAILED);
    s.close();
    EXPECT_FALSE(listener.connected());
    EXPECT_FALSE(second.connected()) << "nothing connects";
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_LT(w, 0) << "the FIFO was opened for reading";
    EXPECT_EQ(errno, ENXIO);
    if (w >= 0) close(w);
  }
}

TEST_F(NetPlayback, ADownloadTaskPlaysFromItsDescriptor) {
  lumeo_test::vod_serve(clip("sync.flv"));
  std::vector<uint8> descriptor(OXA_DOWNLOAD_TASK_BYTES, 0);
  std::string text = "http://127.0.0.1:9/movie.flv";
  memcpy(descriptor.data() + OXA_DOWNLOAD_TASK_URL, text.data(), text.size());
  descriptor[OXA_DOWNLOAD_TASK_ID] = 7;
  Session s(&clock);
  EXPECT_EQ(oxa_obj_load_by_movie_info(s.handle, nullptr), 1);
  ASSERT_EQ(oxa_obj_load_by_movie_info(s.handle, descriptor.data()), 0);
  ASSERT_TRUE(clock.run_until([&] { return s.log.seen(OXA_STATE_OPENED) || s.log.seen(OXA_STATE_STOPPED); },
                              30 * kSecond));
  ASSERT_TRUE(s.log.seen(OXA_STATE_OPENED));
  std::vector<lumeo_test::VodCall> resumed = lumeo_test::vod_calls("resume");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].task, 7u) << "the descriptor's task plays";
  const char *packed = oxa_obj_find(s.handle)->url;
  EXPECT_EQ(strncmp(packed, OXA_IO_MARKER_PREFIX, strlen(OXA_IO_MARKER_PREFIX)), 0);
  EXPECT_EQ(io_interrupt_asked(packed), 0) << "the query finds the loading object by its packed URL";
  EXPECT_EQ(io_interrupt_asked("http://task-descriptor.invalid/1l/2324/"), 1);
  ASSERT_EQ(oxa_obj_play(s.handle), 0);
  ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() > 30; }, 30 * kSecond));
  s.close();
  expect_increasing(s.frames.frames(), "descriptor");
}

// Fault 1: typed marker URLs never become addresses.
TEST_F(NetPlayback, TypedMarkerUrlsOpenNothing) {
  lumeo_test::vod_serve(clip("sync.flv"));
  std::vector<uint8> live(OXA_DOWNLOAD_TASK_BYTES, 0);
  live[OXA_DOWNLOAD_TASK_ID] = 7;
  const std::string p = OXA_IO_MARKER_PREFIX;
  const std::vector<std::string> typed = {
      p + std::to_string(reinterpret_cast<uintptr_t>(live.data())) + "l/2324/",
      p + "9876543210987l/2324/http://127.0.0.1:9/a.flv",
      p + "0l/2324/",
      p + "18446744073709551615l/2324/",
      p + "xyzl/2324/",
      p,
      p + std::string(980, '7'),
  };
  for (const std::string &u : typed) {
    SCOPED_TRACE(u.substr(0, 80));
    Session s(&clock);
    ASSERT_TRUE(load(s, u));
    EXPECT_EQ(stop_code(s), OXA_CODE_OPEN_FAILED);
    s.close();
  }
  EXPECT_EQ(lumeo_test::vod_count("resume"), 0);
  EXPECT_EQ(lumeo_test::vod_count("create"), 0);
}

// Fault 3: a task that fails before its size is known ends the open.
TEST_F(NetPlayback, ATaskFailingBeforeItsSizeFailsTheOpenWithinASecond) {
  lumeo_test::vod_serve(clip("sync.flv"));
  lumeo_test::vod_set_size_delay(INT64_MAX / 2);
  lumeo_test::vod_set_task_state(NET_ECM_TASK_FAILED);
  Session s(&clock);
  ASSERT_EQ(oxa_obj_load(s.handle, url("clip.flv").c_str()), 0);
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED, kSecond));
  EXPECT_EQ(stop_code(s), OXA_CODE_OPEN_FAILED);
  s.close();
}

TEST_F(NetPlayback, ATaskFailingMidPlayIsToldInTheCurrentState) {
  Session s(&clock);
  ASSERT_TRUE(play_held(s, clip("sync_30s.flv"), 30, 0.5, "clip.flv"));
  ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() > 10; }, 30 * kSecond));
  lumeo_test::vod_set_task_state(NET_ECM_TASK_FAILED);
  lumeo_test::vod_script_read({5});
  ASSERT_TRUE(clock.run_until(
      [&] {
        for (const StateChange &c : s.log.changes()) {
          if (c.code == OXA_CODE_DOWNLOAD_INTERRUPTED) return true;
        }
        return false;
      },
      30 * kSecond));
  for (const StateChange &c : s.log.changes()) {
    if (c.code == OXA_CODE_DOWNLOAD_INTERRUPTED) {
      EXPECT_EQ(c.old_state, c.new_state);
    }
  }
  s.close();
}

// Fault 4: sound-only media leave buffering once the input holds enough.
TEST_F(NetPlayback, SoundOnlyMediaRecoverFromAStall) {
  Session s(&clock);
  ASSERT_TRUE(play_held(s, clip("tone_60s.mp3"), 60, 0.5, "tone.mp3"));
  ASSERT_TRUE(clock.run_until(
      [&] {
        std::vector<int32> states = s.log.new_states();
        auto playing = std::find(states.begin(), states.end(), OXA_STATE_PLAYING);
        return playing != states.end() && std::find(playing, states.end(), OXA_STATE_BUFFERING) != states.end() &&
               s.log.count(OXA_STATE_BUFFERING) >= 2;
      },
      60 * kSecond))
      << "a stall mid-play buffers";
  lumeo_test::vod_set_available(UINT64_MAX);
  int32 playing = s.log.count(OXA_STATE_PLAYING);
  ASSERT_TRUE(clock.run_until([&] { return s.log.count(OXA_STATE_PLAYING) > playing; }, 30 * kSecond))
      << "the stall ends";
  ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED, 120 * kSecond));
  EXPECT_EQ(stop_code(s), OXA_CODE_END_OF_STREAM);
  s.close();

  // The statistics the task gets count the periods after the initial buffering.
  ASSERT_EQ(lumeo_test::vod_count("report"), 1);
  const int32 periods = s.log.count(OXA_STATE_BUFFERING) - 1;
  EXPECT_GE(periods, 1);
  EXPECT_EQ(word(7), periods);
  EXPECT_GE(word(8), word(9));
  EXPECT_GE(word(9), word(10));
  int32 gaps = 0;
  for (int32 w = 11; w <= 16; w++) gaps += word(w);
  EXPECT_LE(gaps, periods);
}

TEST_F(NetPlayback, ASeekIntoDataNotYetDownloadedPlaysOnFromTheTarget) {
  std::string path = clip("sync_30s.flv");
  // The keyframe index moves to the first keyframe after the interval that holds the target.
  FLV_INDEX index = {};
  ASSERT_EQ(flv_index_read_file(&index, path.c_str()), 0);
  const int64 position = flv_index_seek_position(&index, 25000);
  int32 key = -1;
  for (int32 i = 0; i < index.count; i++) {
    if (static_cast<int64>(index.filepositions[i]) == position) key = static_cast<int32>(index.times[i] * 25 + 0.5);
  }
  flv_index_free(&index);
  ASSERT_GT(key, 25 * 25);
  struct Case {
    const char *name;
    int64 downloaded_past_target;  // -1: the download stays well before the target
  };
  // With a little of the target downloaded the input still waits for whole reads: as dry.
  const Case cases[] = {{"far behind", -1}, {"just past the target", 3 * 0x4000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lumeo_test::vod_reset();
    lumeo_test::vod_set_tail(kTail);
    Session s(&clock);
    ASSERT_TRUE(play_held(s, path, 30, 0.4, "clip.flv"));
    ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() > 25; }, 30 * kSecond));
    size_t before = s.frames.frames().size();
    if (c.downloaded_past_target >= 0)
      lumeo_test::vod_set_available(static_cast<uint64>(position + c.downloaded_past_target));
    oxa_obj_seek(s.handle, 25);
    ASSERT_TRUE(clock.run_until([&] { return s.log.count(OXA_STATE_BUFFERING) >= 2; }, 30 * kSecond))
        << "the target's data is missing";
    clock.run_for(2 * kSecond);
    lumeo_test::vod_set_available(UINT64_MAX);
    ASSERT_TRUE(s.run_to(OXA_STATE_STOPPED, 60 * kSecond));
    EXPECT_EQ(stop_code(s), OXA_CODE_END_OF_STREAM);
    s.close();
    std::vector<lumeo_test::ShownFrame> frames = s.frames.frames();
    ASSERT_GT(frames.size(), before + 50);
    // Pictures already on their way when the seek came may still show; the target's come after.
    auto first = std::find_if(frames.begin() + static_cast<long>(before), frames.end(),
                              [](const lumeo_test::ShownFrame &f) { return f.number > 300; });
    ASSERT_NE(first, frames.end());
    std::vector<lumeo_test::ShownFrame> after(first, frames.end());
    EXPECT_EQ(after.front().number, key);
    // The wait after the seek is timed as the seek's, not as a buffering period.
    EXPECT_EQ(word(3), 1);
    EXPECT_GE(word(4), 2);
    EXPECT_EQ(word(5), word(4)) << "one seek: its wait is the longest";
    EXPECT_EQ(word(6), word(4)) << "and the shortest";
    EXPECT_EQ(word(7), 0);
    // Every picture from the target's keyframe on shows, in order.
    for (size_t i = 1; i < after.size(); i++) {
      ASSERT_EQ(after[i].number, after[i - 1].number + 1) << "at " << i;
    }
    EXPECT_GE(after.back().number, 740);
  }
}

// At the end of a buffering the sound restarts within 2 ms; pictures already decoded must follow
// as soon, or the decoder, waiting for a free buffer, judges the next ones late against the sound
// and thins them out. The end falls at three phases of the threads' 50 ms beat.
TEST_F(NetPlayback, QueuedPicturesRestartWithTheSoundWhenABufferingEnds) {
  const std::string path = clip("sync_30s.flv");
  FLV_INDEX index = {};
  ASSERT_EQ(flv_index_read_file(&index, path.c_str()), 0);
  const int64 position = flv_index_seek_position(&index, 25000);
  flv_index_free(&index);
  for (int64 offset : {int64{0}, int64{20000}, int64{40000}}) {
    SCOPED_TRACE(offset);
    lumeo_test::vod_reset();
    lumeo_test::vod_set_tail(kTail);
    Session s(&clock);
    ASSERT_TRUE(play_held(s, path, 30, 0.4, "clip.flv"));
    ASSERT_TRUE(clock.run_until([&] { return s.frames.frames().size() > 25; }, 30 * kSecond));
    // A little past the target: pictures are decoded and wait while the input is dry.
    lumeo_test::vod_set_available(static_cast<uint64>(position + 3 * 0x4000));
    oxa_obj_seek(s.handle, 25);
    ASSERT_TRUE(clock.run_until([&] { return s.log.count(OXA_STATE_BUFFERING) >= 2; }, 30 * kSecond));
    clock.run_for(2 * kSecond + offset);
    const size_t shown = s.frames.frames().size();
    lumeo_test::vod_set_available(UINT64_MAX);
    int64 resumed = -1;
    ASSERT_TRUE(clock.run_until(
        [&] {
          std::vector<StateChange> changes = s.log.changes();
          if (changes.back().new_state == OXA_STATE_PLAYING) resumed = changes.back().at;
          return resumed >= 0 && s.frames.frames().size() > shown;
        },
        10 * kSecond));
    EXPECT_LE(s.frames.frames()[shown].shown_at - resumed, 10000) << "the pictures restarted after the sound";
    s.close();
  }
}

struct CloseCase {
  const char *name;
  int64 size_delay;
  double available;  // share of the file
  bool play;
  int32 seek;        // seconds, -1 none
  int32 until_state; // run until this state was seen (0: not at all)
  bool reported;     // the statistics reach the task
};

TEST_F(NetPlayback, CloseEndsEveryStageWithinAVirtualSecond) {
  std::string path = clip("sync_30s.flv");
  const uint64 size = lumeo_test::read_file(path).size();
  const std::vector<CloseCase> cases = {
      {"opening", 0, 1.0, false, -1, 0, true},
      {"awaiting the size", INT64_MAX / 2, 1.0, false, -1, OXA_STATE_OPENING, true},
      {"waiting for missing bytes", 0, 0.02, false, -1, OXA_STATE_OPENING, true},
      {"playing", 0, 1.0, true, -1, OXA_STATE_PLAYING, true},
      {"buffering", 0, 0.4, true, -1, OXA_STATE_BUFFERING, true},
      {"after a seek into missing data", 0, 0.4, true, 25, OXA_STATE_PLAYING, true},
  };
  for (const CloseCase &c : cases) {
    SCOPED_TRACE(c.name);
    lumeo_test::vod_reset();
    lumeo_test::vod_set_tail(kTail);
    lumeo_test::vod_serve(path);
    lumeo_test::vod_set_size_delay(c.size_delay);
    lumeo_test::vod_set_bitrate(bitrate(path, 30));
    lumeo_test::vod_set_available(c.available < 0.1 ? static_cast<uint64>(static_cast<double>(size) * c.available)
                                                    : mark(size, c.available));
    Session s(&clock);
    const int64 loaded_at = time(nullptr);
    ASSERT_EQ(oxa_obj_load(s.handle, url("clip.flv").c_str()), 0);
    if (c.play) {
      ASSERT_TRUE(clock.run_until([&] { return s.log.seen(OXA_STATE_OPENED); }, 30 * kSecond));
      ASSERT_EQ(oxa_obj_play(s.handle), 0);
      ASSERT_TRUE(clock.run_until([&] { return s.log.seen(OXA_STATE_PLAYING); }, 30 * kSecond));
      if (c.until_state == OXA_STATE_BUFFERING) {
        ASSERT_TRUE(clock.run_until([&] { return s.log.count(OXA_STATE_BUFFERING) >= 2; }, 30 * kSecond));
      }
      if (c.seek >= 0) oxa_obj_seek(s.handle, c.seek);
    } else if (c.until_state) {
      ASSERT_TRUE(clock.run_until([&] { return s.log.seen(c.until_state); }, 30 * kSecond));
      clock.run_for(kSecond / 2);
    }
    ASSERT_EQ(oxa_obj_close(s.handle), 0);
    EXPECT_TRUE(s.run_to(OXA_STATE_CLOSED, kSecond)) << "closed within one virtual second";
    ASSERT_TRUE(clock.run_until([] { return g_dec_task_is_running.load() == 0; }, 5 * kSecond));
    EXPECT_EQ(lumeo_test::vod_count("stop"), 1) << "the reader stopped its task";
    EXPECT_GE(lumeo_test::vod_count("clear"), 1);
    EXPECT_EQ(lumeo_test::vod_count("report"), c.reported ? 1 : 0);
    EXPECT_EQ(get_io_handle(url("clip.flv").c_str()), nullptr) << "the input is gone";
    if (!c.play) {
      // Closed before the analysis ended: within the first second, its start time, nothing else.
      EXPECT_EQ(word(0), 0);
      EXPECT_GE(word(1), loaded_at);
      EXPECT_LE(word(1), time(nullptr));
      for (int32 w = 2; w < 18; w++) EXPECT_EQ(word(w), 0) << "word " << w;
    }
  }
}

}  // namespace

namespace {

std::atomic<int32> g_table_format{4};
std::atomic<int32> g_decoder_blocked_calls{0};
int32 table_format(void *) { return g_table_format.load(); }
int32 record_blocked_func(void *, void *, void *) {
  g_decoder_blocked_calls.fetch_add(1);
  return 0;
}

// The buffering callbacks go to the decoder only when it reads its own input (format 5); the
// wrapper in software mode (4) reads through the input, which then reports the stalls.
TEST_F(NetPlayback, BufferingCallbacksGoWhereTheInputIsRead) {
  MIF_DEC_PROXY table = *ffmpeg_dec_table();
  table.get_decoder_format = table_format;
  table.set_blocked_start_func = record_blocked_func;
  table.set_blocked_end_func = record_blocked_func;
  oxa_set_os_version("5.0");
  decoder_proxy_register_new_table(&table);
  ASSERT_EQ(oxa_obj_init(dir.path().c_str()), 0);
  struct Case {
    int32 format;
    int32 decoder_calls;
  } cases[] = {{5, 2}, {4, 0}};
  for (const Case &c : cases) {
    g_table_format.store(c.format);
    g_decoder_blocked_calls.store(0);
    lumeo_test::vod_reset();
    lumeo_test::vod_set_tail(kTail);
    Session s(&clock);
    const std::string path = clip("sync_30s.flv");
    if (c.format == 5) {
      lumeo_test::vod_serve(path);
      ASSERT_TRUE(load(s, url("clip.flv")));
    } else {
      ASSERT_TRUE(play_held(s, path, 30, 0.4, "clip.flv"));
      ASSERT_TRUE(clock.run_until(
          [&] {
            std::vector<int32> states = s.log.new_states();
            auto playing = std::find(states.begin(), states.end(), OXA_STATE_PLAYING);
            return playing != states.end() && std::find(playing, states.end(), OXA_STATE_BUFFERING) != states.end();
          },
          60 * kSecond))
          << "the input reports the stall mid-play";
    }
    s.close();
    EXPECT_EQ(g_decoder_blocked_calls.load(), c.decoder_calls) << "format " << c.format;
  }
  decoder_proxy_register_new_table(nullptr);
  oxa_set_os_version(nullptr);
}

}  // namespace
