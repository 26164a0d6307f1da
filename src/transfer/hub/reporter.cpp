// Reports are fire-and-forget, yet none is lost to a connection the server already closed: the
// connection is kept while the server keeps it, and a command failing on a kept connection before
// any answer byte goes again at once on a new one without counting a send.
#include "transfer/hub/reporter.h"

#include <cstdio>
#include <cstring>

#include "engine/task/ec_call_block.h"
#include "engine/task/task_manager.h"
#include "platform/device/device_facts.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "transfer/hub/action_file.h"
#include "transfer/hub/hub_envelope.h"
#include "transfer/hub/hub_link.h"
#include "transfer/hub/reporter_cmd.h"
#include "transfer/socket/socket_proxy.h"

namespace {

// One queued post. _buffer holds the HTTP head and the packet together and belongs to the command,
// so _free_cmd releases both.
typedef struct tagREPORT_CMD {
  char *_buffer;
  uint32 _len;
  struct tagP2SP_TASK *_task;
  uint16 _cmd_id;
  // Counts failed sends; the free replay after a failure on a kept connection is left out.
  uint32 _send_count;
  uint32 _user_data;
  struct tagREPORT_CMD *_next;
} REPORT_CMD;

// One report hub's connection, its waiting commands and its receive buffer. At most one command is
// in flight, and it is held in _cur, outside the queue.
typedef struct tagREPORT_DEVICE {
  uint32 _kind;
  char _host[64];
  uint16 _port;
  SOCKET _sock;
  char *_buffer;
  uint32 _buffer_size;
  uint32 _recved;
  REPORT_CMD *_head;
  REPORT_CMD *_tail;
  REPORT_CMD *_cur;
  uint32 _retry_timer;
  // Set while a socket operation is out and its callback is still to come. Until then neither
  // _buffer nor the command in _cur may be freed.
  BOOL _op_out;
  // The current command went out on a connection that had served an earlier one; _network_error
  // uses this to grant the free replay.
  BOOL _reused;
  BOOL _server_closes;
} REPORT_DEVICE;

struct ReporterSetting {
  const char *addr_key;
  const char *port_key;
  const char *host;
  int32 port;
};

// Indexed by report kind like g_devices; the empty first row keeps kind and index equal.
constexpr ReporterSetting kSettings[4] = {
    {nullptr, nullptr, nullptr, 0},
    {"reporter_setting.shub_addr", "reporter_setting.shub_port", "report.lumeo.invalid", 3076},
    {"reporter_setting.stat_hub_addr", "reporter_setting.stat_hub_port", "stat.lumeo.invalid", 3076},
    {"reporter_setting.emb_hub_report_host", "reporter_setting.emb_hub_report_port", "emb.report.lumeo.invalid", 83},
};

REPORT_DEVICE g_devices[4];
BOOL g_inited = FALSE;
uint32 g_retry_times = 2;
uint32 g_interval = 600;
uint32 g_timer = 0;
uint32 g_ticks = 0;
uint32 g_next_tick_ms = 0;

void _execute(REPORT_DEVICE *dev);
void _network_error(REPORT_DEVICE *dev, int32 err);

REPORT_DEVICE *_device(uint32 kind) {
  return kind >= REPORT_KIND_SHUB && kind <= REPORT_KIND_EMB ? &g_devices[kind] : nullptr;
}

void _free_cmd(REPORT_CMD *cmd) {
  if (!cmd) return;
  sd_free(cmd->_buffer);
  sd_free(cmd);
}

int32 _on_tick(const MSG_INFO *, int32 errcode, int16, uint32, uint32);

// Keeps at most one tick timer: an earlier one is cancelled before the new one starts. A failed
// start leaves g_timer 0, so nobody cancels a timer that does not exist.
void _arm_timer(uint32 ms) {
  if (g_timer) cancel_timer(g_timer);
  g_timer = 0;
  g_next_tick_ms = ms;
  if (start_timer(_on_tick, 1, int32(ms), 0, nullptr, &g_timer) != SUCCESS) g_timer = 0;
}

int32 _on_tick(const MSG_INFO *, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED) return SUCCESS;
  // This timer has already fired; clearing its id first keeps _arm_timer from cancelling it.
  g_timer = 0;
  char peer_id[PEERID_SIZE];
  if (get_peerid(peer_id, PEERID_SIZE) == SUCCESS && sd_is_net_ok()) {
    // The count is tested before it is raised, so the first tick with a peer id and a network
    // reports the network. Idle ticks do not count.
    if (g_ticks++ % REPORT_NETWORK_EVERY == 0) reporter_mobile_network();
    reporter_from_file();
    _arm_timer(g_interval * 100);
  } else {
    _arm_timer(REPORT_IDLE_TICK_MS);
  }
  return SUCCESS;
}

