// Opening, analysis, packet separation and seeking of the software decoder. Local inputs are
// opened through the "file" protocol only, network inputs through the player's hooks only: the
// library never fetches anything on its own.
#include "player/decode/ffmpeg_dec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "player/base/oxa_base.h"
#include "player/control/oxa_queue.h"
#include "player/decode/codec_skip.h"
#include "player/input/io_proxy.h"

namespace {

// Turns a path into streams, packets and seeks with FFmpeg. Creation sets up an FFMPEG_DEC record,
// analysis opens the input and the codecs, and separation then moves packets into the caller's
// queues until the input ends and the video decoder's drain packets are queued. Close releases
// what analysis made, and destroy frees the record. Network inputs read through process-wide
// hooks, which must be set before analysis, and the record reaches FFmpeg's callbacks as their
// opaque pointer. The codec contexts are shared with the decoding side, so seek and close must not
// run while a frame is being decoded.
std::atomic<OXA_IO_OPEN> g_io_open{nullptr};
std::atomic<OXA_IO_CLOSE> g_io_close{nullptr};
std::atomic<OXA_IO_READ> g_io_read{nullptr};
std::atomic<OXA_IO_LENGTH> g_io_length{nullptr};
std::atomic<OXA_IO_SEEK> g_io_seek{nullptr};

FFMPEG_DEC *_dec(void *p) { return static_cast<FFMPEG_DEC *>(p); }

bool _is_multi_frame(AVCodecID id) {
  return id == AV_CODEC_ID_AMR_NB || id == AV_CODEC_ID_AMR_WB || id == AV_CODEC_ID_MP3 ||
         id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_COOK || id == AV_CODEC_ID_WMAPRO;
}

// Returns -1 for an unknown duration, so that in _choose_length any known duration, even 0, beats
// it.
int64 _duration_us(const AVStream *st) {
  if (!st || st->duration == AV_NOPTS_VALUE || st->duration < 0) return -1;
  return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
}

int32 _bytes_per_sample(int fmt) {
  // Planar formats are counted as their packed twins, so planar float also gives 4.
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(fmt))) {
    case AV_SAMPLE_FMT_U8: return 1;
    case AV_SAMPLE_FMT_S16: return 2;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT: return 4;
    case AV_SAMPLE_FMT_DBL: return 8;
    default: return 2;
  }
}

// Key picture times of the video stream's index, taken once so that the video thread never reads
// the demuxer's index while the reader may add to it.
bool _take_key_times(FFMPEG_DEC *d) {
  AVStream *st = d->video_stream;
  int n = avformat_index_get_entries_count(st);
  // No index is not a failure: key_count stays 0 and ffmpeg_dec_next_key_time then answers -1.
  if (n <= 0) return true;
  // Sized for all the entries, though only some are kept, so the writes below cannot run past the
  // end.
  d->key_times = static_cast<int64 *>(oxa_malloc(sizeof(int64) * static_cast<size_t>(n)));
  if (!d->key_times) return false;
  int64 start = d->fmt->start_time;
  int64 last = INT64_MIN;
  for (int i = 0; i < n; i++) {
    const AVIndexEntry *e = avformat_index_get_entry(st, i);
    if (!e || !(e->flags & AVINDEX_KEYFRAME) || e->timestamp == AV_NOPTS_VALUE) continue;
    int64 t = av_rescale_q(e->timestamp, st->time_base, AVRational{1, 1000000});
    // Times are kept relative to the input's start, as in ffmpeg_dec_get_packet_ts: a key picture
    // at 5000000 in an input that starts at 1000000 is stored as 4000000.
    if (start != AV_NOPTS_VALUE && start >= 0) t -= start;
    // Keeps the list strictly ascending, which the binary search in ffmpeg_dec_next_key_time
    // needs; repeated and backward times are dropped.
    if (t <= last) continue;
    d->key_times[d->key_count++] = t;
    last = t;
  }
  return true;
}

// Returns false only when memory runs out. A codec that will not open just drops the video stream
// and returns true, so that the sound can still play.
bool _open_video(FFMPEG_DEC *d) {
  // Two processors and more decode on threads of FFmpeg's choosing: one thread on two processors
  // left a 4K HEVC picture at half the rate the machine decodes.
  d->video_ctx = ffmpeg_dec_open_codec(d->video_stream, d->video_codec, oxa_get_cpu_count() > 1 ? 0 : 1);
  if (!d->video_ctx) {
    d->video_index = -1;
    d->video_stream = nullptr;
    return true;
  }
  // With frame threading the decoder holds back one picture for each thread beyond the first. Four
  // threads give a delay of 3, and _drain_video queues that many more empty packets.
  if ((d->video_ctx->active_thread_type & FF_THREAD_FRAME) && d->video_ctx->thread_count > 1) {
    d->video_thread_delay = d->video_ctx->thread_count - 1;
  }
  if (!_take_key_times(d)) return false;
  d->picture = av_frame_alloc();
  d->dst_picture = av_frame_alloc();
  if (!d->picture || !d->dst_picture) return false;
  d->src_pix_fmt = d->video_ctx->pix_fmt;
  // The codec's full width is kept here, because analysis later rounds d->width down.
  d->src_width = d->video_ctx->width;
  d->width = d->video_ctx->width;
  d->height = d->video_ctx->height;
  if (!d->is_network) {
    init_codec_skip_frame_level(d->video_codec_id, d->width, d->height, d->video_ctx);
  }
  return true;
}

