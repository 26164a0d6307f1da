// Image loaders against ffmpeg and djpeg output, crafted headers, and damaged files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "graphics/pixels/image_loader.h"
#include "support/debug_lines.h"
#include "support/fault_table.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::read_file;
using lumeo_test::TempDir;

// Decodes BMP, PNG and JPEG files through the loaders and compares the pixels with what ffmpeg or
// djpeg decode, or with values worked out from formulas. The files come from ffmpeg, cjpeg,
// libjpeg and a Python script, and they share one directory: the suite's setup creates it and its
// teardown deletes it, so path_of works only in between. Expected pictures are rows of B, G, R, A
// without padding, the form bytes_of gives for a bitmap. Around each test the fixture compares
// total_bitmap_size, so a bitmap that is not destroyed makes its test fail.
TempDir *g_dir = nullptr;

std::string path_of(const std::string &name) { return g_dir->file(name); }

// ASSERT leaves only this helper. The test is marked as failed but its body carries on, so a
// missing file usually shows up again at the next load.
void run(const std::string &cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// One frame of a lavfi source cropped to WxH (the sources themselves want even sizes).
void ffmpeg_image(const std::string &src, const std::string &size, const std::string &fmt,
                  const std::string &out) {
  std::string crop = size;
  // The crop filter wants a colon: "19x7" becomes "19:7" and the filter reads crop=19:7:0:0, the
  // top left corner of the 96x64 source. The size must contain an x and fit in the source.
  crop[crop.find('x')] = ':';
  run("ffmpeg -nostdin -v error -y -f lavfi -i " + src + "=s=96x64 -frames:v 1 -vf format=rgba,crop=" + crop +
      ":0:0 -pix_fmt " + fmt + " " + path_of(out));
}

std::string ffmpeg_raw(const std::string &in, const std::string &fmt) {
  // The format is part of the name, so one picture can be decoded to several formats without the
  // results overwriting each other.
  std::string out = path_of(in + "." + fmt + ".raw");
  std::system(("ffmpeg -nostdin -v error -y -i " + path_of(in) + " -f rawvideo -pix_fmt " + fmt + " " + out).c_str());
  return read_file(out);
}

class Loaders : public ::testing::Test {
 protected:
  // Runs once for the suite, before the first fixture object exists, which is why the directory is
  // a global rather than a member.
  static void SetUpTestSuite() {
    g_dir = new TempDir();
    run(std::string("python3 ") + LUMEO_TEST_SUPPORT_DIR + "/image_writer.py " + g_dir->path());
  }
  static void TearDownTestSuite() {
    delete g_dir;
    g_dir = nullptr;
  }
  void SetUp() override { start_ = total_bitmap_size; }
  // Checked as a difference from the start of the test, so the total need not be zero when a test
  // begins.
  void TearDown() override { EXPECT_EQ(total_bitmap_size, start_); }
  int32 start_ = 0;
};

// The bitmap's bytes, row by row without padding.
std::string bytes_of(const SD_BITMAP *b) {
  std::string out;
  for (int32 y = 0; y < b->height; ++y)
    out.append(reinterpret_cast<const char *>(b->pixels + y * b->pitch), size_t(b->width) * 4);
  return out;
}

// The crafted files hold these same colours, so the formulas and the script have to change
// together. Values wrap at 256, and the fourth byte is left to the caller. Pixel (2, 1) gives B
// 15, G 11, R 13.
void pattern(int x, int y, uint8 *bgr) {
  bgr[0] = uint8(x * 7 + y);
  bgr[1] = uint8(x * 3 + y * 5);
  bgr[2] = uint8(x + y * 11);
}

// BMP rows are padded to a multiple of 4 bytes. At 24 bits, widths 1, 2, 3 and 33 take 3, 6, 9 and
// 99 bytes and need 1, 2, 3 and 1 bytes of padding, so each possible amount is met; 32-bit rows
// need none.
TEST_F(Loaders, BmpMatchesFfmpeg) {
  struct Case {
    const char *fmt;
    int w, h, depth;
  } cases[] = {{"bgr24", 1, 3, 24}, {"bgr24", 2, 3, 24}, {"bgr24", 3, 5, 24}, {"bgr24", 33, 4, 24}, {"bgra", 9, 4, 32}};
  for (const Case &c : cases) {
    std::string name = std::string(c.fmt) + std::to_string(c.w) + ".bmp";
    ffmpeg_image("testsrc2", std::to_string(c.w) + "x" + std::to_string(c.h), c.fmt, name);
    int32 before = total_bitmap_size;
    SD_BITMAP *b = create_bitmap_from_file(path_of(name).c_str());
    ASSERT_NE(b, nullptr) << name;
    // Pixels take 4 bytes in memory whatever the file held, so the 33x4 picture adds 528. The
    // depth still reports what the file had.
    EXPECT_EQ(total_bitmap_size - before, c.w * c.h * 4);
    EXPECT_EQ(get_bitmap_depth(b), c.depth);
    EXPECT_EQ(b->color_type, BITMAP_ORDER_BGRA);
    EXPECT_EQ(bytes_of(b), ffmpeg_raw(name, "bgra")) << name;
    destroy_bitmap(b);
  }
}

TEST_F(Loaders, CraftedBmps) {
  struct Case {
    const char *name;
    int w, h, bpp;
  } cases[] = {{"top_down24.bmp", 5, 4, 24}, {"bottom_up24.bmp", 3, 2, 24}, {"top_down32.bmp", 4, 3, 32},
               {"gap_offset.bmp", 3, 2, 24}, {"rgb565.bmp", 7, 3, 16}};
  for (const Case &c : cases) {
    SD_BITMAP *b = load_bitmap(path_of(c.name).c_str());
    ASSERT_NE(b, nullptr) << c.name;
    ASSERT_EQ(b->width, c.w);
    ASSERT_EQ(b->height, c.h);
    // A 16-bit file is reported as 24, since it is widened on loading and has no alpha.
    EXPECT_EQ(get_bitmap_depth(b), c.bpp == 32 ? 32 : 24);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint8 want[4];
        pattern(x, y, want);
        // Only the 32-bit file carries alpha: pixel (3, 2) has 3 * 40 + 2 = 122. The others must
        // come out opaque.
        want[3] = c.bpp == 32 ? uint8(x * 40 + y) : 255;
        if (c.bpp == 16) {
          // Five bits of blue, six of green and five of red move to the top of their bytes, and
          // the low bits stay 0, so full blue is 248 and not 255. For x = 1, y = 0 the word is
          // 2311 (0x0907), which gives B 56, G 32, R 8.
          uint16 v = uint16(x * 2311 + y * 977);
          want[0] = uint8((v << 3) & 0xFF);
          want[1] = uint8((v >> 3) & 0xFC);
          want[2] = uint8((v >> 8) & 0xF8);
        }
        ASSERT_EQ(0, std::memcmp(b->pixels + y * b->pitch + x * 4, want, 4)) << c.name << " " << x << "," << y;
      }
    destroy_bitmap(b);
  }
}

