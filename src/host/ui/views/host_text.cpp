// The text controls keep their state in the view record; every call out holds the view, and a
// control destroyed in one hears nothing more.
#include "host/ui/views/host_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/ui/window/host_keyboard.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/views/host_view_internal.h"
#include "platform/sd_errcode.h"

// Turns key events into edits of a UTF-8 string and reports them to a delegate and a list of
// targets. Enabling a view attaches this state and installs the key and resign handlers. Becoming
// first responder asks the delegate, takes the keyboard and sets the editing flag, without which
// keys are dropped. Keys then pass through _on_key to _user_change, and _on_resign clears the flag
// and gives the keyboard up. The setters change the state directly and ask no one.
struct HostTextState {
  int32 kind = HOST_TEXT_FIELD;
  std::string text;
  BOOL enabled = TRUE;
  BOOL secure = FALSE;
  int32 return_key = 0;
  float font_pt = HOST_TEXT_FIELD_FONT_PT;
  HOST_TEXT_DELEGATE delegate{};
  void *user = nullptr;
  struct Target {
    void *target;
    HOST_CONTROL_ACTION action;
    int32 events;
  };
  std::vector<Target> targets;
  bool editing = false;
};

namespace {

constexpr const char kDot[] = "\xE2\x97\x8F";  // U+25CF

HostTextState *_state(const HOST_VIEW *v) { return v != nullptr ? v->text : nullptr; }

// UTF-8 bytes after a character's first have the form 10xxxxxx: in C3 A9 the second byte masks to
// 0x80 and counts as a continuation.
bool _continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int32 _characters(const std::string &s) {
  int32 n = 0;
  for (char c : s) n += _continuation(c) ? 0 : 1;
  return n;
}

// Runs fn with the view held; false when the view went in it.
template <typename F>
bool _held(HOST_VIEW *v, F fn) {
  // The hold keeps the record readable after fn, so the destroyed flag must be read before the
  // release.
  host_view_retain(v);
  fn();
  const bool alive = !v->destroyed;
  host_view_release(v);
  return alive;
}

// A missing slot means yes and leaves alive untouched, so the caller must set alive to true
// beforehand.
bool _ask(HOST_VIEW *v, BOOL (*slot)(HOST_VIEW *, void *), bool *alive) {
  HostTextState *t = v->text;
  BOOL yes = TRUE;
  if (slot != nullptr) *alive = _held(v, [&] { yes = slot(v, t->user); });
  return yes != FALSE;
}

bool _tell(HOST_VIEW *v, void (*slot)(HOST_VIEW *, void *)) {
  HostTextState *t = v->text;
  if (slot == nullptr || t == nullptr) return !v->destroyed;
  return _held(v, [&] { slot(v, t->user); });
}

void _editing_changed(HOST_VIEW *v) {
  // Works on a copy, since an action may add targets or free the state during the loop. A target
  // added meanwhile first hears of the next change.
  const std::vector<HostTextState::Target> targets = v->text->targets;
  for (const HostTextState::Target &k : targets) {
    if ((k.events & HOST_CONTROL_EVENT_EDITING_CHANGED) == 0) continue;
    if (!_held(v, [&] { k.action(k.target, v, HOST_CONTROL_EVENT_EDITING_CHANGED); })) return;
  }
}

// A user change: the multi-line view asks first; the field tells its targets after.
void _user_change(HOST_VIEW *v, const std::string &replacement, bool remove_last) {
  HostTextState *t = v->text;
  if (t->kind == HOST_TEXT_VIEW && t->delegate.should_change != nullptr) {
    BOOL yes = TRUE;
    auto slot = t->delegate.should_change;
    // A backspace reaches the delegate as an empty replacement.
    if (!_held(v, [&] { yes = slot(v, t->user, replacement.c_str()); }) || !yes) return;
    // The delegate may have ended the editing or freed the state, so v->text is tested before t is
    // used again.
    if (v->text == nullptr || !t->editing) return;
  }
  if (remove_last) {
    // A backspace on empty text ends here: no redraw and no editing-changed event.
    if (t->text.empty()) return;
    // Steps back from the last byte to the character's first. With 61 C3 A9, n goes from 2 to 1
    // and the erase leaves 61.
    size_t n = t->text.size() - 1;
    while (n > 0 && _continuation(t->text[n])) --n;
    t->text.erase(n);
  } else {
    t->text += replacement;
  }
  host_view_set_needs_display(v, nullptr);
  if (t->kind == HOST_TEXT_FIELD) _editing_changed(v);
}

void _on_key(HOST_VIEW *v, void *, const HOST_KEY_EVENT *e) {
  HostTextState *t = v->text;
  if (t == nullptr || !t->editing || !t->enabled) return;
  switch (e->key) {
    case HOST_KEY_TEXT:
      _user_change(v, e->text, false);
      break;
    case HOST_KEY_BACKSPACE:
      _user_change(v, "", true);
      break;
    case HOST_KEY_RETURN:
      if (t->kind == HOST_TEXT_VIEW) {
        _user_change(v, "\n", false);
      } else {
        // The delegate's answer is not used: Return by itself neither changes a field's text nor
        // ends its editing.
        bool alive = true;
        _ask(v, t->delegate.should_return, &alive);
      }
      break;
    default:
      break;
  }
}

void _on_resign(HOST_VIEW *v, void *) {
  HostTextState *t = v->text;
  if (t == nullptr || !t->editing) return;
  // Cleared before the calls below, so a resign made again from did_end finds no editing and
  // stops.
  t->editing = false;
  host_keyboard_give_up(v);
  host_view_set_needs_display(v, nullptr);
  _tell(v, t->delegate.did_end);
}

}  // namespace

