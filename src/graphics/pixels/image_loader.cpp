// BMP, PNG and JPEG readers. Every size taken from a file is checked in 64 bits before anything is
// allocated; every failure releases what the reader made, closes the file and gives NULL.
#include "graphics/pixels/image_loader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "platform/codec/lib_file_adapters.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/console.h"

namespace {

// The readers' file seam over the file interface. One sd_read is one system read; a header or a
// pixel row needs its whole count, so reads go on until it or the end of the file.
int32 img_open(const char *path, int32 *fd) {
  if (path == nullptr) return -1;
  return sd_open_ex(path, O_FS_RDONLY, fd) == SUCCESS ? 0 : -1;
}

// Fills the whole buffer or fails: a 54-byte header that arrives as 50 and then 4 bytes takes two
// rounds. A read of 0 bytes counts as the end of the file, so a truncated file gives false, and a
// size of 0 succeeds without reading.
bool img_read_exact(int32 fd, void *buffer, uint32 size) {
  uint8 *out = static_cast<uint8 *>(buffer);
  uint32 done = 0;
  while (done < size) {
    uint32 count = 0;
    if (sd_read(fd, out + done, size - done, &count) != SUCCESS || count == 0) return false;
    done += count;
  }
  return true;
}

int32 img_seek(int32 fd, uint64 position) { return sd_setfilepos(fd, position) == SUCCESS ? 0 : -1; }

void img_close(int32 fd) { sd_close_ex(fd); }

uint32 le32(const uint8 *p) { return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }
uint16 le16(const uint8 *p) { return uint16(p[0] | p[1] << 8); }

// Releases a bitmap that has not been added to total_bitmap_size, so the total is left alone here.
// It accepts null and a bitmap whose pixels are not allocated yet.
void free_bitmap_raw(SD_BITMAP *b) {
  if (b == nullptr) return;
  if (b->pixels != nullptr) sd_free(b->pixels);
  sd_free(b);
}

// Takes a 64-bit count so that a product that needs more than 32 bits is refused instead of being
// cut down by the cast.
void *img_malloc(uint64 bytes) {
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return nullptr;
  void *p = nullptr;
  return sd_malloc(uint32(bytes), &p) == 0 ? p : nullptr;
}

}  // namespace

// The file is opened only for its first two bytes and closed again, since the chosen loader opens
// it afresh from the start. A file shorter than that gives null.
SD_BITMAP *create_bitmap_from_file(const char *path) {
  int32 fd;
  if (img_open(path, &fd) != 0) return nullptr;
  uint8 magic[2];
  bool ok = img_read_exact(fd, magic, 2);
  img_close(fd);
  if (!ok) return nullptr;
  if (magic[0] == 0x42 && magic[1] == 0x4D) return load_bitmap(path);
  if (magic[0] == 0x89 && magic[1] == 0x50) return load_png(path);
  if (magic[0] == 0xFF && magic[1] == 0xD8) return load_jpeg(path);
  return nullptr;
}

