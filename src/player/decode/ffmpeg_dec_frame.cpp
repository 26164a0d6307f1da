// Frame output of the software decoder: pictures in the frame type the engine asks for, with
// late pictures thinned before conversion; interleaved signed 16-bit PCM of at most two
// channels; subtitle text.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "player/base/oxa_base.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/picture/oxa_scale.h"

namespace {

FFMPEG_DEC *_dec(void *p) { return static_cast<FFMPEG_DEC *>(p); }

// The factor times width times height is the length reported for a converted picture. It is not
// always bytes per pixel: YUV420P has 2, while its three planes fill one and a half bytes per
// pixel.
struct TypeFormat {
  int32 type;
  AVPixelFormat format;
  int32 factor;
};

constexpr TypeFormat kTypes[] = {
    {2, AV_PIX_FMT_BGR24, 3},   {3, AV_PIX_FMT_YUV420P, 2}, {5, AV_PIX_FMT_YUYV422, 2},
    {6, AV_PIX_FMT_YUV444P, 3}, {7, AV_PIX_FMT_NV12, 2},    {8, AV_PIX_FMT_RGBA, 4},
    {9, AV_PIX_FMT_BGRA, 4},    {10, AV_PIX_FMT_ARGB, 4},   {11, AV_PIX_FMT_ABGR, 4},
};

// An unlisted type falls back to RGB24 but keeps its own number, so cur_type still matches on the
// next picture and the converter is not rebuilt each time.
TypeFormat _type_format(int32 type) {
  for (const TypeFormat &t : kTypes) {
    if (t.type == type) return t;
  }
  return TypeFormat{type, AV_PIX_FMT_RGB24, 3};
}

// Both formats share one plane layout and differ only in sample range, so their planes can be lent
// or copied without conversion.
bool _is_yuv420p(int fmt) { return fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P; }

// Packet time in microseconds, or INT64_MIN when the packet carries none.
int64 _packet_time(const FFMPEG_DEC *d, const AVStream *st, const AVPacket *pkt) {
  // The decode time comes first because it does not jump back and forth with reordering; the
  // presentation time only stands in for a missing one.
  int64 ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  if (ts == AV_NOPTS_VALUE) return INT64_MIN;
  int64 t = av_rescale_q(ts, st->time_base, AVRational{1, 1000000});
  int64 start = d->fmt->start_time;
  // The container's start time is already in microseconds, so it is subtracted after rescaling.
  // With a 1/1000 time base, dts 5000 and start 1000000 give 5000000 - 1000000 = 4000000. An
  // unknown or negative start is ignored.
  if (start != AV_NOPTS_VALUE && start >= 0) t -= start;
  return t;
}

bool _decode_picture(FFMPEG_DEC *d, AVPacket *pkt) { return ffmpeg_dec_decode_one(d->video_ctx, pkt, d->picture) != 0; }

// The address of the marker is compared, not its value, so a packet counts as a flush packet only
// if its opaque word points at that very object.
bool _is_flush_packet(const AVPacket *pkt) { return pkt->opaque == &g_ffmpeg_dec_flush_marker; }

// Time of the decoded picture: its own time when it has one, kept increasing.
int64 _drained_time(FFMPEG_DEC *d) {
  int64 ts = d->picture->best_effort_timestamp;
  int64 t = INT64_MIN;
  if (ts != AV_NOPTS_VALUE) {
    t = av_rescale_q(ts, d->video_stream->time_base, AVRational{1, 1000000});
    int64 start = d->fmt->start_time;
    if (start != AV_NOPTS_VALUE && start >= 0) t -= start;
  }
  // A missing time, or one no more than 10 ms after the last picture, is replaced by the last time
  // plus 25 ms: after 1000000, a picture at 1008000 becomes 1025000. A negative last_video_ts
  // turns this off. While it is not negative, a jump back in time also looks like a repeat.
  if (d->last_video_ts >= 0 && (t == INT64_MIN || t <= d->last_video_ts + 10000)) return d->last_video_ts + 25000;
  return t == INT64_MIN ? 0 : t;
}

// Lends the decoded picture to the record when the record takes one and the picture already is
// the planar layout asked for at its analysed size; otherwise converts it into the record's buffer.
void _fill_frame(FFMPEG_DEC *d, OXA_VIDEO_FRAME *frame, int64 t) {
  frame->time = t;
  // The reference from the record's previous use must go first, because av_frame_move_ref needs an
  // empty destination and would otherwise leak the old picture.
  ffmpeg_dec_release_picture(frame, 0);
  AVFrame *src = d->picture;
  // Lending needs the size untouched by rounding and positive pitches, since a negative pitch
  // means rows stored bottom up. Any other picture goes through the conversion below.
  bool lend = frame->takes_picture && d->req_type == OXA_VFT_YUV420P && d->cur_type == OXA_VFT_YUV420P &&
              _is_yuv420p(src->format) && src->width == d->src_width && src->width == d->width &&
              src->height == d->height && src->linesize[0] > 0 && src->linesize[1] > 0 && src->linesize[2] > 0;
  if (lend) {
    AVFrame *held = frame->picture ? static_cast<AVFrame *>(frame->picture) : av_frame_alloc();
    if (held) {
      // Moving the reference copies no pixels and leaves d->picture empty for the next decode. The
      // planes stay valid only while the record holds this frame.
      av_frame_move_ref(held, src);
      frame->picture = held;
      for (int p = 0; p < 3; p++) {
        frame->planes[p] = held->data[p];
        frame->pitches[p] = held->linesize[p];
      }
      // Chroma rows round up for odd heights. A 720-row picture with pitches 1344, 672 and 672 has
      // length 1344 * 720 + 1344 * 360 = 1451520, padding included.
      int64 rows = held->height, chroma_rows = (rows + 1) / 2;
      frame->length = static_cast<int32>(frame->pitches[0] * rows + (static_cast<int64>(frame->pitches[1]) + frame->pitches[2]) * chroma_rows);
      return;
    }
  }
  // A failed conversion gives length 0, and the record is still handed out with it.
  frame->length = ffmpeg_dec_get_video_frame(d, frame->buffer, d->req_type);
}

// The decoded picture in a frame of the pool, unless it is late and thinned out.
OXA_VIDEO_FRAME *_hand_out(FFMPEG_DEC *d, OXA_FRAME_BUFFER_PROVIDER provider, OXA_DEC_ENGINE *obj) {
  // The picture's own time: a threaded or reordering decoder gives it packets later.
  int64 t = _drained_time(d);
  // The time is recorded before thinning, so dropped pictures also move the clock that
  // _drained_time builds on.
  d->last_video_ts = t;
  if (obj) {
    obj->last_decoded_video_time.store(t);
    // The sound time means nothing before audio has played: without it, nothing counts as late.
    // Nor until the first picture after a seek is shown: the sound may restart first, and the
    // picture the seek landed on is the one asked for.
    bool clocked = d->audio_index >= 0 && obj->audio_clock_started.load() != 0 &&
                   obj->first_frame_after_seek.load() == 0;
    // The 5 ms margin counts a picture as late slightly before the sound passes it. With sound at
    // 2000000 and a picture at 1400000, the lag passed on is 605000.
    int64 due = obj->sound_time.load() + 5000;
    // An unclocked picture skips the thinning call altogether, leaving its counter and interval as
    // they were.
    if (clocked && !ffmpeg_dec_thin_late(&obj->thinning, due - t)) {
      // Jumping to the next key picture skips nothing that could still be shown when that
      // picture is itself due.
      int64 key = ffmpeg_dec_next_key_time(d, t);
      // With a picture at 3.0 s and due at 5.2 s, a key picture at 5.0 s starts the jump, while
      // one at 5.5 s does not. The test against t also rejects the -1 for an unknown key time.
      if (key > t && key <= due) obj->thinning.to_keyframe = 1;
      return nullptr;
    }
  }
  if (!provider) return nullptr;
  OXA_VIDEO_FRAME *frame = nullptr;
  provider(obj, &frame, 0);
  if (!frame) return nullptr;
  _fill_frame(d, frame, t);
  return frame;
}

// One picture held back in the decoder per flush packet; once drained the packet gives nothing.
// Skipping to a keyframe drops the held pictures, since no keyframe can follow.
OXA_VIDEO_FRAME *_drain_next_picture(FFMPEG_DEC *d, OXA_FRAME_BUFFER_PROVIDER provider, void *engine) {
  OXA_DEC_ENGINE *obj = static_cast<OXA_DEC_ENGINE *>(engine);
  if (obj && obj->thinning.to_keyframe) return nullptr;
  // A null packet puts the decoder into draining, and drain_sent keeps it from being sent again.
  // EAGAIN means the decoder is still full: the flag stays clear, one picture is taken below, and
  // the next flush packet tries again.
  if (!d->drain_sent.load(std::memory_order_acquire) &&
      avcodec_send_packet(d->video_ctx, nullptr) != AVERROR(EAGAIN)) {
    d->drain_sent.store(1, std::memory_order_release);
  }
  if (avcodec_receive_frame(d->video_ctx, d->picture) != 0) return nullptr;
  return _hand_out(d, provider, obj);
}

// Copies the data into a record that the receiver releases with ffmpeg_dec_free_media_frame. One
// extra zero byte, not counted in length, lets subtitle text be read as a C string.
OXA_MEDIA_FRAME *_new_media_frame(const uint8 *data, int32 length, int64 time) {
  OXA_MEDIA_FRAME *f = static_cast<OXA_MEDIA_FRAME *>(oxa_malloc(sizeof(OXA_MEDIA_FRAME)));
  if (!f) return nullptr;
  oxa_memset(f, 0, sizeof(OXA_MEDIA_FRAME));
  f->data = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(length) + 1));
  if (!f->data) {
    oxa_free(f);
    return nullptr;
  }
  memcpy(f->data, data, static_cast<size_t>(length));
  f->data[length] = 0;
  f->length = length;
  f->time = time;
  return f;
}

