// The media-information and thumbnail worker: tasks queue in, each is opened, described and
// previewed on the worker thread, and its result goes to the task's callback or the output queue.
#include "player/control/oxa_get_mediainfo_thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "player/base/oxa_base.h"
#include "player/decode/ffmpeg_dec.h"
#include "player/decode/h264_sps.h"
#include "player/control/oxa_player.h"
#include "player/control/oxa_queue.h"
#include "player/picture/oxa_scale.h"

// Runs a background worker that opens media files, collects their container, video and audio
// details, and renders a thumbnail. A submitted task is deep-copied into the worker's input queue
// and a semaphore wakes the thread, which opens the file, describes it, decodes a preview and
// hands over one result. That result goes to the task's callback or, without one, to the output
// queue. A stop flag is polled between the slow steps, so shutdown can cut a task short. The
// oxa_gmt functions wrap one shared worker, held here and reached under a lock; it must be created
// before tasks or saves are accepted.
OXA_GMT_WORKER *m_gmt_ctx = nullptr;

namespace {

// Guards m_gmt_ctx: a submission or a save never meets a worker being freed.
std::mutex g_gmt_lock;

// A null worker counts as not stopping. The acquire load pairs with the release store made when
// the worker is shut down.
bool _stopping(OXA_GMT_WORKER *w) { return w && w->stop.load(std::memory_order_acquire) != 0; }

// Zeroed memory matters to the callers: when building a record fails halfway, the cleanup finds
// null in the pointers and zero in the counts not yet filled.
void *_zalloc(size_t size) {
  void *p = oxa_malloc(size);
  if (p) memset(p, 0, size);
  return p;
}

// Both handles are stored before the test, so after a false return the caller can pass the
// half-made queue to _fifo_destroy, which skips whichever one is null.
bool _fifo_init(OXA_GMT_FIFO *f) {
  f->lock = oxa_mutex_create();
  f->items = queue_create_new(OXA_GMT_QUEUE_SIZE);
  return f->lock && f->items;
}

// Nonzero means the queue did not take the item; it then still belongs to the caller, who must
// free it.
int32 _fifo_push(OXA_GMT_FIFO *f, void *item) {
  oxa_mutex_lock(f->lock);
  int32 r = queue_push_new(f->items, item);
  oxa_mutex_unlock(f->lock);
  return r;
}

void *_fifo_pop(OXA_GMT_FIFO *f) {
  oxa_mutex_lock(f->lock);
  void *item = queue_pop_new(f->items);
  oxa_mutex_unlock(f->lock);
  return item;
}

int32 _fifo_len(OXA_GMT_FIFO *f) {
  oxa_mutex_lock(f->lock);
  int32 n = queue_get_len_new(f->items);
  oxa_mutex_unlock(f->lock);
  return n;
}

// Items still queued are not freed here. The queue must be drained first, and no other thread may
// be using it, because its lock goes too.
void _fifo_destroy(OXA_GMT_FIFO *f) {
  if (f->items) queue_destory_new(f->items);
  if (f->lock) oxa_mutex_destroy(f->lock);
  f->items = nullptr;
  f->lock = nullptr;
}

void _free_task(OXA_GMT_TASK *task) {
  if (!task) return;
  oxa_free(task->path);
  oxa_free(task);
}

void _free_picture(OXA_GMT_PICTURE *picture) {
  if (!picture) return;
  oxa_free(picture->pixels);
  oxa_free(picture);
}

// A null string becomes an empty one, so a null return means that memory ran out and not that the
// text was missing.
char *_dup(const char *s) { return oxa_strdup(s ? s : ""); }

// Seconds of a stream's duration, in double precision and truncated; 0 when unknown.
int64 _stream_seconds(const AVStream *st) {
  if (st->duration == AV_NOPTS_VALUE || st->time_base.den == 0) return 0;
  // With a time base of 1/16384 and a duration of 40960, this gives 2.5 and returns 2.
  return static_cast<int64>(static_cast<double>(st->time_base.num) / st->time_base.den * st->duration);
}

// For H.264 the count is read from the stream's own parameter set in the extradata. When that
// cannot be parsed, and for other codecs, the decoder context's value is used.
int32 _ref_frames(const AVStream *st, const AVCodecContext *ctx) {
  int32 refs = 0;
  if (ctx->codec_id == AV_CODEC_ID_H264 &&
      h264_sps_max_num_ref_frames(st->codecpar->extradata, st->codecpar->extradata_size, &refs) == 0) {
    return refs;
  }
  return ctx->refs;
}

// Names as FFmpeg's codec table gives them for the stream's codec id.
bool _codec_names(AVCodecID id, char **name, char **long_name) {
  const AVCodecDescriptor *desc = avcodec_descriptor_get(id);
  *name = _dup(avcodec_get_name(id));
  *long_name = _dup(desc && desc->long_name ? desc->long_name : "");
  return *name && *long_name;
}

void _free_file_info(tagFileInfo *f) {
  if (!f) return;
  oxa_free(f->file_name);
  oxa_free(f->format_name);
  oxa_free(f);
}

void _free_video_info(tagVideoInfo *v) {
  if (!v) return;
  oxa_free(v->codec_name);
  oxa_free(v->codec_long_name);
  oxa_free(v);
}

void _free_audio_info(tagAudioInfo *a) {
  if (!a) return;
  oxa_free(a->codec_name);
  oxa_free(a->codec_long_name);
  oxa_free(a);
}

tagFileInfo *_file_info(AVFormatContext *fmt, const char *path) {
  tagFileInfo *f = static_cast<tagFileInfo *>(_zalloc(sizeof(tagFileInfo)));
  if (!f) return nullptr;
  f->file_name = _dup(path);
  f->format_name = _dup(fmt->iformat ? fmt->iformat->name : "");
  if (!f->file_name || !f->format_name) {
    _free_file_info(f);
    return nullptr;
  }
  // avio_size returns a negative error code when the size cannot be told; that is reported as 0.
  int64 size = fmt->pb ? avio_size(fmt->pb) : 0;
  f->file_size = size > 0 ? size : 0;
  // The container's duration is in microseconds, unlike a stream's, which counts in its own time
  // base: 12900000 becomes 12 seconds.
  f->duration = fmt->duration == AV_NOPTS_VALUE ? 0 : fmt->duration / 1000000;
  f->bit_rate = static_cast<int32>(fmt->bit_rate);
  return f;
}

tagVideoInfo *_video_info(AVStream *st, AVCodecContext *ctx) {
  tagVideoInfo *v = static_cast<tagVideoInfo *>(_zalloc(sizeof(tagVideoInfo)));
  if (!v) return nullptr;
  if (!_codec_names(ctx->codec_id, &v->codec_name, &v->codec_long_name)) {
    _free_video_info(v);
    return nullptr;
  }
  v->ref_frames = _ref_frames(st, ctx);
  v->codec_id = ctx->codec_id;
  v->duration = _stream_seconds(st);
  v->bit_rate_tolerance = ctx->bit_rate_tolerance;
  v->bit_rate = static_cast<int32>(ctx->bit_rate);
  v->max_bit_rate = static_cast<int32>(ctx->rc_max_rate);
  v->width = ctx->width;
  v->height = ctx->height;
  AVRational rate = st->avg_frame_rate;
  // A rate of 30000/1001 gives about 29.97. A zero denominator means the rate is unknown and is
  // reported as 0.
  v->frame_rate = rate.den == 0 ? 0.0f : static_cast<float>(rate.num) / static_cast<float>(rate.den);
  return v;
}

tagAudioInfo *_audio_info(AVStream *st, AVCodecContext *ctx) {
  tagAudioInfo *a = static_cast<tagAudioInfo *>(_zalloc(sizeof(tagAudioInfo)));
  if (!a) return nullptr;
  if (!_codec_names(ctx->codec_id, &a->codec_name, &a->codec_long_name)) {
    _free_audio_info(a);
    return nullptr;
  }
  a->codec_id = ctx->codec_id;
  a->duration = _stream_seconds(st);
  a->bit_rate_tolerance = ctx->bit_rate_tolerance;
  a->bit_rate = static_cast<int32>(ctx->bit_rate);
  a->max_bit_rate = static_cast<int32>(ctx->rc_max_rate);
  a->channels = ctx->ch_layout.nb_channels;
  a->sample_rate = ctx->sample_rate;
  a->sample_format = ctx->sample_fmt;
  return a;
}

int32 _first_stream(AVFormatContext *fmt, AVMediaType type) {
  for (unsigned i = 0; i < fmt->nb_streams; i++) {
    if (fmt->streams[i]->codecpar->codec_type == type) return static_cast<int32>(i);
  }
  return -1;
}

// Opens the decoder of the first stream of the type; false when one exists but cannot open.
bool _open_first(AVFormatContext *fmt, AVMediaType type, int32 *index, AVCodecContext **ctx) {
  *index = _first_stream(fmt, type);
  // A file without such a stream is no failure: the index stays -1 and the context is left as it
  // was, which later code reads as nothing to describe.
  if (*index < 0) return true;
  AVStream *st = fmt->streams[*index];
  *ctx = ffmpeg_dec_open_codec(st, avcodec_find_decoder(st->codecpar->codec_id));
  return *ctx != nullptr;
}

// Working state of one preview. get_preview_image fills it and frees the packet, frames and
// scaler; the worker and the file are borrowed.
struct PREVIEW {
  OXA_GMT_WORKER *worker;
  OXA_MEDIA_FILE *file;
  AVPacket *packet;
  // Picture decoded before the seek, kept as the fallback when the seek or the decoding after it
  // yields nothing.
  AVFrame *early;
  AVFrame *frame;
  // Scaled but not yet turned picture, with its rows packed.
  AVFrame *rgba;
  SwsContext *sws;
  int32 width;  // the scaled picture, before its turn
  int32 height;
  int32 turn;   // clockwise degrees the picture is turned to be seen
};

// PASS_GOT: a second picture was decoded. PASS_END: reading failed, at the end of the file or on
// an error. PASS_STOPPED: the worker is shutting down.
enum { PASS_GOT = 0, PASS_END = 1, PASS_STOPPED = 2 };

// Reads and decodes video packets until the second picture lands in frame.
int32 _pass(PREVIEW *p, AVFrame *frame) {
  int32 pictures = 0;
  for (;;) {
    int r = av_read_frame(p->file->format, p->packet);
    // Tested before the read result, so a shutdown is reported as such even when the file ends at
    // the same moment.
    if (_stopping(p->worker)) {
      av_packet_unref(p->packet);
      return PASS_STOPPED;
    }
    if (r < 0) return PASS_END;
    bool got = p->packet->stream_index == p->file->video_index && ffmpeg_dec_decode_one(p->file->video, p->packet, frame);
    av_packet_unref(p->packet);
    // The first picture is overwritten by the second in the same frame. A pass that finds a single
    // picture before the end therefore counts as PASS_END, and its frame is not used.
    if (got && ++pictures == 2) return PASS_GOT;
  }
}

// The w x h RGBA picture (rows packed) turned clockwise into out.
void _turned(const uint8 *src, int32 w, int32 h, int32 turn, uint8 *out) {
  // Turns other than the three quarter steps are copied unturned, so out must hold w * h * 4 bytes
  // in every case.
  if (turn != 90 && turn != 180 && turn != 270) {
    memcpy(out, src, static_cast<size_t>(w) * h * 4);
    return;
  }
  const int32 ow = turn == 180 ? w : h, oh = turn == 180 ? h : w;
  for (int32 oy = 0; oy < oh; oy++) {
    for (int32 ox = 0; ox < ow; ox++) {
      // Starts from the half turn, where both axes are mirrored; the two tests below replace it
      // for the quarter turns.
      int32 x = w - 1 - ox, y = h - 1 - oy;
      // For a 3 x 2 source the output is 2 x 3, and its top left pixel (0, 0) comes from x = 0, y
      // = 1, the source's bottom left.
      if (turn == 90) x = oy, y = h - 1 - ox;
      if (turn == 270) x = w - 1 - oy, y = ox;
      memcpy(out + (static_cast<size_t>(oy) * ow + ox) * 4, src + (static_cast<size_t>(y) * w + x) * 4, 4);
    }
  }
}

// The size the picture is scaled to before its turn: as seen (its samples' aspect ratio and its
// turn), fitted into width x height; a picture smaller than that keeps its own size.
void _scaled_size(const AVCodecContext *v, const OXA_PICTURE_SHAPE &shape, int32 width, int32 height, int32 *sw,
                  int32 *sh) {
  const bool quarter = shape.turn == 90 || shape.turn == 270;
  const double sar = static_cast<double>(shape.sar_num) / shape.sar_den;
  const double seen_w = quarter ? v->height : v->width * sar, seen_h = quarter ? v->width * sar : v->height;
  // A 1920 x 1080 picture with square samples and a turn of 90 is seen as 1080 x 1920. Fitted into
  // 320 x 320 the scale is 1/6, giving 180 x 320 as seen, so the scaler is asked for 320 x 180
  // before the turn.
  double s = std::min(width / seen_w, height / seen_h);
  if (v->width < width || v->height < height) s = 1.0;
  // A side never rounds to zero: 4000 x 10 fitted into 100 x 10 has a scale of 0.025, and its
  // height of 0.25 becomes 1.
  const auto side = [](double d) { return std::max(1, static_cast<int32>(std::lround(d))); };
  const int32 w = side(seen_w * s), h = side(seen_h * s);
  *sw = quarter ? h : w;
  *sh = quarter ? w : h;
}

int32 _picture_from(PREVIEW *p, AVFrame *frame, OXA_GMT_PICTURE **out) {
  // A picture whose size or layout changed since the scaler was made is not converted.
  AVCodecContext *v = p->file->video;
  if (frame->width != v->width || frame->height != v->height || frame->format != v->pix_fmt) return OXA_GMT_NO_CODEC;
  if (oxa_sws_scale(p->sws, frame->data, frame->linesize, 0, frame->height, p->rgba->data, p->rgba->linesize) <= 0) {
    return OXA_GMT_NO_CODEC;
  }
  const bool quarter = p->turn == 90 || p->turn == 270;
  // The result has the size after the turn: 320 x 180 turned by 90 becomes 180 x 320.
  const int32 w = quarter ? p->height : p->width, h = quarter ? p->width : p->height;
  size_t bytes = static_cast<size_t>(w) * h * 4;
  OXA_GMT_PICTURE *picture = static_cast<OXA_GMT_PICTURE *>(_zalloc(sizeof(OXA_GMT_PICTURE)));
  if (!picture) return OXA_GMT_NO_MEMORY;
  picture->pixels = static_cast<uint8 *>(oxa_malloc(bytes));
  if (!picture->pixels) {
    oxa_free(picture);
    return OXA_GMT_NO_MEMORY;
  }
  // _turned reads the source as packed rows, which holds because the RGBA frame's buffer was
  // requested with an alignment of 1.
  _turned(p->rgba->data[0], p->width, p->height, p->turn, picture->pixels);
  picture->width = w;
  picture->height = h;
  *out = picture;
  return OXA_GMT_OK;
}

// Decodes once from the start of the file to get a fallback picture, then seeks and decodes again
// at the wanted position. The position is in seconds from the start of the media, and out is
// written only when OXA_GMT_OK is returned.
int32 _preview(PREVIEW *p, int64 position, OXA_GMT_PICTURE **out) {
  if (_stopping(p->worker)) return OXA_GMT_STOPPED;
  int32 first = _pass(p, p->early);
  if (first == PASS_STOPPED || _stopping(p->worker)) return OXA_GMT_STOPPED;
  bool early = first == PASS_GOT;
  AVFormatContext *fmt = p->file->format;
  // The position counts from the container's first timestamp, which is in microseconds. With a
  // start of 1400000 and a position of 10 the target is second 11, or 990000 in a 1/90000 time
  // base. An unknown start, or one a second or more below zero, counts as 0.
  int64 start = fmt->start_time != AV_NOPTS_VALUE && fmt->start_time > -1000000 ? fmt->start_time / 1000000 : 0;
  AVStream *st = fmt->streams[p->file->video_index];
  int64 target = av_rescale_q(start + position, AVRational{1, 1}, st->time_base);
  if (av_seek_frame(fmt, p->file->video_index, target, 0) < 0) {
    if (!early) return OXA_GMT_SEEK_FAILED;
    return _picture_from(p, p->early, out);
  }
  // The decoder still holds reference pictures from the first pass; they must go before packets
  // from the new position are fed to it.
  avcodec_flush_buffers(p->file->video);
  int32 second = _pass(p, p->frame);
  if (second == PASS_STOPPED) return OXA_GMT_STOPPED;
  if (second == PASS_GOT) return _picture_from(p, p->frame, out);
  return early ? _picture_from(p, p->early, out) : OXA_GMT_STOPPED;
}

// One result per task; the worker goes on when a task cannot be served.
void _deliver(OXA_GMT_WORKER *w, OXA_GMT_TASK *task, OXA_GMT_RESULT *result) {
  // The path changes owner here. Clearing it in the task keeps _free_task from freeing the string
  // that the result now holds.
  result->path = task->path;
  task->path = nullptr;
  if (task->callback) {
    // The callback runs on the worker thread and may use the result only until it returns, since
    // the result, its picture and its strings are freed right after.
    task->callback(task->user, result);
    oxa_get_mediainfo_thumbnail_free_output(result);
  } else if (_fifo_push(&w->output, result) != 0) {
    // The output queue did not take the result, so nobody else will free it.
    oxa_get_mediainfo_thumbnail_free_output(result);
  }
}

// Position of the preview: past the video's duration, half of it.
int64 _preview_position(OXA_MEDIA_FILE *file, const tagExtractInfo *info, int64 position) {
  if (!info || info->video_count <= 0 || file->video_index < 0) return position;
  AVStream *st = file->format->streams[file->video_index];
  if (st->duration == AV_NOPTS_VALUE) return position;
  int64 seconds = av_rescale_q(st->duration, st->time_base, AVRational{1, 1});
  // For a 60 second video, position 100 becomes 30, while position 60 is kept because only a
  // position beyond the duration is changed.
  return position > seconds ? seconds / 2 : position;
}

// Fills the result as far as the file allows; false when the stop flag cut it short.
bool _describe(OXA_GMT_WORKER *w, OXA_GMT_TASK *task, OXA_MEDIA_FILE *file, OXA_GMT_RESULT *result) {
  if (_stopping(w)) return false;
  // A file that cannot be opened still counts as served: the result is delivered with its path and
  // flags 0, unless the stop flag is set.
  if (media_file_init(file, task->path) != OXA_GMT_OK) return !_stopping(w);
  if (_stopping(w)) return false;
  if (get_media_info(file, &result->media_info) == OXA_GMT_OK) result->flags = OXA_GMT_FLAG_MEDIA_INFO;
  int64 position = _preview_position(file, result->media_info, task->position);
  if (_stopping(w)) return false;
  // The picture does not depend on the media information: if that failed, its pointer is null and
  // the requested position is used unchanged.
  if (get_preview_image(w, file, position, task->width, task->height, &result->picture) == OXA_GMT_OK) {
    result->flags |= OXA_GMT_FLAG_PICTURE;
  }
  return !_stopping(w);
}

// One task. Without memory for its result the task is dropped; without memory for the file
// record it ends with flags 0. False when the stop flag ended it.
bool _run_task(OXA_GMT_WORKER *w, OXA_GMT_TASK *task) {
  OXA_GMT_RESULT *result = static_cast<OXA_GMT_RESULT *>(_zalloc(sizeof(OXA_GMT_RESULT)));
  OXA_MEDIA_FILE *file = static_cast<OXA_MEDIA_FILE *>(_zalloc(sizeof(OXA_MEDIA_FILE)));
  bool go_on = result && (file ? _describe(w, task, file, result) : !_stopping(w));
  if (go_on) {
    _deliver(w, task, result);
    // Delivery took the result over. Cleared, it passes through the shared cleanup below without
    // being freed twice.
    result = nullptr;
  }
  if (file) media_file_uninit(file);
  oxa_get_mediainfo_thumbnail_free_output(result);
  _free_task(task);
  return !_stopping(w);
}

// Worker loop. A submission pushes its task before signalling, so a wake-up normally finds one; an
// empty queue is tolerated and the loop waits again. Shutdown signals as well, which is why the
// flag is tested right after the wait.
void *get_frame_main(void *user) {
  OXA_GMT_WORKER *w = static_cast<OXA_GMT_WORKER *>(user);
  while (!_stopping(w)) {
    oxa_semaphore_timeout_wait(w->semaphore, -1);
    if (_stopping(w)) break;
    OXA_GMT_TASK *task = static_cast<OXA_GMT_TASK *>(_fifo_pop(&w->input));
    if (task && !_run_task(w, task)) break;
  }
  return nullptr;
}

// Writes the low byte first, whatever the byte order of the machine: 54 in 4 bytes becomes 36 00
// 00 00 in hexadecimal.
void _put_le(uint8 *p, uint32 v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8>(v >> (8 * i));
}

}  // namespace

