// Per-resource delivery records of a task's data manager.
#include "engine/data/range_manager.h"

#include "platform/sd_errcode.h"

namespace {

// Compares addresses as uintptr_t because C++ leaves the order of unrelated pointers unspecified,
// and returns a sign because a 64-bit difference would not fit int32. Walks over the map therefore
// follow addresses, not the order of insertion.
int32 compare_pointer(void *a, void *b) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

RANGE_LIST *list_of(RANGE_MANAGER *rm, struct tagRESOURCE *res) {
  void *value = nullptr;
  if (map_find_node(&rm->_range_map, res, &value) != SUCCESS) return nullptr;
  return static_cast<RANGE_LIST *>(value);
}

// The caller must drop the map node as well: its value pointer dangles once this returns.
void free_entry_list(RANGE_LIST *list) {
  range_list_clear(list);
  free_range_list(list);
}

}  // namespace

int32 init_range_manager(RANGE_MANAGER *rm) {
  if (!rm) return INVALID_ARGUMENT;
  map_init(&rm->_range_map, compare_pointer);
  return SUCCESS;
}

int32 unit_range_manager(RANGE_MANAGER *rm) {
  if (!rm) return INVALID_ARGUMENT;
  // The walk goes through the nodes and not the lists, so freeing a value does not disturb it.
  // map_clear has to come last, as the nodes hold the only pointers to the lists.
  for (MAP_NODE *n = MAP_BEGIN(rm->_range_map); n != MAP_END(rm->_range_map);
       n = successor(&rm->_range_map._inner_set, n))
    free_entry_list(static_cast<RANGE_LIST *>(MAP_VALUE(n)));
  map_clear(&rm->_range_map);
  return SUCCESS;
}

// A resource gets its list on its first record; later ranges are added to that same list.
int32 put_range_record(RANGE_MANAGER *rm, struct tagRESOURCE *res, const RANGE *range) {
  if (!rm || !range) return INVALID_ARGUMENT;
  RANGE_LIST *list = list_of(rm, res);
  if (!list) {
    int32 ret = alloc_range_list(&list);
    if (ret != SUCCESS) return sd_pass_err(ret);
    range_list_init(list);
    PAIR pair = {res, list};
    ret = map_insert_node(&rm->_range_map, &pair);
    if (ret != SUCCESS) {
      // The new list is still empty here, so it is given back without range_list_clear.
      free_range_list(list);
      return sd_pass_err(ret);
    }
  }
  return sd_pass_err(range_list_add_range(list, range, nullptr, nullptr));
}

// Appends to out without clearing it; if a push fails, the resources already pushed stay there.
int32 get_res_from_range(RANGE_MANAGER *rm, const RANGE *range, LIST *out) {
  if (!rm || !range || !out) return INVALID_ARGUMENT;
  for (MAP_NODE *n = MAP_BEGIN(rm->_range_map); n != MAP_END(rm->_range_map);
       n = successor(&rm->_range_map._inner_set, n)) {
    if (range_list_is_relevant(static_cast<RANGE_LIST *>(MAP_VALUE(n)), range)) {
      int32 ret = list_push(out, MAP_KEY(n));
      if (ret != SUCCESS) return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}

// The whole range must lie in this one resource's list: with units 0 to 3 recorded, a range of
// units 2 to 4 gives 0.
int32 range_is_all_from_res(RANGE_MANAGER *rm, struct tagRESOURCE *res, const RANGE *range) {
  if (!rm || !res || !range || range->_num == 0) return 0;
  RANGE_LIST *list = list_of(rm, res);
  return list && range_list_is_include(list, range) ? 1 : 0;
}

// A resource without a record gives SUCCESS and leaves out as it was.
int32 get_range_from_res(RANGE_MANAGER *rm, struct tagRESOURCE *res, RANGE_LIST *out) {
  if (!rm || !out) return INVALID_ARGUMENT;
  RANGE_LIST *list = list_of(rm, res);
  return list ? sd_pass_err(range_list_add_range_list(out, list)) : SUCCESS;
}

int32 range_manager_erase_resource(RANGE_MANAGER *rm, struct tagRESOURCE *res) {
  if (!rm) return INVALID_ARGUMENT;
  MAP_NODE *n = nullptr;
  map_find_iterator(&rm->_range_map, res, &n);
  if (n == MAP_END(rm->_range_map)) return SUCCESS;
  free_entry_list(static_cast<RANGE_LIST *>(MAP_VALUE(n)));
  return sd_pass_err(map_erase_iterator(&rm->_range_map, n));
}

// With a null kept, no resource is spared.
int32 range_manager_erase_range(RANGE_MANAGER *rm, const RANGE *range, struct tagRESOURCE *kept) {
  if (!rm || !range) return INVALID_ARGUMENT;
  MAP_NODE *n = MAP_BEGIN(rm->_range_map);
  while (n != MAP_END(rm->_range_map)) {
    // Taken before the erase below, after which n can no longer be followed.
    MAP_NODE *next = successor(&rm->_range_map._inner_set, n);
    RANGE_LIST *list = static_cast<RANGE_LIST *>(MAP_VALUE(n));
    if (!kept || MAP_KEY(n) != kept) {
      range_list_delete_range(list, range, nullptr, nullptr);
      // A list that became empty is dropped with its entry.
      if (range_list_size(list) == 0) {
        free_entry_list(list);
        map_erase_iterator(&rm->_range_map, n);
      }
    }
    n = next;
  }
  return SUCCESS;
}
