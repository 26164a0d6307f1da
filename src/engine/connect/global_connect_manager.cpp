// The global connect dispatcher: registry, resource budget, global pause, and the measuring pass
// that takes over pipe creation and filtering while the global strategy is on.
#include "engine/connect/global_connect_manager.h"

#include <algorithm>
#include <cstdio>

#include "engine/connect/cm_internal.h"
#include "engine/connect/cm_settings.h"
#include "platform/console.h"
#include "platform/files/settings.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Spreads one process-wide pipe limit over the registered tasks. A dispatch pass sums the speeds
// of measured tasks, ranks each against the average, sheds slow working pipes when something could
// replace them, then turns the room left under the limit into per-task quotas and selected
// resources, from which pipes are opened. The steps share _pipe_budget and _filter in a single
// record, so their order matters. Wraps link pipes and resources into the lists and outlive their
// owners until a later sweep. Before gcm_init_struct, registering, pausing and dispatching do
// nothing and report success.
constexpr uint32 kSlowCoreError = 0x0FFFFFFF;
constexpr uint32 kCandidateFirstPeriod = 6;

GLOBAL_CONNECT_MANAGER *g_gcm = nullptr;
SLAB *g_pipe_wrap_slab = nullptr;
SLAB *g_res_wrap_slab = nullptr;
BOOL g_paused = FALSE;

CONNECT_MANAGER *_cm_at(LIST_NODE *n) { return static_cast<CONNECT_MANAGER *>(LIST_VALUE(n)); }
GLOBAL_WRAP *_wrap_at(LIST_NODE *n) { return static_cast<GLOBAL_WRAP *>(LIST_VALUE(n)); }

BOOL _measured(CONNECT_MANAGER *cm) { return cm->_global_level != CM_GLOBAL_LEVEL_NONE; }

BOOL _strategy_for(CONNECT_MANAGER *cm) { return gcm_is_global_strategy() && cm && _measured(cm); }

template <typename F>
void _for_each_manager(F f) {
  for (LIST_NODE *n = LIST_BEGIN(g_gcm->_connect_manager_list); n != LIST_END(g_gcm->_connect_manager_list);) {
    LIST_NODE *next = LIST_NEXT(n);
    f(_cm_at(n));
    n = next;
  }
}

// Stores the entry through back only after the push worked, so on failure the pipe or resource
// keeps its old back pointer and the slip returns to the slab.
int32 _new_wrap(SLAB *slab, LIST *list, void *data, void **back) {
  void *mem = nullptr;
  SD_CHECK(mpool_get_slip(slab, &mem));
  GLOBAL_WRAP *wrap = static_cast<GLOBAL_WRAP *>(mem);
  wrap->_data = data;
  wrap->_is_deleted = 0;
  const int32 ret = list_push(list, wrap);
  if (ret != SUCCESS) {
    mpool_free_slip(slab, wrap);
    return sd_pass_err(ret);
  }
  *back = wrap;
  return SUCCESS;
}

// Unlinks the entry at node from its list and from its pipe or resource.
void _free_wrap(SLAB *slab, LIST *list, LIST_NODE *node, BOOL is_pipe) {
  GLOBAL_WRAP *wrap = _wrap_at(node);
  // A released entry has null _data and its pipe or resource may be gone, so there is no back
  // pointer left to clear.
  if (!wrap->_is_deleted && wrap->_data) {
    void **back = is_pipe ? &static_cast<DATA_PIPE *>(wrap->_data)->_global_wrap
                          : &static_cast<RESOURCE *>(wrap->_data)->_global_wrap;
    *back = nullptr;
  }
  list_erase(list, node);
  mpool_free_slip(slab, wrap);
}

void _free_wraps(SLAB *slab, LIST *list, BOOL is_pipe) {
  while (list_size(list) > 0) _free_wrap(slab, list, LIST_BEGIN(*list), is_pipe);
}

// Must run before sorting, because _pipe_score and _res_speed follow _data without a null check,
// and gcm_release_wrap leaves it null.
void _drop_dead(SLAB *slab, LIST *list, BOOL is_pipe) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list);) {
    LIST_NODE *next = LIST_NEXT(n);
    if (_wrap_at(n)->_is_deleted) _free_wrap(slab, list, n, is_pipe);
    n = next;
  }
}