// Follows _open_video: an unusable codec, channel count or sample rate drops the audio stream and
// returns true; false means out of memory.
bool _open_audio(FFMPEG_DEC *d) {
  d->audio_ctx = ffmpeg_dec_open_codec(d->audio_stream, d->audio_codec);
  if (!d->audio_ctx || d->audio_ctx->ch_layout.nb_channels <= 0 || d->audio_ctx->sample_rate <= 0) {
    avcodec_free_context(&d->audio_ctx);
    d->audio_index = -1;
    d->audio_stream = nullptr;
    return true;
  }
  d->sample_rate = d->audio_ctx->sample_rate;
  d->src_channels = d->audio_ctx->ch_layout.nb_channels;
  // Output has at most two channels; src_channels keeps the real count.
  d->channels = d->src_channels > 2 ? 2 : d->src_channels;
  // The rate of the 16-bit output, not of the source: 48000 Hz with six source channels gives
  // 48000 * 2 * 16 / 8 = 192000.
  d->bytes_per_second = d->sample_rate * d->channels * 16 / 8;
  d->bytes_per_sample = _bytes_per_sample(d->audio_ctx->sample_fmt);
  d->audio_buffer = static_cast<uint8 *>(oxa_malloc(FFMPEG_DEC_AUDIO_BUFFER));
  d->audio_frame = av_frame_alloc();
  if (!d->audio_buffer || !d->audio_frame) return false;
  d->audio_buffer_size = FFMPEG_DEC_AUDIO_BUFFER;
  return true;
}

// Picks the stream that lasts longer and keeps the length in that stream's time base; length_index
// records which one, so that later conversions use the right unit.
void _choose_length(FFMPEG_DEC *d) {
  // Durations of the two streams are compared in one unit: their time bases differ.
  int64 v = d->video_index >= 0 ? _duration_us(d->video_stream) : -1;
  int64 a = d->audio_index >= 0 ? _duration_us(d->audio_stream) : -1;
  AVStream *st = nullptr;
  // Video wins a tie, including the case where both durations are unknown and -1 meets -1.
  if (d->video_index >= 0 && (d->audio_index < 0 || v >= a)) {
    st = d->video_stream;
  } else if (d->audio_index >= 0) {
    st = d->audio_stream;
  }
  if (!st) return;
  d->length_index = st->index;
  if (st->duration != AV_NOPTS_VALUE && st->duration >= 0 && _duration_us(st) >= 0) {
    d->length = st->duration;
  } else if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration >= 0) {
    // The stream itself gives no duration, so the container's is converted to the stream's unit.
    d->length = av_rescale_q(d->fmt->duration, AVRational{1, AV_TIME_BASE}, st->time_base);
  } else {
    d->length = 0;
  }
  // Rounds to whole seconds before scaling up: a length of 10.4 seconds becomes 10000000 and one
  // of 10.6 becomes 11000000.
  d->length_us = av_rescale_q(d->length, st->time_base, AVRational{1, 1}) * 1000000;
}

// Null before analysis and after close, when there is no stream whose time base could explain
// d->length.
AVStream *_length_stream(FFMPEG_DEC *d) {
  if (!d->fmt || d->length_index < 0 || d->length_index >= static_cast<int32>(d->fmt->nb_streams)) {
    return nullptr;
  }
  return d->fmt->streams[d->length_index];
}

int _seek_by_index(FFMPEG_DEC *d, int64 target_ms) {
  int64 pos = flv_index_seek_position(&d->index, target_ms);
  if (pos < 0) return 0;
  int64 r = avio_seek(d->fmt->pb, pos, SEEK_SET);
  // The byte position moved behind the demuxer's back, so the packets it had buffered from the old
  // place must be dropped.
  avformat_flush(d->fmt);
  return r < 0 ? static_cast<int>(r) : 0;
}

// At end of input, queues the empty packets that drain the video decoder; false while the queue
// has no room for all of them yet. The decoder's reorder depth comes from the analysis, so this
// thread never reads the codec state the video thread is changing.
bool _drain_video(FFMPEG_DEC *d, OXA_QUEUE *video) {
  if (!d->video_ctx || d->video_index < 0) return true;
  int32 delay = d->video_stream->codecpar->video_delay;
  // Reorder depth, held within 0 to 16, plus thread delay plus 2: a depth of 2 with four frame
  // threads makes 2 + 3 + 2 = 7 packets.
  int32 wanted = (delay > 0 ? (delay < 16 ? delay : 16) : 0) + d->video_thread_delay + 2;
  // The count lives in the record, so a call that stopped at a full queue goes on from there next
  // time.
  while (d->drain_queued < wanted) {
    AVPacket *flush = av_packet_alloc();
    // Without memory the drain is given up, and true lets the end of input still be reported.
    if (!flush) return true;
    flush->stream_index = d->video_index;
    // The marker's address tells a drain packet from one that is merely empty.
    flush->opaque = const_cast<int32 *>(&g_ffmpeg_dec_flush_marker);
    if (queue_push_new(video, flush) != 0) {
      av_packet_free(&flush);
      return false;
    }
    d->drain_queued++;
  }
  return true;
}

// Needed after a seek: with the old count still standing, the next end of input would queue no
// drain packets.
void _reset_drain(FFMPEG_DEC *d) {
  d->drain_queued = 0;
  d->drain_sent.store(0, std::memory_order_release);
}

constexpr int kHookBufferBytes = 32768;
constexpr int32 kTeeMax = 4 << 20;  // a script head beyond this gives no index

void _tee_stop(FFMPEG_DEC *d) { d->tee_open = 0; }

