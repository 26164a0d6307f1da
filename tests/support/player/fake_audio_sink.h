// A deterministic audio output behind the engine's audio render callbacks (12-21), playing in
// the engine's clock: buffers carry their time, play one after another at rate x speed, and the
// clock answers with the time of the buffer that finished last (slot 0's before any), -1 after a
// flush. It stamps the clock time at which each beep's first sample plays.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace lumeo_test {

struct SinkBeep {
  int64_t media_time;  // time of the sample in the stream, microseconds
  int64_t played_at;   // engine clock when it played
};

struct SinkPcm {
  int64_t media_time;
  int32_t size;
  int64_t handed_at;
};

class FakeAudioSink {
 public:
  static constexpr int32_t kSlots = 100;

  // Binds callbacks 12-21 of the engine object.
  void attach(int32_t handle);

  std::vector<SinkBeep> beeps();
  std::vector<SinkPcm> pcm();
  std::vector<int32_t> calls();  // callback ids in order, without the polling ones (18-20)
  int32_t queued();

  static int32_t callback(void *user, void *argument);

 private:
  struct Buffer {
    std::vector<int16_t> samples;
    int64_t time;
    float speed;
    size_t pos;  // frames played
  };
  int32_t call(int32_t id, void *argument);
  void advance(int64_t now);
  void flush();

  std::mutex lock_;
  int32_t handle_ = 0;
  int32_t rate_ = 44100;
  int32_t channels_ = 2;
  float speed_ = 1.0f;
  bool open_ = false;
  bool playing_ = false;
  double cursor_ = 0;
  std::deque<Buffer> queue_;
  int64_t ts_[kSlots];
  int32_t head_ = 0, tail_ = 0;
  bool finished_any_ = false;
  int64_t quiet_run_ = 1 << 30;
  std::vector<SinkBeep> beeps_;
  std::vector<SinkPcm> pcm_;
  std::vector<int32_t> calls_;
  struct Binding {
    FakeAudioSink *sink;
    int32_t id;
  } bindings_[10];
};

}  // namespace lumeo_test
