// The file interface: every file and folder call of the system, on plain descriptors. Paths are
// normalised first (runs of "/" and "\" become one "/"); every write reaches the disk before the
// call returns, except sd_pwrite_write_back's, sd_pwrite_unsynced's and the reserve of
// sd_enlarge_file. Results are 0 or the system's error number unless a function says otherwise.
#pragma once

#include <cstdio>

#include "platform/sd_types.h"

enum : int32 {
  SD_MAX_PATH = 2048,          // a path holds at most SD_MAX_PATH - 1 characters
  SD_ENLARGE_STEP = 1048576,   // sd_enlarge_file grows a file by at most this much a call
  SD_WRITE_BACK_WINDOW = 1048576,  // sd_pwrite_write_back starts the disk writes of whole windows
  SD_FREE_DISK_MARGIN_KB = 102400,
  SD_COPY_BLOCK = 1024,
};

// Open flags: bit 0 creates a missing file; a low byte of exactly 2 opens read-only, exactly 4
// write-only, anything else read-write.
enum : int32 {
  O_FS_CREATE = 0x01,
  O_FS_RDONLY = 0x02,
  O_FS_WRONLY = 0x04,
  O_FS_RDWR = 0x00,
};

// One entry of sd_get_sub_files; records follow each other without a gap.
typedef struct tagFILE_ATTRIB {
  char _name[1024];
  int32 _is_dir;
  int32 _reserved;
} FILE_ATTRIB;
static_assert(sizeof(FILE_ATTRIB) == 1032, "directory records are 1032 bytes");

// Descriptors.
int32 sd_open_ex(const char *path, int32 flags, int32 *fd);
int32 sd_close_ex(int32 fd);
int32 sd_read(int32 fd, void *buffer, uint32 size, uint32 *count);
int32 sd_write(int32 fd, const void *data, uint32 size, uint32 *count);
int32 sd_pread(int32 fd, void *buffer, uint32 size, uint64 offset, uint32 *count);
int32 sd_pwrite(int32 fd, const void *data, uint32 size, uint64 offset, uint32 *count);
int32 sd_setfilepos(int32 fd, uint64 position);
int32 sd_filesize(int32 fd, uint64 *size);
// Grows the file towards target by at most SD_ENLARGE_STEP, reserving the disk blocks; *size is
// the size reached so far (in and out), unchanged when the step fails.
int32 sd_enlarge_file(int32 fd, uint64 target, uint64 *size);
// Writes all of data (a short write goes on with the rest) without flushing, and the flush itself:
// for callers that write much and flush once.
int32 sd_write_all(int32 fd, const void *data, uint32 size);
int32 sd_fsync(int32 fd);
// For data that a later record claims: the write only starts its way to the disk, a whole
// SD_WRITE_BACK_WINDOW at a time once the write reaches the window's end, and the claimer calls
// sd_fdatasync first.
int32 sd_pwrite_write_back(int32 fd, const void *data, uint32 size, uint64 offset, uint32 *count);
// For a save pass that syncs the whole file once at its end: the write is left to the page cache.
int32 sd_pwrite_unsynced(int32 fd, const void *data, uint32 size, uint64 offset, uint32 *count);
int32 sd_fdatasync(int32 fd);
// Cuts (or extends with zeros) the file to size and flushes it.
int32 sd_truncate_file(int32 fd, uint64 size);

// Paths and folders.
int32 sd_format_filepath(const char *path, char *out, uint32 size, uint32 *length);
int32 sd_format_dirpath(const char *path, char *out, uint32 size, uint32 *length);
int32 sd_format_conv_filepath(const char *path, char *out, uint32 size, uint32 *length);
int32 sd_format_conv_dirpath(const char *path, char *out, uint32 size, uint32 *length);
BOOL sd_file_exist_ex(const char *path, BOOL directory_only);
BOOL sd_file_exist(const char *path);
BOOL sd_dir_exist(const char *path);
int32 sd_rename_file(const char *from, const char *to);
// Crash-safe replacement: flushes tmp, renames it over target (which may exist) and flushes the
// folder, so after a crash target holds either its old or its new bytes whole.
int32 sd_replace_file(const char *tmp, const char *target);
// Copies src to "<dst>.tmp" and replaces dst with it; a failure leaves dst as it was.
int32 sd_copy_file_replace(const char *src, const char *dst);
int32 sd_delete_file(const char *path);
int32 sd_copy_file(const char *from, const char *to);
int32 sd_mkdir(const char *path);
int32 sd_ensure_path_exist(const char *path);
int32 sd_delete_dir(const char *path);
int32 sd_get_sub_files(const char *dir, FILE_ATTRIB *records, uint32 capacity, uint32 *count);
int32 sd_get_free_disk(const char *path, uint32 *kb);
int32 sd_check_enough_free_disk(const char *path, uint32 need_kb);
int32 sd_test_path_writable(const char *folder);
BOOL sd_is_file_name_valid(const char *name);

// Gathers small writes into the caller's buffer; see the .cpp for when it writes out.
int32 sd_write_save_to_buffer(int32 fd, char *buffer, uint32 buffer_size, uint32 *buffered,
                              const char *data, uint32 length);

// Streams.
int32 sd_fopen(const char *path, const char *mode, FILE **file);
int32 sd_fclose(FILE *file);
int32 sd_fputs(const char *text, FILE *file);
int32 sd_fgets(char *buffer, int32 size, FILE *file);
