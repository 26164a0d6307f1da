// Network inputs read through the player's five hooks: what each hook answer means to the
// library, size queries, the close after the library's, and the keyframe index fed by the tee.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/decode/ffmpeg_dec.h"
#include "player/input/io_proxy.h"
#include "support/media_maker.h"
#include "support/temp_dir.h"

// Its own namespace: the tests of a folder are compiled together.
namespace http_hooks_test {

namespace {

// A fake input: the bytes of one file, then scripted answers.
struct Fake {
  std::string bytes;
  int64 pos = 0;
  int32 forced = 1;  // 1: serve bytes; anything else is answered as is
  int32 opens = 0, closes = 0, lengths = 0;
  std::vector<int64> seeks;
  bool open_fails = false;
  uint32 opened_kind = MEDIA_SOURCE_NONE;  // of the record the open hook was handed
};
Fake g_fake;
int g_token;

void *fake_open(const char *, const MEDIA_SOURCE *source) {
  g_fake.opens++;
  g_fake.opened_kind = source ? source->kind : MEDIA_SOURCE_NONE;
  return g_fake.open_fails ? nullptr : &g_token;
}
void fake_close(void *handle) {
  EXPECT_EQ(handle, &g_token);
  g_fake.closes++;
}
int32 fake_read(uint8 *buffer, int32 size, void *) {
  if (g_fake.forced != 1) return g_fake.forced;
  int64 left = static_cast<int64>(g_fake.bytes.size()) - g_fake.pos;
  int32 n = static_cast<int32>(std::min<int64>(size, left));
  if (n <= 0) return 0;
  memcpy(buffer, g_fake.bytes.data() + g_fake.pos, static_cast<size_t>(n));
  g_fake.pos += n;
  return n;
}
int64 fake_length(void *) {
  g_fake.lengths++;
  return static_cast<int64>(g_fake.bytes.size());
}
int64 fake_seek(int64 position, void *) {
  g_fake.seeks.push_back(position);
  g_fake.pos = position;
  return position;
}

struct DecDeleter {
  void operator()(FFMPEG_DEC *d) const {
    ffmpeg_dec_close(d);
    ffmpeg_dec_destroy(d);
  }
};
using Dec = std::unique_ptr<FFMPEG_DEC, DecDeleter>;

class HttpHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_QUIET);
    g_fake = Fake{};
    // An engine started earlier in the process leaves its query, which stops every input no
    // engine object holds, these bare decoders' included.
    io_set_interrupt_query(nullptr);
    set_http_io_func(nullptr, fake_open, fake_close, fake_read, fake_length, fake_seek);
  }
  void TearDown() override { set_http_io_func(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }

  Dec open(const std::string &clip, const char *url, int32 *analysed) {
    g_fake.bytes = lumeo_test::read_file(lumeo_test::media_clip(clip));
    Dec d(static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, url, nullptr)));
    *analysed = d ? ffmpeg_dec_analyze_info(d.get()) : 0;
    return d;
  }
};

TEST_F(HttpHooks, AnswersOfTheReadHookAsTheLibrarySeesThem) {
  struct Case {
    int32 answer;
    int expected;
  };
  const std::vector<Case> cases = {
      {-1, AVERROR_EOF}, {-2, AVERROR(EAGAIN)}, {0, AVERROR(EPIPE)}, {-3, AVERROR(EPIPE)}, {-100, AVERROR(EPIPE)},
  };
  int32 ok = 0;
  Dec d = open("keys4.flv", "HTTP://127.0.0.1:9/a.flv", &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(d->is_network, 1);
  EXPECT_EQ(g_fake.opened_kind, MEDIA_SOURCE_HTTP) << "the open hook takes the decoder's record";
  EXPECT_GT(g_fake.lengths, 0) << "sizes come from the length hook";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    // Past the context's buffer, the next read reaches the hook.
    ASSERT_GE(avio_seek(d->fmt->pb, 1000, SEEK_SET), 0);
    g_fake.forced = c.answer;
    uint8 byte[4];
    d->fmt->pb->eof_reached = 0;
    d->fmt->pb->error = 0;
    int r = avio_read(d->fmt->pb, byte, 4);
    EXPECT_EQ(r, c.expected);
    g_fake.forced = 1;
  }
  EXPECT_EQ(avio_size(d->fmt->pb), static_cast<int64>(g_fake.bytes.size()));
  const int64 size = static_cast<int64>(g_fake.bytes.size());
  AVIOContext *pb = d->fmt->pb;
  EXPECT_EQ(pb->seek(pb->opaque, -10, SEEK_END), size - 10) << "from the end: the length plus the offset";
  EXPECT_EQ(pb->seek(pb->opaque, 4, SEEK_CUR), size - 6);
  EXPECT_EQ(g_fake.seeks.back(), size - 6);
  d.reset();
  EXPECT_EQ(g_fake.opens, 1);
  EXPECT_EQ(g_fake.closes, 1);
}

