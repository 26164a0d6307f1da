// The segment H.264 decoder. Three threads meet here: the decoder thread (analysis, pacing,
// seek, close), the video thread (pictures) and the segment thread (reading, writing, opening
// readers). Flags between them are atomics; a segment's reader and its current picture are
// guarded by the segment's reader mutex.
#include "player/decode/i264_dec.h"

#include <atomic>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "host/core/host_audio.h"
#include "player/base/oxa_base.h"
#include "player/control/oxa_queue.h"
#include "player/decode/h264_sps.h"
#include "player/decode/i264_picture.h"
#include "player/decode/mp4_muxer.h"

// Plays H.264 by writing packets into short temporary MP4 segments and taking pictures back
// through the host's asset reader; other work goes to the software decoder in inner. Two segments
// alternate: prepare_thread fills the one that current does not name, while the decode call
// empties the current one. prepare_request asks for a fill, next_requested says a swap is due once
// it is done, and waiting holds pictures back until the first fill after analysis or a seek.
// i264_dec_analyze_info decides whether this path is used; until it sets hardware, calls fall
// through to the software decoder.
int32 idevice_width = 0;

namespace {

constexpr uint32 kCategoryMedia = 0x6D656469;  // 'medi'
// 100 seconds. A read that fails at least this far before the end of the file is retried instead
// of being taken as the end.
constexpr int64 kRetryHorizonUs = 100000000;

// Shared by the whole process: the first init prepares the audio session, and uninit clears the
// mark so that the next init does it again.
std::atomic<int32> g_audio_session_prepared{0};
// Set when a finished segment could not be opened in any attempt, cleared by the next one that
// opens.
std::atomic<int32> g_hard_dec_broken{0};

I264_DEC *_dec(void *p) { return static_cast<I264_DEC *>(p); }
// The acquire pairs with the release in i264_dec_analyze_info, so whoever sees 1 also sees the
// rule, avcC data and flags stored before it.
bool _hw(const I264_DEC *d) { return d && d->hardware.load(std::memory_order_acquire) != 0; }
OXA_DEC_ENGINE *_engine(const I264_DEC *d) { return static_cast<OXA_DEC_ENGINE *>(d->engine); }

// hw_eof is a plain int32 in the software decoder's struct, so an atomic_ref is laid over it to
// share it between threads.
std::atomic_ref<int32> _input_end(I264_DEC *d) { return std::atomic_ref<int32>(d->inner->hw_eof); }

// The sound clock only counts once audio has played, and not for the picture a seek landed on.
bool _clocked(const I264_DEC *d, const OXA_DEC_ENGINE *obj) {
  return obj && d->inner->audio_index >= 0 && obj->audio_clock_started.load(std::memory_order_acquire) != 0 &&
         obj->first_frame_after_seek.load(std::memory_order_acquire) == 0;
}

// Callers hold the reader's mutex, because the sample's plane pointers are in use under that lock.
// Only the record is cleared; no host call is made here.
void _release_sample(I264_READER *r) {
  r->has_sample = 0;
  memset(&r->sample, 0, sizeof r->sample);
}

// stop has to be cleared before the thread exists, or prepare_thread would leave at its first
// check. If creation fails, thread stays null and thread_live 0, which keeps the decode call from
// asking for segments nobody would fill.
bool _start_thread(I264_DEC *d) {
  d->stop.store(0, std::memory_order_release);
  d->thread = oxa_thread_create(prepare_thread, d);
  d->thread_live.store(d->thread ? 1 : 0, std::memory_order_release);
  return d->thread != nullptr;
}

// Blocks until prepare_thread has noticed stop and cleaned up. Without a thread it only sets the
// flags, so a second call does no harm. stop stays 1 until _start_thread, and the decode call
// returns no pictures meanwhile.
void _stop_thread(I264_DEC *d) {
  d->stop.store(1, std::memory_order_release);
  if (d->thread) oxa_thread_join(d->thread, nullptr);
  d->thread = nullptr;
  d->thread_live.store(0, std::memory_order_release);
}

// The segment's pictures are all taken once its read index reaches its count.
bool _read_out(I264_SEGMENT *s) {
  return s->read_index.load(std::memory_order_acquire) >= s->sample_count.load(std::memory_order_acquire);
}

// Polls every 10 ms while the queue is full, until stop is set. The queue gets its own reference
// and owns it once the push succeeds; if allocating, referencing or pushing fails, the copy is
// freed and the packet is lost to that queue. The caller's packet is untouched either way.
void _push_copy(I264_DEC *d, OXA_QUEUE *queue, const AVPacket *pkt) {
  while (queue_is_full_new(queue) && !d->stop.load(std::memory_order_acquire)) oxa_sleep(10000);
  AVPacket *copy = av_packet_alloc();
  if (copy && av_packet_ref(copy, pkt) == 0 && queue_push_new(queue, copy) == 0) return;
  av_packet_free(&copy);
}

// Guesses where the segment will end, for the progress figure only. It adds the duration of
// threshold frames, then moves to the first listed key time at or after that. A threshold of 100
// at 25/1 frames a second adds 100 * 1000000 * 1 / 25 = 4000000 us. Without a usable frame rate
// the search begins at start itself.
int64 _expected_end(const I264_DEC *d, int64 start) {
  const AVStream *st = d->inner->video_stream;
  AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  int64 end = start;
  if (rate.num > 0 && rate.den > 0) end = start + int64(d->rule.threshold) * 1000000 * rate.den / rate.num;
  for (int32 i = 0; i < d->inner->key_count; i++) {
    if (d->inner->key_times[i] >= end) return d->inner->key_times[i];
  }
  return end;
}

// With key times known, progress is the share of the expected time span; otherwise it is the
// sample count against one and a half thresholds. A threshold of 100 makes 150 the full count, so
// 75 samples report 50. An empty span or full count gives 100, and the result is clamped to
// 0..100.
int32 _progress(const I264_DEC *d, int64 t, int64 start, int64 end, int32 samples) {
  int64 p;
  if (d->inner->key_count > 0) {
    p = end > start ? (t - start) * 100 / (end - start) : 100;
  } else {
    int32 full = d->rule.threshold * 3 / 2;
    p = full > 0 ? int64(samples) * 100 / full : 100;
  }
  return int32(p < 0 ? 0 : (p > 100 ? 100 : p));
}

// Tries the finished file several times. The open runs outside the mutex, and the lock is taken
// only to publish the reader with its path, format and size. Clearing failed afterwards is what
// lets the decode call ask this segment for pictures.
bool _open_reader(I264_DEC *d, I264_SEGMENT *s) {
  I264_READER *r = s->reader;
  uint32 format = d->full_range ? HOST_PIXEL_FORMAT_420F : HOST_PIXEL_FORMAT_420V;
  for (int32 attempt = 0; attempt < I264_OPEN_ATTEMPTS && !d->stop.load(std::memory_order_acquire); attempt++) {
    HOST_ASSET_READER *reader = nullptr;
    if (host_asset_reader_open(s->path, format, &reader) != 0) continue;
    oxa_mutex_lock(r->mutex);
    oxa_strcpy(r->path, s->path);
    r->reader = reader;
    r->pixel_format = format;
    host_asset_reader_natural_size(reader, &r->natural_width, &r->natural_height);
    oxa_mutex_unlock(r->mutex);
    s->failed.store(0, std::memory_order_release);
    g_hard_dec_broken.store(0, std::memory_order_release);
    return true;
  }
  // An attempt cut short by stop says nothing about the hardware, so it leaves the flag alone.
  if (!d->stop.load(std::memory_order_acquire)) g_hard_dec_broken.store(1, std::memory_order_release);
  return false;
}

// Reads the segment's packets: video to the writer, the rest to the engine's queues.
void _read_section(I264_DEC *d, I264_SEGMENT *s, MP4_MUXER *mux) {
  // Runs on the segment thread and ends at stop, at the end of input or when the segment rule says
  // so. mux may be null: times and counts are still recorded, so the failed segment can pass in
  // time.
  FFMPEG_DEC *in = d->inner;
  OXA_DEC_ENGINE *obj = _engine(d);
  AVPacket *slot = in->segment_packet;
  // After a seek, but not at the first opening, three video packets also go to the software
  // decoder, so that a picture can be shown before the segment is complete.
  int32 preview = d->waiting.load(std::memory_order_acquire) && !d->first_open.load(std::memory_order_acquire) ? 3 : 0;
  int64 start = 0, end = 0;
  while (!d->stop.load(std::memory_order_acquire) && !_input_end(d).load(std::memory_order_acquire)) {
    // With pending set, slot already holds the packet that opens this segment; reading now would
    // overwrite it.
    if (!d->pending) {
      if (av_read_frame(in->fmt, slot) < 0) {
        // In a 600 s file a failure at 300 s leaves 300 s to go and is retried; at 550 s only 50 s
        // remain and it counts as the end. The I/O context's eof and error marks are cleared
        // first, because they would make the next read fail at once. Each packet read refills the
        // retry count.
        if (in->length_us - in->last_segment_ts >= kRetryHorizonUs && in->retry > 0) {
          in->retry--;
          if (in->fmt->pb) in->fmt->pb->eof_reached = in->fmt->pb->error = 0;
          oxa_sleep(5000);
          continue;
        }
        // Two marks are needed: this one tells the decode call that no segment follows this one,
        // while the input's flag ends the reading and the waits in i264_dec_separate_packet.
        s->end_of_input.store(1, std::memory_order_release);
        _input_end(d).store(1, std::memory_order_release);
        break;
      }
      in->retry = FFMPEG_DEC_READ_RETRIES;
    }
    d->pending = 0;
    // Packets of streams that are not selected, or that come without an engine, find no queue and
    // are dropped.
    if (slot->stream_index != in->video_index) {
      OXA_QUEUE *queue = nullptr;
      if (obj && slot->stream_index == in->audio_index) queue = obj->audio_packets;
      if (obj && slot->stream_index == in->subtitle_index) queue = obj->subtitle_packets;
      if (queue) _push_copy(d, queue, slot);
      av_packet_unref(slot);
      continue;
    }
    if (preview > 0 && obj) {
      _push_copy(d, obj->video_packets, slot);
      d->preview.store(1, std::memory_order_release);
      preview--;
    }
    // The decode time comes first because packets arrive in that order; presentation times jump
    // back and forth around B-frames. A packet with neither takes the last segment time, or 0 if
    // there is none yet.
    int64 ts = slot->dts != AV_NOPTS_VALUE ? slot->dts : slot->pts;
    int64 raw = ts == AV_NOPTS_VALUE ? (in->last_segment_ts >= 0 ? in->last_segment_ts : 0)
                                     : av_rescale_q(ts, in->video_stream->time_base, AVRational{1, 1000000});
    int64 t = i264_sample_time(raw, &in->last_segment_ts);
    int32 count = s->sample_count.load(std::memory_order_relaxed);
    // The first sample fixes the span against which the progress of the whole segment is measured.
    if (count == 0) {
      start = t;
      end = _expected_end(d, start);
    }
    d->progress.store(_progress(d, t, start, end, count + 1), std::memory_order_release);
    // The writer rewrites Annex B samples in place: a buffer the preview shares is copied first.
    if (av_packet_make_writable(slot) < 0) {
      // The packet is skipped without being counted, so sample_times keeps no gap.
      av_packet_unref(slot);
      continue;
    }
    int32 key = i264_sample_is_keyframe(slot->data, slot->size, slot->flags & AV_PKT_FLAG_KEY);
    if (mux) {
      AVRational ms = {1, 1000};
      // The writer is given milliseconds. A missing decode time is replaced by the sample time,
      // and a missing presentation time by the decode time.
      int64 dts = slot->dts != AV_NOPTS_VALUE ? av_rescale_q(slot->dts, in->video_stream->time_base, ms) : t / 1000;
      int64 pts = slot->pts != AV_NOPTS_VALUE ? av_rescale_q(slot->pts, in->video_stream->time_base, ms) : dts;
      mp4muxer_push_h264_sample(mux, slot->data, slot->size, key, dts, pts);
    }
    s->sample_times[count] = t;
    // The time is stored before the count is released, so a thread that sees the new count can
    // read every entry below it.
    s->sample_count.store(count + 1, std::memory_order_release);
    // Keeps the latest keyframe, or the segment's first sample when nothing is saved, as the start
    // of the next segment. The packet has already been written to this segment as well.
    if (!d->saved || key) {
      av_packet_unref(d->saved_packet);
      av_packet_move_ref(d->saved_packet, slot);
      d->saved = 1;
    } else {
      av_packet_unref(slot);
    }
    if (i264_segment_rule_ends(&d->rule, count + 1, key)) {
      // slot is empty here, moved away or unreferenced just above, so nothing is overwritten. The
      // next call finds pending set and begins with this packet, because a segment that did not
      // open on a keyframe could not be decoded on its own.
      av_packet_move_ref(slot, d->saved_packet);
      d->saved = 0;
      d->pending = 1;
      break;
    }
  }
}

// Fills the segment that is not being shown, then withdraws the request. The steps depend on each
// other: reset, write, finish the file, open it.
void _prepare_next_section(I264_DEC *d) {
  int32 index = (d->current.load(std::memory_order_acquire) + 1) % 2;
  I264_SEGMENT *s = &d->segments[index];
  d->progress.store(0, std::memory_order_release);
  // Leaves the segment empty and marked failed; only _open_reader lifts that mark.
  reset_temp_file(s);
  MP4_MUXER *mux = nullptr;
  // A writer that cannot be made still lets the segment's times pass: the segment is failed.
  if (mp4muxer_create_mp4_h264(&mux, s->path, I264_SEGMENT_SAMPLES, d->inner->width, d->inner->height, d->avcc,
                               d->avcc_size) != 0) {
    mux = nullptr;
  }
  _read_section(d, s, mux);
  bool stopping = d->stop.load(std::memory_order_acquire) != 0;
  if (mux) mp4muxer_write2file(mux, stopping ? 1 : 0);
  if (!stopping && mux && s->sample_count.load(std::memory_order_acquire) > 0) _open_reader(d, s);
  d->progress.store(100, std::memory_order_release);
  // When stopping, the flags are left to the end of prepare_thread, which clears them in any case.
  if (d->stop.load(std::memory_order_acquire)) return;
  d->first_open.store(0, std::memory_order_release);
  // waiting must fall before prepare_request. In the other order i264_dec_separate_packet could
  // see waiting without a request and ask for a second fill, which would go into the segment just
  // written.
  d->waiting.store(0, std::memory_order_release);
  d->prepare_request.store(0, std::memory_order_release);
}

// Picture of the current sample into the engine's buffer, in the requested layout; the length.
int32 _output(I264_DEC *d, const HOST_NV12_PICTURE &sample, uint8 *buffer) {
  // Call with the reader's mutex held: luma and chroma point into the reader's sample. NV12 is
  // copied directly; other layouts are converted by the software decoder from a frame wrapped
  // around the same planes. Without such a frame the length is 0.
  FFMPEG_DEC *in = d->inner;
  int32 width = in->width, height = in->height;
  if (d->req_type == OXA_VFT_NV12) {
    return i264_copy_nv12(buffer, d->luma, d->chroma, width, height, d->luma_row_bytes, d->chroma_row_bytes[0],
                          width >= idevice_width ? 1 : 0);
  }
  AVFrame *pic = in->picture;
  if (!pic) return 0;
  // The frame only borrows the planes and has no buffer references, so unreferencing it resets its
  // fields and frees no pixels. Doing it again after the conversion leaves no pointers into a
  // sample that is about to go.
  av_frame_unref(pic);
  pic->format = AV_PIX_FMT_NV12;
  pic->width = sample.width;
  pic->height = sample.height;
  pic->data[0] = const_cast<uint8 *>(d->luma);
  pic->data[1] = const_cast<uint8 *>(d->chroma);
  pic->linesize[0] = d->luma_row_bytes;
  pic->linesize[1] = d->chroma_row_bytes[0];
  int32 length = ffmpeg_dec_get_video_frame(in, buffer, d->req_type);
  av_frame_unref(pic);
  return length;
}

// The pitch of the reader's rows for the output, as the engine sizes its buffers.
int32 _pitch(const I264_DEC *d) {
  // Pictures narrower than idevice_width are packed at their own width, by the same test as in
  // _output. Wider ones keep the reader's row length, which is known only after the first picture;
  // until then the host is asked for the value.
  if (d->inner->width < idevice_width) return d->inner->width;
  if (d->luma_row_bytes > 0) return d->luma_row_bytes;
  return host_asset_reader_row_bytes_for_width(d->inner->src_width);
}

// While input remains, or a fill, swap or wait is outstanding, pictures may still come. After that
// only the segment marked end_of_input can be the last, and it must be read out. Checking the
// current segment alone would end playback with a filled one still to be shown.
bool _pictures_left(I264_DEC *d) {
  if (!_input_end(d).load(std::memory_order_acquire)) return true;
  if (d->prepare_request.load(std::memory_order_acquire) || d->next_requested.load(std::memory_order_acquire) ||
      d->switch_segment.load(std::memory_order_acquire) || d->waiting.load(std::memory_order_acquire)) {
    return true;
  }
  I264_SEGMENT *s = &d->segments[d->current.load(std::memory_order_acquire)];
  return !s->end_of_input.load(std::memory_order_acquire) || !_read_out(s);
}

// The entries are matched by position, so their order must be that of the fields in MIF_DEC_PROXY.
const MIF_DEC_PROXY kTable = {
    nullptr,
    i264_dec_init,
    i264_dec_uninit,
    i264_dec_create,
    i264_dec_destroy,
    i264_dec_get_decoder_format,
    i264_dec_close,
    i264_dec_get_video_frame_type,
    i264_dec_set_dst_video_frame_type,
    i264_dec_get_info_offset,
    i264_dec_analyze_info,
    i264_dec_get_video_codec_id,
    i264_dec_get_audio_codec_id,
    i264_dec_get_bit_rate,
    i264_dec_get_file_size,
    i264_dec_get_width,
    i264_dec_get_height,
    i264_dec_get_fps,
    i264_dec_get_sample_rate,
    i264_dec_get_num_of_channels,
    i264_dec_get_length_by_seconds,
    i264_dec_get_pos_by_seconds,
    i264_dec_get_stream_info,
    i264_dec_seek,
    i264_dec_get_keytimes_by_filepos,
    i264_dec_get_filepos_by_keytimes,
    i264_dec_get_next_frame_offset,
    i264_dec_get_next_frame_size,
    i264_dec_get_decoded_frame_length,
    i264_dec_set_blocked_start_func,
    i264_dec_set_blocked_end_func,
    i264_dec_get_buffered_percents,
    i264_dec_do_test,
    i264_dec_decode_next_video_frame,
    i264_dec_decode_next_audio_frame,
    i264_dec_decode_next_subtitle_frame,
    i264_dec_separate_packet,
    nullptr,  // packets are the software decoder's
    i264_dec_get_packet_ts,
    i264_dec_call_func,
    i264_dec_get_value,
};

}  // namespace