// A cancel (a stop) drops the command in flight with its socket.
bool _cancelled(REPORT_DEVICE *dev, int32 err) {
  if (err != MSG_CANCELLED) return false;
  hub_link::close_socket(dev);
  _free_cmd(dev->_cur);
  dev->_cur = nullptr;
  dev->_recved = 0;
  // While the module runs, the next queued command follows. After a stop _execute would do
  // nothing, and the receive buffer is released instead.
  if (g_inited) {
    _execute(dev);
  } else {
    sd_free(dev->_buffer);  // the stop left it to this cancel
    dev->_buffer = nullptr;
    dev->_buffer_size = 0;
  }
  return true;
}

int32 _on_recv(int32 err, uint32, char *, uint32 n, void *user_data);

// With exactly set, the receive asks for that many bytes; with 0 it takes what arrives, up to the
// free space less one byte. The target address is worked out on each call, since _grow may have
// moved the buffer.
void _recv_more(REPORT_DEVICE *dev, uint32 exactly) {
  char *at = dev->_buffer + dev->_recved;
  if (exactly) {
    hub_link::post(
        dev, [&] { return socket_proxy_recv(dev->_sock, at, exactly, _on_recv, dev); }, _network_error);
  } else {
    hub_link::post(
        dev,
        [&] {
          return socket_proxy_uncomplete_recv(dev->_sock, at, dev->_buffer_size - 1 - dev->_recved, _on_recv, dev);
        },
        _network_error);
  }
}

int32 _on_send(int32 err, uint32, const char *, uint32, void *user_data) {
  REPORT_DEVICE *dev = hub_link::op_back<REPORT_DEVICE>(err, user_data, _cancelled, _network_error);
  if (!dev) return SUCCESS;
  // Clears what an earlier answer left, before the first receive for this command.
  std::memset(dev->_buffer, 0, dev->_buffer_size);
  dev->_recved = 0;
  _recv_more(dev, 0);
  return SUCCESS;
}

void _send(REPORT_DEVICE *dev) {
  dev->_server_closes = FALSE;
  // Must be zero before the send: _network_error takes a nonzero count as a sign that the server
  // has begun to answer.
  dev->_recved = 0;
  REPORT_CMD *cmd = dev->_cur;
  hub_link::post(
      dev, [&] { return socket_proxy_send(dev->_sock, cmd->_buffer, cmd->_len, _on_send, dev); }, _network_error);
}

int32 _on_connect(int32 err, uint32, void *user_data) {
  REPORT_DEVICE *dev = hub_link::op_back<REPORT_DEVICE>(err, user_data, _cancelled, _network_error);
  if (dev) _send(dev);
  return SUCCESS;
}

