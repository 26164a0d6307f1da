// Widget core. Every widget's canvas is a clip of the one screen canvas at its origin; a widget
// whose view outgrows the screen gets a canvas of its own while it draws.
#include "ui/view/widget.h"

#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/os_adapter.h"
#include "ui/ui_internal.h"
#include "ui/view/draw_watch.h"
#include "ui/view/widget_view.h"

namespace {

// Runs the life of a widget: construction, its place in the tree, geometry, drawing and
// destruction. A widget is registered with the window manager when constructed, and many calls
// first test that registration, so a destroyed widget is turned away. While a native view exists
// it answers for position, size and visibility; without one the record does. Drawing goes through
// render_widget into a canvas that is normally a clip of the shared screen canvas, so its pixels
// must be copied out before another widget draws. Destruction works from the children up and frees
// the record last.
bool _live(WIDGET *w) { return w != nullptr && is_widget_valid(w); }

// A child gets a view only if its parent has one, so a widget without a view keeps its whole
// subtree without views at creation.
bool _makes_view(WIDGET *parent, int32 attributes) {
  return (parent == nullptr || parent->view != nullptr) && (attributes & WIDGET_ATTR_NO_VIEW) == 0;
}

// Sizes come in points and are scaled to pixels: 100 x 50 at display scale 2 clips 200 x 100. The
// result is null while there is no screen canvas, so a widget can exist without a canvas.
CANVAS *_clip_screen(int32 width, int32 height) {
  CANVAS *screen = get_screen_canvas();
  if (screen == nullptr) return nullptr;
  SD_RECT r{0, 0, width * get_display_x_scale(), height * get_display_y_scale()};
  return clip_canvas(screen, &r, 0);
}

void _send(WIDGET *w, int32 id, void *param) {
  EVENT *e = create_event(w, id, param, nullptr);
  // When the event cannot be made, it is dropped and the caller is not told.
  if (e != nullptr) send_event(e);
}

struct DefaultHandler {
  int32 id;
  EVENT_HANDLER handler;
};

// construct_widget walks this table, so a row added here reaches each widget built afterwards.
constexpr DefaultHandler kDefaults[] = {
    {EVENT_LBUTTONDOWN, default_widget_lbutton_down},
    {EVENT_LBUTTONUP, default_widget_lbutton_up},
    {EVENT_RBUTTONDOWN, default_widget_rbutton_down},
    {EVENT_RBUTTONUP, default_widget_rbutton_up},
    {EVENT_LBUTTONDBLCLK, default_widget_lbutton_dblclk},
    {EVENT_RBUTTONDBLCLK, default_widget_rbutton_dblclk},
    {EVENT_DRAG, default_widget_drag},
    {EVENT_LONGTOUCH, default_widget_longtouch},
    {EVENT_CLICK, default_widget_click},
    {EVENT_KILLFOCUS, default_widget_killfocus},
    {EVENT_SETFOCUS, default_widget_setfocus},
    {EVENT_VISIBLE_AREA, default_widget_visible_area_change},
};

// Gives the canvas code an untyped way to ask for a client rect, so it need not know WIDGET.
int32 _client_rect_for_canvas(void *widget, SD_RECT *rect) {
  return get_widget_client_rect(static_cast<WIDGET *>(widget), rect);
}

}  // namespace

// Making and destroying.

int32 construct_widget(WIDGET *w, int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible,
                       int32 attributes, int32 type) {
  // The record must arrive zeroed: view, zorder, own_canvas, data and others are not set here but
  // are read later.
  if (w == nullptr) return 1;
  set_canvas_client_rect_fn(_client_rect_for_canvas);
  list_init(&w->children);
  set_init(&w->need_events, event_id_comparator);
  w->id = id;
  w->internal_id = get_new_internal_id(eui_window_manager());
  // First, while nothing else is held: a widget that cannot be registered is never live.
  if (regist_new_widget(eui_window_manager(), w) != 0) return 1;
  // Without a rect, position and size stay as they are in the record, zero for one made by
  // create_widget.
  if (rect != nullptr) {
    w->pos = SD_POINT{rect->left, rect->top};
    w->width = rect->right - rect->left;
    w->height = rect->bottom - rect->top;
  }
  w->visible = visible;
  w->focus = 0;
  w->can_focus = 1;
  w->type = type;
  w->parent = parent;
  w->text_color = 0xFF000000u;
  w->bk_color = 0xFFFFFFFFu;
  w->attributes = attributes;
  // Comes after width and height are set, since the clip is sized from them.
  w->canvas = _clip_screen(w->width, w->height);
  // The place among the siblings follows w->zorder as it stands now. With a null parent the call
  // does nothing.
  insert_sub_widget(parent, w);
  w->render = default_widget_render;
  for (const DefaultHandler &d : kDefaults) connect_event(w, d.id, nullptr, d.handler, 1);
  w->shortcuts = create_shortcut_manager();
  return 0;
}

