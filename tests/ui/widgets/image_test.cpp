// Image widgets on the headless host: BMP, PNG and JPEG pictures made by ffmpeg drawn one bitmap
// pixel per screen pixel against ffmpeg's own decoding, the zoom modes' rectangle arithmetic,
// GIFs stepping on timer 100, and bad files leaving the widget empty.
#include "ui/widgets/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "graphics/pixels/image_loader.h"
#include "support/media_maker.h"
#include "support/temp_dir.h"
#include "ui/widgets/widget_snap.h"

// Its own namespace: the tests of a folder are compiled together.
namespace image_test {

namespace {

using lumeo_test::UiHost;

// Screen pixels equal to this colour count as not covered by the picture, so the pixel checks
// below compare against it exactly.
constexpr uint32 kPaper = 0xFF336699u;
const SD_RECT kImage{10, 20, 110, 100};  // 100 x 80 points

// A testsrc picture of the given size in the format the extension names.
std::string make_picture(const lumeo_test::TempDir &dir, const std::string &name, int32 w, int32 h) {
  const std::string path = dir.file(name);
  bool ok = false;
  lumeo_test::run_tool("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                           " -frames:v 1 " + path,
                       &ok);
  // An empty path tells the caller that ffmpeg failed, so a broken tool setup is not mistaken for
  // a loader error.
  return ok ? path : std::string();
}

// ffmpeg's decoding of the file as 0xAARRGGBB words.
std::vector<uint32> ffmpeg_bgra(const lumeo_test::TempDir &dir, const std::string &path) {
  // The name is fixed, so a second call in the same directory overwrites the first reference.
  const std::string raw = dir.file("ref.raw");
  bool ok = false;
  lumeo_test::run_tool("ffmpeg -v error -y -i " + path + " -f rawvideo -pix_fmt bgra " + raw, &ok);
  const std::string bytes = lumeo_test::read_file(raw);
  // Four bytes make one pixel: a 64 x 48 picture is 12288 bytes and gives 3072 words. A failed run
  // never has its bytes copied, so its words stay zero.
  std::vector<uint32> px(bytes.size() / 4);
  // The bytes come in the order blue, green, red, alpha, which a little-endian machine reads as
  // 0xAARRGGBB, the layout of the frame's pixels.
  if (ok && !px.empty()) std::memcpy(px.data(), bytes.data(), px.size() * 4);
  return px;
}

// Gives the largest difference over the four channels, not their sum. The channels become signed
// before the subtraction: 0x10 against 0x13 gives -3, and abs turns that into 3.
int32 channel_gap(uint32 a, uint32 b) {
  int32 gap = 0;
  for (int32 shift : {0, 8, 16, 24}) gap = std::max(gap, std::abs(int32((a >> shift) & 0xFF) - int32((b >> shift) & 0xFF)));
  return gap;
}

// The size is in bitmap pixels, while the widget is sized in points, so the same case crops
// differently at each scale.
struct PictureCase {
  const char *name;
  const char *file;
  int32 w, h;
  int32 tolerance;  // largest channel difference allowed
};

// The parameter pairs a picture with the host's scale; the picture must come out unscaled at
// either one.
class Picture : public ::testing::TestWithParam<std::tuple<PictureCase, int32>> {};

TEST_P(Picture, OneBitmapPixelPerScreenPixelCroppedAtTheWidget) {
  const PictureCase &c = std::get<0>(GetParam());
  const int32 s = std::get<1>(GetParam());
  lumeo_test::TempDir dir;
  const std::string path = make_picture(dir, c.file, c.w, c.h);
  ASSERT_FALSE(path.empty());
  const std::vector<uint32> ref = ffmpeg_bgra(dir, path);
  // The loop below indexes the reference by row and column, so its size has to be proved first.
  ASSERT_EQ(size_t(c.w) * c.h, ref.size());
  UiHost host(s);
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *img = create_image(2, win, &kImage, 1, 0);
  ASSERT_EQ(0, image_load_from_file(img, path.c_str()));
  EXPECT_EQ(c.w, image_get_width(img));
  EXPECT_EQ(c.h, image_get_height(img));
  // The frame is read straight from the host below, so the picture has to be drawn into it first.
  host_display_pass(nullptr);
  const SD_BITMAP *frame = host_display_frame();
  // The widget's box in screen pixels: at scale 2 it is 200 x 160 at (20, 40), so a 320 x 240
  // picture is cropped and a 64 x 48 one leaves paper to its right and below.
  const int32 ww = 100 * s, wh = 80 * s, x0 = kImage.left * s, y0 = kImage.top * s;
  int32 worst = 0, misplaced = 0;
  // Both loops start one pixel before the box and end one pixel after it, so a picture spilling
  // over any edge is counted as misplaced.
  for (int32 y = -1; y <= wh; ++y) {
    for (int32 x = -1; x <= ww; ++x) {
      const uint32 got = UiHost::at(frame, x0 + x, y0 + y);
      // A pixel must show the picture only where widget and picture overlap. For the 64 x 48
      // picture the last such column is 63, and column 64 must already be paper.
      const bool inside = x >= 0 && y >= 0 && x < ww && y < wh && x < c.w && y < c.h;
      if (inside) {
        worst = std::max(worst, channel_gap(got, ref[size_t(y) * c.w + x]));
      } else if (got != kPaper) {
        ++misplaced;
      }
    }
  }
  // Only the worst gap and the number of misplaced pixels are checked, so a bad drawing gives two
  // messages instead of thousands.
  EXPECT_LE(worst, c.tolerance);
  EXPECT_EQ(0, misplaced);
  destroy_window(win);
}

// The small size fits the widget at both scales and the large one exceeds it at both. BMP and PNG
// are lossless and must match exactly; JPEG is lossy and decoders may round differently, so it
// gets a tolerance.
const PictureCase kPictures[] = {
    {"BmpSmall", "a.bmp", 64, 48, 0},    {"BmpLarge", "a.bmp", 320, 240, 0}, {"PngSmall", "a.png", 64, 48, 0},
    {"PngLarge", "a.png", 320, 240, 0}, {"JpegSmall", "a.jpg", 64, 48, 48}, {"JpegLarge", "a.jpg", 320, 240, 48},
};

// Six pictures at two scales make twelve tests, named like BmpSmallScale1.
INSTANTIATE_TEST_SUITE_P(Table, Picture, ::testing::Combine(::testing::ValuesIn(kPictures), ::testing::Values(1, 2)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "Scale" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Zoom modes at scale 1: the record's mode, a testsrc picture, and the screen against the bitmap.
struct ZoomCase {
  const char *name;
  int32 mode;
  int32 widget_w;
  int32 picture_w;
  int32 first_screen_x;  // first screen column, from the widget's left, showing the picture
  int32 first_picture_x;  // the picture column shown there
  // How many screen columns show the picture from first_screen_x on; the widget's other columns
  // must be paper.
  int32 columns;
};

// The widget and the picture are both 40 high in these cases, so the mode can only move or crop
// the picture sideways.
class Zoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(Zoom, CentreAndNoneFollowTheRectangleArithmetic) {
  const ZoomCase &c = GetParam();
  lumeo_test::TempDir dir;
  const std::string path = make_picture(dir, "z.png", c.picture_w, 40);
  ASSERT_FALSE(path.empty());
  // A second decoding through the library's own loader serves as the reference; the test owns it
  // and destroys it at the end.
  SD_BITMAP *bitmap = load_png(path.c_str());
  ASSERT_NE(nullptr, bitmap);
  UiHost host(1);
  WIDGET *win = lumeo_test::paper_window(kPaper);
  const SD_RECT rect{10, 20, 10 + c.widget_w, 60};
  WIDGET *img = create_image(2, win, &rect, 1, 0);
  // The mode goes straight into the widget's record before the load, so the picture is first shown
  // with it.
  reinterpret_cast<IMAGE *>(img)->zoom_mode = c.mode;
  ASSERT_EQ(0, image_load_from_file(img, path.c_str()));
  for (int32 x = 0; x < c.widget_w; ++x) {
    // Screen row 40 is the widget's top, 20, plus 20, so it is compared with bitmap row 20.
    const uint32 got = host.px(10 + x, 40);
    // Maps a widget column to a picture column. For CentreWiderPicture column 0 gives 0 - 0 + 20 =
    // 20; for CentreNarrowerPicture column 20 gives 20 - 20 + 0 = 0.
    const int32 px = x - c.first_screen_x + c.first_picture_x;
    if (x < c.first_screen_x || x >= c.first_screen_x + c.columns) {
      EXPECT_EQ(kPaper, got) << x;
    } else {
      // The screen is opaque, so the bitmap's alpha is forced to 0xFF and only the colours are
      // compared.
      EXPECT_EQ(get_bitmap_pixel(bitmap, px, 20) | 0xFF000000u, got) << x;
    }
  }
  destroy_bitmap(bitmap);
  destroy_window(win);
}

// Centring splits the difference in width: 100 in 60 cuts (100 - 60) / 2 = 20 columns from each
// side, and 100 in 140 leaves 20 columns of paper on each side. Without zoom the picture starts at
// the left edge and is cropped on the right.
const ZoomCase kZooms[] = {
    {"CentreWiderPicture", IMAGE_ZOOM_CENTRE, 60, 100, 0, 20, 60},
    {"CentreNarrowerPicture", IMAGE_ZOOM_CENTRE, 140, 100, 20, 0, 100},
    {"NoneNarrowerPicture", IMAGE_ZOOM_NONE, 140, 100, 0, 0, 100},
    {"NoneWiderPicture", IMAGE_ZOOM_NONE, 60, 100, 0, 0, 60},
};

INSTANTIATE_TEST_SUITE_P(Table, Zoom, ::testing::ValuesIn(kZooms),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Zoom, StretchFillsTheWidgetWithTheStretchedBitmap) {
  lumeo_test::TempDir dir;
  const std::string path = make_picture(dir, "z.bmp", 50, 40);
  SD_BITMAP *bitmap = load_bitmap(path.c_str());
  ASSERT_NE(nullptr, bitmap);
  // 50 x 40 doubled is exactly the widget's 100 x 80. The reference comes from the library's own
  // stretching, so the test checks that the widget uses it, not how it filters.
  SD_BITMAP *big = stretch_bitmap(bitmap, 100, 80);
  UiHost host(1);
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *img = create_image(2, win, &kImage, 1, 0);
  reinterpret_cast<IMAGE *>(img)->zoom_mode = IMAGE_ZOOM_STRETCH;
  ASSERT_EQ(0, image_load_from_file(img, path.c_str()));
  // The two corners show that the whole widget is filled; the two off-diagonal points would expose
  // swapped axes.
  for (const SD_POINT p : {SD_POINT{0, 0}, SD_POINT{99, 79}, SD_POINT{60, 10}, SD_POINT{10, 70}}) {
    EXPECT_EQ(get_bitmap_pixel(big, p.x, p.y) | 0xFF000000u, host.px(10 + p.x, 20 + p.y)) << p.x << "," << p.y;
  }
  // Column 110 is the first one right of the widget, whose right edge is exclusive.
  EXPECT_EQ(kPaper, host.px(110, 50));
  destroy_bitmap(big);
  destroy_bitmap(bitmap);
  destroy_window(win);
}

// GIF ticks counted after the kind's own timer handler.
int32 g_gif_ticks = 0;
int32 count_gif_tick(WIDGET *, int32, void *param, int32 *) {
  // The event's parameter carries the timer's number; ticks of other timers are not counted.
  if (eui_param_int(param) == IMAGE_GIF_TIMER) ++g_gif_ticks;
  return 1;
}

// Three seconds at ten frames a second are 30 frames of 100 ms, so the five ticks after each load
// stay short of a full pass and the frame count only rises.
std::string make_gif(const lumeo_test::TempDir &dir, const std::string &name) {
  const std::string path = dir.file(name);
  bool ok = false;
  lumeo_test::run_tool("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -t 3 " + path, &ok);
  return ok ? path : std::string();
}

TEST(ImageGif, StepsOneFrameATickAfterReloadsAndWhileHidden) {
  lumeo_test::TempDir dir;
  const std::string gif = make_gif(dir, "a.gif");
  const std::string png = make_picture(dir, "b.png", 16, 16);
  ASSERT_FALSE(gif.empty());
  UiHost host;
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *img = create_image(2, win, &kImage, 1, 0);
  // Connected once, before the loads. If a reload left the old timer running, the later loads
  // would count more than five ticks.
  connect_event(img, EVENT_TIMER, nullptr, count_gif_tick, 0);
  auto *rec = reinterpret_cast<IMAGE *>(img);
  for (int32 load = 0; load < 3; ++load) {
    ASSERT_EQ(0, image_load_from_file(img, gif.c_str())) << load;
    EXPECT_EQ(32, image_get_width(img));
    // Read again after each load, since the count to start from belongs to the GIF just loaded.
    const int32 start = rec->gif->pass_images;
    g_gif_ticks = 0;
    // Only the third load is hidden, and it must step just like the visible ones.
    if (load == 2) set_widget_visible(img, 0);
    for (int32 tick = 1; tick <= 5; ++tick) {
      // The clock moves by one frame's time, so each step must raise the count by exactly one.
      host_advance(100);
      EXPECT_EQ(start + tick, rec->gif->pass_images) << "load " << load << " tick " << tick;
    }
    EXPECT_EQ(5, g_gif_ticks);
  }
  // A still picture has to end the animation: 1000 ms would have brought ten more ticks, and the
  // GIF's record must be gone.
  ASSERT_EQ(0, image_load_from_file(img, png.c_str()));
  g_gif_ticks = 0;
  host_advance(1000);
  EXPECT_EQ(0, g_gif_ticks);
  EXPECT_EQ(nullptr, rec->gif);
  destroy_window(win);
}

struct BadFile {
  const char *name;
  std::string bytes;  // "-": no file; "@png": the good picture cut short
};

class ImageBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(ImageBadFile, FailsEmptyKeepingThePictureSize) {
  const BadFile &c = GetParam();
  lumeo_test::TempDir dir;
  const std::string good = make_picture(dir, "good.png", 40, 30);
  // For the "-" case nothing is written here, so the load meets a path with no file. The extension
  // gives no hint of a picture format.
  const std::string bad = dir.file("bad.bin");
  if (c.bytes == "@png") {
    // 120 bytes keep the PNG signature and header whole, so the format is recognised and the
    // failure has to come from the cut picture data.
    dir.write("bad.bin", lumeo_test::read_file(good).substr(0, 120));
  } else if (c.bytes != "-") {
    dir.write("bad.bin", c.bytes);
  }
  UiHost host;
  WIDGET *win = lumeo_test::paper_window(kPaper);
  WIDGET *img = create_image(2, win, &kImage, 1, 0);
  // A good picture comes first so that the failed load has something to clear and a size to keep.
  ASSERT_EQ(0, image_load_from_file(img, good.c_str()));
  EXPECT_EQ(-1, image_load_from_file(img, bad.c_str()));
  update_widget(img);
  // The area is kImage with its edges doubled: 10, 20, 110, 100 become 20, 40, 220, 200.
  EXPECT_EQ(0, lumeo_test::find_ink(20, 40, 220, 200, kPaper).count);
  EXPECT_EQ(40, image_get_width(img));
  EXPECT_EQ(30, image_get_height(img));
  // Failing again on a widget that is already empty must give the same result.
  EXPECT_EQ(-1, image_load_from_file(img, bad.c_str()));
  destroy_window(win);
}

const BadFile kBadFiles[] = {
    {"OneByte", "G"},
    {"GifSignatureCutShort", "GIF89a\x01\x02"},
    {"UnknownSignature", "XYZ not a picture"},
    {"Missing", "-"},
    {"TruncatedPng", "@png"},
    {"Empty", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ImageBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Image, BadArgumentsAndSetters) {
  UiHost host;
  EXPECT_EQ(-1, image_load_from_file(nullptr, "x"));
  // Made without a parent, so no window takes it down and the test destroys it itself.
  WIDGET *img = create_image(2, nullptr, &kImage, 1, 0);
  EXPECT_EQ(-1, image_load_from_file(img, nullptr));
  // Source alpha is the mode a new widget starts with, checked before the setter changes it.
  EXPECT_EQ(BLEND_SRC_ALPHA, reinterpret_cast<IMAGE *>(img)->blend_mode);
  EXPECT_EQ(0, image_set_blend_mode(img, BLEND_COPY));
  EXPECT_EQ(BLEND_COPY, reinterpret_cast<IMAGE *>(img)->blend_mode);
  EXPECT_EQ(0, image_set_gif_support_transparent(img, 0));
  EXPECT_EQ(0, image_get_width(nullptr));
  EXPECT_EQ(0, image_get_height(nullptr));
  // On a null widget this setter reports 0, unlike the load, which reports -1.
  EXPECT_EQ(0, image_set_blend_mode(nullptr, 1));
  destroy_widget(img);
}

}  // namespace

}  // namespace image_test
