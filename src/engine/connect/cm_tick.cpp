// The connect manager's pipes: the 2 s tick, the status update (failed pipes, retries, scores,
// discard memory, idle), the pipe budgets and openings, CDN pipes, pause and the modes that
// drop pipes.
#include <algorithm>
#include <string>

#include "engine/connect/cm_internal.h"
#include "engine/connect/connect_manager.h"
#include "engine/connect/cm_res_index.h"
#include "engine/connect/cm_settings.h"
#include "engine/data/correct_manager.h"
#include "engine/engine_links_internal.h"
#include "engine/connect/global_connect_manager.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"

namespace {

// Compared with a resource's best recorded speed in _open_extra_server_pipes, so a server that was
// once this fast can get another pipe even while its present pipe moves no data.
constexpr uint32 kExtraPipeMinSpeed = 1024;
// Caps the pipes of one HTTP resource on the CDN list; _cdn_res_wants_pipe holds the other kinds
// to one pipe.
constexpr uint32 kCdnHttpMaxPipes = 4;
// Used as a modulus, so the random retry interval falls in 0 to 8 seconds.
constexpr uint32 kPassiveRetryRange = 9;

RESOURCE *_res_at(LIST_NODE *n) { return static_cast<RESOURCE *>(LIST_VALUE(n)); }
DATA_PIPE *_pipe_at(LIST_NODE *n) { return static_cast<DATA_PIPE *>(LIST_VALUE(n)); }

// Linear search by pointer identity, not by peer or URL equality; nullptr when the item is not on
// the list.
LIST_NODE *_find(LIST *list, const void *data) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    if (LIST_VALUE(n) == data) return n;
  }
  return nullptr;
}

// Pushes before erasing, so a failed push leaves the item on its old list instead of losing it.
// The node itself is gone afterwards, which is why the loops here fetch LIST_NEXT before they call
// this.
int32 _move_node(LIST *from, LIST_NODE *node, LIST *to) {
  SD_CHECK(list_push(to, LIST_VALUE(node)));
  return list_erase(from, node);
}

// The lists of one kind, server or peer, as pointers into the manager, so the same code serves
// both. `connecting` and `working` hold pipes, the other five hold resources. The braces in _lists
// fill the members by position, so the order here and there must match.
struct ResLists {
  LIST *idle, *using_, *candidate, *retry, *discard, *connecting, *working;
};

ResLists _lists(CONNECT_MANAGER *cm, BOOL peer) {
  if (peer)
    return {&cm->_idle_peer_res_list, &cm->_using_peer_res_list, &cm->_candidate_peer_res_list,
            &cm->_retry_peer_res_list, &cm->_discard_peer_res_list, &cm->_connecting_peer_pipe_list,
            &cm->_working_peer_pipe_list};
  return {&cm->_idle_server_res_list, &cm->_using_server_res_list, &cm->_candidate_server_res_list,
          &cm->_retry_server_res_list, &cm->_discard_server_res_list, &cm->_connecting_server_pipe_list,
          &cm->_working_server_pipe_list};
}

int32 _kind_pipe_create(DATA_MANAGER *dm, RESOURCE *res, DATA_PIPE **out) {
  switch (res->_resource_type) {
    case HTTP_RESOURCE_TYPE: return g_engine_links.http_pipe_create(dm, res, out);
    case FTP_RESOURCE_TYPE: return g_engine_links.ftp_pipe_create(dm, res, out);
    case PEER_RESOURCE: return g_engine_links.p2p_pipe_create(dm, res, out);
    default: return NOT_SUPPORTED;
  }
}

int32 _kind_pipe_open(DATA_PIPE *pipe) {
  switch (pipe->_data_pipe_type) {
    case HTTP_PIPE: return g_engine_links.http_pipe_open(pipe);
    case FTP_PIPE: return g_engine_links.ftp_pipe_open(pipe);
    case P2P_PIPE: return g_engine_links.p2p_pipe_open(pipe);
    default: return NOT_SUPPORTED;
  }
}

void _kind_pipe_speed(DATA_PIPE *pipe) {
  switch (pipe->_data_pipe_type) {
    case HTTP_PIPE: g_engine_links.http_pipe_get_speed(pipe); break;
    case FTP_PIPE: g_engine_links.ftp_pipe_get_speed(pipe); break;
    case P2P_PIPE: g_engine_links.p2p_pipe_get_speed(pipe); break;
    default: break;
  }
}

BOOL _kind_support_range(RESOURCE *res) {
  if (res->_resource_type == HTTP_RESOURCE_TYPE) return g_engine_links.http_resource_is_support_range(res);
  if (res->_resource_type == FTP_RESOURCE_TYPE) return g_engine_links.ftp_resource_is_support_range(res);
  return FALSE;
}

// Creates, binds and opens a pipe on res; on success it joins `pipes`.
int32 _open_pipe(CONNECT_MANAGER *cm, RESOURCE *res, LIST *pipes, BOOL cdn) {
  DATA_PIPE *pipe = nullptr;
  int32 ret = _kind_pipe_create(cm->_data_manager, res, &pipe);
  // A creator that reports SUCCESS but yields no pipe is turned into -1, so callers need only test
  // the return value.
  if (ret != SUCCESS || !pipe) return ret == SUCCESS ? -1 : ret;
  dp_set_pipe_interface(pipe, &cm->_interface);
  pipe->_state_change_time = cm_now_ms();
  // The counters go up before the open because the failure path below goes through
  // cm_destroy_pipe, which lowers them again and unregisters the pipe.
  ++res->_pipe_num;
  // CDN pipes stay out of _cur_pipe_num and out of the global manager, so they use up none of the
  // budget that _new_pipe_num works out.
  if (!cdn) {
    ++cm->_cur_pipe_num;
    gcm_register_pipe(cm, pipe);
  }
  ret = _kind_pipe_open(pipe);
  if (ret == SUCCESS) ret = list_push(pipes, pipe);
  // Also reached when the pipe opened but could not be listed. A CDN pipe is undone by hand, since
  // cm_destroy_pipe would lower a _cur_pipe_num that it never raised.
  if (ret != SUCCESS) {
    if (cdn) {
      --res->_pipe_num;
      cm_kind_pipe_close(pipe);
    } else {
      cm_destroy_pipe(cm, pipe);
    }
    return ret;
  }
  // Raised only once the open has succeeded, so the failure path has nothing to undo. It is
  // lowered when the pipe leaves the connecting list, whether by failing, being dropped or moving
  // to working.
  if (!cdn) ++res->_connecting_pipe_num;
  // For this interface type the whole file, from unit 0 on, is offered to the pipe at once. A size
  // that gives no units adds no range.
  if (cm->_interface._type == PIPE_INTERFACE_TASK_FILE) {
    const RANGE all{0, compute_unit_num(pi_get_file_size(pipe))};
    if (all._num) dp_add_can_download_ranges(pipe, &all);
  }
  return SUCCESS;
}