// Records the head of a network input as it is read, so that analysis can take the FLV keyframe
// index from it without a second download.
void _tee(FFMPEG_DEC *d, const uint8 *data, int32 n) {
  if (!d->tee_open) return;
  // Only bytes that join directly onto the recorded ones are taken; a gap, or a head beyond the
  // limit, ends the recording. The sum is widened so that it cannot overflow.
  if (d->io_pos != d->tee_len || d->tee_len + static_cast<int64>(n) > kTeeMax) {
    _tee_stop(d);
    return;
  }
  if (d->tee_len + n > d->tee_cap) {
    // Grows by doubling from 65536 bytes, so a need of 100000 gives 131072.
    int32 cap = d->tee_cap ? d->tee_cap : 0x10000;
    while (cap < d->tee_len + n) cap *= 2;
    uint8 *bigger = static_cast<uint8 *>(oxa_realloc(d->tee, static_cast<size_t>(cap)));
    if (!bigger) {
      _tee_stop(d);
      return;
    }
    d->tee = bigger;
    d->tee_cap = cap;
  }
  memcpy(d->tee + d->tee_len, data, static_cast<size_t>(n));
  d->tee_len += n;
  // Any state but 0 ends the recording; the bytes stay for flv_index_parse_head.
  if (flv_head_state(d->tee, d->tee_len) != 0) _tee_stop(d);
}

void _tee_free(FFMPEG_DEC *d) {
  oxa_free(d->tee);
  d->tee = nullptr;
  d->tee_len = d->tee_cap = 0;
  d->tee_open = 0;
}

// Translates the read hook's results into FFmpeg's: a positive count passes through, -1 is the end
// and -2 means try again. With no hook set, the result is the error at the bottom.
int _hook_read(void *opaque, uint8_t *buffer, int size) {
  FFMPEG_DEC *d = _dec(opaque);
  OXA_IO_READ read = g_io_read.load();
  int32 r = read ? read(buffer, size, d->io_handle) : 0;
  if (r > 0) {
    // Must run before io_pos moves on, because _tee compares io_pos with the recorded length.
    _tee(d, buffer, r);
    d->io_pos += r;
    return r;
  }
  if (r == -1) return AVERROR_EOF;
  if (r == -2) return AVERROR(EAGAIN);
  return AVERROR(EPIPE);  // 0 included: this library would take it for the end
}

int64_t _hook_seek(void *opaque, int64_t offset, int whence) {
  FFMPEG_DEC *d = _dec(opaque);
  OXA_IO_LENGTH length = g_io_length.load();
  // A size query moves nothing, so it is answered before any position is worked out.
  if (whence & AVSEEK_SIZE) return length ? length(d->io_handle) : AVERROR(ENOSYS);
  OXA_IO_SEEK seek = g_io_seek.load();
  if (!seek) return AVERROR(ENOSYS);
  int64 target;
  // The force flag is masked off, since only the origin matters here.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = d->io_pos + offset; break;
    case SEEK_END:
      if (!length) return AVERROR(ENOSYS);
      target = length(d->io_handle) + offset;
      break;
    default: return AVERROR(EINVAL);
  }
  d->io_pos = target;
  d->io_pos = seek(target, d->io_handle);
  // A head left before its end gives no index.
  if (d->io_pos != d->tee_len) _tee_stop(d);
  return d->io_pos;
}

// Nested inputs (playlists, lists, references) of a network input are never opened.
int _refuse_nested(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) {
  return AVERROR(EPERM);
}

// FFmpeg polls this during blocking work and gives up when it is non-zero, so a close need not
// wait for the network. The request is looked up by path.
int _close_asked(void *opaque) { return io_interrupt_asked(_dec(opaque)->path) == 1 ? 1 : 0; }

int32 _open_input(AVFormatContext **fmt, const char *url, const char *whitelist) {
  AVDictionary *opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", whitelist, 0);
  int r = avformat_open_input(fmt, url, nullptr, &opts);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not the
  // open succeeded.
  av_dict_free(&opts);
  return r;
}

// The buffer is freed through the context because FFmpeg may have replaced the one first
// allocated, and avio_context_free does not free it.
void _free_hook_context(FFMPEG_DEC *d, AVIOContext **pb) {
  if (*pb) {
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
  }
  _tee_free(d);
}

// Can be repeated, and pb may point at null: then just the handle and the recorded head are
// released.
void _close_network_input(FFMPEG_DEC *d, AVIOContext **pb) {
  if (d->io_handle) {
    if (OXA_IO_CLOSE close = g_io_close.load()) close(d->io_handle);
    d->io_handle = nullptr;
  }
  _free_hook_context(d, pb);
}

bool _is_flv(const FFMPEG_DEC *d) {
  return d->fmt && d->fmt->iformat && d->fmt->iformat->name && strcmp(d->fmt->iformat->name, "flv") == 0;
}

// The container's own index (an MP4's sample table) names the keyframes' bytes: a seek in a
// network input then asks for those bytes alone, as with the FLV keyframe index, instead of
// searching through the download.
bool _indexed_by_container(const FFMPEG_DEC *d) {
  if (!d->fmt || _is_flv(d)) return false;
  // Prefers video over audio, the same choice ffmpeg_dec_seek makes, so the stream checked is the
  // one that gets sought.
  const AVStream *st = d->video_index >= 0 ? d->video_stream : (d->audio_index >= 0 ? d->audio_stream : nullptr);
  return st && avformat_index_get_entries_count(st) > 0;
}