int32 oxa_get_mediainfo_thumbnail_create_thread(OXA_GMT_WORKER **out) {
  if (!out) return OXA_GMT_INVALID;
  *out = nullptr;
  OXA_GMT_WORKER *w = new (std::nothrow) OXA_GMT_WORKER{};
  if (!w) return OXA_GMT_NO_MEMORY;
  w->semaphore = oxa_semaphore_create();
  // The second queue may not have been started when the first fails. The record was created with
  // its fields zeroed, so _fifo_destroy finds null handles there and does nothing.
  if (!_fifo_init(&w->input) || !_fifo_init(&w->output) || !w->semaphore) {
    _fifo_destroy(&w->input);
    _fifo_destroy(&w->output);
    if (w->semaphore) oxa_semaphore_destroy(w->semaphore);
    delete w;
    return OXA_GMT_NO_MEMORY;
  }
  // Started last, because the thread uses the semaphore and the queues at once.
  w->thread = oxa_thread_create(get_frame_main, w);
  if (!w->thread) {
    _fifo_destroy(&w->input);
    _fifo_destroy(&w->output);
    oxa_semaphore_destroy(w->semaphore);
    delete w;
    return OXA_GMT_REFUSED;
  }
  *out = w;
  return OXA_GMT_OK;
}

// Stops the thread and frees the worker, after which the pointer is dead. Mode 1 discards waiting
// results; mode 2 refuses, changing nothing, while results wait in the output queue. It joins the
// worker, so it must not be called from a task's callback, which runs on that very thread.
int32 oxa_get_mediainfo_thumbnail_destory_thread(OXA_GMT_WORKER *worker, int32 mode) {
  if (!worker || (mode != 1 && mode != 2)) return OXA_GMT_INVALID;
  if (mode == 2 && _fifo_len(&worker->output) > 0) return OXA_GMT_REFUSED;
  // The order matters: the flag must be up before the signal, or the woken thread could go back to
  // waiting and the join would not return. The queues are emptied only after the join, when the
  // worker no longer touches them.
  worker->stop.store(1, std::memory_order_release);
  oxa_semaphore_signal_n(worker->semaphore, 1);
  oxa_thread_join(worker->thread, nullptr);
  while (void *task = _fifo_pop(&worker->input)) _free_task(static_cast<OXA_GMT_TASK *>(task));
  while (void *result = _fifo_pop(&worker->output)) {
    oxa_get_mediainfo_thumbnail_free_output(static_cast<OXA_GMT_RESULT *>(result));
  }
  _fifo_destroy(&worker->input);
  _fifo_destroy(&worker->output);
  oxa_semaphore_destroy(worker->semaphore);
  delete worker;
  return OXA_GMT_OK;
}

