// The subtitle font screen behind the subtitle menu's first four rows: one class for the size
// (a slider), the face and the colour (pickers) and the vertical position (up and down buttons),
// each with a preview label, each choice stored at once in the settings file. Main thread only.
#pragma once

#include <memory>

#include "host/ui/window/host_screen_controller.h"

enum : int32 {
  FONT_VIEW_SIZE = 0,
  FONT_VIEW_FACE = 1,
  FONT_VIEW_COLOR = 2,
  FONT_VIEW_POSITION = 3,
  FONT_SIZE_MIN = 15,
  FONT_SIZE_MAX = 50,
  FONT_FACE_COUNT = 3,
  FONT_COLOR_COUNT = 7,
  FONT_PREVIEW_FACE_PT = 30,
};

#define FONT_PREVIEW_TEXT "预览字体效果:\r\nFont effect previews"

class FontSettingViewController : public HostScreenController, public HostPickerViewDataSource {
 public:
  FontSettingViewController();
  ~FontSettingViewController() override;
  int32 viewType() const { return viewType_; }
  void setViewType(int32 type) { viewType_ = type; }
  void loadView() override;

  void constructSizeSettingViewType();
  void constructFontCategorySettingViewType();
  void constructSubtitleYPositionType();
  void changeSize(HostSlider *slider);
  void upButtonPress();
  void downButtonPress();
  // The preview area shows the 320-point-high screen as 182 points from y = 20, in float and
  // truncated toward zero both ways.
  static int32 screenPositionToViewPosition(int32 s);
  static int32 viewPositionToScreenPosition(int32 v);
  // FALSE (none) outside the rows.
  static BOOL getFontFromEnum(int32 face, HOST_FONT *out);
  static BOOL getColorFromEnum(int32 color, uint32 *argb);

  int32 numberOfRowsInComponent(HostPickerView *, int32) override;
  float rowHeightForComponent(HostPickerView *, int32) override { return 50.0f; }
  float widthForComponent(HostPickerView *, int32) override { return 320.0f; }
  std::unique_ptr<HostControl> viewForRow(HostPickerView *, int32 row, int32) override;
  void didSelectRow(HostPickerView *, int32 row, int32) override;

  HostLabel *fontLabel() { return fontLabel_.get(); }
  int32 currentViewPosision() const { return currentViewPosision_; }
  HostSlider *slider() { return slider_.get(); }
  HostPickerView *picker() { return picker_.get(); }
  HostButton *upButton() { return up_.get(); }
  HostButton *downButton() { return down_.get(); }

 private:
  void applyFace(int32 face);
  void applyColor(int32 color);
  int32 viewType_ = FONT_VIEW_SIZE;
  int32 currentViewPosision_ = 0;
  std::unique_ptr<HostLabel> fontLabel_;
  std::unique_ptr<HostImageView> background_, frame_, hint_;
  std::unique_ptr<HostSlider> slider_;
  std::unique_ptr<HostPickerView> picker_;
  std::unique_ptr<HostButton> up_, down_;
};

// The subtitle menu's rows 0 to 3 open this screen with the row as its type.
std::unique_ptr<HostScreenController> font_setting_screen(int32 viewType);
