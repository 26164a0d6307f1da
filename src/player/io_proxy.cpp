// Answers of the I/O proxy while it owns no input.
#include "player/io_proxy.h"

#include <atomic>

namespace {
// Answers the proxy's calls with constants, so a caller can run its usual sequence with no input
// behind it: opening gives a null handle, lengths and positions are 0, and a download counts as
// finished. The callbacks and the file-size flag sit in atomics at file scope, so they belong to
// the process and not to a handle, and no lock is needed to set them from any thread.
std::atomic<int32> g_file_size_interrupt{0};
std::atomic<OXA_IO_INTERRUPTED_FUNC> g_interrupted{nullptr};
std::atomic<OXA_IO_TRANSLOADING_FUNC> g_transloading{nullptr};
std::atomic<OXA_IO_INTERRUPT_QUERY> g_interrupt_query{nullptr};
}  // namespace

int32 io_init(const char *path) { return path ? 1 : 0; }
void *get_io_handle(const char *) { return nullptr; }
int32 get_io_read_result(void *) { return 0; }
void io_interrupt_all(void *) {}
void io_interrupt_read(void *) {}
void io_resume_read(void *) {}
void io_do_block(void *, int32) {}
int32 io_set_real_read_size(void *, int32) { return 0; }
int64 io_get_length(void *) { return 0; }
// Depends only on whether the handle is null; get_io_handle gives null, so its result passed on
// here yields 0.
int32 io_get_rate(void *handle) { return handle ? 0x4000 : 0; }
int32 io_get_buffered_percents(void *handle) { return handle ? 100 : 0; }
void io_reset_buffered_buffer_pos(void *) {}
int64 io_get_havedownloaded_file_offset(void *) { return 0; }
int64 io_get_file_read_pos(void *) { return 0; }
int32 io_get_movie_bitrate(void *) { return 0; }
int32 io_is_download_finished(void *) { return 1; }
int32 io_report_user_data(void *, const void *, int32) { return 1; }
void set_io_blocked_start_func(void *, OXA_IO_BLOCKED_FUNC, void *) {}
void set_io_blocked_end_func(void *, void (*)(void *), void *) {}
void io_set_download_interrupted_callback(OXA_IO_INTERRUPTED_FUNC callback, int32) { g_interrupted.store(callback); }
void io_set_transloading_callback(OXA_IO_TRANSLOADING_FUNC callback, void *) { g_transloading.store(callback); }
void io_set_interrupt_query(OXA_IO_INTERRUPT_QUERY query) { g_interrupt_query.store(query); }
void io_set_file_size_interrupt(int32 flag) { g_file_size_interrupt.store(flag); }
// Gives the last value stored, or 0 before the first set.
int32 io_get_file_size_interrupt() { return g_file_size_interrupt.load(); }