int32 host_text_enable(HOST_VIEW *view, int32 kind) {
  if (view == nullptr || view->destroyed || (kind != HOST_TEXT_FIELD && kind != HOST_TEXT_VIEW)) {
    return INVALID_ARGUMENT;
  }
  // Enabling a view again keeps its text, delegate and targets, but sets the kind and puts the
  // font size back to that kind's default.
  if (view->text == nullptr) view->text = new HostTextState();
  view->text->kind = kind;
  view->text->font_pt = kind == HOST_TEXT_FIELD ? HOST_TEXT_FIELD_FONT_PT : HOST_TEXT_VIEW_FONT_PT;
  host_view_set_key_handler(view, _on_key);
  host_view_set_resign_handler(view, _on_resign);
  return SUCCESS;
}

BOOL host_view_is_text_control(const HOST_VIEW *view) { return _state(view) != nullptr ? TRUE : FALSE; }

int32 host_text_kind(const HOST_VIEW *view) { return _state(view) != nullptr ? view->text->kind : -1; }

int32 host_text_set_text(HOST_VIEW *view, const char *utf8) {
  HostTextState *t = _state(view);
  if (t == nullptr || utf8 == nullptr) return INVALID_ARGUMENT;
  t->text = utf8;
  host_view_set_needs_display(view, nullptr);
  return SUCCESS;
}

// The pointer is into the stored string, so it holds only until the text changes or the state is
// freed.
const char *host_text_text(const HOST_VIEW *view) {
  HostTextState *t = _state(view);
  return t != nullptr ? t->text.c_str() : nullptr;
}

int32 host_text_shown_text(const HOST_VIEW *view, char *buffer, int32 size) {
  HostTextState *t = _state(view);
  if (t == nullptr || buffer == nullptr || size <= 0) return 0;
  std::string shown;
  if (t->secure) {
    // One dot per character, not per byte; each dot itself takes three bytes of the buffer.
    for (int32 i = _characters(t->text); i > 0; --i) shown += kDot;
  } else {
    shown = t->text;
  }
  // Keeps one byte for the terminator, then moves the cut back to a character's start. For 61 C3
  // A9 and size 3, n starts at 2, falls to 1, and only 61 is copied.
  size_t n = std::min(shown.size(), static_cast<size_t>(size - 1));
  while (n > 0 && n < shown.size() && _continuation(shown[n])) --n;
  std::memcpy(buffer, shown.data(), n);
  buffer[n] = '\0';
  return static_cast<int32>(n);
}