const MIF_DEC_PROXY *i264_dec_table() { return &kTable; }

int32 i264_hard_dec_broken() { return g_hard_dec_broken.load(std::memory_order_acquire); }

int32 i264_dec_init(void *io_table) {
  // The exchange lets exactly one of several simultaneous callers set the session up.
  if (!g_audio_session_prepared.exchange(1, std::memory_order_acq_rel)) {
    host_audio_session_set_active(TRUE);
    host_audio_session_set_category(kCategoryMedia);
    host_audio_session_set_mixing(1);
  }
  return ffmpeg_dec_init(io_table);
}

int32 i264_dec_uninit() {
  host_audio_session_set_active(FALSE);
  g_audio_session_prepared.store(0, std::memory_order_release);
  return ffmpeg_dec_uninit();
}

// The zeroed struct leaves hardware at 0, so calls go to the software decoder until analysis says
// otherwise. An engine is required; without one nothing is allocated.
void *i264_dec_create(int32 kind, const char *path, void *engine) {
  if (!engine) return nullptr;
  I264_DEC *d = static_cast<I264_DEC *>(oxa_malloc(sizeof(I264_DEC)));
  if (!d) return nullptr;
  oxa_memset(d, 0, sizeof(I264_DEC));
  d->engine = engine;
  d->inner = static_cast<FFMPEG_DEC *>(ffmpeg_dec_create(kind, path, engine));
  d->saved_packet = av_packet_alloc();
  d->native_type = OXA_VFT_NV12;
  d->req_type = OXA_VFT_NV12;
  // i264_dec_destroy checks each part before freeing it, so it also takes down a half-built
  // decoder.
  if (!d->inner || !d->saved_packet || init_i264_temp_files(d) != 0) {
    i264_dec_destroy(d);
    return nullptr;
  }
  return d;
}

