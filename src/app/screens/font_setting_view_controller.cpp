// The subtitle font screen.
#include "app/screens/font_setting_view_controller.h"

#include "app/screens/orvel_utility.h"

namespace {

// Shows a preview label and the control that changes one subtitle setting, chosen by the view type
// given before loading. loadView reads the stored settings, builds the preview, then calls the
// builder for that type. Slider, picker and button events come back to this class, which updates
// the label and writes the new value to the settings file in the same call, so there is no
// separate save step. The row numbers of the pickers are the stored values themselves, so
// reordering these tables would change what saved settings mean.
constexpr uint32 kColors[FONT_COLOR_COUNT] = {0xFFFFFFFFu, 0xFF000000u, 0xFF808080u, 0xFFFF0000u,
                                              0xFFFFFF00u, 0xFF0000FFu, 0xFF00FF00u};
// The order must match getFontFromEnum, where 1 is the bold font and 2 sets the italic flag.
const char *const kFaceTexts[FONT_FACE_COUNT] = {"默认", "粗体", "斜体"};
constexpr float kPickerHeight = 216.0f;

std::string _image(const char *name) { return OrvelUtility::getImagePath(name, "setting"); }

int32 _size() { return get_int_value("UIFontSizeKey", ORVEL_SETTING_FILE); }

}  // namespace

std::unique_ptr<HostScreenController> font_setting_screen(int32 viewType) {
  auto screen = std::make_unique<FontSettingViewController>();
  // The type has to be in place before loadView runs, because loadView picks the control by it
  // just once.
  screen->setViewType(viewType);
  return screen;
}

FontSettingViewController::FontSettingViewController() = default;

FontSettingViewController::~FontSettingViewController() {
  // The picker holds a bare pointer to this screen as its data source, so it is cleared while the
  // screen is still whole.
  if (picker_ != nullptr) picker_->setDataSource(nullptr);
}

int32 FontSettingViewController::screenPositionToViewPosition(int32 s) {
  // For example 220 gives 220 / 320 * 182 + 20 = 145.125, kept as 145.
  return static_cast<int32>(static_cast<float>(s) / 320.0f * 182.0f + 20.0f);
}

int32 FontSettingViewController::viewPositionToScreenPosition(int32 v) {
  // Both directions truncate, so a round trip may lose a point: 145 gives 125 * 320 / 182 =
  // 219.78, stored as 219, though it came from 220.
  return static_cast<int32>(static_cast<float>(v - 20) * 320.0f / 182.0f);
}

BOOL FontSettingViewController::getFontFromEnum(int32 face, HOST_FONT *out) {
  if (face < 0 || face >= FONT_FACE_COUNT) return FALSE;
  HOST_FONT f = face == 1 ? host_bold_system_font(FONT_PREVIEW_FACE_PT) : host_system_font(FONT_PREVIEW_FACE_PT);
  f.italic = face == 2 ? TRUE : FALSE;
  // A null out only asks whether the row exists; on FALSE the caller's font is left untouched.
  if (out != nullptr) *out = f;
  return TRUE;
}

BOOL FontSettingViewController::getColorFromEnum(int32 color, uint32 *argb) {
  if (color < 0 || color >= FONT_COLOR_COUNT) return FALSE;
  if (argb != nullptr) *argb = kColors[color];
  return TRUE;
}

