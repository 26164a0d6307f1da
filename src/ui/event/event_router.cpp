// Routing and dispatch. A handler may disconnect entries of the list being walked or destroy its
// widget: while a dispatch runs, disconnected entries only lose their handler and are swept when
// the outermost dispatch returns, and the walk re-checks the recorded internal id before every
// entry, so no freed entry or widget is ever read.
#include "ui/event/event_router.h"

#include <unistd.h>

#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/os_adapter.h"
#include "ui/ui_internal.h"

namespace {

// Takes an event from the platform or a sender, finds the widget it is meant for and runs the
// handlers connected there. process_os_event turns a platform record into an EVENT;
// process_standard_event picks a widget if none is set, has translate_event re-target the event
// once, calls dispatch_event and moves pointer events up through the parents. send_event
// translates and dispatches directly on the widget's own thread, and from another thread posts the
// event and waits for its result. Handlers are kept by widget, then by event id, under one
// recursive mutex. In event->result, 0 means handled.
EUI_THREAD_ID g_main_thread{};
// Kept apart from the id because pthread_t has no portable value that means unset.
bool g_main_thread_set = false;

struct EntryRecord {
  EVENT_HANDLER_ENTRY entry;
  int32 target_internal_id;  // the target is checked by id, never through a stale pointer
};

// NULL while there is no module, so connecting or sending before start-up or after shutdown has to
// cope with NULL.
EVENT_DISPATCHER *_dispatcher() {
  return _module ? static_cast<EVENT_DISPATCHER *>(get_module_event_dispatcher(_module)) : nullptr;
}

EVENT_TRANSLATOR *_translator() {
  return _module ? static_cast<EVENT_TRANSLATOR *>(get_module_event_translator(_module)) : nullptr;
}

void *_key(WIDGET *w) { return w; }
// The id itself travels in the key pointer. Nothing is allocated for a key, and
// event_id_comparator turns it back into a number.
void *_id_key(int32 id) { return eui_int_param(id); }

MAP *_widget_map(EVENT_DISPATCHER *d, WIDGET *w) {
  void *v = nullptr;
  map_find_node(&d->widgets, _key(w), &v);
  return static_cast<MAP *>(v);
}

LIST *_id_list(MAP *m, int32 id) {
  if (m == nullptr) return nullptr;
  void *v = nullptr;
  map_find_node(m, _id_key(id), &v);
  return static_cast<LIST *>(v);
}

// Frees the records as well as the list, so it must not run on a list that a dispatch is walking.
void _free_list(LIST *l) {
  for (LIST_NODE *n = LIST_BEGIN(*l); n != LIST_END(*l); n = LIST_NEXT(n)) sd_free(LIST_VALUE(n));
  list_clear(l);
  sd_free(l);
}

void _free_widget_map(MAP *m) {
  for (MAP_NODE *n = MAP_BEGIN(*m); n != MAP_END(*m); n = successor(&m->_inner_set, n)) {
    _free_list(static_cast<LIST *>(MAP_VALUE(n)));
  }
  map_clear(m);
  sd_free(m);
}

// Frees at once, without regard to depth: callers outside teardown use it only at depth 0 and
// otherwise clear the handlers and set dirty.
void _drop_widget(EVENT_DISPATCHER *d, WIDGET *w) {
  MAP *m = _widget_map(d, w);
  if (m == nullptr) return;
  map_erase_node(&d->widgets, _key(w));
  _free_widget_map(m);
}

// Removes entries without handler, then emptied lists and emptied widget maps.
void _sweep(EVENT_DISPATCHER *d) {
  MAP_NODE *wn = MAP_BEGIN(d->widgets);
  while (wn != MAP_END(d->widgets)) {
    // Each successor is fetched before the current node may be erased, at all three levels,
    // because an erased node cannot be stepped from.
    MAP_NODE *wnext = successor(&d->widgets._inner_set, wn);
    auto *m = static_cast<MAP *>(MAP_VALUE(wn));
    MAP_NODE *in = MAP_BEGIN(*m);
    while (in != MAP_END(*m)) {
      MAP_NODE *inext = successor(&m->_inner_set, in);
      auto *l = static_cast<LIST *>(MAP_VALUE(in));
      LIST_NODE *n = LIST_BEGIN(*l);
      while (n != LIST_END(*l)) {
        LIST_NODE *nn = LIST_NEXT(n);
        auto *rec = static_cast<EntryRecord *>(LIST_VALUE(n));
        if (rec->entry.handler == nullptr) {
          sd_free(rec);
          list_erase(l, n);
        }
        n = nn;
      }
      // Emptied containers go from the inside out: the last record takes its list with it, and the
      // last list takes the widget's map, so a widget without handlers leaves nothing behind.
      if (list_size(l) == 0) {
        map_erase_iterator(m, in);
        list_clear(l);
        sd_free(l);
      }
      in = inext;
    }
    if (map_size(m) == 0) {
      map_erase_iterator(&d->widgets, wn);
      sd_free(m);
    }
    wn = wnext;
  }
  d->dirty = 0;
}

// dispatch_event holds this lock while handlers run. The same thread may enter again, since the
// mutex is recursive, but connects and dispatches on other threads wait until the handlers are
// done.
struct DispatcherLock {
  explicit DispatcherLock(EVENT_DISPATCHER *d) : d_(d) { eui_thread_lock(d_->mutex); }
  ~DispatcherLock() { eui_thread_unlock(d_->mutex); }
  EVENT_DISPATCHER *d_;
};

bool _is_mouse(const EVENT *e) { return get_event_type(e) == EVENT_TYPE_MOUSE; }
bool _is_key(const EVENT *e) { return get_event_type(e) == EVENT_TYPE_KEYBOARD; }

}  // namespace