int32 i264_dec_destroy(void *dec) {
  I264_DEC *d = _dec(dec);
  if (!d) return 0;
  // The thread reads through inner and locks the reader mutexes, so it must be joined before
  // either is freed.
  if (d->thread) _stop_thread(d);
  if (d->inner) ffmpeg_dec_destroy(d->inner);
  for (I264_SEGMENT &s : d->segments) {
    if (!s.reader) continue;
    // Needs the mutex, so it comes before the mutex is destroyed; it also releases the reader
    // before its file is removed.
    reset_temp_file(&s);
    if (s.path[0]) oxa_remove(s.path);
    oxa_mutex_destroy(s.reader->mutex);
    oxa_free(s.reader);
  }
  av_packet_free(&d->saved_packet);
  oxa_free(d->avcc);
  oxa_free(d);
  return 0;
}

int32 i264_dec_get_decoder_format(void *dec) { return _hw(_dec(dec)) ? 5 : 4; }

int32 i264_dec_close(void *dec) {
  I264_DEC *d = _dec(dec);
  if (!d) return 0;
  if (!_hw(d)) return ffmpeg_dec_close(d->inner);
  // The segment thread reads from the container that the software decoder closes next, so it has
  // to be gone first. The temporary files and reader structs stay until destroy.
  _stop_thread(d);
  int32 r = ffmpeg_dec_close(d->inner);
  oxa_free(d->avcc);
  d->avcc = nullptr;
  d->avcc_size = 0;
  reset_temp_file(&d->segments[0]);
  reset_temp_file(&d->segments[1]);
  return r;
}

