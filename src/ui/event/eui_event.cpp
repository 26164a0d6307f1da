// Event records and their payloads. An event owns its param only when it has a destructor.
#include "ui/event/eui_event.h"

#include "platform/mem/mempool.h"

namespace {

// Creates, copies, classifies and releases events, each a zeroed record pointing to a widget and a
// payload. The typed creators allocate the payload, copy the caller's values into it and attach
// the matching destructor, so destroying the event frees both. An event may also carry a sync
// object on which a sender waits; release_event signals it and then either destroys the event or
// leaves it to the sender. The kind of an event follows from its id alone, and the clone functions
// choose the payload type by it.
template <typename T>
T *_alloc_zeroed() {
  T *p = nullptr;
  if (sd_malloc(sizeof(T), reinterpret_cast<void **>(&p)) != 0) return nullptr;
  *p = T{};
  return p;
}

int32 _free_param(void *param) {
  sd_free(param);
  return 0;
}

}  // namespace

EVENT *create_event(WIDGET *widget, int32 event_id, void *param, EVENT_PARAM_DESTRUCTOR destructor) {
  EVENT *e = _alloc_zeroed<EVENT>();
  if (e == nullptr) return nullptr;
  e->widget = widget;
  e->internal_id = get_widget_internal_id(widget);
  e->event_id = event_id;
  e->param = param;
  e->destructor = destructor;
  // The result starts at 1, the same answer get_event_result gives for a NULL event.
  e->result = 1;
  return e;
}

int32 destroy_event(EVENT *event) {
  if (event == nullptr) return 0;
  if (event->destructor != nullptr && event->param != nullptr) event->destructor(event->param);
  // The sync object dies with the event, so no one may still be waiting on it at this point.
  if (event->sync_object != nullptr) eui_destroy_sync_object(event->sync_object);
  sd_free(event);
  return 0;
}

int32 destroy_param_of_event(EVENT *event) {
  if (event == nullptr) return 0;
  if (event->destructor != nullptr && event->param != nullptr) {
    event->destructor(event->param);
    // Both fields are cleared so that destroy_event does not free the payload a second time and
    // set_event_param, which refuses while either is set, can attach a new one.
    event->param = nullptr;
    event->destructor = nullptr;
  }
  return 0;
}

int32 set_event_param(EVENT *event, void *param, EVENT_PARAM_DESTRUCTOR destructor) {
  // An attached payload is never replaced, since that would lose the old one. On a 1 the event has
  // not taken param, and the caller still has to deal with it.
  if (event == nullptr || event->param != nullptr || event->destructor != nullptr) return 1;
  event->param = param;
  event->destructor = destructor;
  return 0;
}

int32 get_event_id(const EVENT *event) { return event ? event->event_id : 0; }
void *get_event_param(const EVENT *event) { return event ? event->param : nullptr; }
int32 get_event_result(const EVENT *event) { return event ? event->result : 1; }
SYNC_OBJECT *get_event_sync_object(const EVENT *event) { return event ? event->sync_object : nullptr; }
int32 get_event_manual_destroy(const EVENT *event) { return event ? event->manual_destroy : 0; }

int32 set_event_manual_destroy(EVENT *event) {
  if (event != nullptr) event->manual_destroy = 1;
  return 0;
}

int32 init_event_sync_object(EVENT *event) {
  if (event == nullptr) return 1;
  // A repeated call keeps the first sync object, so a sender already waiting on it can still be
  // woken.
  if (event->sync_object == nullptr) event->sync_object = eui_create_sync_object(1);
  return event->sync_object ? 0 : 1;
}

int32 set_event_finish(EVENT *event) {
  if (event != nullptr && event->sync_object != nullptr) eui_notify_sync_object(event->sync_object);
  return 0;
}

void release_event(EVENT *event) {
  if (event == nullptr) return;
  // Read before the signal: once set_event_finish wakes the sender, a sender that owns the event
  // may destroy it at any moment, and the event must not be touched again here.
  const bool sender_owns = event->manual_destroy != 0;
  set_event_finish(event);
  if (!sender_owns) destroy_event(event);
}

int32 get_event_type_by_id(int32 id) {
  // The mouse and keyboard tests are ranges, so they depend on the numeric order of the ids: a new
  // id placed between the bounds joins that type without any change here.
  if (id >= EVENT_MOUSEMOVE && id <= EVENT_LONGTOUCH) return EVENT_TYPE_MOUSE;
  if (id >= EVENT_KEYDOWN && id <= EVENT_KEY) return EVENT_TYPE_KEYBOARD;
  if (id == EVENT_TIMER) return EVENT_TYPE_TIMER;
  if (id == EVENT_PAINT) return EVENT_TYPE_PAINT;
  if (id == EVENT_QUIT) return EVENT_TYPE_QUIT;
  return EVENT_TYPE_OTHER;
}

