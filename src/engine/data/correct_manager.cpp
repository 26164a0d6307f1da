// The correct manager of a task's data manager.
#include "engine/data/correct_manager.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/settings.h"

namespace {

// Keeps a sorted list of blocks that failed verification and decides from each new failure whether
// to retry, switch to the origin resource or give up. correct_manager_add_error_block looks the
// range up and passes it to repeat_failure or first_failure, which charge a lone suspect through
// correct_manager_inc_res_error_times and answer with a CORRECT_ code. The limits and the slab
// that block records come from are shared by all managers, so init_correct_manager_module must run
// before a block is added, and uninit_correct_manager_module after the last manager has been
// cleared.
SLAB *g_error_block_slab = nullptr;
uint32 g_origin_res_correct_num = DEFAULT_ORIGIN_RES_CORRECT_NUM;
uint32 g_server_max_correct_num = DEFAULT_SERVER_MAX_CORRECT_NUM;
uint32 g_peer_max_correct_num = DEFAULT_PEER_MAX_CORRECT_NUM;
uint32 g_max_correct_times = DEFAULT_MAX_CORRECT_TIMES;

uint32 read_setting(const char *key, uint32 fallback) {
  // value starts as the fallback and the call's result is ignored, so the default holds unless the
  // call writes something else. A negative setting turns into a large limit: -1 becomes
  // 4294967295.
  int32 value = int32(fallback);
  settings_get_int_item(key, &value);
  return uint32(value);
}

ERROR_BLOCK *block_of(LIST_NODE *n) { return static_cast<ERROR_BLOCK *>(LIST_VALUE(n)); }

// Exclusive end in 64 bits: index 4294967295 with one unit ends at 4294967296, which would wrap to
// 0 in uint32.
uint64 range_end(const RANGE &r) { return uint64(r._index) + r._num; }

bool has_resource(LIST *list, struct tagRESOURCE *res) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n))
    if (LIST_VALUE(n) == res) return true;
  return false;
}

int32 add_suspect(ERROR_BLOCK *block, struct tagRESOURCE *res) {
  if (has_resource(&block->_suspects, res)) return SUCCESS;
  return sd_pass_err(list_push(&block->_suspects, res));
}

// The block must already be off the error block list, or never have entered it. Only the list
// nodes of its suspects are released; the resources belong to others.
void free_error_block(ERROR_BLOCK *block) {
  list_clear(&block->_suspects);
  _container_node_put(g_error_block_slab, block);
}

bool origin_usable(CORRECT_MANAGER *cm) {
  return cm->_origin_res && get_resource_state(cm->_origin_res) != int32(RESOURCE_STATE_ABANDONED);
}

// Handles a block that is already listed. With the default limit of 5, a lone suspect each time
// and a usable origin, the fourth failure (4 > 5 / 2 + 1) moves the state to
// ERROR_BLOCK_FROM_ORIGIN but still answers retry; the fifth then returns CORRECT_FROM_ORIGIN.
int32 repeat_failure(CORRECT_MANAGER *cm, LIST_NODE *node, LIST *suspects) {
  ERROR_BLOCK *block = block_of(node);
  ++block->_error_count;
  // The first failure counts as 1, so a limit of 5 gives up on the sixth. The record is dropped
  // here, and a later failure of the same range would start again at 1.
  if (block->_error_count > g_max_correct_times) {
    list_erase(&cm->_error_block_list, node);
    free_error_block(block);
    return CORRECT_GIVE_UP;
  }
  uint32 count = suspects ? list_size(suspects) : 0;
  // Without exactly one suspect nobody can be blamed, so no resource is charged and a pending
  // switch to the origin is taken back.
  if (count != 1) {
    block->_state = ERROR_BLOCK_ONE_SUSPECT;
    return CORRECT_RETRY;
  }
  struct tagRESOURCE *suspect = static_cast<struct tagRESOURCE *>(LIST_VALUE(LIST_BEGIN(*suspects)));
  if (suspect != cm->_origin_res) correct_manager_inc_res_error_times(suspect);
  int32 ret = add_suspect(block, suspect);
  if (ret != SUCCESS) return ret;
  if (block->_state == ERROR_BLOCK_FROM_ORIGIN) return CORRECT_FROM_ORIGIN;
  if (block->_state == ERROR_BLOCK_ONE_SUSPECT && block->_error_count > g_max_correct_times / 2 + 1 &&
      origin_usable(cm))
    block->_state = ERROR_BLOCK_FROM_ORIGIN;
  else
    block->_state = ERROR_BLOCK_ONE_SUSPECT;
  return CORRECT_RETRY;
}