int32 i264_dec_get_video_frame_type(void *dec) {
  I264_DEC *d = _dec(dec);
  if (!d) return OXA_VFT_YUV420P;
  return _hw(d) ? d->native_type : ffmpeg_dec_get_video_frame_type(d->inner);
}

// The type is kept in both decoders: _output chooses by req_type, while conversions and preview
// pictures go through the software decoder.
int32 i264_dec_set_dst_video_frame_type(void *dec, int32 type) {
  I264_DEC *d = _dec(dec);
  if (!d) return -1;
  d->req_type = type;
  return ffmpeg_dec_set_dst_video_frame_type(d->inner, type);
}

// Returns 0 only without a decoder or when the software analysis fails. Each later return of 1
// with hardware still 0 means the file plays through the software decoder: AVI, another codec, an
// unreadable SPS, more than 15 reference frames, or parameter sets that cannot be converted.
int32 i264_dec_analyze_info(void *dec) {
  I264_DEC *d = _dec(dec);
  if (!d || !ffmpeg_dec_analyze_info(d->inner)) return 0;
  FFMPEG_DEC *in = d->inner;
  if (in->fmt->iformat && strncasecmp(in->fmt->iformat->name, "avi", 3) == 0) {
    d->avi = 1;
    return 1;
  }
  if (!in->video_stream || !in->video_ctx || in->video_codec_id != AV_CODEC_ID_H264) return 1;
  const AVCodecParameters *par = in->video_stream->codecpar;
  int32 refs = 0;
  if (h264_sps_max_num_ref_frames(par->extradata, par->extradata_size, &refs) != 0 || refs > 15) return 1;
  if (analyze_fix_sps_pps(par->extradata, par->extradata_size, &d->avcc, &d->avcc_size) != 0) return 1;
  if (!in->segment_packet) in->segment_packet = av_packet_alloc();
  if (!in->segment_packet) return 1;
  // Full range may be declared by the older J pixel format or by the colour range, so either one
  // counts.
  d->full_range = in->video_ctx->pix_fmt == AV_PIX_FMT_YUVJ420P || in->video_ctx->color_range == AVCOL_RANGE_JPEG;
  i264_segment_rule_init(&d->rule, in->width, idevice_width);
  // These flags are set before hardware and before the thread starts, so neither can be seen with
  // old values. No fill is requested yet; i264_dec_separate_packet or command 3 does that.
  d->first_open.store(1, std::memory_order_release);
  d->waiting.store(1, std::memory_order_release);
  d->switch_segment.store(1, std::memory_order_release);
  d->prepare_request.store(0, std::memory_order_release);
  d->next_requested.store(0, std::memory_order_release);
  d->hardware.store(1, std::memory_order_release);
  // Without a thread no segment would ever be filled, so the software decoder takes over.
  if (!_start_thread(d)) d->hardware.store(0, std::memory_order_release);
  return 1;
}