// Before the main thread is set, the caller's own id is returned, so any thread then takes itself
// for the main one.
EUI_THREAD_ID eui_main_thread_id(void) { return g_main_thread_set ? g_main_thread : eui_get_thread_id(); }

void eui_set_main_thread_id(EUI_THREAD_ID id) {
  g_main_thread = id;
  g_main_thread_set = true;
}

// Compares and does not subtract: the difference of two 64-bit addresses does not fit an int32 and
// could come out with the wrong sign.
int32 widget_comparator(void *a, void *b) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32 event_id_comparator(void *a, void *b) {
  int32 x = eui_param_int(a);
  int32 y = eui_param_int(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Dispatcher.

EVENT_DISPATCHER *create_event_dispatcher(void) {
  EVENT_DISPATCHER *d = nullptr;
  if (sd_malloc(sizeof(EVENT_DISPATCHER), reinterpret_cast<void **>(&d)) != 0) return nullptr;
  *d = EVENT_DISPATCHER{};
  return d;
}

// Frees the struct only. uninit_event_dispatcher must have released the registry and the mutex
// before.
int32 destroy_event_dispatcher(EVENT_DISPATCHER *dispatcher) {
  if (dispatcher != nullptr) sd_free(dispatcher);
  return 0;
}

int32 init_event_dispatcher(EVENT_DISPATCHER *dispatcher) {
  if (dispatcher == nullptr) return 1;
  dispatcher->mutex = eui_create_mutex_object();
  if (dispatcher->mutex == nullptr) return 1;
  map_init(&dispatcher->widgets, widget_comparator);
  dispatcher->depth = 0;
  dispatcher->dirty = 0;
  return 0;
}

int32 uninit_event_dispatcher(EVENT_DISPATCHER *dispatcher) {
  // A NULL mutex marks a dispatcher that failed to initialise or is already torn down; its map
  // must not be touched.
  if (dispatcher == nullptr || dispatcher->mutex == nullptr) return 0;
  {
    DispatcherLock lock(dispatcher);
    while (map_size(&dispatcher->widgets) > 0) {
      _drop_widget(dispatcher, static_cast<WIDGET *>(MAP_KEY(MAP_BEGIN(dispatcher->widgets))));
    }
  }
  eui_destroy_mutex_object(dispatcher->mutex);
  dispatcher->mutex = nullptr;
  return 0;
}

// Finds or makes the widget's map, then the list for the event id, then adds a record. Duplicates
// are not looked for, so a handler connected twice is called twice and needs no separate list.
int32 dispatcher_connect_event(EVENT_DISPATCHER *d, WIDGET *widget, int32 event_id, WIDGET *target,
                               EVENT_HANDLER handler, int32 flag) {
  if (d == nullptr || handler == nullptr) return 1;
  DispatcherLock lock(d);
  MAP *m = _widget_map(d, widget);
  if (m == nullptr) {
    if (sd_malloc(sizeof(MAP), reinterpret_cast<void **>(&m)) != 0) return 1;
    map_init(m, event_id_comparator);
    PAIR p{_key(widget), m};
    if (map_insert_node(&d->widgets, &p) != 0) {
      sd_free(m);
      return 1;
    }
  }
  LIST *l = _id_list(m, event_id);
  bool fail = false;
  if (l == nullptr) {
    if (sd_malloc(sizeof(LIST), reinterpret_cast<void **>(&l)) != 0) {
      fail = true;
    } else {
      list_init(l);
      PAIR p{_id_key(event_id), l};
      if (map_insert_node(m, &p) != 0) {
        sd_free(l);
        fail = true;
      }
    }
  }
  EntryRecord *rec = nullptr;
  if (!fail && sd_malloc(sizeof(EntryRecord), reinterpret_cast<void **>(&rec)) != 0) fail = true;
  if (!fail) {
    rec->entry = EVENT_HANDLER_ENTRY{target, handler, flag};
    // Recorded at connect time, so a target destroyed later is recognised by its dead id. For a
    // NULL target dispatch_event uses the event's own widget.
    rec->target_internal_id = target ? get_widget_internal_id(target) : 0;
    if (list_push(l, rec) != 0) {
      sd_free(rec);
      fail = true;
    }
  }
  if (fail) {
    // The widget's whole registry goes: a half-made one would run some handlers but not others.
    if (d->depth > 0) {
      // A dispatch further up the stack may be walking one of these lists, so the records stay
      // linked and only lose their handlers. The sweep also removes a map or list that was made
      // here and left empty.
      for (MAP_NODE *n = MAP_BEGIN(*m); n != MAP_END(*m); n = successor(&m->_inner_set, n)) {
        auto *list = static_cast<LIST *>(MAP_VALUE(n));
        for (LIST_NODE *e = LIST_BEGIN(*list); e != LIST_END(*list); e = LIST_NEXT(e)) {
          static_cast<EntryRecord *>(LIST_VALUE(e))->entry.handler = nullptr;
        }
      }
      d->dirty = 1;
    } else {
      _drop_widget(d, widget);
    }
    return 1;
  }
  return 0;
}

int32 dispatcher_disconnect_event(EVENT_DISPATCHER *d, WIDGET *widget, int32 event_id,
                                  EVENT_HANDLER handler) {
  if (d == nullptr) return 1;
  DispatcherLock lock(d);
  LIST *l = _id_list(_widget_map(d, widget), event_id);
  if (l == nullptr) return 0;
  for (LIST_NODE *n = LIST_BEGIN(*l); n != LIST_END(*l); n = LIST_NEXT(n)) {
    auto *rec = static_cast<EntryRecord *>(LIST_VALUE(n));
    // Clears every match, whatever its target. An entry connected with a non-zero flag is passed
    // over and stays until dispatcher_disconnect_widget removes the whole widget.
    if (rec->entry.flag == 0 && rec->entry.handler == handler) {
      rec->entry.handler = nullptr;
      d->dirty = 1;
    }
  }
  // At depth 0 no walk is under way, so the cleared entries can be freed now; otherwise the
  // outermost dispatch does it.
  if (d->depth == 0 && d->dirty) _sweep(d);
  return 0;
}

// Removes the entries of all event ids, including those with a non-zero flag.
int32 dispatcher_disconnect_widget(EVENT_DISPATCHER *d, WIDGET *widget) {
  if (d == nullptr) return 1;
  DispatcherLock lock(d);
  MAP *m = _widget_map(d, widget);
  if (m == nullptr) return 0;
  if (d->depth == 0) {
    _drop_widget(d, widget);
    return 0;
  }
  for (MAP_NODE *n = MAP_BEGIN(*m); n != MAP_END(*m); n = successor(&m->_inner_set, n)) {
    auto *l = static_cast<LIST *>(MAP_VALUE(n));
    for (LIST_NODE *e = LIST_BEGIN(*l); e != LIST_END(*l); e = LIST_NEXT(e)) {
      static_cast<EntryRecord *>(LIST_VALUE(e))->entry.handler = nullptr;
    }
  }
  d->dirty = 1;
  return 0;
}

int32 dispatcher_count_handlers(EVENT_DISPATCHER *d, WIDGET *widget, int32 event_id) {
  if (d == nullptr) return 0;
  DispatcherLock lock(d);
  LIST *l = _id_list(_widget_map(d, widget), event_id);
  if (l == nullptr) return 0;
  int32 count = 0;
  for (LIST_NODE *n = LIST_BEGIN(*l); n != LIST_END(*l); n = LIST_NEXT(n)) {
    // Entries cleared during a dispatch are still linked until the sweep, so they are left out of
    // the count.
    if (static_cast<EntryRecord *>(LIST_VALUE(n))->entry.handler != nullptr) ++count;
  }
  return count;
}

// The return value is 1 only for NULL arguments. Whether a handler took the event shows in
// event->result, which stays as it was when nothing ran.
int32 dispatch_event(EVENT_DISPATCHER *d, EVENT *event) {
  if (d == nullptr || event == nullptr) return 1;
  WIDGET *w = event->widget;
  // Pointer and key events for a disabled widget are dropped without a handler running. Other
  // events, such as paint and timer, still reach it.
  if ((_is_mouse(event) || _is_key(event)) && (w == nullptr || !is_widget_enable(w))) return 0;
  DispatcherLock lock(d);
  LIST *l = _id_list(_widget_map(d, w), event->event_id);
  if (l == nullptr || list_size(l) == 0) return 0;
  if (w == nullptr || w->internal_id != event->internal_id) return 0;
  const int32 id = event->internal_id;
  // Raised before the first handler runs, so that a disconnect from inside one leaves the list
  // nodes in place. A handler that sends another event raises it to 2, and the inner return to 1
  // does not sweep yet.
  d->depth++;
  int32 stop = 0;
  for (LIST_NODE *n = LIST_BEGIN(*l); n != LIST_END(*l); n = LIST_NEXT(n)) {
    // The handler just run may have destroyed the widget or set stop. Its own return value has
    // been counted by then.
    if (!is_widget_internal_id_valid(id) || stop) break;
    auto *rec = static_cast<EntryRecord *>(LIST_VALUE(n));
    if (rec->entry.handler == nullptr) continue;
    WIDGET *target = rec->entry.target ? rec->entry.target : w;
    int32 target_id = rec->entry.target ? rec->target_internal_id : id;
    // A dead target loses only its own entry; the walk goes on to the next one.
    if (!is_widget_internal_id_valid(target_id)) continue;
    // A single handler returning 0 marks the event handled, and a non-zero return from a later one
    // does not take that back.
    if (rec->entry.handler(target, event->event_id, event->param, &stop) == 0) event->result = 0;
  }
  if (--d->depth == 0 && d->dirty) _sweep(d);
  return 0;
}

// Connecting.

int32 connect_event(WIDGET *widget, int32 event_id, WIDGET *target, EVENT_HANDLER handler, int32 flag) {
  EVENT_DISPATCHER *d = _dispatcher();
  if (handler == nullptr || d == nullptr) return 1;
  return dispatcher_connect_event(d, widget, event_id, target, handler, flag);
}

int32 disconnect_event(WIDGET *widget, int32 event_id, EVENT_HANDLER handler) {
  EVENT_DISPATCHER *d = _dispatcher();
  if (d == nullptr) return 1;
  return dispatcher_disconnect_event(d, widget, event_id, handler);
}

int32 disconnect_widget(WIDGET *widget) {
  EVENT_DISPATCHER *d = _dispatcher();
  if (d == nullptr) return 1;
  return dispatcher_disconnect_widget(d, widget);
}

// Translator.

EVENT_TRANSLATOR *create_event_translator(void) {
  EVENT_TRANSLATOR *t = nullptr;
  if (sd_malloc(sizeof(EVENT_TRANSLATOR), reinterpret_cast<void **>(&t)) != 0) return nullptr;
  t->window_manager = nullptr;
  return t;
}

int32 destroy_event_translator(EVENT_TRANSLATOR *translator) {
  if (translator != nullptr) sd_free(translator);
  return 0;
}

int32 init_event_translator(EVENT_TRANSLATOR *translator, WINDOW_MANAGER *window_manager) {
  if (translator == nullptr) return 1;
  translator->window_manager = window_manager;
  return 0;
}

int32 uninit_event_translagor(EVENT_TRANSLATOR *) { return 0; }

int32 translate_event(EVENT_TRANSLATOR *translator, EVENT *event) {
  if (translator == nullptr || event == nullptr || event->widget == nullptr) return 0;
  if (_is_key(event)) {
    // A key event goes to the window's focus widget if there is one, and otherwise stays with the
    // widget it came with. Shortcuts are then looked up from there.
    WIDGET *focus = get_window_focus_widget(event->widget);
    if (focus != nullptr) event->widget = focus;
    auto *key = static_cast<KEY_EVENT_PARAM *>(event->param);
    if (key == nullptr) return 0;
    process_widget_shortcut(event->widget, event->event_id, key->modifiers, key->virtual_key, event);
    // The id is tested first for a reason: a shortcut that made this a pointer event has already
    // released the record key points to. It also stops the character for such a key press. Of the
    // modifiers only the bits in 0x3C matter: 0x01 passes, 0x04 does not.
    if (event->event_id == EVENT_KEYDOWN && (key->modifiers & 0x3C) == 0 &&
        test_widget_attribute(event->widget, WIDGET_ATTR_WANTS_CHARS)) {
      EVENT *ch = create_event(event->widget, EVENT_CHAR, eui_int_param(key->virtual_key), nullptr);
      if (ch != nullptr && post_event(ch) != 0) destroy_event(ch);
    }
    return 0;
  }
  if (_is_mouse(event) && event->event_id != EVENT_CLICK && event->event_id != EVENT_RCLICK) {
    // The widget holding the capture keeps its events wherever the pointer is: there is no hit
    // test and x and y are left alone. A move turns into EVENT_DRAG there.
    if (event->widget == get_widget_captured(translator->window_manager)) {
      if (event->event_id == EVENT_MOUSEMOVE) event->event_id = EVENT_DRAG;
      return 0;
    }
    auto *p = static_cast<MOUSE_EVENT_PARAM *>(event->param);
    WIDGET *hit = p ? get_hit_test_sub_widget(event->widget, p->x, p->y) : nullptr;
    // Climbs from the widget under the pointer to the first enabled one, so a disabled child
    // leaves the event to its parent. If p is NULL, hit is NULL too and the body that uses p is
    // not entered.
    for (WIDGET *w = hit; w != nullptr; w = w->parent) {
      if (is_widget_enable(w)) {
        window_xy_to_widget(w, &p->x, &p->y);
        event->widget = w;
        break;
      }
    }
  }
  return 0;
}

// Shortcuts.

SHORTCUT *create_shortcut(int32 key_event_id, int32 function_key, int32 virtual_key, WIDGET *target,
                          int32 event_id) {
  SHORTCUT *s = nullptr;
  if (sd_malloc(sizeof(SHORTCUT), reinterpret_cast<void **>(&s)) != 0) return nullptr;
  *s = SHORTCUT{key_event_id, function_key, virtual_key, target, event_id};
  return s;
}

int32 destroy_shortcut(SHORTCUT *shortcut) {
  if (shortcut != nullptr) sd_free(shortcut);
  return 0;
}

int32 get_shortcut_key_event_id(const SHORTCUT *s) { return s ? s->key_event_id : 0; }
int32 get_shortcut_function_key(const SHORTCUT *s) { return s ? s->function_key : 0; }
int32 get_shortcut_virtual_key(const SHORTCUT *s) { return s ? s->virtual_key : 0; }

int32 test_shortcut(const SHORTCUT *s, int32 key_event_id, int32 function_key, int32 virtual_key) {
  return (s != nullptr && s->key_event_id == key_event_id && s->function_key == function_key &&
          s->virtual_key == virtual_key)
             ? 1
             : 0;
}

// Rewrites the key event in place, so the caller goes on with the same EVENT under a new id and
// widget. For a pointer id the key record must be replaced, because pointer code reads param as a
// MOUSE_EVENT_PARAM.
int32 shortcut_event(SHORTCUT *shortcut, EVENT *event) {
  if (shortcut == nullptr || event == nullptr) return 1;
  event->event_id = shortcut->event_id;
  event->widget = shortcut->target;
  if (get_event_type_by_id(shortcut->event_id) == EVENT_TYPE_MOUSE) {
    MOUSE_EVENT_PARAM *mp = create_mouse_event_param(0, 0, 0);
    destroy_param_of_event(event);
    event->param = mp;
    // Record and destructor change together: without memory both are NULL, so the old destructor
    // cannot be run on a record of another kind.
    event->destructor = mp ? destroy_mouse_param : nullptr;
  }
  return 0;
}

SHORTCUT_MANAGER *create_shortcut_manager(void) {
  SHORTCUT_MANAGER *m = nullptr;
  if (sd_malloc(sizeof(SHORTCUT_MANAGER), reinterpret_cast<void **>(&m)) != 0) return nullptr;
  list_init(&m->shortcuts);
  return m;
}

int32 destroy_shortcut_manager(SHORTCUT_MANAGER *manager) {
  if (manager == nullptr) return 0;
  for (LIST_NODE *n = LIST_BEGIN(manager->shortcuts); n != LIST_END(manager->shortcuts); n = LIST_NEXT(n)) {
    destroy_shortcut(static_cast<SHORTCUT *>(LIST_VALUE(n)));
  }
  list_clear(&manager->shortcuts);
  sd_free(manager);
  return 0;
}

// The manager holds one shortcut per key combination, and a new one replaces the old. On success
// the manager owns the shortcut; when 1 is returned it is still the caller's to free.
int32 add_shortcut_to_manager(SHORTCUT_MANAGER *manager, SHORTCUT *shortcut) {
  if (manager == nullptr || shortcut == nullptr) return 1;
  for (LIST_NODE *n = LIST_BEGIN(manager->shortcuts); n != LIST_END(manager->shortcuts); n = LIST_NEXT(n)) {
    auto *s = static_cast<SHORTCUT *>(LIST_VALUE(n));
    if (test_shortcut(s, shortcut->key_event_id, shortcut->function_key, shortcut->virtual_key)) {
      list_erase(&manager->shortcuts, n);
      destroy_shortcut(s);
      break;
    }
  }
  return list_push(&manager->shortcuts, shortcut) == 0 ? 0 : 1;
}

// Returns 0 when a shortcut matched and rewrote the event, 1 when none did.
int32 process_shortcut(SHORTCUT_MANAGER *manager, int32 key_event_id, int32 function_key,
                       int32 virtual_key, EVENT *event) {
  if (manager == nullptr) return 1;
  for (LIST_NODE *n = LIST_BEGIN(manager->shortcuts); n != LIST_END(manager->shortcuts); n = LIST_NEXT(n)) {
    auto *s = static_cast<SHORTCUT *>(LIST_VALUE(n));
    if (test_shortcut(s, key_event_id, function_key, virtual_key)) {
      shortcut_event(s, event);
      return 0;
    }
  }
  return 1;
}

int32 regist_shortcut(WIDGET *widget, int32 key_event_id, int32 function_key, int32 virtual_key,
                      WIDGET *target, int32 event_id) {
  if (widget == nullptr || widget->shortcuts == nullptr) return 1;
  SHORTCUT *s = create_shortcut(key_event_id, function_key, virtual_key, target, event_id);
  if (s == nullptr) return 1;
  if (add_shortcut_to_manager(widget->shortcuts, s) != 0) {
    destroy_shortcut(s);
    return 1;
  }
  return 0;
}

// The nearest widget wins: the search starts at the given one and climbs the parents up to the
// first match. It ends at the first widget that has no shortcut manager.
int32 process_widget_shortcut(WIDGET *widget, int32 event_id, int32 function_key, int32 virtual_key,
                              EVENT *event) {
  for (WIDGET *w = widget; w != nullptr && w->shortcuts != nullptr; w = w->parent) {
    if (process_shortcut(w->shortcuts, event_id, function_key, virtual_key, event) == 0) return 0;
  }
  return 1;
}

// Delivery.

int32 post_event(EVENT *event) {
  void *delegate = _module ? get_module_custom_data(_module) : nullptr;
  if (event == nullptr || delegate == nullptr) return 1;
  return os_post_event(delegate, event, static_cast<int32>(sizeof(EVENT)));
}

int32 send_event(EVENT *event) {
  if (event == nullptr || _module == nullptr) return 0;
  WIDGET *w = event->widget;
  // The id is checked before anything reads the widget, whose memory may be gone if it was
  // destroyed after the event was made.
  if (w == nullptr || !is_widget_internal_id_valid(event->internal_id)) {
    destroy_event(event);
    return 1;
  }
  if (eui_thread_equal(get_widget_thread_id(w), eui_get_thread_id())) {
    EVENT_DISPATCHER *d = _dispatcher();
    EVENT_TRANSLATOR *t = _translator();
    if (d == nullptr || t == nullptr) {
      destroy_event(event);
      return 0;
    }
    translate_event(t, event);
    dispatch_event(d, event);
    // Read before the event is destroyed. It is still 1 if no handler took the event.
    int32 result = event->result;
    destroy_event(event);
    return result;
  }
  if (init_event_sync_object(event) != 0) {
    destroy_event(event);
    return 1;
  }
  // Set before the post: once queued, the event may be processed on the other thread at any
  // moment, and without the mark it would be freed there while this thread still has to read the
  // result.
  set_event_manual_destroy(event);
  SYNC_OBJECT *sync = event->sync_object;
  if (post_event(event) != 0) {
    destroy_event(event);
    return 1;
  }
  // Without memory for a wait the event is still the queue's: look until the pump hands it back
  // rather than free it under the pump.
  while (eui_wait_sync_objects(&sync, 1, 0, 0) != 0 && !eui_is_sync_object_signalled(sync)) usleep(1000);
  int32 result = event->result;
  destroy_event(event);
  return result;
}

// Runs the event at once when its widget is alive and belongs to this thread, and posts it
// otherwise. A return of 0 therefore means handled in the first case but only posted in the
// second.
int32 smart_send_event(EVENT *event) {
  if (event == nullptr) return 1;
  if (event->widget != nullptr && is_widget_internal_id_valid(event->internal_id) &&
      eui_thread_equal(get_widget_thread_id(event->widget), eui_get_thread_id())) {
    return send_event(event);
  }
  int32 rc = post_event(event);
  if (rc != 0) destroy_event(event);
  return rc;
}

int32 process_standard_event(EVENT *event) {
  EVENT_DISPATCHER *d = _dispatcher();
  EVENT_TRANSLATOR *t = _translator();
  if (event == nullptr) return 1;
  if (_module == nullptr || d == nullptr || t == nullptr) {
    // Routing consumes the event whatever happens to it.
    release_event(event);
    return 1;
  }
  // A ready pointer or key event must carry the payload record of its kind: the defaults write
  // into it. Anything else is consumed undelivered.
  if ((_is_mouse(event) && event->destructor != destroy_mouse_param) ||
      (_is_key(event) && event->destructor != destroy_keyboard_param)) {
    release_event(event);
    return 1;
  }
  void *custom = get_module_custom_data(_module);
  // Quitting bypasses the widgets altogether. custom was fetched beforehand, so the event can be
  // destroyed before the exit call.
  if (get_event_type(event) == EVENT_TYPE_QUIT && custom != nullptr) {
    destroy_event(event);
    return os_exit(custom);
  }

  if (event->widget == nullptr) {
    // A key without a widget starts at the window that has the keyboard input; a pointer event is
    // looked up by its screen position. If the owner window is disabled, the widget stays NULL,
    // the loop below is skipped and the event is just released.
    if (_is_key(event)) {
      event->widget = get_keyboard_input_window(t->window_manager);
    } else if (_is_mouse(event) && event->event_id != EVENT_CLICK && event->event_id != EVENT_RCLICK) {
      auto *p = static_cast<MOUSE_EVENT_PARAM *>(event->param);
      WIDGET *w = p ? get_mouse_input_widget(t->window_manager, p->x, p->y) : nullptr;
      WIDGET *owner = w ? get_owner_window(w) : nullptr;
      if (w != nullptr && owner != nullptr && is_widget_enable(owner)) {
        // x and y came in as screen coordinates; the code from here on takes them as relative to
        // event->widget.
        screen_xy_to_widget(w, &p->x, &p->y);
        event->widget = w;
      }
    }
  }

  EVENT *follow_up = nullptr;
  bool first = true;
  while (event->widget != nullptr) {
    // Translated on the first pass only. A second hit test would send the event back down to the
    // child it is climbing away from.
    if (first) {
      translate_event(t, event);
      first = false;
    }
    WIDGET *w = event->widget;
    // A shortcut registered without a target leaves the widget NULL after translate_event.
    if (w == nullptr) break;
    // The recorded widget must still live; a re-targeted widget is reached through live parents.
    if (!is_widget_internal_id_valid(event->internal_id)) break;
    dispatch_event(d, event);
    // A handler may have destroyed the widget, and its parent and position must not be read then.
    if (!is_widget_internal_id_valid(event->internal_id)) break;
    // Key, timer, paint and other events get a single dispatch; only pointer events climb.
    if (!_is_mouse(event)) break;
    auto *p = static_cast<MOUSE_EVENT_PARAM *>(event->param);
    if (p != nullptr && p->follow_up_id != 0 && follow_up == nullptr) {
      // Cloned before x and y are shifted for the parent below. The id is then cleared in the
      // original so that the next pass does not ask for the same click again.
      follow_up = clone_event(event);
      if (follow_up != nullptr) follow_up->event_id = p->follow_up_id;
      p->follow_up_id = 0;
    }
    SD_POINT pos{0, 0};
    if (event->result != 0) {
      if (w->parent == nullptr) break;
      get_widget_pos(w, &pos);
      if (p != nullptr) {
        // Positions are relative to the parent, so adding the widget's own gives the parent's
        // coordinates: (5, 7) in a widget at (30, 10) becomes (35, 17).
        p->x += pos.x;
        p->y += pos.y;
      }
      event->widget = w->parent;
      continue;
    }
    WIDGET *next = nullptr;
    // After a handled event the climb skips parents that do not ask for this id. Each skipped
    // level still adds its offset: from (5, 7), levels at (30, 10) and (100, 50) give (135, 67).
    for (WIDGET *c = w; c->parent != nullptr; c = c->parent) {
      get_widget_pos(c, &pos);
      if (p != nullptr) {
        p->x += pos.x;
        p->y += pos.y;
      }
      if (is_widget_need_event(c->parent, event->event_id)) {
        next = c->parent;
        break;
      }
    }
    if (next == nullptr) break;
    event->widget = next;
  }

  release_event(event);
  // Runs once the button-up is finished and released, so the click made from it comes after the
  // whole climb.
  if (follow_up != nullptr) process_standard_event(follow_up);
  return 0;
}

int32 process_ready_event(EVENT *event) { return process_standard_event(event); }

// kind decides how the payload is read. For the platform records the size must match exactly, or 1
// is returned before a field is read; those payloads are not freed here.
int32 process_os_event(void *payload, int32 size, int32 kind) {
  if (payload == nullptr || size <= 0) return 1;
  EVENT *event = nullptr;
  if (kind == EVENT_PAINT) {
    if (size != static_cast<int32>(sizeof(OS_PAINT_PAYLOAD))) return 1;
    auto *p = static_cast<OS_PAINT_PAYLOAD *>(payload);
    event = create_paint_event(p->widget, &p->rect);
  } else if (kind == EVENT_KEYDOWN || kind == EVENT_KEYUP || kind == EVENT_KEY) {
    if (size != static_cast<int32>(sizeof(OS_KEY_PAYLOAD))) return 1;
    auto *p = static_cast<OS_KEY_PAYLOAD *>(payload);
    event = create_keyboard_event(p->widget, p->event_id, p->virtual_key, p->modifiers);
  } else if (kind == EVENT_TIMER) {
    if (size != static_cast<int32>(sizeof(OS_TIMER_PAYLOAD))) return 1;
    auto *p = static_cast<OS_TIMER_PAYLOAD *>(payload);
    event = create_event(p->widget, EVENT_TIMER, eui_int_param(p->timer_id), nullptr);
  } else if ((kind >= EVENT_MOUSEMOVE && kind <= EVENT_RBUTTONDBLCLK) || kind == EVENT_DRAG) {
    if (size != static_cast<int32>(sizeof(OS_MOUSE_PAYLOAD))) return 1;
    auto *p = static_cast<OS_MOUSE_PAYLOAD *>(payload);
    // The event takes its id from the record; kind only selects the type of the record.
    event = create_mouse_event(p->widget, p->event_id, p->flags, p->x, p->y);
  } else if (kind == EVENT_QUIT) {
    event = create_event(nullptr, EVENT_QUIT, nullptr, nullptr);
  } else {
    // For the remaining kinds the payload is itself an EVENT, and process_standard_event consumes
    // it. The caller must not use it afterwards.
    event = static_cast<EVENT *>(payload);
  }
  if (event == nullptr) return 1;
  return process_standard_event(event);
}
