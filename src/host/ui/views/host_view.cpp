// Host views: creation and freeing, frames and bounds in float points, the subview order, the
// background and tiled picture, the backing store and its drawing, and the key window.
#include "host/ui/views/host_view.h"
#include "host/ui/views/host_view_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "graphics/pixels/image_loader.h"
#include "platform/sd_errcode.h"


namespace {
// These three point at views without holding a reference; host_view_destroy clears whichever of
// them names the view being destroyed.
HOST_VIEW *g_key_window = nullptr;
HOST_VIEW *g_first_responder = nullptr;
HOST_VIEW *g_external_window = nullptr;
// Counted apart from the plain counters below and added to both generation answers, so a content
// change shows up in each of them.
std::atomic<uint32> g_content_generation{0};
uint32 g_generation = 1;
// Every change but a backing-store redraw; with the redrawn list the compositor can tell a frame
// where only some stores were drawn again.
uint32 g_tree_generation = 1;
// Views drawn since host_view_redrawn_clear, in drawing order. The entries hold no reference, and
// a view drawn in two passes before a clear is listed twice.
std::vector<HOST_VIEW *> g_redrawn;

void _changed() {
  ++g_generation;
  ++g_tree_generation;
}

// Clears the first responder and tells it, held, that it resigned.
void _lose_first_responder() {
  HOST_VIEW *v = g_first_responder;
  // Cleared before the handler runs, so code called from it sees no first responder, and a nested
  // resign finds nothing to do instead of telling the view twice.
  g_first_responder = nullptr;
  if (v == nullptr || v->on_resign == nullptr) return;
  // The handler may destroy the view; the extra reference keeps its memory until the call is back.
  ++v->refs;
  v->on_resign(v, v->owner);
  host_view_release(v);
}

void _drop_pattern(HOST_VIEW *view) {
  if (view->pattern != nullptr) destroy_bitmap(view->pattern);
  view->pattern = nullptr;
}

void _free(HOST_VIEW *view) {
  // Owner and callback are copied out because released runs last, after the view has been deleted;
  // it gets only the owner pointer.
  void *owner = view->owner;
  void (*released)(void *) = view->callbacks.released;
  _drop_pattern(view);
  host_scroll_view_free(view);
  host_text_free(view);
  host_web_free(view);
  if (view->store != nullptr) destroy_bitmap(view->store);
  delete view;
  if (released != nullptr) released(owner);
}

// The smallest rectangle around both, including any gap between them: {0,0,10,10} and {20,5,10,10}
// give {0,0,30,15}.
HOST_RECTF _union(const HOST_RECTF &a, const HOST_RECTF &b) {
  const float l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  const float r = std::max(a.x + a.width, b.x + b.width), bo = std::max(a.y + a.height, b.y + b.height);
  return HOST_RECTF{l, t, r - l, bo - t};
}

// Rows of the store above (and below) the bounds.
int32 _overflow_rows(const HOST_VIEW *view, int32 scale) {
  // Rounded up so that a partly covered row still has room: 1.25 points at scale 2 is 2.5, hence 3
  // rows.
  return static_cast<int32>(std::ceil(view->ink_overflow * static_cast<float>(scale)));
}

// A store of w x h pixels; a new size starts transparent.
SD_BITMAP *_sized_store(HOST_VIEW *view, int32 w, int32 h) {
  // A store of the same size keeps its pixels, which is what lets a partial redraw leave the rest
  // of the picture standing.
  if (view->store != nullptr && view->store->width == w && view->store->height == h) return view->store;
  if (view->store != nullptr) destroy_bitmap(view->store);
  view->store = create_bitmap(w, h, 32);
  if (view->store != nullptr) std::fill_n(view->store->pixels, static_cast<size_t>(h) * static_cast<size_t>(view->store->pitch), uint8{0});
  return view->store;
}

// Bounds x scale pixels, and the overflow's rows above and below.
SD_BITMAP *_ensure_store(HOST_VIEW *view, int32 scale) {
  // Fractions of a pixel are cut off. A 100 x 20 view at scale 2 with 1.5 points of overflow gets
  // 200 x 46 pixels: 40 rows for the bounds and 3 on each side of them.
  const int32 w = static_cast<int32>(view->frame.width * static_cast<float>(scale));
  const int32 h = static_cast<int32>(view->frame.height * static_cast<float>(scale));
  if (w <= 0 || h <= 0) return nullptr;
  return _sized_store(view, w, h + 2 * _overflow_rows(view, scale));
}

// r in the view's points; the store's bounds begin `down` rows from its top.
void _clear_store_rect(SD_BITMAP *store, const HOST_RECTF &r, int32 scale, int32 down) {
  const float s = static_cast<float>(scale);
  // Edges round outward so partly covered pixels are cleared too, then are held inside the store.
  // With x = 1.25, width 2 and scale 2, the edges 2.5 and 6.5 become 2 and 7, clearing columns 2
  // to 6.
  const int32 l = std::max(0, static_cast<int32>(std::floor(r.x * s)));
  const int32 t = std::max(0, static_cast<int32>(std::floor(r.y * s)) + down);
  const int32 rr = std::min(store->width, static_cast<int32>(std::ceil((r.x + r.width) * s)));
  const int32 b = std::min(store->height, static_cast<int32>(std::ceil((r.y + r.height) * s)) + down);
  if (l >= rr || t >= b) return;
  for (int32 y = t; y < b; ++y) {
    // The pitch counts bytes, and a pixel takes four, so only the column offset and the length are
    // multiplied by 4.
    std::fill_n(store->pixels + static_cast<size_t>(y) * static_cast<size_t>(store->pitch) + static_cast<size_t>(l) * 4,
                static_cast<size_t>(rr - l) * 4, uint8{0});
  }
}
}  // namespace

