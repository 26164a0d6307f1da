// IOSBrowser: a widget-less native view over a host web view; it is its own web delegate and
// asks the link handler before every navigation, checking the browser's internal id first.
#include "ui/view/browser_view.h"

#include <cstring>

#include "host/ui/views/host_web_view.h"
#include "ui/view/native_widget_view.h"
#include "ui/view/widget.h"

// Two lifetimes meet here: the native view's and the BROWSER's. The BROWSER is borrowed, so the
// view keeps its internal id beside the pointer, and the delegate callback and the handler call
// reach it through getiBrowser.
class IOSBrowser : public WidgetView {
 public:
  static IOSBrowser *initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, BROWSER *browser,
                                   int32 attributes) {
    // The page is the web view's: nothing of the widget is drawn and no touch reaches the core.
    static const HOST_VIEW_CALLBACKS callbacks{nullptr, nullptr, nullptr, _released};
    auto *b = new IOSBrowser();
    // The widget argument is null, so the base class knows no widget; the browser is held by this
    // class alone and is set just below. A view that could not attach is deleted here and the
    // caller gets nullptr.
    if (!b->_attach(parent, rect, visible, nullptr, attributes, &callbacks)) {
      delete b;
      return nullptr;
    }
    b->setiBrowser(browser);
    host_view_set_background_color(b->hostView(), 0x00000000u);
    host_web_view_enable(b->hostView());
    static const HOST_WEB_DELEGATE delegate{_should_start, nullptr, nullptr, nullptr};
    // The user pointer is b as an IOSBrowser, and _should_start casts it back to exactly that
    // type; the two must change together.
    host_web_view_set_delegate(b->hostView(), &delegate, b);
    return b;
  }

  // The stored id is looked up, not read through the pointer, so a browser that is already gone is
  // never dereferenced.
  BROWSER *getiBrowser() const {
    return iBrowser_ != nullptr && is_widget_internal_id_valid(internal_id_) ? iBrowser_ : nullptr;
  }
  // A null browser is ignored and keeps the earlier one; clearing is the work of forgetBrowser.
  void setiBrowser(BROWSER *browser) {
    if (browser == nullptr) return;
    iBrowser_ = browser;
    internal_id_ = browser->widget.internal_id;
  }
  // After this getiBrowser answers nullptr, so a navigation that still arrives is allowed without
  // asking a handler and without touching the record.
  void forgetBrowser() {
    iBrowser_ = nullptr;
    iHandler_ = nullptr;
  }
  BROWSER_LINK_HANDLER getiHandler() const { return iHandler_; }
  void setiHandler(BROWSER_LINK_HANDLER h) { iHandler_ = h; }

  // The handler's answer by its low byte; NO without a browser or a handler.
  BOOL setLinkeHandler(const char *url, int32 length, int32 reserved) {
    BROWSER *browser = getiBrowser();
    if (browser == nullptr || iHandler_ == nullptr) return FALSE;
    // Only the low byte counts: a result of 0x100 gives FALSE and the navigation goes on, while
    // 0x101 gives TRUE and refuses it.
    return (iHandler_(browser, url, length, reserved) & 0xFF) != 0 ? TRUE : FALSE;
  }

 private:
  IOSBrowser() = default;
  ~IOSBrowser() override { iBrowser_ = nullptr; }

  static BOOL _should_start(HOST_VIEW *, void *user, const char *url) {
    auto *b = static_cast<IOSBrowser *>(user);
    // TRUE from the handler means refuse, hence the turned answer. A null URL skips the handler
    // and is allowed.
    if (url != nullptr && b->setLinkeHandler(url, static_cast<int32>(std::strlen(url)), 0)) return FALSE;
    // The browser is fetched only now, after the handler has run, because the handler may have
    // destroyed it; a pointer taken earlier could be stale.
    BROWSER *browser = b->getiBrowser();
    // The record is rewritten only when the URL differs from the remembered one, so loading the
    // same page again costs no free and copy.
    if (browser != nullptr && url != nullptr && (browser->url == nullptr || std::strcmp(browser->url, url) != 0)) {
      browser_set_url(&browser->widget, url);
    }
    return TRUE;
  }

  BROWSER *iBrowser_ = nullptr;
  BROWSER_LINK_HANDLER iHandler_ = nullptr;
  int32 internal_id_ = 0;
};

namespace {

// The void pointers handed out are made from a WidgetView pointer, so they go back through that
// type before the step down to IOSBrowser.
IOSBrowser *_view(void *view) { return static_cast<IOSBrowser *>(static_cast<WidgetView *>(view)); }

}  // namespace

// A null parent makes the view without a parent; a null rect or a failed attach gives nullptr.
void *ios_create_browser(BROWSER *browser, void *parent_view, const SD_RECT *rect, int32 visible, int32 attributes) {
  if (rect == nullptr) return nullptr;
  HOST_VIEW *parent = parent_view != nullptr ? static_cast<WidgetView *>(parent_view)->hostView() : nullptr;
  return static_cast<WidgetView *>(IOSBrowser::initWithFrame(parent, rect, visible, browser, attributes));
}

int32 ios_browser_load_url(void *view, const char *url) {
  if (view == nullptr || url == nullptr) return 1;
  host_web_view_load(_view(view)->hostView(), url);
  return 0;
}

int32 ios_set_browser_visible(void *view, int32 flag) {
  if (view == nullptr) return 1;
  host_view_set_hidden(_view(view)->hostView(), flag ? FALSE : TRUE);
  return 0;
}

// The flag has no effect; the answer only tells whether there is a view.
int32 ios_set_browser_enable(void *view, int32) { return view == nullptr ? 1 : 0; }

// Focus here means stacking order: a nonzero flag lifts the view above its siblings in the parent.
// Clearing the flag, or a missing parent, changes nothing and still answers 0.
int32 ios_set_browser_focus(void *parent_view, void *view, int32 flag) {
  if (view == nullptr) return 1;
  if (flag && parent_view != nullptr) {
    host_view_bring_subview_to_front(static_cast<WidgetView *>(parent_view)->hostView(), _view(view)->hostView());
  }
  return 0;
}

// The new handler replaces the old one and holds from the next navigation on; null lets every
// navigation pass.
int32 ios_set_browser_url_handler(void *view, int32, BROWSER_LINK_HANDLER handler) {
  if (view == nullptr) return 1;
  _view(view)->setiHandler(handler);
  return 0;
}

// The load is stopped and the browser and handler are forgotten before the view is taken down, so
// a delegate call that arrives during the teardown finds nothing to call.
int32 ios_destroy_browser(void *view) {
  if (view == nullptr) return 1;
  IOSBrowser *b = _view(view);
  host_web_view_stop(b->hostView());
  b->forgetBrowser();
  b->uninit();
  // Inside one of its own callbacks the view lives until the callback returns.
  host_view_destroy(b->hostView());
  return 0;
}

HOST_VIEW *ios_browser_host_view(void *view) { return view != nullptr ? _view(view)->hostView() : nullptr; }