uint32 _pipe_score(void *w) { return static_cast<DATA_PIPE *>(static_cast<GLOBAL_WRAP *>(w)->_data)->_score; }
uint32 _res_speed(void *w) { return static_cast<RESOURCE *>(static_cast<GLOBAL_WRAP *>(w)->_data)->_max_speed; }

// Catches up on pipes and candidates the register calls ignored while the manager was unmeasured.
// Run it once per manager, after _global_level is set: gcm_register_pipe has no duplicate check,
// so a second run would count the same pipes in _assign_pipe_num again.
void _register_manager_pipes(CONNECT_MANAGER *cm) {
  for (LIST *list : {&cm->_connecting_server_pipe_list, &cm->_connecting_peer_pipe_list, &cm->_working_server_pipe_list,
                     &cm->_working_peer_pipe_list}) {
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
      DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(n));
      gcm_register_pipe(cm, pipe);
      if (list == &cm->_working_server_pipe_list || list == &cm->_working_peer_pipe_list)
        gcm_register_working_pipe(cm, pipe);
    }
  }
  for (LIST *list : {&cm->_candidate_server_res_list, &cm->_candidate_peer_res_list}) {
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n))
      gcm_register_candidate_res(cm, static_cast<RESOURCE *>(LIST_VALUE(n)));
  }
}

void _update_status(uint32 now, uint32 *sum) {
  *sum = 0;
  g_gcm->_measured_num = 0;
  _for_each_manager([&](CONNECT_MANAGER *cm) {
    if (!_measured(cm) && cm_age_ms(now, cm->_create_time) >= cm_global_task_test_time()) {
      cm->_global_level = CM_GLOBAL_LEVEL_MEASURED;
      _register_manager_pipes(cm);
    }
    // Cleared for unmeasured managers too, so a pass that ends early in _select_pipe_to_create
    // leaves no quota from the pass before.
    cm->_global_idle_quota = 0;
    cm->_global_retry_quota = 0;
    if (!_measured(cm)) return;
    cm_update_connect_status(cm);
    *sum += cm->_server_speed + cm->_peer_speed;
    ++g_gcm->_measured_num;
  });
  g_gcm->_filter._count = *sum > 0 ? 0 : g_gcm->_filter._count + 1;
}

// Levels around the average; tasks not measured yet share the limit evenly.
void _calc_global_connect_level(uint32 sum) {
  g_gcm->_pipe_budget = g_gcm->_global_max_pipe_num;
  if (g_gcm->_measured_num > 0) {
    const uint32 average = sum / g_gcm->_measured_num;
    // With an average of 100 and a ratio of 20 the band is 20: above 120 is fast, 80 to 120
    // normal, below 80 slow. The 64-bit product keeps large speeds from overflowing before the
    // division.
    const uint32 band = uint32(uint64(average) * cm_global_normal_speed_ratio() / 100);
    _for_each_manager([&](CONNECT_MANAGER *cm) {
      if (!_measured(cm)) return;
      const uint32 speed = cm->_server_speed + cm->_peer_speed;
      if (speed > average + band) cm->_global_level = CM_GLOBAL_LEVEL_FAST;
      else if (speed + band >= average) cm->_global_level = CM_GLOBAL_LEVEL_NORMAL;
      else cm->_global_level = CM_GLOBAL_LEVEL_SLOW;
    });
  }
  const uint32 registered = list_size(&g_gcm->_connect_manager_list);
  if (registered == 0) return;
  // With a limit of 100 and four managers, one of them unmeasured, the share is 25 and 75 stays
  // for the other three.
  const uint32 share = g_gcm->_global_max_pipe_num / registered;
  _for_each_manager([&](CONNECT_MANAGER *cm) {
    if (_measured(cm)) return;
    cm_set_normal_dispatch_pipe(share);
    g_gcm->_pipe_budget -= std::min(g_gcm->_pipe_budget, share);
  });
}

