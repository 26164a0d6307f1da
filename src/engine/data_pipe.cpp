// Pipe base, resource base and the pipe interface. A pipe without an interface (the small HTTP
// client's) still gets buffers, straight from the engine-wide pool.
#include <atomic>
#include "engine/data_pipe.h"

#include <cstring>
#include <vector>

#include "engine/engine_links_internal.h"
#include "platform/sd_errcode.h"

namespace {

// One table for the whole process, handed out by address: a handler registered in it takes effect
// at once for each interface bound to it. Static storage starts it zeroed, so a slot is null until
// registered and the pi_ wrappers then use their defaults.
PIPE_FUNCTION_TABLE g_common_table;

// Null for a missing pipe, an unbound interface or an interface without a table, so the wrappers
// below need one test for the table and one for the slot.
PIPE_FUNCTION_TABLE *table_of(DATA_PIPE *pipe) {
  return pipe && pipe->_interface ? pipe->_interface->_table : nullptr;
}

// Dispatcher units and pipe units are the same unless the interface shifts them.
void to_dispatcher(DATA_PIPE *pipe, const RANGE *in, RANGE *out) {
  *out = *in;
  // The copy above must come first: with an empty slot this call leaves `out` alone and still
  // returns SUCCESS, so the copied range is the answer.
  pi_pipe_get_dispatcher_range(pipe, in, out);
}

// The other direction, with the same copy-first rule. Ranges pass through here before they are
// stored in the pipe, so the pipe's own fields and lists stay in pipe units.
void to_pipe(DATA_PIPE *pipe, const RANGE *in, RANGE *out) {
  *out = *in;
  pi_pipe_set_dispatcher_range(pipe, in, out);
}

}  // namespace

// Only the three range slots are emptied, after which range translation is the identity again. The
// other slots keep what was registered.
int32 clear_globla_pipe_function_table(void) {
  g_common_table._change_range = nullptr;
  g_common_table._get_dispatcher_range = nullptr;
  g_common_table._set_dispatcher_range = nullptr;
  return SUCCESS;
}

PIPE_FUNCTION_TABLE *pft_get_common_pipe_function_table(void) { return &g_common_table; }

// Each use makes a function that fills one slot and returns the table, so registrations can be
// nested. A null table passes through unchanged, and a null handler empties the slot, which brings
// back the wrapper's default.
#define PFT_REGISTER(name, slot, type)                                \
  PIPE_FUNCTION_TABLE *name(PIPE_FUNCTION_TABLE *t, type f) {         \
    if (t) t->slot = f;                                               \
    return t;                                                         \
  }
PFT_REGISTER(pft_register_change_range_handler, _change_range, pft_change_range)
PFT_REGISTER(pft_register_get_dispatcher_range_handler, _get_dispatcher_range, pft_get_dispatcher_range)
PFT_REGISTER(pft_register_set_dispatcher_range_handler, _set_dispatcher_range, pft_set_dispatcher_range)
PFT_REGISTER(pft_register_get_file_size_handler, _get_file_size, pft_get_file_size)
PFT_REGISTER(pft_register_set_file_size_handler, _set_file_size, pft_set_file_size)
PFT_REGISTER(pft_register_get_data_buffer_handler, _get_data_buffer, pft_get_data_buffer)
PFT_REGISTER(pft_register_free_data_buffer_handler, _free_data_buffer, pft_free_data_buffer)
PFT_REGISTER(pft_register_put_data_handler, _put_data, pft_put_data)
PFT_REGISTER(pft_register_read_data_handler, _read_data, pft_read_data)
PFT_REGISTER(pft_register_notify_dispatch_data_finish_handler, _notify_dispatch_data_finish,
             pft_notify_dispatch_data_finish)
PFT_REGISTER(pft_register_get_file_type_handler, _get_file_type, pft_get_file_type)
PFT_REGISTER(pft_register_get_checked_range_list_handler, _get_checked_range_list,
             pft_get_checked_range_list)