// Opens one pipe per resource of `from` (in order) until `room` pipes opened; the resource moves to
// the using list, or to the discard list when its pipe could not be opened.
uint32 _open_from_list(CONNECT_MANAGER *cm, const ResLists &l, LIST *from, uint32 room, BOOL wait_retry,
                       BOOL selected_only = FALSE) {
  uint32 opened = 0;
  const uint32 now = cm_now_ms();
  for (LIST_NODE *n = LIST_BEGIN(*from); n != LIST_END(*from) && opened < room;) {
    LIST_NODE *next = LIST_NEXT(n);
    RESOURCE *res = _res_at(n);
    // _retry_interval is in seconds and the age in milliseconds: an interval of 20 keeps the
    // resource waiting until 20000 ms after its last failure.
    const BOOL waiting = wait_retry && cm_age_ms(now, res->_last_failture_time) < res->_retry_interval * 1000u;
    if (!waiting && (!selected_only || res->_is_selected)) {
      // Cleared whether or not the pipe opens, so one selection is good for one attempt.
      res->_is_selected = 0;
      if (_open_pipe(cm, res, l.connecting, FALSE) == SUCCESS) {
        ++opened;
        _move_node(from, n, l.using_);
      } else {
        // A failed open does not count towards `room`, so the loop goes on to the next resource
        // and may still fill its quota.
        _move_node(from, n, l.discard);
      }
    }
    n = next;
  }
  return opened;
}

// More pipes on servers already working well: one per resource and tick.
uint32 _open_extra_server_pipes(CONNECT_MANAGER *cm, const ResLists &l, uint32 room) {
  uint32 opened = 0;
  // New pipes join the connecting list, so the working list being walked here does not change.
  for (LIST_NODE *n = LIST_BEGIN(*l.working); n != LIST_END(*l.working) && opened < room; n = LIST_NEXT(n)) {
    DATA_PIPE *pipe = _pipe_at(n);
    RESOURCE *res = pipe->_res;
    // The pipe just opened counts as connecting, so when a second working pipe of the same
    // resource comes up the resource is passed over. That is what limits it to one new pipe per
    // tick.
    if (res->_pipe_num >= cm_max_pipe_num_each_server() || res->_connecting_pipe_num > 0) continue;
    const BOOL fast = (pipe->_pipe_state == PIPE_DOWNLOADING && pipe->_speed > 0) || res->_max_speed >= kExtraPipeMinSpeed;
    // Parallel pipes on one server each need their own part of the file, so a server without range
    // support gets no extra pipe.
    if (!fast || !_kind_support_range(res)) continue;
    if (_open_pipe(cm, res, l.connecting, FALSE) == SUCCESS) ++opened;
  }
  return opened;
}

// Stops at zero instead of wrapping, as `used` can exceed `limit`, for example after the limit was
// lowered.
uint32 _budget_left(uint32 limit, uint32 used) { return limit > used ? limit - used : 0; }

// Room for new pipes of one kind: the smallest of what is left of the total, of this kind's
// connecting pipes, of this kind's open pipes and of the connecting pipes of both kinds. With 60
// of 64 pipes open in total and at least 10 left under each other limit, the result is 4.
uint32 _new_pipe_num(CONNECT_MANAGER *cm, BOOL peer) {
  const uint32 connecting = list_size(peer ? &cm->_connecting_peer_pipe_list : &cm->_connecting_server_pipe_list);
  const uint32 working = list_size(peer ? &cm->_working_peer_pipe_list : &cm->_working_server_pipe_list);
  const uint32 all_connecting = list_size(&cm->_connecting_server_pipe_list) + list_size(&cm->_connecting_peer_pipe_list);
  const uint32 max_connecting = peer ? cm_max_connecting_peer_pipe_num() : cm_max_connecting_server_pipe_num();
  const uint32 max_kind = peer ? cm_max_peer_pipe_num() : cm_max_server_pipe_num();
  return std::min({_budget_left(cm_max_pipe_num(), cm->_cur_pipe_num), _budget_left(max_connecting, connecting),
                   _budget_left(max_kind, connecting + working), _budget_left(cm_max_connecting_pipe_num(), all_connecting)});
}

// Tells whether untried resources of either kind could use up the room left. With 3 pipes left and
// 4 idle peers it is true, and the server pass stops there, leaving the room to the peers rather
// than to extra pipes or retries.
BOOL _idle_room_exhausted(CONNECT_MANAGER *cm, uint32 left) {
  return left < list_size(&cm->_idle_server_res_list) + list_size(&cm->_idle_peer_res_list);
}

// Spends the budget in order of preference: untried resources, second pipes on good servers,
// candidates, then failed ones. Server retries pass FALSE for the wait, so they do not sit out
// _retry_interval as peers do.
int32 _create_server_pipes(CONNECT_MANAGER *cm) {
  const uint32 n = _new_pipe_num(cm, FALSE);
  if (n == 0) return SUCCESS;
  const ResLists l = _lists(cm, FALSE);
  uint32 opened = _open_from_list(cm, l, l.idle, n, FALSE);
  if (opened >= n || _idle_room_exhausted(cm, n - opened)) return SUCCESS;
  opened += _open_extra_server_pipes(cm, l, n - opened);
  if (opened < n) opened += _open_from_list(cm, l, l.candidate, n - opened, FALSE);
  if (opened < n) _open_from_list(cm, l, l.retry, n - opened, FALSE);
  return SUCCESS;
}

// The same order as for servers but without extra pipes, and a retried peer must first have waited
// out its interval. Origin mode opens no peers.
int32 _create_peer_pipes(CONNECT_MANAGER *cm) {
  if (cm->_origin_mode) return SUCCESS;
  const uint32 n = _new_pipe_num(cm, TRUE);
  if (n == 0) return SUCCESS;
  const ResLists l = _lists(cm, TRUE);
  uint32 opened = _open_from_list(cm, l, l.idle, n, FALSE);
  if (opened >= n || _idle_room_exhausted(cm, n - opened)) return SUCCESS;
  opened += _open_from_list(cm, l, l.candidate, n - opened, FALSE);
  if (opened < n) _open_from_list(cm, l, l.retry, n - opened, TRUE);
  return SUCCESS;
}

