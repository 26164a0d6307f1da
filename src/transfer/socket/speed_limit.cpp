// Budgets are plain 32-bit byte counts refilled once a second from the measured speed; a request
// that never fits a small budget still goes after ten passes in a row found it blocked.
#include "transfer/socket/speed_limit.h"

#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"
#include "platform/files/settings.h"
#include "platform/loop/sd_time.h"
#include "platform/loop/op_handlers.h"
#include "platform/loop/socket_reactor.h"
#include "platform/net/speed_calculator.h"
#include "transfer/socket/socket_proxy_internal.h"

namespace {

struct Limiter {
  bool inited;
  uint32 download_limit;
  uint32 upload_limit;
  uint32 download_budget;
  uint32 upload_budget;
  uint32 block_size;
  uint32 download_speed;
  uint32 upload_speed;
  uint32 last_recved;
  uint32 last_sent;
  uint32 tick;
  uint32 tick_ms;  // when the last counted tick was due
  uint32 recv_blocked;
  uint32 send_blocked;
  uint32 recv_blocked_passes;
  uint32 send_blocked_passes;
  uint32 timer_id;
  SPEED_CALCULATOR download_calc;
  SPEED_CALCULATOR upload_calc;
  LIST recv_queue;
  LIST send_queue;
  SLAB *recv_slab;
  SLAB *send_slab;
};

Limiter g_sl = {};
Limiter g_sl_fresh = {};
// Counts every replacement of the download budget, across inits too: a charge made before one is
// never given back into the budget that replaced it.
uint32 g_refills = 0;
SL_BYTE_TOTALS_FN g_totals_fn = nullptr;

void _reactor_totals(uint32 *recved, uint32 *sent) {
  *recved = socket_tcp_device_recved_bytes() + socket_udp_device_recved_bytes();
  *sent = socket_tcp_device_send_bytes() + socket_udp_device_send_bytes();
}

void _totals(uint32 *recved, uint32 *sent) {
  if (g_totals_fn != nullptr) {
    g_totals_fn(recved, sent);
  } else {
    _reactor_totals(recved, sent);
  }
}

// The refill as the budgets have always had it; with no limit it wraps to about 429 MB.
uint32 _refill(uint32 limit, uint32 speed) { return speed < limit ? limit + limit / 10 : 0; }

void _free_queue(LIST *queue, SLAB *slab) {
  void *data = nullptr;
  while (list_size(queue) > 0 && list_pop(queue, &data) == SUCCESS) mpool_free_slip(slab, data);
}

// One step of a pass: 1 release the head, 0 stop the pass; *charged is what left the budget.
int32 _may_release(uint32 len, uint32 limit, uint32 *budget, uint32 *blocked, uint32 *blocked_passes,
                   uint32 *charged) {
  *charged = 0;
  // With no limit the budget is not a cap at all: fast links move more than its refill a second.
  if (limit == SL_NO_LIMIT) return 1;
  if (len < *budget) {
    *budget -= len;
    *charged = len;
    return 1;
  }
  if (*blocked < SL_MAX_BLOCKED_PASSES) {
    ++*blocked;
    ++*blocked_passes;
    return 0;
  }
  return 1;
}

}  // namespace

int32 init_socket_proxy_speed_limit(void) {
  if (g_sl.inited) return SUCCESS;
  g_sl = g_sl_fresh;
  list_init(&g_sl.recv_queue);
  list_init(&g_sl.send_queue);
  int32 ret = mpool_create_slab(sizeof(SL_RECV_REQUEST), SL_REQUEST_SLAB, 0, &g_sl.recv_slab);
  if (ret != SUCCESS) return sd_pass_err(ret);
  ret = mpool_create_slab(sizeof(SL_SEND_REQUEST), SL_REQUEST_SLAB, 0, &g_sl.send_slab);
  if (ret != SUCCESS) {
    mpool_destory_slab(g_sl.recv_slab);
    g_sl.recv_slab = nullptr;
    return sd_pass_err(ret);
  }
  ret = start_timer(speed_limit_timer_handler, -1, SL_TIMER_MS, 0, nullptr, &g_sl.timer_id);
  if (ret != SUCCESS) {
    mpool_destory_slab(g_sl.send_slab);
    mpool_destory_slab(g_sl.recv_slab);
    g_sl.send_slab = g_sl.recv_slab = nullptr;
    return sd_pass_err(ret);
  }
  int32 download_kb = -1;
  int32 upload_kb = -1;
  settings_get_int_item("system.download_limit_speed", &download_kb);
  settings_get_int_item("system.upload_limit_speed", &upload_kb);
  sl_set_speed_limit(static_cast<uint32>(download_kb), static_cast<uint32>(upload_kb));
  init_speed_calculator(&g_sl.download_calc);
  init_speed_calculator(&g_sl.upload_calc);
  sd_time_ms(&g_sl.tick_ms);
  _totals(&g_sl.last_recved, &g_sl.last_sent);
  g_sl.inited = true;
  return SUCCESS;
}