// A network input is sought by its keyframes' bytes: without an index it cannot be.
bool _refuses_seek(const FFMPEG_DEC *d) { return d->is_network && d->index.count == 0 && !_indexed_by_container(d); }

}  // namespace

// It is the address that identifies drain packets, so there must be exactly one such object.
const int32 g_ffmpeg_dec_flush_marker = 0;

// The first argument is ignored. The five hooks are stored one by one, so set them while no
// network input is open, or a reader may see a mixed set.
void set_http_io_func(void *, OXA_IO_OPEN open, OXA_IO_CLOSE close, OXA_IO_READ read,
                      OXA_IO_LENGTH get_length, OXA_IO_SEEK seek) {
  g_io_open.store(open);
  g_io_close.store(close);
  g_io_read.store(read);
  g_io_length.store(get_length);
  g_io_seek.store(seek);
}

OXA_HTTP_HOOKS get_http_io_func() {
  return OXA_HTTP_HOOKS{g_io_open.load(), g_io_close.load(), g_io_read.load(), g_io_length.load(),
                        g_io_seek.load()};
}

// Finds the record through the format context's opaque pointer and does nothing if that is unset.
// Mode 1 makes ffmpeg_dec_seek use FFmpeg's own seek; other values use the FLV index.
void set_flv_seek_mode(int32 mode, AVFormatContext *ctx) {
  if (ctx && ctx->opaque) _dec(ctx->opaque)->index.seek_mode = mode;
}

int32 ffmpeg_dec_init(void *io_table) {
  // A null table leaves the hooks as they are.
  if (io_table) {
    const OXA_IO_TABLE *t = static_cast<const OXA_IO_TABLE *>(io_table);
    set_http_io_func(nullptr, t->open, t->close, t->read, t->get_length, t->seek);
  }
  return 1;
}

int32 ffmpeg_dec_uninit() { return 0; }

void *ffmpeg_dec_create(int32, const char *path, void *engine) {
  // This length check is what bounds the strcpy below.
  if (!path || strlen(path) > FFMPEG_DEC_PATH_MAX) return nullptr;
  FFMPEG_DEC *d = static_cast<FFMPEG_DEC *>(oxa_malloc(sizeof(FFMPEG_DEC)));
  if (!d) return nullptr;
  oxa_memset(d, 0, sizeof(FFMPEG_DEC));
  strcpy(d->path, path);
  // Zero is a valid stream index, so absence has to be set to -1 after the zero fill.
  d->video_index = d->audio_index = d->subtitle_index = -1;
  d->length_index = -1;
  d->cur_type = d->req_type = d->reported_type = OXA_VFT_YUV420P;
  d->dst_pix_fmt = AV_PIX_FMT_YUV420P;
  d->factor = 2;
  // -1 stands for no time yet; ffmpeg_dec_seek relies on this when it works out where the input
  // is.
  d->last_video_ts = d->last_audio_ts = d->last_segment_ts = -1;
  d->retry = FFMPEG_DEC_READ_RETRIES;
  d->index.seek_mode = 1;
  // A decoder made for a loaded object takes the record its load brought with this very text; one
  // made on its own (a probe, a speed test) is where its path enters.
  const OXA_DEC_ENGINE *obj = static_cast<const OXA_DEC_ENGINE *>(engine);
  // Pointers are compared, not texts: a copy of the same URL is classified afresh.
  if (obj && path == obj->url && obj->source.kind != MEDIA_SOURCE_NONE) {
    d->source = obj->source;
  } else {
    media_source_classify(path, &d->source);
  }
  d->is_network = media_source_is_network(&d->source);
  return d;
}

// Frees the record alone. ffmpeg_dec_close must run first, or the contexts and buffers it points
// to are lost.
int32 ffmpeg_dec_destroy(void *dec) {
  oxa_free(dec);
  return 0;
}

int32 ffmpeg_dec_get_decoder_format(void *) { return 3; }

// Can be called twice and after a failed analysis: the frees accept null, and the pointers are
// cleared.
int32 ffmpeg_dec_close(void *dec) {
  FFMPEG_DEC *d = _dec(dec);
  if (!d) return 0;
  flv_index_free(&d->index);
  oxa_free(d->key_times);
  d->key_times = nullptr;
  d->key_count = 0;
  d->video_thread_delay = 0;
  avcodec_free_context(&d->video_ctx);
  av_frame_free(&d->picture);
  av_frame_free(&d->dst_picture);
  d->video_index = -1;
  d->video_stream = nullptr;
  avcodec_free_context(&d->audio_ctx);
  av_frame_free(&d->audio_frame);
  oxa_free(d->audio_buffer);
  d->audio_buffer = nullptr;
  d->audio_index = -1;
  d->audio_stream = nullptr;
  avcodec_free_context(&d->subtitle_ctx);
  d->subtitle_index = -1;
  d->subtitle_stream = nullptr;
  av_packet_free(&d->read_packet);
  av_packet_free(&d->segment_packet);
  // Saved first because closing the format context frees it but leaves a custom I/O context to its
  // owner. For local inputs this stays null, as FFmpeg closes its own.
  AVIOContext *own_pb = d->io_handle && d->fmt ? d->fmt->pb : nullptr;
  avformat_close_input(&d->fmt);
  // Comes after the format context is gone, so nothing can read through the hooks once the handle
  // is closed.
  _close_network_input(d, &own_pb);
  sws_freeContext(d->sws);
  d->sws = nullptr;
  swr_free(&d->swr);
  return 0;
}

