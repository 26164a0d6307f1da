// Window operations. Window fields are reached only through eui_as_window, which answers for
// records that a window constructor made: a button shares the window's type code.
#include "ui/window/window.h"

#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/event/event_router.h"
#include "ui/ui_internal.h"
#include "ui/view/widget_view.h"

namespace {

// Builds, shows, activates, closes and destroys windows, and handles their tab navigation, menu,
// tooltip and modal state. create_window runs construction, widget initialisation and completion
// in that order, and completion registers the window with the manager, connects its handlers and
// shows it. Closing hides through show_window_ex, and destroy_window closes an open window first.
// Handlers run by these steps may destroy the window, so several functions keep its internal id
// and check it before they touch the window again.
void *_delegate() { return _module ? get_module_custom_data(_module) : nullptr; }

// An answer of 1 can mean that no event was created; otherwise the result is smart_send_event's
// own.
int32 _smart_send(WIDGET *w, int32 id, void *param) {
  EVENT *e = create_event(w, id, param, nullptr);
  return e ? smart_send_event(e) : 1;
}

int32 _send(WIDGET *w, int32 id, void *param) {
  EVENT *e = create_event(w, id, param, nullptr);
  return e ? send_event(e) : 1;
}

struct WindowShortcut {
  int32 key_event_id;
  int32 modifiers;
  int32 virtual_key;
  int32 event_id;
};

// Each combination is listed for both EVENT_KEYDOWN and EVENT_KEY, so either event triggers it.
// Key 9 navigates forward without modifiers and backward with modifier 1 or 2.
constexpr WindowShortcut kShortcuts[] = {
    {EVENT_KEYDOWN, 8, 0x73, EVENT_CLOSE}, {EVENT_KEY, 8, 0x73, EVENT_CLOSE},
    {EVENT_KEYDOWN, 4, 0x73, EVENT_CLOSE}, {EVENT_KEY, 4, 0x73, EVENT_CLOSE},
    {EVENT_KEYDOWN, 0, 9, EVENT_TAB_NAVIGATE}, {EVENT_KEY, 0, 9, EVENT_TAB_NAVIGATE},
    {EVENT_KEYDOWN, 2, 9, EVENT_STAB_NAVIGATE}, {EVENT_KEY, 2, 9, EVENT_STAB_NAVIGATE},
    {EVENT_KEYDOWN, 1, 9, EVENT_STAB_NAVIGATE}, {EVENT_KEY, 1, 9, EVENT_STAB_NAVIGATE},
};

// Navigation passes its backward flag as last, so it enters at the first child going forward and
// at the last going backward. A null parent or an empty list gives nullptr.
WIDGET *_child_at(WIDGET *parent, bool last) {
  if (parent == nullptr || list_size(&parent->children) == 0) return nullptr;
  return static_cast<WIDGET *>(LIST_VALUE(last ? LIST_RBEGIN(parent->children) : LIST_BEGIN(parent->children)));
}

}  // namespace

// The cast relies on widget being the first member of WINDOW, since _window_construct hands out
// &win->widget as the window's handle.
WINDOW *eui_as_window(WIDGET *w) { return widget_is_window(w) ? reinterpret_cast<WINDOW *>(w) : nullptr; }

WIDGET *create_window(int32 id, const SD_RECT *rect, int32 visible, int32 attributes) {
  WIDGET *w = _window_construct(id, rect, visible, attributes);
  if (w == nullptr) return nullptr;
  final_init_widget(w, nullptr, rect, visible, attributes);
  if (attributes & WIDGET_ATTR_TOPLEVEL) set_window_zorder(w, WIDGET_ZORDER_TOPLEVEL);
  // Must be set before _window_complete, which shows the window and so can reach
  // set_window_active, where can_activate is tested. A container window gets 0 and is refused
  // there with 1.
  eui_as_window(w)->can_activate = (attributes & WIDGET_ATTR_CONTAINER) ? 0 : 1;
  return _window_complete(w, visible);
}