TEST_F(Loaders, PngMatchesFfmpeg) {
  struct Case {
    const char *fmt;
    const char *raw;  // lossless form the expectation is computed from
    // The depth the loader should report: 32 where the format has alpha, 24 otherwise, and 0 to
    // leave it unchecked, as for the palette file.
    int depth;
  } cases[] = {{"rgb24", "rgb24", 24}, {"rgba", "rgba", 32},       {"gray", "gray", 24},
               {"ya8", "ya8", 32},     {"rgb48be", "rgb48be", 24}, {"gray16be", "gray16be", 24},
               {"pal8", "bgra", 0}};
  const int w = 19, h = 7;
  for (const Case &c : cases) {
    std::string name = std::string(c.fmt) + ".png";
    ffmpeg_image(std::string(c.fmt) == "rgba" || std::string(c.fmt) == "ya8" ? "testsrc2" : "rgbtestsrc",
                 "19x7", c.fmt, name);
    std::string raw = ffmpeg_raw(name, c.raw);
    ASSERT_EQ(raw.size() % size_t(w * h), 0u) << name;
    std::string want;
    // Builds the expected B, G, R, A bytes from ffmpeg's raw form; exactly one of the tests on `f`
    // matches. Samples of 16 bits are big-endian and keep their first byte, so 0x12FF must become
    // 0x12 without rounding. Formats without alpha get 255.
    for (int i = 0; i < w * h; ++i) {
      const uint8 *p = reinterpret_cast<const uint8 *>(raw.data());
      uint8 px[4];
      std::string f = c.raw;
      if (f == "rgb24") px[0] = p[i * 3 + 2], px[1] = p[i * 3 + 1], px[2] = p[i * 3], px[3] = 255;
      if (f == "rgba") px[0] = p[i * 4 + 2], px[1] = p[i * 4 + 1], px[2] = p[i * 4], px[3] = p[i * 4 + 3];
      if (f == "gray") px[0] = px[1] = px[2] = p[i], px[3] = 255;
      if (f == "ya8") px[0] = px[1] = px[2] = p[i * 2], px[3] = p[i * 2 + 1];
      if (f == "rgb48be") px[0] = p[i * 6 + 4], px[1] = p[i * 6 + 2], px[2] = p[i * 6], px[3] = 255;
      if (f == "gray16be") px[0] = px[1] = px[2] = p[i * 2], px[3] = 255;
      if (f == "bgra") std::memcpy(px, p + i * 4, 4);
      want.append(reinterpret_cast<char *>(px), 4);
    }
    SD_BITMAP *b = create_bitmap_from_file(path_of(name).c_str());
    ASSERT_NE(b, nullptr) << name;
    if (c.depth != 0) {
      EXPECT_EQ(get_bitmap_depth(b), c.depth) << name;
    }
    EXPECT_EQ(bytes_of(b), want) << name;
    destroy_bitmap(b);
  }
}

