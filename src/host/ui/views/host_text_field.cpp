// Text field.
#include "host/ui/views/host_text_field.h"

#include "host/core/host_notify.h"
#include "host/ui/views/host_text.h"

namespace {

constexpr uint32 kPromptGrey = 0xFFB3B3B3u;

}  // namespace

// The static callbacks receive this object back as their user or target pointer, so one control
// serves one field object for life.
HostTextField::HostTextField(const HOST_RECTF &frame)
    : HostControl(frame), shown_(HOST_RECTF{0, 0, frame.width, frame.height}), font_(host_system_font(17)) {
  host_text_enable(view(), HOST_TEXT_FIELD);
  HOST_TEXT_DELEGATE d{};
  d.should_begin = &HostTextField::shouldBegin;
  d.did_begin = &HostTextField::didBegin;
  d.should_return = &HostTextField::shouldReturn;
  d.did_end = &HostTextField::didEnd;
  host_text_set_delegate(view(), &d, this);
  host_text_add_target(view(), this, &HostTextField::edited, HOST_CONTROL_EVENT_EDITING_CHANGED);
  host_view_add_subview(view(), shown_.view());
  // Virtual calls made here reach this class's own rect methods, so a subclass that overrides them
  // must call layoutField() again once it is built.
  layoutField();
}

HostTextField::~HostTextField() {
  // Resigning tells did-end: nobody listens any more.
  host_text_set_delegate(view(), nullptr, nullptr);
  delegate_ = nullptr;
  if (host_text_is_editing(view())) host_text_resign_first_responder(view());
  // The label and the left view are destroyed after this body ends, so their views leave the tree
  // first.
  host_view_remove_from_superview(shown_.view());
  if (left_ != nullptr) host_view_remove_from_superview(left_->view());
}

std::string HostTextField::text() const {
  const char *t = host_text_text(view());
  return t != nullptr ? t : "";
}

void HostTextField::setText(const std::string &text) {
  host_text_set_text(view(), text.c_str());
  // Program text raises no editing event, so edited() does not run and the label must be brought
  // up to date here.
  refresh();
}

void HostTextField::setPrompt(const std::string &text) {
  prompt_ = text;
  refresh();
}

void HostTextField::setFont(const HOST_FONT &font) {
  font_ = font;
  host_text_set_font_size(view(), font.points);
  refresh();
}

void HostTextField::setLeftView(std::unique_ptr<HostControl> view) {
  // The old view is taken out while left_ still owns its control; the assignment below then
  // destroys that control.
  if (left_ != nullptr) host_view_remove_from_superview(left_->view());
  left_ = std::move(view);
  if (left_ != nullptr) {
    host_view_set_user_interaction(left_->view(), FALSE);
    host_view_add_subview(this->view(), left_->view());
  }
  layoutField();
}

// Keeps the left view's own size, puts it at the left edge and centres it vertically: 20 points
// high in a 40 point field gives y = 10.
HOST_RECTF HostTextField::leftViewRectForBounds(HOST_RECTF bounds) {
  HOST_RECTF f{};
  if (left_ != nullptr) host_view_frame_f(left_->view(), &f);
  return HOST_RECTF{0, (bounds.height - f.height) / 2, f.width, f.height};
}

// Starts where the left view ends: with one 30 wide in a 200 wide field, x is 30 and the width
// 170. Asking through the virtual method lets an overridden left rect move the text too.
HOST_RECTF HostTextField::promptRectForBounds(HOST_RECTF bounds) {
  const HOST_RECTF left = left_ != nullptr ? leftViewRectForBounds(bounds) : HOST_RECTF{0, 0, 0, 0};
  const float x = left.x + left.width;
  return HOST_RECTF{x, 0, bounds.width - x, bounds.height};
}

void HostTextField::layoutField() {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  const HOST_RECTF bounds{0, 0, f.width, f.height};
  if (left_ != nullptr) {
    const HOST_RECTF l = leftViewRectForBounds(bounds);
    host_view_set_frame_f(left_->view(), &l);
  }
  const HOST_RECTF p = promptRectForBounds(bounds);
  // The label needs its new frame before refresh(), which measures the text against the label's
  // width.
  host_view_set_frame_f(shown_.view(), &p);
  refresh();
}

void HostTextField::refresh() {
  const std::string t = text();
  // Each refresh starts again from font_, so text that was shrunk grows back when it gets shorter.
  // The size falls a point at a time and stops before going under the minimum: 17 can reach 8,
  // while 8.5 stays. The prompt is never shrunk.
  HOST_FONT shown = font_;
  if (adjusts_ && !t.empty()) {
    HOST_RECTF f{};
    host_view_frame_f(shown_.view(), &f);
    while (shown.points - 1.0f >= HOST_TEXT_FIELD_MIN_FONT && host_font_text_width(shown, t) > f.width) shown.points -= 1.0f;
  }
  shown_.setFont(shown);
  shown_.setText(t.empty() ? prompt_ : t);
  shown_.setTextColor(t.empty() ? kPromptGrey : 0xFF000000u);
}

BOOL HostTextField::returnKeyEnabled() const { return !autoReturn_ || !text().empty() ? TRUE : FALSE; }

BOOL HostTextField::isEditing() const { return host_text_is_editing(view()); }

BOOL HostTextField::becomeFirstResponder() {
  // Success alone is not enough: did-begin runs inside the call and may already have ended the
  // editing.
  return host_text_become_first_responder(view()) == 0 && isEditing() ? TRUE : FALSE;
}

void HostTextField::resignFirstResponder() { host_text_resign_first_responder(view()); }

void HostTextField::touches(int32 phase, float, float) { host_text_touch(view(), phase); }

BOOL HostTextField::shouldBegin(HOST_VIEW *, void *user) {
  auto *f = static_cast<HostTextField *>(user);
  return f->delegate_ != nullptr ? f->delegate_->textFieldShouldBeginEditing(f) : TRUE;
}

void HostTextField::didBegin(HOST_VIEW *, void *user) {
  auto *f = static_cast<HostTextField *>(user);
  if (f->delegate_ != nullptr) f->delegate_->textFieldDidBeginEditing(f);
}

BOOL HostTextField::shouldReturn(HOST_VIEW *, void *user) {
  auto *f = static_cast<HostTextField *>(user);
  // With the return key off the delegate is not even asked.
  if (!f->returnKeyEnabled()) return FALSE;
  return f->delegate_ != nullptr ? f->delegate_->textFieldShouldReturn(f) : TRUE;
}

void HostTextField::didEnd(HOST_VIEW *, void *user) {
  auto *f = static_cast<HostTextField *>(user);
  if (f->delegate_ != nullptr) f->delegate_->textFieldDidEndEditing(f);
}

void HostTextField::edited(void *target, HOST_VIEW *, int32) {
  auto *f = static_cast<HostTextField *>(target);
  // The label is updated before the notice goes out, so observers find the field already showing
  // the new text.
  f->refresh();
  host_nc_post(HOST_TEXT_DID_CHANGE_NOTIFICATION, f, nullptr);
}
