// The toolkit's plain controls over host views: a label drawn by the text engine, an image view,
// a switch and a custom button. Each control owns its host view (view()), which callers place in
// the tree; the control goes with its C++ object. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ui/views/host_view.h"

enum : int32 {
  HOST_ALIGN_LEFT = 0,
  HOST_ALIGN_CENTER = 1,
  HOST_ALIGN_RIGHT = 2,
  HOST_FONT_WEIGHT_REGULAR = 400,
  HOST_FONT_WEIGHT_BOLD = 700,
};

// The system font: the font folder's default face at a size in points, regular or bold.
typedef struct tagHOST_FONT {
  float points;
  int32 weight;
  BOOL italic;
} HOST_FONT;

HOST_FONT host_system_font(float points);
HOST_FONT host_bold_system_font(float points);
// The width in points of the text on one line in the font.
float host_font_text_width(const HOST_FONT &font, const std::string &text);

class HostControl {
 public:
  virtual ~HostControl();
  HostControl(const HostControl &) = delete;
  HostControl &operator=(const HostControl &) = delete;
  HOST_VIEW *view() const { return view_; }
  int32 tag() const { return tag_; }
  void setTag(int32 tag) { tag_ = tag; }
  // The control a host view belongs to, or NULL for a view made elsewhere.
  static HostControl *ofView(const HOST_VIEW *view);
  virtual const char *className() const = 0;

 protected:
  explicit HostControl(const HOST_RECTF &frame);
  virtual void draw(SD_BITMAP *, float) {}
  virtual void touches(int32, float, float) {}
  void setNeedsDisplay() { host_view_set_needs_display(view_, nullptr); }

 private:
  static void drawThunk(HOST_VIEW *view, void *owner, const HOST_RECTF *dirty);
  static void touchesThunk(HOST_VIEW *view, void *owner, int32 phase, const struct tagHOST_TOUCH_EVENT *event);
  HOST_VIEW *view_ = nullptr;
  int32 tag_ = 0;
};

// The control with the tag in the tree under root (root itself included), depth first; NULL when
// none.
HostControl *host_control_with_tag(HOST_VIEW *root, int32 tag);

// A plain view holding others; touches pass through it unless it is made interactive.
class HostPlainView : public HostControl {
 public:
  explicit HostPlainView(const HOST_RECTF &frame) : HostControl(frame) { host_view_set_user_interaction(view(), FALSE); }
  const char *className() const override { return "UIView"; }
};

// A label: "\r\n" and "\n" break lines; 0 lines wraps without limit, 1 keeps one line. Touches
// pass through it (no user interaction), as the phone's labels do.
class HostLabel : public HostControl {
 public:
  explicit HostLabel(const HOST_RECTF &frame);
  const char *className() const override { return "UILabel"; }
  const std::string &text() const { return text_; }
  void setText(const std::string &text);
  const HOST_FONT &font() const { return font_; }
  void setFont(const HOST_FONT &font);
  // 0xAARRGGBB.
  uint32 textColor() const { return textColor_; }
  void setTextColor(uint32 argb);
  int32 textAlignment() const { return alignment_; }
  void setTextAlignment(int32 alignment);
  int32 numberOfLines() const { return lines_; }
  void setNumberOfLines(int32 lines);
  // The width of the text on one line, in points.
  float textWidth() const;

 protected:
  void draw(SD_BITMAP *store, float scale) override;

 private:
  void keepInk();
  std::string text_;
  HOST_FONT font_;
  uint32 textColor_ = 0xFF000000u;
  int32 alignment_ = HOST_ALIGN_LEFT;
  int32 lines_ = 1;
};

// A read-only text view: the label's font and colour, laid out as the phone's text view lays out
// its text: from the top, HOST_TEXT_VIEW_INSET points in from each side, lines ending between words.
constexpr float HOST_TEXT_VIEW_INSET = 8.0f;
class HostTextView : public HostLabel {
 public:
  explicit HostTextView(const HOST_RECTF &frame) : HostLabel(frame) { setNumberOfLines(0); }
  const char *className() const override { return "UITextView"; }
  BOOL isEditable() const { return FALSE; }

 protected:
  void draw(SD_BITMAP *store, float scale) override;
};