void FontSettingViewController::loadView() {
  const int32 s = _size();
  currentViewPosision_ = screenPositionToViewPosition(get_int_value("UISubtitleYPositionKey", ORVEL_SETTING_FILE));
  const HOST_RECTF all{0, 0, 320, 367};
  HOST_VIEW *v = nullptr;
  host_view_create_f(&all, &v);
  // The builders called below add their controls to view_, so the view has to be set before them.
  setView(v);
  host_view_set_background_color(v, 0xFF808080u);
  background_ = std::make_unique<HostImageView>(all);
  background_->setImagePath(_image("SettingBg.png"));
  host_view_add_subview(v, background_->view());
  fontLabel_ = std::make_unique<HostLabel>(HOST_RECTF{15, 10, 290, 100});
  fontLabel_->setText(FONT_PREVIEW_TEXT);
  fontLabel_->setNumberOfLines(2);
  fontLabel_->setTextColor(0xFFFFFFFFu);
  fontLabel_->setFont(host_system_font(static_cast<float>(s)));
  fontLabel_->setTextAlignment(HOST_ALIGN_LEFT);
  if (viewType_ == FONT_VIEW_POSITION) {
    frame_ = std::make_unique<HostImageView>(HOST_RECTF{22, 20, 276, 182});
    frame_->setImagePath(_image("FontSettingScreenBg.png"));
    // The label's top sits two font sizes above the position, one for each line of the preview:
    // position 145 with size 30 gives y = 85. _store_position repeats this formula, so the two
    // must change together.
    const HOST_RECTF at{25, static_cast<float>(currentViewPosision_ - 2 * s), 270, 100};
    host_view_set_frame_f(fontLabel_->view(), &at);
  } else {
    frame_ = std::make_unique<HostImageView>(HOST_RECTF{10, 10, 302, 115});
    frame_->setImagePath(_image("FontSettingSmallBg.png"));
  }
  host_view_add_subview(v, frame_->view());
  if (viewType_ == FONT_VIEW_SIZE) constructSizeSettingViewType();
  if (viewType_ == FONT_VIEW_FACE || viewType_ == FONT_VIEW_COLOR) constructFontCategorySettingViewType();
  if (viewType_ == FONT_VIEW_POSITION) constructSubtitleYPositionType();
  // Added last so that the text lies over the frame picture. The label itself is made before the
  // builders run, since applyFace and applyColor already write to it.
  host_view_add_subview(v, fontLabel_->view());
}

void FontSettingViewController::constructSizeSettingViewType() {
  slider_ = std::make_unique<HostSlider>(HOST_RECTF{10, 200, 300, 83});
  slider_->setMinimumValue(FONT_SIZE_MIN);
  slider_->setMaximumValue(FONT_SIZE_MAX);
  slider_->setValue(static_cast<float>(_size()), TRUE);
  // Attached after setValue, so showing the stored size cannot write it back through changeSize.
  slider_->onValueChanged = [this](HostSlider *s) { changeSize(s); };
  host_view_add_subview(view_, slider_->view());
  hint_ = std::make_unique<HostImageView>(HOST_RECTF{128, 205, 64, 22});
  hint_->setImagePath(_image("sliderHint.png"));
  host_view_add_subview(view_, hint_->view());
}

void FontSettingViewController::changeSize(HostSlider *slider) {
  fontLabel_->setFont(host_system_font(slider->value()));
  // The preview follows the slider's fraction but the file keeps whole points: 23.8 is shown as
  // 23.8 and stored as 23.
  set_int_value(static_cast<int32>(slider->value()), "UIFontSizeKey", ORVEL_SETTING_FILE);
}

void FontSettingViewController::applyFace(int32 face) {
  HOST_FONT f{};
  // A row outside the table, such as the -1 of a missing key, falls back to the plain system font
  // at 17.
  fontLabel_->setFont(getFontFromEnum(face, &f) ? f : host_system_font(17));
}

void FontSettingViewController::applyColor(int32 color) {
  uint32 argb = 0;
  // The fallback for an unknown row is opaque black, which differs from row 0, white.
  fontLabel_->setTextColor(getColorFromEnum(color, &argb) ? argb : 0xFF000000u);
}