int32 host_text_set_enabled(HOST_VIEW *view, BOOL enabled) {
  HostTextState *t = _state(view);
  if (t == nullptr) return INVALID_ARGUMENT;
  // Disabling does not end an editing in progress; _on_key just ignores keys until the control is
  // enabled again.
  t->enabled = enabled ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_text_enabled(const HOST_VIEW *view) { return _state(view) != nullptr ? view->text->enabled : FALSE; }

int32 host_text_set_secure(HOST_VIEW *view, BOOL secure) {
  HostTextState *t = _state(view);
  if (t == nullptr) return INVALID_ARGUMENT;
  t->secure = secure ? TRUE : FALSE;
  host_view_set_needs_display(view, nullptr);
  return SUCCESS;
}

BOOL host_text_secure(const HOST_VIEW *view) { return _state(view) != nullptr ? view->text->secure : FALSE; }

int32 host_text_set_return_key(HOST_VIEW *view, int32 type) {
  HostTextState *t = _state(view);
  if (t == nullptr) return INVALID_ARGUMENT;
  t->return_key = type;
  return SUCCESS;
}

int32 host_text_return_key(const HOST_VIEW *view) { return _state(view) != nullptr ? view->text->return_key : 0; }

int32 host_text_set_font_size(HOST_VIEW *view, float points) {
  HostTextState *t = _state(view);
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (t == nullptr || !(points > 0)) return INVALID_ARGUMENT;
  t->font_pt = points;
  host_view_set_needs_display(view, nullptr);
  return SUCCESS;
}

float host_text_font_size(const HOST_VIEW *view) { return _state(view) != nullptr ? view->text->font_pt : 0; }

int32 host_text_set_delegate(HOST_VIEW *view, const HOST_TEXT_DELEGATE *delegate, void *user) {
  HostTextState *t = _state(view);
  if (t == nullptr) return INVALID_ARGUMENT;
  // The delegate struct is copied, so the caller's need not outlive the call. NULL clears the
  // slots and the user pointer together.
  t->delegate = delegate != nullptr ? *delegate : HOST_TEXT_DELEGATE{};
  t->user = delegate != nullptr ? user : nullptr;
  return SUCCESS;
}

int32 host_text_add_target(HOST_VIEW *view, void *target, HOST_CONTROL_ACTION action, int32 events) {
  HostTextState *t = _state(view);
  if (t == nullptr || action == nullptr) return INVALID_ARGUMENT;
  for (HostTextState::Target &k : t->targets) {
    if (k.target == target && k.action == action) {
      // The same target and action pair gains event bits instead of a second entry, so it is
      // called once per change.
      k.events |= events;
      return SUCCESS;
    }
  }
  t->targets.push_back({target, action, events});
  return SUCCESS;
}

int32 host_text_target_count(const HOST_VIEW *view) {
  return _state(view) != nullptr ? static_cast<int32>(view->text->targets.size()) : 0;
}

int32 host_text_become_first_responder(HOST_VIEW *view) {
  HostTextState *t = _state(view);
  if (t == nullptr || view->destroyed || !t->enabled) return INVALID_ARGUMENT;
  if (t->editing) return SUCCESS;
  bool alive = true;
  const bool yes = _ask(view, t->delegate.should_begin, &alive);
  // Tested before the answer, which means nothing once the view is destroyed.
  if (!alive) return INVALID_ARGUMENT;
  if (!yes) return HOST_TEXT_REFUSED;
  if (host_view_become_first_responder(view) != SUCCESS) return INVALID_ARGUMENT;
  // Set only once the view is first responder, and before did_begin, which therefore already sees
  // the control as editing.
  t->editing = true;
  host_keyboard_take(view);
  host_view_set_needs_display(view, nullptr);
  _tell(view, t->delegate.did_begin);
  return SUCCESS;
}

int32 host_text_resign_first_responder(HOST_VIEW *view) {
  HostTextState *t = _state(view);
  if (t == nullptr || !t->editing) return INVALID_ARGUMENT;
  // The editing flag is not cleared here; that is left to _on_resign.
  return host_view_resign_first_responder(view);
}

BOOL host_text_is_editing(const HOST_VIEW *view) {
  return _state(view) != nullptr && view->text->editing ? TRUE : FALSE;
}

int32 host_text_touch(HOST_VIEW *view, int32 phase) {
  if (_state(view) == nullptr) return INVALID_ARGUMENT;
  // Only the end of a touch begins editing; other phases succeed without effect.
  if (phase != HOST_TOUCH_ENDED) return SUCCESS;
  return host_text_become_first_responder(view);
}

void host_text_free(HOST_VIEW *view) {
  if (view == nullptr || view->text == nullptr) return;
  delete view->text;
  // With the pointer cleared, a second free does nothing and _state reports no text control.
  view->text = nullptr;
}