WIDGET *create_widget(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                      int32 type) {
  WIDGET *w = nullptr;
  if (sd_malloc(sizeof(WIDGET), reinterpret_cast<void **>(&w)) != 0) return nullptr;
  *w = WIDGET{};
  construct_widget(w, id, parent, rect, visible, attributes, type);
  if (_makes_view(parent, attributes)) {
    // The parent's view becomes the host of the new one; a widget without a parent passes null.
    w->view = create_widget_view(w, parent ? parent->view : nullptr, rect, visible, attributes);
  }
  // A container parent gets this second insert on top of the entry construct_widget made in its
  // child list.
  if (parent != nullptr && (parent->attributes & WIDGET_ATTR_CONTAINER)) insert_sub_widget_pro(parent, w);
  return w;
}

// The second half of create_widget, for records that were set up through construct_widget
// directly. The test for a null view keeps an existing view from being replaced.
int32 final_init_widget(WIDGET *w, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes) {
  if (w == nullptr) return 1;
  if (w->view == nullptr && _makes_view(parent, attributes)) {
    w->view = create_widget_view(w, parent ? parent->view : nullptr, rect, visible, attributes);
  }
  if (parent != nullptr && (parent->attributes & WIDGET_ATTR_CONTAINER)) insert_sub_widget_pro(parent, w);
  return 0;
}

int32 destroy_widget(WIDGET *widget) {
  if (!_live(widget)) return 1;
  // The capture holder is looked up once and handed down the whole tree.
  destroy_widget_tree(widget, get_capture_widget(), 1);
  return 0;
}

// A nonzero top marks the root of the destroyed tree, the one widget that must still unlink itself
// from its parent. Children were unlinked by the loop that destroys them.
int32 destroy_widget_tree(WIDGET *w, WIDGET *capture, int32 top) {
  if (!_live(w)) return 1;
  // A child's handlers may destroy siblings: take the head again after each child.
  while (list_size(&w->children) > 0) {
    auto *child = static_cast<WIDGET *>(LIST_VALUE(LIST_BEGIN(w->children)));
    // Unlinked before it is destroyed, so the list shrinks on each pass even if the child is no
    // longer valid and the call returns early.
    list_erase(&w->children, LIST_BEGIN(w->children));
    destroy_widget_tree(child, capture, 0);
  }
  if (w->parent != nullptr) {
    // Focus moves to the parent while this widget is still registered and whole.
    if (w->focus) set_widget_focus(w->parent);
    if (top) remove_sub_widget(w->parent, w);
  } else if (w->focus && widget_is_window(w)) {
    set_window_focus_widget(w, nullptr);
  }
  // Capture is read again because destroying the children may have changed it since the caller
  // looked it up.
  if (capture != nullptr && w == capture && get_capture_widget() == w) release_widget_capture();
  // Sent before the handlers are disconnected and while view, canvas and data are still in place.
  _send(w, EVENT_DESTROY, nullptr);
  disconnect_widget(w);
  remove_widget_timer(w);
  if (w->view != nullptr) {
    destroy_widget_view(w->view);
    w->view = nullptr;
  }
  set_clear(&w->need_events);
  list_clear(&w->children);
  destroy_canvas(w->canvas);
  w->canvas = nullptr;
  if (w->logfont != nullptr) destroy_logfont(w->logfont);
  destroy_shortcut_manager(w->shortcuts);
  WINDOW_MANAGER *m = eui_window_manager();
  // The window manager is asked once more, after the destroy event, so that it does not keep a
  // pointer to the freed record.
  if (m != nullptr && get_widget_captured(m) == w) set_capture_widget(m, nullptr);
  // Must come before the free: once it is done, is_widget_valid no longer accepts this widget.
  unregist_old_widget(m, w);
  sd_free(w);
  return 0;
}

// Tree.

