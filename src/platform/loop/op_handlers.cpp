// Operation handlers: socket ones try once or loop until the socket would block; file ones run to
// the end of their span (a reserving open one growth step a call).
#include "platform/loop/op_handlers.h"

#include <atomic>

#include "platform/files/sd_file.h"
#include "platform/loop/sd_thread.h"
#include "platform/sd_errcode.h"

namespace {

// Dispatches an operation message to the handler its type's index selects and makes the socket or
// file call behind it. handle_msg passes io_flag through, and the handler leaves it at 1 when the
// operation has ended or 0 when the same message must be run again. Progress lives in the
// message's parameter block, so a repeated call resumes from there. The atomic byte totals are
// shared by the handlers, the batched count at the end and the getters.
typedef int32 (*op_handler)(MSG_INFO *info, int32 *io_flag);

// Running totals modulo 2^32 that nothing here resets, so a rate comes from the unsigned
// difference of two samples.
std::atomic<uint32> g_tcp_recved{0};
std::atomic<uint32> g_udp_recved{0};
std::atomic<uint32> g_tcp_sent{0};
std::atomic<uint32> g_udp_sent{0};

void _add(std::atomic<uint32> &total, int32 bytes) {
  // Relaxed order is enough: the add must be atomic because more than one thread counts, but no
  // other data is published through the totals.
  total.fetch_add(static_cast<uint32>(bytes), std::memory_order_relaxed);
}

// ---- socket handlers --------------------------------------------------------------------------

int32 op_accept_handler(MSG_INFO *info, int32 *io_flag) {
  OP_PARA_ACCEPT *para = static_cast<OP_PARA_ACCEPT *>(info->_operation_parameter);
  int32 ret = sd_accept(info->_device_id, &para->_socket, &para->_addr);
  *io_flag = ret == SD_WOULD_BLOCK ? 0 : 1;
  return ret;
}

// Resumes behind what earlier calls stored and reads until the expected size is reached or, in
// one-shot mode, until the first bytes arrive. With 100 of 300 bytes received before blocking, the
// next call reads at buffer + 100 with room for 200.
int32 op_recv_handler(MSG_INFO *info, int32 *io_flag) {
  OP_PARA_CONNSOCK_RW *para = static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter);
  *io_flag = 1;
  // A request already satisfied must not reach sd_recv: a zero-length receive can give 0 bytes,
  // which further down means that the peer closed.
  if (para->_operated_size >= para->_expect_size || (para->_oneshot && para->_operated_size > 0)) return SUCCESS;
  for (;;) {
    int32 got = 0;
    int32 ret = sd_recv(info->_device_id, para->_buffer + para->_operated_size,
                        static_cast<int32>(para->_expect_size - para->_operated_size), &got);
    if (ret == SD_WOULD_BLOCK) {
      *io_flag = 0;
      return SD_WOULD_BLOCK;
    }
    if (ret != SUCCESS) return ret;
    para->_operated_size += static_cast<uint32>(got);
    _add(g_tcp_recved, got);
    // Zero bytes with SUCCESS is the end of the stream. Bytes from earlier rounds stay counted in
    // _operated_size even though the operation ends with this code.
    if (got == 0) return SOCKET_CLOSED_BY_PEER;
    if (para->_oneshot || para->_operated_size >= para->_expect_size) return SUCCESS;
  }
}

// Mirrors op_recv_handler: _operated_size marks what the socket has accepted so far, so after
// blocking only the unsent tail is offered again.
int32 op_send_handler(MSG_INFO *info, int32 *io_flag) {
  OP_PARA_CONNSOCK_RW *para = static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter);
  *io_flag = 1;
  if (para->_operated_size >= para->_expect_size || (para->_oneshot && para->_operated_size > 0)) return SUCCESS;
  while (para->_operated_size < para->_expect_size) {
    int32 sent = 0;
    int32 ret = sd_send(info->_device_id, para->_buffer + para->_operated_size,
                        static_cast<int32>(para->_expect_size - para->_operated_size), &sent);
    if (ret == SD_WOULD_BLOCK) {
      *io_flag = 0;
      return SD_WOULD_BLOCK;
    }
    if (ret != SUCCESS) return ret;
    para->_operated_size += static_cast<uint32>(sent);
    _add(g_tcp_sent, sent);
    if (para->_oneshot && sent > 0) return SUCCESS;
  }
  return SUCCESS;
}

}  // namespace