// In the RGB file one colour is declared transparent, that of pixel (1, 1): B 8, G 8, R 12. No
// other pixel of the 6x4 picture has it, so just one alpha is 0. Having transparency raises the
// reported depth to 32.
TEST_F(Loaders, PngTransparency) {
  SD_BITMAP *rgb = load_png(path_of("rgb_trns.png").c_str());
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(get_bitmap_depth(rgb), 32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      uint8 want[4];
      pattern(x, y, want);
      want[3] = (x == 1 && y == 1) ? 0 : 255;
      ASSERT_EQ(0, std::memcmp(rgb->pixels + y * rgb->pitch + x * 4, want, 4)) << x << "," << y;
    }
  SD_BITMAP *pal = load_png(path_of("pal_trns.png").c_str());
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(get_bitmap_depth(pal), 32);
  // The palette is listed as R, G, B and turned round for the comparison. Pixel (4, 2) uses entry
  // 6 % 4 = 2 and must give 90, 80, 70 with alpha 0: a fully transparent entry keeps its colour.
  const uint8 plte[4][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};
  const uint8 alpha[4] = {255, 128, 0, 255};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      int i = (x + y) % 4;
      const uint8 want[4] = {plte[i][2], plte[i][1], plte[i][0], alpha[i]};
      ASSERT_EQ(0, std::memcmp(pal->pixels + y * pal->pitch + x * 4, want, 4)) << x << "," << y;
    }
  destroy_bitmap(rgb);
  destroy_bitmap(pal);
}

// Reads a binary PPM (P6) or PGM (P5) as B, G, R, 255 pixels.
std::string pnm_as_bgra(const std::string &pnm, int *w, int *h) {
  int maxval = 0, consumed = 0;
  char kind[3] = {0};
  // %n stores how many characters the header took. A single whitespace byte follows the largest
  // value, hence the + 1 before the pixels. One byte per sample is assumed.
  std::sscanf(pnm.c_str(), "%2s %d %d %d%n", kind, w, h, &maxval, &consumed);
  const uint8 *p = reinterpret_cast<const uint8 *>(pnm.data()) + consumed + 1;
  bool grey = std::string(kind) == "P5";
  std::string out;
  for (int i = 0; i < *w * *h; ++i) {
    uint8 px[4];
    if (grey) px[0] = px[1] = px[2] = p[i];
    else px[0] = p[i * 3 + 2], px[1] = p[i * 3 + 1], px[2] = p[i * 3];
    px[3] = 255;
    out.append(reinterpret_cast<char *>(px), 4);
  }
  return out;
}

