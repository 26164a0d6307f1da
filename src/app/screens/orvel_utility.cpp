// Root view, user settings and the play road from the native screens into the scheduler.
#include "app/screens/orvel_utility.h"

#include "app/shell/app_objects.h"
#include "app/data/file_item_info.h"
#include "app/shell/app_module_scheduler.h"
#include "app/base/app_trace.h"
#include "app/base/system_event.h"
#include "app/data/user_property_list.h"
#include "host/core/host_settings.h"
#include "platform/sd_errcode.h"
#include "player/control/vrn_core.h"
#include "ui/window/corvane_delegate.h"

// Gives the native screens their settings, their picture controls and their way into the player.
// Settings are integers in a property list, read and written by key, with
// init_setting_default_value filling the gaps. The picture helpers all build their paths through
// getImagePath and return objects the caller owns. playFile and playURL settle the media record,
// then share _play, which switches the scheduler to the player and afterwards takes the root view
// down with hide_root_view.
const char ORVEL_SETTING_FILE[] = "OrvelSetting.xml";

namespace {

struct Default {
  const char *key;
  int32 value;
};

// No default may be -1, since that value reads back as a missing key. The position is in screen
// points, not in the preview points of the font screen.
constexpr Default kDefaults[] = {
    {"UIFontTypeKey", 0},        {"UIFontColorKey", 0},
    {"UIFontSizeKey", 30},       {"UISubtitleYPositionKey", 220},
    {"SubTitleLoadThroughLocalKey", 1}, {"SubTitleLoadThroughNetworkKey", 0},
    {"PlayerMultitouchSupportKey", 1},  {"UIPlayPatternKey", 0},
    {"FileListPatternKey", 0},   {"EffectBrightKey", 50},
    {"EffectContrastKey", 50},   {"EffectSaturationKey", 50},
    {"EffectSpeedKey", 50},
};

}  // namespace

// A cast across to another base, checked at run time: it gives null both for no delegate and for a
// delegate that is not a RootViewHolder.
RootViewHolder *root_view_holder(void) { return dynamic_cast<RootViewHolder *>(corvane_app_delegate()); }

// The result is that of the orientation change alone; the steps after it run whatever it was.
int32 hide_root_view(void) {
  app_trace("hide_root_view");
  const int32 ret = system_chanage_orientation_to_landscape();
  RootViewHolder *holder = root_view_holder();
  // The holder stores a void pointer made from a HostScreenController, so it must be cast back to
  // exactly that type.
  auto *root = holder != nullptr ? static_cast<HostScreenController *>(holder->rootViewController()) : nullptr;
  // A controller whose view was never loaded has nothing on the window, so it gets no disappear
  // calls.
  if (root != nullptr && root->isViewLoaded()) {
    root->viewWillDisappear(FALSE);
    host_view_remove_from_superview(root->view());
    root->viewDidDisappear(FALSE);
  }
  // The worker stops before its pending tasks are dropped. Both happen even when there is no root
  // controller.
  vrn_gmt_uninit();
  // Tasks the worker dropped unrun let go of their records now, on this thread.
  file_item_drop_pending_tasks();
  return ret;
}

int32 init_setting_default_value(void) {
  app_trace("init_setting_default_value");
  for (const Default &d : kDefaults) {
    // Only missing keys are written, so calling this again keeps the user's choices. A key that
    // holds -1 counts as missing and gets its default.
    if (get_int_value(d.key, ORVEL_SETTING_FILE) == -1) set_int_value(d.value, d.key, ORVEL_SETTING_FILE);
  }
  return SUCCESS;
}

int32 get_int_value(const char *key, const char *file) { return UserPropertyList::getIntValue(key, file); }

int32 set_int_value(int32 value, const char *key, const char *file) {
  // This is a 1 or 0 flag, not one of the result codes to compare with SUCCESS.
  return UserPropertyList::setIntValue(value, key, file) ? 1 : 0;
}

std::string OrvelUtility::getImagePath(const char *file, const char *subDir) {
  std::string path = std::string(host_bundle_path()) + "/Resource/";
  // The slash is added only with a subfolder, so none is doubled: "SettingBg.png" in "setting"
  // ends in /Resource/setting/SettingBg.png. A null file gives the folder path with its closing
  // slash.
  if (subDir != nullptr && subDir[0] != '\0') path += std::string(subDir) + "/";
  return path + (file != nullptr ? file : "");
}

