// External subtitle files: matching beside the video and through the search service, UTF-8
// conversion, the four parsers (SRT, SSA/ASS, SMI, PSB), the line split and the lookup by play time.
#pragma once

#include <atomic>

#include "platform/sd_types.h"

enum {
  OXA_SUBTITLE_MAX_ENTRIES = 7200,
  OXA_SUBTITLE_MAX_ONLINE = 10,
  OXA_SUBTITLE_MAX_LOCAL = 10,
  OXA_SUBTITLE_PATH_SIZE = 1024,
  OXA_SUBTITLE_SEARCH_PORT = 18889,
};

// Answers of the lookup.
enum {
  OXA_SUBTITLE_NONE = 0,
  OXA_SUBTITLE_REMOVE = 1,
  OXA_SUBTITLE_NEW = 2,
  OXA_SUBTITLE_SAME = 3,
};

struct OXA_SUBTITLE_ENTRY {
  int32 index;
  int64 start;  // milliseconds
  int64 end;
  char *text;  // UTF-8, oxa_malloc
};

struct OXA_SUBTITLE {
  void *renderer;
  OXA_SUBTITLE *older;  // the engine object's list of loaded subtitles
  OXA_SUBTITLE_ENTRY entries[OXA_SUBTITLE_MAX_ENTRIES];
  // Entries the parsers have stored so far; only the loading thread reads it.
  int32 parsed;
  // Published by the loader once parsing and the split are done; lookups read entries below it.
  std::atomic<int32> count;
  int32 cursor;
  int32 shown;
  int32 cleared;
};

struct OXA_SUBTITLE_ONLINE {
  char hash[41];
  char url[1024];
  char extension[256];
  char local_name[256];
  int32 language;
};

struct OXA_SUBTITLE_MATCH {
  void *user;
  char video_path[1024];
  char folder[1024];
  char base_name[1024];
  OXA_SUBTITLE_ONLINE online[OXA_SUBTITLE_MAX_ONLINE];
  int32 online_count;
  char local[OXA_SUBTITLE_MAX_LOCAL][1024];
  int32 local_count;
};

struct VRN_SUBTITLE_ATTRIBUTE {
  int32 width;
  int32 height;
  uint32 color;  // 0xRRGGBBAA
  char font_name[256];
  int32 font_size;
};

typedef void (*OXA_SUBTITLE_MATCH_CALLBACK)(OXA_SUBTITLE_MATCH *match);
typedef void (*OXA_SUBTITLE_LOAD_CALLBACK)(void *user, int32 result, const char *path);

enum { OXA_SUBTITLE_LOCAL_FILE = 0, OXA_SUBTITLE_ONLINE_ENTRY = 1 };

int32 oxa_subtitle_init();

// Process-wide service settings, set by the application at start; while unset no search request is
// sent and online entries get no URL.
void oxa_subtitle_set_search_service(const char *host, int32 port);
void oxa_subtitle_set_file_server(const char *base_url);

int32 oxa_subtitle_find_match_file(const char *video_path, void *user, OXA_SUBTITLE_MATCH_CALLBACK callback);
void oxa_subtitle_cancel_find_match_file();
int32 oxa_get_subtitle_url_from_net(const char *video_path);
// The match record the matching thread fills (tests read it after a match).
OXA_SUBTITLE_MATCH *oxa_subtitle_get_match();

// *out is stored (atomically) at once, before parsing; the result is null when cancelled.
OXA_SUBTITLE *oxa_subtitle_load_by_path(int32 kind, const char *path, void *user, OXA_SUBTITLE_LOAD_CALLBACK callback,
                                        OXA_SUBTITLE **out);

OXA_SUBTITLE *oxa_subtitle_create();
// Frees the texts, the renderer and the object.
void oxa_subtitle_destroy(OXA_SUBTITLE *subtitle);
int32 oxa_subtitle_load_from_out_file(OXA_SUBTITLE *subtitle, const char *path, const char *extension);
int32 file_any_format_to_utf8(const char *source, const char *destination);
bool oxa_get_svvcid(const char *video_path, char out[129]);
void oxa_get_url_data_from_recvbuf(const char *reply, int32 length);

void oxa_subtitle_set_text_attribute(OXA_SUBTITLE *subtitle, const VRN_SUBTITLE_ATTRIBUTE *attribute);
// Time in microseconds; the text stays owned by the subtitle.
int32 oxa_subtitle_get_text_at_time(OXA_SUBTITLE *subtitle, int64 time, char **out_text);
int32 oxa_subtitle_get_buffer_at_time(OXA_SUBTITLE *subtitle, int64 time, uint8 **out_bitmap);

int32 load_subtitle_srt_file(const char *path, OXA_SUBTITLE *subtitle);
int32 load_subtitle_ssa_file(const char *path, OXA_SUBTITLE *subtitle);
int32 load_subtitle_smi_file(const char *path, OXA_SUBTITLE *subtitle);
int32 load_subtitle_psb_file(const char *path, OXA_SUBTITLE *subtitle);
// Splits every parsed entry at its line breaks and publishes the entries; answers the count.
int32 oxa_subtitle_split_lines(OXA_SUBTITLE *subtitle);

int64 srt_time_str_to_time(const char *text);
int64 srt_time_str_sec_to_time(const char *text);