// Makes the record without registering or showing it; _window_complete does that later. If
// construct_widget fails, the record is freed here and the caller gets nullptr.
WIDGET *_window_construct(int32 id, const SD_RECT *rect, int32 visible, int32 attributes) {
  WINDOW *win = nullptr;
  if (sd_malloc(sizeof(WINDOW), reinterpret_cast<void **>(&win)) != 0) return nullptr;
  *win = WINDOW{};
  WIDGET *w = &win->widget;
  w->is_window = 1;
  win->thread_id = eui_get_thread_id();
  win->opacity = 255;
  if (construct_widget(w, id, nullptr, rect, visible, attributes, WIDGET_TYPE_WINDOW) != 0) {
    sd_free(win);
    return nullptr;
  }
  return w;
}

WIDGET *_window_complete(WIDGET *w, int32 visible) {
  WINDOW *win = eui_as_window(w);
  // Without a canvas the window is given up through destroy_widget rather than destroy_window,
  // because it has not yet been inserted into the manager.
  if (w->canvas == nullptr) {
    win->closed = 1;
    destroy_widget(w);
    return nullptr;
  }
  // Registration and handlers come before show_window_ex, so that the EVENT_ACTIVATE sent by the
  // first showing already finds window_on_active connected.
  insert_window(eui_window_manager(), w);
  connect_event(w, EVENT_PAINT, nullptr, window_on_paint, 1);
  connect_event(w, EVENT_ACTIVATE, nullptr, window_on_active, 1);
  connect_event(w, EVENT_TAB_NAVIGATE, nullptr, window_on_tabnavigate, 1);
  connect_event(w, EVENT_STAB_NAVIGATE, nullptr, window_on_stabnavigate, 1);
  for (const WindowShortcut &s : kShortcuts) regist_shortcut(w, s.key_event_id, s.modifiers, s.virtual_key, w, s.event_id);
  w->render = default_widget_render;
  show_window_ex(w, visible, 1);
  return w;
}

int32 destroy_window(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr || !is_widget_valid(window)) return 0;
  // Closes silently, with no EVENT_CLOSE. The removal from the manager has to follow, because
  // closing an owned window inserts it into the manager again.
  if (!win->closed) close_window_ex(window, 0);
  remove_window(eui_window_manager(), window);
  if (win->owner != nullptr) {
    WINDOW *owner = eui_as_window(win->owner);
    if (owner != nullptr && owner->tooltip == window) owner->tooltip = nullptr;
    win->owner = nullptr;
  }
  // The flag can still be set after a close: close_window_ex takes the owner branch first and then
  // skips the modal one.
  if (win->modal) {
    make_window_unmodal(eui_window_manager(), window);
    remove_window(eui_window_manager(), window);
    win->modal = 0;
  }
  MENU_NODE *menu = static_cast<MENU_NODE *>(win->menu);
  win->menu = nullptr;
  destroy_menu_tree(menu);
  if (win->tooltip != nullptr) {
    // The pointer is saved because closing the tooltip clears win->tooltip, and the tooltip still
    // has to be destroyed afterwards.
    WIDGET *tip = win->tooltip;
    close_window_tooltip(window);
    destroy_window(tip);
  }
  destroy_widget(window);
  return 0;
}

