/*
 * Checks the file names handed to segment decoders and whether their folder exists once a muxer
 * was created on the first name. name_two_decoders runs the whole sequence and packs its findings
 * into one string, so the tests differ only in the home they pass and the string they expect.
 */
#include "player/decode/i264_temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "player/base/oxa_base.h"
#include "player/decode/mp4_muxer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

bool is_folder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder is built once per process, so each case runs in a child of its own with its home.
std::string name_two_decoders(void *home) {
  oxa_set_home_dir(static_cast<const char *>(home));
  char a[I264_PATH_SIZE], b[I264_PATH_SIZE], c[I264_PATH_SIZE], d[I264_PATH_SIZE];
  // Two calls show that the numbering runs on: t0 and t1, then t2 and t3.
  if (i264_temp_file_names(a, b) != 0 || i264_temp_file_names(c, d) != 0) return "no names";
  std::string folder = i264_temp_folder();
  MP4_MUXER *muxer = nullptr;
  const uint8 avcc[] = {1, 0x64, 0, 0x1e};
  int32 rc = mp4muxer_create_mp4_h264(&muxer, a, 0, 64, 64, avcc, 4);
  mp4muxer_write2file(muxer, 1);
  return (is_folder(folder) ? "folder " : "no folder ") + std::string(a) + " " + b + " " + c + " " + d + " create " +
         std::to_string(rc);
}

TEST(I264TempFiles, TwoFilesPerDecoderInTheHomeFolder) {
  lumeo_test::TempDir dir;
  std::string home = dir.file("home/user");
  std::string f = home + "/tmp/_inner_data_";
  EXPECT_EQ(lumeo_test::run_in_child(name_two_decoders, home.data()),
            "folder " + f + "/t0.m4v " + f + "/t1.m4v " + f + "/t2.m4v " + f + "/t3.m4v create 0");
}

// The names are still given here; the failure shows only when the muxer is created, which answers
// -3.
TEST(I264TempFiles, HomeBelowARegularFileLeavesTheWriterUnmade) {
  lumeo_test::TempDir dir;
  std::string home = dir.write("plain", "not a folder") + "/home";
  std::string f = home + "/tmp/_inner_data_";
  EXPECT_EQ(lumeo_test::run_in_child(name_two_decoders, home.data()),
            "no folder " + f + "/t0.m4v " + f + "/t1.m4v " + f + "/t2.m4v " + f + "/t3.m4v create -3");
}

// The home alone is longer than a path buffer, so the child returns before it reaches the muxer.
TEST(I264TempFiles, PathThatDoesNotFitGivesNoNames) {
  std::string home = "/tmp/" + std::string(I264_PATH_SIZE, 'h');
  EXPECT_EQ(lumeo_test::run_in_child(name_two_decoders, home.data()), "no names");
}

}  // namespace
