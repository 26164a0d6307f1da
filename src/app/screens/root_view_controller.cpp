// The root controller and how the portable code finds it.
#include "app/screens/root_view_controller.h"

#include <cstdlib>

#include "app/screens/file_list_view_controller.h"
#include "app/screens/orvel_utility.h"
#include "app/base/app_trace.h"
#include "app/base/system_event.h"
#include "app/screens/setting_screens.h"
#include "app/screens/url_table_view_controller.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/views/host_view_dump.h"
#include "platform/sd_errcode.h"
#include "player/control/vrn_core.h"
#include "ui/window/corvane_delegate.h"

namespace {

// Builds the three-tab root screen and manages its life. show_root_view makes the controller on
// its first call, stores it in the delegate's holder, starts the media worker and puts the view on
// the window; hide_root_view only detaches it, so later calls reuse the same object. Tab and
// navigation callbacks swap the pictures that cover the bars. The get_file_list functions reach
// the local list through the holder and the controller, with a fallback at each missing link.
// root_view_controller_destroy stops the worker and drains its answers before deleting.
struct TabSkin {
  const char *normal;
  const char *down;
};

// The order must match the stacks pushed in loadView, because the tab controller's selected index
// is used to pick the pictures.
constexpr TabSkin kTabs[ROOT_TAB_COUNT] = {
    {"localMediaTab.png", "localMediaTabDown.png"},
    {"URLMedia.png", "URLMediaDown.png"},
    {"SettingTab.png", "SettingTabDown.png"},
};

constexpr float kTabWidth = 106.0f;
// Measured inside the tab controller's view, which is 460 high: 411 + 49 = 460 puts the pictures
// at its bottom edge.
constexpr float kTabY = 411.0f;

const HOST_RECTF kTabFrame{0, 20, 320, 460};

}  // namespace

// Compares as a number, not as text: "4.3" gives 4.3 and "5.1.1" gives 5.1, as atof stops at the
// second dot, while "10.2" still counts as later than 5.
BOOL root_system_5_or_later(void) { return std::atof(host_system_version()) >= 5.0 ? TRUE : FALSE; }

RootViewController::RootViewController() { setTitle("orvel"); }

RootViewController::~RootViewController() {
  if (view_ != nullptr) host_view_remove_from_superview(view_);
  // The stacks go before the screens they show.
  skins_.clear();
  // The navigation controllers inside it were built on bare pointers to the three screens and have
  // this object as delegate.
  tabBarController_.reset();
  for (auto &pair : tabs_)
    for (auto &image : pair) image.reset();
  settingTable_.reset();
  urlTableViewController_.reset();
  // The registered list is cleared only if it is still this one, so a list registered later by
  // someone else stays. It must happen before the reset below, or the registration would point at
  // a deleted list.
  if (file_list_of_root() == fileListViewController_.get()) file_list_set_root_list(nullptr);
  fileListViewController_.reset();
}

void RootViewController::loadView() {
  const HOST_RECTF all{0, 0, 320, 480};
  HOST_VIEW *v = nullptr;
  host_view_create_f(&all, &v);
  setView(v);
  initUniversalNavgationBar();

  fileListViewController_ = std::make_unique<FileListViewController>();
  file_list_set_root_list(fileListViewController_.get());
  // The stack gets a plain pointer; the screen stays owned by the member, here and for the two
  // stacks below.
  auto list = std::make_unique<HostNavigationController>(fileListViewController_.get());
  list->setDelegate(this);
  list->setTabBarItem("视频", 0);

  urlTableViewController_ = std::make_unique<URLTableViewController>();
  urlTableViewController_->setTitle("网址播放");
  auto url = std::make_unique<HostNavigationController>(urlTableViewController_.get());
  url->setDelegate(this);

  settingTable_ = std::make_unique<SettintTableViewController>();
  settingTable_->setTitle("设置");
  auto setting = std::make_unique<HostNavigationController>(settingTable_.get());
  setting->setDelegate(this);

  tabBarController_ = std::make_unique<HostTabBarController>();
  tabBarController_->setViewFrame(kTabFrame);
  tabBarController_->setDelegate(this);
  std::vector<std::unique_ptr<HostScreenController>> stacks;
  stacks.push_back(std::move(list));
  stacks.push_back(std::move(url));
  stacks.push_back(std::move(setting));
  tabBarController_->setViewControllers(std::move(stacks));
  host_view_add_subview(view_, tabBarController_->view());
  // Comes last, since the pictures are added to the tab controller's view and must lie over what
  // it already holds.
  constructTabImage();
}

