// Screen controllers and the navigation stack.
#include "host/ui/window/host_screen_controller.h"

#include <algorithm>

#include "host/core/host_loop.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_transition.h"
#include "platform/sd_errcode.h"
#include "platform/device/device_facts.h"

namespace {

// Runs the life of screens: views are built on first use, modal screens are laid over the topmost
// view, and a navigation controller swaps the screens of its stack inside a content view under a
// bar. Appearance calls go out around each change, without waiting for its slide. A dismissed
// modal screen passes through the sliding list if animated, then the graves, and is destroyed on a
// later loop pass. Pushed screens are owned by the navigation controller, and a popped one is kept
// until the next push or pop.
std::string g_bar_image;

// Puts the screen's view over the whole of the parent's bounds, on top.
void _fill(HOST_VIEW *parent, HostScreenController *screen) {
  HOST_RECTF f{};
  host_view_frame_f(parent, &f);
  // Sizing comes before attaching. It also loads the view if needed and lets the screen lay itself
  // out at its final size.
  screen->setViewFrame(HOST_RECTF{0, 0, f.width, f.height});
  host_view_add_subview(parent, screen->view());
}

std::vector<std::unique_ptr<HostScreenController>> &_graves() {
  static std::vector<std::unique_ptr<HostScreenController>> graves;
  return graves;
}

bool g_burial_posted = false;

void _empty_graves(void *) {
  // Cleared before the screens are destroyed, so that a burial made by one of their destructors
  // posts a closure of its own.
  g_burial_posted = false;
  // Destructors may dismiss again: take the list first.
  std::vector<std::unique_ptr<HostScreenController>> gone = std::move(_graves());
  _graves().clear();
}

void _bury(std::unique_ptr<HostScreenController> controller) {
  _graves().push_back(std::move(controller));
  // One closure serves all burials until it runs. If posting fails the flag stays false, and the
  // next burial tries again.
  if (!g_burial_posted && host_post_closure(_empty_graves, nullptr) == SUCCESS) g_burial_posted = true;
}

// Dismissed screens whose views still slide down.
std::vector<std::unique_ptr<HostScreenController>> &_sliding() {
  static std::vector<std::unique_ptr<HostScreenController>> sliding;
  return sliding;
}

void _slid_down(HOST_VIEW *view, void *) {
  host_view_remove_from_superview(view);
  auto &sliding = _sliding();
  for (auto it = sliding.begin(); it != sliding.end(); ++it) {
    // The loaded test comes first because view() would build a view for a screen that has none.
    if ((*it)->isViewLoaded() && (*it)->view() == view) {
      std::unique_ptr<HostScreenController> gone = std::move(*it);
      sliding.erase(it);
      _bury(std::move(gone));
      return;
    }
  }
}

}  // namespace

// Destroys the buried screens at once instead of on the next pass. Screens still sliding down are
// not in that list and stay.
void host_screen_controller_release_dismissed(void) { _empty_graves(nullptr); }

HostScreenController::HostScreenController() = default;

HostScreenController::~HostScreenController() {
  // The presented screen goes first, while this screen's own view still exists.
  modal_.reset();
  if (view_ != nullptr) host_view_destroy(view_);
}

// Builds the view on first use and again after a memory warning dropped it. A loadView override
// that sets no view falls back to the plain one. An override must not call view() before setView,
// since view_ is still null and loadView would be entered again without end.
HOST_VIEW *HostScreenController::view() {
  if (view_ == nullptr) {
    loadView();
    if (view_ == nullptr) HostScreenController::loadView();
    viewDidLoad();
  }
  return view_;
}

void HostScreenController::loadView() {
  // Only a starting size: _fill and the modal presentation set the real frame before the view is
  // attached.
  const HOST_RECTF all{0, 0, 320, 460};
  HOST_VIEW *v = nullptr;
  host_view_create_f(&all, &v);
  setView(v);
}

void HostScreenController::setViewFrame(const HOST_RECTF &frame) {
  host_view_set_frame_f(view(), &frame);
  // Runs after the new frame is set, so overrides can read the final size from the view.
  viewWillLayoutSubviews();
}

// Takes ownership of the view: the one it replaces is destroyed, unless the same view is set
// again.
void HostScreenController::setView(HOST_VIEW *view) {
  if (view_ != nullptr && view_ != view) host_view_destroy(view_);
  view_ = view;
}

void HostScreenController::setTitle(const std::string &title) {
  title_ = title;
  if (navigation_ != nullptr) navigation_->titleChanged(this);
}