// Sets when and how often a failed resource may be retried. A busy server waits step, 2 x step, 3
// x step and gets three times the usual limit; a peer that asked for a retry waits a constant
// step, without a limit and without being counted; other errors add one step to the interval each
// time.
void _calc_res_retry_para(CONNECT_MANAGER *cm, RESOURCE *res) {
  const uint32 step = cm_pipe_retry_interval_time();
  switch (res->_err_code) {
    case CM_ERR_SERVER_BUSY:
      ++res->_retry_times;
      res->_retry_interval = res->_retry_times * step;
      res->_max_retry_time = 3 * cm_max_res_retry_times();
      break;
    case CM_ERR_PEER_RETRY:
      res->_retry_interval = step;
      res->_max_retry_time = RESOURCE_UNLIMITED_RETRY;
      break;
    default:
      ++res->_retry_times;
      res->_retry_interval += step;
      res->_max_retry_time = cm_max_res_retry_times();
      break;
  }
  // Comes after the switch so that the origin's own limit replaces whichever limit the error code
  // chose.
  if (res == cm->_origin_res) res->_max_retry_time = cm_max_orgin_res_retry_times();
  res->_last_failture_time = cm_now_ms();
}

// Ascending scores, equal scores in arrival order: a once-fast resource gets a lower score.
int32 _insert_by_retry_score(LIST *retry, RESOURCE *res) {
  // A newcomer starts one above the current tail, or at the initial score on an empty list, and
  // earns a reduction for its best speed. With a tail score of 10, a ratio of 1024 and a best
  // speed of 4096 it gets 11 - 4 = 7 and goes before the first score above 7. The arithmetic is
  // signed 64-bit because the reduction can exceed the score; the result then becomes 0.
  int64_t score = list_size(retry) ? int64_t(_res_at(LIST_RBEGIN(*retry))->_retry_score) + 1
                                   : int64_t(cm_retry_res_init_score());
  score -= res->_max_speed / std::max<uint32>(cm_retry_res_score_ratio(), 1);
  res->_retry_score = score > 0 ? uint32(score) : 0;
  for (LIST_NODE *n = LIST_BEGIN(*retry); n != LIST_END(*retry); n = LIST_NEXT(n)) {
    if (_res_at(n)->_retry_score > res->_retry_score) return list_insert(retry, res, n);
  }
  return list_push(retry, res);
}

// Decides where a resource goes after one of its pipes was destroyed. While other pipes remain it
// stays on the using list, but a failure is still counted against it. An abandoned resource goes
// to discard with its last pipe and its retry figures are left alone.
void _handle_failed_pipe(CONNECT_MANAGER *cm, const ResLists &l, RESOURCE *res, BOOL abandoned) {
  LIST_NODE *at = _find(l.using_, res);
  if (abandoned) {
    if (res->_pipe_num == 0 && at) _move_node(l.using_, at, l.discard);
    return;
  }
  if (res->_pipe_num == 0 && at) {
    list_erase(l.using_, at);
    // Tested before _calc_res_retry_para counts this failure. With a limit of 3 already in force,
    // the failures that find _retry_times at 0, 1 and 2 lead to the retry list, and the one that
    // finds 3 leads to discard.
    if (res->_retry_times < res->_max_retry_time) _insert_by_retry_score(l.retry, res);
    else list_push(l.discard, res);
  }
  _calc_res_retry_para(cm, res);
}

int32 _update_failture_pipes(CONNECT_MANAGER *cm, const ResLists &l, LIST *pipes, BOOL connecting) {
  for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes);) {
    LIST_NODE *next = LIST_NEXT(n);
    DATA_PIPE *pipe = _pipe_at(n);
    RESOURCE *res = pipe->_res;
    const BOOL abandoned = get_resource_state(res) == int32(RESOURCE_STATE_ABANDONED);
    if (pipe->_pipe_state == PIPE_FAILURE || abandoned) {
      // The order matters: the pipe leaves its list before it is closed, and cm_destroy_pipe
      // lowers _pipe_num before _handle_failed_pipe tests it for zero. `res` was read earlier
      // because the pipe must not be touched once closed.
      list_erase(pipes, n);
      if (connecting && res->_connecting_pipe_num) --res->_connecting_pipe_num;
      cm_destroy_pipe(cm, pipe);
      _handle_failed_pipe(cm, l, res, abandoned);
    }
    n = next;
  }
  return SUCCESS;
}

// Brings the lists in line with the pipe states. Working pipes that went back to connecting are
// moved first; the second loop then leaves them where they are, as their state is still
// PIPE_CONNECTING.
void _move_by_state(CONNECT_MANAGER *cm, const ResLists &l) {
  const uint32 now = cm_now_ms();
  for (LIST_NODE *n = LIST_BEGIN(*l.working); n != LIST_END(*l.working);) {
    LIST_NODE *next = LIST_NEXT(n);
    DATA_PIPE *pipe = _pipe_at(n);
    if (pipe->_pipe_state == PIPE_CONNECTING && _move_node(l.working, n, l.connecting) == SUCCESS) {
      ++pipe->_res->_connecting_pipe_num;
      pipe->_state_change_time = now;
    }
    n = next;
  }
  for (LIST_NODE *n = LIST_BEGIN(*l.connecting); n != LIST_END(*l.connecting);) {
    LIST_NODE *next = LIST_NEXT(n);
    DATA_PIPE *pipe = _pipe_at(n);
    // Takes each state other than connecting and idle as connected. This relies on
    // _update_failture_pipes having run first, otherwise a failed pipe would mark its resource
    // valid and be registered as working.
    if (pipe->_pipe_state != PIPE_CONNECTING && pipe->_pipe_state != PIPE_IDLE &&
        _move_node(l.connecting, n, l.working) == SUCCESS) {
      cm_mark_res_valid(cm, pipe->_res);
      if (pipe->_res->_connecting_pipe_num) --pipe->_res->_connecting_pipe_num;
      pipe->_state_change_time = now;
      gcm_register_working_pipe(cm, pipe);
    }
    n = next;
  }
}