// The caller keeps its task and path, since the queue gets its own copy of both; what the user
// pointer refers to is not copied and must live until the callback has run. A width or height of 0
// is accepted here and leads to a result without a picture.
int32 oxa_get_mediainfo_thumbnail_add_task(OXA_GMT_WORKER *worker, OXA_GMT_TASK *task) {
  if (!worker || !task || !task->path || task->position < 0 || task->width < 0 || task->height < 0) {
    return OXA_GMT_INVALID;
  }
  if (_stopping(worker)) return OXA_GMT_REFUSED;
  OXA_GMT_TASK *copy = static_cast<OXA_GMT_TASK *>(oxa_malloc(sizeof(OXA_GMT_TASK)));
  if (!copy) return OXA_GMT_NO_MEMORY;
  *copy = *task;
  copy->path = oxa_strdup(task->path);
  if (!copy->path) {
    oxa_free(copy);
    return OXA_GMT_NO_MEMORY;
  }
  if (_fifo_push(&worker->input, copy) != 0) {
    _free_task(copy);
    return OXA_GMT_REFUSED;
  }
  oxa_semaphore_signal_n(worker->semaphore, 1);
  return OXA_GMT_OK;
}

int32 oxa_get_mediainfo_thumbnail_save_picture(OXA_GMT_WORKER *worker, OXA_GMT_PICTURE *picture, const char *path) {
  if (!picture) return OXA_GMT_INVALID;
  if (!path) return OXA_GMT_OPEN_FAILED;
  return rgb2bmp(worker, path, picture->pixels, picture->width, picture->height, 24);
}

