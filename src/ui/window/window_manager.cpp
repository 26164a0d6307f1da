// The window list runs in ascending z-order with the front-most window at the tail; windows of
// attribute 0x01000000 sit at z-order -999999 and gather at the head until activated.
#include "ui/window/window_manager.h"

#include "platform/mem/mempool.h"
#include "platform/loop/sd_time.h"
#include "platform/text/sd_utility.h"
#include "ui/base/eui_module.h"
#include "ui/event/event_router.h"
#include "ui/ui_internal.h"
#include "ui/window/window.h"

namespace {

// Holds the manager's mutex until the scope ends, so each early return in the functions that use
// it releases the lock. The constructor reads m_->mutex, so callers test the manager for null
// first.
struct ManagerLock {
  explicit ManagerLock(WINDOW_MANAGER *m) : m_(m) { eui_thread_lock(m_->mutex); }
  ~ManagerLock() { eui_thread_unlock(m_->mutex); }
  WINDOW_MANAGER *m_;
};

// Linear search by pointer identity; nullptr means the window is not in that list.
LIST_NODE *_find_node(LIST *list, WIDGET *w) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    if (LIST_VALUE(n) == w) return n;
  }
  return nullptr;
}

bool _can_take_activation(WIDGET *w) {
  return is_window_enable(w) && is_widget_visible(w) && can_window_active(w);
}

// Behind the window first (towards the head), then in front of it.
WIDGET *_successor(WINDOW_MANAGER *m, LIST_NODE *place) {
  // The node must still be linked, since both walks start from its neighbours. With A B C D from
  // back to front and C as the place, the order tried is B, A, D.
  for (LIST_NODE *n = LIST_PRE(place); n != LIST_END(m->zorder_list); n = LIST_PRE(n)) {
    auto *w = static_cast<WIDGET *>(LIST_VALUE(n));
    if (_can_take_activation(w)) return w;
  }
  for (LIST_NODE *n = LIST_NEXT(place); n != LIST_END(m->zorder_list); n = LIST_NEXT(n)) {
    auto *w = static_cast<WIDGET *>(LIST_VALUE(n));
    if (_can_take_activation(w)) return w;
  }
  return nullptr;
}

void _send_activate(WIDGET *w, int32 value) {
  EVENT *e = create_event(w, EVENT_ACTIVATE, eui_int_param(value), nullptr);
  if (e != nullptr) smart_send_event(e);
}

// Reaches only the z-order list; windows on the modal stack keep their state and are switched one
// by one by the modal functions.
void _enable_all(WINDOW_MANAGER *m, int32 enable) {
  for (LIST_NODE *n = LIST_BEGIN(m->zorder_list); n != LIST_END(m->zorder_list); n = LIST_NEXT(n)) {
    set_window_enable(static_cast<WIDGET *>(LIST_VALUE(n)), enable);
  }
}

bool g_rand_seeded = false;

}  // namespace

WINDOW_MANAGER *eui_window_manager(void) {
  return _module ? static_cast<WINDOW_MANAGER *>(get_module_window_manager(_module)) : nullptr;
}

// The record is cleared after allocation, so its mutex is null, which uninit_window_manager takes
// as "never initialised". The lists are not usable until init_window_manager has run.
WINDOW_MANAGER *create_window_manager(void) {
  WINDOW_MANAGER *m = nullptr;
  if (sd_malloc(sizeof(WINDOW_MANAGER), reinterpret_cast<void **>(&m)) != 0) return nullptr;
  *m = WINDOW_MANAGER{};
  return m;
}

// Frees the record alone; uninit_window_manager has to run before it to destroy the windows, the
// lists and the mutex.
int32 destroy_window_manager(WINDOW_MANAGER *manager) {
  if (manager != nullptr) sd_free(manager);
  return 0;
}

int32 init_window_manager(WINDOW_MANAGER *manager) {
  if (manager == nullptr) return 1;
  manager->mutex = eui_create_mutex_object();
  // Failing here leaves the mutex null and the lists untouched, and a later uninit_window_manager
  // then returns at once.
  if (manager->mutex == nullptr) return 1;
  list_init(&manager->zorder_list);
  list_init(&manager->modal_stack);
  set_init(&manager->live_ids, event_id_comparator);
  manager->id_counter = 0;
  manager->active_window = nullptr;
  manager->capture_widget = nullptr;
  return 0;
}