// Ranks a choked pipe by what it may be worth, falling by one `span` for each full time span spent
// in the state. With span 10, time span 5000 ms, best speed 57 and age 12000 ms, the base is 50,
// the decay 20 and the score 30.
uint32 _choke_score(DATA_PIPE *pipe, uint32 now) {
  const uint32 span = cm_choke_res_speed_span(), time_span = std::max<uint32>(cm_choke_res_time_span(), 1);
  const uint32 age = cm_age_ms(now, pipe->_state_change_time);
  const BOOL peer = !cm_is_server_pipe(pipe);
  const BOOL unchoked_once = pipe->_transfer_stamp != -1;
  // A peer of low level that has transferred nothing yet gets a flat `span` for one time span,
  // then zero.
  if (peer && !unchoked_once && get_resource_level(pipe->_res) < cm_choke_res_level_standard())
    return age < time_span ? span : 0;
  // Servers and peers that have transferred before start from their best speed, rounded down to a
  // multiple of `span`. A high-level peer without a transfer has no speed to go by and starts from
  // the configured figure.
  const uint32 base = (!peer || unchoked_once) ? (span ? pipe->_max_speed / span * span : pipe->_max_speed)
                                                : cm_excellent_choke_res_speed();
  // Computed in 64 bits, since a long choke could overflow the 32-bit product and bring the score
  // back up.
  const uint64 decay = uint64(span) * (age / time_span);
  return base > decay ? uint32(base - decay) : 0;
}

// Returns the summed speed of the list. A choked pipe is set to zero so that it adds nothing; a
// pipe that is neither choked nor downloading keeps its last speed and score. Best speeds are
// copied to the resource, where they outlive the pipe.
uint32 _update_list_pipe_score(LIST *pipes) {
  const uint32 now = cm_now_ms();
  uint32 sum = 0;
  for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes); n = LIST_NEXT(n)) {
    DATA_PIPE *pipe = _pipe_at(n);
    if (pipe->_pipe_state == PIPE_CHOKED) {
      pipe->_speed = 0;
      pipe->_score = _choke_score(pipe, now);
    } else if (pipe->_pipe_state == PIPE_DOWNLOADING) {
      _kind_pipe_speed(pipe);
      pipe->_score = pipe->_speed;
    }
    pipe->_max_speed = std::max(pipe->_max_speed, pipe->_speed);
    pipe->_res->_max_speed = std::max(pipe->_res->_max_speed, pipe->_max_speed);
    sum += pipe->_speed;
  }
  return sum;
}

// Watches for a lasting drop below the best speed of this kind and then gives discarded resources
// another chance.
void _update_hash_map(CONNECT_MANAGER *cm, const ResLists &l, BOOL peer) {
  const uint32 speed = peer ? cm->_peer_speed : cm->_server_speed;
  uint32 &max_speed = peer ? cm->_max_peer_speed : cm->_max_server_speed;
  uint32 &ticks = peer ? cm->_peer_low_speed_ticks : cm->_server_low_speed_ticks;
  max_speed = std::max(max_speed, speed);
  // With a ratio of 5 and a best speed of 1000, a speed of 200 still resets the count and 199 adds
  // to it. Before any data has arrived both sides are 0, so the count stays at zero.
  if (uint64(cm_clear_hash_map_speed_ratio()) * speed >= max_speed) {
    ticks = 0;
    return;
  }
  if (++ticks <= cm_clear_hash_map_ticks()) return;
  cm_map_clear(peer ? cm->_discard_peer_hash_map : cm->_discard_server_hash_map);
  ticks = 0;
  if (cm->_cur_res_num >= cm_discard_res_use_limit()) return;
  // The count is fixed before the loop because a resource that fails to open goes back to the tail
  // of the same list. Each one is thus tried at most once.
  const uint32 count = std::min(cm_discard_res_max_use_num(), list_size(l.discard));
  for (uint32 i = 0; i < count; ++i) {
    LIST_NODE *head = LIST_BEGIN(*l.discard);
    RESOURCE *res = _res_at(head);
    list_erase(l.discard, head);
    list_push(_open_pipe(cm, res, l.connecting, FALSE) == SUCCESS ? l.using_ : l.discard, res);
  }
}

// Frees discarded resources once the _abandon callback agrees; without a callback, agreement is
// assumed. The origin is kept on the list because cm->_origin_res still refers to it. This runs
// before the failure pass in cm_update_connect_status, so a resource discarded there lasts at
// least until the next update.
void _destroy_discarded(CONNECT_MANAGER *cm, LIST *discard) {
  for (LIST_NODE *n = LIST_BEGIN(*discard); n != LIST_END(*discard);) {
    LIST_NODE *next = LIST_NEXT(n);
    RESOURCE *res = _res_at(n);
    const BOOL agreed = !cm->_abandon || cm->_abandon(cm->_data_manager, res);
    if (agreed && res != cm->_origin_res) {
      list_erase(discard, n);
      cm_destroy_resource(cm, res, TRUE, TRUE);
    }
    n = next;
  }
}

// Counts consecutive quiet updates: no speed from any side, no idle or retry resource left to try,
// and no buffer stall. One busy update starts the count again; with a limit of 5 the sixth quiet
// one in a row sets _is_idle.
void _update_idle(CONNECT_MANAGER *cm) {
  const BOOL quiet = cm->_server_speed + cm->_peer_speed == 0 && cm->_max_cdn_speed == 0 &&
                     list_size(&cm->_idle_server_res_list) == 0 && list_size(&cm->_idle_peer_res_list) == 0 &&
                     list_size(&cm->_retry_server_res_list) == 0 && list_size(&cm->_retry_peer_res_list) == 0 &&
                     !cm->_buffer_stall;
  if (!quiet) {
    cm->_idle_ticks = 0;
    return;
  }
  if (++cm->_idle_ticks > cm_status_idle_ticks()) cm->_is_idle = 1;
}

// Destroys the pipes of a list that `drop` picks; resources left without pipes go to candidates.
template <typename F>
void _drop_pipes(CONNECT_MANAGER *cm, LIST *pipes, BOOL connecting, F drop) {
  // This loop only removes pipes and leaves the resources on the using list. The caller must move
  // them next, through _using_to_candidate or, in origin mode, to discard.
  for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes);) {
    LIST_NODE *next = LIST_NEXT(n);
    DATA_PIPE *pipe = _pipe_at(n);
    if (drop(pipe)) {
      RESOURCE *res = pipe->_res;
      list_erase(pipes, n);
      if (connecting && res->_connecting_pipe_num) --res->_connecting_pipe_num;
      cm_destroy_pipe(cm, pipe);
    }
    n = next;
  }
}

