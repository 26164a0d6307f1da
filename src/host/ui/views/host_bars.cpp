// Toolbar and tab bar controller.
#include "host/ui/views/host_bars.h"

namespace {

// Colours are 0xAARRGGBB; these are fully opaque.
constexpr uint32 kBarColor = 0xFF1A1A1Au;
constexpr uint32 kTabTitle = 0xFF999999u;
constexpr uint32 kTabTitleSelected = 0xFFFFFFFFu;

}  // namespace

// Toolbar.

HostToolbar::HostToolbar(const HOST_RECTF &frame) : HostControl(frame) {
  host_view_set_background_color(view(), kBarColor);
}

// Members are destroyed after this body and the base's view after them, so the item views leave
// the bar while both sides still exist.
HostToolbar::~HostToolbar() {
  for (auto &item : items_)
    if (item->customView() != nullptr) host_view_remove_from_superview(item->customView()->view());
}

// Replaces all items. The old views are taken off the bar before the assignment below destroys the
// items that keep them.
void HostToolbar::setItems(std::vector<std::unique_ptr<HostBarButtonItem>> items) {
  for (auto &item : items_)
    if (item->customView() != nullptr) host_view_remove_from_superview(item->customView()->view());
  items_ = std::move(items);
  HOST_RECTF bar{};
  host_view_frame_f(view(), &bar);
  // The pen position in points. With a margin of 6 and spacing of 10, items 40 and 30 wide start
  // at 6 and at 6 + 40 + 10 = 56.
  float x = HOST_TOOLBAR_MARGIN;
  for (auto &item : items_) {
    HostControl *c = item->customView();
    // An item without a view takes no space, but keeps its index for itemAt.
    if (c == nullptr) continue;
    HOST_RECTF f{};
    host_view_frame_f(c->view(), &f);
    f.x = x;
    // Keeps the item's own height: 30 points in a bar of 44 gives y = 7.
    f.y = (bar.height - f.height) / 2;
    host_view_set_frame_f(c->view(), &f);
    host_view_add_subview(view(), c->view());
    x += f.width + HOST_TOOLBAR_SPACING;
  }
}