// Makes sure d->swr fits this frame's format, rate and channels, keeping the present converter
// when nothing changed. Its output keeps src_channels channels; reduction to stereo is left to
// _mix_to_stereo.
bool _rebuild_swr(FFMPEG_DEC *d, const AVFrame *frame) {
  AVChannelLayout in_layout;
  if (av_channel_layout_check(&frame->ch_layout) && frame->ch_layout.nb_channels > 0) {
    av_channel_layout_copy(&in_layout, &frame->ch_layout);
  } else {
    av_channel_layout_default(&in_layout, d->src_channels);
  }
  // The mask has meaning only in native channel order; other orders are recorded as 0.
  uint64 mask = in_layout.order == AV_CHANNEL_ORDER_NATIVE ? in_layout.u.mask : 0;
  if (d->swr && d->swr_in_format == frame->format && d->swr_in_rate == frame->sample_rate &&
      d->swr_in_channels == in_layout.nb_channels && d->swr_in_mask == mask) {
    av_channel_layout_uninit(&in_layout);
    return true;
  }
  swr_free(&d->swr);
  AVChannelLayout out_layout;
  if (d->audio_ctx && d->audio_ctx->ch_layout.nb_channels == d->src_channels &&
      av_channel_layout_check(&d->audio_ctx->ch_layout)) {
    av_channel_layout_copy(&out_layout, &d->audio_ctx->ch_layout);
  } else {
    av_channel_layout_default(&out_layout, d->src_channels);
  }
  int r = swr_alloc_set_opts2(&d->swr, &out_layout, AV_SAMPLE_FMT_S16, d->sample_rate, &in_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (r < 0 || swr_init(d->swr) < 0) {
    // Leaving swr null after a failure makes the next frame that needs conversion try again from
    // scratch.
    swr_free(&d->swr);
    return false;
  }
  d->swr_in_format = frame->format;
  d->swr_in_rate = frame->sample_rate;
  d->swr_in_channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : d->src_channels;
  d->swr_in_mask = mask;
  return true;
}

// Mixes interleaved frames of n > 2 channels to stereo in place, saturating.
int32 _mix_to_stereo(int16 *samples, int32 frames, int32 n) {
  for (int32 i = 0; i < frames; i++) {
    int64 sum = 0;
    for (int32 c = 0; c < n; c++) sum += samples[static_cast<int64>(i) * n + c];
    int64 v = 3 * sum / n;
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    samples[2 * i] = static_cast<int16>(v);
    samples[2 * i + 1] = static_cast<int16>(v);
  }
  return frames * 4;
}

// Appends one decoded frame as 16-bit output; a frame that does not fit is dropped.
void _append_audio(FFMPEG_DEC *d, const AVFrame *frame) {
  int32 room = d->audio_buffer_size - d->audio_len;
  uint8 *out = d->audio_buffer + d->audio_len;
  int32 frames = 0;
  int32 in_channels = frame->ch_layout.nb_channels;
  // Once a converter exists, later frames go through it even if they already have the output
  // format.
  bool plain = frame->format == AV_SAMPLE_FMT_S16 && in_channels == d->src_channels &&
               frame->sample_rate == d->sample_rate && !d->swr;
  if (plain) {
    int32 bytes = frame->nb_samples * in_channels * 2;
    if (bytes > room) return;
    memcpy(out, frame->data[0], static_cast<size_t>(bytes));
    frames = frame->nb_samples;
  } else {
    if (!_rebuild_swr(d, frame)) return;
    // The estimate is an upper bound that includes samples the converter still holds, so the room
    // check comes before anything is written.
    int capacity = swr_get_out_samples(d->swr, frame->nb_samples);
    if (capacity < 0 || static_cast<int64>(capacity) * d->src_channels * 2 > room) return;
    // The 16-bit output is interleaved, so a single plane pointer is enough.
    uint8 *planes[1] = {out};
    int n = swr_convert(d->swr, planes, capacity, const_cast<const uint8 **>(frame->extended_data),
                        frame->nb_samples);
    if (n <= 0) return;
    frames = n;
  }
  int32 bytes = frames * d->src_channels * 2;
  // Room is needed for all source channels before mixing, but only the stereo result is counted:
  // 1024 frames of six channels take 12288 bytes and then shrink to 4096.
  if (d->src_channels > 2) bytes = _mix_to_stereo(reinterpret_cast<int16 *>(out), frames, d->src_channels);
  d->audio_len += bytes;
}

// The SSA/ASS hard line breaks \N and \n become newlines, in place.
void _ssa_line_breaks(char *text) {
  // Writing over the input works because the output never gets ahead of the reading position. A
  // lone backslash at the end is kept, since the byte after it is the terminator.
  char *out = text;
  for (const char *p = text; *p; p++) {
    if (p[0] == '\\' && (p[1] == 'N' || p[1] == 'n')) {
      *out++ = '\n';
      p++;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
}

// Passes null through, so a failed allocation needs no check at the call.
OXA_MEDIA_FRAME *_timed(OXA_MEDIA_FRAME *f, int64 duration) {
  if (f) f->duration = duration;
  return f;
}

// Text of an SSA/ASS event packet, with or without the "Dialogue" prefix: start of the text and
// the style field, or false when the line has no text field or the style is an image.
bool _ssa_text(char *line, char **text) {
  bool dialogue = strncmp(line, "Dialogue", 8) == 0;
  int style_commas = dialogue ? 3 : 2;
  int text_commas = dialogue ? 9 : 8;
  int commas = 0;
  char *p = line;
  char *style = nullptr;
  while (*p && commas < text_commas) {
    if (*p == ',') {
      commas++;
      if (commas == style_commas) style = p + 1;
    }
    p++;
  }
  if (commas < text_commas) return false;
  if (style && strncmp(style, "image", 5) == 0) return false;
  // The text starts after the first closing brace, so a leading style block is removed; later
  // blocks stay in the text.
  char *brace = strchr(p, '}');
  *text = brace ? brace + 1 : p;
  return true;
}

}  // namespace

int32 ffmpeg_dec_decode_one(AVCodecContext *ctx, AVPacket *pkt, AVFrame *frame) {
  int r = avcodec_send_packet(ctx, pkt);
  if (r == AVERROR(EAGAIN)) {
    // The picture is taken first to make room, then the same packet is sent again. Returning at
    // once keeps that picture from being overwritten by a second receive; whatever the packet
    // yields waits for a later call.
    bool got = avcodec_receive_frame(ctx, frame) == 0;
    avcodec_send_packet(ctx, pkt);
    if (got) return 1;
  } else if (r < 0) {
    return 0;
  }
  return avcodec_receive_frame(ctx, frame) == 0 ? 1 : 0;
}

// The counter holds pictures dropped since the last one handed out. At interval 2, two late
// pictures are dropped and the third passes. The interval changes only on a drop, so it must start
// at 1 or more: from 0 every picture would pass and it would never rise.
bool ffmpeg_dec_thin_late(OXA_DEC_THINNING *thinning, int64 lag) {
  if (lag <= 0 || thinning->counter >= thinning->interval) {
    thinning->counter = 0;
    return true;
  }
  thinning->counter++;
  int64 lag_ms = lag / 1000;
  thinning->interval = lag_ms < 500 ? 1 : lag_ms < 1000 ? 2 : lag_ms < 1500 ? 3 : 4;
  return false;
}

// Converts d->picture into the caller's buffer, which must hold a whole width by height picture of
// the given type. Returns the length, or 0 when nothing usable was written.
int32 ffmpeg_dec_get_video_frame(FFMPEG_DEC *d, uint8 *buffer, int32 type) {
  if (!d || !d->dst_picture || !d->picture || !buffer) return 0;
  AVFrame *src = d->picture;
  int32 cw = src->width, ch = src->height, cfmt = src->format;
  if (cw <= 0 || ch <= 0 || d->width <= 0 || d->height <= 0) return 0;
  // A new type makes the old scaler useless, so it is freed here and created again below when
  // needed.
  if (type != d->cur_type) {
    TypeFormat tf = _type_format(type);
    d->dst_pix_fmt = tf.format;
    d->factor = tf.factor;
    d->cur_type = type;
    d->last_buffer = nullptr;
    sws_freeContext(d->sws);
    d->sws = nullptr;
  }
  if (cw != d->src_width || ch != d->height) d->size_changed = 1;
  // Output keeps the analysed size even if the stream changes size midway; such pictures are
  // scaled to it.
  int32 ow = d->width, oh = d->height;
  AVFrame *dst = d->dst_picture;
  // Alignment 1 packs rows without padding: a 1280-wide YUV420P picture gets pitches 1280, 640 and
  // 640.
  if (av_image_fill_arrays(dst->data, dst->linesize, buffer, static_cast<AVPixelFormat>(d->dst_pix_fmt), ow,
                           oh, 1) < 0) {
    return 0;
  }
  d->last_buffer = buffer;
  // Planes are copied directly only while the picture keeps its analysed size.
  if (d->cur_type == OXA_VFT_YUV420P && _is_yuv420p(cfmt) && cw == d->src_width && ch == d->height) {
    for (int32 y = 0; y < ch; y++) {
      memcpy(dst->data[0] + static_cast<int64>(y) * dst->linesize[0], src->data[0] + static_cast<int64>(y) * src->linesize[0],
             static_cast<size_t>(ow));
    }
    for (int p = 1; p <= 2; p++) {
      for (int32 y = 0; y < ch / 2; y++) {
        memcpy(dst->data[p] + static_cast<int64>(y) * dst->linesize[p],
               src->data[p] + static_cast<int64>(y) * src->linesize[p], static_cast<size_t>(ow / 2));
      }
    }
    return ow * (ch & ~1) * d->factor;
  }
  // The cached call returns the same scaler while sizes and formats match and replaces it
  // otherwise, so a size change in the stream needs no other handling.
  d->sws = sws_getCachedContext(d->sws, cw, ch, static_cast<AVPixelFormat>(cfmt), ow, oh,
                                static_cast<AVPixelFormat>(d->dst_pix_fmt), SWS_BICUBIC, nullptr, nullptr,
                                nullptr);
  if (!d->sws) return 0;
  if (oxa_sws_scale(d->sws, src->data, src->linesize, 0, ch, dst->data, dst->linesize) <= 0) return 0;
  return ow * oh * d->factor;
}

// Decodes one packet into at most one record. Null is an ordinary result: the decoder may need
// more input, the picture may be thinned out, or the provider may have no frame.
OXA_VIDEO_FRAME *ffmpeg_dec_decode_next_video_frame(void *dec, void *packet,
                                                    OXA_FRAME_BUFFER_PROVIDER provider, void *engine) {
  FFMPEG_DEC *d = _dec(dec);
  AVPacket *pkt = static_cast<AVPacket *>(packet);
  OXA_DEC_ENGINE *obj = static_cast<OXA_DEC_ENGINE *>(engine);
  if (!d || !pkt || !d->video_ctx || !d->video_stream) return nullptr;
  // The time is set to -1 first, so the engine can tell a packet that gave no picture from one
  // whose picture was decoded and then thinned out.
  if (obj) obj->last_decoded_video_time.store(-1);
  if (_is_flush_packet(pkt)) return _drain_next_picture(d, provider, engine);

  if (obj && obj->thinning.to_keyframe) {
    // Packets up to the next key packet are dropped undecoded. The decoder is flushed before that
    // key packet goes in, so no picture from before the jump comes out after it.
    if (!(pkt->flags & AV_PKT_FLAG_KEY)) return nullptr;
    obj->thinning.to_keyframe = 0;
    avcodec_flush_buffers(d->video_ctx);
  }

  d->got_picture = _decode_picture(d, pkt) ? 1 : 0;
  if (!d->got_picture) return nullptr;
  return _hand_out(d, provider, obj);
}

// Gathers all frames one packet gives into audio_buffer, then returns them as a single record with
// one time.
OXA_MEDIA_FRAME *ffmpeg_dec_decode_next_audio_frame(void *dec, void *packet) {
  FFMPEG_DEC *d = _dec(dec);
  AVPacket *pkt = static_cast<AVPacket *>(packet);
  if (!d || !pkt || !d->audio_ctx || !d->audio_buffer || !d->audio_stream) return nullptr;
  d->audio_len = 0;
  int r = avcodec_send_packet(d->audio_ctx, pkt);
  // A full decoder refuses the packet, so the loop empties it, sends the packet once more and
  // empties it again. Without the second round this packet's sound would be lost.
  bool resend = r == AVERROR(EAGAIN);
  for (;;) {
    while (avcodec_receive_frame(d->audio_ctx, d->audio_frame) == 0) {
      _append_audio(d, d->audio_frame);
      av_frame_unref(d->audio_frame);
    }
    if (!resend) break;
    resend = false;
    r = avcodec_send_packet(d->audio_ctx, pkt);
  }
  d->audio_result = r < 0 ? r : d->audio_len;
  if (d->audio_len <= 0) return nullptr;

  int64 t = _packet_time(d, d->audio_stream, pkt);
  // A missing or repeated time is replaced by the last time plus this block's duration. At 192000
  // bytes per second, 4096 bytes last 21333 microseconds, so 1000000 is followed by 1021333.
  if (d->last_audio_ts >= 0 && (t == INT64_MIN || t <= d->last_audio_ts + 1)) {
    t = d->bytes_per_second > 0 ? d->last_audio_ts + static_cast<int64>(d->audio_len) * 1000000 / d->bytes_per_second
                                : d->last_audio_ts;
  } else if (t == INT64_MIN) {
    t = 0;
  }
  d->last_audio_ts = t;

  // The sound is copied out because audio_buffer is filled again from its start on the next call.
  OXA_MEDIA_FRAME *f = _new_media_frame(d->audio_buffer, d->audio_len, t);
  if (!f) return nullptr;
  f->bytes_per_second = d->bytes_per_second;
  f->duration = d->bytes_per_second > 0 ? static_cast<int64>(d->audio_len) * 1000000 / d->bytes_per_second : 0;
  return f;
}

// Reads text straight from the packet without a subtitle decoder; codecs other than plain text,
// SubRip, SSA and ASS give null.
OXA_MEDIA_FRAME *ffmpeg_dec_decode_next_subtitle_frame(void *dec, void *packet) {
  FFMPEG_DEC *d = _dec(dec);
  AVPacket *pkt = static_cast<AVPacket *>(packet);
  if (!d || !pkt || !d->subtitle_stream || !pkt->data || pkt->size <= 0) return nullptr;
  int64 pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : 0;
  int64 t = av_rescale_q(pts, d->subtitle_stream->time_base, AVRational{1, 1000000});
  AVCodecID id = d->subtitle_stream->codecpar->codec_id;
  int64 shown = pkt->duration > 0 ? av_rescale_q(pkt->duration, d->subtitle_stream->time_base, AVRational{1, 1000000}) : 0;
  if (id == AV_CODEC_ID_TEXT || id == AV_CODEC_ID_SUBRIP) return _timed(_new_media_frame(pkt->data, pkt->size, t), shown);
  if (id != AV_CODEC_ID_ASS && id != AV_CODEC_ID_SSA) return nullptr;
  char line[FFMPEG_DEC_SSA_LINE];
  // Longer events are cut to 2047 bytes. The local copy supplies the terminator the parser needs
  // and keeps the in-place edits out of the packet.
  int32 n = pkt->size < FFMPEG_DEC_SSA_LINE - 1 ? pkt->size : FFMPEG_DEC_SSA_LINE - 1;
  memcpy(line, pkt->data, static_cast<size_t>(n));
  line[n] = '\0';
  if (strlen(line) < 10) return nullptr;
  char *text = nullptr;
  if (!_ssa_text(line, &text)) return nullptr;
  _ssa_line_breaks(text);
  return _timed(_new_media_frame(reinterpret_cast<uint8 *>(text), static_cast<int32>(strlen(text)), t), shown);
}

void ffmpeg_dec_free_media_frame(OXA_MEDIA_FRAME *frame) {
  if (!frame) return;
  oxa_free(frame->data);
  oxa_free(frame);
}

// Without free_holder the empty AVFrame stays in the record, and _fill_frame reuses it for the
// next lent picture instead of allocating one.
void ffmpeg_dec_release_picture(OXA_VIDEO_FRAME *frame, int32 free_holder) {
  if (!frame) return;
  AVFrame *held = static_cast<AVFrame *>(frame->picture);
  if (held) {
    if (free_holder) {
      av_frame_free(&held);
      frame->picture = nullptr;
    } else {
      av_frame_unref(held);
    }
  }
  // The plane pointers led into the picture just given back, so they are cleared to keep anyone
  // from reading released memory.
  for (int p = 0; p < 3; p++) {
    frame->planes[p] = nullptr;
    frame->pitches[p] = 0;
  }
}