// The text with a line feed where each line ends at width: between words, or between two characters
// of a script without spaces; a word wider than width alone is left for the painter to cut. measure
// gives a piece's width.
std::string host_wrap_words(const std::string &text, int32 width,
                            const std::function<int32(const std::string &)> &measure);

// An image view scaling its picture to fill. A PNG named "<name>.png" is read from
// "<name>@2x.png" first on a scale-2 screen; PNG, BMP and JPEG are read by the graphics loader. A
// missing file leaves the view empty. Views showing the same unchanged file share one picture.
class HostImageView : public HostControl {
 public:
  explicit HostImageView(const HOST_RECTF &frame);
  ~HostImageView() override;
  const char *className() const override { return "UIImageView"; }
  // FALSE when nothing could be read (the view shows nothing).
  BOOL setImagePath(const std::string &path);
  // A copy of the bitmap is kept.
  BOOL setImageBitmap(const SD_BITMAP *bitmap);
  const SD_BITMAP *image() const { return image_.get(); }
  // The file the picture came from; empty without one.
  const std::string &loadedPath() const { return loadedPath_; }

 protected:
  void draw(SD_BITMAP *store, float scale) override;

 private:
  std::shared_ptr<const SD_BITMAP> image_;
  std::string loadedPath_;
};

// The file an image path reads at the screen's scale: "<name>@2x.<ext>" when the scale is 2 and
// it exists, else the path itself.
std::string host_image_file_for_scale(const std::string &path, int32 scale);

// A switch: a tap toggles it and tells value-changed; setOn from code tells nothing.
class HostSwitch : public HostControl {
 public:
  explicit HostSwitch(const HOST_RECTF &frame);
  const char *className() const override { return "UISwitch"; }
  BOOL isOn() const { return on_; }
  void setOn(BOOL on);
  std::function<void(HostSwitch *)> onValueChanged;

 protected:
  void draw(SD_BITMAP *store, float scale) override;
  void touches(int32 phase, float x, float y) override;

 private:
  BOOL on_ = FALSE;
};

enum : int32 { HOST_CONTROL_STATE_NORMAL = 0, HOST_CONTROL_STATE_HIGHLIGHTED = 1, HOST_CONTROL_STATE_SELECTED = 2 };

// A custom button: one image per state, a title label, highlighted while a finger is on it and
// touch-up-inside when it lifts inside.
class HostButton : public HostControl {
 public:
  explicit HostButton(const HOST_RECTF &frame);
  ~HostButton() override;
  const char *className() const override { return "UIButton"; }
  void setImagePath(const std::string &path, int32 state);
  void setTitle(const std::string &title);
  HostLabel *titleLabel() { return &title_; }
  BOOL isHighlighted() const { return highlighted_; }
  BOOL isSelected() const { return selected_; }
  void setSelected(BOOL selected);
  // The state whose image shows now (highlighted falls back to normal without its own).
  int32 shownState() const;
  std::function<void(HostButton *)> onTouchUpInside;
  // A way back: Escape presses the button while it is on screen (until the button goes).
  void setPressedByEscape();

 protected:
  void touches(int32 phase, float x, float y) override;

 private:
  void refresh();
  static BOOL _escape(int32 key, void *self);
  BOOL escape_ = FALSE;
  HostImageView image_;
  HostLabel title_;
  std::string paths_[3];
  BOOL highlighted_ = FALSE;
  BOOL selected_ = FALSE;
};

#define HOST_SLIDER_MOVE_MS 200    // the thumb's glide to a value set animated
#define HOST_PICKER_SCROLL_MS 300  // the rows' scroll to a row selected animated

// A slider: a value between minimum and maximum, dragged along its width; every move while the
// finger is down tells value-changed (continuous), the value clamped. Set from code: no event.
class HostSlider : public HostControl {
 public:
  explicit HostSlider(const HOST_RECTF &frame);
  ~HostSlider() override;
  const char *className() const override { return "UISlider"; }
  float minimumValue() const { return min_; }
  float maximumValue() const { return max_; }
  void setMinimumValue(float v);
  void setMaximumValue(float v);
  float value() const { return value_; }
  // Animated or not, the value is there at once; animated, the thumb glides to it where the
  // display animates (at once headless). A new value or a touch ends a glide first.
  void setValue(float value, BOOL animated);
  std::function<void(HostSlider *)> onValueChanged;