// Falls back in steps: the tab title, the screen's own title, then, for a navigation controller,
// the title of the screen at the bottom of its stack. An untitled navigation controller whose root
// is titled "News" gives "News".
std::string HostScreenController::tabBarItemTitle() const {
  if (!tabTitle_.empty() || !title_.empty()) return !tabTitle_.empty() ? tabTitle_ : title_;
  const auto *nav = dynamic_cast<const HostNavigationController *>(this);
  HostScreenController *root = nav != nullptr ? nav->viewControllerAt(0) : nullptr;
  return root != nullptr ? root->title() : std::string();
}

void HostScreenController::setRightBarButton(HostControl *control) {
  // The old control is still used here, so it must stay alive until it has been replaced. This
  // class keeps only a pointer and does not delete it.
  if (right_ != nullptr) host_view_remove_from_superview(right_->view());
  right_ = control;
  if (navigation_ != nullptr) navigation_->titleChanged(this);
}

void HostScreenController::didReceiveMemoryWarning() {
  // A view with a superview is in use and is kept. A dropped one is rebuilt by the next view()
  // call, with viewDidLoad run again, so viewDidUnload is the place to let go of pointers into the
  // old view.
  if (view_ == nullptr || host_view_superview(view_) != nullptr) return;
  host_view_destroy(view_);
  view_ = nullptr;
  viewDidUnload();
}

void HostScreenController::presentModalViewController(std::unique_ptr<HostScreenController> controller, BOOL animated) {
  // One modal screen at a time: while one is up, a further one is refused and, being passed by
  // value, destroyed on return.
  if (controller == nullptr || modal_ != nullptr) return;
  modal_ = std::move(controller);
  modal_->presenter_ = this;
  modal_->viewWillAppear(animated);
  // Climbs to the topmost ancestor, so the modal screen also covers bars and containers around
  // this screen.
  HOST_VIEW *top = view();
  while (host_view_superview(top) != nullptr) top = host_view_superview(top);
  // The application frame: the window below the status bar.
  SD_HOST_FACTS facts{};
  sd_get_host_facts(&facts);
  HOST_RECTF f{};
  host_view_frame_f(top, &f);
  const float bar = static_cast<float>(facts._status_bar_pt);
  // With a 320x480 window and a 20-point status bar this gives y = 20 and height 460.
  const HOST_RECTF frame{0, bar, f.width, f.height - bar};
  modal_->setViewFrame(frame);
  host_view_add_subview(top, modal_->view());
  if (animated && host_transition_animated()) {
    // Up from below the window.
    const HOST_RECTF below{frame.x, f.height, frame.width, frame.height};
    // Set on the view directly, not through setViewFrame: the screen was laid out at its final
    // size above, and only its position changes for the slide.
    host_view_set_frame_f(modal_->view(), &below);
    host_transition_move(modal_->view(), &frame, HOST_MODAL_SLIDE_MS, nullptr, nullptr);
  }
  modal_->viewDidAppear(animated);
}

void HostScreenController::dismissModalViewControllerAnimated(BOOL animated) {
  if (modal_ == nullptr) {
    // A presented screen may dismiss itself: having no modal screen of its own, it passes the call
    // to its presenter. A screen that does have one drops that one instead.
    if (presenter_ != nullptr) presenter_->dismissModalViewControllerAnimated(animated);
    return;
  }
  modal_->viewWillDisappear(animated);
  // Reads the field, not view(), so that dismissing never builds a view.
  HOST_VIEW *v = modal_->view_;
  const bool slide = animated && host_transition_animated() && v != nullptr && host_view_superview(v) != nullptr;
  if (v != nullptr && !slide) host_view_remove_from_superview(v);
  modal_->viewDidDisappear(animated);
  // Cut before the screen is handed over, since it may outlive its presenter. A second dismissal
  // from it then does nothing.
  modal_->presenter_ = nullptr;
  if (slide) {
    // Down out of the window; the screen goes once its view is out of sight.
    HOST_RECTF f{}, window{};
    host_view_frame_f(v, &f);
    host_view_frame_f(host_view_superview(v), &window);
    const HOST_RECTF below{f.x, window.height, f.width, f.height};
    // The sliding list takes the screen before the move starts, because _slid_down looks it up
    // there by its view. It also leaves modal_ empty, so another screen can be presented during
    // the slide.
    _sliding().push_back(std::move(modal_));
    host_transition_move(v, &below, HOST_MODAL_SLIDE_MS, _slid_down, nullptr);
    return;
  }
  // The dismissed screen may be the caller: it goes on the next pass of the main loop, as the
  // phone's autorelease pool lets it go.
  _bury(std::move(modal_));
}