// Frees a result with everything it owns. Results taken from the output queue need this call;
// those passed to a callback are freed by the worker.
void oxa_get_mediainfo_thumbnail_free_output(OXA_GMT_RESULT *result) {
  if (!result) return;
  oxa_free(result->path);
  _free_picture(result->picture);
  oxa_get_mediainfo_thumbnail_free_extract_info(result->media_info);
  oxa_free(result);
}

void oxa_get_mediainfo_thumbnail_free_extract_info(tagExtractInfo *info) {
  if (!info) return;
  _free_file_info(info->file_info);
  // The counts decide whether a record is freed, so a count must be set only once its record
  // exists.
  if (info->video_count > 0) _free_video_info(info->video_info[0]);
  if (info->audio_count > 0) _free_audio_info(info->audio_info[0]);
  oxa_free(info);
}

// Writes an uncompressed 24-bit BMP from packed RGBA rows; alpha is dropped. The whole image is
// built in memory before the file is opened, so a stop or a lack of memory leaves no file behind
// and an existing one untouched.
int32 rgb2bmp(OXA_GMT_WORKER *worker, const char *path, const uint8 *rgba, int32 width, int32 height,
              int32 bits_per_pixel) {
  if (!path) return OXA_GMT_OPEN_FAILED;
  if (!rgba || width <= 0 || height <= 0 || bits_per_pixel != 24) return OXA_GMT_INVALID;
  // Rows are rounded up to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  int64 row = (static_cast<int64>(width) * 3 + 3) & ~static_cast<int64>(3);
  int64 image = row * height;
  // Keeps the file size, header included, within a signed 32-bit value. The sizes are computed in
  // 64 bits so that this test sees the true number.
  if (image > INT32_MAX - 54) return OXA_GMT_INVALID;
  uint8 header[54] = {};
  _put_le(header, 0x4D42, 2);
  _put_le(header + 2, static_cast<uint32>(54 + image), 4);
  // Pixel data starts after the 14-byte file header and the 40-byte information header, 54 bytes
  // in all.
  _put_le(header + 10, 54, 4);
  _put_le(header + 14, 40, 4);
  _put_le(header + 18, static_cast<uint32>(width), 4);
  // A positive height tells a BMP reader that the rows are stored bottom up, which the copy loop
  // below must match.
  _put_le(header + 22, static_cast<uint32>(height), 4);
  _put_le(header + 26, 1, 2);
  _put_le(header + 28, 24, 2);
  _put_le(header + 34, static_cast<uint32>(image), 4);
  if (_stopping(worker)) return OXA_GMT_STOPPED;
  uint8 *rows = static_cast<uint8 *>(_zalloc(static_cast<size_t>(image)));
  if (!rows) return OXA_GMT_NO_MEMORY;
  // Bottom row first, each pixel B, G, R, rows zero-padded to 4 bytes.
  for (int32 y = 0; y < height; y++) {
    const uint8 *src = rgba + static_cast<int64>(height - 1 - y) * width * 4;
    uint8 *dst = rows + y * row;
    for (int32 x = 0; x < width; x++) {
      dst[3 * x] = src[4 * x + 2];
      dst[3 * x + 1] = src[4 * x + 1];
      dst[3 * x + 2] = src[4 * x];
    }
  }
  if (_stopping(worker)) {
    oxa_free(rows);
    return OXA_GMT_STOPPED;
  }
  FILE *f = oxa_fopen(path, "wb");
  if (!f) {
    oxa_free(rows);
    return OXA_GMT_OPEN_FAILED;
  }
  bool ok = oxa_fwrite(header, 1, sizeof header, f) == sizeof header &&
            oxa_fwrite(rows, 1, static_cast<size_t>(image), f) == static_cast<size_t>(image);
  // The close comes first in the condition so that the file is closed even after a failed write.
  // Its result counts too, because buffered data may reach the disk only then.
  ok = oxa_fclose(f) == 0 && ok;
  oxa_free(rows);
  if (!ok) {
    // A half-written picture is not left behind.
    oxa_remove(path);
    return OXA_GMT_OPEN_FAILED;
  }
  return OXA_GMT_OK;
}