void _connect(REPORT_DEVICE *dev) {
  // A failure on this new connection must count as a send; a flag left set would let the command
  // be replayed without end.
  dev->_reused = FALSE;
  if (socket_proxy_create(&dev->_sock, SOCKET_KIND_TCP) != SUCCESS) {
    // Makes sure that the close in _network_error does not touch a socket that was never created.
    dev->_sock = INVALID_SOCKET;
    _network_error(dev, -1);
    return;
  }
  hub_link::post(
      dev, [&] { return socket_proxy_connect_by_domain(dev->_sock, dev->_host, dev->_port, _on_connect, dev); },
      _network_error);
}

void _execute(REPORT_DEVICE *dev) {
  // Safe to call after each event: it does nothing while a command is in flight, a retry wait runs
  // or the module is stopped.
  if (dev->_cur || dev->_retry_timer || !g_inited) return;
  // With nothing queued the connection is closed, so it is reused only when another command is
  // already waiting.
  if (!dev->_head) {
    hub_link::close_socket(dev);
    return;
  }
  dev->_cur = hub_link::pop(dev);
  hub_link::send_or_connect(dev, _connect, _send);
}

void _network_error(REPORT_DEVICE *dev, int32) {
  // Both facts are read before the close, which clears _reused, and before _recved is reset.
  const BOOL answer_seen = dev->_recved > 0;
  const BOOL reused = dev->_reused;
  hub_link::close_socket(dev);
  dev->_recved = 0;
  REPORT_CMD *cmd = dev->_cur;
  if (!cmd) return;
  // The command stays in _cur and its send count does not change. _connect clears _reused, so this
  // happens at most once per send.
  if (reused && !answer_seen && g_inited) {
    _connect(dev);
    return;
  }
  dev->_cur = nullptr;
  // With the default of 2, the first counted failure makes the count 1 and queues the command
  // again; the second makes it 2 and frees it. The requeued command goes to the tail, behind those
  // already waiting.
  if (++cmd->_send_count < g_retry_times && g_inited) {
    hub_link::push_back(dev, cmd);
    if (!dev->_retry_timer && start_timer(hub_link::on_retry_timer<REPORT_DEVICE, _execute>, 1, REPORT_RETRY_WAIT_MS, 0,
                                          dev, &dev->_retry_timer) != SUCCESS) {
      dev->_retry_timer = 0;
    }
  } else {
    _free_cmd(cmd);  // REPORTER_CMD_DROPPED
  }
  // While the wait runs, its timer restarts the queue. Without a timer, because the command was
  // dropped or the start failed, the queue must go on from here.
  if (!dev->_retry_timer) _execute(dev);
}

// Moves the bytes received so far into a larger buffer. Pointers into the old one are dead
// afterwards; if the allocation fails, the old buffer stays in place.
int32 _grow(REPORT_DEVICE *dev, uint32 size) {
  if (dev->_buffer_size >= size) return SUCCESS;
  void *mem = nullptr;
  SD_CHECK(sd_calloc(size, &mem));
  std::memcpy(mem, dev->_buffer, dev->_recved);
  sd_free(dev->_buffer);
  dev->_buffer = static_cast<char *>(mem);
  dev->_buffer_size = size;
  return SUCCESS;
}

// A whole answer is in: read it, move on. Bytes past the announced end are dropped with the
// connection, which must not be left half-read.
void _handle_answer(REPORT_DEVICE *dev, uint32 header_len, uint32 total) {
  // Has to come before _recved is reset, as the surplus test needs the count.
  dev->_server_closes = hub_header_says_close(dev->_buffer, header_len) || dev->_recved > total;
  char *packet = dev->_buffer + header_len;
  int32 len = int32(total - header_len);
  REPORT_ANSWER answer = {};
  // Answers from the EMB hub are read as they come; the other two kinds are decrypted first, which
  // also shortens len by the padding.
  int32 ret = dev->_kind == REPORT_KIND_EMB ? SUCCESS : aes_decrypt(packet, &len);
  if (ret == SUCCESS) ret = reporter_read_answer(dev->_kind, packet, uint32(len), &answer);
  REPORT_CMD *cmd = dev->_cur;
  // The command is detached before anything below may commit a new one: reporter_from_file does
  // nothing while a 9101 is still in _cur.
  dev->_cur = nullptr;
  dev->_recved = 0;
  if (dev->_server_closes) hub_link::close_socket(dev);
  if (ret == SUCCESS && answer._cmd == 4102) {
    g_interval = answer._interval;
    _arm_timer(g_interval * 1000);
  }
  // Read before the command is freed. When the answer cannot be read, the file head stays where it
  // is, and the same records are packed again later.
  const bool user_actions = ret == SUCCESS && cmd->_cmd_id == USER_ACTION_CMD;
  _free_cmd(cmd);
  if (user_actions) {
    // The acknowledged records must leave the file first, or the next call would pack them again.
    action_file_advance();
    reporter_from_file();
  }
  // If the commit above already started a command, this returns at once because _cur is set.
  _execute(dev);
}

