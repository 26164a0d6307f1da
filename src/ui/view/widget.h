// The record every visible element starts with, its life cycle, the widget tree ordered by
// z-order, geometry in logical points, drawing into a clip of the screen canvas, and the
// pointer, focus and capture defaults that every widget gets.
#pragma once

#include "graphics/pixels/canvas.h"
#include "graphics/pixels/drawing.h"
#include "graphics/pixels/texture.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_set.h"
#include "ui/event/eui_event.h"

// Defines the widget record and the calls that work on it. create_widget allocates and fills a
// record in one step; a larger record that begins with a WIDGET goes through construct_widget and
// then final_init_widget. Both ways link the widget into its parent's child list and register it
// with the window manager, and destroy_widget undoes this for the whole subtree. Positions and
// sizes are in points, while canvases are in pixels, larger by the display scale. Status calls
// mostly return 0 for success and 1 for refusal, but some, such as set_widget_size, differ.
typedef struct tagCANVAS CANVAS;
typedef struct tagSHORTCUT_MANAGER SHORTCUT_MANAGER;
typedef struct tagWINDOW_MANAGER WINDOW_MANAGER;

// Stored in the type field at construction. widget_is_window accepts WINDOW, WINDOW_EX and
// TOOLTIP, and then only with is_window set.
enum : int32 {
  WIDGET_TYPE_PLAIN = 256,
  WIDGET_TYPE_WINDOW = 257,  // also the button's code
  WIDGET_TYPE_STATIC = 259,
  WIDGET_TYPE_CHECKBOX = 261,
  WIDGET_TYPE_WINDOW_EX = 267,
  WIDGET_TYPE_EDIT = 269,
  WIDGET_TYPE_BROWSER = 271,
  WIDGET_TYPE_CONTAINER = 274,
  WIDGET_TYPE_TABPAGE = 277,
  WIDGET_TYPE_IMAGE = 280,
  WIDGET_TYPE_BOARD = 282,
  WIDGET_TYPE_TOOLTIP = 283,
};

// The low three bits hold one placement number, to be compared after masking: 0x04000005 & 0x7 is
// 5, fixed. The WIDGET_ATTR_ values above them are single bits that can be combined.
enum : int32 {
  WIDGET_ATTR_PLACEMENT_MASK = 0x7,
  WIDGET_PLACEMENT_FIXED = 5,
  WIDGET_ATTR_TOPLEVEL = 0x01000000,
  // Also keeps views from children created below, since a child needs a parent with a view.
  WIDGET_ATTR_NO_VIEW = 0x02000000,
  WIDGET_ATTR_CONTAINER = 0x04000000,
  WIDGET_ATTR_PRESSED = 0x08000000,
  WIDGET_ATTR_WANTS_CHARS = 0x10000000,
  // A zorder, not an attribute. Child lists run from high to low, so this value sorts behind
  // ordinary siblings.
  WIDGET_ZORDER_TOPLEVEL = -999999,
};

// The canvas is in pixels, the dirty rect in points. render_widget ignores the return value and
// counts the widget as drawn.
typedef int32 (*WIDGET_RENDER_HANDLER)(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);

typedef struct tag_CLICK_STAT_DATA {
  int32 a;
  int32 b;
  int32 c;
} _CLICK_STAT_DATA;

typedef void (*WIDGET_CLICK_CALLBACK)(WIDGET *widget, _CLICK_STAT_DATA *stats);