void RootViewController::initUniversalNavgationBar() {
  // From 5.0 on, one background image is set for navigation bars as a whole; before that,
  // changeNavgationBar puts a skin into each bar.
  if (root_system_5_or_later())
    HostNavigationController::setBarBackgroundImage(OrvelUtility::getImagePath("navgationbarBg@2x.png", "filelist"));
}

void RootViewController::constructTabImage() {
  for (int32 t = 0; t < ROOT_TAB_COUNT; ++t) {
    // The tabs start at x = 0, 106 and 212, so the last ends at 318 of the 320 points.
    const HOST_RECTF frame{kTabWidth * static_cast<float>(t), kTabY, kTabWidth, 49};
    tabs_[t][0] = OrvelUtility::getScaleImageView(kTabs[t].normal, "filelist", frame);
    tabs_[t][1] = OrvelUtility::getScaleImageView(kTabs[t].down, "filelist", frame);
    // Both pictures of a tab share one frame and differ only in which is hidden. The first tab
    // starts as the selected one.
    setTabSelect(tabs_[t][1].get(), tabs_[t][0].get(), t == 0 ? TRUE : FALSE);
    host_view_add_subview(tabBarController_->view(), tabs_[t][0]->view());
    host_view_add_subview(tabBarController_->view(), tabs_[t][1]->view());
  }
}

HostImageView *RootViewController::tabImage(int32 tab, BOOL down) const {
  return tab >= 0 && tab < ROOT_TAB_COUNT ? tabs_[tab][down ? 1 : 0].get() : nullptr;
}

void RootViewController::setTabSelect(HostImageView *select, HostImageView *unSelect, BOOL isSelect) {
  if (select == nullptr || unSelect == nullptr) return;
  host_view_set_hidden(select->view(), isSelect ? FALSE : TRUE);
  host_view_set_hidden(unSelect->view(), isSelect ? TRUE : FALSE);
  host_view_set_needs_display(select->view(), nullptr);
  host_view_set_needs_display(unSelect->view(), nullptr);
}

void RootViewController::didSelectViewController(HostTabBarController *tabs, HostScreenController *) {
  const int32 selected = tabs->selectedIndex();
  // An index without pictures leaves the tabs as they were.
  if (selected < 0 || selected >= ROOT_TAB_COUNT) return;
  // Every pair is set again, not just the old and new tab, so the previous selection need not be
  // remembered.
  for (int32 t = 0; t < ROOT_TAB_COUNT; ++t) setTabSelect(tabs_[t][1].get(), tabs_[t][0].get(), t == selected ? TRUE : FALSE);
}

void RootViewController::willShowViewController(HostNavigationController *navigation, HostScreenController *, BOOL) {
  if (!root_system_5_or_later()) changeNavgationBar(navigation);
}

void RootViewController::changeNavgationBar(HostNavigationController *navigation) {
  HOST_VIEW *bar = navigation != nullptr ? navigation->navigationBar() : nullptr;
  if (bar == nullptr) return;
  // Searches again after each removal until no tagged view is left, because the bar may hold a
  // skin that was not made here.
  for (HOST_VIEW *old = host_view_find_by_tag(bar, ROOT_NAV_SKIN_TAG); old != nullptr;
       old = host_view_find_by_tag(bar, ROOT_NAV_SKIN_TAG)) {
    host_view_remove_from_superview(old);
    // A skin made here goes with it; one made elsewhere is only taken off.
    auto it = skins_.find(navigation);
    // The entry is erased only if it owns the very view just taken off, and only after it has left
    // the bar, since erasing destroys the view.
    if (it != skins_.end() && it->second.view->view() == old) skins_.erase(it);
  }
  const HOST_RECTF frame{0, 0, 320, 44};
  auto skin = std::make_unique<HostPlainView>(frame);
  skin->setTag(ROOT_NAV_SKIN_TAG);
  auto picture = OrvelUtility::getScaleImageView("navgationbarBg.png", "filelist", frame);
  host_view_add_subview(skin->view(), picture->view());
  HostScreenController *top = navigation->topViewController();
  const BOOL takesTouches =
      top == fileListViewController_.get() || top == urlTableViewController_.get() ? TRUE : FALSE;
  // Only the list and URL screens put a button into the skin, so only their skins accept touches.
  host_view_set_user_interaction(skin->view(), takesTouches);
  if (top == fileListViewController_.get()) fileListViewController_->constructWifiBarBUtton(skin->view());
  if (top == urlTableViewController_.get()) urlTableViewController_->constructClearAllURLHistoryBUtton(skin->view());
  // Index 0 places the skin beneath the bar's other subviews, so titles and buttons stay visible
  // over it.
  host_view_insert_subview_at(bar, skin->view(), 0);
  // The map keeps skin and picture alive while the bar shows their views. The stack's address is a
  // stable key, since moving its unique_ptr into the tab controller did not move the object.
  skins_[navigation] = NavSkin{std::move(skin), std::move(picture)};
}

