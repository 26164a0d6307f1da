// The download side's URL object: parsing, percent-encoding, the ladder of re-encoded paths tried
// when a server refuses one, file names for downloads, URL hashes, and the product's VOD and LAN
// link forms. No allocation and no shared state: every call works in the caller's buffers.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  URL_TYPE_HTTP = 0,
  URL_TYPE_FTP = 1,
  URL_TYPE_MMS = 2,
  URL_TYPE_HTTPS = 3,
  URL_TYPE_MMST = 4,
  URL_TYPE_PEER = 5,
  URL_TYPE_RTSP = 6,
  URL_TYPE_RTSPT = 7,
  URL_TYPE_FTPS = 8,
  URL_TYPE_SFTP = 9,
  URL_TYPE_UNKNOWN = 10,
  URL_TYPE_COUNT = 11,
};

enum : int32 {
  URL_MAX_LEN = 1023,          // every URL, path and variant fits a 1024-byte work buffer
  URL_FILE_NAME_SIZE = 504,    // room of a derived file name, NUL included
  URL_STEP_NONE = 9,           // no further re-encoding variant
};

typedef struct tagURL_TYPE_INFO {
  const char *text;
  uint32 default_port;
} URL_TYPE_INFO;

extern const URL_TYPE_INFO g_url_type[URL_TYPE_COUNT];
extern const char *const postfixs[41];

// dir and file_name point into the object's own path field.
typedef struct tagURL_OBJECT {
  uint32 type;
  char user_name[64];
  char password[64];
  char host[128];
  int32 port;
  char path[1024];
  char *dir;
  char *file_name;
  int32 dir_len;
  uint32 file_name_len;
  char suffix[16];
  uint32 dir_encode_mode;
  uint32 file_encode_mode;
  int32 working_step;
  int32 working_step_copy;
  int32 has_query;
  int32 binary_suffix;
} URL_OBJECT;

static_assert(sizeof(URL_OBJECT) == 1344 + 2 * (sizeof(char *) - 4), "URL_OBJECT layout");

int32 sd_url_to_object(const char *url, uint32 len, URL_OBJECT *obj);
uint32 sd_get_url_type(const char *url, uint32 len);
const char *sd_find_url_head(const char *text, uint32 len);
int32 sd_url_check_host(const char *host);
int32 sd_url_object_set_path(URL_OBJECT *obj, const char *path, uint32 len);

// Percent-coding. size is the room of dst in bytes: the output is cleared over size first and is
// always terminated inside it. Results: escapes decoded or written, or -1 for a null argument or a
// size below the source length.
int32 url_object_decode_ex(const char *src, char *dst, uint32 size);
// Leaves escapes of "$&+,/:;=?@" encoded.
int32 url_object_decode(const char *src, char *dst, uint32 size);
int32 url_object_encode(const char *src, char *dst, uint32 size);
// 2 * class (0 ASCII, 1 GBK, 2 BIG5, 3 UTF-8) + 1 when escapes were decoded.
uint32 url_get_encode_mode(const char *part, int32 len);

int32 sd_get_file_suffix(URL_OBJECT *obj);
int32 sd_is_binary_file(char *text, char *suffix_out);
int32 sd_string_to_low_case(char *text);

// name has room for URL_FILE_NAME_SIZE bytes.
int32 sd_decode_file_name(char *name, const char *suffix);
int32 sd_get_valid_name(char *name, char *suffix);
int32 sd_get_file_name_from_url(const char *url, uint32 len, char *name);

int32 sd_is_url_has_user_name(const char *url);
// The URL rebuilt without credentials and default port, its path decoded; out holds >= 1024 bytes.
// 0 when that equals the input, else the escapes decoded, or 1 when none were.
int32 url_object_to_noauth_decode_string(const char *url, char *out, uint32 size);
// The URL text as given, less its "user:password@": nothing is decoded or rebuilt. 1 when
// credentials were dropped, 0 when there were none, -1 when the URL does not parse or out (size
// bytes) cannot hold the result.
int32 url_object_to_noauth_string(const char *url, char *out, uint32 size);

int32 sd_parse_dulmar_vod_url(const char *url, uint32 len, uint8 gcid[20], uint8 cid[20], uint64 *size,
                              char *name);
int32 sd_get_cid_filesize_from_lan_url(const char *url, uint8 cid[20], uint64 *size);

// Re-encoding ladder: *step starts at 0 and names the variant given last; out (out_size bytes)
// receives the next variant, always terminated.
int32 url_convert_format(const char *path, int32 len, char *out, int32 out_size, int32 *step);
int32 url_convert_format_to_step(const char *path, int32 len, char *out, int32 out_size, int32 step);

int32 sd_get_url_hash_value(const char *text, uint32 len, uint32 *hash);
int32 sd_get_url_sum(const char *text, uint32 len, int32 *sum);

int32 sd_check_if_in_nat_url(const char *url);
int32 sd_check_if_in_nat_host(const char *host);