BOOL _any_idle_or_retry(void) {
  BOOL any = FALSE;
  _for_each_manager([&](CONNECT_MANAGER *cm) {
    if (_measured(cm) && cm_idle_res_num(cm) + cm_retry_res_num(cm) > 0) any = TRUE;
  });
  return any;
}

void _mark_low_speed_pipes(uint32 *sum) {
  uint32 idle = 0;
  _for_each_manager([&](CONNECT_MANAGER *cm) {
    if (_measured(cm)) idle += cm_idle_res_num(cm);
  });
  // A limit of 90 and a filter share of 30 give keep = 60; with 70 assigned pipes and 8 idle
  // resources, drop = 10 + 4 = 14. The min stops the subtraction from wrapping when the filter
  // share exceeds the limit.
  const uint32 keep = g_gcm->_global_max_pipe_num - std::min(g_gcm->_global_max_pipe_num, g_gcm->_global_max_filter_pipe_num);
  uint32 drop = (g_gcm->_assign_pipe_num > keep ? g_gcm->_assign_pipe_num - keep : 0) + idle / 2;
  LIST *list = &g_gcm->_using_pipe_list;
  // Lowest scores come first. The loop ends at the front entry without looking at it, so the best
  // pipe isn't marked and a lone pipe is left alone.
  for (LIST_NODE *n = LIST_RBEGIN(*list); n != LIST_END(*list) && n != LIST_BEGIN(*list); n = LIST_PRE(n)) {
    DATA_PIPE *pipe = static_cast<DATA_PIPE *>(_wrap_at(n)->_data);
    pipe->_global_dispatch_mark = 0;
    // With drop used up just zero-score pipes are still wanted, and in this order none can follow
    // the first non-zero score.
    if (drop == 0 && pipe->_score != 0) break;
    const BOOL judged = (pipe->_pipe_state == PIPE_DOWNLOADING || pipe->_pipe_state == PIPE_CHOKED) &&
                        cm_age_ms(g_gcm->_filter._time_ms, pipe->_state_change_time) >= cm_pipe_speed_test_time();
    if (!judged || !cm_is_lower_speed_pipe(&g_gcm->_filter, pipe)) continue;
    if (drop > 0 || pipe->_score == 0) {
      if (drop > 0) --drop;
      pipe->_global_dispatch_mark = 1;
      *sum -= std::min(*sum, pipe->_speed);
    }
  }
}

void _filter_manager_pipes(CONNECT_MANAGER *cm) {
  for (LIST *list : {&cm->_working_server_pipe_list, &cm->_working_peer_pipe_list}) {
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list);) {
      LIST_NODE *next = LIST_NEXT(n);
      DATA_PIPE *pipe = static_cast<DATA_PIPE *>(LIST_VALUE(n));
      // Marks are set without regard to the owner, so this check, repeated for each pipe, stops
      // the closing once the task is down to the low limit.
      if (pipe->_global_dispatch_mark && cm->_cur_pipe_num > cm_global_pipes_num_low_limit())
        cm_drop_working_pipe(cm, list, n);
      n = next;
    }
  }
}

void _filter_low_speed_pipe(uint32 now, uint32 sum) {
  // Without a candidate, idle or retry resource nothing could replace a closed pipe, so slow ones
  // are kept.
  if (list_size(&g_gcm->_candidate_res_list) == 0 && !_any_idle_or_retry()) return;
  g_gcm->_filter._total_speed = sum;
  g_gcm->_filter._threshold = uint32(uint64(sum) * cm_task_speed_filter_ratio() / 100);
  g_gcm->_filter._time_ms = now;
  _drop_dead(g_pipe_wrap_slab, &g_gcm->_using_pipe_list, TRUE);
  if (cm_order_list_by(&g_gcm->_using_pipe_list, _pipe_score) != SUCCESS) return;
  _mark_low_speed_pipes(&sum);
  _for_each_manager([](CONNECT_MANAGER *cm) {
    if (_measured(cm)) _filter_manager_pipes(cm);
  });
}

