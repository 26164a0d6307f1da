// The scripted resource and pipe kinds.
#include "support/fake_pipe_kind.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_links.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"

namespace lumeo_test {
namespace {

// Created by the first get() and then kept, so the link table's plain functions can reach the
// current settings without a context argument.
FakePipeKind *g_kind = nullptr;
constexpr uint32 kServeTickMs = 20;
// Bytes in one range unit: unit i of the served file starts at byte i * 16384.
constexpr uint32 kUnit = 16384;

// The key for scripts and log lines: the URL for a server resource, the peer id for a peer.
std::string _name(RESOURCE *r) { return FakePipeKind::res(r)->url; }

// Takes over fr: it is deleted on a scripted error, and otherwise lives until _destroy_res. The
// attempt is logged in both cases.
int32 _create_res(RESOURCE_TYPE type, FakeRes *fr, RESOURCE **out) {
  FakePipeKind &k = FakePipeKind::get();
  k.calls.push_back("res_create " + fr->url);
  auto err = k.create_error.find(fr->url);
  if (err != k.create_error.end()) {
    delete fr;
    *out = nullptr;
    return err->second;
  }
  init_resource_info(&fr->base, type);
  k.resources.push_back(fr);
  *out = &fr->base;
  return SUCCESS;
}

int32 _destroy_res(RESOURCE **r) {
  FakePipeKind &k = FakePipeKind::get();
  FakeRes *fr = FakePipeKind::res(*r);
  k.calls.push_back("res_destroy " + fr->url);
  // The resource must still be listed, since erasing at end() is undefined; destroy resources
  // before install() clears the list. The log line above needs the URL, so deletion comes last.
  k.resources.erase(std::find(k.resources.begin(), k.resources.end(), fr));
  delete fr;
  *r = nullptr;
  return SUCCESS;
}

int32 _create_pipe(PIPE_TYPE type, DATA_MANAGER *dm, RESOURCE *r, DATA_PIPE **out) {
  FakePipeKind &k = FakePipeKind::get();
  k.calls.push_back("pipe_create " + _name(r));
  *out = nullptr;
  // A refusal leaves *out null and creates no pipe, so there is nothing to close.
  if (k.pipe_create_refused.count(_name(r))) return NOT_SUPPORTED;
  FakePipe *p = new FakePipe;
  init_pipe_info(&p->base, type, r, dm);
  k.pipes.push_back(p);
  *out = &p->base;
  return SUCCESS;
}

int32 _open_pipe(DATA_PIPE *p) {
  FakePipeKind &k = FakePipeKind::get();
  k.calls.push_back("pipe_open " + _name(p->_res));
  auto err = k.open_error.find(_name(p->_res));
  if (err != k.open_error.end()) {
    // A scripted open error marks both the pipe and its resource as failed. The pipe still exists
    // and is freed only by a close.
    p->_pipe_state = PIPE_FAILURE;
    set_resource_err_code(p->_res, uint32(err->second));
    return err->second;
  }
  p->_pipe_state = PIPE_CONNECTING;
  // The hook runs after the state is set, so it can move the pipe on from connecting. Otherwise
  // the pipe stays there until a serve tick or set_state() changes it.
  if (k.on_open) k.on_open(p);
  return SUCCESS;
}

int32 _close_pipe(DATA_PIPE *p) {
  FakePipeKind &k = FakePipeKind::get();
  k.calls.push_back("pipe_close " + _name(p->_res));
  // The hook runs while the pipe is still listed and intact. The pipe leaves the list before it is
  // deleted, which is what lets _serve_tick notice the close.
  if (k.on_close) k.on_close(p);
  k.pipes.erase(std::find(k.pipes.begin(), k.pipes.end(), FakePipeKind::pipe(p)));
  uninit_pipe_info(p);
  delete FakePipeKind::pipe(p);
  return SUCCESS;
}

int32 _change_ranges(DATA_PIPE *p, const RANGE *range) {
  FakePipeKind &k = FakePipeKind::get();
  // Logged as index+count: a range at 2 with 3 units ends in "2+3", and a null range in "0+0".
  k.calls.push_back("change_ranges " + _name(p->_res) + " " + std::to_string(range ? range->_index : 0) + "+" +
                    std::to_string(range ? range->_num : 0));
  // The new range replaces the old ones, and a null or empty range just clears them. Resetting
  // asked lets the pipe request more once this range is used up.
  dp_clear_uncomplete_ranges_list(p);
  if (range && range->_num) dp_add_uncomplete_ranges(p, range);
  FakePipeKind::pipe(p)->asked = FALSE;
  return SUCCESS;
}

// Connects a served pipe: the whole file is what it can give; it asks for its first ranges.
void _serve_connect(FakePipeKind &k, FakePipe *fp) {
  DATA_PIPE *p = &fp->base;
  uint32 now = 0;
  sd_time_ms(&now);
  // Rounded up so that a partial last unit counts: 40000 bytes make 3 units.
  const uint64 units = (k.serving_bytes.size() + kUnit - 1) / kUnit;
  RANGE all{0, uint32(units)};
  dp_clear_can_download_ranges_list(p);
  dp_add_can_download_ranges(p, &all);
  p->_pipe_state = PIPE_DOWNLOADING;
  p->_transfer_stamp = int32(now);
  fp->speed = k.serving_rate;
  // Set before the notice, because a dispatch inside that call may assign ranges and clear the
  // flag again; setting it afterwards would stop the pipe's next request.
  fp->asked = TRUE;
  pi_notify_dispatch_data_finish(p);
}

// A source listed in serving_bytes_of gives its own content. That must be at least as long as
// serving_bytes, whose size sets the offsets and lengths copied.
const std::string &_bytes_of(FakePipeKind &k, FakePipe *fp) {
  auto own = k.serving_bytes_of.find(_name(fp->base._res));
  return own != k.serving_bytes_of.end() ? own->second : k.serving_bytes;
}

// Delivers whole units of the pipe's ranges while its credit lasts; 1 when it may go on.
bool _serve_unit(FakePipeKind &k, FakePipe *fp) {
  DATA_PIPE *p = &fp->base;
  RANGE head{};
  dp_get_uncomplete_ranges_head_range(p, &head);
  const uint64 size = k.serving_bytes.size();
  // Nothing left to give, or the next unit lies past the end of the file. The leftovers are
  // dropped and more ranges are asked for once, not on each tick, until _change_ranges clears
  // asked.
  if (head._num == 0 || uint64(head._index) * kUnit >= size) {
    dp_clear_uncomplete_ranges_list(p);
    if (!fp->asked) {
      fp->asked = TRUE;
      pi_notify_dispatch_data_finish(p);
    }
    return false;
  }
  const uint64 offset = uint64(head._index) * kUnit;
  // The last unit may be short: with 40000 bytes, unit 2 starts at 32768 and has 7232 bytes.
  const uint32 len = uint32(std::min<uint64>(kUnit, size - offset));
  // A unit is sent whole or not at all; the credit saved so far carries over to the next tick.
  if (fp->credit < len) return false;
  char *buffer = nullptr;
  uint32 buffer_len = len;
  // Without a buffer neither the range nor the credit is used, so the same unit is tried again on
  // the next tick.
  if (pi_get_data_buffer(p, &buffer, &buffer_len) != SUCCESS || !buffer) {
    pipe_set_err_get_buffer(p, TRUE);
    return false;
  }
  pipe_set_err_get_buffer(p, FALSE);
  memcpy(buffer, _bytes_of(k, fp).data() + offset, len);
  RANGE one{head._index, 1};
  fp->credit -= len;
  // The bookkeeping is done before pi_put_data, since that call may lead to new ranges or to the
  // pipe being closed. Neither p nor fp may be used after it.
  dp_delete_uncomplete_ranges(p, &one);
  pi_put_data(p, &one, &buffer, len, buffer_len, p->_res);
  return true;
}

int32 _serve_tick(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) {
  FakePipeKind &k = FakePipeKind::get();
  // Ignores cancellations and ticks of a timer that stop_serving() or a newer serve() has
  // replaced.
  if (errcode != MSG_TIMEOUT || msgid != k.serve_timer) return SUCCESS;
  // A copy, because the notices and deliveries below can open or close pipes and so change the
  // list being walked.
  const std::vector<FakePipe *> pipes = k.pipes;
  for (FakePipe *fp : pipes) {
    if (std::find(k.pipes.begin(), k.pipes.end(), fp) == k.pipes.end()) continue;  // closed meanwhile
    if (fp->base._pipe_state == PIPE_CONNECTING) {
      _serve_connect(k, fp);
      // Connecting takes up the whole tick, so data starts on the next one at the earliest.
      continue;
    }
    if (fp->base._pipe_state != PIPE_DOWNLOADING) continue;
    // Credit is in bytes. At 1000000 bytes per second a tick adds 20000: the first sends one unit
    // and keeps 3616. The division rounds down, so a rate below 50 adds nothing.
    fp->credit += uint64(k.serving_rate) * kServeTickMs / 1000;
    // The list is checked before each unit, and in this order, because the previous delivery may
    // have closed and deleted the pipe.
    while (std::find(k.pipes.begin(), k.pipes.end(), fp) != k.pipes.end() && _serve_unit(k, fp)) {
    }
  }
  return SUCCESS;
}

int32 _speed(DATA_PIPE *p) {
  p->_speed = FakePipeKind::pipe(p)->speed;
  return SUCCESS;
}

void _install_server_kind(ENGINE_LINKS &l, BOOL http) {
  auto support = [](RESOURCE *r) -> BOOL { return FakePipeKind::res(r)->support_range; };
  auto name = [](RESOURCE *r, char *buffer, uint32 size, BOOL) -> BOOL {
    const std::string &n = FakePipeKind::res(r)->file_name;
    // The name must fit with its terminator, so 8 characters need a size of at least 9. Otherwise
    // the buffer is not written, as for an empty name.
    if (n.empty() || n.size() >= size) return FALSE;
    memcpy(buffer, n.c_str(), n.size() + 1);
    return TRUE;
  };
  if (http) {
    l.http_resource_create = [](const char *url, uint32 len, const char *ref, uint32 ref_len, BOOL origin,
                                RESOURCE **out) -> int32 {
      FakeRes *fr = new FakeRes;
      fr->url.assign(url, len);
      // The referrer is optional; a null one leaves ref_url empty.
      if (ref) fr->ref_url.assign(ref, ref_len);
      fr->origin = origin;
      return _create_res(HTTP_RESOURCE_TYPE, fr, out);
    };
    l.http_resource_destroy = _destroy_res;
    l.http_resource_is_support_range = support;
    l.http_resource_get_file_name = name;
    l.http_resource_set_cookies = [](RESOURCE *r, const char *text, uint32 len) -> int32 {
      FakePipeKind::res(r)->cookie.assign(text, len);
      return SUCCESS;
    };
    l.http_resource_set_quarn = [](RESOURCE *r, BOOL on) -> int32 {
      FakePipeKind::res(r)->quarn = on;
      return SUCCESS;
    };
    l.http_resource_is_quarn = [](RESOURCE *r) -> BOOL { return FakePipeKind::res(r)->quarn; };
    l.http_pipe_create = [](DATA_MANAGER *dm, RESOURCE *r, DATA_PIPE **out) { return _create_pipe(HTTP_PIPE, dm, r, out); };
    l.http_pipe_open = _open_pipe;
    l.http_pipe_close = _close_pipe;
    l.http_pipe_get_speed = _speed;
    l.http_pipe_change_ranges = _change_ranges;
    // The HTTP rows end here. The FTP rows below share the same pipe functions but have no
    // referrer, cookie or quarn entries.
    return;
  }
  l.ftp_resource_create = [](const char *url, uint32 len, BOOL origin, RESOURCE **out) -> int32 {
    FakeRes *fr = new FakeRes;
    fr->url.assign(url, len);
    fr->origin = origin;
    return _create_res(FTP_RESOURCE_TYPE, fr, out);
  };
  l.ftp_resource_destroy = _destroy_res;
  l.ftp_resource_is_support_range = support;
  l.ftp_resource_get_file_name = name;
  l.ftp_pipe_create = [](DATA_MANAGER *dm, RESOURCE *r, DATA_PIPE **out) { return _create_pipe(FTP_PIPE, dm, r, out); };
  l.ftp_pipe_open = _open_pipe;
  l.ftp_pipe_close = _close_pipe;
  l.ftp_pipe_get_speed = _speed;
  l.ftp_pipe_change_ranges = _change_ranges;
}

void _install_peer_kind(ENGINE_LINKS &l) {
  l.p2p_resource_create = [](const char *peer_id, const uint8 *gcid, uint64 size, uint8 capability, uint32 ip,
                             uint16 tcp_port, uint16 udp_port, uint8 level, uint8 from, RESOURCE **out) -> int32 {
    FakeRes *fr = new FakeRes;
    // Reads at most 16 characters and stops at a terminator, so an unterminated 16-character id is
    // fine. A null id becomes the empty string.
    fr->url = peer_id ? std::string(peer_id, strnlen(peer_id, 16)) : std::string();
    fr->gcid = gcid;
    fr->file_size = size;
    fr->capability = capability;
    fr->ip = ip;
    fr->tcp_port = tcp_port;
    fr->udp_port = udp_port;
    fr->from = from;
    fr->base._level = level;
    return _create_res(PEER_RESOURCE, fr, out);
  };
  l.p2p_resource_destroy = _destroy_res;
  l.p2p_get_from = [](RESOURCE *r) -> int32 { return FakePipeKind::res(r)->from; };
  l.p2p_get_capability = [](RESOURCE *r) -> uint8 { return FakePipeKind::res(r)->capability; };
  l.p2p_is_cdn_resource = [](RESOURCE *r) -> BOOL { return is_cdn(FakePipeKind::res(r)->capability); };
  l.p2p_pipe_create = [](DATA_MANAGER *dm, RESOURCE *r, DATA_PIPE **out) { return _create_pipe(P2P_PIPE, dm, r, out); };
  l.p2p_pipe_open = _open_pipe;
  l.p2p_pipe_close = _close_pipe;
  l.p2p_pipe_get_speed = _speed;
  l.p2p_pipe_change_ranges = [](DATA_PIPE *p, const RANGE *range, BOOL) { return _change_ranges(p, range); };
  l.ptl_get_connect_type = [](uint8) -> uint32 { return FakePipeKind::get().connect_type; };
  l.get_peer_hash_value = [](const char *peer_id, uint32 id_len, uint32 ip, uint16 tcp, uint16 udp, uint32 *hash) -> int32 {
    FakePipeKind &k = FakePipeKind::get();
    // A test can choose the hash for an id, for example to make two peers collide. Otherwise it
    // comes from the address, ports and id length: ip 1, tcp 2, udp 3 and length 16 give 0x20012.
    // The id's text plays no part, so peers differing only in that collide as well.
    auto chosen = k.peer_hash.find(std::string(peer_id, id_len));
    *hash = chosen != k.peer_hash.end() ? chosen->second : (ip ^ (uint32(tcp) << 16) ^ udp ^ id_len);
    return SUCCESS;
  };
  l.is_peer_res_equal = [](RESOURCE *a, RESOURCE *b) -> BOOL {
    FakeRes *x = FakePipeKind::res(a), *y = FakePipeKind::res(b);
    // Peers are equal by id, address and both ports; a different file size or capability does not
    // separate them.
    return x->url == y->url && x->ip == y->ip && x->tcp_port == y->tcp_port && x->udp_port == y->udp_port;
  };
  l.p2p_resource_copy_lack_info = [](RESOURCE *to, RESOURCE *from) -> int32 {
    FakePipeKind::get().calls.push_back("copy_lack_info " + _name(from));
    // Fills in only a missing size; a size the target already has is kept.
    if (FakePipeKind::res(to)->file_size == 0) FakePipeKind::res(to)->file_size = FakePipeKind::res(from)->file_size;
    return SUCCESS;
  };
}

}  // namespace

FakePipeKind &FakePipeKind::get() {
  if (!g_kind) g_kind = new FakePipeKind;
  return *g_kind;
}

FakePipeKind &FakePipeKind::install(uint32 kinds) {
  FakePipeKind &k = get();
  // Stops the timer before the lists are cleared, so no serve tick carries on with the earlier
  // test's settings.
  k.stop_serving();
  k.calls.clear();
  k.open_error.clear();
  k.create_error.clear();
  k.pipe_create_refused.clear();
  k.connect_type = 3;
  k.peer_hash.clear();
  k.on_close = nullptr;
  k.on_open = nullptr;
  // The lists are emptied without deleting what they point to, so pipes must be closed and
  // resources destroyed before this.
  k.pipes.clear();
  k.resources.clear();
  ENGINE_LINKS &l = g_engine_links;
  // The kinds are bits and can be combined. A kind left out keeps whatever entries the table
  // already has.
  if (kinds & FAKE_KIND_HTTP) _install_server_kind(l, TRUE);
  if (kinds & FAKE_KIND_FTP) _install_server_kind(l, FALSE);
  if (kinds & FAKE_KIND_PEER) _install_peer_kind(l);
  return k;
}

int32 FakePipeKind::serve(std::string bytes, uint32 rate) {
  // Also clears serving_bytes_of, so content for single sources has to be set after this call. The
  // bytes come by value, which keeps them intact through the clearing.
  stop_serving();
  serving_bytes = std::move(bytes);
  serving_rate = rate;
  return start_timer(_serve_tick, -1, int32(kServeTickMs), 0, nullptr, &serve_timer);
}

void FakePipeKind::stop_serving() {
  if (serve_timer) cancel_timer(serve_timer);
  // Zeroed so that a second stop does not cancel again. Pipes keep their state and simply receive
  // no more data.
  serve_timer = 0;
  serving_bytes.clear();
  serving_bytes_of.clear();
  serving_rate = 0;
}

FakeRes *FakePipeKind::find_res(const std::string &url_or_id) const {
  for (FakeRes *r : resources) {
    if (r->url == url_or_id) return r;
  }
  return nullptr;
}

std::vector<FakePipe *> FakePipeKind::pipes_of(const std::string &url_or_id) const {
  std::vector<FakePipe *> out;
  for (FakePipe *p : pipes) {
    if (res(p->base._res)->url == url_or_id) out.push_back(p);
  }
  return out;
}

uint32 FakePipeKind::count(const std::string &call_prefix) const {
  return uint32(std::count_if(calls.begin(), calls.end(),
                              [&](const std::string &c) { return c.rfind(call_prefix, 0) == 0; }));
}

void FakePipeKind::set_state(const std::string &url_or_id, uint32 state, uint32 speed) {
  uint32 now = 0;
  sd_time_ms(&now);
  for (FakePipe *p : pipes_of(url_or_id)) {
    p->base._pipe_state = state;
    p->speed = speed;
    // The stamp is set only if still -1, so repeating the downloading state does not restart the
    // transfer time.
    if (state == PIPE_DOWNLOADING && p->base._transfer_stamp == -1) p->base._transfer_stamp = int32(now);
  }
}

}  // namespace lumeo_test
