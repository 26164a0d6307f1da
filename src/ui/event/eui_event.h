// The event record that carries everything reaching a widget, the ids the framework itself makes
// or handles, and the payload records of paint, pointer, key and size events.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/event/eui_thread.h"

struct tagWIDGET;
typedef struct tagWIDGET WIDGET;

typedef int32 (*EVENT_PARAM_DESTRUCTOR)(void *param);
typedef int32 (*EVENT_HANDLER)(WIDGET *target, int32 event_id, void *param, int32 *stop);

typedef struct tagEVENT {
  WIDGET *widget;
  int32 internal_id;  // the widget's internal id when the event was made
  int32 event_id;
  void *param;
  int32 result;       // 1 when made; 0 once a handler handled it
  int32 manual_destroy;
  SYNC_OBJECT *sync_object;
  EVENT_PARAM_DESTRUCTOR destructor;
} EVENT;

enum : int32 {
  EVENT_TYPE_MOUSE = 0,
  EVENT_TYPE_KEYBOARD = 1,
  EVENT_TYPE_TIMER = 2,
  EVENT_TYPE_PAINT = 3,
  EVENT_TYPE_QUIT = 4,
  EVENT_TYPE_OTHER = 6,
};

enum : int32 {
  EVENT_DESTROY = 2,
  EVENT_SIZE = 5,
  EVENT_ACTIVATE = 6,
  EVENT_SETFOCUS = 7,
  EVENT_KILLFOCUS = 8,
  EVENT_SELECT = 9,
  EVENT_PAINT = 15,
  EVENT_CLOSE = 16,
  EVENT_QUIT = 18,
  EVENT_SHOW = 24,
  EVENT_KEYDOWN = 256,
  EVENT_KEYUP = 257,
  EVENT_CHAR = 258,
  EVENT_KEY = 266,
  EVENT_TIMER = 275,
  EVENT_MOUSEMOVE = 512,
  EVENT_LBUTTONDOWN = 513,
  EVENT_LBUTTONUP = 514,
  EVENT_LBUTTONDBLCLK = 515,
  EVENT_RBUTTONDOWN = 516,
  EVENT_RBUTTONUP = 517,
  EVENT_RBUTTONDBLCLK = 518,
  EVENT_CLICK = 527,
  EVENT_RCLICK = 528,
  EVENT_DRAG = 529,
  EVENT_LONGTOUCH = 530,
  EVENT_CAPTURE_LOST = 533,
  EVENT_NAV_LEFT = 912,
  EVENT_NAV_RIGHT = 913,
  EVENT_NAV_UP = 914,
  EVENT_NAV_DOWN = 915,
  EVENT_TAB_NAVIGATE = 916,
  EVENT_STAB_NAVIGATE = 917,
  EVENT_MENU_HIDDEN = 1024,
  EVENT_VISIBLE_AREA = 1056,
  EVENT_LIST_SCROLL_END = 1057,
  EVENT_PUMP_START = 1281,
  EVENT_SWIPE_RIGHT = 1480,
  EVENT_SWIPE_LEFT = 1481,
  EVENT_SWIPE_DOWN = 1482,
  EVENT_SWIPE_UP = 1483,
  EVENT_SWIPE2_LEFT = 1484,
  EVENT_SWIPE2_RIGHT = 1485,
};

typedef struct tagMOUSE_EVENT_PARAM {
  int32 flags;
  int32 x;
  int32 y;
  int32 follow_up_id;   // 0, or 527 / 528 set by a button-up default
  int32 capture_taken;  // set by the first button-down default that takes the capture
} MOUSE_EVENT_PARAM;

typedef struct tagKEY_EVENT_PARAM {
  int32 virtual_key;
  int32 modifiers;
} KEY_EVENT_PARAM;

// The widget's internal id, 0 for NULL: what an event records of its widget when it is made.
int32 get_widget_internal_id(WIDGET *widget);

// Connecting a handler and sending. The router defines them; they sit here because the widget
// core, below the router, calls them too.
int32 connect_event(WIDGET *widget, int32 event_id, WIDGET *target, EVENT_HANDLER handler, int32 flag);
int32 send_event(EVENT *event);

EVENT *create_event(WIDGET *widget, int32 event_id, void *param, EVENT_PARAM_DESTRUCTOR destructor);
int32 destroy_event(EVENT *event);
int32 destroy_param_of_event(EVENT *event);
int32 set_event_param(EVENT *event, void *param, EVENT_PARAM_DESTRUCTOR destructor);
int32 get_event_id(const EVENT *event);
void *get_event_param(const EVENT *event);
int32 get_event_result(const EVENT *event);
SYNC_OBJECT *get_event_sync_object(const EVENT *event);
int32 get_event_manual_destroy(const EVENT *event);
int32 set_event_manual_destroy(EVENT *event);
int32 init_event_sync_object(EVENT *event);
int32 set_event_finish(EVENT *event);
// For an event whose road ends without a pop or a dispatch to its sender: a sender waiting in
// send_event owns a manual-destroy event, which is only woken and not touched after that; any
// other event is destroyed.
void release_event(EVENT *event);
int32 get_event_type(const EVENT *event);
int32 get_event_type_by_id(int32 event_id);
EVENT *clone_event(EVENT *event);

EVENT *create_paint_event(WIDGET *widget, const SD_RECT *rect);
EVENT *create_mouse_event(WIDGET *widget, int32 event_id, int32 flags, int32 x, int32 y);
MOUSE_EVENT_PARAM *create_mouse_event_param(int32 flags, int32 x, int32 y);
EVENT *clone_mouse_event(EVENT *event);
EVENT *create_keyboard_event(WIDGET *widget, int32 event_id, int32 virtual_key, int32 modifiers);
EVENT *clone_keyboard_event(EVENT *event);
EVENT *create_size_event(int32 event_id, WIDGET *widget, const SD_SIZE *size);
int32 destroy_paint_param(void *param);
int32 destroy_mouse_param(void *param);
int32 destroy_keyboard_param(void *param);
int32 destroy_size_param(void *param);

// Scalars carried in the param pointer (timer ids, 0/1 flags, virtual keys).
inline void *eui_int_param(int32 value) { return reinterpret_cast<void *>(static_cast<intptr_t>(value)); }
inline int32 eui_param_int(const void *param) {
  return static_cast<int32>(reinterpret_cast<intptr_t>(param));
}