void FontSettingViewController::constructFontCategorySettingViewType() {
  int32 row = 0;
  if (viewType_ == FONT_VIEW_COLOR) {
    row = get_int_value("UIFontColorKey", ORVEL_SETTING_FILE);
    applyColor(row);
  } else {
    row = get_int_value("UIFontTypeKey", ORVEL_SETTING_FILE);
    applyFace(row);
  }
  picker_ = std::make_unique<HostPickerView>(HOST_RECTF{0, 205, 320, kPickerHeight});
  picker_->setShowsSelectionIndicator(TRUE);
  // The picker gets its row count and row views from this screen, so the source is set before a
  // row is selected.
  picker_->setDataSource(this);
  picker_->selectRow(row, 0, TRUE);
  host_view_add_subview(view_, picker_->view());
}

int32 FontSettingViewController::numberOfRowsInComponent(HostPickerView *, int32) {
  // The picker is built only for the face and colour types, so anything but colour means faces
  // here.
  return viewType_ == FONT_VIEW_COLOR ? FONT_COLOR_COUNT : FONT_FACE_COUNT;
}

std::unique_ptr<HostControl> FontSettingViewController::viewForRow(HostPickerView *, int32 row, int32) {
  auto label = std::make_unique<HostLabel>(HOST_RECTF{0, 0, 320, 50});
  label->setTextAlignment(HOST_ALIGN_CENTER);
  if (viewType_ == FONT_VIEW_COLOR) {
    uint32 argb = 0;
    // A colour row has no text, its background is the sample; a row outside the table stays a
    // blank label.
    if (getColorFromEnum(row, &argb)) host_view_set_background_color(label->view(), argb);
  } else if (row >= 0 && row < FONT_FACE_COUNT) {
    label->setText(kFaceTexts[row]);
  }
  return label;
}

void FontSettingViewController::didSelectRow(HostPickerView *, int32 row, int32) {
  if (viewType_ == FONT_VIEW_COLOR) {
    set_int_value(row, "UIFontColorKey", ORVEL_SETTING_FILE);
    applyColor(row);
  } else {
    set_int_value(row, "UIFontTypeKey", ORVEL_SETTING_FILE);
    applyFace(row);
  }
}

void FontSettingViewController::constructSubtitleYPositionType() {
  down_ = OrvelUtility::getImageButton(HOST_RECTF{10, 220, 135, 47}, "downButton.png", "downButtonPress.png", "setting",
                                       [this] { downButtonPress(); });
  up_ = OrvelUtility::getImageButton(HOST_RECTF{170, 220, 135, 47}, "upButton.png", "upButtonPress.png", "setting",
                                     [this] { upButtonPress(); });
  host_view_add_subview(view_, down_->view());
  host_view_add_subview(view_, up_->view());
}

namespace {

void _store_position(FontSettingViewController *screen, int32 v) {
  set_int_value(FontSettingViewController::viewPositionToScreenPosition(v), "UISubtitleYPositionKey",
                ORVEL_SETTING_FILE);
  HOST_RECTF f{};
  host_view_frame_f(screen->fontLabel()->view(), &f);
  // Only y changes, the rest of the frame is kept as read. v is in preview points, while the file
  // gets screen points.
  f.y = static_cast<float>(v - 2 * _size());
  host_view_set_frame_f(screen->fontLabel()->view(), &f);
  host_view_set_needs_display(screen->fontLabel()->view(), nullptr);
}

}  // namespace

void FontSettingViewController::downButtonPress() {
  // Screen position 280 is 179 in the preview. A press moves one preview point, and a value
  // already at or past the limit is set to the limit.
  const int32 limit = screenPositionToViewPosition(280);
  currentViewPosision_ = currentViewPosision_ < limit ? currentViewPosision_ + 1 : limit;
  _store_position(this, currentViewPosision_);
}

void FontSettingViewController::upButtonPress() {
  const int32 limit = screenPositionToViewPosition(180);
  // The upper end is screen position 180, which is 122 in the preview. The position is counted in
  // preview points between presses, so the truncation of the stored value does not add up while
  // the screen is open.
  currentViewPosision_ = currentViewPosision_ > limit ? currentViewPosision_ - 1 : limit;
  _store_position(this, currentViewPosision_);
}