// Bit counts above 32 are refused like those below 16: a row of them is wider than the four bytes
// a pixel that the bitmap row holds.
SD_BITMAP *load_bitmap(const char *path) {
  int32 fd;
  if (img_open(path, &fd) != 0) return nullptr;
  uint8 h[54];
  if (!img_read_exact(fd, h, sizeof(h))) {
    img_close(fd);
    return nullptr;
  }
  uint32 offset = le32(h + 10);
  int32 width = int32(le32(h + 18));
  int32 height = int32(le32(h + 22));
  int32 bpp = le16(h + 28);
  if (h[0] != 'B' || h[1] != 'M') {
    sd_console("Error : %s not BMP file\n", path);
    img_close(fd);
    return nullptr;
  }
  if (bpp <= 15 || bpp > 32) {
    sd_console("%d\n", bpp);
    sd_console("Error : file format not supported ..\n");
    img_close(fd);
    return nullptr;
  }
  bool top_down = height < 0;
  // INT32_MIN has no positive counterpart in int32, so it has to be refused before the negation
  // below.
  if (width <= 0 || height == 0 || height == INT32_MIN) {
    img_close(fd);
    return nullptr;
  }
  if (top_down) height = -height;
  const int32 bytes_pp = bpp / 8;
  SD_BITMAP *b = bitmap_alloc_owning(width, height, bytes_pp == 4);
  if (b == nullptr) {
    if (bitmap_buffer_bytes(width, height) >= 0) sd_console("Error: not enough memory\n");
    img_close(fd);
    return nullptr;
  }
  // Rows in the file are padded to a multiple of four bytes. With 24 bits and a width of 5, 120 +
  // 31 = 151, 151 / 32 = 4 and 4 * 4 = 16 bytes: 15 of pixels and 1 of padding.
  const uint32 file_row = uint32((int64(width) * bpp + 31) / 32 * 4);  // at most width x 4
  bool ok = img_seek(fd, offset) == 0;
  for (int32 i = 0; ok && i < height; ++i) {
    // Bottom-up files start with the lowest row: at height 3 the first row read lands in row 2. A
    // narrower file row goes to the start of the bitmap row and is widened in place later.
    uint8 *row = b->pixels + int64(top_down ? i : height - 1 - i) * b->pitch;
    ok = img_read_exact(fd, row, file_row);
  }
  img_close(fd);
  if (!ok) {
    free_bitmap_raw(b);
    return nullptr;
  }
  if (bytes_pp == 2 || bytes_pp == 3) {
    for (int32 y = 0; y < height; ++y) {
      uint8 *row = b->pixels + int64(y) * b->pitch;
      // Goes from right to left because the 4-byte output overtakes the narrower input in the same
      // row. From left to right, pixel 0 of a 24-bit row would already overwrite byte 3, the first
      // of pixel 1. The copy in px covers the overlap of a pixel with itself.
      for (int32 x = width - 1; x >= 0; --x) {
        uint8 px[4];
        if (bytes_pp == 3) {
          px[0] = row[x * 3];
          px[1] = row[x * 3 + 1];
          px[2] = row[x * 3 + 2];
        } else {
          // The word is taken as 5 bits red, 6 green and 5 blue, each moved to the top of its byte
          // with the low bits left zero: 0x07E0 gives B 0, G 0xFC, R 0, and 0xFFFF gives F8 FC F8.
          uint16 v = le16(row + x * 2);
          px[0] = uint8((v << 3) & 0xFF);
          px[1] = uint8((v >> 3) & 0xFC);
          px[2] = uint8((v >> 8) & 0xF8);
        }
        px[3] = 255;
        std::memcpy(row + x * 4, px, 4);
      }
    }
  }
  total_bitmap_size += b->buffer_size;
  return b;
}

// libpng calls this whenever it needs more input. A short read must not return normally, as libpng
// would go on with an unfilled buffer; png_error leaves through the jump point set in load_png.
void png_reader(png_structp png, png_bytep buffer, png_size_t size) {
  int32 fd = *static_cast<int32 *>(png_get_io_ptr(png));
  if (size > 0xFFFFFFFFu || !img_read_exact(fd, buffer, uint32(size))) png_error(png, "png_reader failed");
}

