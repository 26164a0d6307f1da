/*
 * Checks that GIF and JPEG files read through the platform's handle-based hooks decode to the same
 * values as when giflib and libjpeg read them through stdio or by name. ffmpeg makes the pictures
 * in a temporary directory, and each decode is flattened into a vector of ints so that a single
 * comparison covers size, colours and pixels. The reference decode runs first, then the hooked
 * one, then the hooked one again under a short-read fault. The last test calls the read and write
 * hooks directly, with a failing write and a handle of -1 among its cases.
 */
#include "platform/codec/lib_file_adapters.h"

#include <gtest/gtest.h>
#include <setjmp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "support/fault_table.h"
#include "support/process.h"
#include "support/temp_dir.h"

using lumeo_test::read_file;
using lumeo_test::run_command;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

namespace {

std::string make_picture(const TempDir &tmp, const std::string &name, const std::string &args) {
  std::string path = tmp.file(name);
  // Input comes from /dev/null so that ffmpeg cannot wait on the terminal. A failed run marks the
  // test as failed, yet the path is still returned.
  EXPECT_EQ(run_command("ffmpeg -v error -y -f lavfi -i testsrc=size=67x45:rate=4 " + args + " " +
                        shell_quote(path) + " </dev/null"),
            0);
  return path;
}

// Everything giflib decodes of a file: screen, then each image's size, colours and pixels.
std::vector<int> gif_dump(GifFileType *gif) {
  std::vector<int> dump;
  if (gif == nullptr) return dump;
  // A file that does not open gives an empty vector and one that does not decode gives a single
  // -1, so callers can reject both by size.
  if (DGifSlurp(gif) != GIF_OK) return {-1};
  dump = {gif->SWidth, gif->SHeight, gif->ImageCount};
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage &image = gif->SavedImages[i];
    const GifImageDesc &d = image.ImageDesc;
    dump.insert(dump.end(), {d.Left, d.Top, d.Width, d.Height});
    // An image's own colour map takes precedence over the screen's; with neither, no colours are
    // added.
    const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    for (int c = 0; map && c < map->ColorCount; ++c) {
      dump.insert(dump.end(), {map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
    }
    dump.insert(dump.end(), image.RasterBits, image.RasterBits + d.Width * d.Height);
  }
  return dump;
}

std::vector<int> gif_through_hooks(const std::string &path) {
  int32 handle = gif_custom_open(path.c_str());
  EXPECT_GE(handle, 0);
  int error = 0;
  // The handle's number itself is carried in the user pointer, so there is no object to keep alive
  // while giflib reads.
  GifFileType *gif = DGifOpen(reinterpret_cast<void *>(intptr_t(handle)), gif_custom_input, &error);
  std::vector<int> dump = gif_dump(gif);
  if (gif != nullptr) DGifCloseFile(gif, &error);
  // Opened with DGifOpen, giflib has no FILE of its own to close, so the handle must be closed
  // separately.
  EXPECT_EQ(gif_custom_close(handle), 0);
  return dump;
}

std::vector<int> gif_by_name(const std::string &path) {
  int error = 0;
  GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
  std::vector<int> dump = gif_dump(gif);
  if (gif != nullptr) DGifCloseFile(gif, &error);
  return dump;
}

// mgr has to stay the first member: libjpeg hands back a pointer to it, which jpeg_fail casts to
// the whole struct to reach jump.
struct JpegError {
  struct jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that error_exit never return, and its default ends the process; the jump lets
// one bad file fail alone.
void jpeg_fail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1); }

// Width, height and the decoded samples; {-1} when libjpeg gave up.
std::vector<int> jpeg_decode(const std::string &path, bool hooks) {
  struct jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // Set after jpeg_std_error, which fills in the default handlers and would overwrite this one.
  err.mgr.error_exit = jpeg_fail;
  int32 handle = -1;
  FILE *file = nullptr;
  std::vector<int> out;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    if (handle >= 0) sd_close_ex(handle);
    if (file != nullptr) fclose(file);
    return {-1};
  }
  jpeg_create_decompress(&cinfo);
  if (hooks) {
    EXPECT_EQ(sd_open_ex(path.c_str(), O_FS_RDONLY, &handle), SUCCESS);
    jpeg_iphone_src(&cinfo, handle);
  } else {
    file = fopen(path.c_str(), "rb");
    jpeg_stdio_src(&cinfo, file);
  }
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // The output size is settled by jpeg_start_decompress, so the row buffer cannot be sized
  // earlier.
  out = {int(cinfo.output_width), int(cinfo.output_height), cinfo.output_components};
  std::vector<JSAMPLE> row(cinfo.output_width * cinfo.output_components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    out.insert(out.end(), row.begin(), row.end());
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (handle >= 0) sd_close_ex(handle);
  if (file != nullptr) fclose(file);
  return out;
}

}  // namespace

