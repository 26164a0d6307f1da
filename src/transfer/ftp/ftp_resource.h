// One FTP server location of a task's file: its parsed URL, what the server taught about the
// file's size and REST, and which re-encoding of the directory and file name it accepted.
// Engine thread only.
#pragma once

#include "engine/data_pipe.h"
#include "platform/sd_types.h"
#include "platform/net/sd_url.h"

enum : uint32 {
  FTP_RESOURCE_SLAB = 32,
};

typedef struct tagFTP_RESOURCE {
  RESOURCE _base;
  URL_OBJECT _url;
  uint64 _file_size;  // 0 or all ones: not known
  BOOL _is_origin;
  BOOL _is_size_known;
  BOOL _is_path_rebuilt;
  BOOL _is_support_rest;
  // A REST was answered 502: FEAT listing REST no longer turns ranges on for its later pipes.
  BOOL _is_rest_refused;
  // Re-encoding steps the server accepted: 0 none fixed yet, 9 no variant left.
  int32 _dir_working_step;
  int32 _file_working_step;
} FTP_RESOURCE;

int32 init_ftp_resource_module(void);
int32 uninit_ftp_resource_module(void);

// 10247 unless the URL is shorter than 1024 characters, parses as ftp:// without a query and has
// a file name; also when its own text, or its decoded user or password, holds CR, LF or NUL.
int32 ftp_resource_create(const char *url, uint32 length, BOOL is_origin, FTP_RESOURCE **resource);
// 10246 for a resource of another kind.
int32 ftp_resource_destroy(FTP_RESOURCE **resource);
BOOL ftp_resource_get_file_name(FTP_RESOURCE *res, char *buffer, uint32 size, BOOL force);
BOOL ftp_resource_is_support_range(FTP_RESOURCE *res);
URL_OBJECT *ftp_resource_get_url_object(FTP_RESOURCE *res);
// Replaces the URL's path with dir (ending in '/') plus the file name: encode modes recomputed,
// fixed steps cleared, path-rebuilt set. 10247 when the new path does not fit or breaks commands.
int32 ftp_resource_rebuild_path(FTP_RESOURCE *res, const char *dir);