#undef PFT_REGISTER

int32 common_pipe_change_range_handle(DATA_PIPE *pipe, const RANGE *range, BOOL flag) {
  if (!pipe) return SUCCESS;
  // The engine links are called directly, by the pipe's kind. Only the P2P link takes `flag`; for
  // HTTP and FTP it is dropped, and an unknown kind is left alone with SUCCESS.
  switch (pipe->_data_pipe_type) {
    case P2P_PIPE:
      return g_engine_links.p2p_pipe_change_ranges(pipe, range, flag);
    case HTTP_PIPE:
      return g_engine_links.http_pipe_change_ranges(pipe, range);
    case FTP_PIPE:
      return g_engine_links.ftp_pipe_change_ranges(pipe, range);
    default:
      return SUCCESS;
  }
}

// Identity, for pipes whose units are the dispatcher's. With either pointer null, nothing is
// written and the result is still SUCCESS.
int32 common_pipe_get_dispatcher_range(DATA_PIPE *, const RANGE *in, RANGE *out) {
  if (in && out) *out = *in;
  return SUCCESS;
}

int32 common_pipe_set_dispatcher_range(DATA_PIPE *, const RANGE *in, RANGE *out) {
  if (in && out) *out = *in;
  return SUCCESS;
}

// Fills the caller's struct and keeps only the pointer to the table, so the table has to outlive
// the interface.
int32 pi_init_pipe_interface(PIPE_INTERFACE *pi, uint32 type, int32 file_index, uint32 reserved,
                             PIPE_FUNCTION_TABLE *table) {
  if (!pi) return INVALID_ARGUMENT;
  pi->_type = type;
  pi->_file_index = file_index;
  pi->_reserved = reserved;
  pi->_table = table;
  return SUCCESS;
}

int32 pi_get_file_index(const PIPE_INTERFACE *pi) { return pi ? pi->_file_index : -1; }

// A missing pipe, interface, table or slot gives SUCCESS here and in most wrappers below, so a
// caller cannot tell an ignored call from a handled one.
int32 pi_pipe_change_range(DATA_PIPE *pipe, const RANGE *range, BOOL flag) {
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_change_range ? t->_change_range(pipe, range, flag) : SUCCESS;
}

// With no handler `out` is not written. Callers fill it beforehand, as to_dispatcher does.
int32 pi_pipe_get_dispatcher_range(DATA_PIPE *pipe, const RANGE *in, RANGE *out) {
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_get_dispatcher_range ? t->_get_dispatcher_range(pipe, in, out) : SUCCESS;
}

int32 pi_pipe_set_dispatcher_range(DATA_PIPE *pipe, const RANGE *in, RANGE *out) {
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_set_dispatcher_range ? t->_set_dispatcher_range(pipe, in, out) : SUCCESS;
}

// 0 stands both for a missing handler and for a handler that reports 0.
uint64 pi_get_file_size(DATA_PIPE *pipe) {
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_get_file_size ? t->_get_file_size(pipe) : 0;
}

int32 pi_set_file_size(DATA_PIPE *pipe, uint64 size) {
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_set_file_size ? t->_set_file_size(pipe, size) : SUCCESS;
}

// The pool is the fallback only for a pipe without an interface; note that it takes length and
// buffer in the opposite order. A bound interface decides alone, and if its slot is empty, buffer
// and length stay as the caller set them.
int32 pi_get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 *length) {
  if (!pipe || !pipe->_interface) return dm_get_buffer_from_data_buffer(length, buffer);
  PIPE_FUNCTION_TABLE *t = pipe->_interface->_table;
  return t && t->_get_data_buffer ? t->_get_data_buffer(pipe, buffer, length) : SUCCESS;
}

