// The WiFi upload web server: a small HTTP/1.0 server on a thread of its own that serves the
// upload pages from the bundle and hands uploads to a callback.
#pragma once

#include "platform/sd_types.h"

// One upload event; the server owns the record and overwrites it with the next event.
typedef struct t_hnf {
  int32 type;  // UPLOAD_EVENT
  uint32 file_id;
  char file_name[1024];
  uint32 file_size;
  uint32 recved_size;
  uint32 upload_method;  // UPLOAD_METHOD
  int32 result;
} t_hnf;

typedef enum UPLOAD_EVENT {
  UPLOAD_EVENT_NEW = 0,
  UPLOAD_EVENT_RESUME = 1,
  UPLOAD_EVENT_PROGRESS = 2,
  UPLOAD_EVENT_COMPLETE = 3,
  UPLOAD_EVENT_INTERRUPTED = 4,
  UPLOAD_EVENT_WRITE_FAILED = 5,
} UPLOAD_EVENT;

typedef enum UPLOAD_METHOD {
  UPLOAD_METHOD_RAW = 1,
  UPLOAD_METHOD_MULTIPART = 2,
} UPLOAD_METHOD;

// For a completed upload the answer decides the reply: 0 when the file was kept (200), anything
// else when it was not (500).
typedef int32 (*http_upload_callback)(t_hnf *info);

// -1 for a port of 1024 or less (or above 65535); otherwise the first port start-up tries.
int32 http_set_server_port(int32 port);
// The dotted address shown to the user; start-up binds it and 127.0.0.1 on one port. Null binds
// 127.0.0.1 alone. -1 for a text that is no IPv4 address, or the any-address.
int32 http_set_server_ip(const char *addr);
// Folders end with "/". -1 for a null folder or a failed start-up, else the thread creation's result.
int32 http_start_server(const char *home, const char *resource, const char *staging_home);
// -1 when no server runs; otherwise stops the thread, waits for it and frees everything.
int32 http_stop_server(void);
int32 http_get_server_port(void);
void http_set_server_callback(http_upload_callback callback);