// Marks the fastest candidate resources as selected, one per budget unit.
void _select_candidate_res(void) {
  LIST *list = &g_gcm->_candidate_res_list;
  _drop_dead(g_res_wrap_slab, list, FALSE);
  if (cm_order_list_by(list, _res_speed) != SUCCESS) return;
  while (g_gcm->_pipe_budget > 0 && list_size(list) > 0) {
    static_cast<RESOURCE *>(_wrap_at(LIST_BEGIN(*list))->_data)->_is_selected = 1;
    _free_wrap(g_res_wrap_slab, list, LIST_BEGIN(*list), FALSE);
    --g_gcm->_pipe_budget;
  }
}

// Shares the budget evenly and passes on what a task can't use. Budget 10 with idle counts 1, 9
// and 9: 10 / 3 is capped at 1, then 9 / 2 = 4, then 5 / 1 = 5.
void _set_idle_quotas(void) {
  uint32 left = g_gcm->_measured_num;
  _for_each_manager([&](CONNECT_MANAGER *cm) {
    if (!_measured(cm) || left == 0) return;
    cm->_global_idle_quota = std::min(g_gcm->_pipe_budget / left--, cm_idle_res_num(cm));
    g_gcm->_pipe_budget -= cm->_global_idle_quota;
  });
}

// Shares like _set_idle_quotas, but level by level: slow tasks divide just what fast and normal
// ones left over.
void _set_retry_quotas(void) {
  for (uint32 level : {CM_GLOBAL_LEVEL_FAST, CM_GLOBAL_LEVEL_NORMAL, CM_GLOBAL_LEVEL_SLOW}) {
    uint32 left = 0;
    _for_each_manager([&](CONNECT_MANAGER *cm) { left += cm->_global_level == level; });
    _for_each_manager([&](CONNECT_MANAGER *cm) {
      if (cm->_global_level != level || left == 0) return;
      cm->_global_retry_quota = std::min(cm_retry_res_num(cm), g_gcm->_pipe_budget / left--);
      g_gcm->_pipe_budget -= cm->_global_retry_quota;
    });
  }
}

void _select_pipe_to_create(void) {
  if (g_gcm->_pipe_budget < g_gcm->_assign_pipe_num) {
    // More pipes are assigned than the budget allows: quotas stay at 0, no candidate is picked and
    // _pass_count doesn't advance.
    g_gcm->_pipe_budget = 0;
    return;
  }
  g_gcm->_pipe_budget -= g_gcm->_assign_pipe_num;
  const BOOL test_first = g_gcm->_pass_count % kCandidateFirstPeriod != 0;
  // Keeps room for some new pipes when the limit is nearly used up, at the price of exceeding it
  // by up to _global_test_speed_pipe_num.
  auto raise = [] { g_gcm->_pipe_budget = std::max(g_gcm->_pipe_budget, g_gcm->_global_test_speed_pipe_num); };
  // On most passes idle resources may draw on the raised budget. On passes 0, 6, 12 and so on they
  // get the real remainder, and the floor applied afterwards goes to candidates and retries.
  if (test_first) raise();
  _set_idle_quotas();
  if (!test_first) raise();
  // Half is set aside so candidates can't take everything before the retries. Of 9 units 4 are
  // held and up to 5 candidates chosen; if there are just 2, the retries share 3 + 4 = 7. The
  // second selection spends what the retries leave on candidates the first one had no budget for.
  const uint32 held = g_gcm->_pipe_budget / 2;
  g_gcm->_pipe_budget -= held;
  _select_candidate_res();
  g_gcm->_pipe_budget += held;
  _set_retry_quotas();
  _select_candidate_res();
  ++g_gcm->_pass_count;
}

void _create_pipes(void) {
  _for_each_manager([](CONNECT_MANAGER *cm) {
    if (!_measured(cm) || cm->_paused) return;
    cm_reset_round(cm);
    cm_create_pipes_by_quota(cm, cm->_global_idle_quota, cm->_global_retry_quota);
  });
}

// Many passes in a row without any speed: the engine reports itself broken, and the task
// manager's liveness check restarts it.
void _check_slow_speed_core(void) {
  if (!cm_is_slow_speed_core() || g_gcm->_filter._count < cm_max_idle_core_ticks()) return;
  sd_console("connect manager: no speed for %u passes, engine marked broken\n", g_gcm->_filter._count);
  set_critical_error(int32(kSlowCoreError));
}

}  // namespace