// Looks at what has arrived so far and either asks for more, fails the command or hands over a
// complete answer. It runs again from the start after each receive, so it keeps no parsing state.
void _consume(REPORT_DEVICE *dev) {
  const char *end = static_cast<const char *>(memmem(dev->_buffer, dev->_recved, "\r\n\r\n", 4));
  if (!end) {
    // The last byte of the buffer is kept free, so a buffer full but for one byte has no room to
    // read on.
    if (dev->_recved + 1 >= dev->_buffer_size) return _network_error(dev, REPORTER_BAD_ANSWER);
    return _recv_more(dev, 0);
  }
  const uint32 header_len = uint32(end + 4 - dev->_buffer);
  if (!memmem(dev->_buffer, header_len, "HTTP/1.1 200 ", 13)) return _network_error(dev, REPORTER_BAD_ANSWER);
  // The answer's length word is in the 12-byte packet head, so all twelve bytes are needed first.
  if (dev->_recved < header_len + 12) {
    if (dev->_recved + 1 >= dev->_buffer_size) return _network_error(dev, REPORTER_BAD_ANSWER);
    return _recv_more(dev, 0);
  }
  uint32 rest = 0;
  std::memcpy(&rest, dev->_buffer + header_len + 8, 4);
  // Added in 64 bits so that a huge length word cannot wrap below the limit. A 150-byte HTTP head
  // and a rest of 2000 give 2162.
  const uint64 total = uint64(header_len) + 12 + rest;
  if (total > REPORT_MAX_ANSWER) return _network_error(dev, REPORTER_BAD_ANSWER);
  if (dev->_recved < total) {
    // One byte more than the answer keeps the spare byte. With 1023 of 2162 bytes in, the buffer
    // grows to 2163 and exactly 1139 more are asked for.
    if (_grow(dev, uint32(total) + 1) != SUCCESS) return _network_error(dev, OUT_OF_MEMORY);
    return _recv_more(dev, uint32(total) - dev->_recved);
  }
  _handle_answer(dev, header_len, uint32(total));
}

int32 _on_recv(int32 err, uint32, char *, uint32 n, void *user_data) {
  REPORT_DEVICE *dev = hub_link::op_back<REPORT_DEVICE>(err, user_data, _cancelled, _network_error);
  if (!dev) return SUCCESS;
  dev->_recved += n;
  _consume(dev);
  return SUCCESS;
}

void _read_settings(void) {
  for (uint32 kind = REPORT_KIND_SHUB; kind <= REPORT_KIND_EMB; ++kind) {
    const ReporterSetting &row = kSettings[kind];
    char text[SETTINGS_TEXT_SIZE] = {0};
    // The built-in host is put in place before the lookup, so it serves as the default; the port
    // below works the same way.
    sd_strncpy(text, row.host, SETTINGS_TEXT_SIZE - 1);
    settings_get_str_item(row.addr_key, text);
    REPORT_DEVICE *dev = &g_devices[kind];
    sd_strncpy(dev->_host, text, sizeof(dev->_host) - 1);
    dev->_host[sizeof(dev->_host) - 1] = '\0';
    int32 port = row.port;
    settings_get_int_item(row.port_key, &port);
    dev->_port = uint16(port);
  }
  int32 interval = 600;
  settings_get_int_item("reporter_setting._online_peer_report_interval", &interval);
  g_interval = uint32(interval);
  int32 retries = 2;
  settings_get_int_item("reporter_setting.cmd_retry_times", &retries);
  g_retry_times = uint32(retries);
}

