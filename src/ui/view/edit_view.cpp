// The edit's native views: widget views whose host views are text controls, with the root view
// controller as their delegate. Every call back first checks that the edit's internal id is
// still registered; a view destroyed in its own callback lives until the callback returns.
#include "ui/view/edit_view.h"

#include <cstring>
#include <string>

#include "host/ui/views/host_text.h"
#include "ui/base/eui_module.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/native_widget_view.h"
#include "ui/window/view_controller.h"
#include "ui/view/widget.h"
#include "ui/widgets/widget_text.h"

namespace {

constexpr uint32 kTextColour = 0xFF000000u;
constexpr const char *kSystemFace = "song";
constexpr int32 kAlignTop = 0x04;

// Answers nullptr while there is no application delegate or no controller; the delegate functions
// below then fall back to a default or do nothing.
ViewController *_controller() {
  CorvaneDelegate *app = corvane_app_delegate();
  return app != nullptr ? app->controller() : nullptr;
}

}  // namespace

// Two faces of one object: WidgetView ties it to the widget tree, TextInputView is what the view
// controller gets. The two bases lie at different addresses, so a void pointer must be cast back
// to the very base it was made from.
class EditView : public WidgetView, public TextInputView {
 public:
  // The edit, or nullptr once its id is no longer registered. Callers that may run late go through
  // this and not through getWidgetPointer.
  WIDGET *getiEdit() override {
    WIDGET *w = getWidgetPointer();
    return w != nullptr && is_widget_internal_id_valid(internal_id_) ? w : nullptr;
  }
  // Calls the handler with the edit it was given, but only while this view's own edit is still
  // registered; a null edit or an unset handler is passed over silently.
  void setReturnHandler(WIDGET *edit) override {
    if (edit != nullptr && iHandler_ != nullptr && getiEdit() != nullptr) iHandler_(edit);
  }
  void resignFirstResponder() override { host_text_resign_first_responder(hostView()); }
  EDIT_HANDLER getiHandler() const { return iHandler_; }
  void setiHandler(EDIT_HANDLER h) { iHandler_ = h; }
  int32 getInternalId() const { return internal_id_; }

 protected:
  EditView() = default;
  ~EditView() override { forgetWidget(); }

  bool _init(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, WIDGET *widget, int32 attributes, int32 kind,
             const HOST_TEXT_DELEGATE *delegate) {
    static const HOST_VIEW_CALLBACKS callbacks{_edit_draw, nullptr, _edit_touches, _released};
    // Attaching comes first, because the text calls below work on the host view which it provides.
    if (!_attach(parent, rect, visible, widget, attributes, &callbacks)) return false;
    internal_id_ = widget != nullptr ? widget->internal_id : 0;
    host_text_enable(hostView(), kind);
    // The user pointer is stored as a TextInputView, and _of undoes exactly this cast. Passing
    // plain this would make every delegate call work on a wrong address.
    host_text_set_delegate(hostView(), delegate, static_cast<TextInputView *>(this));
    return true;
  }

  static EditView *_of(void *user) { return static_cast<EditView *>(static_cast<TextInputView *>(user)); }

 private:
  // The control's text over the white box: a field's on one line, vertically centred; a view's
  // wrapped from the top. Secure entry shows dots.
  static void _overlay(WIDGET *w, void *arg) {
    // arg is the host view that _edit_draw hands through drawInContext.
    HOST_VIEW *view = static_cast<HOST_VIEW *>(arg);
    const char *text = host_text_text(view);
    if (text == nullptr || text[0] == '\0') return;
    // Sized for the worst case of secure entry, where a typed character of one byte can be shown
    // as a dot of three bytes in UTF-8: for "abcd" that is 4 * 3 + 1 = 13 bytes, the last for the
    // terminator.
    std::string shown(std::strlen(text) * 3 + 1, '\0');
    const int32 n = host_text_shown_text(view, shown.data(), static_cast<int32>(shown.size()));
    const bool field = host_text_kind(view) == HOST_TEXT_FIELD;
    SD_LOGFONT *logfont = create_logfont(static_cast<int32>(host_text_font_size(view)), 0, kSystemFace);
    WIDGET_TEXT_ENV env;
    // The environment is closed only if it was opened, that is when the call answers 0. The font
    // is destroyed after that, outside the branch, so it is released on failure too.
    if (_widget_text_env_open(logfont, kTextColour, 0xFFFFFFFFu, field ? 0 : kAlignTop, &env) == 0) {
      // The rect starts at 0, 0 because the text is placed in the widget's own coordinates.
      const SD_RECT r{0, 0, w->width, w->height};
      if (field) {
        draw_single_line_text(w->canvas, env.env, shown.c_str(), n, &r, 0);
      } else {
        draw_multi_line_text(w->canvas, env.env, shown.c_str(), n, &r, 0);
      }
      _widget_text_env_close(&env);
    }
    if (logfont != nullptr) destroy_logfont(logfont);
  }
  static void _edit_draw(HOST_VIEW *view, void *owner, const HOST_RECTF *dirty) {
    // The owner here is the WidgetView face, unlike the delegate's user pointer, so _of must not
    // be used on it.
    auto *ev = static_cast<EditView *>(static_cast<WidgetView *>(owner));
    WIDGET *w = ev->getiEdit();
    // With the edit gone there is no record to draw from, so nothing is painted.
    if (w == nullptr) return;
    IOSWidgetCommon::drawInContext(host_view_backing_store(view), host_screen_scale(), dirty, w, ev->layered(),
                                   _overlay, view);
  }
  // Taps go to the control's own handling, not to the widget core.
  static void _edit_touches(HOST_VIEW *view, void *, int32 phase, const HOST_TOUCH_EVENT *) {
    host_text_touch(view, phase);
  }