// Chooses the way back by the same test as pi_get_data_buffer, but at the time of the free: a
// buffer got through an interface goes to the pool if the interface has been unbound since.
int32 pi_free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32 length) {
  if (!pipe || !pipe->_interface) {
    dm_free_buffer_to_data_buffer(length, buffer);
    return SUCCESS;
  }
  PIPE_FUNCTION_TABLE *t = pipe->_interface->_table;
  return t && t->_free_data_buffer ? t->_free_data_buffer(pipe, buffer, length) : SUCCESS;
}

// The pool gets the buffer back by buffer_length, its full size, and not by data_length, which
// covers only the bytes put.
int32 pi_put_data(DATA_PIPE *pipe, const RANGE *range, char **buffer, uint32 data_length,
                  uint32 buffer_length, RESOURCE *res) {
  if (!pipe || !pipe->_interface) {
    // A pipe its task let go: the bytes go back to the pool.
    dm_free_buffer_to_data_buffer(buffer_length, buffer);
    return SUCCESS;
  }
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_put_data ? t->_put_data(pipe, range, buffer, data_length, buffer_length, res) : SUCCESS;
}

int32 pi_notify_dispatch_data_finish(DATA_PIPE *pipe) {
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_notify_dispatch_data_finish ? t->_notify_dispatch_data_finish(pipe) : SUCCESS;
}

int32 pi_get_file_type(DATA_PIPE *pipe) {
  PIPE_FUNCTION_TABLE *t = table_of(pipe);
  return t && t->_get_file_type ? t->_get_file_type(pipe) : 0;
}

// None has its own value, 5, because 0 already means PIPE_INTERFACE_TASK.
uint32 pi_get_pipe_interface_type(DATA_PIPE *pipe) {
  return pipe && pipe->_interface ? pipe->_interface->_type : PIPE_INTERFACE_NONE;
}

int32 init_pipe_info(DATA_PIPE *pipe, PIPE_TYPE type, RESOURCE *res, struct tagDATA_MANAGER *dm) {
  if (!pipe) return INVALID_ARGUMENT;
  // This wipes the interface pointer and the list heads too. Bind the interface after this call,
  // and run uninit_pipe_info before reusing a pipe, or the nodes of its range lists are lost.
  memset(pipe, 0, sizeof(*pipe));
  pipe->_data_pipe_type = type;
  // Both capability flags start set, so the dispatcher takes a new pipe as seekable and bounded
  // until one is cleared.
  pipe->_is_support_range = 1;
  pipe->_is_ftp_logined = 1;
  pipe->_pipe_state = PIPE_IDLE;
  range_list_init(&pipe->_can_download_ranges);
  range_list_init(&pipe->_uncomplete_ranges);
  // 0 would be a valid time, so -1 marks a pipe that has not transferred; the dispatcher's age
  // test skips negative stamps.
  pipe->_transfer_stamp = -1;
  pipe->_res = res;
  pipe->_data_manager = dm;
  return SUCCESS;
}

namespace {
// Raised by dp_close_begun and lowered by dp_close_done. The two must be paired one to one, or the
// count never returns to 0. Being atomic, it can be read from another thread.
std::atomic<int32> g_closing_pipes{0};
}  // namespace

void dp_close_begun(void) { g_closing_pipes.fetch_add(1); }
void dp_close_done(void) { g_closing_pipes.fetch_sub(1); }
int32 dp_closing_pipe_count(void) { return g_closing_pipes.load(); }

namespace {

// Engine thread only. Few pipes wait at once, so a flat list is walked.
struct BufferWaiter {
  DATA_PIPE *pipe;
  void (*on_free)(DATA_PIPE *);
};
// Entries hold bare pipe pointers, so a pipe has to leave this list before its memory goes;
// uninit_pipe_info sees to that.
std::vector<BufferWaiter> g_buffer_waiters;

}  // namespace