int32 gcm_init_struct(void) {
  if (g_gcm) return SUCCESS;
  void *mem = nullptr;
  SD_CHECK(sd_malloc(sizeof(GLOBAL_CONNECT_MANAGER), &mem));
  g_gcm = static_cast<GLOBAL_CONNECT_MANAGER *>(mem);
  *g_gcm = GLOBAL_CONNECT_MANAGER{};
  g_gcm->_global_max_pipe_num = cm_global_max_pipe_num();
  g_gcm->_global_test_speed_pipe_num = cm_global_test_speed_pipe_num();
  g_gcm->_global_max_filter_pipe_num = cm_global_max_filter_pipe_num();
  g_gcm->_global_max_connecting_pipe_num = cm_global_max_connecting_pipe_num();
  g_gcm->_is_use_global_strategy = cm_is_use_global_strategy();
  // Lists are set up before the slabs because a failed slab creation calls gcm_uninit_struct,
  // which goes through them.
  list_init(&g_gcm->_connect_manager_list);
  list_init(&g_gcm->_using_pipe_list);
  list_init(&g_gcm->_candidate_res_list);
  g_paused = FALSE;
  int32 ret = mpool_create_slab(sizeof(GLOBAL_WRAP), GCM_WRAP_SLAB_COUNT, 0, &g_pipe_wrap_slab);
  if (ret == SUCCESS) ret = mpool_create_slab(sizeof(GLOBAL_WRAP), GCM_WRAP_SLAB_COUNT, 0, &g_res_wrap_slab);
  if (ret != SUCCESS) gcm_uninit_struct();
  return sd_pass_err(ret);
}

int32 gcm_uninit_struct(void) {
  if (!g_gcm) return SUCCESS;
  // Live entries write null into their pipe or resource, so those objects must still exist here
  // unless they were released through gcm_release_wrap.
  if (g_pipe_wrap_slab) _free_wraps(g_pipe_wrap_slab, &g_gcm->_using_pipe_list, TRUE);
  if (g_res_wrap_slab) _free_wraps(g_res_wrap_slab, &g_gcm->_candidate_res_list, FALSE);
  list_clear(&g_gcm->_connect_manager_list);
  if (g_pipe_wrap_slab) mpool_destory_slab(g_pipe_wrap_slab);
  if (g_res_wrap_slab) mpool_destory_slab(g_res_wrap_slab);
  g_pipe_wrap_slab = g_res_wrap_slab = nullptr;
  sd_free(g_gcm);
  g_gcm = nullptr;
  g_paused = FALSE;
  return SUCCESS;
}

GLOBAL_CONNECT_MANAGER *gcm_get_struct(void) { return g_gcm; }

int32 gcm_register_connect_manager(CONNECT_MANAGER *cm) {
  if (!g_gcm) return SUCCESS;
  cm->_global_level = CM_GLOBAL_LEVEL_NONE;
  SD_CHECK(list_push(&g_gcm->_connect_manager_list, cm));
  // One more manager can shrink the even share of unmeasured tasks, so it is recalculated now
  // instead of at the next pass.
  if (gcm_is_global_strategy()) {
    uint32 sum = 0;
    _for_each_manager([&](CONNECT_MANAGER *m) { sum += m->_server_speed + m->_peer_speed; });
    _calc_global_connect_level(sum);
  }
  return SUCCESS;
}

int32 gcm_unregister_connect_manager(CONNECT_MANAGER *cm) {
  if (!g_gcm) return SUCCESS;
  LIST *list = &g_gcm->_connect_manager_list;
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    if (_cm_at(n) == cm) return list_erase(list, n);
  }
  return SUCCESS;
}

int32 gcm_register_pipe(CONNECT_MANAGER *cm, DATA_PIPE *) {
  if (g_gcm && _strategy_for(cm)) ++g_gcm->_assign_pipe_num;
  return SUCCESS;
}