// Expects a zeroed record. On failure whatever was already opened stays in the record, so the
// caller must call media_file_uninit in either case.
int32 media_file_init(OXA_MEDIA_FILE *file, const char *path) {
  if (!file || !path) return OXA_GMT_INVALID;
  // Zero would be a valid stream index, so the zeroed record must be marked as having no streams
  // before anything can fail.
  file->video_index = file->audio_index = -1;
  if (ffmpeg_dec_open_local_input(&file->format, path) < 0) return OXA_GMT_OPEN_FAILED;
  if (avformat_find_stream_info(file->format, nullptr) < 0) return OXA_GMT_OPEN_FAILED;
  if (!_open_first(file->format, AVMEDIA_TYPE_VIDEO, &file->video_index, &file->video)) return OXA_GMT_NO_CODEC;
  if (!_open_first(file->format, AVMEDIA_TYPE_AUDIO, &file->audio_index, &file->audio)) return OXA_GMT_NO_CODEC;
  return OXA_GMT_OK;
}

// Also frees the record itself, so it must come from oxa_malloc and must not be used afterwards.
int32 media_file_uninit(OXA_MEDIA_FILE *file) {
  if (!file) return OXA_GMT_OK;
  avcodec_free_context(&file->audio);
  avcodec_free_context(&file->video);
  avformat_close_input(&file->format);
  oxa_free(file);
  return OXA_GMT_OK;
}