void host_view_changed(void) { _changed(); }

int32 host_view_create_f(const HOST_RECTF *frame, HOST_VIEW **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  HOST_VIEW *v = new HOST_VIEW{};
  if (frame != nullptr) v->frame = *frame;
  v->opaque = TRUE;
  v->interaction = TRUE;
  v->alpha = 1.0f;
  // This first reference is the one host_view_destroy gives up; further holders pair
  // host_view_retain with host_view_release.
  v->refs = 1;
  *out = v;
  return SUCCESS;
}

int32 host_view_create(const HOST_FRAME *frame, HOST_VIEW **out) {
  HOST_RECTF f{};
  if (frame != nullptr) {
    f = HOST_RECTF{static_cast<float>(frame->x), static_cast<float>(frame->y), static_cast<float>(frame->width),
                   static_cast<float>(frame->height)};
  }
  return host_view_create_f(&f, out);
}

int32 host_view_destroy(HOST_VIEW *view) {
  if (view == nullptr || view->destroyed) return INVALID_ARGUMENT;
  // Set before anything else, so handlers run during the teardown cannot put the view back into a
  // tree or make it first responder, and a second destroy is refused.
  view->destroyed = TRUE;
  host_scroll_view_drop(view);
  host_web_view_drop(view);
  host_view_remove_from_superview(view);
  // Children are only unlinked, not destroyed: each keeps its own references and becomes the root
  // of its own tree.
  for (HOST_VIEW *child : view->subviews) child->superview = nullptr;
  view->subviews.clear();
  if (g_key_window == view) g_key_window = nullptr;
  // Removal from the superview resigns only when there is a superview, so a root that is itself
  // the first responder is dealt with here.
  if (g_first_responder == view) _lose_first_responder();
  if (g_external_window == view) g_external_window = nullptr;
  _changed();
  // Gives up the creation reference. If someone else still holds the view, its memory stays,
  // marked destroyed, until the last release.
  return host_view_release(view);
}

int32 host_view_retain(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  ++view->refs;
  return SUCCESS;
}

int32 host_view_release(HOST_VIEW *view) {
  if (view == nullptr || view->refs <= 0) return INVALID_ARGUMENT;
  if (--view->refs == 0) _free(view);
  return SUCCESS;
}