int32 show_window_ex(WIDGET *window, int32 show, int32 activate) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr || !is_widget_valid(window)) return 1;
  const int32 id = window->internal_id;
  set_widget_visible(window, show);
  // Only showing resets closed. Hiding leaves it alone, so a window that is merely hidden does not
  // count as closed.
  if (show) win->closed = 0;
  if (_module != nullptr) {
    WINDOW_MANAGER *m = eui_window_manager();
    if (!show && get_module_use_entity_window(_module)) update_under_window(m, window);
    if (window->type == WIDGET_TYPE_WINDOW) {
      if (!show) {
        win->active = 0;
        set_current_active_not_window(m, window);
      } else if (win->owner != nullptr || win->modal) {
        bring_window_view_to_front(window->view, _delegate());
        if (activate) {
          win->active = 1;
          if (win->owner != nullptr) _smart_send(win->owner, EVENT_ACTIVATE, eui_int_param(0));
        }
      } else {
        // The activate argument plays no part here; it matters only in the owned or modal branch.
        set_window_active(window, 1);
      }
    } else if (window->type == WIDGET_TYPE_TOOLTIP && show) {
      bring_window_view_to_front(window->view, _delegate());
    }
  }
  if (!is_widget_internal_id_valid(id)) return 0;
  if (!show) {
    if (win->menu != nullptr) {
      // Capture is released first, so that it does not stay on something that hiding the menu
      // destroys.
      release_widget_capture();
      hide_window_menu(window);
    }
    if (win->tooltip != nullptr) {
      release_widget_capture();
      close_window_tooltip(window);
    }
  }
  _smart_send(window, EVENT_SHOW, eui_int_param(show));
  // The view follows only after the EVENT_SHOW handlers have run, and only if the window survived
  // them.
  if (is_widget_internal_id_valid(id)) set_widget_view_visible(window->view, show);
  return 0;
}

int32 show_window(WIDGET *window, int32 show) { return show_window_ex(window, show, 1); }

// Bypasses show_window_ex, so activation, the closed flag, the menu and the tooltip are not
// handled here.
int32 set_window_visible(WIDGET *window, int32 visible) { return set_widget_visible(window, visible); }

int32 close_window_ex(WIDGET *window, int32 send) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr || !is_widget_valid(window)) return 1;
  const int32 id = window->internal_id;
  // Set before hiding, so that handlers run by the hide already see the window as closed.
  win->closed = 1;
  close_window_tooltip(window);
  show_window_ex(window, 0, 1);
  if (!is_widget_internal_id_valid(id)) return 0;
  if (win->owner != nullptr) {
    WINDOW *owner = eui_as_window(win->owner);
    // The owner may have moved on to another tooltip, so its pointer is cleared only while it
    // still names this window.
    if (owner != nullptr && owner->tooltip == window) owner->tooltip = nullptr;
    // Undoes show_tooltip_window: the type becomes a plain window's and the manager gets the
    // window back. This waits until after the hide, which would otherwise take the activation
    // branch for plain windows.
    window->type = WIDGET_TYPE_WINDOW;
    win->owner = nullptr;
    insert_window(eui_window_manager(), window);
  } else if (win->modal) {
    make_window_unmodal(eui_window_manager(), window);
    win->modal = 0;
  }
  set_widget_view_visible(window->view, 0);
  if (send) return _smart_send(window, EVENT_CLOSE, nullptr);
  return 0;
}

int32 close_window(WIDGET *window) { return close_window_ex(window, 1); }

int32 close_window_tooltip(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr || win->tooltip == nullptr) return 0;
  return close_window_ex(win->tooltip, 1);
}

int32 show_modal_window(WIDGET *window, int32) { return show_modal_window_ex(window); }

int32 show_modal_window_ex(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr || !is_widget_valid(window)) return 1;
  make_window_modal(eui_window_manager(), window);
  // Set before showing, so that show_window_ex takes its owned or modal branch instead of calling
  // set_window_active.
  win->modal = 1;
  return show_window_ex(window, 1, 1);
}

int32 show_tooltip_window(WIDGET *tooltip, WIDGET *owner) {
  WINDOW *tip = eui_as_window(tooltip);
  WINDOW *own = eui_as_window(owner);
  if (tip == nullptr || own == nullptr || !is_widget_valid(tooltip) || !is_widget_valid(owner)) return 1;
  if (!is_widget_visible(owner)) return 1;
  // Showing the same tooltip again only updates it; a different one is closed first, as an owner
  // holds one tooltip at a time.
  if (own->tooltip == tooltip) {
    update_widget(tooltip);
    return 0;
  }
  if (own->tooltip != nullptr) close_window_tooltip(owner);
  // Type and owner must be in place before show_window_ex, which chooses its branch by them. The
  // tooltip leaves the manager here, and close_window_ex inserts it again.
  tooltip->type = WIDGET_TYPE_TOOLTIP;
  own->tooltip = tooltip;
  tip->owner = owner;
  tip->closed = 0;
  remove_window(eui_window_manager(), tooltip);
  return show_window_ex(tooltip, 1, 1);
}