int32 op_recvfrom_handler(MSG_INFO *info, int32 *io_flag) {
  OP_PARA_NOCONNSOCK_RW *para = static_cast<OP_PARA_NOCONNSOCK_RW *>(info->_operation_parameter);
  *io_flag = 1;
  // One datagram is the whole operation, so there is no resuming: a count above 0 means it is
  // done, and a second receive would overwrite the buffer.
  if (para->_operated_size > 0) return SUCCESS;
  int32 got = 0;
  int32 ret = sd_recvfrom(info->_device_id, para->_buffer, static_cast<int32>(para->_expect_size),
                          &para->_sockaddr, &got);
  para->_operated_size = static_cast<uint32>(got);
  _add(g_udp_recved, got);
  // Only an empty result that would block is tried again. Zero bytes with SUCCESS, as for an empty
  // datagram, finishes the operation, and so does an error.
  if (got == 0 && ret == SD_WOULD_BLOCK) *io_flag = 0;
  return ret;
}

int32 op_sendto_handler(MSG_INFO *info, int32 *io_flag) {
  OP_PARA_NOCONNSOCK_RW *para = static_cast<OP_PARA_NOCONNSOCK_RW *>(info->_operation_parameter);
  *io_flag = 1;
  if (para->_operated_size > 0) return SUCCESS;
  int32 sent = 0;
  int32 ret = sd_sendto(info->_device_id, para->_buffer, static_cast<int32>(para->_expect_size),
                        &para->_sockaddr, &sent);
  // Whatever was sent is recorded even beside an error, and a count above 0 keeps a repeated call
  // from sending the datagram twice.
  para->_operated_size = static_cast<uint32>(sent);
  _add(g_udp_sent, sent);
  if (sent == 0 && ret == SD_WOULD_BLOCK) *io_flag = 0;
  return ret;
}

namespace {

int32 op_conn_handler(MSG_INFO *info, int32 *io_flag) {
  // A call with 0 comes after readiness, when the connect attempt has ended either way. The
  // socket's own error then tells the outcome, so no second connect is made.
  if (*io_flag == 0) {
    *io_flag = 1;
    return get_socket_error(info->_device_id);
  }
  int32 ret = sd_connect(info->_device_id, static_cast<SD_SOCKADDR *>(info->_operation_parameter));
  *io_flag = ret == SD_WOULD_BLOCK ? 0 : 1;
  return ret;
}

int32 op_proxy_conn_handler(MSG_INFO *info, int32 *io_flag) {
  // Takes the same two steps as op_conn_handler: start the connect, then read the socket error
  // once it is ready.
  if (*io_flag == 0) {
    *io_flag = 1;
    return get_socket_error(info->_device_id);
  }
  int32 ret = sd_asyn_proxy_connect(info->_device_id, nullptr, 0, 0);
  *io_flag = ret == SD_WOULD_BLOCK ? 0 : 1;
  return ret;
}

void close_and_forget(MSG_INFO *info) {
  sd_close_ex(int32(info->_device_id));
  // The system reuses descriptor numbers, so a number kept after the close could later name
  // another file.
  info->_device_id = uint32(-1);
}

void *close_handler(void *arg) {
  // op_close_handler drops the thread id, so nobody joins this thread; detaching lets the system
  // reclaim it when it ends.
  sd_pthread_detach();
  sd_ignore_signal();
  sd_close_ex(int32(reinterpret_cast<intptr_t>(arg)));
  return nullptr;
}

}  // namespace

// ---- file handlers ----------------------------------------------------------------------------

// Every call grows the file by at most one step; the thread calls again while io_flag says so.
int32 op_open_handler(MSG_INFO *info, int32 *io_flag) {
  OP_PARA_FSOPEN *para = static_cast<OP_PARA_FSOPEN *>(info->_operation_parameter);
  // Opening, sizing and the disk check belong to the first call only. Growth calls arrive with 0
  // and go on with the descriptor kept in _device_id.
  if (*io_flag == 1) {
    // Set before the open, so a failed one leaves no stale descriptor in the message.
    info->_device_id = uint32(-1);
    int32 fd = -1;
    int32 ret = sd_open_ex(para->_filepath, int32(para->_open_option & 1), &fd);
    if (ret != SUCCESS) return ret;
    info->_device_id = uint32(fd);
    if (para->_reserved_size != 0) {
      ret = sd_filesize(fd, &para->_cur_filesize);
      if (ret != SUCCESS) {
        close_and_forget(info);
        return ret;
      }
      uint32 free_kb = 0;
      // The size test keeps the unsigned subtraction from wrapping. Reserving 1 GiB for an empty
      // file needs 1048576 + 102400 = 1150976 KB free. When the free space cannot be read, the
      // open goes on.
      if (sd_get_free_disk(para->_filepath, &free_kb) == SUCCESS && para->_cur_filesize < para->_reserved_size &&
          uint64(free_kb) < (para->_reserved_size - para->_cur_filesize) / 1024 + FS_FREE_MARGIN_KB) {
        close_and_forget(info);
        return INSUFFICIENT_DISK_SPACE;
      }
    }
  }
  *io_flag = 1;
  if (para->_reserved_size == 0) return SUCCESS;
  // With 10 MiB reserved, an existing file of 12 MiB is still accepted and left at its size; one
  // byte more is refused.
  if (para->_cur_filesize > para->_reserved_size + FS_RESERVE_SLACK) {
    close_and_forget(info);
    return FILE_TOO_LARGE_TO_RESERVE;
  }
  if (para->_cur_filesize >= para->_reserved_size) return SUCCESS;
  const int32 ret = sd_enlarge_file(int32(info->_device_id), para->_reserved_size, &para->_cur_filesize);
  if (ret != SUCCESS) return ret;
  // Here 0 asks for another growth step rather than for readiness; _cur_filesize carries the
  // progress between the calls.
  if (para->_cur_filesize < para->_reserved_size) *io_flag = 0;
  return SUCCESS;
}

