// Which widget gets an event and in which order its handlers run: the entry points that build
// and route events, the three ways of delivering one, the handler registry (dispatcher), the
// translator (focus, shortcuts, characters, capture and drag) and keyboard shortcuts.
#pragma once

#include "platform/mem/sd_map.h"
#include "ui/event/eui_event.h"
#include "ui/view/widget.h"

typedef struct tagWINDOW_MANAGER WINDOW_MANAGER;

typedef struct tagEVENT_HANDLER_ENTRY {
  WIDGET *target;
  EVENT_HANDLER handler;  // NULL once disconnected while a dispatch walks the list
  int32 flag;             // 1 for the framework's defaults
} EVENT_HANDLER_ENTRY;

typedef struct tagEVENT_DISPATCHER {
  EUI_MUTEX *mutex;
  MAP widgets;  // widget -> MAP (event id -> LIST of entries)
  int32 depth;  // dispatches running; disconnected entries are swept when it returns to 0
  int32 dirty;
} EVENT_DISPATCHER;

typedef struct tagEVENT_TRANSLATOR {
  WINDOW_MANAGER *window_manager;
} EVENT_TRANSLATOR;

typedef struct tagSHORTCUT {
  int32 key_event_id;
  int32 function_key;
  int32 virtual_key;
  WIDGET *target;
  int32 event_id;
} SHORTCUT;

struct tagSHORTCUT_MANAGER {
  LIST shortcuts;
};

// OS payloads of process_os_event, checked against their sizes.
typedef struct tagOS_PAINT_PAYLOAD {
  WIDGET *widget;
  SD_RECT rect;
} OS_PAINT_PAYLOAD;

typedef struct tagOS_KEY_PAYLOAD {
  WIDGET *widget;
  int32 event_id;
  int32 virtual_key;
  int32 modifiers;
} OS_KEY_PAYLOAD;

typedef struct tagOS_TIMER_PAYLOAD {
  WIDGET *widget;
  int32 timer_id;
} OS_TIMER_PAYLOAD;

typedef struct tagOS_MOUSE_PAYLOAD {
  WIDGET *widget;
  int32 event_id;
  int32 flags;
  int32 x;
  int32 y;
} OS_MOUSE_PAYLOAD;

int32 process_os_event(void *payload, int32 size, int32 kind);
// The pump's entry: routes a ready event whatever its id and consumes it.
int32 process_ready_event(EVENT *event);
int32 process_standard_event(EVENT *event);
int32 post_event(EVENT *event);
int32 smart_send_event(EVENT *event);
int32 disconnect_event(WIDGET *widget, int32 event_id, EVENT_HANDLER handler);

EVENT_DISPATCHER *create_event_dispatcher(void);
int32 destroy_event_dispatcher(EVENT_DISPATCHER *dispatcher);
int32 init_event_dispatcher(EVENT_DISPATCHER *dispatcher);
int32 uninit_event_dispatcher(EVENT_DISPATCHER *dispatcher);
int32 dispatch_event(EVENT_DISPATCHER *dispatcher, EVENT *event);
int32 dispatcher_connect_event(EVENT_DISPATCHER *dispatcher, WIDGET *widget, int32 event_id,
                               WIDGET *target, EVENT_HANDLER handler, int32 flag);
int32 dispatcher_disconnect_event(EVENT_DISPATCHER *dispatcher, WIDGET *widget, int32 event_id,
                                  EVENT_HANDLER handler);
int32 dispatcher_disconnect_widget(EVENT_DISPATCHER *dispatcher, WIDGET *widget);
// Number of handler entries registered for (widget, event id), defaults included.
int32 dispatcher_count_handlers(EVENT_DISPATCHER *dispatcher, WIDGET *widget, int32 event_id);
int32 widget_comparator(void *a, void *b);

EVENT_TRANSLATOR *create_event_translator(void);
int32 destroy_event_translator(EVENT_TRANSLATOR *translator);
int32 init_event_translator(EVENT_TRANSLATOR *translator, WINDOW_MANAGER *window_manager);
int32 uninit_event_translagor(EVENT_TRANSLATOR *translator);
int32 translate_event(EVENT_TRANSLATOR *translator, EVENT *event);

SHORTCUT *create_shortcut(int32 key_event_id, int32 function_key, int32 virtual_key, WIDGET *target,
                          int32 event_id);
int32 destroy_shortcut(SHORTCUT *shortcut);
int32 get_shortcut_key_event_id(const SHORTCUT *shortcut);
int32 get_shortcut_function_key(const SHORTCUT *shortcut);
int32 get_shortcut_virtual_key(const SHORTCUT *shortcut);
int32 test_shortcut(const SHORTCUT *shortcut, int32 key_event_id, int32 function_key, int32 virtual_key);
int32 shortcut_event(SHORTCUT *shortcut, EVENT *event);
int32 add_shortcut_to_manager(SHORTCUT_MANAGER *manager, SHORTCUT *shortcut);
int32 process_shortcut(SHORTCUT_MANAGER *manager, int32 key_event_id, int32 function_key,
                       int32 virtual_key, EVENT *event);
int32 regist_shortcut(WIDGET *widget, int32 key_event_id, int32 function_key, int32 virtual_key,
                      WIDGET *target, int32 event_id);
int32 process_widget_shortcut(WIDGET *widget, int32 event_id, int32 function_key, int32 virtual_key,
                              EVENT *event);