int32 set_window_active(WIDGET *window, int32 active) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr || !win->can_activate || _module == nullptr || !is_widget_valid(window)) return 1;
  const int32 id = window->internal_id;
  win->active = active;
  // An owned window still gets its flag, event and view activation, but does not become the
  // manager's current window.
  if (active && win->owner == nullptr) set_current_active_window(eui_window_manager(), window);
  if (!is_widget_internal_id_valid(id)) return 0;
  _smart_send(window, EVENT_ACTIVATE, eui_int_param(active));
  if (active && is_widget_internal_id_valid(id)) set_window_view_active(window->view, _delegate());
  return 0;
}

int32 bring_window_to_front(WIDGET *window) {
  if (window == nullptr || _module == nullptr) return 1;
  return bring_window_view_to_front(window->view, _delegate());
}

int32 set_window_focus_widget(WIDGET *window, WIDGET *widget) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr) return 1;
  WIDGET *previous = win->focus_widget;
  // The stored pointer may outlive its widget, hence the validity test. Passing the current widget
  // again takes its focus away and gives it back; nullptr only clears the focus.
  if (previous != nullptr && is_widget_valid(previous)) widget_set_focus(previous, 0);
  win->focus_widget = widget;
  if (widget != nullptr) widget_set_focus(widget, 1);
  return 0;
}

WIDGET *get_window_focus_widget(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->focus_widget : nullptr;
}

int32 window_on_tabnavigate(WIDGET *window, int32, void *, int32 *) {
  tab_navigate_window(window, get_window_focus_widget(window), 0, 1);
  return 0;
}

int32 window_on_stabnavigate(WIDGET *window, int32, void *, int32 *) {
  tab_navigate_window(window, get_window_focus_widget(window), 1, 1);
  return 0;
}

// Moves focus to the next or previous widget, wrapping round at the window. Say the window holds A
// and B, and B holds C and D. Forward from D there is no sibling left, so the search climbs to B,
// finds none there either and wraps to A. Backward from C it climbs to B and takes A.
int32 tab_navigate_window(WIDGET *window, WIDGET *from, int32 backward, int32 descend) {
  if (window == nullptr || list_size(&window->children) == 0) return 0;
  WIDGET *target = nullptr;
  if (from == nullptr) {
    target = _child_at(window, backward);
  } else if (descend && list_size(&from->children) > 0) {
    target = _child_at(from, false);
  } else {
    WIDGET *cur = from;
    // Climbs at most the depth of the tree: each pass moves to a sibling or one level up.
    for (int guard = 0; guard < 1024 && target == nullptr; ++guard) {
      WIDGET *parent = cur->parent;
      // The top was reached without meeting window, so from lies outside it; navigation starts
      // afresh at the window's first or last child.
      if (parent == nullptr) {
        target = _child_at(window, backward);
        break;
      }
      LIST_NODE *n = LIST_BEGIN(parent->children);
      while (n != LIST_END(parent->children) && LIST_VALUE(n) != cur) n = LIST_NEXT(n);
      if (n == LIST_END(parent->children)) {
        target = _child_at(window, backward);
        break;
      }
      // An only child has no sibling to try, so the search climbs at once. The window itself is
      // exempt, because its end of list is where the wrap happens: with a single child, focus
      // returns to that child.
      if (list_size(&parent->children) > 1 || parent == window) {
        LIST_NODE *next = backward ? LIST_PRE(n) : LIST_NEXT(n);
        if (next != LIST_END(parent->children)) {
          target = static_cast<WIDGET *>(LIST_VALUE(next));
        } else if (parent == window) {
          target = _child_at(window, backward);
        }
      }
      cur = parent;
    }
  }
  if (target != nullptr) set_widget_focus(target);
  return 0;
}

