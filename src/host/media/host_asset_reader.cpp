// The host's asset reader for written H.264 segment files: decodes the first video track and
// hands its pictures out one at a time, in display order, packed as NV12.
#include "host/media/host_asset_reader.h"

#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

// Holds one open file's demuxer, decoder and output planes, which host_asset_reader_open builds
// and host_asset_reader_release frees. Each request for a sample pulls packets until the decoder
// yields a frame, then repacks it into the reader's own buffers, which the next picture
// overwrites. The status gates this: only a reading reader decodes, and completion, failure and
// cancellation are final. Row size and forced failures come from process-wide atomics, and the row
// size is copied at open.
struct HOST_ASSET_READER {
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVPacket *packet = nullptr;
  AVFrame *frame = nullptr;
  SwsContext *scaler = nullptr;
  int32 stream = -1;
  int32 status = HOST_ASSET_READER_UNKNOWN;
  int32 row_setting = 0;
  bool input_done = false;  // the decoder has been told the input ended
  int32 width = 0;
  int32 height = 0;
  std::vector<uint8> luma;
  std::vector<uint8> chroma;
};

namespace {

std::atomic<int32> g_row_bytes{0};
std::atomic<int32> g_failing_opens{0};

// Takes one unit from the failure count. A failed exchange reloads the count into left, so
// concurrent opens never share a unit or push it below zero.
bool _take_failure() {
  int32 left = g_failing_opens.load(std::memory_order_acquire);
  while (left > 0) {
    if (g_failing_opens.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

// Gives one row size that fits both planes. For width 853 the chroma row needs 854 bytes, so a
// setting of 853 becomes 854, while a setting of 0 falls through to 896, the next multiple of 64.
int32 _row_bytes(int32 setting, int32 width) {
  int32 even = (width + 1) & ~1;  // the chroma row holds (width + 1) / 2 pairs
  if (setting >= width) return setting < even ? even : setting;
  return (width + 63) & ~63;
}

// The YUVJ format implies full range by itself; for other formats the frame's colour range
// decides.
bool _full_range(const AVFrame *frame) {
  return frame->format == AV_PIX_FMT_YUVJ420P || frame->color_range == AVCOL_RANGE_JPEG;
}

// Repacks the decoded frame into the reader's NV12 planes, each row's tail zeroed.
bool _pack_nv12(HOST_ASSET_READER *r, const AVFrame *f, HOST_NV12_PICTURE *out) {
  const int32 w = f->width, h = f->height;
  const int32 rows = _row_bytes(r->row_setting, w);
  const int32 chroma_h = (h + 1) / 2, chroma_w = (w + 1) / 2;
  // Refilling with zeros also clears the row tails, so the planar copy below need only write the
  // picture's own bytes. Pointers from the previous picture are no longer usable after this.
  r->luma.assign(static_cast<size_t>(rows) * h, 0);
  r->chroma.assign(static_cast<size_t>(rows) * chroma_h, 0);
  const int32 full = _full_range(f) ? 1 : 0;
  if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P) {
    // Source rows advance by linesize, which can exceed the width because of decoder padding.
    for (int32 y = 0; y < h; ++y) memcpy(&r->luma[static_cast<size_t>(y) * rows], f->data[0] + y * f->linesize[0], w);
    for (int32 y = 0; y < chroma_h; ++y) {
      uint8 *dst = &r->chroma[static_cast<size_t>(y) * rows];
      const uint8 *u = f->data[1] + y * f->linesize[1];
      const uint8 *v = f->data[2] + y * f->linesize[2];
      for (int32 x = 0; x < chroma_w; ++x) {
        dst[2 * x] = u[x];
        dst[2 * x + 1] = v[x];
      }
    }
  } else {
    // Other layouts (4:2:2, high bit depth) through the scaler, in the stream's own range.
    r->scaler = sws_getCachedContext(r->scaler, w, h, static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_NV12,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!r->scaler) return false;
    const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // The same coefficients and range on both sides make the scaler change only the layout, not
    // the sample values' range.
    sws_setColorspaceDetails(r->scaler, coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
    uint8 *planes[4] = {r->luma.data(), r->chroma.data(), nullptr, nullptr};
    int strides[4] = {rows, rows, 0, 0};
    if (sws_scale(r->scaler, f->data, f->linesize, 0, h, planes, strides) != h) return false;
    // The tails are cleared again because the scaler may write into the padding past the picture's
    // width.
    for (int32 y = 0; y < h; ++y) memset(&r->luma[static_cast<size_t>(y) * rows + w], 0, rows - w);
    for (int32 y = 0; y < chroma_h; ++y) {
      memset(&r->chroma[static_cast<size_t>(y) * rows + 2 * chroma_w], 0, rows - 2 * chroma_w);
    }
  }
  AVStream *stream = r->format->streams[r->stream];
  int64 pts = f->best_effort_timestamp;
  out->luma = r->luma.data();
  out->chroma = r->chroma.data();
  out->width = w;
  out->height = h;
  out->luma_row_bytes = rows;
  out->chroma_row_bytes = rows;
  out->full_range = full;
  // Stream ticks become microseconds: pts 20 in a 1/600 time base gives 33333. A frame without a
  // timestamp gets 0.
  out->time_us = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, stream->time_base, AVRational{1, 1000000});
  return true;
}

// Feeds the decoder until it gives a picture: 0 picture, 1 none left, -1 failure.
int32 _decode_next(HOST_ASSET_READER *r) {
  // Waiting frames are taken out before more input is read, since one packet may yield no frame or
  // release several delayed ones.
  for (;;) {
    int ret = avcodec_receive_frame(r->codec, r->frame);
    if (ret == 0) return 0;
    if (ret == AVERROR_EOF) return 1;
    if (ret != AVERROR(EAGAIN)) return -1;
    if (r->input_done) return 1;
    ret = av_read_frame(r->format, r->packet);
    if (ret < 0) {
      // The end of the file, or a file cut short: whatever was read still comes out.
      r->input_done = true;
      // A null packet starts draining, so frames held back for reordering still come out before
      // the decoder reports its end.
      if (avcodec_send_packet(r->codec, nullptr) < 0) return 1;
      continue;
    }
    if (r->packet->stream_index == r->stream) {
      ret = avcodec_send_packet(r->codec, r->packet);
      // A damaged sample is dropped; the decoder recovers at the next keyframe.
      if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR(EAGAIN)) {
        av_packet_unref(r->packet);
        return -1;
      }
    }
    // Packets of other streams are released here too; each successful read hands over a reference
    // that must be dropped before the next.
    av_packet_unref(r->packet);
  }
}

}  // namespace

int32 host_asset_reader_open(const char *path, uint32 pixel_format, HOST_ASSET_READER **out) {
  if (!out) return -1;
  *out = nullptr;
  // Bad arguments are refused before _take_failure, so they do not use up a requested failure. The
  // pixel format is only checked; the range reported later comes from each frame.
  if (!path || (pixel_format != HOST_PIXEL_FORMAT_420F && pixel_format != HOST_PIXEL_FORMAT_420V)) return -1;
  if (_take_failure()) return -1;
  auto *r = new HOST_ASSET_READER;
  r->row_setting = g_row_bytes.load(std::memory_order_acquire);
  bool ok = avformat_open_input(&r->format, path, nullptr, nullptr) == 0;
  if (ok) {
    r->stream = av_find_best_stream(r->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ok = r->stream >= 0;
  }
  const AVCodec *decoder = nullptr;
  if (ok) {
    const AVCodecParameters *par = r->format->streams[r->stream]->codecpar;
    decoder = avcodec_find_decoder(par->codec_id);
    ok = decoder && par->width > 0 && par->height > 0;
  }
  if (ok) {
    r->codec = avcodec_alloc_context3(decoder);
    ok = r->codec && avcodec_parameters_to_context(r->codec, r->format->streams[r->stream]->codecpar) >= 0;
  }
  if (ok) {
    r->codec->thread_count = 1;
    ok = avcodec_open2(r->codec, decoder, nullptr) == 0;
  }
  if (ok) {
    r->packet = av_packet_alloc();
    r->frame = av_frame_alloc();
    ok = r->packet && r->frame;
  }
  if (!ok) {
    // Release copes with a half-built reader, because the members start null and the library's
    // free functions accept that.
    host_asset_reader_release(r);
    return -1;
  }
  r->width = r->format->streams[r->stream]->codecpar->width;
  r->height = r->format->streams[r->stream]->codecpar->height;
  r->status = HOST_ASSET_READER_READING;
  *out = r;
  return 0;
}

int32 host_asset_reader_status(const HOST_ASSET_READER *reader) {
  return reader ? reader->status : HOST_ASSET_READER_UNKNOWN;
}

void host_asset_reader_natural_size(const HOST_ASSET_READER *reader, int32 *width, int32 *height) {
  if (width) *width = reader ? reader->width : 0;
  if (height) *height = reader ? reader->height : 0;
}

// Returns -1 again on every call after a failure, and 1 after completion or cancellation, without
// touching the decoder. A frame that cannot be repacked counts as a decoding failure.
int32 host_asset_reader_next_sample(HOST_ASSET_READER *reader, HOST_NV12_PICTURE *out) {
  if (!reader || !out) return -1;
  if (reader->status == HOST_ASSET_READER_FAILED) return -1;
  if (reader->status != HOST_ASSET_READER_READING) return 1;
  int32 got = _decode_next(reader);
  if (got == 0) {
    bool packed = _pack_nv12(reader, reader->frame, out);
    // The frame can go at once, since the picture points into the reader's vectors and not into
    // the frame.
    av_frame_unref(reader->frame);
    if (packed) return 0;
    got = -1;
  }
  reader->status = got == 1 ? HOST_ASSET_READER_COMPLETED : HOST_ASSET_READER_FAILED;
  return got;
}

void host_asset_reader_cancel(HOST_ASSET_READER *reader) {
  // Only a reading reader can be cancelled, so a completed or failed status is kept. Nothing is
  // freed; release is still needed.
  if (reader && reader->status == HOST_ASSET_READER_READING) reader->status = HOST_ASSET_READER_CANCELLED;
}

// Accepts null. The planes of the last picture handed out die with the reader.
void host_asset_reader_release(HOST_ASSET_READER *reader) {
  if (!reader) return;
  av_frame_free(&reader->frame);
  av_packet_free(&reader->packet);
  avcodec_free_context(&reader->codec);
  avformat_close_input(&reader->format);
  sws_freeContext(reader->scaler);
  delete reader;
}

void host_asset_reader_set_row_bytes(int32 row_bytes) {
  g_row_bytes.store(row_bytes > 0 ? row_bytes : 0, std::memory_order_release);
}

int32 host_asset_reader_row_bytes_for_width(int32 width) {
  // Uses the current setting, which may differ from the one an already open reader copied.
  return _row_bytes(g_row_bytes.load(std::memory_order_acquire), width);
}

void host_asset_reader_fail_next_opens(int32 count) {
  // Replaces the remaining count instead of adding to it, so 0 or a negative count cancels pending
  // failures.
  g_failing_opens.store(count > 0 ? count : 0, std::memory_order_release);
}