void _stop_device(REPORT_DEVICE *dev) {
  if (dev->_retry_timer) cancel_timer(dev->_retry_timer);
  // The queue is emptied only after the retry timer is gone, since that timer would send from it.
  dev->_retry_timer = 0;
  while (REPORT_CMD *cmd = hub_link::pop(dev)) _free_cmd(cmd);
  // _cur, the socket and the receive buffer are left for _cancelled to release.
  if (dev->_op_out) {
    // The buffers may be in the reactor's hands until the cancel comes back.
    socket_proxy_cancel(dev->_sock, DEVICE_SOCKET_TCP);
    return;
  }
  hub_link::close_socket(dev);
  _free_cmd(dev->_cur);
  dev->_cur = nullptr;
}

// Looks at both the command in flight and the queue. The file head can mark the end of only one
// packet, so a second 9101 must not be made before the first is done.
bool _user_actions_out(const REPORT_DEVICE *dev) {
  if (dev->_cur && dev->_cur->_cmd_id == USER_ACTION_CMD) return true;
  for (const REPORT_CMD *c = dev->_head; c; c = c->_next)
    if (c->_cmd_id == USER_ACTION_CMD) return true;
  return false;
}

}  // namespace

int32 init_reporter_module(void) {
  _read_settings();
  for (uint32 kind = REPORT_KIND_SHUB; kind <= REPORT_KIND_EMB; ++kind) {
    REPORT_DEVICE *dev = &g_devices[kind];
    dev->_kind = kind;
    dev->_sock = INVALID_SOCKET;
    dev->_recved = 0;
    dev->_head = dev->_tail = dev->_cur = nullptr;
    dev->_retry_timer = 0;
    dev->_op_out = dev->_reused = dev->_server_closes = FALSE;
    // Always a fresh buffer: one left to a cancel that never came back belonged to a pool that
    // ended with the engine.
    void *mem = nullptr;
    // Also sets the size to match, so a buffer enlarged in an earlier run does not leave a stale
    // size behind.
    SD_CHECK(sd_calloc(HUB_RECV_BUFFER_SIZE, &mem));
    dev->_buffer = static_cast<char *>(mem);
    dev->_buffer_size = HUB_RECV_BUFFER_SIZE;
  }
  g_ticks = 0;
  g_inited = TRUE;
  _arm_timer(REPORT_FIRST_TICK_MS);
  return SUCCESS;
}

int32 uninit_reporter_module(void) {
  // Cleared first, so that callbacks during the stop neither start, replay nor requeue a command.
  g_inited = FALSE;
  _stop_device(&g_devices[REPORT_KIND_EMB]);
  if (g_timer) cancel_timer(g_timer);
  g_timer = 0;
  _stop_device(&g_devices[REPORT_KIND_STAT_HUB]);
  _stop_device(&g_devices[REPORT_KIND_SHUB]);
  for (uint32 kind = REPORT_KIND_SHUB; kind <= REPORT_KIND_EMB; ++kind) {
    REPORT_DEVICE *dev = &g_devices[kind];
    if (dev->_op_out) continue;  // the cancel's return frees the rest
    sd_free(dev->_buffer);
    dev->_buffer = nullptr;
    dev->_buffer_size = 0;
  }
  return SUCCESS;
}

