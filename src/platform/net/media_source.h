// What a media source is: a local file or a network address of some kind, decided once where its
// text enters, by the scheme at the start of the text, and carried in one record by every stage
// after it (command line, player input, decoder, network reader, the engine's server list).
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  MEDIA_SOURCE_NONE = 0,      // a null or empty text
  MEDIA_SOURCE_FILE = 1,      // a plain path, or "file://" and a path
  MEDIA_SOURCE_HTTP = 2,
  MEDIA_SOURCE_HTTPS = 3,
  MEDIA_SOURCE_FTP = 4,
  MEDIA_SOURCE_STREAM = 5,    // rtsp, rtmp, mms
  MEDIA_SOURCE_VOD_CID = 6,   // "http://cid=" and a content id: a VOD task made from the id
  MEDIA_SOURCE_VOD_TASK = 7,  // a packed task descriptor: a VOD task the task manager has
};

// The decoder's container hint.
enum : int32 {
  MEDIA_CONTAINER_UNKNOWN = 0,
  MEDIA_CONTAINER_MP4 = 1,
  MEDIA_CONTAINER_FLV = 2,
};

#define MEDIA_SOURCE_CID_PREFIX "http://cid="
// A reserved host name that never resolves: such addresses never leave the process.
#define MEDIA_SOURCE_TASK_PREFIX "http://task-descriptor.invalid/"

typedef struct tagMEDIA_SOURCE {
  uint32 kind;
  uint32 url_type;     // the engine's URL_TYPE_* of the scheme, URL_TYPE_UNKNOWN for a file
  uint32 body;         // offset of the local path of a file, of the id of a content-id source
  int32 container;     // MEDIA_CONTAINER_*
  char extension[12];  // a file's own extension; "flv" for a network source
} MEDIA_SOURCE;

// SUCCESS with the record filled; INVALID_ARGUMENT without a record, or for a null or empty url
// (kind NONE).
int32 media_source_classify(const char *url, MEDIA_SOURCE *out);
// The record of a text already decided to be a local path where it entered: kind FILE, the
// extension and container from its own name, no part of it read as a scheme. INVALID_ARGUMENT
// without a record, or for a null or empty path (kind NONE).
int32 media_source_of_path(const char *path, MEDIA_SOURCE *out);
BOOL media_source_is_network(const MEDIA_SOURCE *source);
// Writes a recognised scheme at the start of url in lower case, in place ("Http://h/a" becomes
// "http://h/a"): the readers after the entry (the engine's URL parser, FFmpeg's protocols) know
// only that form. Any other text stays as it is.
void media_source_lower_scheme(char *url);
// The text after the recognised head (a file's local path, a content id), or null for a null
// argument.
const char *media_source_body(const MEDIA_SOURCE *source, const char *url);