std::unique_ptr<HostImageView> OrvelUtility::getScaleImageView(const char *file, const char *subDir,
                                                               const HOST_RECTF &frame) {
  auto view = std::make_unique<HostImageView>(frame);
  view->setImagePath(getImagePath(file, subDir));
  return view;
}

std::unique_ptr<HostButton> OrvelUtility::getImageButton(const HOST_RECTF &frame, const char *normal, const char *down,
                                                        const char *subDir, std::function<void()> action) {
  auto button = std::make_unique<HostButton>(frame);
  button->setImagePath(getImagePath(normal, subDir), HOST_CONTROL_STATE_NORMAL);
  button->setImagePath(getImagePath(down, subDir), HOST_CONTROL_STATE_HIGHLIGHTED);
  // The action moves into the button's handler and lives as long as the button, so whatever it
  // captures must last that long too. The test matters because calling an empty std::function
  // throws.
  button->onTouchUpInside = [action = std::move(action)](HostButton *) {
    if (action) action();
  };
  return button;
}

std::unique_ptr<HostBarButtonItem> OrvelUtility::getUniversalBackBarButtonItem(std::function<void()> action) {
  std::unique_ptr<HostButton> back =
      getImageButton(HOST_RECTF{0, 0, 55, 29}, "backButton.png", "backButtonDown.png", "filelist", std::move(action));
  back->setPressedByEscape();
  return std::make_unique<HostBarButtonItem>(std::move(back));
}

std::unique_ptr<HostToolbar> OrvelUtility::getUniversalToolBar() {
  const HOST_RECTF frame{0, 0, 320, 44};
  auto bar = std::make_unique<HostToolbar>(frame);
  bar->adopt(getScaleImageView("navgationbarBg.png", "filelist", frame));
  return bar;
}

std::unique_ptr<HostToolbar> OrvelUtility::addUniversalToolBarAndBackBarButtonItem(HostScreenController *controller,
                                                                                  std::function<void()> action,
                                                                                  const char *title) {
  std::unique_ptr<HostToolbar> bar = getUniversalToolBar();
  std::vector<std::unique_ptr<HostBarButtonItem>> items;
  items.push_back(getUniversalBackBarButtonItem(std::move(action)));
  bar->setItems(std::move(items));
  // The label spans the whole bar, so the title is centred on the bar and not on the space beside
  // the back button.
  auto label = std::make_unique<HostLabel>(HOST_RECTF{0, 0, 320, 44});
  label->setFont(host_system_font(20));
  label->setTextColor(0xFFFFFFFFu);
  label->setTextAlignment(HOST_ALIGN_CENTER);
  label->setText(title != nullptr ? title : "");
  bar->adopt(std::move(label));
  // This adds only the view; the returned pointer still owns the toolbar. With a null controller
  // the bar is built but attached to nothing.
  if (controller != nullptr) host_view_add_subview(controller->view(), bar->view());
  return bar;
}

namespace {

int32 _play(const char *path, const char *filename, int32 flag, const MEDIA_SOURCE &source) {
  // The braces zero every field not set below. The structure is a local, so its address is good
  // only until this function returns.
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_FILE_OR_URL;
  param.flag = flag;
  param.data.file.path = path;
  param.data.file.name = filename;
  param.data.file.source = source;
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  int32 ret = app_module_get_module_scheduler(&scheduler);
  // Runs only when the scheduler was found, so ret holds the first failure of the two calls. The
  // result of hide_root_view is not part of it.
  if (ret == SUCCESS) ret = app_module_scheduler_switch(scheduler, APP_MODULE_PLAYER, APP_MODULE_NONE, nullptr, &param, 0, 0);
  hide_root_view();
  return ret;
}

}  // namespace

int32 OrvelUtility::playFile(const char *path, const char *filename, const MEDIA_SOURCE *source) {
  MEDIA_SOURCE own;
  // The local record is filled only when the caller brought none; a given record is used as it is.
  if (source == nullptr) media_source_of_path(path, &own);
  return _play(path, filename, 0, source != nullptr ? *source : own);
}

int32 OrvelUtility::playURL(const char *url, const MEDIA_SOURCE *source) {
  MEDIA_SOURCE typed;
  // Here the record comes from classifying the address text, where playFile takes it from the
  // path.
  if (source == nullptr) media_source_classify(url, &typed);
  return _play(url, nullptr, 1, source != nullptr ? *source : typed);
}