int32 get_media_info(OXA_MEDIA_FILE *file, tagExtractInfo **out) {
  if (!file || !file->format || !out) return OXA_GMT_INVALID;
  tagExtractInfo *info = static_cast<tagExtractInfo *>(_zalloc(sizeof(tagExtractInfo)));
  if (!info) return OXA_GMT_NO_MEMORY;
  // The name is reported without the protocol prefix: file:/a/b.mp4 becomes /a/b.mp4.
  info->file_info = _file_info(file->format, file->format->url && !strncmp(file->format->url, "file:", 5)
                                                 ? file->format->url + 5
                                                 : file->format->url);
  bool ok = info->file_info != nullptr;
  if (ok && file->video_index >= 0 && file->video) {
    info->video_info[0] = _video_info(file->format->streams[file->video_index], file->video);
    ok = info->video_info[0] != nullptr;
    // Set only when the record was built, so that the cleanup below does not reach for a missing
    // one.
    info->video_count = ok ? 1 : 0;
  }
  if (ok && file->audio_index >= 0 && file->audio) {
    info->audio_info[0] = _audio_info(file->format->streams[file->audio_index], file->audio);
    ok = info->audio_info[0] != nullptr;
    info->audio_count = ok ? 1 : 0;
  }
  if (!ok) {
    oxa_get_mediainfo_thumbnail_free_extract_info(info);
    return OXA_GMT_NO_MEMORY;
  }
  *out = info;
  return OXA_GMT_OK;
}