namespace {

// Everything the PNG reader owns, kept in memory so the long jump back finds it all.
struct PngLoad {
  int32 fd = -1;
  png_structp png = nullptr;
  png_infop info = nullptr;
  SD_BITMAP *bitmap = nullptr;
  png_bytep *rows = nullptr;
  uint8 *wide = nullptr;
};

// Works from any stage of the load, since each member is null or -1 until it is acquired. On
// success load_png detaches the bitmap first, so that only the helpers are released.
void png_release(PngLoad *s) {
  if (s->png != nullptr) png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
  if (s->fd >= 0) img_close(s->fd);
  if (s->rows != nullptr) sd_free(s->rows);
  if (s->wide != nullptr) sd_free(s->wide);
  free_bitmap_raw(s->bitmap);
}

void png_decode(PngLoad *s) {
  png_structp png = s->png;
  png_infop info = s->info;
  png_set_read_fn(png, &s->fd, png_reader);
  // load_png has already consumed the 8 signature bytes, so libpng must be told not to expect
  // them.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (width > INT32_MAX || height > INT32_MAX || bitmap_buffer_bytes(int32(width), int32(height)) < 0) {
    png_error(png, "PNG: image too large");
  }
  SD_BITMAP *b = s->bitmap;
  b->width = int32(width);
  b->height = int32(height);
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type & PNG_COLOR_MASK_ALPHA) {
    b->has_alpha = 1;
    b->color_type = BITMAP_ORDER_BGRA;
  } else if (color_type & PNG_COLOR_MASK_COLOR) {
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
    if (bit_depth < 8) png_set_expand(png);
  } else {
    png_set_gray_to_rgb(png);
    png_set_expand(png);
  }
  if (color_type == PNG_COLOR_TYPE_RGB_ALPHA) png_set_filler(png, 255, PNG_FILLER_AFTER);
  if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
    png_set_expand(png);
    png_set_filler(png, 255, PNG_FILLER_AFTER);
  }
  // Grey files need no swap, as their three channels are equal after the expansion. Palette types
  // carry the colour bit too, so they are swapped as well.
  if (color_type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
  // A tRNS chunk becomes a real alpha channel, which turns 24 bits a pixel into 32; the pixel size
  // is therefore judged only after png_read_update_info.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  png_read_update_info(png, info);
  size_t rowbytes = png_get_rowbytes(png, info);
  int bits = png_get_channels(png, info) * png_get_bit_depth(png, info);
  if (bits == 32) {
    b->color_type = BITMAP_ORDER_BGRA;
    b->has_alpha = 1;
  } else if (bits != 24) {
    png_error(png, "PNG: unexpected pixel size");
  }
  uint64 bytes = uint64(rowbytes) * height;
  if (rowbytes > INT32_MAX || bytes > INT32_MAX) png_error(png, "PNG: image too large");
  b->pitch = int32(rowbytes);
  b->pixels = static_cast<uint8 *>(img_malloc(bytes));
  if (b->pixels == nullptr) png_error(png, "PNG: out of memory");
  s->rows = static_cast<png_bytep *>(img_malloc(uint64(height) * sizeof(png_bytep)));
  if (s->rows == nullptr) png_error(png, "PNG: out of memory");
  for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = b->pixels + uint64(y) * rowbytes;
  png_read_image(png, s->rows);
  if (bits == 24) {
    uint64 wide_bytes = uint64(width) * 4 * height;
    s->wide = static_cast<uint8 *>(img_malloc(wide_bytes));
    if (s->wide == nullptr) png_error(png, "PNG: out of memory");
    for (png_uint_32 y = 0; y < height; ++y) {
      const uint8 *in = b->pixels + uint64(y) * rowbytes;
      uint8 *out = s->wide + uint64(y) * width * 4;
      for (int64 x = int64(width) - 1; x >= 0; --x) {
        out[x * 4] = in[x * 3];
        out[x * 4 + 1] = in[x * 3 + 1];
        out[x * 4 + 2] = in[x * 3 + 2];
        out[x * 4 + 3] = 255;
      }
    }
    // The wide buffer changes owner: s->wide is cleared once the bitmap holds it, or png_release
    // would free the same memory twice after an error in png_read_end.
    sd_free(b->pixels);
    b->pixels = s->wide;
    s->wide = nullptr;
    b->pitch = int32(width * 4);
    b->color_type = BITMAP_ORDER_BGRA;
  }
  b->buffer_size = int32(uint64(b->pitch) * height);
  sd_free(s->rows);
  s->rows = nullptr;
  png_read_end(png, nullptr);
}

}  // namespace