int32 uninit_socket_proxy_speed_limit(void) {
  if (!g_sl.inited) return SUCCESS;
  _free_queue(&g_sl.recv_queue, g_sl.recv_slab);
  _free_queue(&g_sl.send_queue, g_sl.send_slab);
  cancel_timer(g_sl.timer_id);
  mpool_destory_slab(g_sl.recv_slab);
  mpool_destory_slab(g_sl.send_slab);
  uninit_speed_calculator(&g_sl.download_calc);
  uninit_speed_calculator(&g_sl.upload_calc);
  g_sl = g_sl_fresh;
  return SUCCESS;
}

int32 sl_set_speed_limit(uint32 download_kb, uint32 upload_kb) {
  if (sd_is_ipad3()) {
    g_sl.download_limit = SL_CAPPED_LIMIT;
    g_sl.block_size = SL_CAPPED_BLOCK;
    g_sl.download_budget = SL_CAPPED_LIMIT;
  } else {
    g_sl.block_size = SL_DEFAULT_BLOCK;
    g_sl.download_limit = SL_NO_LIMIT;
    if (download_kb != SL_NO_LIMIT) {
      g_sl.download_limit = download_kb * 1024;
      g_sl.block_size = (download_kb * 512) & SL_BLOCK_MASK;
      if (g_sl.block_size == 0) g_sl.block_size = SL_MIN_BLOCK;
    }
    g_sl.download_budget = g_sl.download_limit;
  }
  ++g_refills;
  g_sl.upload_limit = upload_kb == SL_NO_LIMIT ? SL_NO_LIMIT : upload_kb * 1024;
  g_sl.upload_budget = g_sl.upload_limit;
  return SUCCESS;
}

uint32 sl_get_p2s_recv_block_size(void) { return g_sl.block_size; }

int32 sl_get_state(SL_STATE *out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  out->_download_limit = g_sl.download_limit;
  out->_upload_limit = g_sl.upload_limit;
  out->_download_budget = g_sl.download_budget;
  out->_upload_budget = g_sl.upload_budget;
  out->_recv_block_size = g_sl.block_size;
  out->_download_speed = g_sl.download_speed;
  out->_upload_speed = g_sl.upload_speed;
  out->_tick = g_sl.tick;
  out->_recv_blocked = g_sl.recv_blocked;
  out->_send_blocked = g_sl.send_blocked;
  out->_recv_queued = g_sl.inited ? list_size(&g_sl.recv_queue) : 0;
  out->_send_queued = g_sl.inited ? list_size(&g_sl.send_queue) : 0;
  out->_recv_blocked_passes = g_sl.recv_blocked_passes;
  out->_send_blocked_passes = g_sl.send_blocked_passes;
  return SUCCESS;
}

void sl_set_byte_totals_source(SL_BYTE_TOTALS_FN fn) { g_totals_fn = fn; }