int32 uninit_window_manager(WINDOW_MANAGER *manager) {
  if (manager == nullptr || manager->mutex == nullptr) return 0;
  eui_thread_lock(manager->mutex);
  // The head is read afresh on each pass, because destroying a window can unlink nodes. If
  // destroy_window left the list size as it was, the head is erased by hand, so the loop always
  // ends.
  while (list_size(&manager->zorder_list) > 0) {
    auto *w = static_cast<WIDGET *>(LIST_VALUE(LIST_BEGIN(manager->zorder_list)));
    size_t before = list_size(&manager->zorder_list);
    destroy_window(w);
    if (list_size(&manager->zorder_list) == before) list_erase(&manager->zorder_list, LIST_BEGIN(manager->zorder_list));
  }
  // Modal windows were taken out of the z-order list by make_window_modal, so they need a pass of
  // their own, with the same guarantee of progress.
  while (list_size(&manager->modal_stack) > 0) {
    auto *w = static_cast<WIDGET *>(LIST_VALUE(LIST_BEGIN(manager->modal_stack)));
    size_t before = list_size(&manager->modal_stack);
    destroy_window(w);
    if (list_size(&manager->modal_stack) == before) list_erase(&manager->modal_stack, LIST_BEGIN(manager->modal_stack));
  }
  list_clear(&manager->zorder_list);
  list_clear(&manager->modal_stack);
  set_clear(&manager->live_ids);
  eui_thread_unlock(manager->mutex);
  eui_destroy_mutex_object(manager->mutex);
  // The null mutex makes a second call return early instead of clearing the lists again.
  manager->mutex = nullptr;
  return 0;
}

int32 insert_window(WINDOW_MANAGER *manager, WIDGET *window) {
  if (manager == nullptr || window == nullptr) return 1;
  ManagerLock lock(manager);
  // Walks from the front towards the back past windows of greater z-order, so a new window lands
  // in front of its equals. Inserting 0 into -999999, 0, 0, 5 puts it just before the 5. If every
  // window is greater, the walk stops at the end node, whose next is the head.
  LIST_NODE *n = LIST_RBEGIN(manager->zorder_list);
  while (n != LIST_END(manager->zorder_list) &&
         static_cast<WIDGET *>(LIST_VALUE(n))->zorder > window->zorder) {
    n = LIST_PRE(n);
  }
  // list_insert puts the data before the given node.
  return list_insert(&manager->zorder_list, window, LIST_NEXT(n)) == 0 ? 0 : 1;
}

int32 remove_window(WINDOW_MANAGER *manager, WIDGET *window) {
  if (manager == nullptr || window == nullptr) return 0;
  ManagerLock lock(manager);
  LIST_NODE *place = _find_node(&manager->zorder_list, window);
  if (place == nullptr) {
    // Out of the order already (a move that could not re-insert it): the manager must still forget it.
    if (manager->active_window == window) manager->active_window = nullptr;
    return 0;
  }
  // The active pointer is cleared before the successor is activated, so a
  // set_current_active_window call made during that activation finds no old window to deactivate a
  // second time. The successor is chosen while the window's node is still linked.
  if (manager->active_window == window) {
    set_window_active(window, 0);
    manager->active_window = nullptr;
    WIDGET *next = _successor(manager, place);
    if (next != nullptr) set_window_active(next, 1);
  }
  // Looked up again because activation can relink nodes, which would make the saved one stale.
  place = _find_node(&manager->zorder_list, window);
  if (place != nullptr) list_erase(&manager->zorder_list, place);
  return 0;
}

int32 set_current_active_window(WINDOW_MANAGER *manager, WIDGET *window) {
  if (manager == nullptr || window == nullptr || manager->active_window == window) return 0;
  WIDGET *old = manager->active_window;
  // The old window is deactivated and told so before the new one moves, so the event with 0 is
  // created before the event with 1.
  if (old != nullptr) {
    set_window_active(old, 0);
    _send_activate(old, 0);
  }
  ManagerLock lock(manager);
  LIST_NODE *place = _find_node(&manager->zorder_list, window);
  if (place == nullptr) return 0;
  int32 moved = 0;
  // A window of negative z-order goes straight to the tail when activated, whatever the z-orders
  // of the others.
  if (window->zorder < 0) {
    list_erase(&manager->zorder_list, place);
    moved = list_push(&manager->zorder_list, window);
  } else {
    // Other windows move forward past all that follow with z-order 0 or more, without comparing
    // values, and stop before a negative one. Activating the first 0 in -999999, 0, 0, 5 puts it
    // after the 5. The search starts at the next node, so its result survives the erase below.
    LIST_NODE *before = LIST_NEXT(place);
    while (before != LIST_END(manager->zorder_list) &&
           static_cast<WIDGET *>(LIST_VALUE(before))->zorder >= 0) {
      before = LIST_NEXT(before);
    }
    list_erase(&manager->zorder_list, place);
    moved = list_insert(&manager->zorder_list, window, before);
  }
  if (moved != 0) return 1;
  // Recorded before the event goes out, so a handler that asks for the active window gets the new
  // one.
  manager->active_window = window;
  _send_activate(window, 1);
  return 0;
}