// Must be zeroed before construct_widget, which leaves several fields untouched.
// destroy_widget_tree frees the record with sd_free, so it has to come from sd_malloc. Larger
// records may follow it with their own fields, which is why it must stay at their start.
struct tagWIDGET {
  int32 id;
  // Taken from the window manager at construction, whereas id is the caller's choice and may
  // repeat.
  int32 internal_id;
  // Opaque handle of the native view, null when there is none. While set, it is asked for
  // position, size and visibility in place of the fields below.
  void *view;
  // Relative to the parent, in points.
  SD_POINT pos;
  int32 width;
  int32 height;
  int32 visible;
  int32 focus;
  int32 can_focus;
  int32 can_drag;
  int32 selected;
  int32 click_cancelled;
  int32 dragging;
  int32 past_threshold;
  int32 down_x;
  int32 down_y;
  int32 type;
  // Nonzero while canvas is one that render_widget made for an oversized view, not a clip of the
  // screen canvas.
  int32 own_canvas;
  WIDGET *parent;
  // Owned by the widget and replaced on resizing, so do not keep a copy of the pointer. It may be
  // null.
  CANVAS *canvas;
  uint32 text_color;
  uint32 bk_color;
  int32 attributes;
  // Change it through set_widget_zorder; a direct write leaves the parent's sorted list out of
  // order.
  int32 zorder;
  // Child widgets, highest zorder first. They are destroyed along with this widget.
  LIST children;
  SET need_events;
  int32 captured_button;
  // Owned: released with the widget when set.
  SD_LOGFONT *logfont;
  SHORTCUT_MANAGER *shortcuts;
  // Not released with the widget.
  void *data;
  TEXTURE *bk_texture;
  WIDGET_RENDER_HANDLER render;
  uint32 animation_value;
  WIDGET_CLICK_CALLBACK click_callback;
  _CLICK_STAT_DATA click_stats;
  // Set only by the window constructors: a button shares the window's type code, so the type
  // alone never says that the window fields after this record exist.
  int32 is_window;
};

// Making and destroying.
WIDGET *create_widget(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                      int32 type);
// Fills a record the caller has allocated and zeroed. It makes no view; final_init_widget does
// that.
int32 construct_widget(WIDGET *widget, int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible,
                       int32 attributes, int32 type);
int32 final_init_widget(WIDGET *widget, WIDGET *parent, const SD_RECT *rect, int32 visible,
                        int32 attributes);
// Frees the record and its whole subtree, so pointers to any of them are dead afterwards. Returns
// 1 for a widget that is not registered.
int32 destroy_widget(WIDGET *widget);
int32 destroy_widget_tree(WIDGET *widget, WIDGET *capture, int32 top);

// Tree.
int32 insert_sub_widget(WIDGET *parent, WIDGET *child);
int32 insert_sub_widget_pro(WIDGET *parent, WIDGET *child);
// Unlinks the child without destroying it or clearing its parent pointer.
int32 remove_sub_widget(WIDGET *parent, WIDGET *child);
LIST_NODE *get_first_sub_widget(WIDGET *widget);
LIST_NODE *get_last_sub_widget(WIDGET *widget);
// The end node for loops that start at get_first_sub_widget. For a null widget both are null, so
// such a loop does not run.
LIST_NODE *get_end_sub_widget(WIDGET *widget);
int32 get_sub_widget_count(WIDGET *widget);
WIDGET *get_sub_widget_by_id(WIDGET *widget, int32 id);
WIDGET *get_parent_widget(WIDGET *widget);
int32 set_widget_zorder(WIDGET *widget, int32 z);
int32 get_widget_zorder(WIDGET *widget);

// Geometry.
int32 get_widget_pos(WIDGET *widget, SD_POINT *point);
int32 set_widget_pos(WIDGET *widget, const SD_POINT *point);
int32 get_widget_rect(WIDGET *widget, SD_RECT *rect);
// Returns 0 in all cases, including a refused change.
int32 set_widget_rect(WIDGET *widget, const SD_RECT *rect);
// Returns 1 when the size changed and 0 when it was equal or the call was refused.
int32 set_widget_size(WIDGET *widget, const SD_SIZE *size);
int32 get_widget_size(WIDGET *widget, SD_SIZE *size);
int32 get_widget_client_rect(WIDGET *widget, SD_RECT *rect);
int32 init_widget_canvas(WIDGET *widget);
int32 screen_xy_to_widget(WIDGET *widget, int32 *x, int32 *y);
int32 screen_rect_to_widget(WIDGET *widget, SD_RECT *holder);
// The result is relative to the widget, for a point given relative to its owner window.
int32 window_xy_to_widget(WIDGET *widget, int32 *x, int32 *y);
int32 widget_is_window(const WIDGET *widget);
WIDGET *get_owner_window(WIDGET *widget);
EUI_THREAD_ID get_widget_thread_id(WIDGET *widget);

