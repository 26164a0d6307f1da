// The container's record and its content bookkeeping; the scrolling itself is the host scroll
// view's. The content follows children only as they join: later moves are the owner's to report.
#include "ui/widgets/container.h"

#include "platform/mem/mempool.h"
#include "ui/view/container_view.h"

namespace {

// Only container records: other kinds (a window, say) may carry the container attribute too.
CONTAINER *_live(WIDGET *w) {
  // The NULL and validity tests come before the type is read, so a stale pointer is turned away
  // first. The cast relies on the WIDGET standing at the start of the CONTAINER record.
  return w != nullptr && is_widget_valid(w) && w->type == WIDGET_TYPE_CONTAINER ? reinterpret_cast<CONTAINER *>(w)
                                                                                : nullptr;
}

constexpr int32 kDefaultSettings[4] = {5, 0, 0x00FFFFFF, 0x00FFFFFF};

}  // namespace

// Fills the record but makes no view: final_init_container has to follow before any call that
// hands w->view to the scroll view. Returns 1 for a NULL record.
int32 construct_container(CONTAINER *c, int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes,
                          int32 visible) {
  if (c == nullptr) return 1;
  WIDGET *w = &c->widget;
  construct_widget(w, id, parent, rect, visible, attributes | WIDGET_ATTR_CONTAINER, WIDGET_TYPE_CONTAINER);
  // Set after construct_widget, so the container ends up without a render callback whatever that
  // call stored.
  w->render = nullptr;
  if (rect != nullptr) c->content = SD_RECT{0, 0, rect->right, rect->bottom};
  for (int32 i = 0; i < 4; ++i) c->settings[i] = kDefaultSettings[i];
  return 0;
}

// The view is made before final_init_widget runs, and only if w->view is still NULL, so a view put
// there beforehand is kept.
int32 final_init_container(WIDGET *w, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes) {
  if (w == nullptr) return 1;
  if (w->view == nullptr) {
    w->view = create_container_view(w, parent ? parent->view : nullptr, rect, visible, w->attributes | attributes);
  }
  return final_init_widget(w, parent, rect, visible, attributes);
}

// Attributes come before visible here and in construct_container, but after it in
// final_init_container. Both are int32, so a swapped pair compiles without a word.
WIDGET *create_container(int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes, int32 visible) {
  CONTAINER *c = nullptr;
  if (sd_calloc(sizeof(CONTAINER), reinterpret_cast<void **>(&c)) != 0) return nullptr;
  construct_container(c, id, parent, rect, attributes, visible);
  final_init_container(&c->widget, parent, rect, visible, attributes);
  return &c->widget;
}

// Works the content out again from the whole child list. The child argument serves only for the
// type test, so a new child counts only once it is linked into w->children. Anything but a live
// container gives 0 and changes nothing; a WIDGET_TYPE_NEVER_MADE child gives -1.
int32 insert_sub_widget_pro(WIDGET *w, WIDGET *child) {
  CONTAINER *c = _live(w);
  if (c == nullptr) return 0;
  if (child != nullptr && child->type == WIDGET_TYPE_NEVER_MADE) return -1;
  SD_RECT u{};
  // Starting from the client rect keeps the content at least as large as the container, even with
  // no children.
  get_widget_client_rect(w, &u);
  for (LIST_NODE *n = LIST_BEGIN(w->children); n != LIST_END(w->children); n = LIST_NEXT(n)) {
    WIDGET *k = static_cast<WIDGET *>(LIST_VALUE(n));
    if (k->type == WIDGET_TYPE_NEVER_MADE) continue;
    SD_RECT r{};
    get_widget_rect(k, &r);
    // For example, a client rect of {0, 0, 320, 480} and a child at {0, 400, 320, 700} give {0, 0,
    // 320, 700}, so the view gets a size of 320 by 700.
    union_rect(&u, &u, &r);
  }
  c->content = u;
  const int32 uw = u.right - u.left, uh = u.bottom - u.top;
  if (uw - w->width < c->overflow_x) c->overflow_x = uw - w->width;
  if (uh - w->height < c->overflow_y) c->overflow_y = uh - w->height;
  const SD_SIZE size{uw, uh};
  set_container_view_size(w->view, &size, c->reserved[0], c->reserved[1]);
  return 0;
}

// Only the size of rect counts: {0, 0, 320, 900} and {10, 10, 330, 910} ask for the same.
// c->content keeps its old value, and the next insert_sub_widget_pro replaces this size with the
// union of the children.
int32 set_container_rect(WIDGET *w, const SD_RECT *rect) {
  CONTAINER *c = _live(w);
  if (c == nullptr || rect == nullptr) return 0;
  const SD_SIZE size{rect->right - rect->left, rect->bottom - rect->top};
  set_container_view_size(w->view, &size, c->reserved[0], c->reserved[1]);
  return 0;
}

