// The media-source record: the scheme at the start decides the kind, whatever the rest of the text
// reads like; a file's container comes from its own name, a network address keeps its old guess.
#include <gtest/gtest.h>

#include <string>

#include "platform/net/media_source.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"

namespace {

// One expected row, shared by the two classification tests so that the same text can be given to
// both entry points and the different answers compared. The body is fetched by passing the text
// again together with the record.
struct Case {
  const char *url;
  uint32 kind;
  uint32 url_type;
  const char *body;  // the text after the recognised head
  const char *extension;
  int32 container;
};

// Expected for a plain path, but not proof of one: the RTMP row is a stream whose url type is also
// unknown, so the kind has to be checked separately.
constexpr uint32 kNone = URL_TYPE_UNKNOWN;

TEST(MediaSource, TheLeadingSchemeAloneDecides) {
  const Case cases[] = {
      {"/tmp/clip.mp4", MEDIA_SOURCE_FILE, kNone, "/tmp/clip.mp4", "mp4", MEDIA_CONTAINER_MP4},
      {"/tmp/dir http:// x/clip.avi", MEDIA_SOURCE_FILE, kNone, "/tmp/dir http:// x/clip.avi", "avi", 0},
      {"/m/a://b/ftp.flv.d/clip", MEDIA_SOURCE_FILE, kNone, "/m/a://b/ftp.flv.d/clip", "", 0},
      {"rel/http.mp4/clip.FLV", MEDIA_SOURCE_FILE, kNone, "rel/http.mp4/clip.FLV", "FLV", MEDIA_CONTAINER_FLV},
      {"./http://h/a.mp4", MEDIA_SOURCE_FILE, kNone, "./http://h/a.mp4", "mp4", MEDIA_CONTAINER_MP4},
      {"/a/b.verylongextension", MEDIA_SOURCE_FILE, kNone, "/a/b.verylongextension", "verylongext", 0},
      {"http:/h/a.flv", MEDIA_SOURCE_FILE, kNone, "http:/h/a.flv", "flv", MEDIA_CONTAINER_FLV},
      {"httpx://h/a", MEDIA_SOURCE_FILE, kNone, "httpx://h/a", "", 0},
      {"foo://h/a.mp4", MEDIA_SOURCE_FILE, kNone, "foo://h/a.mp4", "mp4", MEDIA_CONTAINER_MP4},
      {"file:///tmp/a.mp4", MEDIA_SOURCE_FILE, kNone, "/tmp/a.mp4", "mp4", MEDIA_CONTAINER_MP4},
      {"FILE:///x http://y/a.flv", MEDIA_SOURCE_FILE, kNone, "/x http://y/a.flv", "flv", MEDIA_CONTAINER_FLV},
      {"http://h/a.mp4", MEDIA_SOURCE_HTTP, URL_TYPE_HTTP, "h/a.mp4", "flv", MEDIA_CONTAINER_MP4},
      {"HTTP://H/A.MP4", MEDIA_SOURCE_HTTP, URL_TYPE_HTTP, "H/A.MP4", "flv", MEDIA_CONTAINER_MP4},
      {"http://h/a.mp4/b.flv", MEDIA_SOURCE_HTTP, URL_TYPE_HTTP, "h/a.mp4/b.flv", "flv", MEDIA_CONTAINER_MP4},
      {"http://h/watch?f=FLV", MEDIA_SOURCE_HTTP, URL_TYPE_HTTP, "h/watch?f=FLV", "flv", MEDIA_CONTAINER_FLV},
      {"https://h/video", MEDIA_SOURCE_HTTPS, URL_TYPE_HTTPS, "h/video", "flv", 0},
      {"Ftp://h/a.avi", MEDIA_SOURCE_FTP, URL_TYPE_FTP, "h/a.avi", "flv", 0},
      {"rtsp://h/s", MEDIA_SOURCE_STREAM, URL_TYPE_RTSP, "h/s", "flv", 0},
      {"RTMP://h/live", MEDIA_SOURCE_STREAM, kNone, "h/live", "flv", 0},
      {"mms://h/s.flv", MEDIA_SOURCE_STREAM, URL_TYPE_MMS, "h/s.flv", "flv", MEDIA_CONTAINER_FLV},
      {"http://cid=0123456789ABCDEF", MEDIA_SOURCE_VOD_CID, URL_TYPE_HTTP, "0123456789ABCDEF", "flv", 0},
      {"http://task-descriptor.invalid/7l/2324/http://h/a.mp4", MEDIA_SOURCE_VOD_TASK, URL_TYPE_HTTP,
       "7l/2324/http://h/a.mp4", "flv", MEDIA_CONTAINER_MP4},
      {"http://cidx.example/a", MEDIA_SOURCE_HTTP, URL_TYPE_HTTP, "cidx.example/a", "flv", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    MEDIA_SOURCE s;
    // Fatal on failure, because the checks below read the record this call fills.
    ASSERT_EQ(media_source_classify(c.url, &s), SUCCESS);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.url_type, c.url_type);
    EXPECT_STREQ(media_source_body(&s, c.url), c.body);
    EXPECT_STREQ(s.extension, c.extension);
    EXPECT_EQ(s.container, c.container);
    // The answer is turned into a bool before the comparison, so any nonzero value counts as true.
    // Each kind in the table other than a file must be a network one, streams and VOD tasks
    // included.
    EXPECT_EQ(media_source_is_network(&s) != 0, c.kind != MEDIA_SOURCE_FILE);
  }
}

TEST(MediaSource, NothingToClassify) {
  // The cast gives both list elements the type const char *; a bare nullptr beside "" would leave
  // the loop's list without one common type.
  for (const char *url : {static_cast<const char *>(nullptr), ""}) {
    MEDIA_SOURCE s;
    // Preset to a real kind, so that finding MEDIA_SOURCE_NONE afterwards shows that the refused
    // call reset the record rather than left it alone.
    s.kind = MEDIA_SOURCE_HTTP;
    EXPECT_EQ(media_source_classify(url, &s), INVALID_ARGUMENT);
    EXPECT_EQ(s.kind, MEDIA_SOURCE_NONE);
    EXPECT_EQ(s.url_type, kNone);
    EXPECT_FALSE(media_source_is_network(&s));
  }
  // With no record to fill, even a valid path is refused. The two queries below accept a null
  // record as well and answer "not a network source" and a null body.
  EXPECT_EQ(media_source_classify("/a.mp4", nullptr), INVALID_ARGUMENT);
  EXPECT_FALSE(media_source_is_network(nullptr));
  EXPECT_EQ(media_source_body(nullptr, "/a"), nullptr);
}

// A text decided to be a path where it entered stays a path, however it begins: the whole of it is
// the path, and the container comes from its own name as for any file.
TEST(MediaSource, APathDecidedAtEntryIsReadAsNoScheme) {
  const Case cases[] = {
      {"/tmp/clip.mp4", MEDIA_SOURCE_FILE, kNone, "/tmp/clip.mp4", "mp4", MEDIA_CONTAINER_MP4},
      {"http://h/a.flv", MEDIA_SOURCE_FILE, kNone, "http://h/a.flv", "flv", MEDIA_CONTAINER_FLV},
      {"file:///tmp/a%20b.avi", MEDIA_SOURCE_FILE, kNone, "file:///tmp/a%20b.avi", "avi", 0},
      {"http://cid=0123", MEDIA_SOURCE_FILE, kNone, "http://cid=0123", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    MEDIA_SOURCE s;
    ASSERT_EQ(media_source_of_path(c.url, &s), SUCCESS);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.url_type, c.url_type);
    EXPECT_STREQ(media_source_body(&s, c.url), c.body);
    EXPECT_STREQ(s.extension, c.extension);
    EXPECT_EQ(s.container, c.container);
    EXPECT_FALSE(media_source_is_network(&s));
  }
  for (const char *path : {static_cast<const char *>(nullptr), ""}) {
    MEDIA_SOURCE s;
    // A stale kind again, to show that the refusal clears it just as media_source_classify does.
    s.kind = MEDIA_SOURCE_HTTP;
    EXPECT_EQ(media_source_of_path(path, &s), INVALID_ARGUMENT);
    EXPECT_EQ(s.kind, MEDIA_SOURCE_NONE);
  }
  EXPECT_EQ(media_source_of_path("/a.mp4", nullptr), INVALID_ARGUMENT);
}

}  // namespace

// Only the scheme of a recognised head is written in lower case, and only it: the engine's URL
// parser and FFmpeg's protocols read "http://" and "rtmp://", never "Http://".
TEST(MediaSource, ARecognisedSchemeIsWrittenInLowerCase) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {"Http://H/A.mp4", "http://H/A.mp4"},   {"HTTPS://h/a", "https://h/a"},  {"fTp://h/a", "ftp://h/a"},
      {"RTMP://h/Live/S", "rtmp://h/Live/S"}, {"FILE:///Tmp/A", "file:///Tmp/A"}, {"http://h/a", "http://h/a"},
      {"HTTPX://h/a", "HTTPX://h/a"},         {"HTTP:/h/a", "HTTP:/h/a"},        {"/Tmp/HTTP://a", "/Tmp/HTTP://a"},
      {"", ""},
  };
  for (const auto &c : cases) {
    // The function edits the text in place, so each literal is copied into a writable string
    // first. For the empty row it gets a pointer to just the terminator.
    std::string text = c.in;
    media_source_lower_scheme(text.data());
    EXPECT_EQ(text, c.want) << c.in;
  }
  // No result to compare: the test passes if the call returns.
  media_source_lower_scheme(nullptr);
}
