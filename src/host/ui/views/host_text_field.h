// The toolkit's single-line text field over the host text control: the text or a grey
// prompt, a left view shown always, the left-view and prompt rects as overridable
// questions, no border, a return key that works only while the field holds text when asked so,
// and a text-did-change notice on the host centre after each user edit (none for program text).
// It answers the framework's text-input interface, so the root controller's calls reach it.
// Main thread only.
#pragma once

#include <memory>

#include "host/ui/views/host_controls.h"
#include "host/ui/views/host_text_input.h"

#define HOST_TEXT_DID_CHANGE_NOTIFICATION "UITextFieldTextDidChangeNotification"
#define HOST_TEXT_FIELD_MIN_FONT 8.0f

enum : int32 {
  HOST_RETURN_KEY_DEFAULT = 0,
  HOST_RETURN_KEY_GO = 1,
  HOST_KEYBOARD_DEFAULT = 0,
  HOST_KEYBOARD_URL = 3,
};

class HostTextField;

// The phone's defaults: every should- answers yes.
class HostTextFieldDelegate {
 public:
  virtual ~HostTextFieldDelegate() = default;
  virtual BOOL textFieldShouldBeginEditing(HostTextField *) { return TRUE; }
  virtual void textFieldDidBeginEditing(HostTextField *) {}
  virtual BOOL textFieldShouldReturn(HostTextField *) { return TRUE; }
  virtual void textFieldDidEndEditing(HostTextField *) {}
};

class HostTextField : public HostControl, public TextInputView {
 public:
  explicit HostTextField(const HOST_RECTF &frame);
  ~HostTextField() override;
  const char *className() const override { return "UITextField"; }

  std::string text() const;
  // From code: no notice.
  void setText(const std::string &text);
  const std::string &prompt() const { return prompt_; }
  void setPrompt(const std::string &text);
  void setFont(const HOST_FONT &font);
  const HOST_FONT &font() const { return font_; }
  // Shown always; the field keeps it.
  void setLeftView(std::unique_ptr<HostControl> view);
  HostControl *leftView() const { return left_.get(); }
  virtual HOST_RECTF leftViewRectForBounds(HOST_RECTF bounds);
  virtual HOST_RECTF promptRectForBounds(HOST_RECTF bounds);
  void setReturnKeyType(int32 type) { returnKey_ = type; }
  int32 returnKeyType() const { return returnKey_; }
  void setEnablesReturnKeyAutomatically(BOOL on) { autoReturn_ = on; }
  BOOL enablesReturnKeyAutomatically() const { return autoReturn_; }
  // Return does anything only while this answers TRUE.
  BOOL returnKeyEnabled() const;
  void setKeyboardType(int32 type) { keyboard_ = type; }
  int32 keyboardType() const { return keyboard_; }
  void setAdjustsFontSizeToFitWidth(BOOL on) {
    adjusts_ = on;
    refresh();
  }
  BOOL adjustsFontSizeToFitWidth() const { return adjusts_; }
  // The size the text shows at: the font's, or smaller (down to the minimum) while fitting the
  // width is asked and the text is wider.
  float shownFontSize() const { return shown_.font().points; }
  int32 borderStyle() const { return 0; }
  void setDelegate(HostTextFieldDelegate *delegate) { delegate_ = delegate; }
  BOOL isEditing() const;
  BOOL becomeFirstResponder();
  // The label showing the text or the prompt.
  HostLabel *shownLabel() { return &shown_; }

  // TextInputView.
  void resignFirstResponder() override;

  // Lays the left view and the shown label out again (after a frame change or an override).
  void layoutField();

 protected:
  void touches(int32 phase, float x, float y) override;

 private:
  static BOOL shouldBegin(HOST_VIEW *, void *user);
  static void didBegin(HOST_VIEW *, void *user);
  static BOOL shouldReturn(HOST_VIEW *, void *user);
  static void didEnd(HOST_VIEW *, void *user);
  static void edited(void *target, HOST_VIEW *, int32);
  void refresh();
  HostLabel shown_;
  std::unique_ptr<HostControl> left_;
  std::string prompt_;
  HOST_FONT font_;
  int32 returnKey_ = HOST_RETURN_KEY_DEFAULT;
  BOOL autoReturn_ = FALSE;
  int32 keyboard_ = HOST_KEYBOARD_DEFAULT;
  BOOL adjusts_ = FALSE;
  HostTextFieldDelegate *delegate_ = nullptr;
};