int32 host_view_insert_subview_at(HOST_VIEW *parent, HOST_VIEW *child, int32 index) {
  if (parent == nullptr || child == nullptr || parent == child || child->destroyed || parent->destroyed) {
    return INVALID_ARGUMENT;
  }
  for (HOST_VIEW *p = parent; p != nullptr; p = p->superview) {
    if (p == child) return INVALID_ARGUMENT;  // would make a cycle
  }
  // The child leaves its old place before the index is clamped, because a move within one parent
  // shortens the list. With a, b, c, moving a to index 3 leaves two entries, the index becomes 2,
  // and the order is b, c, a.
  host_view_remove_from_superview(child);
  index = std::clamp(index, 0, static_cast<int32>(parent->subviews.size()));
  // The parent takes no reference to the child; destroying the child is what removes it from this
  // list.
  parent->subviews.insert(parent->subviews.begin() + index, child);
  child->superview = parent;
  _changed();
  return SUCCESS;
}

int32 host_view_add_subview(HOST_VIEW *parent, HOST_VIEW *child) {
  if (parent == nullptr) return INVALID_ARGUMENT;
  return host_view_insert_subview_at(parent, child, static_cast<int32>(parent->subviews.size()));
}

int32 host_view_bring_subview_to_front(HOST_VIEW *parent, HOST_VIEW *child) {
  if (parent == nullptr || child == nullptr || child->superview != parent) return INVALID_ARGUMENT;
  // Reordering does not pass through host_view_remove_from_superview, so a first responder inside
  // the child keeps the focus. Adding the child again with host_view_add_subview would make it
  // resign.
  std::erase(parent->subviews, child);
  parent->subviews.push_back(child);
  _changed();
  return SUCCESS;
}

int32 host_view_remove_from_superview(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  if (view->superview != nullptr) {
    // Walks up from the first responder to learn whether it is this view or lies beneath it. This
    // must happen while the superview links are still whole.
    for (HOST_VIEW *p = g_first_responder; p != nullptr; p = p->superview) {
      if (p == view) {
        _lose_first_responder();
        break;
      }
    }
    if (view->superview == nullptr) return SUCCESS;  // the resign moved it
    std::erase(view->superview->subviews, view);
    _changed();
  }
  view->superview = nullptr;
  return SUCCESS;
}

HOST_VIEW *host_view_superview(const HOST_VIEW *view) { return view != nullptr ? view->superview : nullptr; }

int32 host_view_subview_count(const HOST_VIEW *view) {
  return view != nullptr ? static_cast<int32>(view->subviews.size()) : 0;
}

HOST_VIEW *host_view_subview_at(const HOST_VIEW *view, int32 index) {
  if (view == nullptr || index < 0 || index >= static_cast<int32>(view->subviews.size())) return nullptr;
  return view->subviews[static_cast<size_t>(index)];
}

int32 host_view_index_in_superview(const HOST_VIEW *view) {
  if (view == nullptr || view->superview == nullptr) return -1;
  const auto &s = view->superview->subviews;
  return static_cast<int32>(std::find(s.begin(), s.end(), view) - s.begin());
}

// Fractions are cut toward zero, so 10.9 reads as 10; host_view_frame_f gives the exact values.
int32 host_view_frame(const HOST_VIEW *view, HOST_FRAME *out) {
  if (view == nullptr || out == nullptr) return INVALID_ARGUMENT;
  *out = HOST_FRAME{static_cast<int32>(view->frame.x), static_cast<int32>(view->frame.y),
                    static_cast<int32>(view->frame.width), static_cast<int32>(view->frame.height)};
  return SUCCESS;
}

int32 host_view_frame_f(const HOST_VIEW *view, HOST_RECTF *out) {
  if (view == nullptr || out == nullptr) return INVALID_ARGUMENT;
  *out = view->frame;
  return SUCCESS;
}

int32 host_view_set_frame_f(HOST_VIEW *view, const HOST_RECTF *frame) {
  if (view == nullptr || frame == nullptr) return INVALID_ARGUMENT;
  const HOST_RECTF f{frame->x, frame->y, std::max(0.0f, frame->width), std::max(0.0f, frame->height)};
  // A pure move keeps the drawn store and needs only a new composition; a change of size also asks
  // for a redraw and runs the layout callback.
  const bool resized = f.width != view->frame.width || f.height != view->frame.height;
  view->frame = f;
  _changed();
  if (resized) {
    host_view_set_needs_display(view, nullptr);
    if (view->callbacks.layout != nullptr) {
      host_view_retain(view);
      // The new frame is already stored, so a layout callback that sets the same size again does
      // not call itself without end. The view is held in case the callback destroys it.
      view->callbacks.layout(view, view->owner);
      host_view_release(view);
    }
  }
  return SUCCESS;
}