  EDIT_HANDLER iHandler_ = nullptr;
  int32 internal_id_ = 0;
};

class TextFieldView : public EditView {
 public:
  typedef void (*TEXT_CHANGE_HANDLER)(const char *utf8_text, void *user_data);

  static TextFieldView *initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, WIDGET *widget,
                                      int32 attributes) {
    // The third entry stays unset: the controller is not asked about single changes. Changes are
    // heard afterwards through the targets added to the control.
    static const HOST_TEXT_DELEGATE delegate{_should_begin, _did_begin, nullptr, _should_return, _did_end};
    auto *tf = new TextFieldView();
    if (!tf->_init(parent, rect, visible, widget, attributes, HOST_TEXT_FIELD, &delegate)) {
      delete tf;
      return nullptr;
    }
    // This target is added for every field at creation; until a text handler is set,
    // textFieldDidChange finds null and does nothing.
    host_text_add_target(tf->hostView(), tf, textFieldDidChange, HOST_CONTROL_EVENT_EDITING_CHANGED);
    return tf;
  }

  // The same guards as for the return handler: an edit, a handler and a registered id are all
  // needed.
  void setBeginHandler(WIDGET *edit) override {
    if (edit != nullptr && iBhandler_ != nullptr && getiEdit() != nullptr) iBhandler_(edit);
  }
  EDIT_HANDLER getiBhandler() const { return iBhandler_; }
  void setiBhandler(EDIT_HANDLER h) { iBhandler_ = h; }
  void setTextChangeHandler(TEXT_CHANGE_HANDLER h) { text_change_handler_ = h; }
  void setTextChangeUserData(void *data) { text_change_user_data_ = data; }

  // Registered by the begin-handler setter: every change while editing calls it again.
  static void editTextChangInEditing(void *target, HOST_VIEW *, int32) {
    auto *tf = static_cast<TextFieldView *>(target);
    // If the edit is gone, getiEdit gives nullptr and setBeginHandler returns without calling.
    tf->setBeginHandler(tf->getiEdit());
  }
  static void textFieldDidChange(void *target, HOST_VIEW *sender, int32) {
    auto *tf = static_cast<TextFieldView *>(target);
    // The handler gets the host's own text pointer, not a copy made for it, so a handler that
    // wants to keep the text should copy it.
    if (tf->text_change_handler_ != nullptr) tf->text_change_handler_(host_text_text(sender), tf->text_change_user_data_);
  }

 private:
  TextFieldView() = default;
  static BOOL _should_begin(HOST_VIEW *, void *user) {
    ViewController *vc = _controller();
    // Without a controller the field may still be edited.
    return vc != nullptr ? vc->textFieldShouldBeginEditing(_of(user)) : TRUE;
  }
  static void _did_begin(HOST_VIEW *, void *user) {
    if (ViewController *vc = _controller(); vc != nullptr) vc->textFieldDidBeginEditing(_of(user));
  }
  static BOOL _should_return(HOST_VIEW *, void *user) {
    ViewController *vc = _controller();
    // A return is accepted by default; with a controller, its answer counts.
    return vc != nullptr ? vc->textFieldShouldReturn(_of(user)) : TRUE;
  }
  static void _did_end(HOST_VIEW *, void *user) {
    if (ViewController *vc = _controller(); vc != nullptr) vc->textFieldDidEndEditing(_of(user));
  }

  EDIT_HANDLER iBhandler_ = nullptr;
  TEXT_CHANGE_HANDLER text_change_handler_ = nullptr;
  void *text_change_user_data_ = nullptr;
};