int32 gcm_unregister_pipe(CONNECT_MANAGER *cm, DATA_PIPE *) {
  if (g_gcm && _strategy_for(cm) && g_gcm->_assign_pipe_num > 0) --g_gcm->_assign_pipe_num;
  return SUCCESS;
}

int32 gcm_register_working_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe) {
  if (!g_gcm || !_strategy_for(cm) || pipe->_global_wrap) return SUCCESS;
  return _new_wrap(g_pipe_wrap_slab, &g_gcm->_using_pipe_list, pipe, &pipe->_global_wrap);
}

int32 gcm_register_candidate_res(CONNECT_MANAGER *cm, RESOURCE *res) {
  if (!g_gcm || !_strategy_for(cm) || res->_global_wrap) return SUCCESS;
  return _new_wrap(g_res_wrap_slab, &g_gcm->_candidate_res_list, res, &res->_global_wrap);
}

BOOL gcm_is_need_more_res(void) { return !g_gcm || g_gcm->_res_num < cm_max_res_num(); }

int32 gcm_add_res_num(void) {
  if (g_gcm) ++g_gcm->_res_num;
  return SUCCESS;
}

int32 gcm_sub_res_num(void) {
  if (g_gcm && g_gcm->_res_num > 0) --g_gcm->_res_num;
  return SUCCESS;
}

uint32 gcm_get_res_num(void) { return g_gcm ? g_gcm->_res_num : 0; }

BOOL gcm_is_global_strategy(void) { return g_gcm && cm_is_use_global_strategy() ? TRUE : FALSE; }

// A limit of 90 sets the filter share to 30 and cuts a test-speed count of 90 or more to 30; a
// smaller count stays. Without a record the new limit is neither kept nor saved.
int32 gcm_set_max_pipe_num(uint32 count) {
  if (!g_gcm) return SUCCESS;
  g_gcm->_global_max_pipe_num = count;
  settings_set_int_item("connect_manager.global_max_pipe_num", int32(count));
  if (g_gcm->_global_test_speed_pipe_num >= count) g_gcm->_global_test_speed_pipe_num = count / 3;
  g_gcm->_global_max_filter_pipe_num = count / 3;
  return SUCCESS;
}

int32 pause_global_pipes(void) {
  if (!g_gcm || g_paused) return SUCCESS;
  _for_each_manager([](CONNECT_MANAGER *cm) { cm_destroy_all_pipes_except_lan(cm); });
  g_paused = TRUE;
  return SUCCESS;
}

int32 resume_global_pipes(void) {
  if (!g_gcm || !g_paused) return SUCCESS;
  // Cleared before the managers create pipes, so a pause check made along the way already sees the
  // pause as over.
  g_paused = FALSE;
  _for_each_manager([](CONNECT_MANAGER *cm) { cm_create_pipes(cm); });
  return SUCCESS;
}

BOOL is_pause_global_pipes(void) { return g_paused; }

int32 gcm_do_connect_dispatch(void) {
  if (!g_gcm || !gcm_is_global_strategy() || g_paused) return SUCCESS;
  const uint32 period = std::max<uint32>(cm_global_dispatch_period(), 1);
  // Runs once per period, in its middle: a period of 10 gives ticks 5, 15, 25, and a period of 1
  // gives every tick. The max above prevents a modulo by zero.
  if (++g_gcm->_tick_count % period != period / 2) return SUCCESS;
  const uint32 now = cm_now_ms();
  uint32 sum = 0;
  _update_status(now, &sum);
  _check_slow_speed_core();
  _calc_global_connect_level(sum);
  _filter_low_speed_pipe(now, sum);
  _select_pipe_to_create();
  _create_pipes();
  return SUCCESS;
}

// The entry stays linked but dead, so a list walk in progress isn't disturbed; _drop_dead or
// gcm_uninit_struct frees it later. A null back pointer means there is nothing to release.
void gcm_release_wrap(void **wrap) {
  if (!*wrap) return;
  GLOBAL_WRAP *w = static_cast<GLOBAL_WRAP *>(*wrap);
  w->_is_deleted = 1;
  w->_data = nullptr;
  *wrap = nullptr;
}