// 37x21 is no multiple of the 8 or 16 pixel blocks JPEG works in, so the blocks at the right and
// bottom edges are only partly used. The match with djpeg is exact, so a change to the loader's
// decoding or chroma upsampling settings can fail this test.
TEST_F(Loaders, JpegMatchesDjpeg) {
  ffmpeg_image("testsrc2", "37x21", "yuvj420p", "j420.jpg");
  ffmpeg_image("testsrc2", "37x21", "yuvj444p", "j444.jpg");
  ffmpeg_image("testsrc2", "37x21", "rgb24", "src.ppm");
  // cjpeg reads PPM, so the source picture is first written in that form.
  run("cjpeg -grayscale -outfile " + path_of("grey.jpg") + " " + path_of("src.ppm"));
  for (const char *name : {"j420.jpg", "j444.jpg", "grey.jpg"}) {
    run("djpeg -pnm -outfile " + path_of(std::string(name) + ".pnm") + " " + path_of(name));
    int w = 0, h = 0;
    std::string want = pnm_as_bgra(read_file(path_of(std::string(name) + ".pnm")), &w, &h);
    SD_BITMAP *b = create_bitmap_from_file(path_of(name).c_str());
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->width, w);
    EXPECT_EQ(b->height, h);
    // Greyscale files report 24 as well, with the one sample repeated in B, G and R.
    EXPECT_EQ(get_bitmap_depth(b), 24);
    EXPECT_EQ(bytes_of(b), want) << name;
    destroy_bitmap(b);
  }
}

TEST_F(Loaders, CmykJpegIsRefused) {
  std::string path = path_of("cmyk.jpg");
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // libjpeg needs the error handler in place before the compressor is created, as creation can
  // already report an error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults are derived from the input colour space, so that and the component count have to
  // be set first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  // One row is 8 pixels of 4 components, 32 bytes, and the same row is written for each line.
  std::vector<uint8> row(32, 0x40);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  EXPECT_EQ(create_bitmap_from_file(path.c_str()), nullptr);
}

// A PNG under a .bmp name must load. The second group has nothing to recognise: a GIF signature,
// the first letter of "BM" alone, no bytes, no file, and no path.
TEST_F(Loaders, ChosenByContentNotName) {
  ffmpeg_image("testsrc2", "8x8", "rgb24", "real.png");
  run("cp " + path_of("real.png") + " " + path_of("named.bmp"));
  SD_BITMAP *b = create_bitmap_from_file(path_of("named.bmp").c_str());
  ASSERT_NE(b, nullptr);
  destroy_bitmap(b);
  g_dir->write("gif.gif", "GIF89a....");
  g_dir->write("one", "B");
  g_dir->write("empty", "");
  for (const char *n : {"gif.gif", "one", "empty", "missing"})
    EXPECT_EQ(create_bitmap_from_file(path_of(n).c_str()), nullptr) << n;
  EXPECT_EQ(create_bitmap_from_file(nullptr), nullptr);
}

TEST_F(Loaders, BmpRefusalsAndConsoleLines) {
  const char *refused[] = {"bpp1.bmp",   "bpp4.bmp",       "bpp8.bmp", "bpp33.bmp", "bpp40.bmp",
                           "bpp64.bmp",  "width0.bmp",     "width_neg.bmp", "height0.bmp", "height_min.bmp",
                           "huge.bmp",   "wrap.bmp",       "offset_past_end.bmp"};
  for (const char *n : refused) EXPECT_EQ(load_bitmap(path_of(n).c_str()), nullptr) << n;
  // Created after the loop above, so the text compared is that of this one load: the bit count on
  // its own line, then the message.
  lumeo_test::DebugLines unsupported;
  load_bitmap(path_of("bpp8.bmp").c_str());
  EXPECT_EQ(unsupported.text(), "8\nError : file format not supported ..\n");
  // 60 bytes are more than the 54 of the usual BMP headers, so it is the missing signature and not
  // the length that has the file refused.
  g_dir->write("not.bmp", std::string(60, 'x'));
  lumeo_test::DebugLines not_bmp;
  EXPECT_EQ(load_bitmap(path_of("not.bmp").c_str()), nullptr);
  EXPECT_EQ(not_bmp.text(), "Error : " + path_of("not.bmp") + " not BMP file\n");
}