// Cancels and releases the reader under its mutex, so a picture being copied from it is finished
// first. The file itself stays on disk. A segment without a reader struct is ignored, which lets a
// half-built decoder be destroyed.
void reset_temp_file(I264_SEGMENT *s) {
  if (!s || !s->reader) return;
  I264_READER *r = s->reader;
  oxa_mutex_lock(r->mutex);
  _release_sample(r);
  if (r->reader) {
    host_asset_reader_cancel(r->reader);
    host_asset_reader_release(r->reader);
  }
  r->reader = nullptr;
  r->path[0] = '\0';
  r->natural_width = r->natural_height = 0;
  oxa_mutex_unlock(r->mutex);
  s->sample_count.store(0, std::memory_order_release);
  s->read_index.store(0, std::memory_order_release);
  s->end_of_input.store(0, std::memory_order_release);
  // Failed is the resting state: until a reader is opened, the decode call must not expect
  // pictures from this segment.
  s->failed.store(1, std::memory_order_release);
}

int32 init_i264_temp_files(I264_DEC *d) {
  // Starting at 1 makes the first fill go to segment 0, and the first switch in the decode call
  // then makes 0 current. On -1 whatever was created is left for i264_dec_destroy.
  d->current.store(1, std::memory_order_release);
  if (i264_temp_file_names(d->segments[0].path, d->segments[1].path) != 0) return -1;
  for (I264_SEGMENT &s : d->segments) {
    s.reader = static_cast<I264_READER *>(oxa_malloc(sizeof(I264_READER)));
    if (!s.reader) return -1;
    oxa_memset(s.reader, 0, sizeof(I264_READER));
    s.reader->mutex = oxa_mutex_create();
    if (!s.reader->mutex) return -1;
    s.failed.store(1, std::memory_order_release);
  }
  return 0;
}

// Looks for a request every 50 ms. Once stopped, it drops both segments and the held packets
// itself, so whoever joins it finds no reader and no leftover packet from the old position.
void *prepare_thread(void *dec) {
  I264_DEC *d = _dec(dec);
  d->thread_pool = 1;
  while (!d->stop.load(std::memory_order_acquire)) {
    if (!d->prepare_request.load(std::memory_order_acquire)) {
      oxa_sleep(50000);
      continue;
    }
    _prepare_next_section(d);
  }
  reset_temp_file(&d->segments[0]);
  reset_temp_file(&d->segments[1]);
  av_packet_unref(d->inner->segment_packet);
  av_packet_unref(d->saved_packet);
  d->pending = d->saved = 0;
  d->thread_pool = 0;
  // Callers that want to wait for a new segment must set waiting after the join, or it would be
  // wiped here.
  d->waiting.store(0, std::memory_order_release);
  d->prepare_request.store(0, std::memory_order_release);
  d->progress.store(100, std::memory_order_release);
  return nullptr;
}

// Stops the thread, moves the software decoder's position, then starts again as after analysis.
// first_open is left alone, so a seek during playback gets a preview picture and reports its wait.
int64 i264_dec_seek(void *dec, int64 seconds) {
  I264_DEC *d = _dec(dec);
  if (!d) return 0;
  if (!_hw(d)) return ffmpeg_dec_seek(d->inner, seconds);
  _stop_thread(d);
  int64 r = ffmpeg_dec_seek(d->inner, seconds);
  d->inner->hw_eof = 0;
  d->prepare_request.store(0, std::memory_order_release);
  d->next_requested.store(0, std::memory_order_release);
  d->waiting.store(1, std::memory_order_release);
  // The next fill goes into the segment that is not current, and this makes the decode call move
  // over to it.
  d->switch_segment.store(1, std::memory_order_release);
  i264_segment_rule_reset(&d->rule);
  // With no thread to end the wait, waiting is taken back at once.
  if (!_start_thread(d)) d->waiting.store(0, std::memory_order_release);
  return r;
}