// Decodes and scales one picture near the position, given in seconds. It moves the file's read
// position and the decoder's state. The caller owns the picture stored in out.
int32 get_preview_image(OXA_GMT_WORKER *worker, OXA_MEDIA_FILE *file, int64 position, int32 width, int32 height,
                        OXA_GMT_PICTURE **out) {
  if (!file || !out || width <= 0 || height <= 0 || file->video_index < 0 || !file->video) return OXA_GMT_INVALID;
  AVCodecContext *v = file->video;
  if (v->width <= 0 || v->height <= 0) return OXA_GMT_NO_CODEC;
  PREVIEW p{};
  p.worker = worker;
  p.file = file;
  const OXA_PICTURE_SHAPE shape = ffmpeg_picture_shape(file->format, file->format->streams[file->video_index]);
  p.turn = shape.turn;
  _scaled_size(v, shape, width, height, &p.width, &p.height);
  p.sws = sws_getContext(v->width, v->height, v->pix_fmt, p.width, p.height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr,
                         nullptr, nullptr);
  if (!p.sws) return OXA_GMT_NO_CODEC;
  int32 r = OXA_GMT_NO_MEMORY;
  p.packet = av_packet_alloc();
  p.early = av_frame_alloc();
  p.frame = av_frame_alloc();
  p.rgba = av_frame_alloc();
  if (p.packet && p.early && p.frame && p.rgba) {
    p.rgba->format = AV_PIX_FMT_RGBA;
    p.rgba->width = p.width;
    p.rgba->height = p.height;
    // The alignment of 1 leaves no padding at the row ends, which _turned and the pixel copy rely
    // on.
    if (av_frame_get_buffer(p.rgba, 1) >= 0) r = _preview(&p, position, out);
  }
  av_frame_free(&p.rgba);
  av_frame_free(&p.frame);
  av_frame_free(&p.early);
  av_packet_free(&p.packet);
  sws_freeContext(p.sws);
  return r;
}

