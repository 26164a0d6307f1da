/*
 * Simulates a sound device without a thread of its own: play moves on only when the engine calls
 * in or a test asks for queued(). Each callback arrives with a Binding that names the sink and the
 * id, and call() first lets advance() play everything due by the current engine time, then handles
 * the request. Queued buffers are consumed frame by frame along cursor_, while ts_ keeps their
 * times in a ring for the clock answer. lock_ guards this state and the records, and the sink must
 * outlive its bindings.
 */
#include "support/player/fake_audio_sink.h"

#include <cstdlib>
#include <cstring>

#include "player/control/oxa_player.h"

namespace lumeo_test {

namespace {

// A beep starts at a loud sample after at least this much silence.
constexpr int32_t kLoud = 1000;
// At 44100 Hz this is about 91 ms of media.
constexpr int64_t kQuietFrames = 4000;

}  // namespace

void FakeAudioSink::attach(int32_t handle) {
  std::lock_guard<std::mutex> guard(lock_);
  handle_ = handle;
  for (int32_t i = 0; i < kSlots; i++) ts_[i] = -1;
  for (int32_t i = 0; i < 10; i++) {
    // The engine passes back one user pointer only, so each id needs its own record, kept in the
    // object because its address is handed out.
    bindings_[i] = {this, 12 + i};
    oxa_obj_set_render_callback_function(handle, 12 + i, callback, &bindings_[i]);
  }
}

int32_t FakeAudioSink::callback(void *user, void *argument) {
  Binding *b = static_cast<Binding *>(user);
  return b->sink->call(b->id, argument);
}

std::vector<SinkBeep> FakeAudioSink::beeps() {
  std::lock_guard<std::mutex> guard(lock_);
  return beeps_;
}

std::vector<SinkPcm> FakeAudioSink::pcm() {
  std::lock_guard<std::mutex> guard(lock_);
  return pcm_;
}

std::vector<int32_t> FakeAudioSink::calls() {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

int32_t FakeAudioSink::queued() {
  std::lock_guard<std::mutex> guard(lock_);
  advance(oxa_get_time_in_microsecond());
  return static_cast<int32_t>(queue_.size());
}

// Plays from the cursor up to now; a dry queue stops the source where it ran out.
void FakeAudioSink::advance(int64_t now) {
  if (!playing_) {
    // The cursor follows the clock while stopped, so the time spent stopped is not played in one
    // go after a resume.
    cursor_ = static_cast<double>(now);
    return;
  }
  while (!queue_.empty() && cursor_ < static_cast<double>(now)) {
    Buffer &b = queue_.front();
    // Microseconds of clock per frame: about 22.7 at 44100 Hz and speed 1, half that at speed 2.
    double per_frame = 1e6 / (static_cast<double>(rate_) * b.speed);
    size_t frames = b.samples.size() / static_cast<size_t>(channels_);
    // A frame counts as played only once its whole duration has passed; the small tolerance
    // absorbs rounding in the summed cursor.
    while (b.pos < frames && cursor_ + per_frame <= static_cast<double>(now) + 1e-6) {
      int32_t v = std::abs(static_cast<int32_t>(b.samples[b.pos * static_cast<size_t>(channels_)]));
      if (v > kLoud) {
        if (quiet_run_ >= kQuietFrames) {
          // Media time ignores the speed: frame 22050 of a 44100 Hz buffer stamped 2000000 lies at
          // 2500000. The played time is the cursor, where the frame begins.
          beeps_.push_back({b.time + static_cast<int64_t>(static_cast<double>(b.pos) * 1e6 / rate_),
                            static_cast<int64_t>(cursor_)});
        }
        quiet_run_ = 0;
      } else {
        quiet_run_++;
      }
      cursor_ += per_frame;
      b.pos++;
    }
    // The time ran out inside this buffer, which stays at the front and continues from pos on the
    // next call.
    if (b.pos < frames) break;
    queue_.pop_front();
    tail_ = (tail_ + 1) % kSlots;
    finished_any_ = true;
  }
  if (queue_.empty()) {
    playing_ = false;
    cursor_ = static_cast<double>(now);
  }
}

// The caller holds lock_. The records, speed_ and quiet_run_ survive a flush.
void FakeAudioSink::flush() {
  queue_.clear();
  playing_ = false;
  for (int32_t i = 0; i < kSlots; i++) ts_[i] = -1;
  head_ = tail_ = 0;
  finished_any_ = false;
}

int32_t FakeAudioSink::call(int32_t id, void *argument) {
  int64_t now = oxa_get_time_in_microsecond();
  std::unique_lock<std::mutex> guard(lock_);
  advance(now);
  if (id < OXA_RDR_AUDIO_TS || id > OXA_RDR_AUDIO_STATE) calls_.push_back(id);
  switch (id) {
    case OXA_RDR_AUDIO_OPEN: {
      // The engine is queried without holding lock_, so the sink never waits on the engine with
      // its own lock taken.
      guard.unlock();
      int32_t rate = 0, channels = 0;
      oxa_obj_get_audio_sample_rate(handle_, &rate);
      oxa_obj_get_audio_num_of_channels(handle_, &channels);
      guard.lock();
      rate_ = rate > 0 ? rate : 44100;
      channels_ = channels == 1 ? 1 : 2;
      open_ = true;
      flush();
      cursor_ = static_cast<double>(now);
      return 0;
    }
    case OXA_RDR_AUDIO_CLOSE:
      open_ = false;
      flush();
      return 0;
    case OXA_RDR_AUDIO_PCM: {
      OXA_RDR_AUDIO *a = static_cast<OXA_RDR_AUDIO *>(argument);
      // Logged before the checks, so pcm() also lists buffers that are then refused with result 1.
      pcm_.push_back({a->time, a->size, now});
      if (!open_ || static_cast<int32_t>(queue_.size()) >= kSlots || a->size <= 0) {
        a->result = 1;
        return 0;
      }
      Buffer b;
      b.samples.resize(static_cast<size_t>(a->size) / 2);
      memcpy(b.samples.data(), a->data, b.samples.size() * 2);
      b.time = a->time;
      // The speed is fixed per buffer, so a later change affects only buffers queued after it.
      b.speed = speed_;
      b.pos = 0;
      queue_.push_back(std::move(b));
      ts_[head_] = a->time;
      head_ = (head_ + 1) % kSlots;
      if (!playing_) {
        playing_ = true;
        cursor_ = static_cast<double>(now);
      }
      a->result = 0;
      return 0;
    }
    case OXA_RDR_AUDIO_FLUSH:
      flush();
      // Sleeping with lock_ held would block the other callbacks and the test's queries.
      guard.unlock();
      oxa_sleep(50000);
      return 0;
    case OXA_RDR_AUDIO_RESUME:
      if (!queue_.empty()) playing_ = true;
      cursor_ = static_cast<double>(now);
      return 0;
    case OXA_RDR_AUDIO_PAUSE:
      playing_ = false;
      return 0;
    case OXA_RDR_AUDIO_TS: {
      // tail_ is the slot that finishes next, so the last finished one lies just before it: slot 2
      // when tail_ is 3, slot 99 when tail_ has wrapped to 0.
      int64_t t = finished_any_ ? ts_[(tail_ + kSlots - 1) % kSlots] : ts_[0];
      static_cast<OXA_RDR_TIME *>(argument)->time = t;
      return 0;
    }
    case OXA_RDR_AUDIO_QUEUED:
      static_cast<OXA_RDR_AUDIO *>(argument)->queued = static_cast<int32_t>(queue_.size());
      return 0;
    case OXA_RDR_AUDIO_STATE:
      static_cast<OXA_RDR_AUDIO *>(argument)->play_state = playing_ ? 1 : 0;
      return 0;
    case OXA_RDR_AUDIO_SPEED: {
      float s = static_cast<OXA_RDR_SPEED *>(argument)->speed;
      // Values outside 0 to 2, and 0 itself, fall back to normal speed.
      speed_ = s > 0.0f && s <= 2.0f ? s : 1.0f;
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace lumeo_test