TEST(LibFileAdapters, GifThroughHooksEqualsOpenByName) {
  TempDir tmp;
  std::string still = make_picture(tmp, "still.gif", "-frames:v 1");
  std::string moving = make_picture(tmp, "moving.gif", "-frames:v 3");
  for (const std::string &path : {still, moving}) {
    std::vector<int> expect = gif_by_name(path);
    // Without this check, two decodes that both failed would compare as equal.
    ASSERT_GT(expect.size(), 3u) << path;
    EXPECT_EQ(gif_through_hooks(path), expect) << path;
    lumeo_test::Faults faults;
    faults.short_reads(5);
    EXPECT_EQ(gif_through_hooks(path), expect) << "short reads " << path;
  }
  // Element 2 of the dump is the image count, after screen width and height.
  EXPECT_EQ(gif_by_name(moving)[2], 3);
  EXPECT_EQ(gif_custom_open(tmp.file("missing.gif").c_str()), -1);
  EXPECT_EQ(gif_custom_close(-1), -1);
}

TEST(LibFileAdapters, JpegThroughHooksEqualsStdioSource) {
  TempDir tmp;
  std::string whole = make_picture(tmp, "p.jpg", "-frames:v 1 -q:v 3");
  std::string bytes = read_file(whole);
  // A cut file ends in the fake end-of-image marker through both sources alike.
  std::string cut = tmp.write("cut.jpg", bytes.substr(0, bytes.size() / 2));
  std::string empty = tmp.write("empty.jpg", "");
  // The empty file stays out of this loop because its expected result, a single -1, would not pass
  // the size check.
  for (const std::string &path : {whole, cut}) {
    std::vector<int> expect = jpeg_decode(path, false);
    ASSERT_GT(expect.size(), 3u) << path;
    EXPECT_EQ(jpeg_decode(path, true), expect) << path;
    lumeo_test::Faults faults;
    faults.short_reads(3);
    EXPECT_EQ(jpeg_decode(path, true), expect) << "short reads " << path;
  }
  EXPECT_EQ(jpeg_decode(whole, true)[0], 67);
  EXPECT_EQ(jpeg_decode(empty, true), std::vector<int>{-1});
}

TEST(LibFileAdapters, ReadAndWriteHooks) {
  TempDir tmp;
  int32 fd = -1;
  ASSERT_EQ(sd_open_ex(tmp.file("store").c_str(), O_FS_CREATE, &fd), SUCCESS);
  EXPECT_EQ(jpeg_write_iphone(fd, "backing", 7), 7);
  // The write left the position at 7, so the read needs it back at the start.
  ASSERT_EQ(sd_setfilepos(fd, 0), SUCCESS);
  char buf[16];
  EXPECT_EQ(jpeg_read_iphone(fd, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "backing");
  // The first read asked for 16 bytes and got the 7 there were; at the end of the file the hook
  // gives 0.
  EXPECT_EQ(jpeg_read_iphone(fd, buf, sizeof buf), 0);
  {
    lumeo_test::Faults faults;
    faults.fail_writes(ENOSPC);
    // A failed write counts as 0 bytes, and the final comparison shows that the file kept its old
    // contents.
    EXPECT_EQ(jpeg_write_iphone(fd, "x", 1), 0);
  }
  sd_close_ex(fd);
  EXPECT_EQ(jpeg_read_iphone(-1, buf, sizeof buf), 0);
  EXPECT_EQ(gif_custom_read(-1, buf, sizeof buf), 0);
  EXPECT_EQ(read_file(tmp.file("store")), "backing");
}
