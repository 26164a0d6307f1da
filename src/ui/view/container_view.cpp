// The container's native view: a widget view whose host view is a scroll view and its own scroll
// delegate. Its children's views are added under it and so scroll with the content.
#include "ui/view/container_view.h"

#include "host/core/host_notify.h"
#include "host/ui/window/host_keyboard.h"
#include "host/ui/views/host_scroll_view.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/native_widget_view.h"
#include "ui/window/view_controller.h"
#include "ui/view/widget.h"

// A scroll event enters through one of the static delegate functions, passes _live, and ends in
// the matching procedure of the CONTAINER record. The record's procedures are read at each event,
// so they may be set or changed after the view is made.
class ContainerView : public WidgetView {
 public:
  static ContainerView *initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, WIDGET *widget,
                                      int32 attributes) {
    static const HOST_VIEW_CALLBACKS callbacks{_draw, nullptr, _touches, _released};
    auto *cv = new ContainerView();
    if (!cv->_attach(parent, rect, visible, widget, attributes, &callbacks)) {
      delete cv;
      return nullptr;
    }
    // The id is copied while the widget is known to be alive; _live later compares by this copy,
    // not by reading the widget.
    cv->internal_id_ = widget != nullptr ? widget->internal_id : 0;
    static const HOST_SCROLL_DELEGATE delegate{_did_scroll,
                                               _will_begin_dragging,
                                               _did_end_dragging,
                                               _will_begin_decelerating,
                                               _did_end_decelerating,
                                               _did_end_scrolling_animation,
                                               _did_scroll_to_top};
    host_scroll_view_enable(cv->hostView());
    // cv is passed as a ContainerView, the type to which _live, _call and _did_scroll lead the
    // user pointer back.
    host_scroll_view_set_delegate(cv->hostView(), &delegate, cv);
    return cv;
  }

  int32 getInternalId() const { return internal_id_; }

  // Both notifications lead to the same _keyboard function. The flag makes a second call do
  // nothing, so one keyboard event is not observed twice, and it tells the destructor that there
  // is something to remove.
  void registerKeyboardNotifications() {
    if (observing_) return;
    observing_ = true;
    host_nc_add_observer(this, _keyboard, HOST_KEYBOARD_DID_SHOW, nullptr);
    host_nc_add_observer(this, _keyboard, HOST_KEYBOARD_DID_HIDE, nullptr);
  }

 protected:
  ~ContainerView() override {
    // The observer is registered as a bare pointer to this object, so it must be removed before
    // the object is gone; otherwise the next keyboard notification would reach freed memory.
    if (observing_) host_nc_remove_observer(this, nullptr, nullptr);
    forgetWidget();
  }

 private:
  ContainerView() = default;

  // The container, while its widget lives.
  static CONTAINER *_live(void *user) {
    auto *cv = static_cast<ContainerView *>(user);
    WIDGET *w = cv->getWidgetPointer();
    // The id is checked before anything in the widget is read, as the pointer alone cannot show
    // that the widget is still there.
    if (w == nullptr || !is_widget_internal_id_valid(cv->internal_id_)) return nullptr;
    // The cast relies on WIDGET being the first member of CONTAINER, so both share one address. It
    // also requires that a widget given to create_container_view is the head of a CONTAINER.
    return reinterpret_cast<CONTAINER *>(w);
  }
  // The slot is a pointer to member, so one function serves all procedures of type CONTAINER_PROC.
  // An unset slot is skipped and the procedure's result is dropped. The drag end has a different
  // signature and is therefore called by hand below.
  static void _call(void *user, CONTAINER_PROC CONTAINER::*slot) {
    CONTAINER *c = _live(user);
    if (c != nullptr && c->*slot != nullptr) (c->*slot)(&c->widget);
  }
  static void _did_scroll(HOST_VIEW *view, void *user) {
    // Scrolling reported for a view other than this container's own is ignored.
    if (view == static_cast<ContainerView *>(user)->hostView()) _call(user, &CONTAINER::did_scroll);
  }
  static void _will_begin_dragging(HOST_VIEW *, void *user) { _call(user, &CONTAINER::will_begin_dragging); }
  static void _will_begin_decelerating(HOST_VIEW *, void *user) { _call(user, &CONTAINER::will_begin_decelerating); }
  static void _did_end_decelerating(HOST_VIEW *, void *user) { _call(user, &CONTAINER::did_end_decelerating); }
  static void _did_end_scrolling_animation(HOST_VIEW *, void *user) {
    _call(user, &CONTAINER::did_end_scrolling_animation);
  }
  static void _did_end_dragging(HOST_VIEW *, void *user, BOOL will_decelerate) {
    CONTAINER *c = _live(user);
    // The host's BOOL is turned into a plain 1 or 0 for the core.
    if (c != nullptr && c->did_end_dragging != nullptr) c->did_end_dragging(&c->widget, will_decelerate ? 1 : 0);
  }
  // The record has no slot for this event, so it is passed on as the end of a drag that will not
  // decelerate: the core gets did_end_dragging with 0.
  static void _did_scroll_to_top(HOST_VIEW *, void *user) {
    CONTAINER *c = _live(user);
    if (c != nullptr && c->did_end_dragging != nullptr) c->did_end_dragging(&c->widget, 0);
  }
  // Shown and hidden alike: the edited field's top goes to the top, unclamped; after editing the
  // controller has cleared it, so the content returns to 0.
  static void _keyboard(void *observer, const HOST_NOTE *) {
    auto *cv = static_cast<ContainerView *>(observer);
    CorvaneDelegate *app = corvane_app_delegate();
    // The rect starts zeroed, so without a delegate or controller the content goes to 0. With an
    // edited field whose top is 120 the offset becomes (0, 120); the horizontal offset is reset in
    // either case.
    SD_RECT edit{};
    if (app != nullptr && app->controller() != nullptr) edit = app->controller()->editRect();
    host_scroll_view_set_content_offset_animated(cv->hostView(), 0, static_cast<float>(edit.top), TRUE);
  }

  int32 internal_id_ = 0;
  bool observing_ = false;
};