int32 get_event_type(const EVENT *event) {
  return event ? get_event_type_by_id(event->event_id) : EVENT_TYPE_OTHER;
}

EVENT *clone_event(EVENT *event) {
  if (event == nullptr) return nullptr;
  switch (get_event_type(event)) {
    case EVENT_TYPE_MOUSE:
      // Mouse and keyboard events get a payload of their own, so the original and the clone can be
      // destroyed in either order.
      return clone_mouse_event(event);
    case EVENT_TYPE_KEYBOARD:
      return clone_keyboard_event(event);
    default:
      return create_event(event->widget, event->event_id, event->param, event->destructor);
  }
}

EVENT *create_paint_event(WIDGET *widget, const SD_RECT *rect) {
  SD_RECT *r = _alloc_zeroed<SD_RECT>();
  if (r == nullptr) return nullptr;
  // With a NULL rect the payload stays all zeros from the allocation; the event still carries a
  // rectangle.
  if (rect != nullptr) *r = *rect;
  EVENT *e = create_event(widget, EVENT_PAINT, r, destroy_paint_param);
  // Without an event nothing owns the payload yet, so it is freed here; the other creators do the
  // same.
  if (e == nullptr) sd_free(r);
  return e;
}

MOUSE_EVENT_PARAM *create_mouse_event_param(int32 flags, int32 x, int32 y) {
  MOUSE_EVENT_PARAM *p = _alloc_zeroed<MOUSE_EVENT_PARAM>();
  if (p == nullptr) return nullptr;
  p->flags = flags;
  p->x = x;
  p->y = y;
  return p;
}

EVENT *create_mouse_event(WIDGET *widget, int32 event_id, int32 flags, int32 x, int32 y) {
  MOUSE_EVENT_PARAM *p = create_mouse_event_param(flags, x, y);
  if (p == nullptr) return nullptr;
  EVENT *e = create_event(widget, event_id, p, destroy_mouse_param);
  if (e == nullptr) sd_free(p);
  return e;
}

EVENT *clone_mouse_event(EVENT *event) {
  // The cast below rests on the id alone, so an event with a mouse id must carry a
  // MOUSE_EVENT_PARAM or nothing.
  if (event == nullptr || get_event_type(event) != EVENT_TYPE_MOUSE) return nullptr;
  auto *p = static_cast<MOUSE_EVENT_PARAM *>(event->param);
  // An event whose payload is gone is cloned with flags and position 0, and the clone does have a
  // payload.
  return create_mouse_event(event->widget, event->event_id, p ? p->flags : 0, p ? p->x : 0,
                            p ? p->y : 0);
}

EVENT *create_keyboard_event(WIDGET *widget, int32 event_id, int32 virtual_key, int32 modifiers) {
  KEY_EVENT_PARAM *p = _alloc_zeroed<KEY_EVENT_PARAM>();
  if (p == nullptr) return nullptr;
  p->virtual_key = virtual_key;
  p->modifiers = modifiers;
  EVENT *e = create_event(widget, event_id, p, destroy_keyboard_param);
  if (e == nullptr) sd_free(p);
  return e;
}

EVENT *clone_keyboard_event(EVENT *event) {
  // The same rule holds for keys: an id in the keyboard range promises a KEY_EVENT_PARAM or a NULL
  // param.
  if (event == nullptr || get_event_type(event) != EVENT_TYPE_KEYBOARD) return nullptr;
  auto *p = static_cast<KEY_EVENT_PARAM *>(event->param);
  return create_keyboard_event(event->widget, event->event_id, p ? p->virtual_key : 0,
                               p ? p->modifiers : 0);
}

EVENT *create_size_event(int32 event_id, WIDGET *widget, const SD_SIZE *size) {
  SD_SIZE *s = _alloc_zeroed<SD_SIZE>();
  if (s == nullptr) return nullptr;
  // The size is copied, so the caller's SD_SIZE may go out of scope as soon as this returns.
  if (size != nullptr) *s = *size;
  EVENT *e = create_event(widget, event_id, s, destroy_size_param);
  if (e == nullptr) sd_free(s);
  return e;
}

// These destructors free just the one block, so a payload type that comes to own further memory
// needs a destructor that releases it first.
int32 destroy_paint_param(void *param) { return _free_param(param); }
int32 destroy_mouse_param(void *param) { return _free_param(param); }
int32 destroy_keyboard_param(void *param) { return _free_param(param); }
int32 destroy_size_param(void *param) { return _free_param(param); }