int32 insert_sub_widget(WIDGET *parent, WIDGET *child) {
  if (parent == nullptr || child == nullptr) return 1;
  // The list runs from the highest zorder to the lowest. The search starts at the tail and passes
  // smaller values, so a new 3 among 5, 3, 1 lands after the old 3 and before the 1.
  LIST_NODE *n = LIST_RBEGIN(parent->children);
  while (n != LIST_END(parent->children) && static_cast<WIDGET *>(LIST_VALUE(n))->zorder < child->zorder) {
    n = LIST_PRE(n);
  }
  // If all siblings are smaller, or there are none, n is the end node and its successor is the
  // first place in the list.
  return list_insert(&parent->children, child, LIST_NEXT(n)) == 0 ? 0 : 1;
}

int32 remove_sub_widget(WIDGET *parent, WIDGET *child) {
  if (parent == nullptr) return 1;
  for (LIST_NODE *n = LIST_BEGIN(parent->children); n != LIST_END(parent->children); n = LIST_NEXT(n)) {
    if (LIST_VALUE(n) == child) {
      list_erase(&parent->children, n);
      // Returns at once, since n must not be followed after the erase.
      return 0;
    }
  }
  return 1;
}

LIST_NODE *get_first_sub_widget(WIDGET *w) { return w ? LIST_BEGIN(w->children) : nullptr; }
LIST_NODE *get_last_sub_widget(WIDGET *w) { return w ? LIST_RBEGIN(w->children) : nullptr; }
LIST_NODE *get_end_sub_widget(WIDGET *w) { return w ? LIST_END(w->children) : nullptr; }
int32 get_sub_widget_count(WIDGET *w) { return w ? static_cast<int32>(list_size(&w->children)) : 0; }

// Looks at direct children only. If an id occurs twice, the one with the higher zorder is found
// first.
WIDGET *get_sub_widget_by_id(WIDGET *w, int32 id) {
  if (w == nullptr) return nullptr;
  for (LIST_NODE *n = LIST_BEGIN(w->children); n != LIST_END(w->children); n = LIST_NEXT(n)) {
    auto *c = static_cast<WIDGET *>(LIST_VALUE(n));
    if (c->id == id) return c;
  }
  return nullptr;
}

WIDGET *get_parent_widget(WIDGET *w) { return w ? w->parent : nullptr; }

int32 set_widget_zorder(WIDGET *w, int32 z) {
  if (!_live(w)) return 1;
  w->zorder = z;
  if (w->parent != nullptr) {
    // The list is sorted by zorder, so the widget is taken out and put back. Even with an
    // unchanged value it moves behind siblings of equal zorder.
    remove_sub_widget(w->parent, w);
    insert_sub_widget(w->parent, w);
  }
  update_widget(w);
  return 0;
}

int32 get_widget_zorder(WIDGET *w) { return w ? w->zorder : 0; }

// Geometry.

int32 get_widget_pos(WIDGET *w, SD_POINT *point) {
  if (w == nullptr || point == nullptr) return 1;
  // The view's position wins while there is a view; the record is the fallback.
  if (w->view != nullptr) {
    get_widget_view_pos(w->view, point);
  } else {
    *point = w->pos;
  }
  return 0;
}

int32 set_widget_pos(WIDGET *w, const SD_POINT *point) {
  if (!_live(w) || point == nullptr) return 1;
  // Record and view are both written, so the position survives when free_widget_view takes the
  // view away.
  w->pos = *point;
  set_widget_view_pos(w->view, point);
  return 0;
}

int32 get_widget_rect(WIDGET *w, SD_RECT *rect) {
  if (w == nullptr || rect == nullptr) return 1;
  if (w->view != nullptr) {
    get_widget_view_rect(w->view, rect);
  } else {
    // Right and bottom are position plus size: x 10 with width 100 gives 110.
    eui_set_rect_value(rect, w->pos.x, w->pos.y, w->pos.x + w->width, w->pos.y + w->height);
  }
  return 0;
}

// Overwrites the canvas pointer without freeing what it held, so callers destroy the old canvas
// first.
int32 init_widget_canvas(WIDGET *w) {
  if (w == nullptr) return 1;
  SD_RECT r;
  get_widget_client_rect(w, &r);
  // A client rect starts at 0,0, so right and bottom are the width and height.
  w->canvas = _clip_screen(r.right, r.bottom);
  return 0;
}

