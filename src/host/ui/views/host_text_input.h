// What the root view controller asks of any native text input it is the delegate of: the
// framework's edit views give their edit widget, plain host fields answer NULL. Declared here so
// host fields and framework edit views share it without the host reaching up into the framework.
#pragma once

struct tagWIDGET;

class TextInputView {
 public:
  virtual ~TextInputView() = default;
  virtual struct tagWIDGET *getiEdit() { return nullptr; }
  virtual void setBeginHandler(struct tagWIDGET *) {}
  virtual void setReturnHandler(struct tagWIDGET *) {}
  virtual void resignFirstResponder() {}
};