HostBarButtonItem *HostToolbar::itemAt(int32 index) const {
  return index >= 0 && index < itemCount() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

// Tab bar controller.

HostTabBarController::HostTabBarController() = default;

HostTabBarController::~HostTabBarController() {
  // Screens that never loaded are skipped, so none is made to load its view just to be torn down.
  for (auto &s : screens_)
    if (s->isViewLoaded()) host_view_remove_from_superview(s->view());
  // Tabs and screens go before bar_ and content_, because their views sit inside those two.
  tabs_.clear();
  screens_.clear();
  if (bar_ != nullptr) host_view_destroy(bar_);
  if (content_ != nullptr) host_view_destroy(content_);
}

void HostTabBarController::loadView() {
  // The base call comes first: the code below measures view_ and adds to it.
  HostScreenController::loadView();
  HOST_RECTF f{};
  host_view_frame_f(view_, &f);
  // The bar takes the bottom 49 points: in a view 480 high the content is 431 high and the bar
  // starts at y = 431.
  const HOST_RECTF content{0, 0, f.width, f.height - HOST_TAB_BAR_HEIGHT};
  host_view_create_f(&content, &content_);
  host_view_add_subview(view_, content_);
  const HOST_RECTF bar{0, f.height - HOST_TAB_BAR_HEIGHT, f.width, HOST_TAB_BAR_HEIGHT};
  host_view_create_f(&bar, &bar_);
  host_view_set_background_color(bar_, kBarColor);
  host_view_add_subview(view_, bar_);
  buildTabs();
  // Nothing was on screen before, so there is no old screen to tell.
  showSelected(nullptr);
}

void HostTabBarController::viewWillLayoutSubviews() {
  // A layout can come before loadView has made the bar.
  if (view_ == nullptr || bar_ == nullptr) return;
  HOST_RECTF f{};
  host_view_frame_f(view_, &f);
  const HOST_RECTF content{0, 0, f.width, f.height - HOST_TAB_BAR_HEIGHT};
  host_view_set_frame_f(content_, &content);
  const HOST_RECTF bar{0, f.height - HOST_TAB_BAR_HEIGHT, f.width, HOST_TAB_BAR_HEIGHT};
  host_view_set_frame_f(bar_, &bar);
  // Only the selected screen is resized; the others get their size from showSelected when their
  // turn comes.
  HostScreenController *top = selectedViewController();
  if (top != nullptr && top->isViewLoaded()) top->setViewFrame(HOST_RECTF{0, 0, content.width, content.height});
}

void HostTabBarController::setViewControllers(std::vector<std::unique_ptr<HostScreenController>> controllers) {
  HostScreenController *old = selectedViewController();
  // Must happen before the assignment, which destroys the old screens. They get no disappear
  // calls.
  if (old != nullptr && old->isViewLoaded()) host_view_remove_from_superview(old->view());
  screens_ = std::move(controllers);
  selected_ = 0;
  if (view_ == nullptr) return;  // built when the view loads
  buildTabs();
  showSelected(nullptr);
}

// Makes one button per screen, all of equal width. The old buttons go first, even when no screens
// are left.
void HostTabBarController::buildTabs() {
  tabs_.clear();
  if (bar_ == nullptr || screens_.empty()) return;
  HOST_RECTF f{};
  host_view_frame_f(bar_, &f);
  // The empty check above keeps this from dividing by zero. A bar of 320 with 4 screens gives tabs
  // 80 wide, the third at x = 160.
  const float w = f.width / static_cast<float>(screens_.size());
  for (size_t i = 0; i < screens_.size(); ++i) {
    auto tab = std::make_unique<HostButton>(HOST_RECTF{w * static_cast<float>(i), 0, w, HOST_TAB_BAR_HEIGHT});
    tab->setTitle(screens_[i]->tabBarItemTitle());
    tab->titleLabel()->setFont(host_bold_system_font(11));
    tab->titleLabel()->setTextAlignment(HOST_ALIGN_CENTER);
    tab->setTag(screens_[i]->tabBarItemTag());
    const int32 index = static_cast<int32>(i);
    // The index is captured by value. Capturing this is sound as long as the controller owns the
    // buttons and destroys them with itself.
    tab->onTouchUpInside = [this, index](HostButton *) { select(index, TRUE); };
    host_view_add_subview(bar_, tab->view());
    tabs_.push_back(std::move(tab));
  }
}

HostScreenController *HostTabBarController::viewControllerAt(int32 index) const {
  return index >= 0 && index < count() ? screens_[static_cast<size_t>(index)].get() : nullptr;
}

HostButton *HostTabBarController::tabButtonAt(int32 index) const {
  return index >= 0 && index < static_cast<int32>(tabs_.size()) ? tabs_[static_cast<size_t>(index)].get() : nullptr;
}

// Goes through the same path as a tap, with byUser off.
void HostTabBarController::setSelectedIndex(int32 index) { select(index, FALSE); }

// The common path of taps and code. An index out of range returns before anything is asked or
// changed.
void HostTabBarController::select(int32 index, BOOL byUser) {
  HostScreenController *next = viewControllerAt(index);
  if (next == nullptr) return;
  if (byUser && delegate_ != nullptr && !delegate_->shouldSelectViewController(this, next)) return;
  // Read before selected_ changes, since selectedViewController looks the screen up by that index.
  HostScreenController *old = selectedViewController();
  selected_ = index;
  // Tapping the tab already selected swaps nothing and sends no appear calls, yet the delegate is
  // still told below.
  if (old != next) showSelected(old);
  // The delegate may release us: nothing of ours after it.
  if (byUser && delegate_ != nullptr) delegate_->didSelectViewController(this, next);
}

// Puts the selected screen in the content area. old is the screen leaving, or null when none was
// shown.
void HostTabBarController::showSelected(HostScreenController *old) {
  // Before the view loads only the index has changed; loadView calls this again once the content
  // view exists.
  if (content_ == nullptr) return;
  HostScreenController *top = selectedViewController();
  for (size_t i = 0; i < tabs_.size(); ++i) {
    const BOOL on = static_cast<int32>(i) == selected_ ? TRUE : FALSE;
    tabs_[i]->setSelected(on);
    tabs_[i]->titleLabel()->setTextColor(on ? kTabTitleSelected : kTabTitle);
  }
  // Both will calls come before the views are swapped and both did calls after, the leaving screen
  // first each time.
  if (old != nullptr) old->viewWillDisappear(FALSE);
  if (top != nullptr) top->viewWillAppear(FALSE);
  if (old != nullptr && old->isViewLoaded()) host_view_remove_from_superview(old->view());
  if (top != nullptr) {
    HOST_RECTF f{};
    host_view_frame_f(content_, &f);
    // Sized at every showing, because layouts skip the screens that are not selected.
    top->setViewFrame(HOST_RECTF{0, 0, f.width, f.height});
    host_view_add_subview(content_, top->view());
  }
  if (old != nullptr) old->viewDidDisappear(FALSE);
  if (top != nullptr) top->viewDidAppear(FALSE);
}