// Navigation.

HostNavigationController::HostNavigationController(HostScreenController *root) : root_(root) {
  // The root is borrowed, not owned: it goes into stack_ but not into owned_. It must outlive this
  // controller, whose destructor still touches it.
  if (root_ != nullptr) {
    stack_.push_back(root_);
    root_->navigation_ = this;
  }
}

HostNavigationController::~HostNavigationController() {
  if (bar_ != nullptr) {
    // Slides end before anything is torn down, because their callbacks carry a pointer to this
    // controller.
    host_transition_cancel(bar_);
    host_transition_cancel(content_);
  }
  for (HostScreenController *c : stack_)
    if (c->view_ != nullptr) host_transition_cancel(c->view_);
  for (const auto &c : popped_)
    if (c->view_ != nullptr) host_transition_cancel(c->view_);
  // Each screen's view belongs to that screen, so it leaves content_ before content_ is destroyed.
  // This matters most for the root, which lives on.
  for (HostScreenController *c : stack_)
    if (c->view_ != nullptr) host_view_remove_from_superview(c->view_);
  if (root_ != nullptr) root_->navigation_ = nullptr;
  // Only now may the pushed screens go: the loops above reach them through the plain pointers in
  // stack_.
  owned_.clear();
  popped_.clear();
  back_.reset();
  barTitle_.reset();
  barImage_.reset();
  if (bar_ != nullptr) host_view_destroy(bar_);
  if (content_ != nullptr) host_view_destroy(content_);
}

// One path for all navigation controllers, read when a bar is built; bars already loaded keep
// their picture.
void HostNavigationController::setBarBackgroundImage(const std::string &path) { g_bar_image = path; }

void HostNavigationController::loadView() {
  HostScreenController::loadView();
  HOST_RECTF f{};
  host_view_frame_f(view_, &f);
  const HOST_RECTF barFrame{0, 0, f.width, HOST_NAV_BAR_HEIGHT};
  host_view_create_f(&barFrame, &bar_);
  host_view_set_background_color(bar_, 0xFF000000u);
  barImage_ = std::make_unique<HostImageView>(HOST_RECTF{0, 0, f.width, HOST_NAV_BAR_HEIGHT});
  if (!g_bar_image.empty()) barImage_->setImagePath(g_bar_image);
  host_view_add_subview(bar_, barImage_->view());
  barTitle_ = std::make_unique<HostLabel>(HOST_RECTF{80, 0, f.width - 160, HOST_NAV_BAR_HEIGHT});
  barTitle_->setTextColor(0xFFFFFFFFu);
  barTitle_->setFont(host_bold_system_font(20));
  barTitle_->setTextAlignment(HOST_ALIGN_CENTER);
  host_view_add_subview(bar_, barTitle_->view());
  back_ = std::make_unique<HostButton>(HOST_RECTF{5, 7, 70, 30});
  back_->titleLabel()->setFont(host_bold_system_font(12));
  // A face of its own, so that the way back shows as a button on any bar picture.
  host_view_set_background_color(back_->view(), HOST_NAV_BACK_FACE);
  back_->onTouchUpInside = [this](HostButton *) { popViewControllerAnimated(TRUE); };
  host_view_add_subview(bar_, back_->view());
  back_->setPressedByEscape();
  const HOST_RECTF contentFrame{0, HOST_NAV_BAR_HEIGHT, f.width, f.height - HOST_NAV_BAR_HEIGHT};
  host_view_create_f(&contentFrame, &content_);
  // The content goes in before the bar, so the bar lies in front where the two overlap during a
  // slide.
  host_view_add_subview(view_, content_);
  host_view_add_subview(view_, bar_);
  // Screens pushed before the view existed were only stacked. The top one is shown now, without a
  // slide, and gets its appearance calls here.
  if (!stack_.empty()) show(stack_.back(), nullptr, FALSE, TRUE);
}

HostScreenController *HostNavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

HostScreenController *HostNavigationController::viewControllerAt(int32 index) const {
  if (index < 0 || index >= depth()) return nullptr;
  return stack_[static_cast<size_t>(index)];
}

void HostNavigationController::pushViewController(std::unique_ptr<HostScreenController> controller, BOOL animated) {
  if (controller == nullptr) return;
  // Destroys the screen kept from the last pop, so the pointer that pop returned is no longer
  // valid.
  popped_.clear();
  HostScreenController *old = topViewController();
  HostScreenController *c = controller.get();
  c->navigation_ = this;
  owned_.push_back(std::move(controller));
  // The stack must be up to date before show, which has refreshBar read the title and the way back
  // from its end.
  stack_.push_back(c);
  show(c, old, animated, TRUE);
}

