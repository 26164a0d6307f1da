// The root view controller: its view is the root view; it answers rotation questions through the
// application delegate and is the delegate of every text field and text view.
#pragma once

#include "host/ui/views/host_text_input.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

struct tagWIDGET;
class CorvaneView;

class ViewController {
 public:
  ViewController() = default;
  ~ViewController();
  ViewController(const ViewController &) = delete;
  ViewController &operator=(const ViewController &) = delete;

  // Loads the view on first use: a root view the size of the application frame.
  CorvaneView *view();
  BOOL shouldAutorotateToInterfaceOrientation(int32 orientation);
  void willRotateToInterfaceOrientation(int32, double) {}
  void didAnimateFirstHalfOfRotationToInterfaceOrientation(int32) {}
  void didRotateFromInterfaceOrientation(int32) {}

  BOOL textFieldShouldBeginEditing(TextInputView *field);
  void textFieldDidBeginEditing(TextInputView *field);
  BOOL textFieldShouldReturn(TextInputView *field);
  void textFieldDidEndEditing(TextInputView *field);
  BOOL textFieldShouldClear(TextInputView *) { return TRUE; }
  BOOL textFieldShouldEndEditing(TextInputView *) { return TRUE; }
  void textViewDidBeginEditing(TextInputView *view);
  void textViewDidEndEditing(TextInputView *view);

  TextInputView *activeField() const { return activeField_; }
  void setActiveField(TextInputView *f) { activeField_ = f; }
  TextInputView *activeTextView() const { return activeTextView_; }
  void setActiveTextView(TextInputView *v) { activeTextView_ = v; }
  SD_RECT editRect() const { return editRect_; }
  void setEditRect(const SD_RECT &r) { editRect_ = r; }

 private:
  void _record_edit_rect(TextInputView *input);
  TextInputView *activeField_ = nullptr;
  TextInputView *activeTextView_ = nullptr;
  SD_RECT editRect_{};
  CorvaneView *view_ = nullptr;
};