int32 set_widget_rect(WIDGET *w, const SD_RECT *rect) {
  if (w == nullptr || rect == nullptr || !is_widget_valid(w)) return 0;
  // A child with fixed placement keeps its rect, and the caller gets 0 just as after a change.
  if (w->parent != nullptr && (w->attributes & WIDGET_ATTR_PLACEMENT_MASK) == WIDGET_PLACEMENT_FIXED) return 0;
  w->pos = SD_POINT{rect->left, rect->top};
  w->width = rect->right - rect->left;
  w->height = rect->bottom - rect->top;
  // The view is resized before the canvas is rebuilt, because init_widget_canvas takes its size
  // from the view.
  set_widget_view_rect(w->view, rect);
  destroy_canvas(w->canvas);
  w->canvas = nullptr;
  w->own_canvas = 0;
  init_widget_canvas(w);
  return 0;
}

int32 set_widget_size(WIDGET *w, const SD_SIZE *size) {
  if (!_live(w) || size == nullptr) return 0;
  SD_SIZE now{0, 0};
  get_widget_view_size(w->view, &now);
  // An unchanged size ends here with 0, so no canvas is rebuilt and no size event goes out.
  if (now.x == size->x && now.y == size->y) return 0;
  set_widget_view_size(w->view, size);
  destroy_canvas(w->canvas);
  w->canvas = nullptr;
  w->own_canvas = 0;
  init_widget_canvas(w);
  // Sent after the new canvas is in place, so handlers see the widget at its new size. The return
  // value 1 marks a real change.
  EVENT *e = create_size_event(EVENT_SIZE, w, size);
  if (e != nullptr) send_event(e);
  return 1;
}

int32 get_widget_size(WIDGET *w, SD_SIZE *size) {
  if (w == nullptr || size == nullptr) return 1;
  get_widget_view_size(w->view, size);
  return 0;
}

int32 get_widget_client_rect(WIDGET *w, SD_RECT *rect) {
  if (w == nullptr || rect == nullptr) return 1;
  if (w->view != nullptr) {
    SD_SIZE s{0, 0};
    get_widget_view_size(w->view, &s);
    eui_set_rect_value(rect, 0, 0, s.x, s.y);
  } else {
    eui_set_rect_value(rect, 0, 0, w->width, w->height);
  }
  return 0;
}

int32 screen_xy_to_widget(WIDGET *w, int32 *x, int32 *y) {
  if (w == nullptr || x == nullptr || y == nullptr) return 1;
  // Takes off the position of the widget and of each ancestor. With a widget at 10,20 in a window
  // at 0,20, the screen point 50,60 becomes 40,20.
  for (WIDGET *c = w; c != nullptr; c = c->parent) {
    SD_POINT p;
    get_widget_pos(c, &p);
    *x -= p.x;
    *y -= p.y;
  }
  return 0;
}

int32 screen_rect_to_widget(WIDGET *w, SD_RECT *holder) {
  if (w == nullptr || holder == nullptr) return 1;
  for (WIDGET *c = w; c != nullptr; c = c->parent) {
    SD_POINT p;
    get_widget_pos(c, &p);
    offset_rect(holder, -p.x, -p.y);
  }
  return 0;
}

int32 window_xy_to_widget(WIDGET *w, int32 *x, int32 *y) {
  if (w == nullptr || x == nullptr || y == nullptr) return 1;
  // Stops at the window without taking off its position. For the same widget at 10,20, the window
  // point 50,40 becomes 40,20.
  for (WIDGET *c = w; c != nullptr && !widget_is_window(c); c = c->parent) {
    SD_POINT p;
    get_widget_pos(c, &p);
    *x -= p.x;
    *y -= p.y;
  }
  return 0;
}

int32 widget_is_window(const WIDGET *w) {
  // Both the flag and one of the three type codes are required.
  if (w == nullptr || !w->is_window) return 0;
  return (w->type == WIDGET_TYPE_WINDOW || w->type == WIDGET_TYPE_WINDOW_EX || w->type == WIDGET_TYPE_TOOLTIP)
             ? 1
             : 0;
}

WIDGET *get_owner_window(WIDGET *w) {
  // The search starts at the widget itself, so a window is its own owner.
  for (WIDGET *c = w; c != nullptr; c = c->parent) {
    if (widget_is_window(c)) return c;
  }
  return nullptr;
}

EUI_THREAD_ID get_widget_thread_id(WIDGET *w) { return get_window_thread_id(get_owner_window(w)); }