HostScreenController *HostNavigationController::popViewControllerAnimated(BOOL animated) {
  // The root stays: with one screen or none there is nothing to pop, and the caller gets null.
  if (stack_.size() <= 1) return nullptr;
  popped_.clear();
  HostScreenController *top = stack_.back();
  stack_.pop_back();
  show(stack_.back(), top, animated, FALSE);
  // Cleared after show, so the leaving screen can still reach its navigation controller in its
  // disappearance calls.
  top->navigation_ = nullptr;
  for (auto it = owned_.begin(); it != owned_.end(); ++it) {
    if (it->get() != top) continue;
    // Moved, not destroyed: its view may still be sliding and the caller receives the pointer. It
    // lasts until the next push or pop.
    popped_.push_back(std::move(*it));
    owned_.erase(it);
    break;
  }
  return top;
}

void HostNavigationController::show(HostScreenController *top, HostScreenController *old, BOOL animated, BOOL forward) {
  if (view_ == nullptr) return;  // shown when the view loads
  if (delegate_ != nullptr) delegate_->willShowViewController(this, top, animated);
  if (old != nullptr) old->viewWillDisappear(animated);
  top->viewWillAppear(animated);
  // Slides under way end first, where they were going.
  if (top->view_ != nullptr) host_transition_cancel(top->view_);
  if (old != nullptr && old->view_ != nullptr) host_transition_cancel(old->view_);
  const bool slide = animated && host_transition_animated() && old != nullptr && old->view_ != nullptr;
  if (old != nullptr && old->view_ != nullptr && !slide) host_view_remove_from_superview(old->view_);
  _fill(content_, top);
  // Follows _fill, which may load the view, so a title or right button set during loading is
  // already in place.
  refreshBar();
  if (slide) {
    // A push comes in from the right and sends the old screen off to the left; a pop the other way.
    HOST_RECTF f{};
    host_view_frame_f(top->view_, &f);
    // For a width of 320, a push starts the new screen at x = 320 and sends the old one to -320; a
    // pop uses -320 and 320.
    const float w = forward ? f.width : -f.width;
    const HOST_RECTF from{w, f.y, f.width, f.height}, away{-w, f.y, f.width, f.height};
    host_view_set_frame_f(top->view_, &from);
    host_transition_move(top->view_, &f, HOST_NAV_SLIDE_MS, nullptr, nullptr);
    host_transition_move(old->view_, &away, HOST_NAV_SLIDE_MS, _slid_off, this);
  }
  if (old != nullptr) old->viewDidDisappear(animated);
  top->viewDidAppear(animated);
}

void HostNavigationController::_slid_off(HOST_VIEW *view, void *self) {
  auto *nav = static_cast<HostNavigationController *>(self);
  HostScreenController *top = nav->topViewController();
  // The view is removed only if it is still in the content and not the top screen's. After a push
  // and a quick pop, the screen that was sliding away is the top again and must stay.
  if (host_view_superview(view) == nav->content_ && (top == nullptr || top->view_ != view)) host_view_remove_from_superview(view);
}

void HostNavigationController::titleChanged(HostScreenController *controller) {
  // Only two titles appear on the bar: the top screen's, and that of the one below it, which names
  // the back button.
  if (controller == topViewController() || (stack_.size() >= 2 && controller == stack_[stack_.size() - 2])) refreshBar();
}

void HostNavigationController::refreshBar() {
  if (bar_ == nullptr || stack_.empty()) return;
  barTitle_->setText(stack_.back()->title());
  const BOOL hasBack = stack_.size() > 1 ? TRUE : FALSE;
  host_view_set_hidden(back_->view(), hasBack ? FALSE : TRUE);
  // The screen below names the way back; one without a title leaves the phone's own word.
  const std::string below = hasBack ? stack_[stack_.size() - 2]->title() : std::string();
  back_->setTitle(hasBack && below.empty() ? HOST_NAV_BACK_TITLE : below);
  for (HostScreenController *c : stack_)
    if (c->right_ != nullptr && c != stack_.back()) host_view_remove_from_superview(c->right_->view());
  if (HostControl *right = stack_.back()->right_) host_view_add_subview(bar_, right->view());
  // Comes last, because it measures the new title text and reads the back button's hidden state
  // and the right button's frame.
  layOutTitle();
}