int32 host_view_set_frame(HOST_VIEW *view, const HOST_FRAME *frame) {
  if (frame == nullptr) return INVALID_ARGUMENT;
  const HOST_RECTF f{static_cast<float>(frame->x), static_cast<float>(frame->y), static_cast<float>(frame->width),
                     static_cast<float>(frame->height)};
  return host_view_set_frame_f(view, &f);
}

int32 host_view_set_bounds_size(HOST_VIEW *view, float width, float height) {
  if (view == nullptr) return INVALID_ARGUMENT;
  width = std::max(0.0f, width);
  height = std::max(0.0f, height);
  // Grows or shrinks about the centre. A frame of {10,10,100,50} set to 60 x 30 becomes
  // {30,20,60,30}, with its centre still at 60, 35.
  const HOST_RECTF f{view->frame.x + (view->frame.width - width) / 2, view->frame.y + (view->frame.height - height) / 2,
                     width, height};
  return host_view_set_frame_f(view, &f);
}

int32 host_view_center(const HOST_VIEW *view, float *x, float *y) {
  if (view == nullptr || x == nullptr || y == nullptr) return INVALID_ARGUMENT;
  *x = view->frame.x + view->frame.width / 2;
  *y = view->frame.y + view->frame.height / 2;
  return SUCCESS;
}

int32 host_view_set_center(HOST_VIEW *view, float x, float y) {
  if (view == nullptr) return INVALID_ARGUMENT;
  const HOST_RECTF f{x - view->frame.width / 2, y - view->frame.height / 2, view->frame.width, view->frame.height};
  return host_view_set_frame_f(view, &f);
}

int32 host_view_origin_in_root(const HOST_VIEW *view, float *x, float *y) {
  if (view == nullptr || x == nullptr || y == nullptr) return INVALID_ARGUMENT;
  float ox = 0, oy = 0;
  // The root's own frame is left out, since the loop stops at the view without a superview. A view
  // at y 100, in a parent at y 40 scrolled by 30, lies at 100 - 30 + 40 = 110 when the root is not
  // scrolled.
  for (const HOST_VIEW *v = view; v != nullptr && v->superview != nullptr; v = v->superview) {
    ox += v->frame.x - v->superview->offset_x;
    oy += v->frame.y - v->superview->offset_y;
  }
  *x = ox;
  *y = oy;
  return SUCCESS;
}

int32 host_view_set_hidden(HOST_VIEW *view, BOOL hidden) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->hidden = hidden ? TRUE : FALSE;
  _changed();
  return SUCCESS;
}

// NULL counts as hidden, so a caller may skip it without a separate check.
BOOL host_view_is_hidden(const HOST_VIEW *view) { return view != nullptr ? view->hidden : TRUE; }

int32 host_view_set_alpha(HOST_VIEW *view, float alpha) {
  if (view == nullptr) return INVALID_ARGUMENT;
  // std::clamp would let NaN through, since every comparison with it is false; it is turned into
  // fully transparent instead.
  view->alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
  _changed();
  return SUCCESS;
}

float host_view_alpha(const HOST_VIEW *view) { return view != nullptr ? view->alpha : 0.0f; }

int32 host_view_set_user_interaction(HOST_VIEW *view, BOOL enabled) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->interaction = enabled ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_view_user_interaction(const HOST_VIEW *view) { return view != nullptr ? view->interaction : FALSE; }

int32 host_view_set_background_color(HOST_VIEW *view, uint32 argb) {
  if (view == nullptr) return INVALID_ARGUMENT;
  // A plain colour replaces the tiled picture, whereas setting a picture leaves the stored colour
  // as it was.
  _drop_pattern(view);
  view->background = argb;
  _changed();
  return SUCCESS;
}

uint32 host_view_background_color(const HOST_VIEW *view) { return view != nullptr ? view->background : 0; }