// State.

int32 set_widget_visible(WIDGET *w, int32 visible) {
  if (!_live(w)) return 1;
  // Kept in the record as well, because recovery_widget_view builds the new view from it.
  w->visible = visible;
  set_widget_view_visible(w->view, visible);
  return 0;
}

int32 is_widget_visible(WIDGET *w) {
  if (w == nullptr) return 0;
  return w->view != nullptr ? get_widget_view_visible(w->view) : w->visible;
}

int32 set_widget_enable(WIDGET *w, int32 enable) {
  if (w == nullptr) return 1;
  set_widget_view_enable(w->view, enable);
  return 0;
}

// A widget without a view counts as disabled.
int32 is_widget_enable(WIDGET *w) { return (w != nullptr && w->view != nullptr) ? get_widget_view_enable(w->view) : 0; }

int32 set_widget_attribute(WIDGET *w, int32 bits) {
  if (w == nullptr) return 1;
  // Bits can be added but not cleared here, and placement is left alone: 0x04000005 adds just
  // 0x04000000.
  w->attributes |= bits & ~WIDGET_ATTR_PLACEMENT_MASK;
  return 0;
}

int32 get_widget_attribute(WIDGET *w) { return w ? w->attributes : 0; }
// Returns the matching bits themselves, not 1, so test for nonzero.
int32 test_widget_attribute(WIDGET *w, int32 bits) { return w ? (w->attributes & bits) : 0; }
int32 get_widget_type(WIDGET *w) { return w ? w->type : 0; }
int32 get_widget_id(WIDGET *w) { return w ? w->id : 0; }
int32 get_widget_internal_id(WIDGET *w) { return w ? w->internal_id : 0; }

int32 set_widget_data(WIDGET *w, void *data) {
  if (w == nullptr) return 1;
  // Destroying the widget does not free this pointer; it stays the caller's to release.
  w->data = data;
  return 0;
}

void *get_widget_data(WIDGET *w) { return w ? w->data : nullptr; }
uint32 get_widget_color(WIDGET *w) { return w ? w->text_color : 0; }
CANVAS *get_widget_canvas(WIDGET *w) { return w ? w->canvas : nullptr; }

int32 set_widget_render_handler(WIDGET *w, WIDGET_RENDER_HANDLER handler) {
  if (w == nullptr) return 1;
  // Null is allowed: render_widget then draws the background texture alone, if there is one.
  w->render = handler;
  return 0;
}

int32 set_widget_animation_value(WIDGET *w, uint32 value) {
  if (w == nullptr) return 1;
  w->animation_value = value;
  return 0;
}

int32 set_widget_bk_texture(WIDGET *w, TEXTURE *texture) {
  if (w == nullptr) return 1;
  // The texture is borrowed; destroy_widget_tree does not release it.
  w->bk_texture = texture;
  return 0;
}

int32 is_widget_valid(WIDGET *w) {
  return w != nullptr ? test_widget_valid(eui_window_manager(), w) : 0;
}

int32 is_widget_internal_id_valid(int32 internal_id) {
  return test_widget_valid_by_internal_id(eui_window_manager(), internal_id);
}

// Drawing.

int32 default_widget_render(WIDGET *w, CANVAS *canvas, SD_RECT *dirty) {
  if (w == nullptr || canvas == nullptr || dirty == nullptr) return 1;
  return fill_canvas(canvas, 0xffe7e7e7u, dirty);
}

int32 render_widget(WIDGET *w, SD_RECT *dirty) {
  if (!_live(w)) return 1;
  SD_SIZE view{0, 0};
  get_widget_view_size(w->view, &view);
  SD_SIZE need{view.x * get_display_x_scale(), view.y * get_display_y_scale()};
  SD_SIZE have{0, 0};
  if (w->canvas != nullptr && w->canvas->bitmap != nullptr) get_canvas_size(w->canvas, &have);
  // One side too small is enough: a 320 x 600 view at scale 1 outgrows a 320 x 480 clip. If the
  // new canvas cannot be made, the old one is kept and the drawing is cut to it.
  if (need.x > have.x || need.y > have.y) {
    CANVAS *own = create_custom_canvas(&need, 32, CANVAS_FLAG_BLEND_SOURCE | CANVAS_FLAG_DRAWABLE);
    if (own != nullptr) {
      destroy_canvas(w->canvas);
      w->canvas = own;
      // Tells drawInContext to give this canvas up after its copy.
      w->own_canvas = 1;
    }
  }
  if (w->canvas == nullptr || w->canvas->bitmap == nullptr) return 1;
  // Clears the whole bitmap, not just the dirty part, since the shared screen canvas may still
  // hold another widget's pixels.
  graphic_fill_bitmap(w->canvas->bitmap, 0, nullptr);
  int32 drew = 0;
  if (w->bk_texture != nullptr) {
    // The texture goes first so that the render handler paints over it.
    rend_texture_to_canvas(w, w->canvas, w->bk_texture);
    drew = 1;
  }
  if (const UI_DRAW_WATCH *watch = ui_draw_watch()) watch->render(watch->context, w);
  if (w->render != nullptr) {
    w->render(w, w->canvas, dirty);
    drew = 1;
  }
  // With neither a texture nor a handler the result is 1, and drawInContext then leaves the store
  // as it was.
  return drew ? 0 : 1;
}

