// Tree lookups and dumps for the test driver.
#include "host/ui/views/host_view_dump.h"

#include <cstdio>
#include <functional>

#include "host/ui/views/host_controls.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/views/host_text_field.h"

namespace {

// Calls visit on every view under root, depth first; stops when it answers true.
bool _walk(HOST_VIEW *view, const std::function<bool(HOST_VIEW *)> &visit) {
  // A null root or slot counts as no match, so callers need no check of their own.
  if (view == nullptr) return false;
  if (visit(view)) return true;
  // The view itself is visited before its children, so a parent's match precedes its descendants'
  // and the back-most child comes before those in front.
  for (int32 i = 0; i < host_view_subview_count(view); ++i)
    if (_walk(host_view_subview_at(view, i), visit)) return true;
  return false;
}

// Counts down over the matches in _walk's order: with index 2 the first two matches lower left to
// 1 and then 0, and the third ends the walk. Too few matches leave found NULL.
HOST_VIEW *_nth(HOST_VIEW *root, int32 index, const std::function<bool(HOST_VIEW *)> &match) {
  HOST_VIEW *found = nullptr;
  int32 left = index;
  _walk(root, [&](HOST_VIEW *v) {
    if (!match(v)) return false;
    if (left-- > 0) return false;
    found = v;
    return true;
  });
  return found;
}

// %g drops trailing zeros and keeps six significant digits, so 320.0 prints as "320" and 0.5 as
// "0.5".
std::string _number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

void _dump(HOST_VIEW *view, int32 depth, std::string *out) {
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  line += host_view_class_name(view) + " (" + _number(f.x) + ", " + _number(f.y) + ", " + _number(f.width) + ", " +
          _number(f.height) + ")";
  if (host_view_is_hidden(view)) line += " hidden";
  // The alpha is printed only below 1, which keeps ordinary lines short.
  if (host_view_alpha(view) < 1.0f) line += " alpha=" + _number(host_view_alpha(view));
  const std::string text = host_view_text(view);
  if (!text.empty()) line += " text=\"" + text + "\"";
  if (auto *image = dynamic_cast<HostImageView *>(HostControl::ofView(view))) {
    const std::string &path = image->loadedPath();
    // Only the file name is shown. Without a slash rfind gives npos, and npos + 1 wraps to 0, so
    // the whole path is kept.
    if (!path.empty()) line += " image=" + path.substr(path.rfind('/') + 1);
  }
  *out += line + "\n";
  for (int32 i = 0; i < host_view_subview_count(view); ++i) _dump(host_view_subview_at(view, i), depth + 1, out);
}

}  // namespace

std::string host_view_class_name(const HOST_VIEW *view) {
  // The control is asked first, so a control that also scrolls answers its own class.
  if (const HostControl *c = HostControl::ofView(view)) return c->className();
  return host_view_is_scroll_view(view) ? "UIScrollView" : "UIView";
}

std::string host_view_text(const HOST_VIEW *view) {
  HostControl *c = HostControl::ofView(view);
  // A view without a control gives a null c; each cast then gives null too and the empty string is
  // answered.
  if (auto *field = dynamic_cast<HostTextField *>(c)) return field->text();
  if (auto *label = dynamic_cast<HostLabel *>(c)) return label->text();
  if (auto *button = dynamic_cast<HostButton *>(c)) return button->titleLabel()->text();
  return "";
}

HOST_VIEW *host_view_find_by_tag(HOST_VIEW *root, int32 tag) {
  // The look-up goes through the controls, so a plain view is not found by tag.
  HostControl *c = host_control_with_tag(root, tag);
  return c != nullptr ? c->view() : nullptr;
}

HOST_VIEW *host_view_find_by_class(HOST_VIEW *root, const char *class_name, int32 index) {
  // Checked up front because comparing a std::string with a null pointer is undefined.
  if (class_name == nullptr) return nullptr;
  return _nth(root, index, [&](HOST_VIEW *v) { return host_view_class_name(v) == class_name; });
}

HOST_VIEW *host_view_find_by_text(HOST_VIEW *root, const char *text, int32 index) {
  if (text == nullptr) return nullptr;
  // The whole text must match, case included. An empty text matches views that show none, plain
  // views among them.
  return _nth(root, index, [&](HOST_VIEW *v) { return host_view_text(v) == text; });
}

std::string host_view_tree_dump(HOST_VIEW *root) {
  std::string out;
  if (root != nullptr) _dump(root, 0, &out);
  return out;
}