// Being dropped is not a failure, so the retry figures stay as they were. A resource that still
// has a pipe stays on the using list.
void _using_to_candidate(CONNECT_MANAGER *cm, const ResLists &l) {
  for (LIST_NODE *n = LIST_BEGIN(*l.using_); n != LIST_END(*l.using_);) {
    LIST_NODE *next = LIST_NEXT(n);
    RESOURCE *res = _res_at(n);
    if (res->_pipe_num == 0 && _move_node(l.using_, n, l.candidate) == SUCCESS) gcm_register_candidate_res(cm, res);
    n = next;
  }
}

// Covers server and peer pipes but not the CDN list, which lets _tick clear everything else while
// CDN pipes go on downloading.
template <typename F>
void _drop_all_pipes(CONNECT_MANAGER *cm, F drop) {
  for (BOOL peer : {FALSE, TRUE}) {
    const ResLists l = _lists(cm, peer);
    _drop_pipes(cm, l.connecting, TRUE, drop);
    _drop_pipes(cm, l.working, FALSE, drop);
    _using_to_candidate(cm, l);
  }
}

BOOL _is_lan_http(CONNECT_MANAGER *cm, RESOURCE *res) {
  if (res->_resource_type != HTTP_RESOURCE_TYPE) return FALSE;
  const std::string *url = cm_res_key(cm, res);
  return url && sd_check_if_in_nat_url(url->c_str()) ? TRUE : FALSE;
}

// The counterpart of the CDN branch in _open_pipe: it lowers only _pipe_num. The resource stays on
// _cdn_res_list, so a later cm_update_cdn_pipes can open it again.
void _close_cdn_pipe(CONNECT_MANAGER *cm, LIST_NODE *n, BOOL failed) {
  DATA_PIPE *pipe = _pipe_at(n);
  RESOURCE *res = pipe->_res;
  list_erase(&cm->_cdn_pipe_list, n);
  if (failed) {
    ++cm->_report._cdn_connect_failed_times;
    ++res->_retry_times;
  }
  if (res->_pipe_num) --res->_pipe_num;
  cm_kind_pipe_close(pipe);
}

template <typename F>
void _close_cdn_pipes_if(CONNECT_MANAGER *cm, F pick) {
  for (LIST_NODE *n = LIST_BEGIN(cm->_cdn_pipe_list); n != LIST_END(cm->_cdn_pipe_list);) {
    LIST_NODE *next = LIST_NEXT(n);
    if (pick(_pipe_at(n))) _close_cdn_pipe(cm, n, FALSE);
    n = next;
  }
}

// HTTP resources may hold up to four pipes, FTP resources and peers one. A peer that refused is
// not asked again while that error code stands, and a peer from the CDN manager is used only in
// CDN mode.
BOOL _cdn_res_wants_pipe(CONNECT_MANAGER *cm, RESOURCE *res) {
  if (res->_pipe_num > kCdnHttpMaxPipes - 1) return FALSE;
  // A hub's CDN server (not an offline copy) waits for CDN mode on Wi-Fi, as when it was added.
  const BOOL server = res->_resource_type == HTTP_RESOURCE_TYPE || res->_resource_type == FTP_RESOURCE_TYPE;
  if (server && res->_level == RESOURCE_SERVER_LEVEL && !cm->_cdn_mode && sd_get_net_type() == NET_TYPE_WIFI)
    return FALSE;
  if (res->_resource_type == HTTP_RESOURCE_TYPE) return TRUE;
  if (res->_pipe_num > 0) return FALSE;
  if (res->_resource_type == FTP_RESOURCE_TYPE) return TRUE;
  if (res->_err_code == CM_ERR_PEER_REFUSED) return FALSE;
  return !(g_engine_links.p2p_get_from(res) == int32(CM_PEER_FROM_CDN_MANAGER) && !cm->_cdn_mode);
}

int32 _tick(CONNECT_MANAGER *cm) {
  // Runs first because it sets or clears _cdn_only, which the next test reads.
  cm_update_cdn_pipes(cm);
  if (cm->_cdn_only) {
    _drop_all_pipes(cm, [](DATA_PIPE *) { return TRUE; });
    return SUCCESS;
  }
  // Under the global strategy a manager that has been given a level only orders its pipes here; it
  // opens none by itself in this tick.
  if (gcm_is_global_strategy() && cm->_global_level != CM_GLOBAL_LEVEL_NONE) return cm_order_using_pipes(cm);
  SD_CHECK(cm_update_connect_status(cm));
  cm_reset_round(cm);
  cm_filter_pipes(cm);
  int32 ret = SUCCESS;
  // Both kinds draw on the same total and connecting budgets, so whichever goes first gets the
  // larger choice. Odd rounds start with peers, even rounds with servers.
  if (cm->_round & 1) {
    ret = _create_peer_pipes(cm);
    if (ret == SUCCESS) ret = _create_server_pipes(cm);
  } else {
    ret = _create_server_pipes(cm);
    if (ret == SUCCESS) ret = _create_peer_pipes(cm);
  }
  ++cm->_round;
  return ret;
}

}  // namespace