int32 is_widget_use_extend_canvas(WIDGET *w) { return w ? w->own_canvas : 0; }

int32 widget_unuse_extend_canvas(WIDGET *w) {
  if (w == nullptr || !w->own_canvas) return 0;
  destroy_canvas(w->canvas);
  w->canvas = nullptr;
  w->own_canvas = 0;
  // Puts the widget back on a clip of the screen canvas.
  init_widget_canvas(w);
  return 0;
}

int32 update_widget(WIDGET *w) {
  if (!_live(w) || is_canvas_empty(w->canvas)) return 1;
  SD_RECT r;
  get_widget_client_rect(w, &r);
  invalidate_widget_view(w->view, &r);
  return 0;
}

int32 invalidate_widget(WIDGET *w, const SD_RECT *rect) {
  // Hidden widgets and those with an empty canvas are refused with 1. A null rect means the whole
  // widget, and an empty rect succeeds without a redraw.
  if (!_live(w) || !is_widget_visible(w) || is_canvas_empty(w->canvas)) return 1;
  if (rect == nullptr) return update_widget(w);
  if (is_rect_empty(rect)) return 0;
  invalidate_widget_view(w->view, rect);
  return 0;
}

// Views leaving and entering the visible area.

int32 free_widget_view(WIDGET *w) {
  if (!_live(w) || w->view == nullptr) return 1;
  // Children give up their views before the parent does. The widgets, their canvases and the tree
  // stay, ready for recovery_widget_view.
  for (LIST_NODE *n = LIST_BEGIN(w->children); n != LIST_END(w->children); n = LIST_NEXT(n)) {
    free_widget_view(static_cast<WIDGET *>(LIST_VALUE(n)));
  }
  destroy_widget_view(w->view);
  w->view = nullptr;
  return 0;
}

int32 recovery_widget_view(WIDGET *w, WIDGET *parent) {
  if (!_live(w) || w->view != nullptr) return 1;
  SD_RECT r;
  // The view is null here, so the rect comes from the record.
  get_widget_rect(w, &r);
  w->view = create_widget_view(w, parent ? parent->view : nullptr, &r, w->visible, w->attributes);
  // Runs after this widget's own view is made, because the children's views are created inside it.
  for (LIST_NODE *n = LIST_BEGIN(w->children); n != LIST_END(w->children); n = LIST_NEXT(n)) {
    recovery_widget_view(static_cast<WIDGET *>(LIST_VALUE(n)), w);
  }
  return 0;
}

int32 set_widget_animation_to_view(WIDGET *w, WIDGET *other, int32 mode, float seconds) {
  if (w == nullptr || w->view == nullptr) return 1;
  // The start's own result is not passed on, so 0 means just that there was a view to work with.
  animation_to_widget(w->view, other ? other->view : nullptr, mode, seconds);
  return 0;
}

int32 set_widget_animation(WIDGET *w, int32 mode, float seconds, int32 direction) {
  if (w == nullptr || w->view == nullptr) return 1;
  animation_to_postion(w->view, mode, seconds, direction);
  return 0;
}

int32 set_widget_fake_focus(WIDGET *, int32) { return 0; }
int32 set_widget_processores(WIDGET *, void *) { return 0; }
// Answers 0 for any point, so the result says nothing about what lies there.
int32 hit_test_widget(WIDGET *, int32, int32) { return 0; }
WIDGET *get_hit_test_sub_widget(WIDGET *, int32, int32) { return nullptr; }