// Returns null on any failure, a missing codec included; callers take that as a stream they cannot
// decode.
AVCodecContext *ffmpeg_dec_open_codec(AVStream *st, const AVCodec *codec, int32 threads) {
  if (!codec) return nullptr;
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->thread_count = threads;
  // A count of 0 lets FFmpeg choose the number of threads, so both kinds of threading are offered.
  if (threads != 1) ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // Tells the decoder the unit of the packets' timestamps.
  ctx->pkt_timebase = st->time_base;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

int32 ffmpeg_dec_open_local_input(AVFormatContext **fmt, const char *path) {
  if (!fmt || !path) return AVERROR(EINVAL);
  char url[FFMPEG_DEC_PATH_MAX + 8];
  // The prefix makes FFmpeg treat the whole path as a file name, even one like "a:b.mp4" that
  // would otherwise look like a protocol.
  if (oxa_sprintf(url, sizeof url, "file:%s", path) < 0) return AVERROR(ENAMETOOLONG);
  return _open_input(fmt, url, "file");
}

// Returns 0 or a negative FFmpeg error. On success d->fmt is set, and the handle belongs to the
// record until close.
int32 ffmpeg_dec_open_network_input(FFMPEG_DEC *d) {
  if (!d || d->fmt) return AVERROR(EINVAL);
  OXA_IO_OPEN open = g_io_open.load();
  if (!open || !g_io_read.load()) return AVERROR(EPROTONOSUPPORT);
  AVIOContext *none = nullptr;
  _close_network_input(d, &none);  // what an earlier failed open left
  d->io_handle = open(d->path, &d->source);
  if (!d->io_handle) return AVERROR(EIO);
  d->io_pos = 0;
  // Recording starts with the first byte; the cleanup above has already emptied the buffer.
  d->tee_open = 1;
  AVIOContext *pb = nullptr;
  uint8 *buffer = static_cast<uint8 *>(av_malloc(kHookBufferBytes));
  if (buffer) pb = avio_alloc_context(buffer, kHookBufferBytes, 0, d, _hook_read, nullptr, _hook_seek);
  // Once the I/O context exists it owns the buffer, so it is freed here only if that allocation
  // failed.
  if (!pb) av_free(buffer);
  AVFormatContext *fmt = pb ? avformat_alloc_context() : nullptr;
  if (!fmt) {
    _close_network_input(d, &pb);
    return AVERROR(ENOMEM);
  }
  pb->seekable = AVIO_SEEKABLE_NORMAL;
  fmt->pb = pb;
  // Marks the I/O context as ours, so that FFmpeg does not close it along with the format context.
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  fmt->io_open = _refuse_nested;
  fmt->interrupt_callback.callback = _close_asked;
  fmt->interrupt_callback.opaque = d;
  fmt->opaque = d;
  int r = _open_input(&fmt, d->path, "");
  if (r < 0) {
    // A failed open frees the format context, never ours. The input stays open until the decoder
    // closes, so its owner can still hand the input what it has to say (its statistics).
    _free_hook_context(d, &pb);
    return r;
  }
  d->fmt = fmt;
  return 0;
}

int32 ffmpeg_dec_get_video_frame_type(void *dec) { return dec ? _dec(dec)->reported_type : 3; }

// Only notes the wish; ffmpeg_dec_get_video_frame_type goes on answering with reported_type.
int32 ffmpeg_dec_set_dst_video_frame_type(void *dec, int32 type) {
  if (dec) _dec(dec)->req_type = type;
  return 0;
}

int64 ffmpeg_dec_get_info_offset(void *) { return 0; }

// Returns 1 when ready and 0 on any failure, including an input that is already open. What a
// failed run opened stays in the record until ffmpeg_dec_close.
int32 ffmpeg_dec_analyze_info(void *dec) {
  FFMPEG_DEC *d = _dec(dec);
  if (!d || d->fmt) return 0;
  flv_index_free(&d->index);

  if (d->is_network) {
    if (ffmpeg_dec_open_network_input(d) < 0) return 0;
  } else if (ffmpeg_dec_open_local_input(&d->fmt, media_source_body(&d->source, d->path)) < 0) {
    return 0;
  }
  d->fmt->opaque = d;
  if (avformat_find_stream_info(d->fmt, nullptr) < 0) return 0;

  d->last_video_ts = d->last_audio_ts = d->last_segment_ts = -1;
  d->length = 0;
  d->retry = FFMPEG_DEC_READ_RETRIES;

  // The first stream of each kind is used, and packets of the others are later discarded.
  for (unsigned i = 0; i < d->fmt->nb_streams; i++) {
    AVStream *st = d->fmt->streams[i];
    AVMediaType type = st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && !d->video_stream) {
      d->video_stream = st;
      d->video_index = static_cast<int32>(i);
    } else if (type == AVMEDIA_TYPE_AUDIO && !d->audio_stream) {
      d->audio_stream = st;
      d->audio_index = static_cast<int32>(i);
    } else if (type == AVMEDIA_TYPE_SUBTITLE && !d->subtitle_stream) {
      d->subtitle_stream = st;
      d->subtitle_index = static_cast<int32>(i);
    }
  }
  if (!d->video_stream && !d->audio_stream) return 0;
  if (d->video_stream) d->video_codec = avcodec_find_decoder(d->video_stream->codecpar->codec_id);
  if (d->audio_stream) d->audio_codec = avcodec_find_decoder(d->audio_stream->codecpar->codec_id);
  if (d->subtitle_stream) d->subtitle_codec = avcodec_find_decoder(d->subtitle_stream->codecpar->codec_id);

  if (d->video_stream) d->video_codec_id = d->video_stream->codecpar->codec_id;
  if (d->audio_stream) {
    d->audio_codec_id = d->audio_stream->codecpar->codec_id;
    d->audio_multi_frame = _is_multi_frame(d->audio_stream->codecpar->codec_id) ? 1 : 0;
  }
  d->bit_rate = d->fmt->bit_rate;
  int64 size = d->fmt->pb ? avio_size(d->fmt->pb) : 0;
  d->file_size = size > 0 ? size : 0;

  // Video without a decoder is dropped if the sound has one; with neither, analysis fails.
  if (d->video_stream && !d->video_codec) {
    if (!d->audio_codec) return 0;
    d->video_index = -1;
    d->video_stream = nullptr;
  }
  if (d->video_stream && !_open_video(d)) return 0;
  if (d->audio_stream && !_open_audio(d)) return 0;
  if (d->subtitle_stream) d->subtitle_ctx = ffmpeg_dec_open_codec(d->subtitle_stream, d->subtitle_codec);
  // Either open above may have dropped its stream, so check again that one is left.
  if (d->video_index < 0 && d->audio_index < 0) return 0;

  _choose_length(d);

  if (_is_flv(d) && !d->is_network) flv_index_read_file(&d->index, media_source_body(&d->source, d->path));
  // A network head was recorded while FFmpeg probed the input, so it must be parsed before
  // _tee_free releases it.
  if (_is_flv(d) && d->is_network) flv_index_parse_head(&d->index, d->tee, d->tee_len);
  _tee_free(d);
  // Fewer than four index entries are too few to seek by, so FFmpeg's own seek is used.
  set_flv_seek_mode(d->index.count < 4 ? 1 : 0, d->fmt);

  // Rounds down to a multiple of 8, so 854 becomes 848. This comes after the skip settings, which
  // were chosen from the full width.
  d->width &= ~7;
  // Made last: ffmpeg_dec_separate_packet refuses to run without it, so a failed analysis cannot
  // be read from.
  d->read_packet = av_packet_alloc();
  return d->read_packet ? 1 : 0;
}

