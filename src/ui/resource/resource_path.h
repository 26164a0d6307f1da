// The process-wide folder paths every module builds file names from, the system version text and
// the disk-space queries of the Documents folder.
#pragma once

#include "platform/sd_types.h"

extern char *g_ui_resource;
extern char *g_home_path;
extern char *g_tmp_path;
extern char *g_font_path;
extern char *g_os_version;

// 0, or -1 when a copy cannot be allocated (the strings made so far stay).
int32 init_resource_path(void);
int32 uninit_resource_path(void);

const char *get_resource_path(void);
const char *get_home_path(void);
const char *get_temporary_path(void);
const char *get_os_version(void);

// Bytes of the file system holding the Documents folder; 0 on failure.
int64 getTotalDiskSpace(void);
int64 getFreeDiskSpace(void);
// Sum of the sizes of the entries of Documents/.config/<sub> (or of Documents for NULL).
int64 getUsedSpace(const char *sub);
