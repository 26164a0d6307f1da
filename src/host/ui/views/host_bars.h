// The toolkit's bars: a bar button item holding a custom view, a toolbar laying its items out
// from the left, and the tab bar controller, a 49-point bar of one tab per screen under the
// selected screen, selected by a tap or by index. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "host/ui/window/host_screen_controller.h"

#define HOST_TAB_BAR_HEIGHT 49.0f
#define HOST_TOOLBAR_MARGIN 6.0f
#define HOST_TOOLBAR_SPACING 10.0f

// An item of a toolbar (or a navigation item) showing a custom view, which it keeps.
class HostBarButtonItem {
 public:
  explicit HostBarButtonItem(std::unique_ptr<HostControl> customView) : custom_(std::move(customView)) {}
  HostControl *customView() const { return custom_.get(); }

 private:
  std::unique_ptr<HostControl> custom_;
};

class HostToolbar : public HostControl {
 public:
  explicit HostToolbar(const HOST_RECTF &frame);
  ~HostToolbar() override;
  const char *className() const override { return "UIToolbar"; }
  // The items' views go on top of what the toolbar holds, left to right, centred in height.
  void setItems(std::vector<std::unique_ptr<HostBarButtonItem>> items);
  int32 itemCount() const { return static_cast<int32>(items_.size()); }
  HostBarButtonItem *itemAt(int32 index) const;
  // The toolbar keeps a control added to it (a picture behind the items, a title over them).
  template <class T>
  T *adopt(std::unique_ptr<T> part) {
    T *raw = part.get();
    parts_.push_back(std::move(part));
    host_view_add_subview(view(), raw->view());
    return raw;
  }

 private:
  std::vector<std::unique_ptr<HostBarButtonItem>> items_;
  std::vector<std::unique_ptr<HostControl>> parts_;
};

class HostTabBarController;

// The phone's defaults: every selection allowed, nothing told.
class HostTabBarControllerDelegate {
 public:
  virtual ~HostTabBarControllerDelegate() = default;
  virtual BOOL shouldSelectViewController(HostTabBarController *, HostScreenController *) { return TRUE; }
  virtual void didSelectViewController(HostTabBarController *, HostScreenController *) {}
};

class HostTabBarController : public HostScreenController {
 public:
  HostTabBarController();
  ~HostTabBarController() override;
  void loadView() override;
  void viewWillLayoutSubviews() override;
  // Takes the screens; the first is selected.
  void setViewControllers(std::vector<std::unique_ptr<HostScreenController>> controllers);
  int32 count() const { return static_cast<int32>(screens_.size()); }
  HostScreenController *viewControllerAt(int32 index) const;
  int32 selectedIndex() const { return selected_; }
  HostScreenController *selectedViewController() const { return viewControllerAt(selected_); }
  // From code: the delegate hears nothing. An index out of range changes nothing.
  void setSelectedIndex(int32 index);
  void setDelegate(HostTabBarControllerDelegate *delegate) { delegate_ = delegate; }
  HOST_VIEW *tabBar() const { return bar_; }
  HostButton *tabButtonAt(int32 index) const;

 private:
  void select(int32 index, BOOL byUser);
  void showSelected(HostScreenController *old);
  void buildTabs();
  std::vector<std::unique_ptr<HostScreenController>> screens_;
  std::vector<std::unique_ptr<HostButton>> tabs_;
  HOST_VIEW *bar_ = nullptr;
  HOST_VIEW *content_ = nullptr;
  int32 selected_ = 0;
  HostTabBarControllerDelegate *delegate_ = nullptr;
};
