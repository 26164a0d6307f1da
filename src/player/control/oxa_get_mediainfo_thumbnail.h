// The media-information and thumbnail service: one worker thread that opens local media files,
// reports their container, video and audio facts, decodes one preview picture as RGBA, and a
// writer that stores such a picture as a 24-bit BMP file.
#pragma once

#include <atomic>

#include "platform/sd_types.h"

struct AVFormatContext;
struct AVCodecContext;
struct OXA_QUEUE;
struct OXA_THREAD;

enum {
  OXA_GMT_OK = 0,
  OXA_GMT_REFUSED = 1,
  OXA_GMT_OPEN_FAILED = 2,
  OXA_GMT_INVALID = 5,
  OXA_GMT_NO_CODEC = 8,
  OXA_GMT_NO_MEMORY = 12,
  OXA_GMT_SEEK_FAILED = 29,
  OXA_GMT_STOPPED = 35,
};

enum { OXA_GMT_FLAG_PICTURE = 1, OXA_GMT_FLAG_MEDIA_INFO = 2 };
constexpr int32 OXA_GMT_QUEUE_SIZE = 50;
constexpr int32 OXA_GMT_MAX_PARTS = 5;

struct OXA_GMT_PICTURE {
  uint8 *pixels;  // width * height * 4 bytes, rows top-down, R G B A, no padding
  int32 width;
  int32 height;
};

struct tagFileInfo {
  char *file_name;
  char *format_name;
  int64 file_size;
  int64 duration;  // seconds
  int32 bit_rate;
};

struct tagVideoInfo {
  char *codec_name;
  char *codec_long_name;
  int32 ref_frames;
  int32 codec_id;
  int64 duration;  // seconds
  int32 bit_rate_tolerance;
  int32 bit_rate;
  int32 max_bit_rate;
  int32 width;
  int32 height;
  float frame_rate;
};

struct tagAudioInfo {
  char *codec_name;
  char *codec_long_name;
  int32 codec_id;
  int64 duration;  // seconds
  int32 bit_rate_tolerance;
  int32 bit_rate;
  int32 max_bit_rate;
  int32 channels;
  int32 sample_rate;
  int32 sample_format;
};

struct tagExtractInfo {
  tagFileInfo *file_info;
  int32 video_count;
  int32 audio_count;
  tagVideoInfo *video_info[OXA_GMT_MAX_PARTS];
  tagAudioInfo *audio_info[OXA_GMT_MAX_PARTS];
};

struct OXA_GMT_RESULT {
  int32 flags;
  char *path;
  OXA_GMT_PICTURE *picture;
  tagExtractInfo *media_info;
};

// Runs on the worker thread; the result is freed when it returns.
typedef void (*OXA_GMT_CALLBACK)(void *user, OXA_GMT_RESULT *result);

struct OXA_GMT_TASK {
  char *path;
  int64 position;  // seconds
  int32 width;
  int32 height;
  OXA_GMT_CALLBACK callback;
  void *user;
};

// A bounded FIFO of pointers, shared by the submitting threads and the worker.
struct OXA_GMT_FIFO {
  void *lock;
  OXA_QUEUE *items;
};

struct OXA_GMT_WORKER {
  OXA_GMT_FIFO input;   // OXA_GMT_TASK*
  OXA_GMT_FIFO output;  // OXA_GMT_RESULT* of tasks without a callback
  OXA_THREAD *thread;
  void *semaphore;
  std::atomic<int32> stop;
};

struct OXA_MEDIA_FILE {
  AVFormatContext *format;
  AVCodecContext *video;
  AVCodecContext *audio;
  int32 video_index;
  int32 audio_index;
};

extern OXA_GMT_WORKER *m_gmt_ctx;

int32 oxa_gmt_init();
int32 oxa_gmt_uninit();
int32 oxa_gmt_add_task(OXA_GMT_TASK *task);
// 1 and nothing written when no worker runs.
int32 oxa_gmt_save_picture(OXA_GMT_PICTURE *picture, const char *path);

int32 oxa_get_mediainfo_thumbnail_create_thread(OXA_GMT_WORKER **out);
// mode 1 stops; mode 2 refuses with 1 while results wait in the output queue.
int32 oxa_get_mediainfo_thumbnail_destory_thread(OXA_GMT_WORKER *worker, int32 mode);
int32 oxa_get_mediainfo_thumbnail_add_task(OXA_GMT_WORKER *worker, OXA_GMT_TASK *task);
int32 oxa_get_mediainfo_thumbnail_save_picture(OXA_GMT_WORKER *worker, OXA_GMT_PICTURE *picture, const char *path);
void oxa_get_mediainfo_thumbnail_free_output(OXA_GMT_RESULT *result);
void oxa_get_mediainfo_thumbnail_free_extract_info(tagExtractInfo *info);

// A failed or short write, or a failed close, answers 2 and leaves no file.
int32 rgb2bmp(OXA_GMT_WORKER *worker, const char *path, const uint8 *rgba, int32 width, int32 height,
              int32 bits_per_pixel);

int32 media_file_init(OXA_MEDIA_FILE *file, const char *path);
int32 media_file_uninit(OXA_MEDIA_FILE *file);
int32 get_media_info(OXA_MEDIA_FILE *file, tagExtractInfo **out);
// The picture as it is seen (its samples' aspect ratio and its turn kept), as large as fits in
// width x height; a video narrower or lower than that keeps its own size.
int32 get_preview_image(OXA_GMT_WORKER *worker, OXA_MEDIA_FILE *file, int64 position, int32 width, int32 height,
                        OXA_GMT_PICTURE **out);