// Decodes the packets copied by _read_section until one gives a picture, which stands in while the
// segment is being written. The remaining packets are thrown away, because this path takes its
// later pictures from segments and not from the queue.
OXA_VIDEO_FRAME *ff_dec_seek_prev_frame(I264_DEC *d, OXA_FRAME_BUFFER_PROVIDER provider, void *engine) {
  OXA_DEC_ENGINE *obj = static_cast<OXA_DEC_ENGINE *>(engine);
  if (!d || !obj) return nullptr;
  OXA_VIDEO_FRAME *frame = nullptr;
  while (!frame && !d->stop.load(std::memory_order_acquire)) {
    void *pkt = queue_pop_new(obj->video_packets);
    if (!pkt) break;
    frame = ffmpeg_dec_decode_next_video_frame(d->inner, pkt, provider, engine);
    ffmpeg_dec_free_packet(pkt);
  }
  while (void *pkt = queue_pop_new(obj->video_packets)) ffmpeg_dec_free_packet(pkt);
  FFMPEG_DEC *in = d->inner;
  // A decoder on several threads holds its first pictures back past the preview's few packets:
  // drain it for the keyframe, then make it take packets again.
  if (!frame && !d->stop.load(std::memory_order_acquire) && in->video_ctx) {
    AVPacket *flush = av_packet_alloc();
    if (flush) {
      flush->stream_index = in->video_index;
      // The software decoder recognises the drain request by this address, not by the packet's
      // content.
      flush->opaque = const_cast<int32 *>(&g_ffmpeg_dec_flush_marker);
      frame = ffmpeg_dec_decode_next_video_frame(in, flush, provider, engine);
      av_packet_free(&flush);
    }
    avcodec_flush_buffers(in->video_ctx);
    in->drain_sent.store(0, std::memory_order_release);
  }
  // The software decoder packs rows at the picture width, whereas segment pictures of this size
  // use the reader's pitch. The rows are spread to that pitch so that both kinds of picture share
  // one layout.
  if (frame && d->req_type == OXA_VFT_NV12 && in->width >= idevice_width) {
    int32 rows = _pitch(d);
    if (rows != in->width) frame->length = i264_spread_nv12(frame->buffer, in->width, in->height, rows, rows);
  }
  return frame;
}

// Takes at most one picture from the current segment, swaps segments when it is used up and asks
// early for the next fill. Null is a normal answer: stopped, waiting, segment not ready, picture
// dropped or read failed.
OXA_VIDEO_FRAME *i264_dec_decode_next_video_frame(void *dec, void *packet, OXA_FRAME_BUFFER_PROVIDER provider,
                                                  void *engine) {
  I264_DEC *d = _dec(dec);
  OXA_DEC_ENGINE *obj = static_cast<OXA_DEC_ENGINE *>(engine);
  if (!d) return nullptr;
  // -1 stands until this call reaches a picture's time, so the engine can tell that none was
  // taken.
  if (obj) obj->last_decoded_video_time.store(-1);
  if (!_hw(d)) return ffmpeg_dec_decode_next_video_frame(d->inner, packet, provider, engine);
  if (d->stop.load(std::memory_order_acquire)) return nullptr;
  // Read before preview on purpose. If waiting is already 0 here, any preview mark stored earlier
  // is visible to the exchange below, so a preview cannot turn up after pictures of its segment.
  bool waiting = d->waiting.load(std::memory_order_acquire) != 0;
  if (d->preview.exchange(0, std::memory_order_acq_rel)) return ff_dec_seek_prev_frame(d, provider, engine);
  if (waiting) return nullptr;
  if (d->switch_segment.exchange(0, std::memory_order_acq_rel)) d->current.store(1 - d->current.load());
  I264_SEGMENT *s = &d->segments[d->current.load()];
  bool live = d->thread_live.load(std::memory_order_acquire) != 0;
  bool requested = d->prepare_request.load(std::memory_order_acquire) || d->next_requested.load(std::memory_order_acquire);
  // An empty segment with input left and no request outstanding would stall playback, so a fill is
  // asked for here.
  if (s->sample_count.load(std::memory_order_acquire) == 0 && !s->end_of_input.load(std::memory_order_acquire) && live &&
      !requested) {
    d->next_requested.store(1, std::memory_order_release);
    d->prepare_request.store(1, std::memory_order_release);
  }
  // The current segment is used up and its successor was ordered. While the order is still being
  // filled there is nothing to show; after that the two segments swap.
  if (_read_out(s) && d->next_requested.load(std::memory_order_acquire)) {
    if (d->prepare_request.load(std::memory_order_acquire)) return nullptr;
    d->next_requested.store(0, std::memory_order_release);
    d->current.store(1 - d->current.load());
    s = &d->segments[d->current.load()];
  }
  // Once the first picture of this segment has been taken, the other segment is ordered, so it can
  // be written while this one plays.
  if (!d->prepare_request.load(std::memory_order_acquire) && !d->next_requested.load(std::memory_order_acquire) &&
      s->read_index.load(std::memory_order_acquire) == 1 && !s->end_of_input.load(std::memory_order_acquire) && live) {
    d->next_requested.store(1, std::memory_order_release);
    d->prepare_request.store(1, std::memory_order_release);
  }
  int32 index = s->read_index.load(std::memory_order_acquire);
  int32 count = s->sample_count.load(std::memory_order_acquire);
  if (s->failed.load(std::memory_order_acquire)) {
    // No pictures, but the segment's time passes so that sync and the end go on.
    if (index < count) {
      if (obj) obj->last_decoded_video_time.store(s->sample_times[index]);
      s->read_index.store(index + 1, std::memory_order_release);
    }
    return nullptr;
  }
  if (index >= count) return nullptr;
  int64 t = s->sample_times[index];
  s->read_index.store(index + 1, std::memory_order_release);
  // The sound has run out and this picture is not at least 20 ms ahead of it, so the rest of the
  // segment is skipped. With the sound at 5000000 us, a picture at 5010000 triggers this and one
  // at 5030000 does not.
  if (_clocked(d, obj) && queue_is_empty_new(obj->audio_packets) && queue_is_empty_new(obj->audio_frames) &&
      t < obj->sound_time.load() + 20000) {
    s->read_index.store(count, std::memory_order_release);
    return nullptr;
  }
  I264_READER *r = s->reader;
  // Held until the picture has been copied out, since a reset would release the reader that owns
  // the planes.
  oxa_mutex_lock(r->mutex);
  _release_sample(r);
  d->luma = d->chroma = d->chroma_next = nullptr;
  OXA_VIDEO_FRAME *frame = nullptr;
  // read_index has already moved on, so a failed read costs this one picture and does not repeat.
  if (!d->stop.load(std::memory_order_acquire) && r->reader &&
      host_asset_reader_status(r->reader) == HOST_ASSET_READER_READING &&
      host_asset_reader_next_sample(r->reader, &r->sample) == 0) {
    r->has_sample = 1;
    // The picture's presentation time: the segment starts at its first sample's time, and the
    // reader gives display-order times within it. File-order times would put every picture the
    // B-frame delay ahead of its sound.
    t = s->sample_times[0] + r->sample.time_us;
    if (obj) obj->last_decoded_video_time.store(t);
    d->luma = r->sample.luma;
    d->chroma = r->sample.chroma;
    // NV12 interleaves the two chroma components, so the second starts one byte later and has the
    // same row length.
    d->chroma_next = r->sample.chroma ? r->sample.chroma + 1 : nullptr;
    d->luma_row_bytes = r->sample.luma_row_bytes;
    d->chroma_row_bytes[0] = d->chroma_row_bytes[1] = r->sample.chroma_row_bytes;
    // The lateness allows 5 ms: sound at 2000000 us and a picture at 1990000 give 15000. Without a
    // running sound clock the picture is shown without consulting the thinning state.
    bool shown = !_clocked(d, obj) || ffmpeg_dec_thin_late(&obj->thinning, obj->sound_time.load() + 5000 - t);
    // The provider may leave frame null, in which case the picture is dropped although its time
    // has been reported.
    if (shown && provider && d->luma) provider(engine, &frame, 0);
    if (frame) {
      frame->length = _output(d, r->sample, frame->buffer);
      frame->time = t;
    }
  }
  oxa_mutex_unlock(r->mutex);
  return frame;
}