int32 window_on_paint(WIDGET *window, int32 id, void *param, int32 *) {
  if (id != EVENT_PAINT || window == nullptr || !is_widget_visible(window) || param == nullptr) return 0;
  // The fill precedes render_widget, since it would otherwise cover what the widgets draw.
  if (!is_canvas_empty(window->canvas)) graphic_fill_bitmap(window->canvas->bitmap, 0xFFFFFFFFu, nullptr);
  render_widget(window, static_cast<SD_RECT *>(param));
  return 0;
}

int32 window_on_active(WIDGET *window, int32, void *param, int32 *) {
  // Only deactivation, parameter 0, does any work; activation leaves the menu, tooltip and capture
  // alone.
  if (eui_param_int(param) != 0) return 0;
  const int32 id = get_widget_internal_id(window);
  hide_window_menu(window);
  close_window_tooltip(window);
  if (!is_widget_internal_id_valid(id)) return 0;
  WIDGET *cap = get_capture_widget();
  // Capture held by a widget of another window is left untouched.
  if (cap != nullptr && get_owner_window(cap) == window) release_widget_capture();
  return 0;
}

int32 set_window_zorder(WIDGET *window, int32 z) {
  if (window == nullptr || window->zorder == z) return 0;
  return set_widget_zorder(window, z);
}

int32 get_window_zorder(WIDGET *window) { return get_widget_zorder(window); }

EUI_THREAD_ID get_window_thread_id(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->thread_id : eui_main_thread_id();
}

WIDGET *get_window_owner(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->owner : nullptr;
}

void *get_window_menu(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->menu : nullptr;
}

WIDGET *get_window_tooltip(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->tooltip : nullptr;
}

int32 get_window_rect(WIDGET *window, SD_RECT *rect) { return get_widget_rect(window, rect); }

int32 can_window_active(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->can_activate : 0;
}

int32 is_window_enable(WIDGET *window) { return is_widget_enable(window); }
int32 set_window_enable(WIDGET *window, int32 enable) { return set_widget_enable(window, enable); }

int32 set_window_render_handler(WIDGET *window, WIDGET_RENDER_HANDLER handler) {
  return set_widget_render_handler(window, handler);
}

int32 set_window_layered(WIDGET *window, int32, int32 opacity) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr) return 1;
  set_window_view_layered(window->view, opacity);
  win->opacity = opacity;
  return 0;
}

int32 invalidate_window(WIDGET *window, const SD_RECT *holder) {
  if (window == nullptr) return 1;
  SD_RECT r;
  get_widget_client_rect(window, &r);
  // A nonzero answer means holder and the client area do not overlap, so nothing needs redrawing
  // and the call still succeeds with 0.
  if (holder != nullptr && intersect_rect(&r, &r, holder) != 0) return 0;
  invalidate_widget_view(window->view, &r);
  return 0;
}

// The open chain closes and the tree goes with it: the window is its only owner, so a tree it
// merely forgot would be lost (closing a window hides its menu before destroying it).
int32 hide_window_menu(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr || win->menu == nullptr) return 0;
  auto *menu = static_cast<MENU_NODE *>(win->menu);
  // Detached before hiding and destroying, so that a nested call finds no menu and returns instead
  // of destroying the tree twice.
  win->menu = nullptr;
  menu_hide_body(menu);
  destroy_menu_tree(menu);
  // Sent once the tree is gone, so handlers must not use menu pointers they kept.
  _send(window, EVENT_MENU_HIDDEN, nullptr);
  return 0;
}

int32 is_window_active(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->active : 0;
}

// A widget that is not a window also answers 0, just like an open window.
int32 is_window_closed(WIDGET *window) {
  WINDOW *win = eui_as_window(window);
  return win ? win->closed : 0;
}