// Reads and writes the rest of the span, one call after another; a read that gets nothing has
// reached the end of the file. Writes are not synced here: whoever records them as stored syncs
// the file first, once for many writes.
static int32 transfer(MSG_INFO *info, bool write) {
  OP_PARA_FSRW *para = static_cast<OP_PARA_FSRW *>(info->_operation_parameter);
  while (para->_operated_size < para->_expect_size) {
    const int32 fd = int32(info->_device_id);
    char *at = para->_buffer + para->_operated_size;
    const uint32 rest = para->_expect_size - para->_operated_size;
    // Buffer and file positions advance together: an operation at offset 4096 with 1000 bytes done
    // goes on at 5096.
    const uint64 offset = para->_operating_offset + para->_operated_size;
    uint32 count = 0;
    const int32 ret = write ? sd_pwrite_write_back(fd, at, rest, offset, &count) : sd_pread(fd, at, rest, offset, &count);
    if (ret != SUCCESS) return ret;
    // Also returned after a partial read, so _operated_size tells how many bytes of the buffer are
    // valid.
    if (count == 0 && !write) return FILE_READ_AT_END;
    para->_operated_size += count;
  }
  return SUCCESS;
}

int32 op_read_handler(MSG_INFO *info, int32 *io_flag) {
  *io_flag = 1;
  return transfer(info, false);
}

int32 op_write_handler(MSG_INFO *info, int32 *io_flag) {
  *io_flag = 1;
  return transfer(info, true);
}

// Closing may block on the disk, so it happens on a short-lived thread of its own.
int32 op_close_handler(MSG_INFO *info, int32 *io_flag) {
  *io_flag = 1;
  THREAD_ID thread;
  // The descriptor travels inside the pointer value, so the thread never touches the message,
  // which may be gone by then. SUCCESS means that the thread started, not that the file is closed.
  return sd_create_task(close_handler, FS_CLOSE_THREAD_STACK,
                        reinterpret_cast<void *>(intptr_t(int32(info->_device_id))), &thread);
}

namespace {
// Position is the contract: index n runs entry n - 1, so 5 is op_recvfrom_handler and 8 is
// op_open_handler. An entry inserted in the middle would shift every later operation.
const op_handler g_handler_table[] = {
    op_proxy_conn_handler, op_accept_handler,   op_recv_handler, op_send_handler,
    op_recvfrom_handler,   op_sendto_handler,   op_conn_handler,
    op_open_handler,       op_read_handler,     op_write_handler, op_close_handler,
};
}  // namespace

int32 handle_msg(MSG *msg, int32 *io_flag) {
  uint32 index = msg->_msg_info._operation_type & OP_INDEX_MASK;
  // Index 0 carries no operation and succeeds at once; it must not reach the lookup, where index -
  // 1 would wrap.
  if (index == 0) {
    *io_flag = 1;
    return SUCCESS;
  }
  if (index > OP_INDEX_MAX) {
    *io_flag = 1;
    return BAD_MSG;
  }
  // Indices start at 1, so with 11 entries 11 is still valid and the test is > rather than >=. It
  // guards the table if OP_INDEX_MAX is ever larger.
  if (index > sizeof(g_handler_table) / sizeof(g_handler_table[0])) {
    *io_flag = 1;
    return SOCKET_REACTOR_ERR_3;
  }
  return g_handler_table[index - 1](&msg->_msg_info, io_flag);
}

uint32 socket_tcp_device_recved_bytes(void) { return g_tcp_recved.load(std::memory_order_relaxed); }
uint32 socket_udp_device_recved_bytes(void) { return g_udp_recved.load(std::memory_order_relaxed); }
uint32 socket_tcp_device_send_bytes(void) { return g_tcp_sent.load(std::memory_order_relaxed); }
uint32 socket_udp_device_send_bytes(void) { return g_udp_sent.load(std::memory_order_relaxed); }

void socket_udp_device_count(uint32 recved, uint32 sent) {
  // These are two separate adds, so a reader may see the received bytes before the sent ones.
  g_udp_recved.fetch_add(recved, std::memory_order_relaxed);
  g_udp_sent.fetch_add(sent, std::memory_order_relaxed);
}