// The title is centred on the bar; one too wide for that takes the room between the back button
// and the right button, and only one wider still is cut.
void HostNavigationController::layOutTitle() {
  HOST_RECTF bar{};
  host_view_frame_f(bar_, &bar);
  HOST_RECTF title{80, 0, bar.width - 160, HOST_NAV_BAR_HEIGHT};
  if (barTitle_->textWidth() > title.width) {
    constexpr float kGap = 6;
    float left = kGap, right = bar.width - kGap;
    HOST_RECTF f{};
    if (!host_view_is_hidden(back_->view())) {
      host_view_frame_f(back_->view(), &f);
      left = f.x + f.width + kGap;
    }
    if (HostControl *r = stack_.back()->right_) {
      host_view_frame_f(r->view(), &f);
      right = f.x - kGap;
    }
    // On a 320-point bar the centred room is 160 wide. A wider title beside a back button at x =
    // 5, 70 wide, and no right button runs from 81 to 314, which is 233.
    title = HOST_RECTF{left, 0, right - left, HOST_NAV_BAR_HEIGHT};
  }
  host_view_set_frame_f(barTitle_->view(), &title);
}

void HostNavigationController::setNavigationBarHidden(BOOL hidden, BOOL animated) {
  // A slide under way ends first, where it was going.
  if (bar_ != nullptr) {
    // Done while barHidden_ still holds the state this slide was heading for.
    host_transition_cancel(bar_);
    host_transition_cancel(content_);
  }
  const BOOL was = barHidden_;
  barHidden_ = hidden ? TRUE : FALSE;
  if (view_ == nullptr) return;
  if (!animated || was == barHidden_ || !host_transition_animated()) {
    host_view_set_hidden(bar_, barHidden_);
    viewWillLayoutSubviews();
    return;
  }
  // The bar slides up out of sight (or down into it) while the content follows its lower edge;
  // the top screen takes its new size at once.
  HOST_RECTF f{};
  host_view_frame_f(view_, &f);
  const HOST_RECTF shown{0, 0, f.width, HOST_NAV_BAR_HEIGHT}, gone{0, -HOST_NAV_BAR_HEIGHT, f.width, HOST_NAV_BAR_HEIGHT};
  const float top = barHidden_ ? 0.0f : HOST_NAV_BAR_HEIGHT;
  const HOST_RECTF content{0, top, f.width, f.height - top};
  // The starting place is set outright, because layout keeps even a hidden bar at y = 0, and a bar
  // coming in must start above the edge.
  host_view_set_frame_f(bar_, barHidden_ ? &shown : &gone);
  // Visible for the whole slide, even when it is leaving; _bar_slid applies the final hidden
  // state.
  host_view_set_hidden(bar_, FALSE);
  HostScreenController *t = topViewController();
  if (t != nullptr && t->view_ != nullptr) t->setViewFrame(HOST_RECTF{0, 0, content.width, content.height});
  host_transition_move(content_, &content, HOST_NAV_BAR_SLIDE_MS, nullptr, nullptr);
  host_transition_move(bar_, barHidden_ ? &gone : &shown, HOST_NAV_BAR_SLIDE_MS, _bar_slid, this);
}

void HostNavigationController::_bar_slid(HOST_VIEW *, void *self) {
  auto *nav = static_cast<HostNavigationController *>(self);
  host_view_set_hidden(nav->bar_, nav->barHidden_);
  // Puts a bar that slid out back at y = 0, now hidden, and fits the content and top screen to the
  // final state.
  nav->viewWillLayoutSubviews();
}

void HostNavigationController::viewWillLayoutSubviews() {
  if (view_ == nullptr || bar_ == nullptr) return;
  HOST_RECTF f{};
  host_view_frame_f(view_, &f);
  const HOST_RECTF barFrame{0, 0, f.width, HOST_NAV_BAR_HEIGHT};
  host_view_set_frame_f(bar_, &barFrame);
  const float top = barHidden_ ? 0.0f : HOST_NAV_BAR_HEIGHT;
  const HOST_RECTF contentFrame{0, top, f.width, f.height - top};
  host_view_set_frame_f(content_, &contentFrame);
  HostScreenController *t = topViewController();
  // Only the top screen is resized, and if it is a navigation controller it passes the size on in
  // turn. Covered screens get theirs from _fill when they come back.
  if (t != nullptr && t->view_ != nullptr) t->setViewFrame(HOST_RECTF{0, 0, contentFrame.width, contentFrame.height});
}