int32 ffmpeg_dec_get_video_codec_id(void *dec) { return dec ? _dec(dec)->video_codec_id : 0; }
int32 ffmpeg_dec_get_audio_codec_id(void *dec) { return dec ? _dec(dec)->audio_codec_id : 0; }
int32 ffmpeg_dec_get_bit_rate(void *dec) { return dec ? static_cast<int32>(_dec(dec)->bit_rate) : 0; }
int64 ffmpeg_dec_get_file_size(void *dec) { return dec ? _dec(dec)->file_size : 0; }
int32 ffmpeg_dec_get_width(void *dec) { return dec ? _dec(dec)->width : 0; }
int32 ffmpeg_dec_get_height(void *dec) { return dec ? _dec(dec)->height : 0; }
int32 ffmpeg_dec_get_fps(void *) { return 0; }
int32 ffmpeg_dec_get_sample_rate(void *dec) { return dec ? _dec(dec)->sample_rate : 0; }
int32 ffmpeg_dec_get_num_of_channels(void *dec) { return dec ? _dec(dec)->channels : 0; }

int64 ffmpeg_dec_get_length_by_seconds(void *dec) {
  FFMPEG_DEC *d = _dec(dec);
  if (!d) return 0;
  AVStream *st = _length_stream(d);
  if (!st) return 0;
  // Rounds to the nearest second.
  return av_rescale_q(d->length, st->time_base, AVRational{1, 1});
}

int64 ffmpeg_dec_get_pos_by_seconds(void *, int64) { return 0; }

int32 ffmpeg_dec_get_stream_info(void *dec, int32 *video, int32 *audio, int32 *subtitle) {
  FFMPEG_DEC *d = _dec(dec);
  if (!d || !video || !audio || !subtitle) return -1;
  *video = d->video_index;
  *audio = d->audio_index;
  *subtitle = d->subtitle_index;
  return 0;
}

