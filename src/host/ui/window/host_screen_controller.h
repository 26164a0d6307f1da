// The toolkit's screen controllers: a controller makes its view on first use (loadView, then
// viewDidLoad) and hears the appear calls; a navigation controller stacks them under a 44-point
// bar with the title and a back button named by the screen below. Animated pushes and pops slide
// the screens, modal screens come up and go down, and the bar's animated hiding and showing slides
// it, under the SDL display; headless they end at once. The appear calls come at once either way.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/ui/views/host_controls.h"

#define HOST_NAV_BAR_HEIGHT 44.0f
#define HOST_NAV_BAR_SLIDE_MS 200  // the phone's bar hiding time
#define HOST_NAV_SLIDE_MS 300      // a push or pop
#define HOST_MODAL_SLIDE_MS 300    // a modal screen coming up or going down
#define HOST_NAV_BACK_TITLE "返回"   // the back button under a screen without a title
#define HOST_NAV_BACK_FACE 0xFF4A4F58u

class HostNavigationController;

class HostScreenController {
 public:
  HostScreenController();
  virtual ~HostScreenController();
  HostScreenController(const HostScreenController &) = delete;
  HostScreenController &operator=(const HostScreenController &) = delete;

  // Made on first use.
  HOST_VIEW *view();
  BOOL isViewLoaded() const { return view_ != nullptr ? TRUE : FALSE; }
  // Places the view (made if needed); the controller then lays out what it holds to the new size.
  void setViewFrame(const HOST_RECTF &frame);
  const std::string &title() const { return title_; }
  void setTitle(const std::string &title);
  HostNavigationController *navigationController() const { return navigation_; }
  // The controller presented over this one, or NULL.
  HostScreenController *modalViewController() const { return modal_.get(); }
  HostScreenController *parentViewController() const { return presenter_; }
  // Takes the controller; it covers the presenting screen's window until dismissed.
  void presentModalViewController(std::unique_ptr<HostScreenController> controller, BOOL animated);
  // Dismisses the controller this one presents (or, called on the presented one, itself). The
  // controller goes on the main loop's next pass (or host_screen_controller_release_dismissed), so
  // a screen may dismiss itself from its own button.
  void dismissModalViewControllerAnimated(BOOL animated);
  // The navigation item's right button (the controller keeps the control); NULL for none.
  void setRightBarButton(HostControl *control);
  HostControl *rightBarButton() const { return right_; }
  // The item of its tab: a title (the controller's title, or a navigation root's, when empty)
  // and a tag.
  void setTabBarItem(const std::string &title, int32 tag) {
    tabTitle_ = title;
    tabTag_ = tag;
  }
  std::string tabBarItemTitle() const;
  int32 tabBarItemTag() const { return tabTag_; }
  virtual BOOL shouldAutorotateToInterfaceOrientation(int32 orientation) { return orientation == 1 ? TRUE : FALSE; }

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(BOOL) {}
  virtual void viewDidAppear(BOOL) {}
  virtual void viewWillDisappear(BOOL) {}
  virtual void viewDidDisappear(BOOL) {}
  virtual void viewDidUnload() {}
  // After setViewFrame: containers fit their bars and content to the view's new size.
  virtual void viewWillLayoutSubviews() {}
  // Releases the view when it is not on screen; the phone's memory-warning road.
  virtual void didReceiveMemoryWarning();

 protected:
  // For loadView: the view the controller answers from now on (the controller owns it).
  void setView(HOST_VIEW *view);
  HOST_VIEW *view_ = nullptr;

 private:
  friend class HostNavigationController;
  std::string title_;
  std::string tabTitle_;
  int32 tabTag_ = 0;
  HostControl *right_ = nullptr;
  HostNavigationController *navigation_ = nullptr;
  std::unique_ptr<HostScreenController> modal_;
  HostScreenController *presenter_ = nullptr;
};

// Releases the dismissed controllers now (the loop's pass does it; tests without a loop call it).
void host_screen_controller_release_dismissed(void);

// Will-show: told before a screen becomes the top one.
class HostNavigationDelegate {
 public:
  virtual ~HostNavigationDelegate() = default;
  virtual void willShowViewController(HostNavigationController *, HostScreenController *, BOOL) {}
};

class HostNavigationController : public HostScreenController {
 public:
  // The root screen is kept, not taken.
  explicit HostNavigationController(HostScreenController *root);
  ~HostNavigationController() override;
  void loadView() override;
  void pushViewController(std::unique_ptr<HostScreenController> controller, BOOL animated);
  // The top screen goes (after the current call returns, so a screen may pop itself); the root
  // stays. NULL when only the root is left.
  HostScreenController *popViewControllerAnimated(BOOL animated);
  HostScreenController *topViewController() const;
  int32 depth() const { return static_cast<int32>(stack_.size()); }
  HostScreenController *viewControllerAt(int32 index) const;
  HostButton *backButton() { return back_.get(); }
  HostLabel *titleLabel() { return barTitle_.get(); }
  HOST_VIEW *navigationBar() const { return bar_; }
  // Hidden (or shown) from now on; animated, the bar slides while the display animates.
  void setNavigationBarHidden(BOOL hidden, BOOL animated);
  void viewWillLayoutSubviews() override;
  BOOL isNavigationBarHidden() const { return barHidden_; }
  // The one picture behind every bar (the newer road); empty for the flat black bar.
  static void setBarBackgroundImage(const std::string &path);
  void setDelegate(HostNavigationDelegate *delegate) { delegate_ = delegate; }
  // Tells the controller's title to the bar when it is on top.
  void titleChanged(HostScreenController *controller);

 private:
  // forward: a push (the new screen comes from the right).
  void show(HostScreenController *top, HostScreenController *old, BOOL animated, BOOL forward);
  void refreshBar();
  void layOutTitle();
  static void _bar_slid(HOST_VIEW *bar, void *self);
  static void _slid_off(HOST_VIEW *view, void *self);
  HostScreenController *root_;
  std::vector<HostScreenController *> stack_;
  std::vector<std::unique_ptr<HostScreenController>> owned_;
  std::vector<std::unique_ptr<HostScreenController>> popped_;
  HOST_VIEW *bar_ = nullptr;
  HOST_VIEW *content_ = nullptr;
  std::unique_ptr<HostImageView> barImage_;
  std::unique_ptr<HostLabel> barTitle_;
  std::unique_ptr<HostButton> back_;
  BOOL barHidden_ = FALSE;
  HostNavigationDelegate *delegate_ = nullptr;
};
