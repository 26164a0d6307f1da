// The member client's small HTTP jobs: a POST whose answer is kept in the caller's buffer, and a
// GET stored in a file. Each goes to the download engine's small HTTP client through the task
// manager's thread, which starts the engine when it is not running. The callback runs once per
// accepted job, on the task manager's thread (or the engine's when that one is gone).
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  MEMBER_MINI_SCRATCH_SIZE = 16384,
};

// result 0 for a complete 2xx answer, else an error number, an HTTP status, or -1.
typedef void (*MEMBER_MINI_CALLBACK)(void *user_data, int32 result, char *recv_buffer, uint32 received);

// The body must stay valid until the callback. What does not fit recv_size is dropped.
// -1 when the task manager is not started or the network is not up; else the engine's answer.
int32 member_mini_post(const char *url, uint32 url_len, const char *body, uint32 body_len, char *recv_buffer,
                       uint32 recv_size, uint32 timeout_s, MEMBER_MINI_CALLBACK callback, void *user_data);
// The answer goes to "<folder>/<file name>", replacing a file of that name. timeout_s 0: the
// client's default.
int32 member_mini_get_file(const char *url, uint32 url_len, const char *folder, const char *file_name,
                           uint32 timeout_s, MEMBER_MINI_CALLBACK callback, void *user_data);