 protected:
  void draw(SD_BITMAP *store, float scale) override;
  void touches(int32 phase, float x, float y) override;

 private:
  float clamp(float v) const;
  void settle();
  static void glide(HOST_VIEW *view, float progress, void *user);
  float min_ = 0, max_ = 1, value_ = 0;
  float shown_ = 0, from_ = 0;  // where the thumb is drawn; where its glide began
};

class HostPickerView;

// The picker's data source and delegate, with the phone's default answers.
class HostPickerViewDataSource {
 public:
  virtual ~HostPickerViewDataSource() = default;
  virtual int32 numberOfComponentsInPickerView(HostPickerView *) { return 1; }
  virtual int32 numberOfRowsInComponent(HostPickerView *, int32) = 0;
  // Below 0: the default (44 points high, the picker's width).
  virtual float rowHeightForComponent(HostPickerView *, int32) { return -1.0f; }
  virtual float widthForComponent(HostPickerView *, int32) { return -1.0f; }
  // The row's view; the picker keeps it. NULL shows nothing.
  virtual std::unique_ptr<HostControl> viewForRow(HostPickerView *, int32, int32) { return nullptr; }
  virtual void didSelectRow(HostPickerView *, int32, int32) {}
};

// A picker of one component: its rows scroll past a centre line; a drag snaps to the nearest row
// and then tells did-select once.
class HostPickerView : public HostControl {
 public:
  explicit HostPickerView(const HOST_RECTF &frame);
  ~HostPickerView() override;
  const char *className() const override { return "UIPickerView"; }
  void setDataSource(HostPickerViewDataSource *source);
  void reloadAllComponents();
  // From code: no did-select. The row is selected at once; animated, the rows scroll to it where
  // the display animates (at once headless). A new selection, a reload or a drag ends a scroll
  // first.
  void selectRow(int32 row, int32 component, BOOL animated);
  int32 selectedRowInComponent(int32 component) const;
  BOOL showsSelectionIndicator() const { return indicator_; }
  void setShowsSelectionIndicator(BOOL on);
  int32 numberOfRows() const { return static_cast<int32>(rows_.size()); }
  HostControl *viewForRow(int32 row) const;
  float rowHeight() const { return rowHeight_; }
  // The centre line's y in the picker's points.
  float centreY() const;

 protected:
  void draw(SD_BITMAP *store, float scale) override;
  void touches(int32 phase, float x, float y) override;

 private:
  void place(BOOL animated = FALSE);
  HostPickerViewDataSource *source_ = nullptr;
  std::vector<std::unique_ptr<HostControl>> rows_;
  HOST_VIEW *strip_ = nullptr;
  float rowHeight_ = 44.0f;
  float offset_ = 0;  // of row 0's top above the centre row's top
  float dragY_ = 0, dragOffset_ = 0;
  int32 selected_ = 0;
  BOOL indicator_ = FALSE;
};

class HostAlertView;

// The alert's delegate, with the phone's default answer.
class HostAlertViewDelegate {
 public:
  virtual ~HostAlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(HostAlertView *, int32) {}
};

// An alert: modal over everything in the key window (a dimming cover that takes every touch),
// a title, a message and its buttons, the cancel button first (index 0). A tap on a button hides
// the alert, then tells the delegate the index. Shown, it keeps every key from the screens below,
// and Return presses its first button, the phone's default.
class HostAlertView : public HostControl {
 public:
  HostAlertView(const std::string &title, const std::string &message, HostAlertViewDelegate *delegate,
                const std::string &cancelButtonTitle, const std::vector<std::string> &otherButtonTitles);
  ~HostAlertView() override;
  const char *className() const override { return "UIAlertView"; }
  void show();
  BOOL isVisible() const;
  int32 numberOfButtons() const { return static_cast<int32>(buttons_.size()); }
  HostButton *buttonAt(int32 index) const;
  const std::string &title() const { return titleLabel_.text(); }
  const std::string &message() const { return messageLabel_.text(); }
  void setDelegate(HostAlertViewDelegate *delegate) { delegate_ = delegate; }

 private:
  void clicked(int32 index);
  static BOOL _key(int32 key, void *self);
  HostPlainView box_;
  HostLabel titleLabel_;
  HostLabel messageLabel_;
  std::vector<std::unique_ptr<HostButton>> buttons_;
  HostAlertViewDelegate *delegate_;
};