int32 host_view_set_background_pattern(HOST_VIEW *view, const char *path) {
  if (view == nullptr || path == nullptr) return INVALID_ARGUMENT;
  // Loaded before the old picture is dropped, so a file that cannot be read leaves the background
  // unchanged and answers -1. The view then owns the bitmap and destroys it when it is replaced.
  SD_BITMAP *picture = create_bitmap_from_file(path);
  if (picture == nullptr) return -1;
  _drop_pattern(view);
  view->pattern = picture;
  _changed();
  return SUCCESS;
}

const SD_BITMAP *host_view_background_pattern(const HOST_VIEW *view) {
  return view != nullptr ? view->pattern : nullptr;
}

int32 host_view_set_opaque(HOST_VIEW *view, BOOL opaque) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->opaque = opaque ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_view_is_opaque(const HOST_VIEW *view) { return view != nullptr ? view->opaque : FALSE; }

int32 host_view_set_multiple_touch(HOST_VIEW *view, BOOL enabled) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->multiple_touch = enabled ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_view_multiple_touch(const HOST_VIEW *view) { return view != nullptr ? view->multiple_touch : FALSE; }

// There is one slot for the external screen and one for the main screen, chosen by the window's
// screen, so host_view_set_screen has to come first. The window that held the slot is neither
// hidden nor told.
int32 host_view_make_key_and_visible(HOST_VIEW *window) {
  if (window == nullptr) return INVALID_ARGUMENT;
  if (window->screen == HOST_SCREEN_WINDOW_EXTERNAL) {
    g_external_window = window;
  } else {
    g_key_window = window;
  }
  window->hidden = FALSE;
  _changed();
  return SUCCESS;
}

BOOL host_view_is_key_window(const HOST_VIEW *view) { return view != nullptr && view == g_key_window ? TRUE : FALSE; }
HOST_VIEW *host_view_key_window(void) { return g_key_window; }

int32 host_view_set_owner(HOST_VIEW *view, void *owner, const HOST_VIEW_CALLBACKS *callbacks) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->owner = owner;
  // The table is copied, so the caller's need not outlive the call. NULL clears every callback,
  // released among them.
  view->callbacks = callbacks != nullptr ? *callbacks : HOST_VIEW_CALLBACKS{};
  return SUCCESS;
}

void *host_view_owner(const HOST_VIEW *view) { return view != nullptr ? view->owner : nullptr; }

int32 host_view_set_widget(HOST_VIEW *view, void *widget, int32 attributes) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->widget = widget;
  view->attributes = attributes;
  return SUCCESS;
}

void *host_view_widget_pointer(const HOST_VIEW *view) { return view != nullptr ? view->widget : nullptr; }
int32 host_view_attributes(const HOST_VIEW *view) { return view != nullptr ? view->attributes : 0; }

int32 host_view_set_needs_display(HOST_VIEW *view, const HOST_RECTF *rect) {
  if (view == nullptr) return INVALID_ARGUMENT;
  const HOST_RECTF whole{0, 0, view->frame.width, view->frame.height};
  HOST_RECTF r = rect != nullptr ? *rect : whole;
  // Only the part inside the bounds can be drawn.
  const float l = std::max(r.x, 0.0f), t = std::max(r.y, 0.0f);
  const float rr = std::min(r.x + r.width, whole.width), b = std::min(r.y + r.height, whole.height);
  // An empty overlap is no error and marks nothing, so a view without area does not become dirty
  // here. In a 100 x 50 view, {90,40,20,20} is cut to {90,40,10,10}.
  if (!(l < rr && t < b)) return SUCCESS;
  r = HOST_RECTF{l, t, rr - l, b - t};
  // Requests before the next drawing pass merge into one rectangle, which may also cover area
  // between them that nobody asked for.
  view->dirty_rect = view->dirty ? _union(view->dirty_rect, r) : r;
  view->dirty = TRUE;
  // Only this counter moves, not the tree's: that difference marks a frame in which nothing but
  // stores was drawn again.
  ++g_generation;
  return SUCCESS;
}

BOOL host_view_needs_display(const HOST_VIEW *view) { return view != nullptr ? view->dirty : FALSE; }
SD_BITMAP *host_view_backing_store(const HOST_VIEW *view) { return view != nullptr ? view->store : nullptr; }