int32 oxa_gmt_init() {
  std::lock_guard<std::mutex> hold(g_gmt_lock);
  // A repeated call keeps the running worker and reports success. Calls are not counted, so a
  // single oxa_gmt_uninit ends it for everyone.
  if (m_gmt_ctx) return OXA_GMT_OK;
  return oxa_get_mediainfo_thumbnail_create_thread(&m_gmt_ctx);
}

// The worker leaves m_gmt_ctx before it is stopped, so a callback that saves a picture while
// it stops finds no worker instead of waiting for this thread.
int32 oxa_gmt_uninit() {
  OXA_GMT_WORKER *worker = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_gmt_lock);
    worker = m_gmt_ctx;
    m_gmt_ctx = nullptr;
  }
  if (!worker) return OXA_GMT_OK;
  return oxa_get_mediainfo_thumbnail_destory_thread(worker, 1);
}

// Holding the lock through the submission keeps oxa_gmt_uninit from taking and freeing the worker
// in between.
int32 oxa_gmt_add_task(OXA_GMT_TASK *task) {
  std::lock_guard<std::mutex> hold(g_gmt_lock);
  if (!m_gmt_ctx) return OXA_GMT_INVALID;
  return oxa_get_mediainfo_thumbnail_add_task(m_gmt_ctx, task);
}

// The lock is held until the file is written, so submissions and oxa_gmt_uninit wait for a save in
// progress.
int32 oxa_gmt_save_picture(OXA_GMT_PICTURE *picture, const char *path) {
  std::lock_guard<std::mutex> hold(g_gmt_lock);
  if (!m_gmt_ctx) return OXA_GMT_REFUSED;
  return oxa_get_mediainfo_thumbnail_save_picture(m_gmt_ctx, picture, path);
}

int32 oxa_obj_gmt_init() { return oxa_gmt_init(); }
int32 oxa_obj_gmt_uninit() { return oxa_gmt_uninit(); }