TEST_F(HttpHooks, NothingElseOpensFromANetworkInput) {
  int32 ok = 0;
  Dec d = open("keys4.flv", "http://127.0.0.1:9/a.flv", &ok);
  ASSERT_EQ(ok, 1);
  AVIOContext *nested = nullptr;
  EXPECT_EQ(d->fmt->io_open(d->fmt, &nested, lumeo_test::media_clip("keys4.flv").c_str(), AVIO_FLAG_READ, nullptr),
            AVERROR(EPERM));
  EXPECT_EQ(nested, nullptr);
  ASSERT_NE(d->fmt->protocol_whitelist, nullptr);
  EXPECT_STREQ(d->fmt->protocol_whitelist, "");
  // What a demuxer does for its own sockets (a session description's RTP): refused by the list.
  AVDictionary *opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", d->fmt->protocol_whitelist, 0);
  AVIOContext *udp = nullptr;
  EXPECT_LT(avio_open2(&udp, "udp://127.0.0.1:9?localport=0", AVIO_FLAG_READ, nullptr, &opts), 0);
  EXPECT_EQ(udp, nullptr);
  av_dict_free(&opts);
}

TEST_F(HttpHooks, NoHandleFailsTheOpen) {
  g_fake.open_fails = true;
  Dec d(static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, "http://127.0.0.1:9/a.flv", nullptr)));
  EXPECT_EQ(ffmpeg_dec_open_network_input(d.get()), AVERROR(EIO));
  EXPECT_EQ(AVERROR(EIO), -5);
  EXPECT_EQ(g_fake.closes, 0);
}

// An input that is no media: the open fails, yet the input stays open until the decoder closes,
// once, and a second analysis closes what the first left before opening anew.
TEST_F(HttpHooks, AFailedOpenKeepsTheInputUntilTheDecoderCloses) {
  int32 ok = 1;
  g_fake.bytes = std::string(4096, '\x07');
  Dec d(static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, "http://127.0.0.1:9/a.flv", nullptr)));
  ASSERT_NE(d, nullptr);
  ok = ffmpeg_dec_analyze_info(d.get());
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(g_fake.opens, 1);
  EXPECT_EQ(g_fake.closes, 0);
  EXPECT_EQ(ffmpeg_dec_analyze_info(d.get()), 0);
  EXPECT_EQ(g_fake.opens, 2);
  EXPECT_EQ(g_fake.closes, 1);
  ffmpeg_dec_close(d.get());
  EXPECT_EQ(g_fake.closes, 2);
  d.reset();
  EXPECT_EQ(g_fake.closes, 2);
}