// State.
int32 set_widget_visible(WIDGET *widget, int32 visible);
int32 is_widget_visible(WIDGET *widget);
int32 set_widget_enable(WIDGET *widget, int32 enable);
int32 is_widget_enable(WIDGET *widget);
int32 set_widget_attribute(WIDGET *widget, int32 bits);
int32 get_widget_attribute(WIDGET *widget);
int32 test_widget_attribute(WIDGET *widget, int32 bits);
int32 get_widget_type(WIDGET *widget);
int32 get_widget_id(WIDGET *widget);
int32 set_widget_data(WIDGET *widget, void *data);
void *get_widget_data(WIDGET *widget);
uint32 get_widget_color(WIDGET *widget);
CANVAS *get_widget_canvas(WIDGET *widget);
int32 set_widget_render_handler(WIDGET *widget, WIDGET_RENDER_HANDLER handler);
int32 set_widget_animation_value(WIDGET *widget, uint32 value);
int32 set_widget_bk_texture(WIDGET *widget, TEXTURE *texture);
int32 is_widget_valid(WIDGET *widget);
int32 is_widget_internal_id_valid(int32 internal_id);
// The module's window manager, which registers every widget's identity; NULL while the framework
// is down.
WINDOW_MANAGER *eui_window_manager(void);

// Drawing.
int32 default_widget_render(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
// Returns 0 when something was drawn. Copy the pixels out before rendering another widget.
int32 render_widget(WIDGET *widget, SD_RECT *dirty);
int32 is_widget_use_extend_canvas(WIDGET *widget);
// Call after the pixels are copied; it destroys the canvas that holds them.
int32 widget_unuse_extend_canvas(WIDGET *widget);
int32 update_widget(WIDGET *widget);
int32 invalidate_widget(WIDGET *widget, const SD_RECT *rect);

// Native views leaving and entering the visible area.
int32 free_widget_view(WIDGET *widget);
// Pass the parent whose view should host the new one. Descendants are restored with it.
int32 recovery_widget_view(WIDGET *widget, WIDGET *parent);
int32 set_widget_animation_to_view(WIDGET *widget, WIDGET *other, int32 mode, float seconds);
int32 set_widget_animation(WIDGET *widget, int32 mode, float seconds, int32 direction);

// Kept for the interface; the native views do the hit testing.
int32 set_widget_fake_focus(WIDGET *widget, int32 flag);
int32 set_widget_processores(WIDGET *widget, void *processors);
int32 hit_test_widget(WIDGET *widget, int32 x, int32 y);
WIDGET *get_hit_test_sub_widget(WIDGET *widget, int32 x, int32 y);

// Input: the defaults every widget gets, capture, focus and selection.
int32 default_widget_lbutton_down(WIDGET *widget, int32 id, void *param, int32 *stop);
// Like the other default_widget_ handlers, connected to each widget by construct_widget, so their
// signatures must stay alike.
int32 default_widget_lbutton_up(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_rbutton_down(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_rbutton_up(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_lbutton_dblclk(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_rbutton_dblclk(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_drag(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_longtouch(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_click(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_killfocus(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_setfocus(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 default_widget_visible_area_change(WIDGET *widget, int32 id, void *param, int32 *stop);
int32 widget_mouse_button_down(WIDGET *widget, MOUSE_EVENT_PARAM *param, int32 button, int32 *stop);
int32 widget_mouse_button_up(WIDGET *widget, MOUSE_EVENT_PARAM *param, int32 button);
int32 set_widget_capture(WIDGET *widget);
// Also called during destruction when the dying widget holds the capture.
int32 release_widget_capture(void);
WIDGET *get_capture_widget(void);
int32 can_widget_get_focus(WIDGET *widget);
// Destroying a focused child calls this for its parent, while the child is still in place.
int32 set_widget_focus(WIDGET *widget);
int32 widget_set_focus(WIDGET *widget, int32 focus);
int32 is_widget_focus(WIDGET *widget);
int32 select_widget(WIDGET *widget, int32 selected);
int32 is_widget_select(WIDGET *widget);
int32 set_widget_can_drag(WIDGET *widget, int32 flag);
int32 set_widget_need_event(WIDGET *widget, int32 event_id);
int32 is_widget_need_event(WIDGET *widget, int32 event_id);
int32 set_widget_click_callback(WIDGET *widget, WIDGET_CLICK_CALLBACK callback);