// The loop is gone: a cancel still out never comes back, so what it would have freed goes here.
int32 force_close_report_module_res(void) {
  for (uint32 kind = REPORT_KIND_SHUB; kind <= REPORT_KIND_EMB; ++kind) {
    REPORT_DEVICE *dev = &g_devices[kind];
    dev->_sock = INVALID_SOCKET;
    // Devices without an operation out were already released by uninit_reporter_module, and a
    // running module still needs its buffers.
    if (!dev->_op_out || g_inited) continue;
    _free_cmd(dev->_cur);
    dev->_cur = nullptr;
    sd_free(dev->_buffer);
    dev->_buffer = nullptr;
    dev->_buffer_size = 0;
    dev->_op_out = FALSE;
  }
  return SUCCESS;
}

// Takes ownership of buffer in each case: it is freed here when the commit fails, otherwise with
// its command. The caller must not touch it afterwards.
int32 reporter_commit_cmd(uint32 kind, uint16 cmd_id, char *buffer, uint32 len, struct tagP2SP_TASK *task,
                          uint32 user_data) {
  REPORT_DEVICE *dev = _device(kind);
  void *mem = nullptr;
  if (!dev || !g_inited || !buffer || sd_malloc(sizeof(REPORT_CMD), &mem) != SUCCESS) {
    sd_free(buffer);
    return dev ? -1 : REPORTER_BAD_CONNECTION;
  }
  REPORT_CMD *cmd = static_cast<REPORT_CMD *>(mem);
  *cmd = REPORT_CMD{buffer, len, task, cmd_id, 0, user_data, nullptr};
  // Checked before the push. When other commands are there, the end of the current one or the
  // retry timer starts this one in its turn.
  const bool alone = !dev->_head && !dev->_cur;
  hub_link::push_back(dev, cmd);
  if (alone) _execute(dev);
  return SUCCESS;
}

// Copies the packet behind a freshly built HTTP head, so the caller may pass a buffer from its own
// stack.
int32 reporter_commit_packet(uint32 kind, uint16 cmd_id, const char *packet, uint32 len, struct tagP2SP_TASK *task,
                             uint32 user_data) {
  REPORT_DEVICE *dev = _device(kind);
  if (!dev) return REPORTER_BAD_CONNECTION;
  void *mem = nullptr;
  SD_CHECK(sd_malloc(REPORT_HEADER_ROOM + len, &mem));
  char *buf = static_cast<char *>(mem);
  uint32 head = 0;
  if (build_report_http_header(buf, REPORT_HEADER_ROOM, dev->_host, dev->_port, len, &head) != SUCCESS) {
    sd_free(buf);
    return REPORTER_BUILD_EMB_FAILED;
  }
  // The packet follows the head directly at its real length; what is left of REPORT_HEADER_ROOM
  // stays unused at the end.
  std::memcpy(buf + head, packet, len);
  return reporter_commit_cmd(kind, cmd_id, buf, head + len, task, user_data);
}

int32 reporter_mobile_network(void) {
  char packet[512];
  uint32 len = 0;
  const uint32 seq = reporter_get_seq();
  SD_CHECK(reporter_build_network_cmd(seq, packet, sizeof(packet), &len));
  return reporter_commit_packet(REPORT_KIND_EMB, REPORT_NETWORK_CMD, packet, len, nullptr, seq);
}

int32 reporter_from_file(void) {
  if (!g_inited || _user_actions_out(&g_devices[REPORT_KIND_EMB])) return SUCCESS;
  char packet[ACTION_RECORD_BUFFER];
  uint32 len = 0;
  // Packed with sequence 0, so that a number is drawn only when there is something to send; it is
  // then written little-endian over bytes 4 to 7.
  SD_CHECK(action_file_pack(0, packet, &len));
  if (len == 0) return SUCCESS;
  const uint32 seq = reporter_get_seq();
  for (int i = 0; i < 4; ++i) packet[4 + i] = char(seq >> (8 * i));
  return reporter_commit_packet(REPORT_KIND_EMB, USER_ACTION_CMD, packet, len, nullptr, seq);
}

