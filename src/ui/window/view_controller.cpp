// Root view controller: rotation answers and the edit rectangle of the input being edited.
#include "ui/window/view_controller.h"

#include "host/core/host_screen.h"
#include "ui/base/eui_module.h"
#include "ui/window/delegate_internal.h"
#include "ui/view/corvane_view.h"
#include "ui/view/widget.h"

// Creates the root view on the first call of view() and deletes it with the controller, hands
// rotation questions to the running application delegate, and tracks the input being edited. The
// begin callbacks store the input and record its edit widget's rectangle; the end callbacks clear
// the pointer, which is borrowed and not deleted here.
ViewController::~ViewController() { delete view_; }

CorvaneView *ViewController::view() {
  if (view_ == nullptr) {
    HOST_FRAME frame{};
    host_application_frame(&frame);
    view_ = CorvaneView::initWithFrame(frame);
  }
  return view_;
}

BOOL ViewController::shouldAutorotateToInterfaceOrientation(int32 orientation) {
  return corvane_delegate_should_orientation(orientation);
}

void ViewController::_record_edit_rect(TextInputView *input) {
  WIDGET *edit = input->getiEdit();
  // An input without an edit widget leaves editRect_ at its former value.
  if (edit != nullptr) get_widget_rect(edit, &editRect_);
}

BOOL ViewController::textFieldShouldBeginEditing(TextInputView *field) {
  if (field != nullptr && field->getiEdit() != nullptr) field->setBeginHandler(field->getiEdit());
  return TRUE;
}

void ViewController::textFieldDidBeginEditing(TextInputView *field) {
  if (field == nullptr) return;
  activeField_ = field;
  _record_edit_rect(field);
}

BOOL ViewController::textFieldShouldReturn(TextInputView *field) {
  if (field == nullptr) return TRUE;
  field->resignFirstResponder();
  if (field->getiEdit() != nullptr) field->setReturnHandler(field->getiEdit());
  return TRUE;
}

void ViewController::textFieldDidEndEditing(TextInputView *) {
  activeField_ = nullptr;
  // Only the origin goes back to 0; the rest of the rectangle keeps what the last edit recorded.
  editRect_.left = 0;
  editRect_.top = 0;
}

void ViewController::textViewDidBeginEditing(TextInputView *view) {
  activeTextView_ = view;
  if (view != nullptr) _record_edit_rect(view);
}

void ViewController::textViewDidEndEditing(TextInputView *) {
  activeTextView_ = nullptr;
  editRect_.left = 0;
  editRect_.top = 0;
}