namespace {

// The views are handed out as ContainerView pointers and read back here as WidgetView. That works
// because WidgetView is the only base and lies at the same address; another base in front of it
// would break every function below.
HOST_VIEW *_host(void *view) { return view != nullptr ? static_cast<WidgetView *>(view)->hostView() : nullptr; }

}  // namespace

// The first content size is taken from the rect's edges, not its width and height: a rect from
// left 10, top 20 to right 310, bottom 420 gives 310 by 420, not 300 by 400. Scroll indicators
// start hidden.
void *create_container_view(struct tagWIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible,
                            int32 attributes) {
  HOST_VIEW *parent = parent_view != nullptr ? static_cast<WidgetView *>(parent_view)->hostView() : nullptr;
  ContainerView *view = ContainerView::initWithFrame(parent, rect, visible, widget, attributes);
  HOST_VIEW *host = _host(view);
  // This also catches a failed creation: view is then null, and so is what the caller gets.
  if (host == nullptr) return view;
  host_scroll_view_set_indicators(host, FALSE);
  // Until the first child joins, the content reaches the rect's right and bottom edges.
  if (rect != nullptr) host_scroll_view_set_content_size(host, float(rect->right), float(rect->bottom));
  return view;
}

// The last two arguments are ignored, and the answer is 0 even when nothing was set.
int32 set_container_view_size(void *view, const SD_SIZE *size, int32, int32) {
  if (_host(view) == nullptr || size == nullptr) return 0;
  host_scroll_view_set_content_size(_host(view), float(size->x), float(size->y));
  return 0;
}

// When the host cannot tell the size, the caller's value stays as it was while the answer is still
// 0, so preset it. Fractions are cut off: 320.75 becomes 320.
int32 get_container_view_size(void *view, SD_SIZE *size) {
  float w = 0, h = 0;
  if (size == nullptr || host_scroll_view_content_size(_host(view), &w, &h) != 0) return 0;
  *size = SD_SIZE{int32(w), int32(h)};
  return 0;
}

int32 get_container_view_offset(void *view, SD_POINT *point) {
  float x = 0, y = 0;
  // The conversion cuts toward zero, so an offset of -12.5 is reported as -12, not -13.
  if (point == nullptr || host_scroll_view_content_offset(_host(view), &x, &y) != 0) return 0;
  *point = SD_POINT{int32(x), int32(y)};
  return 0;
}

// The point is passed on as it is, with no check here against the content size.
int32 set_container_view_offset(void *view, const SD_POINT *point, int32 animated) {
  if (point == nullptr) return 0;
  host_scroll_view_set_content_offset_animated(_host(view), float(point->x), float(point->y),
                                               animated ? TRUE : FALSE);
  return 0;
}

int32 set_container_view_bounces(void *view, int32 flag) {
  host_scroll_view_set_bounces(_host(view), flag ? TRUE : FALSE);
  return 0;
}

int32 set_container_view_always_bounce_vertical(void *view, int32 flag) {
  host_scroll_view_set_always_bounce_vertical(_host(view), flag ? TRUE : FALSE);
  return 0;
}

// Switches on the indicators that create_container_view hides, or hides them again.
int32 set_container_view_scrollbar_enable(void *view, int32 flag) {
  host_scroll_view_set_indicators(_host(view), flag ? TRUE : FALSE);
  return 0;
}

// The pointer is cast without a check, so it must come from create_container_view; another kind of
// view would be misread.
int32 ios_container_register_keyboard_notify(void *view) {
  if (view != nullptr) static_cast<ContainerView *>(view)->registerKeyboardNotifications();
  return 0;
}
