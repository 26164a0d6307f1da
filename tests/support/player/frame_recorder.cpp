// Reads the frame number the test clips carry in luma bars from each picture the engine hands to
// its video callback, alone or on the way to the callback the player bound.
#include "support/player/frame_recorder.h"

#include "player/control/oxa_player.h"

namespace lumeo_test {

int32_t frame_number_from_luma(const uint8_t *luma, int32_t width, int32_t row_index) {
  const uint8_t *row = luma + static_cast<int64_t>(row_index) * width;
  int32_t number = 0;
  for (int32_t bit = 0; bit < 16 && bit * 20 + 10 < width; bit++) {
    if (row[bit * 20 + 10] > 128) number |= 1 << bit;
  }
  return number;
}

void FrameRecorder::attach(int32_t handle) {
  oxa_obj_set_render_callback_function(handle, OXA_RDR_VIDEO_FRAME, callback, this);
}

void FrameRecorder::attach_before(int32_t handle) {
  oxa_obj_get_render_callback_function(handle, OXA_RDR_VIDEO_FRAME, &next_, &next_user_);
  attach(handle);
}

int32_t FrameRecorder::callback(void *user, void *argument) {
  FrameRecorder *r = static_cast<FrameRecorder *>(user);
  r->record(argument);
  return r->next_ ? r->next_(r->next_user_, argument) : 0;
}

void FrameRecorder::record(const void *argument) {
  const OXA_RDR_FRAME *f = static_cast<const OXA_RDR_FRAME *>(argument);
  std::lock_guard<std::mutex> guard(lock_);
  if (!f->buffer) {
    repeats_++;
    return;
  }
  if (f->length < width_ * height_) return;
  // A picture lent by the decoder has its own line size.
  int32_t pitch = f->planes[0] && f->pitches[0] > 0 ? f->pitches[0] : width_;
  const uint8_t *row = f->buffer + static_cast<int64_t>(pitch) * (height_ / 2);
  frames_.push_back({frame_number_from_luma(row, width_, 0), oxa_get_time_in_microsecond()});
}

std::vector<ShownFrame> FrameRecorder::frames() {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_;
}

int32_t FrameRecorder::repeats() {
  std::lock_guard<std::mutex> guard(lock_);
  return repeats_;
}

void FrameRecorder::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  frames_.clear();
  repeats_ = 0;
}

}  // namespace lumeo_test