// On this path the segment thread sorts the packets, so the call only paces its caller and reports
// the end: 1 at the end of input, 0 otherwise, -1 without a decoder. The short sleeps keep a
// caller that loops on it from spinning.
int32 i264_dec_separate_packet(void *dec, OXA_QUEUE *video, OXA_QUEUE *audio, OXA_QUEUE *subtitle) {
  I264_DEC *d = _dec(dec);
  if (!d) return -1;
  if (!_hw(d)) return ffmpeg_dec_separate_packet(d->inner, video, audio, subtitle);
  if (d->waiting.load(std::memory_order_acquire) && !d->prepare_request.load(std::memory_order_acquire)) {
    d->prepare_request.store(1, std::memory_order_release);
  }
  if (_input_end(d).load(std::memory_order_acquire)) {
    oxa_sleep(10000);
    return 1;
  }
  // A segment written but not yet taken ends the wait too: the video thread may be held back
  // (buffering, paused) and take it later.
  auto ready = [d] {
    // Ready means that the first fill is over and either no fill is running or the current segment
    // still has pictures to show meanwhile.
    if (d->waiting.load(std::memory_order_acquire)) return false;
    if (!d->prepare_request.load(std::memory_order_acquire)) return true;
    return !_read_out(&d->segments[d->current.load(std::memory_order_acquire)]);
  };
  if (ready()) {
    oxa_sleep(10000);
    return 0;
  }
  // Only a wait that reported its start reports its end.
  bool report = !d->first_open.load(std::memory_order_acquire);
  if (report && d->blocked_start) d->blocked_start(d, d->blocked_start_user);
  // The end of input and stop also break the wait, as no later fill might come to do so.
  while (!d->stop.load(std::memory_order_acquire) && !ready() && !_input_end(d).load(std::memory_order_acquire)) {
    oxa_sleep(10000);
  }
  if (report && d->blocked_end) d->blocked_end(d, d->blocked_end_user);
  d->first_open.store(0, std::memory_order_release);
  oxa_sleep(10000);
  return _input_end(d).load(std::memory_order_acquire);
}

// Commands 0 and 1 set and clear reader_pool. Command 2 only raises stop and does not join, so
// close, seek or destroy must still follow. Command 3 starts a fill, but only while one is being
// waited for. Unknown commands give -2.
int32 i264_dec_call_func(void *dec, int32 command) {
  I264_DEC *d = _dec(dec);
  if (!d) return -1;
  if (!_hw(d)) return ffmpeg_dec_call_func(d->inner, command);
  switch (command) {
    case 0:
      d->reader_pool.store(1, std::memory_order_release);
      return 0;
    case 1:
      d->reader_pool.store(0, std::memory_order_release);
      return 0;
    case 2:
      d->stop.store(1, std::memory_order_release);
      return 0;
    case 3:
      if (d->waiting.load(std::memory_order_acquire)) d->prepare_request.store(1, std::memory_order_release);
      return 0;
    default:
      return -2;
  }
}

int32 i264_dec_get_value(void *dec, int32 key, void *out) {
  I264_DEC *d = _dec(dec);
  if (!out) return -1;
  // Answered before the decoder is checked, because the flag belongs to the process and not to one
  // decoder.
  if (key == 1) {
    *static_cast<int32 *>(out) = i264_hard_dec_broken();
    return 0;
  }
  if (!d) return -1;
  if (!_hw(d)) return ffmpeg_dec_get_value(d->inner, key, out);
  if (key == 0) {
    // out must have room for five int32 values here; the other keys handled in this function write
    // one.
    int32 *w = static_cast<int32 *>(out);
    int32 pitch = _pitch(d);
    w[0] = d->inner->width;
    w[1] = d->inner->height;
    w[2] = pitch;
    w[3] = pitch;
    w[4] = 0;
    return 0;
  }
  if (key == OXA_DEC_VALUE_SOURCE_WIDTH || key == OXA_DEC_VALUE_SEEKABLE || key == OXA_DEC_VALUE_PICTURE_SHAPE) {
    return ffmpeg_dec_get_value(d->inner, key, out);
  }
  if (key == OXA_DEC_VALUE_PICTURES_LEFT) {
    *static_cast<int32 *>(out) = _pictures_left(d) ? 1 : 0;
    return 0;
  }
  return -2;
}