void dp_wait_for_free_buffer(DATA_PIPE *pipe, void (*on_free)(DATA_PIPE *)) {
  // The pool sits below the pipes, so the pipes hand it their call rather than the pool calling up.
  dm_set_buffer_freed_call(dp_buffers_freed);
  // Dropping an earlier entry keeps one wait per pipe: asking twice replaces the callback and does
  // not lead to two calls.
  dp_forget_buffer_wait(pipe);
  g_buffer_waiters.push_back({pipe, on_free});
}

void dp_forget_buffer_wait(DATA_PIPE *pipe) {
  std::erase_if(g_buffer_waiters, [pipe](const BufferWaiter &w) { return w.pipe == pipe; });
}

void dp_buffers_freed(void) {
  // This runs when buffers are freed, so the usual case of no waiters leaves early.
  if (g_buffer_waiters.empty()) return;
  // Each waiter is told once; one that finds no buffer again waits anew.
  std::vector<BufferWaiter> told;
  // The swap empties the shared list before any callback runs. A callback that waits again then
  // pushes to the fresh list and not to the vector being walked, which could reallocate under the
  // loop. Forgetting a wait does not reach this local batch, so a callback should do no more than
  // schedule.
  told.swap(g_buffer_waiters);
  for (const BufferWaiter &w : told) w.on_free(w.pipe);
}

int32 uninit_pipe_info(DATA_PIPE *pipe) {
  if (!pipe) return INVALID_ARGUMENT;
  // The wait goes first, so no later free can call back into a pipe that is finished.
  dp_forget_buffer_wait(pipe);
  range_list_clear(&pipe->_can_download_ranges);
  range_list_clear(&pipe->_uncomplete_ranges);
  return SUCCESS;
}

// Clearing the flag also cancels the wait. Setting it registers nothing: dp_wait_for_free_buffer
// is a separate call.
int32 pipe_set_err_get_buffer(DATA_PIPE *pipe, BOOL flag) {
  if (!pipe) return INVALID_ARGUMENT;
  pipe->_is_err_get_buffer = flag ? 1 : 0;
  if (!flag) dp_forget_buffer_wait(pipe);
  return SUCCESS;
}

BOOL pipe_is_err_get_buffer(DATA_PIPE *pipe) { return pipe && pipe->_is_err_get_buffer ? TRUE : FALSE; }

int32 dp_set_pipe_interface(DATA_PIPE *pipe, PIPE_INTERFACE *pi) {
  if (!pipe) return INVALID_ARGUMENT;
  pipe->_interface = pi;
  return SUCCESS;
}

int32 dp_get_pipe_file_index(DATA_PIPE *pipe) {
  return pipe && pipe->_interface ? pipe->_interface->_file_index : -1;
}

int32 dp_get_download_range(DATA_PIPE *pipe, RANGE *out) {
  if (!pipe || !out) return INVALID_ARGUMENT;
  // An empty range is answered as {0, 0} without translation, since a shifting interface could
  // turn it into a nonzero index.
  if (pipe->_download_range._num == 0) {
    *out = RANGE{0, 0};
    return SUCCESS;
  }
  to_dispatcher(pipe, &pipe->_download_range, out);
  return SUCCESS;
}

int32 dp_set_download_range(DATA_PIPE *pipe, const RANGE *range) {
  if (!pipe || !range) return INVALID_ARGUMENT;
  to_pipe(pipe, range, &pipe->_download_range);
  return SUCCESS;
}

int32 dp_clear_download_range(DATA_PIPE *pipe) {
  if (!pipe) return INVALID_ARGUMENT;
  pipe->_download_range = RANGE{0, 0};
  return SUCCESS;
}

int32 dp_add_can_download_ranges(DATA_PIPE *pipe, const RANGE *range) {
  if (!pipe || !range) return INVALID_ARGUMENT;
  RANGE r;
  to_pipe(pipe, range, &r);
  return sd_pass_err(range_list_add_range(&pipe->_can_download_ranges, &r, nullptr, nullptr));
}