// Fills in the record before linking it, so an allocation failure can free it without touching the
// list. Two or more suspects are neither charged nor stored; a lone origin suspect asks for the
// origin at once.
int32 first_failure(CORRECT_MANAGER *cm, const RANGE *range, LIST *suspects) {
  void *mem = nullptr;
  if (_container_node_get(g_error_block_slab, sizeof(ERROR_BLOCK), &mem) != SUCCESS)
    return OUT_OF_MEMORY;
  ERROR_BLOCK *block = static_cast<ERROR_BLOCK *>(mem);
  block->_range = *range;
  block->_error_count = 1;
  block->_state = ERROR_BLOCK_ONE_SUSPECT;
  list_init(&block->_suspects);
  // Finds the first block that does not start below the new one; inserting before it keeps the
  // list sorted, which set_cannot_correct_error_block_list relies on.
  LIST_NODE *at = LIST_BEGIN(cm->_error_block_list);
  while (at != LIST_END(cm->_error_block_list) && block_of(at)->_range._index < range->_index)
    at = LIST_NEXT(at);
  uint32 count = suspects ? list_size(suspects) : 0;
  int32 answer = CORRECT_RETRY;
  if (count >= 2) {
    block->_state = ERROR_BLOCK_SEVERAL_SUSPECTS;
    answer = CORRECT_SEVERAL_SUSPECTS;
  } else if (count == 1) {
    struct tagRESOURCE *suspect =
        static_cast<struct tagRESOURCE *>(LIST_VALUE(LIST_BEGIN(*suspects)));
    if (suspect == cm->_origin_res) {
      block->_state = ERROR_BLOCK_FROM_ORIGIN;
      answer = CORRECT_FROM_ORIGIN;
    } else {
      correct_manager_inc_res_error_times(suspect);
    }
    if (add_suspect(block, suspect) != SUCCESS) {
      free_error_block(block);
      return OUT_OF_MEMORY;
    }
  }
  if (list_insert(&cm->_error_block_list, block, at) != SUCCESS) {
    free_error_block(block);
    return OUT_OF_MEMORY;
  }
  return answer;
}

}  // namespace

int32 init_correct_manager_module(void) {
  g_origin_res_correct_num =
      read_setting("correct_manager.origin_res_correct_num", DEFAULT_ORIGIN_RES_CORRECT_NUM);
  g_server_max_correct_num =
      read_setting("correct_manager.server_max_correct_num", DEFAULT_SERVER_MAX_CORRECT_NUM);
  g_peer_max_correct_num =
      read_setting("correct_manager.peer_max_correct_num", DEFAULT_PEER_MAX_CORRECT_NUM);
  g_max_correct_times = read_setting("correct_manager.max_correct_times", DEFAULT_MAX_CORRECT_TIMES);
  uint32 count =
      read_setting("correct_manager.min_alloc_error_block_num", DEFAULT_MIN_ALLOC_ERROR_BLOCK_NUM);
  // The limits are read again on each call, but a live slab is kept because blocks in use came
  // from it.
  if (g_error_block_slab) return SUCCESS;
  return sd_pass_err(mpool_create_slab(sizeof(ERROR_BLOCK), count ? count : 1, 0, &g_error_block_slab));
}

int32 uninit_correct_manager_module(void) {
  if (!g_error_block_slab) return SUCCESS;
  int32 ret = mpool_destory_slab(g_error_block_slab);
  g_error_block_slab = nullptr;
  return sd_pass_err(ret);
}

int32 init_correct_manager(CORRECT_MANAGER *cm) {
  if (!cm) return INVALID_ARGUMENT;
  list_init(&cm->_error_block_list);
  range_list_init(&cm->_prority_range_list);
  cm->_origin_res = nullptr;
  return SUCCESS;
}

int32 unit_correct_manager(CORRECT_MANAGER *cm) {
  if (!cm) return INVALID_ARGUMENT;
  clear_error_block_list(cm);
  range_list_clear(&cm->_prority_range_list);
  cm->_origin_res = nullptr;
  return SUCCESS;
}

int32 correct_manager_set_origin_res(CORRECT_MANAGER *cm, struct tagRESOURCE *res) {
  if (!cm) return INVALID_ARGUMENT;
  cm->_origin_res = res;
  return SUCCESS;
}

int32 correct_manager_add_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *ranges) {
  if (!cm || !ranges) return INVALID_ARGUMENT;
  return sd_pass_err(range_list_add_range_list(&cm->_prority_range_list, ranges));
}

int32 correct_manager_del_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *ranges) {
  if (!cm || !ranges) return INVALID_ARGUMENT;
  if (range_list_size(&cm->_prority_range_list) == 0) return SUCCESS;
  return sd_pass_err(range_list_delete_range_list(&cm->_prority_range_list, ranges));
}

int32 correct_manager_clear_prority_range_list(CORRECT_MANAGER *cm) {
  if (!cm) return INVALID_ARGUMENT;
  return sd_pass_err(range_list_clear(&cm->_prority_range_list));
}