uint32 cm_now_ms(void) {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

// Unsigned subtraction gives the right age across the 32-bit wrap: now 5 and then 0xFFFFFFFB give
// 10. A stamp slightly ahead of `now` would come out huge, so anything above 0x7FFFFFFF counts as
// 0.
uint32 cm_age_ms(uint32 now, uint32 then) {
  const uint32 age = now - then;
  return age > 0x7FFFFFFFu ? 0 : age;
}

// The destroy functions get the address of the local parameter, so the caller's own pointer is not
// cleared and must not be used afterwards.
int32 cm_kind_res_destroy(RESOURCE *res) {
  switch (res->_resource_type) {
    case HTTP_RESOURCE_TYPE: return g_engine_links.http_resource_destroy(&res);
    case FTP_RESOURCE_TYPE: return g_engine_links.ftp_resource_destroy(&res);
    case PEER_RESOURCE: return g_engine_links.p2p_resource_destroy(&res);
    default: return NOT_SUPPORTED;
  }
}

// Changes no list and no counter; the caller takes the pipe off its list and adjusts the counts.
int32 cm_kind_pipe_close(DATA_PIPE *pipe) {
  // A close may end after the task is gone, once a read the pipe waits for comes back: what the
  // pipe hands back from here on goes to the shared pool, not through the task.
  dp_set_pipe_interface(pipe, nullptr);
  switch (pipe->_data_pipe_type) {
    case HTTP_PIPE: return g_engine_links.http_pipe_close(pipe);
    case FTP_PIPE: return g_engine_links.ftp_pipe_close(pipe);
    case P2P_PIPE: return g_engine_links.p2p_pipe_close(pipe);
    default: return NOT_SUPPORTED;
  }
}

BOOL cm_kind_file_name(RESOURCE *res, char *buffer, uint32 size) {
  if (res->_resource_type == HTTP_RESOURCE_TYPE) return g_engine_links.http_resource_get_file_name(res, buffer, size, FALSE);
  if (res->_resource_type == FTP_RESOURCE_TYPE) return g_engine_links.ftp_resource_get_file_name(res, buffer, size, FALSE);
  return FALSE;
}

BOOL cm_is_quarn_res(RESOURCE *res) {
  if (res->_resource_type == HTTP_RESOURCE_TYPE) return g_engine_links.http_resource_is_quarn(res);
  return res->_resource_type == PEER_RESOURCE && g_engine_links.p2p_get_from(res) == int32(CM_PEER_FROM_LIXIAN);
}

// For server and peer pipes outside the CDN list. The best speed is saved to the resource first,
// since retry scores and extra pipes depend on it. The caller must already have unlinked the pipe
// and, for a connecting one, lowered _connecting_pipe_num. `res` stays usable, the pipe does not.
int32 cm_destroy_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe) {
  RESOURCE *res = pipe->_res;
  res->_max_speed = std::max(res->_max_speed, pipe->_max_speed);
  gcm_release_wrap(&pipe->_global_wrap);
  gcm_unregister_pipe(cm, pipe);
  if (res->_pipe_num) --res->_pipe_num;
  if (cm->_cur_pipe_num) --cm->_cur_pipe_num;
  return cm_kind_pipe_close(pipe);
}

int32 cm_move_res(LIST *from, LIST *to, RESOURCE *res) {
  LIST_NODE *n = _find(from, res);
  return n ? _move_node(from, n, to) : INVALID_ARGUMENT;
}

// `list` must be the list that holds `node`. _connecting_pipe_num is not lowered, so this suits
// working pipes only. The resource becomes a candidate when this was its last pipe.
int32 cm_drop_working_pipe(CONNECT_MANAGER *cm, LIST *list, LIST_NODE *node) {
  DATA_PIPE *pipe = _pipe_at(node);
  RESOURCE *res = pipe->_res;
  const ResLists l = _lists(cm, cm_is_peer_res(res));
  list_erase(list, node);
  cm_destroy_pipe(cm, pipe);
  if (res->_pipe_num == 0 && cm_move_res(l.using_, l.candidate, res) == SUCCESS) gcm_register_candidate_res(cm, res);
  return SUCCESS;
}

// Round 0 is even, so servers open first for as long as more of them than peers are waiting
// untried.
void cm_reset_round(CONNECT_MANAGER *cm) {
  if (list_size(&cm->_idle_server_res_list) > list_size(&cm->_idle_peer_res_list)) cm->_round = 0;
}

uint32 cm_idle_res_num(CONNECT_MANAGER *cm) {
  return list_size(&cm->_idle_server_res_list) + list_size(&cm->_idle_peer_res_list);
}

uint32 cm_retry_res_num(CONNECT_MANAGER *cm) {
  return list_size(&cm->_retry_server_res_list) + list_size(&cm->_retry_peer_res_list);
}

int32 cm_create_pipes_by_quota(CONNECT_MANAGER *cm, uint32 idle_quota, uint32 retry_quota) {
  for (uint32 i = 0; i < 2; ++i) {
    // On an odd round the first pass handles peers and the second servers; on an even round it is
    // the other way about.
    const BOOL peer = ((cm->_round & 1) != 0) == (i == 0);
    if (peer && cm->_origin_mode) continue;
    const ResLists l = _lists(cm, peer);
    // The quota is shared: if 5 are allowed and the first kind opens 3, the second may open 2.
    idle_quota -= std::min(idle_quota, _open_from_list(cm, l, l.idle, idle_quota, FALSE));
    // Candidates have no numeric limit here, as the _is_selected mark alone decides which of them
    // open.
    _open_from_list(cm, l, l.candidate, UINT32_MAX, FALSE, TRUE);
    retry_quota -= std::min(retry_quota, _open_from_list(cm, l, l.retry, retry_quota, peer));
  }
  ++cm->_round;
  return SUCCESS;
}

int32 cm_create_pipes(CONNECT_MANAGER *cm) {
  // _busy turns away a nested call made while a tick or a pipe drop is walking the lists, because
  // changing them underneath would invalidate the saved next nodes.
  if (!cm || !cm->_res_notes || cm->_busy) return SUCCESS;
  if (is_pause_global_pipes() || cm->_paused) return SUCCESS;
  ++cm->_busy;
  const int32 ret = _tick(cm);
  --cm->_busy;
  // Each sub-manager applies its own pause and busy tests. Their results are not passed on; the
  // return value is this manager's own.
  for (MAP_NODE *n = MAP_BEGIN(cm->_sub_managers); n != MAP_END(cm->_sub_managers);
       n = successor(&cm->_sub_managers._inner_set, n))
    cm_create_pipes(static_cast<CONNECT_MANAGER *>(MAP_VALUE(n)));
  return sd_pass_err(ret);
}