// Takes seconds and returns microseconds: the time asked for on success, not that of the key
// picture landed on, or the earlier time if the move fails. It returns 0 when the input cannot be
// sought at all.
int64 ffmpeg_dec_seek(void *dec, int64 seconds) {
  FFMPEG_DEC *d = _dec(dec);
  if (!d || !d->fmt) return 0;
  if (_refuses_seek(d)) return 0;
  // A failed seek leaves the input where it was: the caller gets the time it is still at.
  int64 saved_video = d->last_video_ts, saved_audio = d->last_audio_ts;
  int64 before = saved_video >= 0 ? saved_video : (saved_audio >= 0 ? saved_audio : 0);

  d->retry = FFMPEG_DEC_READ_RETRIES;
  AVStream *st = d->video_index >= 0 ? d->video_stream : (d->audio_index >= 0 ? d->audio_stream : nullptr);
  if (!st) return 0;
  d->last_video_ts = d->last_audio_ts = d->last_segment_ts = -1;

  int64 start = d->fmt->start_time;
  // The input's start is cut to whole seconds. With a start of 1400000 the offset is 1, so a seek
  // to 10 aims at 11, which is 990000 in a 1/90000 time base.
  int64 offset = (start == AV_NOPTS_VALUE || start < -999999) ? 0 : start / 1000000;
  int64 target = av_rescale_q(seconds + offset, AVRational{1, 1}, st->time_base);
  if (d->fmt->pb) {
    // After an end of input these flags would make the next reads fail at once.
    d->fmt->pb->eof_reached = 0;
    d->fmt->pb->error = 0;
  }
  d->hw_eof = 0;
  int r;
  if (!d->fmt->pb || !(d->fmt->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    // A pipe cannot go back; the library reports such seeks as done without moving.
    r = AVERROR(ESPIPE);
  } else if (_is_flv(d) && d->index.seek_mode != 1) {
    r = _seek_by_index(d, av_rescale_q(target, st->time_base, AVRational{1, 1000}));
  } else {
    // Backward lands on a key picture at or before the target, so decoding can start cleanly.
    r = av_seek_frame(d->fmt, st->index, target, AVSEEK_FLAG_BACKWARD);
  }
  if (r < 0) {
    d->last_video_ts = saved_video;
    d->last_audio_ts = saved_audio;
    return before;
  }
  // Happens only after a successful move; pictures and sound from the old place must not come out
  // after it.
  if (d->video_ctx) avcodec_flush_buffers(d->video_ctx);
  if (d->audio_ctx) avcodec_flush_buffers(d->audio_ctx);
  _reset_drain(d);
  return seconds < 0 ? 0 : seconds * 1000000;
}

// Gives the first key time strictly later than the one passed: with keys at 0, 2000000 and
// 4000000, time 2000000 gives 4000000, and 4000000 gives -1. It reads only the copied list, never
// the demuxer.
int64 ffmpeg_dec_next_key_time(const FFMPEG_DEC *d, int64 time) {
  if (!d || d->key_count <= 0) return -1;
  const int64 *begin = d->key_times, *end = d->key_times + d->key_count;
  const int64 *next = std::upper_bound(begin, end, time);
  return next == end ? -1 : *next;
}

int64 ffmpeg_dec_get_keytimes_by_filepos(void *dec, int64 position) {
  return dec ? flv_index_keytime_by_filepos(&_dec(dec)->index, position) : -1;
}

int64 ffmpeg_dec_get_filepos_by_keytimes(void *dec, int64 seconds) {
  return dec ? flv_index_filepos_by_keytime(&_dec(dec)->index, seconds) : -1;
}

// Fixed answers, present so that none of the table's slots is null.
int64 ffmpeg_dec_get_next_frame_offset(void *) { return 0; }
int32 ffmpeg_dec_get_next_frame_size(void *) { return 0; }
int32 ffmpeg_dec_get_decoded_frame_length(void *) { return 0; }
int32 ffmpeg_dec_set_blocked_start_func(void *, void *, void *) { return 0; }
int32 ffmpeg_dec_set_blocked_end_func(void *, void *, void *) { return 0; }
int32 ffmpeg_dec_get_buffered_percents(void *) { return 100; }

// Handles one packet per call. 0 means call again, even if nothing was queued; -1 means the input
// has ended or an argument is missing.
int32 ffmpeg_dec_separate_packet(void *dec, OXA_QUEUE *video, OXA_QUEUE *audio, OXA_QUEUE *subtitle) {
  FFMPEG_DEC *d = _dec(dec);
  if (!d || !d->fmt || !d->read_packet || !video || !audio || !subtitle) return -1;
  // Checked before reading, because a packet that finds no room in its queue is lost.
  if (queue_is_full_new(video) || queue_is_full_new(audio) || queue_is_full_new(subtitle)) {
    oxa_sleep(50000);
    return 0;
  }
  AVPacket *pkt = d->read_packet;
  if (av_read_frame(d->fmt, pkt) < 0) {
    if (d->retry <= 0) {
      // While the queue lacks room, retry stays at 0, so the next failing read comes straight back
      // here.
      if (!_drain_video(d, video)) return 0;
      d->retry = FFMPEG_DEC_READ_RETRIES;
      return -1;
    }
    d->retry--;
    // A read that failed marks the context at its end; the next try reads again.
    if (d->fmt->pb) {
      d->fmt->pb->eof_reached = 0;
      d->fmt->pb->error = 0;
    }
    return 0;
  }
  d->retry = FFMPEG_DEC_READ_RETRIES;
  OXA_QUEUE *target = nullptr;
  if (pkt->stream_index == d->video_index) {
    target = video;
  } else if (pkt->stream_index == d->audio_index) {
    target = audio;
  } else if (pkt->stream_index == d->subtitle_index) {
    target = subtitle;
  }
  if (target) {
    AVPacket *copy = av_packet_alloc();
    // The copy shares the packet's data by reference count. The queue owns it once pushed, so it
    // is set to null; in every other case the next line frees it.
    if (copy && av_packet_ref(copy, pkt) == 0 && queue_push_new(target, copy) == 0) copy = nullptr;
    av_packet_free(&copy);
  }
  av_packet_unref(pkt);
  return 0;
}

// Also releases drain packets, and serves every decoder table, since decoder_proxy_init installs
// it in all of them.
int32 ffmpeg_dec_free_packet(void *packet) {
  AVPacket *pkt = static_cast<AVPacket *>(packet);
  av_packet_free(&pkt);
  return 0;
}

int32 ffmpeg_dec_get_packet_ts(void *dec, void *packet, int64 *out_time) {
  FFMPEG_DEC *d = _dec(dec);
  AVPacket *pkt = static_cast<AVPacket *>(packet);
  if (!d || !pkt || !out_time || !d->fmt) return -1;
  AVStream *st = nullptr;
  if (pkt->stream_index == d->video_index) st = d->video_stream;
  if (pkt->stream_index == d->audio_index) st = d->audio_stream;
  if (!st) return -1;
  // Decoding time is preferred because it rises in packet order; presentation time is the
  // fallback. Drain packets have neither and give -1.
  int64 ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (ts == AV_NOPTS_VALUE) return -1;
  int64 t = av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
  // A decoding time of 180000 in 1/90000 units is 2000000 microseconds; with a start of 1400000
  // the result is 600000.
  if (d->fmt->start_time != AV_NOPTS_VALUE && d->fmt->start_time > 0) t -= d->fmt->start_time;
  *out_time = t;
  return 0;
}

// Commands 0 and 1 are accepted without effect, and others are reported as unsupported.
int32 ffmpeg_dec_call_func(void *, int32 command) { return command == 0 || command == 1 ? 0 : -2; }

// Returns -2 for an unknown key or a null out. With a null decoder it returns 0 and leaves out
// unwritten.
int32 ffmpeg_dec_get_value(void *dec, int32 key, void *out) {
  FFMPEG_DEC *d = _dec(dec);
  if (!d) return 0;
  // Needs room for five int32: width, height and the three line sizes of a YUV420P picture. At
  // 848x480 they are 848, 480, 848, 424 and 424.
  if (key == 0 && out) {
    int32 *w = static_cast<int32 *>(out);
    w[0] = d->width;
    w[1] = d->height;
    w[2] = d->width;
    w[3] = d->width / 2;
    w[4] = d->width / 2;
    return 0;
  }
  if (key == 1 && out) {
    *static_cast<int32 *>(out) = 0;
    return 0;
  }
  if (key == OXA_DEC_VALUE_SOURCE_WIDTH && out) {
    *static_cast<int32 *>(out) = d->src_width;
    return 0;
  }
  if (key == OXA_DEC_VALUE_SEEKABLE && out) {
    *static_cast<int32 *>(out) = d->fmt && !_refuses_seek(d) ? 1 : 0;
    return 0;
  }
  if (key == OXA_DEC_VALUE_PICTURE_SHAPE && out) {
    *static_cast<OXA_PICTURE_SHAPE *>(out) = ffmpeg_picture_shape(d->fmt, d->video_stream);
    return 0;
  }
  return -2;
}

OXA_PICTURE_SHAPE ffmpeg_picture_shape(AVFormatContext *fmt, AVStream *st) {
  OXA_PICTURE_SHAPE shape{1, 1, 0};
  if (!st) return shape;
  const AVRational sar = av_guess_sample_aspect_ratio(fmt, st, nullptr);
  // An unknown aspect ratio comes back with a zero part, and square samples are then kept.
  if (sar.num > 0 && sar.den > 0) {
    int num = 1, den = 1;
    av_reduce(&num, &den, sar.num, sar.den, INT32_MAX);
    shape.sar_num = num;
    shape.sar_den = den;
  }
  // The display matrix turns counter-clockwise; only right angles are kept.
  const uint8_t *matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix) {
    const double ccw = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (!std::isnan(ccw)) {
      // Negated for clockwise and brought into 0 to 3: a matrix angle of 90 gives -1 quarter, then
      // 3, so turn is 270.
      const int64 quarters = static_cast<int64>(std::lround(-ccw / 90.0));
      shape.turn = static_cast<int32>(((quarters % 4) + 4) % 4) * 90;
    }
  }
  return shape;
}