// Matches on both start and length, so a range with the same start but another length gets its own
// record. The suspects list stays the caller's, and null counts as no suspects.
int32 correct_manager_add_error_block(CORRECT_MANAGER *cm, const RANGE *block, LIST *suspects) {
  if (!cm || !block) return INVALID_ARGUMENT;
  for (LIST_NODE *n = LIST_BEGIN(cm->_error_block_list); n != LIST_END(cm->_error_block_list);
       n = LIST_NEXT(n)) {
    const RANGE &r = block_of(n)->_range;
    if (r._index == block->_index && r._num == block->_num) return repeat_failure(cm, n, suspects);
  }
  return first_failure(cm, block, suspects);
}

int32 correct_manager_erase_error_block(CORRECT_MANAGER *cm, const RANGE *block) {
  if (!cm || !block) return INVALID_ARGUMENT;
  for (LIST_NODE *n = LIST_BEGIN(cm->_error_block_list); n != LIST_END(cm->_error_block_list);
       n = LIST_NEXT(n)) {
    ERROR_BLOCK *e = block_of(n);
    if (e->_range._index == block->_index && e->_range._num == block->_num) {
      list_erase(&cm->_error_block_list, n);
      free_error_block(e);
      break;
    }
  }
  return SUCCESS;
}

int32 clear_error_block_list(CORRECT_MANAGER *cm) {
  if (!cm) return INVALID_ARGUMENT;
  void *data = nullptr;
  // Stopping on a failed pop keeps the loop from running for ever on a list that does not shrink.
  while (list_size(&cm->_error_block_list) && list_pop(&cm->_error_block_list, &data) == SUCCESS)
    free_error_block(static_cast<ERROR_BLOCK *>(data));
  return SUCCESS;
}

int32 correct_manager_erase_abandon_res(CORRECT_MANAGER *cm, struct tagRESOURCE *res) {
  if (!cm) return INVALID_ARGUMENT;
  for (LIST_NODE *n = LIST_BEGIN(cm->_error_block_list); n != LIST_END(cm->_error_block_list);
       n = LIST_NEXT(n)) {
    LIST *suspects = &block_of(n)->_suspects;
    for (LIST_NODE *s = LIST_BEGIN(*suspects); s != LIST_END(*suspects); s = LIST_NEXT(s)) {
      if (LIST_VALUE(s) == res) {
        // s is gone after the erase, so the loop must leave; one removal is enough since a block
        // lists a resource at most once.
        list_erase(suspects, s);
        break;
      }
    }
  }
  return SUCCESS;
}

int32 correct_manager_add_res_list(LIST *suspects, LIST *resources) {
  if (!suspects || !resources) return INVALID_ARGUMENT;
  for (LIST_NODE *n = LIST_BEGIN(*resources); n != LIST_END(*resources); n = LIST_NEXT(n)) {
    struct tagRESOURCE *res = static_cast<struct tagRESOURCE *>(LIST_VALUE(n));
    if (!has_resource(suspects, res)) {
      int32 ret = list_push(suspects, res);
      if (ret != SUCCESS) return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}

int32 correct_manager_clear_res_list(LIST *resources) {
  if (!resources) return INVALID_ARGUMENT;
  return sd_pass_err(list_clear(resources));
}

// With the defaults a peer is abandoned at its fourth error and any other resource at its fifth. A
// limit of 0 abandons on the first.
int32 correct_manager_inc_res_error_times(struct tagRESOURCE *res) {
  if (!res) return INVALID_ARGUMENT;
  uint32 errors = inc_resource_error_times(res);
  uint32 limit = get_resource_type(res) == int32(PEER_RESOURCE_TYPE) ? g_peer_max_correct_num
                                                                     : g_server_max_correct_num;
  if (errors >= limit) set_resource_state(res, int32(RESOURCE_STATE_ABANDONED));
  return SUCCESS;
}

int32 get_error_block_range_list(LIST *error_blocks, RANGE_LIST *out) {
  if (!error_blocks || !out) return INVALID_ARGUMENT;
  for (LIST_NODE *n = LIST_BEGIN(*error_blocks); n != LIST_END(*error_blocks); n = LIST_NEXT(n)) {
    int32 ret = range_list_add_range(out, &block_of(n)->_range, nullptr, nullptr);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Marks blocks lying wholly inside a range so that their next failure gives up. For units 32 to 95
// and 32-unit blocks at 0, 32, 64 and 96, the first is skipped, the next two get the count, and
// the last ends the walk because its end 128 is past 96.
int32 set_cannot_correct_error_block_list(LIST *error_blocks, const RANGE_LIST *ranges) {
  if (!error_blocks || !ranges) return INVALID_ARGUMENT;
  for (RANGE_LIST_NODE *r = ranges->_head_node; r; r = r->_next_node) {
    for (LIST_NODE *n = LIST_BEGIN(*error_blocks); n != LIST_END(*error_blocks); n = LIST_NEXT(n)) {
      ERROR_BLOCK *block = block_of(n);
      if (block->_range._index < r->_range._index) continue;
      if (range_end(block->_range) > range_end(r->_range)) break;
      block->_error_count = g_max_correct_times + 1;
    }
  }
  return SUCCESS;
}