int32 host_view_set_ink_overflow(HOST_VIEW *view, float points) {
  if (view == nullptr || points < 0) return INVALID_ARGUMENT;
  if (view->ink_overflow == points) return SUCCESS;
  view->ink_overflow = points;
  // The overflow changes the height of the store, so a partial redraw would not do.
  return host_view_set_needs_display(view, nullptr);
}

float host_view_ink_overflow(const HOST_VIEW *view) { return view != nullptr ? view->ink_overflow : 0.0f; }

int32 host_view_release_backing_stores(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  if (view->store != nullptr) {
    destroy_bitmap(view->store);
    view->store = nullptr;
    // Only views that had a store are marked, so the next pass builds again just what was thrown
    // away here.
    host_view_set_needs_display(view, nullptr);
  }
  for (HOST_VIEW *c : view->subviews) host_view_release_backing_stores(c);
  return SUCCESS;
}

namespace {
int32 _display(HOST_VIEW *view, int32 scale) {
  int32 drawn = 0;
  host_view_retain(view);
  if (view->dirty && !view->destroyed) {
    // Flag and rectangle are taken before the draw callback runs, so a host_view_set_needs_display
    // made while drawing survives for the next pass. A view without a draw callback loses its mark
    // and gets no store.
    view->dirty = FALSE;
    const HOST_RECTF dirty = view->dirty_rect;
    SD_BITMAP *store = view->callbacks.draw != nullptr ? _ensure_store(view, scale) : nullptr;
    if (store != nullptr) {
      // Ink beyond the bounds belongs to the whole drawing: a view with overflow is cleared whole.
      const int32 down = _overflow_rows(view, scale);
      _clear_store_rect(store, down > 0 ? HOST_RECTF{0, -view->ink_overflow, view->frame.width,
                                                     view->frame.height + 2 * view->ink_overflow}
                                        : dirty, scale, down);
      view->callbacks.draw(view, view->owner, &dirty);
      g_redrawn.push_back(view);
      ++drawn;
    }
  }
  // The draw may change the tree; walk a held copy.
  std::vector<HOST_VIEW *> children = view->subviews;
  // All children are held before the first is drawn, since drawing one may destroy another. A
  // child destroyed meanwhile is skipped below, and its memory lasts until its release.
  for (HOST_VIEW *c : children) host_view_retain(c);
  for (HOST_VIEW *c : children) {
    if (!c->destroyed) drawn += _display(c, scale);
    host_view_release(c);
  }
  host_view_release(view);
  return drawn;
}
}  // namespace

int32 host_view_display_tree(HOST_VIEW *root, int32 scale) {
  if (root == nullptr || scale <= 0) return 0;
  // Draws parents before their children and answers how many draw callbacks ran. The redrawn list
  // keeps growing over passes until it is cleared.
  return _display(root, scale);
}

int32 host_view_send_touches(HOST_VIEW *view, int32 phase, const struct tagHOST_TOUCH_EVENT *event) {
  if (view == nullptr) return INVALID_ARGUMENT;
  // A view that handles no touches, or is already destroyed, is not an error.
  if (view->callbacks.touches == nullptr || view->destroyed) return SUCCESS;
  host_view_retain(view);
  view->callbacks.touches(view, view->owner, phase, event);
  host_view_release(view);
  return SUCCESS;
}

int32 host_view_set_key_handler(HOST_VIEW *view, HOST_KEY_HANDLER handler) {
  if (view == nullptr || view->destroyed) return INVALID_ARGUMENT;
  view->on_key = handler;
  // The handler is cleared first, so the view cannot take the focus back from within its own
  // resign handler.
  if (handler == nullptr && g_first_responder == view) _lose_first_responder();
  return SUCCESS;
}

int32 host_view_set_resign_handler(HOST_VIEW *view, HOST_RESIGN_HANDLER handler) {
  if (view == nullptr || view->destroyed) return INVALID_ARGUMENT;
  view->on_resign = handler;
  return SUCCESS;
}