int32 cm_update_connect_status(CONNECT_MANAGER *cm) {
  if (cm->_paused) return SUCCESS;
  _destroy_discarded(cm, &cm->_discard_server_res_list);
  _destroy_discarded(cm, &cm->_discard_peer_res_list);
  for (BOOL peer : {FALSE, TRUE}) {
    const ResLists l = _lists(cm, peer);
    // Failures go before _move_by_state, and speeds are summed only after the pipes sit on their
    // proper lists. _update_hash_map then reads the sum just stored.
    _update_failture_pipes(cm, l, l.working, FALSE);
    _update_failture_pipes(cm, l, l.connecting, TRUE);
    _move_by_state(cm, l);
    (peer ? cm->_peer_speed : cm->_server_speed) = _update_list_pipe_score(l.working);
    _update_hash_map(cm, l, peer);
  }
  // More resources are wanted while the untried ones are at or below the configured number; for
  // peers the retry list must be short as well.
  cm->_need_more_server = list_size(&cm->_idle_server_res_list) <= cm_need_idle_server_res_num();
  cm->_need_more_peer = list_size(&cm->_idle_peer_res_list) <= cm_need_idle_peer_res_num() &&
                        list_size(&cm->_retry_peer_res_list) <= cm_need_retry_peer_res_num();
  cm->_refuse_more_res = uint64(cm->_server_speed) + cm->_peer_speed > cm_refuse_more_res_speed_limit();
  _update_idle(cm);
  return SUCCESS;
}

int32 cm_update_cdn_pipes(CONNECT_MANAGER *cm) {
  const uint32 now = cm_now_ms();
  for (LIST_NODE *n = LIST_BEGIN(cm->_cdn_pipe_list); n != LIST_END(cm->_cdn_pipe_list);) {
    LIST_NODE *next = LIST_NEXT(n);
    DATA_PIPE *pipe = _pipe_at(n);
    RESOURCE *res = pipe->_res;
    if (pipe->_pipe_state == PIPE_DOWNLOADING) {
      _kind_pipe_speed(pipe);
      // From here on _tick drops the server and peer pipes, for as long as the CDN list is not
      // empty.
      if (sd_get_net_type() < NET_TYPE_CELLULAR) cm->_cdn_only = 1;
      if (get_resource_state(res) == int32(RESOURCE_STATE_NEW) && res->_retry_times == 0) cm_mark_res_valid(cm, res);
    } else {
      pipe->_speed = 0;
    }
    // A pipe that has transferred before but now shows zero speed for longer than the test time is
    // closed as failed, although its state still says downloading.
    const BOOL idle = pipe->_pipe_state == PIPE_DOWNLOADING && pipe->_transfer_stamp != -1 && pipe->_speed == 0 &&
                      cm_age_ms(now, uint32(pipe->_transfer_stamp)) > cm_pipe_speed_test_time();
    if (pipe->_pipe_state == PIPE_FAILURE || idle) _close_cdn_pipe(cm, n, TRUE);
    n = next;
  }
  // Sits between closing and opening: the mode ends only if no CDN pipe outlived the loop above,
  // before new ones are opened.
  if (list_size(&cm->_cdn_pipe_list) == 0) cm->_cdn_only = 0;
  // Opens at most one pipe per resource and call, so an HTTP resource needs four calls to reach
  // its four pipes.
  for (LIST_NODE *n = LIST_BEGIN(cm->_cdn_res_list); n != LIST_END(cm->_cdn_res_list); n = LIST_NEXT(n)) {
    RESOURCE *res = _res_at(n);
    if (_cdn_res_wants_pipe(cm, res)) cm_open_cdn_pipe(cm, res);
  }
  return SUCCESS;
}

// A failed open is only counted in the report. The return is still SUCCESS, and the resource is
// considered again at the next update.
int32 cm_open_cdn_pipe(CONNECT_MANAGER *cm, RESOURCE *res) {
  if (_open_pipe(cm, res, &cm->_cdn_pipe_list, TRUE) != SUCCESS) ++cm->_report._cdn_connect_failed_times;
  return SUCCESS;
}

void cm_close_cdn_pipes(CONNECT_MANAGER *cm) {
  _close_cdn_pipes_if(cm, [](DATA_PIPE *) { return TRUE; });
}

// `only` limits the sum to resources it accepts; null takes them all.
uint32 cm_refresh_cdn_speed(CONNECT_MANAGER *cm, BOOL (*only)(RESOURCE *)) {
  uint32 sum = 0;
  for (LIST_NODE *n = LIST_BEGIN(cm->_cdn_pipe_list); n != LIST_END(cm->_cdn_pipe_list); n = LIST_NEXT(n)) {
    DATA_PIPE *pipe = _pipe_at(n);
    if (pipe->_pipe_state != PIPE_DOWNLOADING || (only && !only(pipe->_res))) continue;
    _kind_pipe_speed(pipe);
    sum += pipe->_speed;
  }
  return sum;
}

// `stall`, if given, becomes TRUE when every pipe is downloading yet failed to get a buffer. One
// pipe in another state makes it FALSE; an empty list leaves it TRUE.
uint32 cm_update_list_pipe_speed(LIST *list, BOOL *stall) {
  uint32 sum = 0;
  BOOL all_stalled = TRUE;
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    DATA_PIPE *pipe = _pipe_at(n);
    if (pipe->_pipe_state == PIPE_DOWNLOADING) _kind_pipe_speed(pipe);
    else pipe->_speed = 0;
    pipe->_max_speed = std::max(pipe->_max_speed, pipe->_speed);
    if (pipe->_pipe_state != PIPE_DOWNLOADING || !pipe->_is_err_get_buffer) all_stalled = FALSE;
    sum += pipe->_speed;
  }
  if (stall) *stall = all_stalled;
  return sum;
}

int32 cm_pause_pipes(CONNECT_MANAGER *cm) {
  if (!cm) return INVALID_ARGUMENT;
  // The global strategy refuses the pause before anything has been changed.
  if (gcm_is_global_strategy()) return -1;
  for (MAP_NODE *n = MAP_BEGIN(cm->_sub_managers); n != MAP_END(cm->_sub_managers);
       n = successor(&cm->_sub_managers._inner_set, n))
    cm_pause_pipes(static_cast<CONNECT_MANAGER *>(MAP_VALUE(n)));
  // Held during the drops so that a call to cm_create_pipes from within them returns without
  // opening pipes.
  ++cm->_busy;
  _drop_all_pipes(cm, [](DATA_PIPE *) { return TRUE; });
  cm_close_cdn_pipes(cm);
  --cm->_busy;
  cm->_paused = 1;
  return SUCCESS;
}

int32 cm_resume_pipes(CONNECT_MANAGER *cm) {
  if (!cm) return INVALID_ARGUMENT;
  cm->_paused = 0;
  return cm_create_pipes(cm);
}

BOOL cm_is_pause_pipes(CONNECT_MANAGER *cm) { return cm && cm->_paused ? TRUE : FALSE; }