// Passes activation to the successor but does not write active_window itself; with no candidate
// the window stays recorded as active.
int32 set_current_active_not_window(WINDOW_MANAGER *manager, WIDGET *window) {
  if (manager == nullptr || window == nullptr || manager->active_window != window) return 0;
  ManagerLock lock(manager);
  LIST_NODE *place = _find_node(&manager->zorder_list, window);
  if (place == nullptr) return 0;
  WIDGET *next = _successor(manager, place);
  if (next != nullptr) set_window_active(next, 1);
  return 0;
}

int32 update_under_window(WINDOW_MANAGER *manager, WIDGET *window) {
  if (manager == nullptr || window == nullptr) return 0;
  SD_RECT r;
  get_widget_rect(window, &r);
  if (is_rect_empty(&r)) return 0;
  // r is the screen area still to be redrawn. Each window that meets it is invalidated for that
  // area, then its rectangle is subtracted, leaving less for the windows behind. The conversion to
  // widget coordinates works on a copy, so r stays in screen coordinates.
  auto redraw = [&](WIDGET *w) {
    SD_RECT wr;
    get_widget_rect(w, &wr);
    if (!is_rect_interset(&wr, &r)) return;
    SD_RECT part = r;
    screen_rect_to_widget(w, &part);
    invalidate_window(w, &part);
    subtract_rect(&r, &r, &wr);
  };
  // Owners are redrawn first, from the nearest outwards; last ends as the outermost owner, or as
  // the window itself when it has none.
  WIDGET *last = window;
  for (WIDGET *o = get_window_owner(window); o != nullptr; o = get_window_owner(o)) {
    redraw(o);
    last = o;
    if (is_rect_empty(&r)) return 0;
  }
  // When last is an ordinary window, the list entries in front of it and last itself are passed
  // over, so only windows behind it are redrawn. For another type the whole list is considered.
  bool skipping = last->type == WIDGET_TYPE_WINDOW;
  for (LIST_NODE *n = LIST_RBEGIN(manager->zorder_list); n != LIST_END(manager->zorder_list); n = LIST_PRE(n)) {
    auto *w = static_cast<WIDGET *>(LIST_VALUE(n));
    if (skipping) {
      if (w == last) skipping = false;
      continue;
    }
    redraw(w);
    if (is_rect_empty(&r)) break;
  }
  return 0;
}

WIDGET *get_mouse_input_widget(WINDOW_MANAGER *manager, int32 x, int32 y) {
  if (manager == nullptr) return nullptr;
  // A captured widget takes the mouse wherever the pointer is, but only while it is valid and both
  // it and its window are enabled. Otherwise the capture is ignored here, not cleared.
  WIDGET *cap = manager->capture_widget;
  if (cap != nullptr && is_widget_valid(cap) && is_widget_enable(cap)) {
    WIDGET *owner = get_owner_window(cap);
    if (owner != nullptr && is_window_enable(owner)) return cap;
  }
  // While a modal window is open only the top one can take the mouse; a point outside it yields
  // nullptr rather than falling through to the windows below.
  if (list_size(&manager->modal_stack) > 0) {
    auto *top = static_cast<WIDGET *>(LIST_VALUE(LIST_RBEGIN(manager->modal_stack)));
    if (is_widget_visible(top) && is_window_enable(top) && can_window_active(top) &&
        hit_test_widget(top, x, y)) {
      return top;
    }
    return nullptr;
  }
  // The active window's tooltip is tested before the z-order list, so it wins where it overlaps a
  // listed window.
  WIDGET *active = manager->active_window;
  if (active != nullptr && get_window_tooltip(active) != nullptr &&
      hit_test_widget(get_window_tooltip(active), x, y)) {
    return get_window_tooltip(active);
  }
  // Runs from the front to the back, so the first hit is the front-most window under the point.
  for (LIST_NODE *n = LIST_RBEGIN(manager->zorder_list); n != LIST_END(manager->zorder_list); n = LIST_PRE(n)) {
    auto *w = static_cast<WIDGET *>(LIST_VALUE(n));
    if (is_widget_visible(w) && is_window_enable(w) && can_window_active(w) && hit_test_widget(w, x, y)) {
      return w;
    }
  }
  return nullptr;
}