SD_BITMAP *load_png(const char *path) {
  PngLoad s;
  if (img_open(path, &s.fd) != 0) return nullptr;
  uint8 sig[8];
  if (!img_read_exact(s.fd, sig, 8) || png_sig_cmp(sig, 0, 8) != 0) {
    img_close(s.fd);
    return nullptr;
  }
  s.bitmap = static_cast<SD_BITMAP *>(img_malloc(sizeof(SD_BITMAP)));
  if (s.bitmap != nullptr) {
    std::memset(s.bitmap, 0, sizeof(SD_BITMAP));
    s.bitmap->own = 1;
    s.bitmap->color_type = BITMAP_ORDER_BGRA;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  }
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) {
    png_release(&s);
    return nullptr;
  }
  // From the setjmp on, an error inside libpng comes back here with a nonzero value. What has to
  // be released hangs on s, reached through state, and not on plain locals changed after setjmp,
  // whose values could be lost.
  PngLoad *state = &s;
  if (setjmp(png_jmpbuf(state->png))) {
    png_release(state);
    return nullptr;
  }
  png_decode(state);
  SD_BITMAP *b = state->bitmap;
  state->bitmap = nullptr;
  png_release(state);
  total_bitmap_size += b->buffer_size;
  return b;
}

namespace {

// A decoding error jumps back into load_jpeg instead of ending the process.
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void jpeg_error_jump(j_common_ptr cinfo) {
  // The cast holds because pub is the first member of JpegError, so cinfo->err points at both.
  // error_exit must not return to the library, hence the jump.
  longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

void jpeg_no_output(j_common_ptr) {}

struct JpegLoad {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // Stays false until jpeg_create_decompress has finished, so that an error inside it does not
  // lead to destroying a half-made decoder.
  bool created = false;
  int32 fd = -1;
  SD_BITMAP *bitmap = nullptr;
};

void jpeg_release(JpegLoad *s) {
  if (s->created) jpeg_destroy_decompress(&s->cinfo);
  if (s->fd >= 0) img_close(s->fd);
  free_bitmap_raw(s->bitmap);
}

// Colour, RGB and grey files come out as B, G, R, 255 straight from the decoder; four-component
// files and anything else are refused, since their pixels would not fit a word.
bool jpeg_decode(JpegLoad *s) {
  jpeg_decompress_struct *cinfo = &s->cinfo;
  jpeg_read_header(cinfo, TRUE);
  switch (cinfo->jpeg_color_space) {
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_EXT_BGRA;
      break;
    default:
      return false;
  }
  jpeg_calc_output_dimensions(cinfo);
  if (cinfo->output_width > INT32_MAX || cinfo->output_height > INT32_MAX) return false;
  SD_BITMAP *b = bitmap_alloc_owning(int32(cinfo->output_width), int32(cinfo->output_height), 0);
  if (b == nullptr) return false;
  // Stored before the next library call, since an error there jumps out and jpeg_release finds the
  // bitmap only through s.
  s->bitmap = b;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 4) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = b->pixels + int64(cinfo->output_scanline) * b->pitch;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

SD_BITMAP *load_jpeg(const char *path) {
  JpegLoad *s = nullptr;
  {
    void *p = img_malloc(sizeof(JpegLoad));
    if (p == nullptr) return nullptr;
    // The state lives on the heap, so what decoding changes in it after setjmp keeps its value
    // when an error jumps back.
    s = new (p) JpegLoad();
  }
  if (img_open(path, &s->fd) != 0) {
    sd_free(s);
    return nullptr;
  }
  s->cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = jpeg_error_jump;
  s->err.pub.output_message = jpeg_no_output;
  if (setjmp(s->err.jump)) {
    jpeg_release(s);
    sd_free(s);
    return nullptr;
  }
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  jpeg_iphone_src(&s->cinfo, s->fd);
  SD_BITMAP *b = nullptr;
  if (jpeg_decode(s)) {
    b = s->bitmap;
    // Ownership passes to the caller, and jpeg_release then finds no bitmap to free. When
    // jpeg_decode gives false the pointer stays, and the bitmap goes with the rest.
    s->bitmap = nullptr;
    total_bitmap_size += b->buffer_size;
  }
  jpeg_release(s);
  sd_free(s);
  return b;
}