int32 reporter_set_version(const char *version, int32 product, int32 partner_id) {
  if (!version) return -1;
  char os[SD_FACT_TEXT_SIZE] = {0};
  sd_get_os(os, sizeof(os));
  char text[REPORT_VERSION_MAX + 1];
  // Product 7, version 1.2 and system X would give 7_1.2@X; longer text is cut to
  // REPORT_VERSION_MAX characters.
  std::snprintf(text, sizeof(text), "%d_%s@%s", product, version, os);
  set_ec_version(text);
  set_partner_id(partner_id);
  // Records hold the partner number from the moment they are appended, so those already in the
  // file keep the earlier one.
  action_file_set_partner_number(partner_id);
  return SUCCESS;
}

int32 reporter_new_install(BOOL changed) {
  int32 ret = SUCCESS;
  // The existence test has to come before either append, because appending creates the file.
  if (!action_file_exists() || changed) ret = reporter_mobile_user_action_to_file(0, 1, nullptr, 0);
  const int32 start = reporter_mobile_user_action_to_file(0, 2, nullptr, 0);
  // The second record is tried even when the first failed, and the first failure is the one
  // returned.
  return ret != SUCCESS ? ret : start;
}

int32 reporter_init_action_file(const char *folder, uint32 len) { return action_file_set_folder(folder, len); }

int32 reporter_uninit_action_file(void) {
  // The closing record needs the folder, so it is written before the folder is cleared. Its result
  // is ignored, and the clear happens regardless.
  if (action_file_has_folder()) reporter_mobile_user_action_to_file(0, 3, nullptr, 0);
  action_file_clear_folder();
  return SUCCESS;
}

void reporter_set_version_handle(void *block) {
  EC_CALL_BLOCK *b = static_cast<EC_CALL_BLOCK *>(block);
  const TM_TEXT_PARAM *p = static_cast<const TM_TEXT_PARAM *>(b->_param);
  ec_call_answer(b, reporter_set_version(p->_text, p->_product, p->_partner_id));
}

void reporter_new_install_handle(void *block) {
  EC_CALL_BLOCK *b = static_cast<EC_CALL_BLOCK *>(block);
  const TM_VALUE_PARAM *p = static_cast<const TM_VALUE_PARAM *>(b->_param);
  ec_call_answer(b, reporter_new_install(p->_first));
}

void reporter_mobile_user_action_to_file_handle(void *block) {
  EC_CALL_BLOCK *b = static_cast<EC_CALL_BLOCK *>(block);
  const TM_VALUE_PARAM *p = static_cast<const TM_VALUE_PARAM *>(b->_param);
  // A negative length is refused before the cast, which would turn -1 into 4294967295. The block
  // carries the action first and the subtype second, the reverse of the call's order.
  const int32 ret =
      p->_length < 0 ? -1 : reporter_mobile_user_action_to_file(p->_second, p->_first, p->_data, uint32(p->_length));
  ec_call_answer(b, ret);
}

int32 reporter_peek(uint32 kind, REPORT_CONN_STATE *state) {
  const REPORT_DEVICE *dev = _device(kind);
  if (!dev || !state) return -1;
  *state = REPORT_CONN_STATE{};
  // The command in flight has left the list, so it is not part of _queued and shows only in
  // _in_flight.
  for (const REPORT_CMD *c = dev->_head; c; c = c->_next) ++state->_queued;
  state->_in_flight = dev->_cur != nullptr;
  state->_retry_waiting = dev->_retry_timer != 0;
  state->_connected = dev->_sock != INVALID_SOCKET;
  state->_report_interval = g_interval;
  state->_next_tick_ms = g_next_tick_ms;
  state->_ticks = g_ticks;
  return SUCCESS;
}