// Returns 0 even when w is no live container, and then leaves size as it was, so the caller should
// set it beforehand.
int32 get_container_size(WIDGET *w, SD_SIZE *size) {
  if (_live(w) != nullptr) get_container_view_size(w->view, size);
  return 0;
}

int32 get_container_visible_rect(WIDGET *w, SD_RECT *rect) {
  if (_live(w) == nullptr || rect == nullptr) return 0;
  SD_POINT at{0, 0};
  get_container_view_offset(w->view, &at);
  SD_RECT frame{};
  // The result is in content coordinates: the scroll offset with the frame's size added. A 320 by
  // 480 frame scrolled to (0, 100) gives {0, 100, 320, 580}.
  get_widget_rect(w, &frame);
  *rect = SD_RECT{at.x, at.y, at.x + frame.right - frame.left, at.y + frame.bottom - frame.top};
  return 0;
}

int32 get_container_content_offset(WIDGET *w, SD_POINT *point) {
  if (_live(w) != nullptr) get_container_view_offset(w->view, point);
  return 0;
}

int32 set_container_content_offset(WIDGET *w, const SD_POINT *point, int32 animated) {
  CONTAINER *c = _live(w);
  if (c == nullptr || point == nullptr) return 0;
  set_container_view_offset(w->view, point, animated);
  // A jump without animation calls the offset handler from here, before this function returns; an
  // animated one does not. The handler runs last, and the record is not read after it.
  if (!animated && c->offset_handler != nullptr) c->offset_handler(w);
  return 0;
}

int32 set_container_bounces(WIDGET *w, int32 flag) {
  if (_live(w) != nullptr) set_container_view_bounces(w->view, flag);
  return 0;
}

int32 set_container_always_bounce_vertical(WIDGET *w, int32 flag) {
  if (_live(w) != nullptr) set_container_view_always_bounce_vertical(w->view, flag);
  return 0;
}

int32 set_container_scrollbar_enable(WIDGET *w, int32 flag) {
  if (_live(w) != nullptr) set_container_view_scrollbar_enable(w->view, flag);
  return 0;
}

int32 set_container_vertical_scrollbar_visible(WIDGET *w, int32 flag) {
  CONTAINER *c = _live(w);
  if (c == nullptr) return 0;
  // The flag is stored even when there is no bar widget; an existing bar is shown or hidden at
  // once.
  c->vertical_bar_visible = flag;
  if (c->vertical_bar != nullptr) set_widget_visible(c->vertical_bar, flag);
  return 0;
}

int32 set_container_horizon_scrollbar_visible(WIDGET *w, int32 flag) {
  CONTAINER *c = _live(w);
  if (c == nullptr) return 0;
  c->horizontal_bar_visible = flag;
  if (c->horizontal_bar != nullptr) set_widget_visible(c->horizontal_bar, flag);
  return 0;
}

// Returns -1 for anything but a live container, where the two setters above return 0.
int32 set_container_show_scrollbar_on_drag(WIDGET *w, int32 flag) {
  CONTAINER *c = _live(w);
  if (c == nullptr) return -1;
  c->show_bar_on_drag = flag;
  return 0;
}

int32 get_container_scrollbar_width(WIDGET *w) { return _live(w) != nullptr ? CONTAINER_SCROLLBAR_WIDTH : 0; }

// The setters made by this macro store proc as it is, so NULL removes a callback. They return 0
// even when w is no live container.
#define LUMEO_CONTAINER_SETTER(name, type, field) \
  int32 name(WIDGET *w, type proc) {              \
    CONTAINER *c = _live(w);                      \
    if (c != nullptr) c->field = proc;            \
    return 0;                                     \
  }

LUMEO_CONTAINER_SETTER(set_container_proc_did_scroll, CONTAINER_PROC, did_scroll)
LUMEO_CONTAINER_SETTER(set_container_proc_will_begin_decelerating, CONTAINER_PROC, will_begin_decelerating)
LUMEO_CONTAINER_SETTER(set_container_proc_did_end_decelerating, CONTAINER_PROC, did_end_decelerating)
LUMEO_CONTAINER_SETTER(set_container_proc_did_end_scrolling_animation, CONTAINER_PROC, did_end_scrolling_animation)
LUMEO_CONTAINER_SETTER(set_container_proc_will_begin_draging, CONTAINER_PROC, will_begin_dragging)
LUMEO_CONTAINER_SETTER(set_container_proc_did_end_draging, CONTAINER_DRAG_PROC, did_end_dragging)

#undef LUMEO_CONTAINER_SETTER

int32 set_container_offset_handler(WIDGET *w, CONTAINER_PROC proc) {
  CONTAINER *c = _live(w);
  // Unlike the setters above, this one ignores NULL: a handler can be replaced here but not
  // removed.
  if (c != nullptr && proc != nullptr) c->offset_handler = proc;
  return 0;
}

int32 container_register_keyboard_notify(WIDGET *w) {
  if (_live(w) != nullptr) ios_container_register_keyboard_notify(w->view);
  return 0;
}