void RootViewController::viewWillAppear(BOOL) {
  // Sets the frame again at each showing; before loadView there is no tab controller to place.
  if (tabBarController_ != nullptr) tabBarController_->setViewFrame(kTabFrame);
}

namespace {

// The holder keeps the controller as its HostScreenController.
RootViewController *_root_of(void *held) {
  // Goes back through the type that was stored. With several base classes, casting the void
  // pointer straight to RootViewController could give a wrong address. Null stays null.
  return static_cast<RootViewController *>(static_cast<HostScreenController *>(held));
}

}  // namespace

RootViewController *root_view_controller(void) {
  RootViewHolder *holder = root_view_holder();
  return holder != nullptr ? _root_of(holder->rootViewController()) : nullptr;
}

int32 show_root_view(void) {
  app_trace("show_root_view");
  const int32 ret = system_chanage_orientation_to_portrait();
  RootViewHolder *holder = root_view_holder();
  // Only an empty holder gets a new controller, so tabs and lists survive being hidden for
  // playback.
  if (holder != nullptr && holder->rootViewController() == nullptr)
    holder->setRootViewController(static_cast<HostScreenController *>(new RootViewController()));
  // The worker first: the first cells ask it for their thumbnails as the view loads.
  vrn_gmt_init();
  RootViewController *root = root_view_controller();
  CorvaneDelegate *delegate = corvane_app_delegate();
  // A non-null root came through the delegate's holder, so the delegate itself is known to exist
  // here.
  if (root != nullptr && delegate->window() != nullptr) {
    // Taken before viewWillAppear, because the first request loads the view and with it the tab
    // controller that viewWillAppear places.
    HOST_VIEW *view = root->view();
    root->viewWillAppear(FALSE);
    host_view_add_subview(delegate->window(), view);
    root->viewDidAppear(FALSE);
  }
  return ret;
}

namespace {

FileListViewController *_file_list() {
  RootViewController *root = root_view_controller();
  // Null also when the controller exists but its view was not loaded yet, since loadView makes the
  // list.
  return root != nullptr ? root->fileListViewController() : nullptr;
}

}  // namespace

int32 get_file_list_count(void) {
  FileListViewController *list = _file_list();
  return list != nullptr ? list->getFileListCount() : 0;
}

const char *get_file_list_item__full_path_by_index(int32 index) {
  FileListViewController *list = _file_list();
  return list != nullptr ? list->getFileListItemFullPathByIndex(index) : nullptr;
}

const char *get_file_list_item_name_by_index(int32 index) {
  FileListViewController *list = _file_list();
  return list != nullptr ? list->getFileListItemNameByIndex(index) : nullptr;
}

int32 get_file_list_index_by_path(const char *path) {
  FileListViewController *list = _file_list();
  // Without a list the answer is the same as for an unknown path, so callers have one case to
  // test.
  return list != nullptr ? list->getFileListItemIndexByPath(path) : FILE_LIST_NOT_FOUND;
}


void root_view_controller_destroy(void *controller) {
  if (controller == nullptr) return;
  // Tasks of the media worker hold the list's records: it stops, and what it never ran goes.
  vrn_gmt_uninit();
  file_item_drop_pending_tasks();
  // Answers the worker posted before it stopped let go of their records; they run before a mark
  // posted now. (The loop may never be idle here: a pass slower than the display's tick finds the
  // tick due again at each pass.)
  bool marked = false;
  // The closure captures nothing and gets the address of marked as its argument. If it cannot be
  // posted, the wait is skipped, as nothing would ever set the mark.
  if (host_post_closure([](void *m) { *static_cast<bool *>(m) = true; }, &marked) == SUCCESS) {
    // The mark is set from inside a pass of the loop, so the passes have to be run here; a failing
    // pass also ends the wait.
    while (!marked && host_run_pass(FALSE, nullptr) == SUCCESS) {
    }
  }
  // Deleted as a RootViewController, because deleting a void pointer would not run the destructor
  // that takes down the stacks and screens in order.
  delete _root_of(controller);
}
