// The local media file record's names, thumbnail path and own subtitles.
#include "app/data/file_item_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_item_support.h"

namespace {

namespace fs = std::filesystem;
using lumeo_test::FileItemInfoTest;
using lumeo_test::make_item;

TEST_F(FileItemInfoTest, NamesThumbnailPathsAndSubtitles) {
  // The name without its extension is the base for the rest. The last extension goes together with
  // repeats of it, so a.mp4.mp4 becomes a, while x.SRT.srt.flv loses just .flv. The pinyin form is
  // in capitals, and the thumbnail is named extension, underscore, stem, then _thumbnail.bmp.
  struct Case {
    const char *name;
    int32 type;
    const char *hanzi;
    const char *pinyin;
    const char *thumbnail;  // "" for none
  } cases[] = {
      {"Movie.final.mkv", 6, "Movie.final", "MOVIE.FINAL", "mkv_Movie.final_thumbnail.bmp"},
      {"a.mp4.mp4", 2, "a", "A", "mp4_a_thumbnail.bmp"},
      {"电影.mp4", 2, "电影", "DIANYING", "mp4_电影_thumbnail.bmp"},
      {"notes.txt", FILE_TYPE_NOT_MEDIA, "notes", "NOTES", ""},
      {"x.SRT.srt.flv", 0, "x.SRT.srt", "X.SRT.SRT", "flv_x.SRT.srt_thumbnail.bmp"},
  };
  for (const Case &c : cases) {
    const std::string path = docs() + "/" + c.name;
    // The listing offers every record a subtitle with its own stem, so the file type alone decides
    // the last check: notes.txt has notes.srt beside it and still reports none.
    auto item = make_item(path, c.type, {path, docs() + "/" + c.hanzi + ".srt"});
    EXPECT_EQ(c.name, item->description());
    EXPECT_EQ(c.hanzi, item->fileNameOnly_hanzi) << c.name;
    EXPECT_EQ(c.pinyin, item->fileNameOnly_pinyin) << c.name;
    EXPECT_EQ(*c.thumbnail ? docs() + "/" + c.thumbnail : "", item->thumbNailFullPath()) << c.name;
    EXPECT_EQ(c.type != FILE_TYPE_NOT_MEDIA, bool(item->isHaveSRTFile)) << c.name;
  }
}

TEST_F(FileItemInfoTest, OnlyTheFilesOwnSubtitlesInASandboxNamedLikeIt) {
  // The folder's name holds the file's name; other subtitles hold its stem.
  lumeo_test::TempDir outer;
  // The folder name holds "a.mp4", so cutting or replacing the file's name anywhere in the full
  // path would spoil the folder part.
  const std::string sandbox = outer.path() + "/a.mp4x";
  fs::create_directories(sandbox + "/Documents");
  std::vector<std::string> listing;
  for (const char *name : {"a.mp4", "a.srt", "a.chs.srt", "cat.srt", "data.srt", "a.mp4.txt", "movie.mp4",
                           "movie.SRT", "movie.ass.mp4", "ab.srt", "a.ssa.bak"})
    listing.push_back(sandbox + "/Documents/" + name);
  auto a = make_item(listing[0], 2, listing);
  // A subtitle must begin with the stem and a dot and end in a subtitle extension. That admits
  // a.srt and a.chs.srt, but not data.srt, which merely ends in "a.srt", nor ab.srt, nor
  // a.ssa.bak.
  EXPECT_EQ((std::vector<std::string>{listing[1], listing[2]}), a->srtFileFullPaths());
  EXPECT_EQ(sandbox + "/Documents/mp4_a_thumbnail.bmp", a->thumbNailFullPath());
  auto movie = make_item(listing[6], 2, listing);
  // The extension matches in capitals too, and movie.ass.mp4 is no subtitle in spite of the .ass
  // inside its name.
  EXPECT_EQ((std::vector<std::string>{listing[7]}), movie->srtFileFullPaths());
  auto own = make_item(listing[8], 2, listing);  // never its own subtitle
  EXPECT_TRUE(own->srtFileFullPaths().empty());
}

}  // namespace