// Damaged files of every kind: NULL (a cut JPEG may decode what it holds), nothing leaked.
TEST_F(Loaders, DamagedFiles) {
  ffmpeg_image("testsrc2", "40x30", "bgr24", "d.bmp");
  ffmpeg_image("testsrc2", "40x30", "rgb24", "d.png");
  ffmpeg_image("testsrc2", "40x30", "yuvj420p", "d.jpg");
  for (const char *name : {"d.bmp", "d.png", "d.jpg"}) {
    std::string full = read_file(path_of(name));
    bool jpeg = std::string(name) == "d.jpg";
    std::vector<std::string> variants;
    // Cuts at 0/8 to 7/8 of the file, from an empty one to one that lacks only its last eighth.
    for (int k = 0; k < 8; ++k) variants.push_back(full.substr(0, full.size() * size_t(k) / 8));
    std::string flipped_header = full, flipped_body = full;
    // The first two bytes stay, so a BMP or JPEG is still taken for what it is and fails on its
    // contents. A PNG loses the rest of its 8-byte signature.
    for (size_t i = 2; i < 40 && i < full.size(); ++i) flipped_header[i] = char(~flipped_header[i]);
    // Inverts 64 bytes from the middle on, which needs a file of at least 128 bytes.
    for (size_t i = full.size() / 2; i < full.size() / 2 + 64; ++i) flipped_body[i] = char(~flipped_body[i]);
    variants.push_back(flipped_header);
    variants.push_back(flipped_body);
    for (size_t v = 0; v < variants.size(); ++v) {
      std::string path = g_dir->write(std::string("bad_") + name, variants[v]);
      SD_BITMAP *b = create_bitmap_from_file(path.c_str());
      // A BMP has no checksum, so changed pixel bytes simply give other colours and the last
      // variant may load. PNG chunks carry a CRC that catches the same damage.
      bool may_decode = jpeg || (v == variants.size() - 1 && std::string(name) == "d.bmp");
      if (!may_decode) {
        EXPECT_EQ(b, nullptr) << name << " variant " << v;
      }
      if (b != nullptr) destroy_bitmap(b);
    }
  }
}

// Reads go through the platform's replacement table. A read failing at each position in turn
// gives NULL with nothing kept, until every read the loader needs has gone through; reads of a few
// bytes at a time still give the whole picture. A JPEG under 4 KB is one read: a failure after it
// is the end of the file, which the decoder does not reach for.
TEST_F(Loaders, ReadFaultsThroughTheFileInterface) {
  ffmpeg_image("testsrc2", "23x17", "bgr24", "f.bmp");
  ffmpeg_image("testsrc2", "23x17", "rgb24", "f.png");
  ffmpeg_image("testsrc2", "23x17", "yuvj420p", "f.jpg");
  struct Case {
    const char *name;
    SD_BITMAP *(*load)(const char *);
    int reads;  // reads the loader needs: header and rows for BMP, at least the chunks for PNG
  } cases[] = {{"f.bmp", load_bitmap, 1 + 17}, {"f.png", load_png, 4}, {"f.jpg", load_jpeg, 1}};
  for (const Case &c : cases) {
    std::string path = path_of(c.name);
    ASSERT_LT(read_file(path).size(), 4096u);
    // The picture loaded without faults is the reference for the runs below.
    SD_BITMAP *whole = c.load(path.c_str());
    ASSERT_NE(whole, nullptr) << c.name;
    std::string want = bytes_of(whole);
    destroy_bitmap(whole);
    int after = 0;
    // `after` is how many reads succeed before the failures start. The loop stops at the first
    // load that works, so it ends up as the number of reads the loader needed: for the BMP of 17
    // rows, 0 to 17 must fail and 18 is the earliest success. The limit of 1000 keeps a loader
    // that never succeeds from looping for good.
    for (; after < 1000; ++after) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads failing after " << after);
      int32 before = total_bitmap_size;
      SD_BITMAP *b = nullptr;
      {
        // The inner block confines the faults to this one load.
        lumeo_test::Faults faults;
        faults.fail_reads(EIO, after);
        b = c.load(path.c_str());
      }
      if (b != nullptr) {
        EXPECT_EQ(bytes_of(b), want);
        destroy_bitmap(b);
        break;
      }
      // Compared after each failing position, so a leak is reported with the read that caused it
      // and not just at the end of the test.
      EXPECT_EQ(total_bitmap_size, before);
    }
    EXPECT_GE(after, c.reads) << c.name;
    {
      lumeo_test::Faults faults;
      // A BMP row of 23 * 3 = 69 bytes cannot arrive in one such read, so a loader has to keep
      // asking until it has the full amount.
      faults.short_reads(5);
      SD_BITMAP *b = c.load(path.c_str());
      ASSERT_NE(b, nullptr) << c.name;
      EXPECT_EQ(bytes_of(b), want) << c.name;
      destroy_bitmap(b);
    }
  }
}

}  // namespace
