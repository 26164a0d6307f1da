// The bundle's own pictures read from their files at test time, so that a test compares the screen
// with a picture as it is drawn now rather than with remembered colours: a pixel of the picture,
// the picture laid over a background, and whether a screen region shows the picture whole.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "graphics/pixels/bitmap.h"
#include "graphics/pixels/image_loader.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_display.h"
#include "support/near_colour.h"

namespace catalogue_test {

// A screen pixel (0xAARRGGBB) at pixel coordinates.
using ScreenPixel = std::function<uint32(int32 x, int32 y)>;

// The pixels of a bitmap (a canvas's or the display's frame), which must outlive the reader;
// clear outside it.
inline ScreenPixel bitmap_pixels(const SD_BITMAP *bitmap) {
  return [bitmap](int32 x, int32 y) {
    uint32 p = 0;
    if (bitmap == nullptr || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return p;
    std::memcpy(&p, bitmap->pixels + size_t(y) * size_t(bitmap->pitch) + size_t(x) * 4, 4);
    return p;
  };
}
// The host display's frame as it stands after a display pass.
inline ScreenPixel display_pixels() {
  host_display_pass(nullptr);
  return bitmap_pixels(host_display_frame());
}

class BundlePicture {
 public:
  // `name` below the bundle's Resource folder of the scale, e.g. "local_wnd/state_pause.png".
  explicit BundlePicture(const std::string &name, int32 scale = 1)
      : path_(std::string(host_bundle_path()) + (scale == 2 ? "/Resource/640/" : "/Resource/") + name),
        bitmap_(load_png(path_.c_str())) {
    EXPECT_NE(nullptr, bitmap_) << path_;
  }
  ~BundlePicture() {
    if (bitmap_ != nullptr) destroy_bitmap(bitmap_);
  }
  BundlePicture(const BundlePicture &) = delete;
  BundlePicture &operator=(const BundlePicture &) = delete;

  const std::string &path() const { return path_; }
  int32 width() const { return bitmap_ != nullptr ? bitmap_->width : 0; }
  int32 height() const { return bitmap_ != nullptr ? bitmap_->height : 0; }
  // The picture's pixel (0xAARRGGBB, not premultiplied); clear outside the picture.
  uint32 at(int32 x, int32 y) const {
    if (bitmap_ == nullptr || x < 0 || y < 0 || x >= bitmap_->width || y >= bitmap_->height) return 0;
    return get_bitmap_pixel(bitmap_, x, y);
  }
  bool opaque(int32 x, int32 y) const { return (at(x, y) >> 24) == 0xFF; }
  // The pixel as it shows blended over an opaque background colour.
  uint32 over(int32 x, int32 y, uint32 under) const {
    const uint32 p = at(x, y), a = p >> 24;
    uint32 out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32 s = (p >> shift) & 0xFF, d = (under >> shift) & 0xFF;
      out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
  }
  // Whether the screen shows every opaque pixel of the picture (there must be some) with the
  // picture's top left at screen pixel (left, top), within the rounding of blends. `part` (picture
  // pixels) keeps the comparison to a part of the picture, where a text is drawn over the rest.
  ::testing::AssertionResult shown_at(const ScreenPixel &screen, int32 left, int32 top,
                                      const SD_RECT *part = nullptr) const {
    return _compare(screen, left, top, part, nullptr);
  }
  // The same for every pixel of the picture, clear ones too, laid over an opaque colour: the
  // picture's outline counts as well as its colours.
  ::testing::AssertionResult shown_over(uint32 under, const ScreenPixel &screen, int32 left, int32 top,
                                        const SD_RECT *part = nullptr) const {
    return _compare(screen, left, top, part, &under);
  }

 private:
  ::testing::AssertionResult _compare(const ScreenPixel &screen, int32 left, int32 top, const SD_RECT *part,
                                      const uint32 *under) const {
    const SD_RECT all{0, 0, width(), height()};
    const SD_RECT &r = part != nullptr ? *part : all;
    int32 compared = 0, wrong = 0;
    std::ostringstream first;
    for (int32 y = r.top; y < r.bottom; ++y) {
      for (int32 x = r.left; x < r.right; ++x) {
        if (under == nullptr && !opaque(x, y)) continue;
        ++compared;
        // Screens and canvases keep no alpha worth comparing: colours only.
        const uint32 got = screen(left + x, top + y) | 0xFF000000u, want = under != nullptr ? over(x, y, *under) : at(x, y);
        if (lumeo_test::near_colour(got, want)) continue;
        if (wrong++ == 0) {
          first << " first at picture pixel " << x << "," << y << ": screen " << std::hex << got << ", picture "
                << want << std::dec;
        }
      }
    }
    if (compared > 0 && wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path_ << " at " << left << "," << top << ": " << wrong << " of "
                                         << compared << " pixels differ" << first.str();
  }

  std::string path_;
  SD_BITMAP *bitmap_;
};

}  // namespace catalogue_test