// func must have the signature of I264_BLOCKED_FUNC, since the cast checks nothing. Null turns the
// report off. It is called on the thread that runs i264_dec_separate_packet.
int32 i264_dec_set_blocked_start_func(void *dec, void *func, void *user) {
  I264_DEC *d = _dec(dec);
  if (!d) return -1;
  d->blocked_start = reinterpret_cast<I264_BLOCKED_FUNC>(func);
  d->blocked_start_user = user;
  return 0;
}

int32 i264_dec_set_blocked_end_func(void *dec, void *func, void *user) {
  I264_DEC *d = _dec(dec);
  if (!d) return -1;
  d->blocked_end = reinterpret_cast<I264_BLOCKED_FUNC>(func);
  d->blocked_end_user = user;
  return 0;
}

int32 i264_dec_get_buffered_percents(void *dec) {
  I264_DEC *d = _dec(dec);
  if (!d) return 0;
  // Software decoding prepares no segments, so it always reports 100.
  return _hw(d) ? d->progress.load(std::memory_order_acquire) : 100;
}

int64 i264_dec_get_pos_by_seconds(void *dec, int64 seconds) {
  I264_DEC *d = _dec(dec);
  if (!d) return 0;
  if (!_hw(d)) return ffmpeg_dec_get_pos_by_seconds(d->inner, seconds);
  I264_SEGMENT *s = &d->segments[d->current.load(std::memory_order_acquire)];
  int32 index = s->read_index.load(std::memory_order_acquire);
  int32 count = s->sample_count.load(std::memory_order_acquire);
  if (count <= 0) return 0;
  // read_index names the next picture, so the one last taken is one before it: at index 3 the
  // answer is sample_times[2]. Before the first picture it is entry 0, and the result never passes
  // the last recorded sample.
  index = index > 0 ? index - 1 : 0;
  return s->sample_times[index < count ? index : count - 1];
}

int32 i264_dec_get_decoded_frame_length(void *dec) {
  I264_DEC *d = _dec(dec);
  if (!d) return 0;
  if (!_hw(d)) return ffmpeg_dec_get_decoded_frame_length(d->inner);
  // Two bytes a pixel, where tightly packed NV12 needs one and a half: 1920 by 1080 gives 4147200
  // against 3110400.
  return d->inner->width * d->inner->height * 2;
}

// The slots the software decoder answers alone.
int64 i264_dec_get_info_offset(void *dec) { return dec ? ffmpeg_dec_get_info_offset(_dec(dec)->inner) : 0; }
int32 i264_dec_get_video_codec_id(void *dec) { return dec ? ffmpeg_dec_get_video_codec_id(_dec(dec)->inner) : 0; }
int32 i264_dec_get_audio_codec_id(void *dec) { return dec ? ffmpeg_dec_get_audio_codec_id(_dec(dec)->inner) : 0; }
int32 i264_dec_get_bit_rate(void *dec) { return dec ? ffmpeg_dec_get_bit_rate(_dec(dec)->inner) : 0; }
int64 i264_dec_get_file_size(void *dec) { return dec ? ffmpeg_dec_get_file_size(_dec(dec)->inner) : 0; }
int32 i264_dec_get_width(void *dec) { return dec ? ffmpeg_dec_get_width(_dec(dec)->inner) : 0; }
int32 i264_dec_get_height(void *dec) { return dec ? ffmpeg_dec_get_height(_dec(dec)->inner) : 0; }
int32 i264_dec_get_fps(void *dec) { return dec ? ffmpeg_dec_get_fps(_dec(dec)->inner) : 0; }
int32 i264_dec_get_sample_rate(void *dec) { return dec ? ffmpeg_dec_get_sample_rate(_dec(dec)->inner) : 0; }
int32 i264_dec_get_num_of_channels(void *dec) { return dec ? ffmpeg_dec_get_num_of_channels(_dec(dec)->inner) : 0; }
int64 i264_dec_get_length_by_seconds(void *dec) {
  return dec ? ffmpeg_dec_get_length_by_seconds(_dec(dec)->inner) : 0;
}
int32 i264_dec_get_stream_info(void *dec, int32 *video, int32 *audio, int32 *subtitle) {
  return dec ? ffmpeg_dec_get_stream_info(_dec(dec)->inner, video, audio, subtitle) : -1;
}
// A missing decoder gives -1 here and in the reverse lookup, as 0 is a possible position.
int64 i264_dec_get_keytimes_by_filepos(void *dec, int64 position) {
  return dec ? ffmpeg_dec_get_keytimes_by_filepos(_dec(dec)->inner, position) : -1;
}
int64 i264_dec_get_filepos_by_keytimes(void *dec, int64 seconds) {
  return dec ? ffmpeg_dec_get_filepos_by_keytimes(_dec(dec)->inner, seconds) : -1;
}
int64 i264_dec_get_next_frame_offset(void *dec) { return dec ? ffmpeg_dec_get_next_frame_offset(_dec(dec)->inner) : 0; }
int32 i264_dec_get_next_frame_size(void *dec) { return dec ? ffmpeg_dec_get_next_frame_size(_dec(dec)->inner) : 0; }
int32 i264_dec_do_test(const char *path, int32 seconds, int32 convert, double *out_rate) {
  return ffmpeg_dec_do_test(path, seconds, convert, out_rate);
}
// The packets that the segment thread put in the audio queue are decoded by the software decoder,
// whichever path the video takes.
OXA_MEDIA_FRAME *i264_dec_decode_next_audio_frame(void *dec, void *packet) {
  return dec ? ffmpeg_dec_decode_next_audio_frame(_dec(dec)->inner, packet) : nullptr;
}
OXA_MEDIA_FRAME *i264_dec_decode_next_subtitle_frame(void *dec, void *packet) {
  return dec ? ffmpeg_dec_decode_next_subtitle_frame(_dec(dec)->inner, packet) : nullptr;
}
int32 i264_dec_get_packet_ts(void *dec, void *packet, int64 *out_time) {
  return dec ? ffmpeg_dec_get_packet_ts(_dec(dec)->inner, packet, out_time) : -1;
}