int32 host_view_become_first_responder(HOST_VIEW *view) {
  if (view == nullptr || view->destroyed || view->on_key == nullptr) return INVALID_ARGUMENT;
  if (g_first_responder == view) return SUCCESS;
  _lose_first_responder();
  // Checked again because the old responder's resign handler has just run and may have destroyed
  // this view or removed its key handler.
  if (view->destroyed || view->on_key == nullptr) return INVALID_ARGUMENT;
  g_first_responder = view;
  return SUCCESS;
}

int32 host_view_resign_first_responder(HOST_VIEW *view) {
  if (view == nullptr || view != g_first_responder) return INVALID_ARGUMENT;
  _lose_first_responder();
  return SUCCESS;
}

HOST_VIEW *host_view_first_responder(void) { return g_first_responder; }

int32 host_view_send_key(const HOST_KEY_EVENT *event) {
  if (event == nullptr || event->key < 0 || event->key >= HOST_KEY_MAX) return INVALID_ARGUMENT;
  if (event->key == HOST_KEY_TEXT && (event->text == nullptr || event->text[0] == '\0')) return INVALID_ARGUMENT;
  HOST_VIEW *view = g_first_responder;
  if (view == nullptr) return HOST_NO_FIRST_RESPONDER;
  host_view_retain(view);
  // No NULL check is needed: a view without a key handler cannot become first responder, and one
  // that loses its handler resigns. The view is held because a key may lead to its destruction.
  view->on_key(view, view->owner, event);
  host_view_release(view);
  return SUCCESS;
}

int32 host_key_type(const char *utf8) {
  const HOST_KEY_EVENT e{HOST_KEY_TEXT, utf8};
  return host_view_send_key(&e);
}

int32 host_key_press(int32 key) {
  // A text key needs its string, which this call cannot carry; host_key_type sends those.
  if (key == HOST_KEY_TEXT) return INVALID_ARGUMENT;
  const HOST_KEY_EVENT e{key, nullptr};
  return host_view_send_key(&e);
}
// Useful only for comparison with an earlier answer: a different number means something has
// changed. The acquire load pairs with the release in host_view_content_changed, so what was
// written before that call is visible here.
uint32 host_view_generation(void) { return g_generation + g_content_generation.load(std::memory_order_acquire); }
uint32 host_view_tree_generation(void) {
  return g_tree_generation + g_content_generation.load(std::memory_order_acquire);
}
int32 host_view_redrawn_count(void) { return static_cast<int32>(g_redrawn.size()); }
// The index is not checked; it must lie from 0 to host_view_redrawn_count() - 1.
HOST_VIEW *host_view_redrawn_at(int32 i) { return g_redrawn[static_cast<size_t>(i)]; }
void host_view_redrawn_clear(void) { g_redrawn.clear(); }

int32 host_view_set_content(HOST_VIEW *view, const HOST_VIEW_CONTENT *content) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->content = content != nullptr ? *content : HOST_VIEW_CONTENT{};
  _changed();
  return SUCCESS;
}

const HOST_VIEW_CONTENT *host_view_content(const HOST_VIEW *view) {
  // Content without an acquire function counts as none. The pointer leads into the view itself, so
  // it ends with the view and shows whatever host_view_set_content stores next.
  return view != nullptr && view->content.acquire != nullptr ? &view->content : nullptr;
}

// Touches nothing but the atomic counter, so unlike the other changes it does not depend on
// running on the thread that owns the tree.
void host_view_content_changed(void) { g_content_generation.fetch_add(1, std::memory_order_release); }

int32 host_view_set_screen(HOST_VIEW *window, int32 screen) {
  if (window == nullptr || (screen != HOST_SCREEN_WINDOW_MAIN && screen != HOST_SCREEN_WINDOW_EXTERNAL)) {
    return INVALID_ARGUMENT;
  }
  if (window->screen == screen) return SUCCESS;
  // A window that changes screen gives up its slot and does not get the other one by itself;
  // host_view_make_key_and_visible must be called again.
  if (g_external_window == window) g_external_window = nullptr;
  if (g_key_window == window) g_key_window = nullptr;
  window->screen = screen;
  _changed();
  return SUCCESS;
}

int32 host_view_screen(const HOST_VIEW *window) { return window != nullptr ? window->screen : HOST_SCREEN_WINDOW_MAIN; }

HOST_VIEW *host_view_external_window(void) { return g_external_window; }
