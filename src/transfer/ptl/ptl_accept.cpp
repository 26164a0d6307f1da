// The TCP listener and the accept entries. An entry reads the 9-byte head of the first command,
// checks the version, reads the rest into its own buffer and then either finishes a TCP broker
// (command 132) or hands the connection and the command to the peer pipe module.
#include "transfer/ptl/ptl_accept.h"

#include "platform/files/settings.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_set.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/text/sd_utility.h"
#include "transfer/ptl/ptl_internal.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/ptl/ptl_udp_cmd.h"
#include "transfer/ptl/ptl_wire.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"

namespace {

// Takes in incoming connections and keeps each in an accept entry until its first command shows
// where it belongs. An accepted socket goes from _on_accept through ptl_accept_tcp_socket to a
// first read, and the passive callbacks then drive the entry through _after_head and _hand_over. A
// UDT entry joins at the connect callback instead. Listeners, entries and closing devices live in
// file-wide state without locks. Closing has two steps: whatever still has cancelled operations
// waits in a closing list or set for its last completion, or for ptl_forget_listener.
struct Listener {
  SOCKET sock;
  Listener *next_closing;
};

Listener *g_listener = nullptr;
// Stopped listeners waiting for their cancelled accept.
Listener *g_closing = nullptr;
uint32 g_closing_listeners = 0;
SET g_entries = {};
// Devices of dropped entries whose close waits for cancellations; their close notice frees them.
SET g_closing_devices = {};
bool g_entries_ready = false;

// Besides routing events, the address of this table marks a device as still owned by its entry:
// _hand_over compares against it to see whether the peer pipe module has taken the device.
const PTL_DEVICE_CALLBACKS kPassiveTable = {ptl_passive_connect_callback, ptl_passive_send_callback,
                                            ptl_passive_recv_callback,    nullptr,
                                            nullptr,                      ptl_passive_close_callback};

int32 _entry_comp(void *a, void *b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

void _ensure_entries() {
  if (g_entries_ready) return;
  set_init(&g_entries, _entry_comp);
  set_init(&g_closing_devices, _entry_comp);
  g_entries_ready = true;
}

PTL_ACCEPT_ENTRY *_entry_of(PTL_DEVICE *device) {
  return device != nullptr ? static_cast<PTL_ACCEPT_ENTRY *>(device->_user_data) : nullptr;
}

// The entry becomes its device's _user_data, which is how the callbacks get back from a device to
// its entry. On success g_entries holds the entry until ptl_drop_accept_entry removes it.
int32 _new_entry(PTL_CONNECT_TYPE type, PTL_ACCEPT_ENTRY **out) {
  _ensure_entries();
  void *room = nullptr;
  SD_CHECK(sd_malloc(sizeof(PTL_ACCEPT_ENTRY), &room));
  sd_memset(room, 0, sizeof(PTL_ACCEPT_ENTRY));
  PTL_ACCEPT_ENTRY *entry = static_cast<PTL_ACCEPT_ENTRY *>(room);
  int32 ret = ptl_create_device(&entry->_device, entry, &kPassiveTable);
  if (ret == SUCCESS) ret = set_insert_node(&g_entries, entry);
  if (ret != SUCCESS) {
    ptl_destroy_device(entry->_device);
    sd_free(entry);
    return ret;
  }
  entry->_device->_connect_type = type;
  *out = entry;
  return SUCCESS;
}

// Appends behind the bytes already held and passes the room left as the limit: after a 9-byte head
// the read starts at _buffer + 9 with 394 of the 403 bytes free.
int32 _read_more(PTL_ACCEPT_ENTRY *entry, uint32 wanted) {
  return ptl_recv_cmd(entry->_device, entry->_buffer + entry->_recved, wanted,
                      PTL_ACCEPT_BUFFER_SIZE - entry->_recved);
}

// Serves both a listener stopped earlier, which is unlinked from g_closing, and one cancelled
// while still current, which is not in that list and leaves the count alone.
void _on_listen_closed(Listener *l) {
  if (g_listener == l) g_listener = nullptr;
  for (Listener **link = &g_closing; *link != nullptr; link = &(*link)->next_closing) {
    if (*link == l) {
      *link = l->next_closing;
      --g_closing_listeners;
      break;
    }
  }
  sd_free(l);
}

int32 _post_accept(Listener *l);

// Runs for each finished accept and posts the next one, also after an ordinary error, so one
// failed accept does not end listening. A listener that is no longer g_listener counts as stopped
// even if its accept succeeded; it is freed once pending is 0, because until then another
// completion will still use it.
int32 _on_accept(int32 errcode, uint32 pending, SOCKET conn, void *user_data) {
  Listener *l = static_cast<Listener *>(user_data);
  // The accepted socket is only meaningful on success.
  if (errcode == MSG_CANCELLED || g_listener != l) {
    if (errcode == SUCCESS && conn != INVALID_SOCKET) socket_proxy_close(conn);
    BOOL closed = FALSE;
    if (pending == 0 && l->sock != INVALID_SOCKET) socket_proxy_close_when_idle(l->sock, DEVICE_SOCKET_TCP, &closed);
    if (pending == 0) _on_listen_closed(l);
    return SUCCESS;
  }
  // A failure from ptl_accept_tcp_socket means the socket was not taken over, so it is closed
  // here; after SUCCESS it must not be touched.
  if (errcode == SUCCESS && conn != INVALID_SOCKET && ptl_accept_tcp_socket(conn, PTL_CONNECT_ACCEPTED_TCP) != SUCCESS) {
    socket_proxy_close(conn);
  }
  return _post_accept(l);
}

int32 _post_accept(Listener *l) { return socket_proxy_accept(l->sock, _on_accept, l); }

int32 _open_listener(Listener *l) {
  SD_CHECK(socket_proxy_create(&l->sock, SOCKET_KIND_TCP));
  int32 port = PTL_DEFAULT_TCP_PORT;
  settings_get_int_item("ptl_setting.tcp_port", &port);
  SD_SOCKADDR addr = {SD_AF_INET, sd_htons(static_cast<uint16>(port)), 0};
  int32 ret = socket_proxy_bind(l->sock, &addr);
  SD_SOCKADDR bound = addr;
  // The port published below is the one really bound: with 0 configured the system picks a port,
  // and only getsockname knows it. If that query fails, the configured address stands in.
  if (ret == SUCCESS && sd_getsockname(l->sock, &bound) != SUCCESS) bound = addr;
  if (ret == SUCCESS) ret = socket_proxy_listen(l->sock, PTL_LISTEN_BACKLOG);
  if (ret == SUCCESS) ret = _post_accept(l);
  if (ret == SUCCESS) ptl_set_local_tcp_port(sd_ntohs(bound._sin_port));
  return ret;
}

// The first command is whole: a 132 finishes a TCP broker, anything else goes to the peer pipe
// module, which takes the device over by giving it its own callback table.
void _hand_over(PTL_ACCEPT_ENTRY *entry) {
  if (uint8(entry->_buffer[PTL_CONTROL_HEAD_LEN - 1]) == PTL_CMD_TRANSFER_LAYER_CONTROL) {
    PTL_TRANSFER_LAYER_CONTROL_CMD cmd = {};
    if (ptl_extract_transfer_layer_control_cmd(entry->_buffer, entry->_recved, &cmd) == SUCCESS) {
      // Stored before the answer is sent, because ptl_passive_send_callback uses it to find the
      // waiting broker. The entry stays alive until that callback; an unknown or withdrawn
      // sequence number falls through to the drop.
      entry->_request_num = cmd._seq;
      if (ptl_active_tcp_broker_device(cmd._seq) != nullptr &&
          ptl_send_transfer_layer_control_resp_cmd(entry->_device, 1) == SUCCESS) {
        return;
      }
    }
    ptl_drop_accept_entry(entry);
    return;
  }
  PTL_DEVICE *device = entry->_device;
  if (g_ptl_links._p2p_accept != nullptr) g_ptl_links._p2p_accept(device, entry->_buffer, entry->_recved);
  // Clearing the pointer makes the drop free the entry alone and leave the connection to its new
  // owner. The device must still exist when the module returns, since its table is read here.
  if (device->_table != &kPassiveTable) entry->_device = nullptr;
  ptl_drop_accept_entry(entry);
}

void _after_head(PTL_ACCEPT_ENTRY *entry) {
  uint32 total = 0;
  if (ptl_accept_first_command_size(entry->_buffer, entry->_recved, &total) != SUCCESS) {
    ptl_drop_accept_entry(entry);
    return;
  }
  // A command may consist of the head alone: a length field of 1 gives a total of 9, and there is
  // nothing more to read.
  if (total == entry->_recved) {
    _hand_over(entry);
  } else if (_read_more(entry, uint32(total) - entry->_recved) != SUCCESS) {
    ptl_drop_accept_entry(entry);
  }
}

}  // namespace

// Reads the version and then the length, which counts the bytes after these two 4-byte fields.
// Accepted lengths run from 1 (total 9, just the head) to 395 (total 403, a full buffer), so the
// second read cannot overrun the entry.
int32 ptl_accept_first_command_size(const char *head, uint32 len, uint32 *total) {
  if (head == nullptr || total == nullptr || len < uint32(PTL_CONTROL_HEAD_LEN)) return -1;
  ptl_wire::Reader r = {const_cast<char *>(head), PTL_CONTROL_HEAD_LEN, false, 0};
  const uint32 version = r.u32();
  // Widened before the 8 is added, so a length near 2^32 stays large and fails the upper bound
  // instead of wrapping to a small number.
  const uint64 size = uint64(r.u32()) + 8;
  if (version < uint32(PTL_ACCEPT_MIN_VERSION) || version > uint32(PTL_ACCEPT_MAX_VERSION)) return -1;
  if (size < uint64(PTL_CONTROL_HEAD_LEN) || size > uint64(PTL_ACCEPT_BUFFER_SIZE)) return -1;
  *total = uint32(size);
  return SUCCESS;
}

int32 ptl_start_listener(void) {
  _ensure_entries();
  if (g_listener != nullptr) return SUCCESS;
  void *room = nullptr;
  SD_CHECK(sd_malloc(sizeof(Listener), &room));
  Listener *l = static_cast<Listener *>(room);
  *l = {INVALID_SOCKET, nullptr};
  const int32 ret = _open_listener(l);
  if (ret != SUCCESS) {
    if (l->sock != INVALID_SOCKET) socket_proxy_close(l->sock);
    sd_free(l);
    return ret;
  }
  // Set after the first accept is posted. _on_accept treats any other listener as stopped, so it
  // has to run later from the loop and not from inside socket_proxy_accept.
  g_listener = l;
  return SUCCESS;
}

int32 ptl_stop_listener(void) {
  // Each drop erases its entry from the set, which is what ends this loop. Entries go even when no
  // listener is running, since UDT entries do not depend on one.
  if (g_entries_ready) {
    while (set_size(&g_entries) > 0) ptl_drop_accept_entry(static_cast<PTL_ACCEPT_ENTRY *>(SET_BEGIN(g_entries)->_data));
  }
  Listener *l = g_listener;
  if (l == nullptr) return SUCCESS;
  g_listener = nullptr;
  if (l->sock == INVALID_SOCKET) {
    sd_free(l);
    return SUCCESS;
  }
  // The cancelled accept closes the socket and frees the record.
  BOOL closed = FALSE;
  socket_proxy_close_when_idle(l->sock, DEVICE_SOCKET_TCP, &closed);
  if (closed) {
    sd_free(l);
  } else {
    // Cleared from g_listener but still needed by the pending accept, the record moves to the
    // closing list, where ptl_listener_closing counts it and _on_listen_closed finds it.
    l->next_closing = g_closing;
    g_closing = l;
    ++g_closing_listeners;
  }
  return SUCCESS;
}

uint32 ptl_listener_closing(void) { return g_closing_listeners; }

void ptl_forget_listener(void) {
  // The loop is gone: no cancelled accept comes back.
  while (g_closing != nullptr) {
    Listener *l = g_closing;
    g_closing = l->next_closing;
    socket_proxy_close(l->sock);
    sd_free(l);
  }
  g_closing_listeners = 0;
  // Nor any close notice: the dropped entries' devices go now, with their sockets.
  while (g_entries_ready && set_size(&g_closing_devices) > 0) {
    PTL_DEVICE *device = static_cast<PTL_DEVICE *>(SET_BEGIN(g_closing_devices)->_data);
    set_erase_node(&g_closing_devices, device);
    // The TCP device is released before the device that owns it, because no completion will arrive
    // to do it.
    if (device->_type == PTL_DEVICE_TCP) tcp_device_forget(static_cast<TCP_DEVICE *>(device->_device));
    ptl_destroy_device(device);
  }
  if (g_listener == nullptr) return;
  if (g_listener->sock != INVALID_SOCKET) socket_proxy_close(g_listener->sock);
  sd_free(g_listener);
  g_listener = nullptr;
}

// The result tells who owns the socket: on an error the caller still has to close it, on SUCCESS
// it belongs to the entry, even if the first read failed and the entry is already gone.
int32 ptl_accept_tcp_socket(SOCKET sock, PTL_CONNECT_TYPE type) {
  PTL_ACCEPT_ENTRY *entry = nullptr;
  SD_CHECK(_new_entry(type, &entry));
  TCP_DEVICE *tcp = nullptr;
  int32 ret = tcp_device_create(&tcp, sock, entry->_device);
  if (ret != SUCCESS) {
    ptl_drop_accept_entry(entry);
    return ret;
  }
  entry->_device->_type = PTL_DEVICE_TCP;
  entry->_device->_device = tcp;
  ret = _read_more(entry, PTL_CONTROL_HEAD_LEN);
  // From here the socket is the entry's: a failure closes it with the entry.
  if (ret != SUCCESS) ptl_drop_accept_entry(entry);
  return SUCCESS;
}

// No read is posted here; ptl_passive_connect_callback does that once the caller's open has
// succeeded. On failure the entry is dropped and the caller's pointer set back to null.
int32 ptl_new_udt_accept_entry(PTL_CONNECT_TYPE type, uint16 local_port, uint16 remote_port, uint32 remote_hash,
                               PTL_ACCEPT_ENTRY **entry) {
  if (entry == nullptr) return INVALID_ARGUMENT;
  SD_CHECK(_new_entry(type, entry));
  const int32 ret = ptl_attach_udt_device((*entry)->_device, local_port, remote_port, remote_hash);
  if (ret != SUCCESS) {
    ptl_drop_accept_entry(*entry);
    *entry = nullptr;
  }
  return ret;
}

void ptl_drop_accept_entry(PTL_ACCEPT_ENTRY *entry) {
  if (entry == nullptr) return;
  if (g_entries_ready) set_erase_node(&g_entries, entry);
  // Lets a repeated broker request from the same peer be served again. A device that was taken
  // over is already null here, so its broker record stays until it ages out.
  if (entry->_device != nullptr && entry->_device->_connect_type == PTL_CONNECT_UDP_BROKERED) {
    ptl_passive_udp_broker_forget(entry->_request_num, entry->_peer_hash);
  }
  PTL_DEVICE *device = entry->_device;
  sd_free(entry);
  if (device == nullptr) return;
  // Events that arrive while the close is pending find no entry through _entry_of and return,
  // instead of reaching the memory freed above.
  device->_user_data = nullptr;
  if (ptl_close_device(device) != PTL_CLOSE_PENDING) {
    ptl_destroy_device(device);
    return;
  }
  // Its close notice frees it, or ptl_forget_listener when the loop dies first.
  set_insert_node(&g_closing_devices, device);
}

uint32 ptl_accept_entry_count(void) { return g_entries_ready ? set_size(&g_entries) : 0; }

int32 ptl_passive_connect_callback(int32 errcode, PTL_DEVICE *device) {
  PTL_ACCEPT_ENTRY *entry = _entry_of(device);
  if (entry == nullptr) return SUCCESS;
  if (errcode != SUCCESS || _read_more(entry, PTL_CONTROL_HEAD_LEN) != SUCCESS) ptl_drop_accept_entry(entry);
  return SUCCESS;
}

int32 ptl_passive_send_callback(int32 errcode, PTL_DEVICE *device, uint32) {
  PTL_ACCEPT_ENTRY *entry = _entry_of(device);
  if (entry == nullptr) return SUCCESS;
  // Only the 133 answer is ever sent from an entry: once it is out the connection moves to the
  // broker's device and the entry's own device, empty now, goes with the entry.
  if (errcode == SUCCESS) ptl_active_tcp_broker_done(entry->_request_num, device);
  ptl_drop_accept_entry(entry);
  return SUCCESS;
}

int32 ptl_passive_recv_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv) {
  PTL_ACCEPT_ENTRY *entry = _entry_of(device);
  if (entry == nullptr) return SUCCESS;
  if (errcode != SUCCESS) {
    ptl_drop_accept_entry(entry);
    return SUCCESS;
  }
  // Taken before the new bytes are counted: with 0 held and 9 arriving this is the head, while a
  // test afterwards would see 9 and treat the head as a whole command.
  const bool head_only = entry->_recved < uint32(PTL_CONTROL_HEAD_LEN);
  entry->_recved += had_recv;
  if (head_only) {
    _after_head(entry);
  } else {
    _hand_over(entry);
  }
  return SUCCESS;
}

int32 ptl_passive_close_callback(PTL_DEVICE *device) {
  if (device == nullptr) return SUCCESS;
  PTL_ACCEPT_ENTRY *entry = _entry_of(device);
  if (entry != nullptr) {
    // Detached first, so the drop does not close and destroy the device that is destroyed at the
    // end of this callback.
    entry->_device = nullptr;
    ptl_drop_accept_entry(entry);
  }
  if (g_entries_ready) set_erase_node(&g_closing_devices, device);
  return ptl_destroy_device(device);
}

void ptl_accept_register_ptl_links(void) {
  PTL_LINKS *l = &g_ptl_links;
  l->_steps[PTL_STEP_LISTENER]._init = ptl_start_listener;
  l->_steps[PTL_STEP_LISTENER]._uninit = ptl_stop_listener;
  l->_forget_listener = ptl_forget_listener;
}