// The multi-line edit. It adds no targets and has no begin or text-change handler, so only the
// start and the end of editing reach the controller.
class TextViewView : public EditView {
 public:
  static TextViewView *initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, WIDGET *widget,
                                     int32 attributes) {
    // The controller does not answer should-change: a Return is a line break.
    static const HOST_TEXT_DELEGATE delegate{nullptr, _did_begin, nullptr, nullptr, _did_end};
    auto *tv = new TextViewView();
    if (!tv->_init(parent, rect, visible, widget, attributes, HOST_TEXT_VIEW, &delegate)) {
      delete tv;
      return nullptr;
    }
    return tv;
  }

 private:
  TextViewView() = default;
  static void _did_begin(HOST_VIEW *, void *user) {
    if (ViewController *vc = _controller(); vc != nullptr) vc->textViewDidBeginEditing(_of(user));
  }
  static void _did_end(HOST_VIEW *, void *user) {
    if (ViewController *vc = _controller(); vc != nullptr) vc->textViewDidEndEditing(_of(user));
  }
};

namespace {

// The dynamic cast turns a view of another kind into nullptr. It can do so only if the pointer was
// made from a WidgetView, as create_edit_view does.
EditView *_edit_view(void *view) {
  return view != nullptr ? dynamic_cast<EditView *>(static_cast<WidgetView *>(view)) : nullptr;
}

HOST_VIEW *_host(void *view) {
  EditView *ev = _edit_view(view);
  return ev != nullptr ? ev->hostView() : nullptr;
}

}  // namespace

void *create_edit_view(WIDGET *edit, void *parent_view, const SD_RECT *rect, int32 visible, int32 attributes,
                       int32 multiline, int32 kind, void *) {
  HOST_VIEW *parent = parent_view != nullptr ? static_cast<WidgetView *>(parent_view)->hostView() : nullptr;
  EditView *view = nullptr;
  if (multiline) {
    view = TextViewView::initWithFrame(parent, rect, visible, edit, attributes);
  } else {
    view = TextFieldView::initWithFrame(parent, rect, visible, edit, attributes);
  }
  if (view == nullptr) return nullptr;
  // Applied to both kinds of control, and only EDIT_KIND_SECURE turns it on; any other kind leaves
  // plain entry.
  host_text_set_secure(view->hostView(), kind == EDIT_KIND_SECURE ? TRUE : FALSE);
  // Converted to WidgetView before it becomes a void pointer, since _edit_view and the parent
  // look-up above read it back as that type.
  return static_cast<WidgetView *>(view);
}

int32 edit_view_set_enable(void *view, int32 flag) {
  host_text_set_enabled(_host(view), flag ? TRUE : FALSE);
  return 0;
}

int32 edit_view_set_visible(void *view, int32 flag) {
  if (_host(view) != nullptr) host_view_set_hidden(_host(view), flag ? FALSE : TRUE);
  return 0;
}

int32 edit_view_set_content(void *view, const char *text) {
  host_text_set_text(_host(view), text);
  return 0;
}

// Copies as much of the text as _widget_utf8_fit allows and ends it with a zero byte. The zero
// goes behind the copied bytes, so a caller must have room for length + 1 bytes. If there is no
// text pointer, the buffer is left untouched and the answer is still 0.
int32 edit_view_get_content(void *view, char *buffer, int32 length) {
  const char *text = host_text_text(_host(view));
  if (text == nullptr || buffer == nullptr || length < 0) return 0;
  const int32 n = _widget_utf8_fit(text, static_cast<int32>(std::strlen(text)), length);
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  return 0;
}

// The keyboard follows the focus: showing it makes the control first responder, hiding it gives
// that up.
int32 edit_set_show_keyboard(void *view, int32 flag) {
  if (_host(view) == nullptr) return 0;
  if (flag) {
    host_text_become_first_responder(_host(view));
  } else {
    host_text_resign_first_responder(_host(view));
  }
  return 0;
}

// Only a single-line field takes a return key type; for a text view the call does nothing.
int32 ios_edit_set_keyboard_return_type(void *view, int32 type) {
  if (host_text_kind(_host(view)) == HOST_TEXT_FIELD) host_text_set_return_key(_host(view), type);
  return 0;
}

// A multi-line edit answers 1, as only TextFieldView has a begin handler. The added target reads
// the stored handler at each change, so a later call replaces it and null silences it.
int32 ios_set_edit_begin_handler(void *view, EDIT_HANDLER handler) {
  auto *tf = dynamic_cast<TextFieldView *>(_edit_view(view));
  if (tf == nullptr) return 1;
  tf->setiBhandler(handler);
  host_text_add_target(tf->hostView(), tf, TextFieldView::editTextChangInEditing, HOST_CONTROL_EVENT_EDITING_CHANGED);
  return 0;
}

// Works for both kinds of edit. The handler is only stored here; it runs when setReturnHandler is
// called on the view.
int32 ios_set_edit_return_handler(void *view, EDIT_HANDLER handler) {
  EditView *ev = _edit_view(view);
  if (ev == nullptr) return 1;
  ev->setiHandler(handler);
  return 0;
}