uint32 dp_get_can_download_ranges_list_size(DATA_PIPE *pipe) {
  return pipe ? range_list_size(&pipe->_can_download_ranges) : 0;
}

int32 dp_clear_can_download_ranges_list(DATA_PIPE *pipe) {
  if (!pipe) return INVALID_ARGUMENT;
  return range_list_clear(&pipe->_can_download_ranges);
}

int32 dp_add_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range) {
  if (!pipe || !range) return INVALID_ARGUMENT;
  RANGE r;
  to_pipe(pipe, range, &r);
  return sd_pass_err(range_list_add_range(&pipe->_uncomplete_ranges, &r, nullptr, nullptr));
}

uint32 dp_get_uncomplete_ranges_list_size(DATA_PIPE *pipe) {
  return pipe ? range_list_size(&pipe->_uncomplete_ranges) : 0;
}

int32 dp_clear_uncomplete_ranges_list(DATA_PIPE *pipe) {
  if (!pipe) return INVALID_ARGUMENT;
  return range_list_clear(&pipe->_uncomplete_ranges);
}

// Reads the first range without removing it. An empty list also returns SUCCESS, with {0, 0}, so
// callers test _num.
int32 dp_get_uncomplete_ranges_head_range(DATA_PIPE *pipe, RANGE *out) {
  if (!pipe || !out) return INVALID_ARGUMENT;
  RANGE_LIST_NODE *head = pipe->_uncomplete_ranges._head_node;
  if (!head) {
    *out = RANGE{0, 0};
    return SUCCESS;
  }
  to_dispatcher(pipe, &head->_range, out);
  return SUCCESS;
}

int32 dp_delete_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range) {
  if (!pipe || !range) return INVALID_ARGUMENT;
  RANGE r;
  to_pipe(pipe, range, &r);
  return sd_pass_err(range_list_delete_range(&pipe->_uncomplete_ranges, &r, nullptr, nullptr));
}

int32 dp_adjust_uncomplete_2_can_download_ranges(DATA_PIPE *pipe) {
  if (!pipe) return INVALID_ARGUMENT;
  // Both lists are already in pipe units, so nothing is converted.
  return sd_pass_err(range_list_adjust(&pipe->_uncomplete_ranges, &pipe->_can_download_ranges));
}

int32 init_resource_info(RESOURCE *res, RESOURCE_TYPE type) {
  if (!res) return INVALID_ARGUMENT;
  // The level is read before the wipe and put back after it. The field must therefore hold a real
  // value, even 0, before the first init.
  uint32 level = res->_level;  // the resource kinds own it
  memset(res, 0, sizeof(*res));
  res->_resource_type = type;
  res->_max_retry_time = DEFAULT_RESOURCE_MAX_RETRY;
  res->_level = level;
  return SUCCESS;
}

int32 uninit_resource_info(RESOURCE *) { return SUCCESS; }

// From here on the resource pointer is not checked, unlike in the pipe functions above: callers
// pass a live resource.
int32 get_resource_type(RESOURCE *res) { return int32(res->_resource_type); }
int32 get_resource_state(RESOURCE *res) { return int32(res->_resource_state); }

int32 set_resource_state(RESOURCE *res, int32 state) {
  res->_resource_state = uint32(state);
  return SUCCESS;
}

uint32 get_resource_level(RESOURCE *res) { return res->_level; }

int32 set_resource_level(RESOURCE *res, uint32 level) {
  res->_level = level;
  return SUCCESS;
}

int32 set_resource_err_code(RESOURCE *res, uint32 code) {
  res->_err_code = code;
  return SUCCESS;
}

int32 set_resource_max_retry_time(RESOURCE *res, uint32 times) {
  res->_max_retry_time = times;
  return SUCCESS;
}

// Returns the count after the increment, so the first error gives 1.
uint32 inc_resource_error_times(RESOURCE *res) { return ++res->_error_blocks; }
