// The native screens in tests: a key window holding a navigation stack, the settings file read and
// written by python's plistlib, and rows found and tapped through the touch driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/screens/orvel_utility.h"
#include "app/data/user_property_list.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/window/host_screen_controller.h"
#include "host/ui/views/host_table_view.h"
#include "host/ui/window/host_touch.h"
#include "platform/sd_errcode.h"
#include "support/python_ref.h"

namespace lumeo_test {

// Writes (or, with value None, removes) a key of the settings file as plistlib does.
inline void plist_set(const char *key, const char *value) {
  const std::string script = std::string(
      "import plistlib, sys, os\n"
      "path = sys.stdin.readline().strip()\n"
      "d = plistlib.load(open(path, 'rb')) if os.path.exists(path) else {}\n"
      "key = '") + key + "'\nvalue = " + value + "\n"
      "if value is None:\n    d.pop(key, None)\nelse:\n    d[key] = value\n"
      "plistlib.dump(d, open(path, 'wb'))\n";
  std::string out;
  ASSERT_TRUE(run_python(script, user_property_list_path(ORVEL_SETTING_FILE) + "\n", &out)) << out;
}

// What plistlib reads under the key; "None" when missing.
inline std::string plist_get(const char *key) {
  std::string out;
  EXPECT_TRUE(run_python(std::string("import plistlib, sys\n"
                                     "d = plistlib.load(open(sys.stdin.readline().strip(), 'rb'))\n"
                                     "print(d.get('") + key + "'))\n",
                         user_property_list_path(ORVEL_SETTING_FILE) + "\n", &out));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline HostLabel *first_label(HOST_VIEW *view) {
  for (int32 i = 0; i < host_view_subview_count(view); ++i) {
    HOST_VIEW *v = host_view_subview_at(view, i);
    if (auto *l = dynamic_cast<HostLabel *>(HostControl::ofView(v))) return l;
    if (HostLabel *inner = first_label(v)) return inner;
  }
  return nullptr;
}

inline std::string row_text(HostTableView *table, int32 section, int32 row) {
  HostTableViewCell *cell = table->cellForRowAtIndexPath(HOST_INDEX_PATH{section, row});
  if (cell == nullptr) return "<no cell>";
  HostLabel *l = first_label(cell->contentView());
  return l != nullptr ? l->text() : "<no label>";
}

// Taps the row's middle through the touch driver, in the window's points.
inline void tap_row(HostTableView *table, int32 section, int32 row) {
  const HOST_RECTF r = table->rectForRowAtIndexPath(HOST_INDEX_PATH{section, row});
  table->scrollToRowAtIndexPath(HOST_INDEX_PATH{section, row});
  float ox = 0, oy = 0, cx = 0, cy = 0;
  host_view_origin_in_root(table->view(), &ox, &oy);
  host_scroll_view_content_offset(table->view(), &cx, &cy);
  ASSERT_EQ(SUCCESS, host_touch_tap(ox + 60, oy + r.y - cy + r.height / 2));
}

// A 320 x 480 key window; a screen mounts in a navigation stack at the tab's place (0, 20, 320, 411).
class ScreenWindow {
 public:
  ScreenWindow() {
    const HOST_RECTF all{0, 0, 320, 480};
    host_view_create_f(&all, &window);
  }
  ~ScreenWindow() {
    host_touch_reset();
    host_view_destroy(window);
  }
  ScreenWindow(const ScreenWindow &) = delete;
  ScreenWindow &operator=(const ScreenWindow &) = delete;
  std::unique_ptr<HostNavigationController> mount(HostScreenController *root) {
    // Key now: a launch made after the window would have put its own in front.
    host_view_make_key_and_visible(window);
    auto nav = std::make_unique<HostNavigationController>(root);
    const HOST_RECTF tab{0, 20, 320, 411};
    host_view_set_frame_f(nav->view(), &tab);
    host_view_add_subview(window, nav->view());
    return nav;
  }
  HOST_VIEW *window = nullptr;
};

}  // namespace lumeo_test
