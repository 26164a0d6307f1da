// The network reader: plays a VOD task of the task manager. A thread of its own pulls the task's
// bytes into a loop buffer ahead of the player's reads, while the download engine fetches them.
#pragma once

#include "platform/net/media_source.h"
#include "platform/sd_types.h"

// The download-task descriptor the control core passes for an existing download task; it is the
// VOD task's user data, so its layout is stored data.
constexpr int32 OXA_DOWNLOAD_TASK_BYTES = 2324;
constexpr int32 OXA_DOWNLOAD_TASK_URL = 4;  // 1024 bytes, zero-filled
constexpr int32 OXA_DOWNLOAD_TASK_URL_BYTES = 1024;
constexpr int32 OXA_DOWNLOAD_TASK_ID = 2308;  // uint32 little-endian, 0 = none

constexpr int32 NET_DOWNLOAD_URL_MAX = 1024;
constexpr int32 NET_DOWNLOAD_READ_BUFFER = 0x40000;
constexpr int32 NET_DOWNLOAD_READ_SIZE = 0x20000;
constexpr int32 NET_DOWNLOAD_SMALL_READ = 0x4000;

// Task-manager answers the reader acts on.
constexpr int32 NET_ECM_DISK_SHORT = 3173;
constexpr int32 NET_ECM_READ_TIMEOUT = 18536;
constexpr int32 NET_ECM_ALREADY_PLAYING = 102436;
constexpr uint32 NET_ECM_TASK_FAILED = 4;

struct NET_DOWNLOAD;
typedef void (*NET_DOWNLOAD_INTERRUPTED_FUNC)(NET_DOWNLOAD *reader, int32 value);
typedef void (*NET_DOWNLOAD_TRANSLOADING_FUNC)(NET_DOWNLOAD *reader, int32 code, void *user);

// With a path: the network is usable and the task manager's VOD buffer is 5120 KB. 1.
int32 netdownload_init(const char *path);
// Null for an empty URL, without a usable network, or without a task. A network source names a
// URL task, "http://cid=" and a text without a scheme a content id.
NET_DOWNLOAD *netdownload_open(const char *url);
// As open, with the record the caller made of url.
NET_DOWNLOAD *netdownload_open_source(const char *url, const MEDIA_SOURCE *source);
// As open; a descriptor with a task id plays that task, one without gives its URL text instead.
NET_DOWNLOAD *netdownload_open_with_user_data(const char *url, const uint8 *descriptor);
// Bytes (length updated), 0 at the end or when nothing can come, -1 aborted, -2 read
// interrupted, -3 fewer bytes than asked with more to come (length holds those delivered).
int32 netdownload_read(uint8 *buffer, int32 *length, NET_DOWNLOAD *reader);
// Waits until the reader's thread refilled from the target (clamped to the file size).
int64 netdownload_seek(int64 position, NET_DOWNLOAD *reader);
void netdownload_close(NET_DOWNLOAD *reader);

int64 netdownload_get_file_size(NET_DOWNLOAD *reader);  // 1 while unknown
int32 netdownload_get_rate(NET_DOWNLOAD *reader);       // bytes per second / 128
int32 netdownload_get_buffered_percents(NET_DOWNLOAD *reader);
void netdownload_reset_buffered_buffer_pos(NET_DOWNLOAD *reader);
void netdownload_io_interrupt_all(NET_DOWNLOAD *reader);
void netdownload_io_interrupt_read(NET_DOWNLOAD *reader);
void netdownload_io_resume_read(NET_DOWNLOAD *reader);
void netdownload_do_block(NET_DOWNLOAD *reader, int32 value);
int64 netdownload_havedownloaded_file_offset(NET_DOWNLOAD *reader);
int64 netdownload_get_file_read_pos(NET_DOWNLOAD *reader);
int32 netdownload_get_movie_bitrate(NET_DOWNLOAD *reader);
// Callers keep bytes between 1 and NET_DOWNLOAD_READ_BUFFER.
int32 netdownload_set_real_read_size(NET_DOWNLOAD *reader, int32 bytes);
int32 netdownload_is_download_finished(NET_DOWNLOAD *reader);
// Hands a statistics record of at least 72 bytes to the task; 1 when that succeeded.
int32 netdownload_report_user_data(NET_DOWNLOAD *reader, const void *record, int32 length);
void netdownload_set_download_interrupted_callback(NET_DOWNLOAD_INTERRUPTED_FUNC callback, int32 value);
void netdownload_set_transloading_callback(NET_DOWNLOAD_TRANSLOADING_FUNC callback, void *user);
const char *netdownload_get_url(NET_DOWNLOAD *reader);
uint32 netdownload_get_task_id(NET_DOWNLOAD *reader);

// Makes a pending file-size wait give up (set while an object closes, cleared by a load).
void netdownload_set_file_size_interrupt(int32 flag);
int32 netdownload_get_file_size_interrupt();