// Measures decoding speed with a decoder of its own. Returns 0 once the decoding loop has been set
// up and run, or -1 if the input, its video or the buffer is not available.
int32 ffmpeg_dec_do_test(const char *path, int32 seconds, int32 convert, double *out_rate) {
  void *dec = ffmpeg_dec_create(0, path, nullptr);
  if (!dec) return -1;
  FFMPEG_DEC *d = _dec(dec);
  int32 result = -1;
  if (ffmpeg_dec_analyze_info(dec) && d->video_ctx) {
    int32 size = d->width * d->height * 4;
    uint8 *buffer = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(size > 0 ? size : 1)));
    int64 pictures = 0;
    int64 begin = oxa_get_time_in_microsecond();
    int64 limit = begin + static_cast<int64>(seconds) * 1000000;
    AVPacket *pkt = d->read_packet;
    bool draining = false;
    while (buffer && oxa_get_time_in_microsecond() < limit) {
      if (!draining) {
        if (av_read_frame(d->fmt, pkt) < 0) {
          draining = true;
          // A null packet starts the drain, so pictures still held in the decoder are counted too.
          avcodec_send_packet(d->video_ctx, nullptr);
        } else if (pkt->stream_index != d->video_index) {
          av_packet_unref(pkt);
          continue;
        } else {
          avcodec_send_packet(d->video_ctx, pkt);
          av_packet_unref(pkt);
        }
      }
      int got = 0;
      // Takes out all finished pictures before the next packet is sent, as the decoder may refuse
      // input while its output waits.
      while (avcodec_receive_frame(d->video_ctx, d->picture) == 0) {
        got = 1;
        pictures++;
        // With convert set, the copy into the buffer counts towards the measured time.
        if (convert) ffmpeg_dec_get_video_frame(d, buffer, OXA_VFT_YUV420P);
      }
      // Ends before the time limit once the drained decoder gives nothing more.
      if (draining && !got) break;
    }
    int64 spent = oxa_get_time_in_microsecond() - begin;
    // 150 pictures in 3000000 microseconds give a rate of 50.
    if (out_rate) *out_rate = spent > 0 ? pictures * 1e6 / static_cast<double>(spent) : 0;
    oxa_free(buffer);
    result = buffer ? 0 : -1;
  }
  ffmpeg_dec_close(dec);
  ffmpeg_dec_destroy(dec);
  return result;
}