// Keeps only pipes to HTTP servers with a local address, on the CDN list too. Resources that lose
// their last ordinary pipe become candidates.
int32 cm_destroy_all_pipes_except_lan(CONNECT_MANAGER *cm) {
  ++cm->_busy;
  _drop_all_pipes(cm, [cm](DATA_PIPE *pipe) { return !cm_is_server_pipe(pipe) || !_is_lan_http(cm, pipe->_res); });
  _close_cdn_pipes_if(cm, [cm](DATA_PIPE *pipe) { return !_is_lan_http(cm, pipe->_res); });
  --cm->_busy;
  return SUCCESS;
}

int32 cm_set_origin_download_mode(CONNECT_MANAGER *cm, RESOURCE *origin) {
  if (!cm) return INVALID_ARGUMENT;
  if (!origin) return SUCCESS;
  // Also read by _create_peer_pipes and cm_add_passive_peer, which bring in no peers from now on.
  cm->_origin_mode = 1;
  ++cm->_busy;
  const ResLists s = _lists(cm, FALSE), p = _lists(cm, TRUE);
  _drop_pipes(cm, s.connecting, TRUE, [origin](DATA_PIPE *pipe) { return pipe->_res != origin; });
  _drop_pipes(cm, s.working, FALSE, [origin](DATA_PIPE *pipe) { return pipe->_res != origin; });
  _drop_pipes(cm, p.connecting, TRUE, [](DATA_PIPE *) { return TRUE; });
  _drop_pipes(cm, p.working, FALSE, [](DATA_PIPE *) { return TRUE; });
  // The dropped pipes leave their resources on the using list, so these go to discard along with
  // the untried, candidate and retry ones. The origin stays on whichever list holds it.
  for (const ResLists *l : {&s, &p}) {
    for (LIST *from : {l->idle, l->using_, l->candidate, l->retry}) {
      for (LIST_NODE *n = LIST_BEGIN(*from); n != LIST_END(*from);) {
        LIST_NODE *next = LIST_NEXT(n);
        if (_res_at(n) != origin) _move_node(from, n, l->discard);
        n = next;
      }
    }
  }
  --cm->_busy;
  return SUCCESS;
}

int32 cm_set_cdn_mode(CONNECT_MANAGER *cm, int32 file_index, BOOL on) {
  CONNECT_MANAGER *m = nullptr;
  SD_CHECK(cm_get_sub_connect_manager(cm, file_index, &m));
  // Compared as truth values, so setting the mode it already has neither opens nor closes a pipe.
  if (!!m->_cdn_mode == !!on) return SUCCESS;
  m->_cdn_mode = on ? 1 : 0;
  // Opens the pipes that the mode now permits at once instead of waiting for the next tick.
  if (on) return cm_update_cdn_pipes(m);
  // Leaving the mode closes just the peers that came from the CDN manager; other CDN pipes stay
  // open.
  _close_cdn_pipes_if(m, [](DATA_PIPE *pipe) {
    return cm_is_peer_res(pipe->_res) && g_engine_links.p2p_get_from(pipe->_res) == int32(CM_PEER_FROM_CDN_MANAGER);
  });
  return SUCCESS;
}

int32 cm_add_passive_peer(CONNECT_MANAGER *cm, int32 file_index, RESOURCE *res, DATA_PIPE *pipe) {
  if (!cm_is_enable_peer_download() || !cm_is_enable_p2p_download()) return CM_PASSIVE_PEER_REFUSED;
  if (!cm) return CM_NO_CONNECT_MANAGER;
  CONNECT_MANAGER *m = nullptr;
  if (cm->_origin_mode || cm_get_sub_connect_manager(cm, file_index, &m) != SUCCESS) return CM_PASSIVE_PEER_REFUSED;
  if (!res || !pipe) return INVALID_ARGUMENT;
  // When the global manager wants no more resources, a passive peer is still taken as long as this
  // manager has no more than its minimum.
  if (!gcm_is_need_more_res() && m->_cur_res_num > cm_min_res_num()) return CM_PASSIVE_PEER_REFUSED;
  for (LIST *pipes : {&m->_connecting_peer_pipe_list, &m->_working_peer_pipe_list}) {
    for (LIST_NODE *n = LIST_BEGIN(*pipes); n != LIST_END(*pipes); n = LIST_NEXT(n)) {
      DATA_PIPE *known = _pipe_at(n);
      // The same peer may be known under another RESOURCE object, so peers are compared by
      // identity of the peer and not by pointer.
      if (!g_engine_links.is_peer_res_equal(known->_res, res)) continue;
      if (known->_pipe_state == PIPE_CHOKED) known->_res->_retry_interval = uint32(sd_rand()) % kPassiveRetryRange;
      if (known->_pipe_state > 2) return CM_ALREADY_CONNECTED;
    }
  }
  const ResLists l = _lists(m, TRUE);
  for (LIST *list : {l.idle, l.candidate, l.retry, l.discard}) {
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
      RESOURCE *old = _res_at(n);
      if (!g_engine_links.is_peer_res_equal(old, res)) continue;
      // An older entry for this peer is replaced by the new one, which first takes over its
      // missing details and retry limit; both must be copied before the old entry is destroyed.
      g_engine_links.p2p_resource_copy_lack_info(res, old);
      res->_max_retry_time = old->_max_retry_time;
      list_erase(list, n);
      cm_destroy_resource(m, old, FALSE, TRUE);
      // The node was erased, so the walk cannot go on from it.
      break;
    }
  }
  SD_CHECK(list_push(l.using_, res));
  const int32 ret = list_push(l.working, pipe);
  if (ret != SUCCESS) {
    // Takes back the push above, which put the resource at the tail. The counters change only
    // after both pushes succeed, so they need no undoing.
    list_erase(l.using_, LIST_RBEGIN(*l.using_));
    return sd_pass_err(ret);
  }
  dp_set_pipe_interface(pipe, &m->_interface);
  pipe->_data_manager = m->_data_manager;
  ++m->_cur_res_num;
  // These counts and registrations match what cm_destroy_pipe later takes back. Without the
  // _pipe_num step, the resource would look as if it had no pipe.
  ++m->_cur_pipe_num;
  ++res->_pipe_num;
  gcm_add_res_num();
  gcm_register_pipe(m, pipe);
  // The pipe went straight to the working list, so _move_by_state will not make this registration
  // for it.
  gcm_register_working_pipe(m, pipe);
  return SUCCESS;
}
