// Records the pictures the engine passes to callback 4: the frame number read from sixteen luma
// bars of 20 pixels (bar b is bright when bit b of the number is set) and the engine clock when it
// came; {null, 0} repeats are counted apart.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace lumeo_test {

struct ShownFrame {
  int32_t number;
  int64_t shown_at;
};

// Frame number of a luma plane of the given width, read on the given row (the sync clips carry
// the bars on every row, the player's main clip in its lowest 16).
int32_t frame_number_from_luma(const uint8_t *luma, int32_t width, int32_t row);

class FrameRecorder {
 public:
  FrameRecorder(int32_t width, int32_t height) : width_(width), height_(height) {}
  void attach(int32_t handle);
  // Records the pictures on their way to the callback already bound, which still gets each: what
  // the application's window is given, none missed however slowly the test looks at the screen.
  void attach_before(int32_t handle);

  std::vector<ShownFrame> frames();
  int32_t repeats();
  void clear();

  static int32_t callback(void *user, void *argument);

 private:
  void record(const void *argument);

  std::mutex lock_;
  int32_t width_, height_;
  int32_t (*next_)(void *, void *) = nullptr;
  void *next_user_ = nullptr;
  std::vector<ShownFrame> frames_;
  int32_t repeats_ = 0;
};

}  // namespace lumeo_test