// The top modal window comes first, without the visibility and enable tests used for the mouse;
// then the active window's tooltip stands in for the active window.
WIDGET *get_keyboard_input_window(WINDOW_MANAGER *manager) {
  if (manager == nullptr) return nullptr;
  if (list_size(&manager->modal_stack) > 0) {
    return static_cast<WIDGET *>(LIST_VALUE(LIST_RBEGIN(manager->modal_stack)));
  }
  WIDGET *active = manager->active_window;
  if (active == nullptr) return nullptr;
  if (get_window_tooltip(active) != nullptr) return get_window_tooltip(active);
  return active;
}

// Stores the pointer unchecked, and null ends the capture; get_mouse_input_widget does the
// checking on each use.
int32 set_capture_widget(WINDOW_MANAGER *manager, WIDGET *widget) {
  if (manager == nullptr) return 1;
  manager->capture_widget = widget;
  return 0;
}

WIDGET *get_widget_captured(WINDOW_MANAGER *manager) { return manager ? manager->capture_widget : nullptr; }

int32 get_new_internal_id(WINDOW_MANAGER *manager) {
  // The counter starts at 0 and is raised before use, so the first id is 1. Without a manager the
  // id is random, from a generator seeded once from the clock, and may repeat.
  if (manager != nullptr) return ++manager->id_counter;
  if (!g_rand_seeded) {
    uint32 now = 0;
    sd_time_ms(&now);
    sd_srand(now);
    g_rand_seeded = true;
  }
  return sd_rand();
}

int32 regist_new_widget(WINDOW_MANAGER *manager, WIDGET *widget) {
  if (manager == nullptr || widget == nullptr) return 1;
  // Identity is kept by internal id, not by address, so the id must be set before registration and
  // stay the same until unregist_old_widget.
  return set_insert_node(&manager->live_ids, eui_int_param(widget->internal_id)) == 0 ? 0 : 1;
}

int32 unregist_old_widget(WINDOW_MANAGER *manager, WIDGET *widget) {
  if (manager == nullptr || widget == nullptr) return 1;
  set_erase_node(&manager->live_ids, eui_int_param(widget->internal_id));
  return 0;
}

int32 test_widget_valid_by_internal_id(WINDOW_MANAGER *manager, int32 internal_id) {
  if (manager == nullptr) return 0;
  SET_NODE *node = nullptr;
  set_find_iterator(&manager->live_ids, eui_int_param(internal_id), &node);
  return node != SET_END(manager->live_ids) ? 1 : 0;
}

// Reads the id from the widget, so its memory must still be readable; a caller that kept only the
// id can use test_widget_valid_by_internal_id.
int32 test_widget_valid(WINDOW_MANAGER *manager, WIDGET *widget) {
  if (widget == nullptr) return 0;
  return test_widget_valid_by_internal_id(manager, widget->internal_id);
}

int32 make_window_modal(WINDOW_MANAGER *manager, WIDGET *window) {
  if (manager == nullptr || window == nullptr) return 1;
  // Leaves the z-order list first, which also hands activation on if this window had it, and keeps
  // it out of the disabling below. It is then enabled, as an earlier modal window may have
  // disabled it.
  remove_window(manager, window);
  set_window_enable(window, 1);
  // The first modal window disables every listed window; a second has only the previous top left
  // to disable. The push comes last, so the tail read here is still the old top.
  if (list_size(&manager->modal_stack) > 0) {
    set_window_enable(static_cast<WIDGET *>(LIST_VALUE(LIST_RBEGIN(manager->modal_stack))), 0);
  } else {
    _enable_all(manager, 0);
  }
  return list_push(&manager->modal_stack, window) == 0 ? 0 : 1;
}

int32 make_window_unmodal(WINDOW_MANAGER *manager, WIDGET *window) {
  if (manager == nullptr || window == nullptr) return 1;
  LIST_NODE *n = _find_node(&manager->modal_stack, window);
  if (n != nullptr) list_erase(&manager->modal_stack, n);
  // Back in the list before the enabling below, so _enable_all reaches it too. With A and then B
  // modal, releasing B lists it disabled and enables A; releasing A then enables every listed
  // window.
  insert_window(manager, window);
  if (list_size(&manager->modal_stack) > 0) {
    set_window_enable(window, 0);
    set_window_enable(static_cast<WIDGET *>(LIST_VALUE(LIST_RBEGIN(manager->modal_stack))), 1);
  } else {
    _enable_all(manager, 1);
  }
  return 0;
}

int32 bring_modal_windows_to_front(WINDOW_MANAGER *manager) {
  if (manager == nullptr) return 1;
  // Goes from the bottom of the stack to the top, so the top modal window is raised last.
  for (LIST_NODE *n = LIST_BEGIN(manager->modal_stack); n != LIST_END(manager->modal_stack); n = LIST_NEXT(n)) {
    bring_window_to_front(static_cast<WIDGET *>(LIST_VALUE(n)));
  }
  return 0;
}