int32 speed_limit_add_recv_request(SOCKET sock, uint16 device_type, char *buffer, uint32 len, void *callback,
                                   void *user_data, BOOL oneshot) {
  if (!g_sl.inited) return INVALID_ARGUMENT;
  void *slip = nullptr;
  int32 ret = mpool_get_slip(g_sl.recv_slab, &slip);
  if (ret != SUCCESS) return sd_pass_err(ret);
  SL_RECV_REQUEST *req = static_cast<SL_RECV_REQUEST *>(slip);
  *req = {sock, device_type, FALSE, buffer, len, callback, user_data, oneshot};
  ret = list_push(&g_sl.recv_queue, req);
  if (ret != SUCCESS) {
    mpool_free_slip(g_sl.recv_slab, req);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

int32 speed_limit_add_send_request(SOCKET sock, uint16 device_type, const char *buffer, uint32 len,
                                   const SD_SOCKADDR *addr, void *callback, void *user_data) {
  if (!g_sl.inited) return INVALID_ARGUMENT;
  void *slip = nullptr;
  int32 ret = mpool_get_slip(g_sl.send_slab, &slip);
  if (ret != SUCCESS) return sd_pass_err(ret);
  SL_SEND_REQUEST *req = static_cast<SL_SEND_REQUEST *>(slip);
  *req = {sock, device_type, FALSE, buffer, len, {}, callback, user_data};
  if (addr != nullptr) req->_addr = *addr;
  ret = list_push(&g_sl.send_queue, req);
  if (ret != SUCCESS) {
    mpool_free_slip(g_sl.send_slab, req);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Each head leaves the queue before its callback runs, so a callback may add, cancel or start a
// nested pass safely.
int32 speed_limit_update_request(void) {
  while (g_sl.inited && list_size(&g_sl.recv_queue) > 0) {
    SL_RECV_REQUEST *head = static_cast<SL_RECV_REQUEST *>(LIST_VALUE(LIST_BEGIN(g_sl.recv_queue)));
    SL_CHARGE charge = {0, g_refills};
    if (!head->_is_cancel &&
        !_may_release(head->_len, g_sl.download_limit, &g_sl.download_budget, &g_sl.recv_blocked,
                      &g_sl.recv_blocked_passes, &charge._bytes)) {
      break;
    }
    void *data = nullptr;
    list_pop(&g_sl.recv_queue, &data);
    const SL_RECV_REQUEST req = *head;
    mpool_free_slip(g_sl.recv_slab, head);
    if (!req._is_cancel) g_sl.recv_blocked = 0;
    socket_proxy_release_recv(&req, &charge);
  }
  return SUCCESS;
}

void speed_limit_recv_done(const SL_CHARGE *charge, uint32 got) {
  if (!g_sl.inited || charge == nullptr || charge->_refill != g_refills || got >= charge->_bytes) return;
  g_sl.download_budget += charge->_bytes - got;
}

BOOL speed_limit_take_recv_now(uint32 len, SL_CHARGE *charge) {
  *charge = {0, g_refills};
  if (!g_sl.inited || list_size(&g_sl.recv_queue) > 0) return FALSE;
  if (g_sl.download_limit != SL_NO_LIMIT) {
    if (len >= g_sl.download_budget) return FALSE;
    g_sl.download_budget -= len;
    charge->_bytes = len;
  }
  g_sl.recv_blocked = 0;
  return TRUE;
}

BOOL speed_limit_take_send_now(uint32 len) {
  if (!g_sl.inited || list_size(&g_sl.send_queue) > 0) return FALSE;
  if (g_sl.upload_limit != SL_NO_LIMIT) {
    if (len >= g_sl.upload_budget) return FALSE;
    g_sl.upload_budget -= len;
  }
  g_sl.send_blocked = 0;
  return TRUE;
}

int32 speed_limit_update_send_request(void) {
  while (g_sl.inited && list_size(&g_sl.send_queue) > 0) {
    SL_SEND_REQUEST *head = static_cast<SL_SEND_REQUEST *>(LIST_VALUE(LIST_BEGIN(g_sl.send_queue)));
    uint32 charged = 0;
    if (!head->_is_cancel &&
        !_may_release(head->_len, g_sl.upload_limit, &g_sl.upload_budget, &g_sl.send_blocked,
                      &g_sl.send_blocked_passes, &charged)) {
      break;
    }
    void *data = nullptr;
    list_pop(&g_sl.send_queue, &data);
    const SL_SEND_REQUEST req = *head;
    mpool_free_slip(g_sl.send_slab, head);
    if (!req._is_cancel) g_sl.send_blocked = 0;
    socket_proxy_release_send(&req);
  }
  return SUCCESS;
}

int32 speed_limit_peek_op_count(SOCKET sock, uint16 device_type, uint32 *count) {
  if (count == nullptr) return INVALID_ARGUMENT;
  *count = 0;
  if (!g_sl.inited) return SUCCESS;
  for (LIST_NODE *n = LIST_BEGIN(g_sl.recv_queue); n != LIST_END(g_sl.recv_queue); n = LIST_NEXT(n)) {
    const SL_RECV_REQUEST *r = static_cast<SL_RECV_REQUEST *>(LIST_VALUE(n));
    if (r->_sock == sock && r->_device_type == device_type) ++*count;
  }
  for (LIST_NODE *n = LIST_BEGIN(g_sl.send_queue); n != LIST_END(g_sl.send_queue); n = LIST_NEXT(n)) {
    const SL_SEND_REQUEST *r = static_cast<SL_SEND_REQUEST *>(LIST_VALUE(n));
    if (r->_sock == sock && r->_device_type == device_type) ++*count;
  }
  return SUCCESS;
}

int32 speed_limit_cancel_request(SOCKET sock, uint16 device_type) {
  if (!g_sl.inited) return SUCCESS;
  for (LIST_NODE *n = LIST_BEGIN(g_sl.recv_queue); n != LIST_END(g_sl.recv_queue); n = LIST_NEXT(n)) {
    SL_RECV_REQUEST *r = static_cast<SL_RECV_REQUEST *>(LIST_VALUE(n));
    if (r->_sock == sock && r->_device_type == device_type) r->_is_cancel = TRUE;
  }
  for (LIST_NODE *n = LIST_BEGIN(g_sl.send_queue); n != LIST_END(g_sl.send_queue); n = LIST_NEXT(n)) {
    SL_SEND_REQUEST *r = static_cast<SL_SEND_REQUEST *>(LIST_VALUE(n));
    if (r->_sock == sock && r->_device_type == device_type) r->_is_cancel = TRUE;
  }
  return SUCCESS;
}

namespace {

// The repeating timer comes late on a busy loop and each wait starts after the last call, so its
// ticks drift: five of them made 1.25 s on a loaded engine, and a second's refill measured that
// long as one second, went over the limit and stopped the next. Ticks are counted by the clock:
// a late call counts the ticks it missed, and the refill keeps to the second.
uint32 _ticks_due(void) {
  uint32 now = 0;
  sd_time_ms(&now);
  const int32 behind = int32(now - g_sl.tick_ms);
  uint32 steps = 1;
  if (behind > int32(SL_TIMER_MS + SL_TIMER_MS / 2)) steps = uint32(behind + SL_TIMER_MS / 2) / SL_TIMER_MS;
  g_sl.tick_ms += steps * SL_TIMER_MS;
  // Calls closer together than the period (a test's, or a pass of its own) never run far ahead.
  if (int32(g_sl.tick_ms - now) > int32(SL_TIMER_MS * SL_TICKS_PER_REFILL)) g_sl.tick_ms = now;
  return steps;
}

}  // namespace

int32 speed_limit_timer_handler(const MSG_INFO *, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED || !g_sl.inited) return SUCCESS;
  const uint32 before = g_sl.tick;
  g_sl.tick += _ticks_due();
  if (g_sl.tick / SL_TICKS_PER_REFILL != before / SL_TICKS_PER_REFILL) {
    uint32 recved = 0;
    uint32 sent = 0;
    _totals(&recved, &sent);
    // Unsigned differences stay right across the counters' 32-bit wrap.
    add_speed_record(&g_sl.download_calc, recved - g_sl.last_recved);
    add_speed_record(&g_sl.upload_calc, sent - g_sl.last_sent);
    g_sl.last_recved = recved;
    g_sl.last_sent = sent;
    calculate_speed(&g_sl.download_calc, &g_sl.download_speed);
    calculate_speed(&g_sl.upload_calc, &g_sl.upload_speed);
    g_sl.download_budget = _refill(g_sl.download_limit, g_sl.download_speed);
    ++g_refills;
    g_sl.upload_budget = _refill(g_sl.upload_limit, g_sl.upload_speed);
  }
  speed_limit_update_request();
  speed_limit_update_send_request();
  return SUCCESS;
}
