// The I/O proxy: the demultiplexer's five input calls mapped to a network reader for a network
// source, or to a local file otherwise, with a list of open inputs the engine finds by URL.
#pragma once

#include "platform/net/media_source.h"
#include "platform/sd_types.h"

typedef void (*OXA_IO_BLOCKED_FUNC)(void *handle, int32 *user);
typedef void (*OXA_IO_INTERRUPTED_FUNC)(void *handle, int32 value);
typedef void (*OXA_IO_TRANSLOADING_FUNC)(void *handle, int32 code, void *user);
typedef int32 (*OXA_IO_INTERRUPT_QUERY)(const char *url);

// The head of packed descriptor URLs.
#define OXA_IO_MARKER_PREFIX MEDIA_SOURCE_TASK_PREFIX

int32 io_init(const char *path);
// The url is classified here; io_open_source takes the record its caller made of url.
void *io_open(const char *url);
void *io_open_source(const char *url, const MEDIA_SOURCE *source);
void io_close(void *handle);
// Bytes, 0, -1 (aborted) or -2 (interrupted); a network read returns once whole, aborted or
// interrupted.
int32 io_read(uint8 *buffer, int32 size, void *handle);
int64 io_seek(int64 position, void *handle);
void *get_io_handle(const char *url);
int32 get_io_read_result(void *handle);
void io_interrupt_all(void *handle);
void io_interrupt_read(void *handle);
void io_resume_read(void *handle);
void io_do_block(void *handle, int32 value);
int32 io_set_real_read_size(void *handle, int32 bytes);
int64 io_get_length(void *handle);
int32 io_get_rate(void *handle);
int32 io_get_buffered_percents(void *handle);
void io_reset_buffered_buffer_pos(void *handle);
int64 io_get_havedownloaded_file_offset(void *handle);
int64 io_get_file_read_pos(void *handle);
int32 io_get_movie_bitrate(void *handle);
int32 io_is_download_finished(void *handle);
int32 io_report_user_data(void *handle, const void *record, int32 length);
void set_io_blocked_start_func(void *handle, OXA_IO_BLOCKED_FUNC func, void *user);
void set_io_blocked_end_func(void *handle, void (*func)(void *handle), void *user);
void io_set_download_interrupted_callback(OXA_IO_INTERRUPTED_FUNC callback, int32 value);
void io_set_transloading_callback(OXA_IO_TRANSLOADING_FUNC callback, void *user);
void io_set_interrupt_query(OXA_IO_INTERRUPT_QUERY query);
// The registered query's answer for an input's URL text (1: its object is closing); 0 without one.
int32 io_interrupt_asked(const char *url);
// The network reader's flag that makes a pending file-size wait give up.
void io_set_file_size_interrupt(int32 flag);
int32 io_get_file_size_interrupt();

// Writes the marker prefix, a token naming the descriptor, its length and the text the buffer
// held. The descriptor stays registered (the caller keeps it alive) until unregistered; only a
// registered token opens anything. 0 when the buffer is too short, else 1.
int32 io_pack_user_data_to_url(char *buffer, int32 size, const uint8 *descriptor, int32 length);
void io_unregister_user_data(const uint8 *descriptor);