TEST_F(HttpHooks, TheTeeFeedsTheSameIndexAsTheFile) {
  struct Case {
    const char *clip;
    int32 seek_mode;
  };
  for (const Case &c : {Case{"keys4.flv", 0}, Case{"sync.flv", 0}, Case{"keys3.flv", 1}, Case{"noindex.flv", 1}}) {
    SCOPED_TRACE(c.clip);
    g_fake = Fake{};
    int32 ok = 0;
    Dec net = open(c.clip, "http://127.0.0.1:9/clip.flv", &ok);
    ASSERT_EQ(ok, 1);
    FLV_INDEX local = {};
    ASSERT_EQ(flv_index_read_file(&local, lumeo_test::media_clip(c.clip).c_str()), 0);
    ASSERT_EQ(net->index.count, local.count);
    for (int32 i = 0; i < local.count; i++) {
      EXPECT_EQ(net->index.times[i], local.times[i]);
      EXPECT_EQ(net->index.filepositions[i], local.filepositions[i]);
    }
    EXPECT_EQ(net->index.seek_mode, c.seek_mode);
    EXPECT_EQ(net->tee, nullptr) << "the head is let go after analysis";
    flv_index_free(&local);
  }
}

TEST_F(HttpHooks, UnindexedNetworkMediaRefuseSeeks) {
  int32 ok = 0;
  Dec d = open("noindex.flv", "http://127.0.0.1:9/clip.flv", &ok);
  ASSERT_EQ(ok, 1);
  size_t seeks = g_fake.seeks.size();
  EXPECT_EQ(ffmpeg_dec_seek(d.get(), 2), 0);
  EXPECT_EQ(g_fake.seeks.size(), seeks) << "the input does not move";
}

// An MP4's sample table is its own index: a seek in the network input goes straight to the bytes
// of the keyframe at or before the target, which is the next video packet, back and forth.
TEST_F(HttpHooks, AnMp4FromTheNetworkSeeksByItsSampleTable) {
  int32 ok = 0;
  Dec d = open("sync_faststart.mp4", "http://127.0.0.1:9/clip.mp4", &ok);
  ASSERT_EQ(ok, 1);
  AVStream *st = d->video_stream;
  ASSERT_NE(st, nullptr);
  for (int64 target : {4, 1, 5}) {
    SCOPED_TRACE(target);
    const int64 in_base = av_rescale_q(target, AVRational{1, 1}, st->time_base);
    const int i = av_index_search_timestamp(st, in_base, AVSEEK_FLAG_BACKWARD);
    ASSERT_GE(i, 0);
    const AVIndexEntry *key = avformat_index_get_entry(st, i);
    EXPECT_EQ(ffmpeg_dec_seek(d.get(), target), target * 1000000);
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(d->fmt, packet) >= 0 && packet->stream_index != st->index) av_packet_unref(packet);
    EXPECT_EQ(packet->stream_index, st->index);
    EXPECT_EQ(packet->dts, key->timestamp);
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
    av_packet_free(&packet);
  }
}

TEST_F(HttpHooks, AFewKeyframesSeekThroughTheLibrary) {
  int32 ok = 0;
  Dec d = open("keys3.flv", "http://127.0.0.1:9/clip.flv", &ok);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(d->index.count, 3);
  EXPECT_EQ(d->index.seek_mode, 1);
  size_t seeks = g_fake.seeks.size();
  EXPECT_EQ(ffmpeg_dec_seek(d.get(), 2), 2000000);
  EXPECT_GT(g_fake.seeks.size(), seeks) << "the library's own search moved the input";
}

TEST_F(HttpHooks, ASeekBeforeTheScriptTagIsWholeLeavesNoIndex) {
  std::string bytes = lumeo_test::read_file(lumeo_test::media_clip("keys4.flv"));
  // Read the first 20 bytes, seek away and back: the script tag's body was never read in one run.
  g_fake.bytes = bytes;
  Dec d(static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(0, "http://127.0.0.1:9/a.flv", nullptr)));
  ASSERT_EQ(ffmpeg_dec_open_network_input(d.get()), 0);
  ASSERT_GE(avio_seek(d->fmt->pb, 20, SEEK_SET), 0);
  uint8 buffer[64];
  avio_read(d->fmt->pb, buffer, 64);
  EXPECT_EQ(d->tee_open, 0) << "a seek left the head before its end";
}

}  // namespace

}  // namespace http_hooks_test
