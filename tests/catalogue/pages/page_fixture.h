// The pages' fixture: the framework headless on the host at a scale, the project's bundle with
// its shared fonts, a loopback web server that web views reach through the local-names-only
// resolver, the shell's rows recorded, the main-window module made, and a recording detail page
// as sub-state 2.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../bundle_picture.h"
#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/layout_tables.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/views/host_web_view.h"
#include "support/catalogue_shell_double.h"
#include "support/dns_guard.h"
#include "support/near_colour.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/resource_fixture.h"
#include "support/ui_host.h"
#include "ui/view/browser_view.h"
#include "ui/resource/resource_path.h"

namespace pages_test {

// What the recording detail page saw of each activation, and how it answers the next one.
struct DetailSeam {
  static inline std::vector<PAGE_MOVIE_DETAIL_PARAM> activations;
  static inline std::vector<PAGE_MOVIE_DETAIL_PARAM> inactivations;  // the block's detail as it left
  static inline int32 fail_with = 0;
  static inline int32 live = 0;

  static APP_MAIN_SUB_STATE_CALLS calls() {
    APP_MAIN_SUB_STATE_CALLS c{};
    c.create = [](void **out) {
      ++live;
      *out = new int(0);
      return 0;
    };
    c.activate = [](void *, APP_MAIN_PARAM_DATA *block) {
      activations.push_back(block->detail);
      return fail_with;
    };
    c.inactivate = [](void *, APP_MAIN_PARAM_DATA *block) {
      inactivations.push_back(block->detail);
      return 0;
    };
    c.destroy = [](void *object) {
      --live;
      delete static_cast<int *>(object);
      return 0;
    };
    return c;
  }
  static void reset() {
    activations.clear();
    inactivations.clear();
    fail_with = 0;
    live = 0;
  }
};

inline void pump_until(const std::function<bool()> &done) {
  EXPECT_TRUE(lumeo_test::eventually([&] {
    host_run_pass(FALSE, nullptr);
    return done();
  }));
}

// Two colours alike but for a step or two of a channel (colour conversion and blending round).
using lumeo_test::near_colour;

inline HOST_VIEW *web_of(WIDGET *browser) {
  return ios_browser_host_view(reinterpret_cast<BROWSER *>(browser)->web_view);
}

class PageFixture : public ::testing::Test {
 protected:
  explicit PageFixture(int32 scale = 2, bool virtual_time = true)
      : host(scale, virtual_time), scale_(scale),
        bundle_(std::string(host_bundle_path()) + (scale == 2 ? "/Resource/640/" : "/Resource/")) {}
  void SetUp() override {
    // The bundle's folder for the scale; the home and temporary folders stay the test's own.
    saved_resource_ = g_ui_resource;
    g_ui_resource = bundle_.data();
    const SD_SIZE screen{320, 480};
    app_main_init_table(&screen);
    page_browser_init_table(&screen);
    catalogue_load_resource_file("common_res.xml");
    host_web_set_resolver(lumeo_test::resolve_local_names_only);
    ASSERT_TRUE(server.start());
    DetailSeam::reset();
    const APP_MAIN_SUB_STATE_CALLS detail = DetailSeam::calls();
    app_main_set_sub_state_calls(APP_MAIN_SUB_STATE_DETAIL, &detail);
    ASSERT_EQ(app_main_create(&shell.app_main), 0);
  }
  void TearDown() override {
    if (shell.block.sub_state != APP_MAIN_SUB_STATE_NONE) app_main_inactivate(shell.app_main, &shell.block);
    app_main_destroy(shell.app_main);
    app_main_set_sub_state_calls(APP_MAIN_SUB_STATE_DETAIL, nullptr);
    host_run_until_idle(nullptr);
    host_web_set_resolver(nullptr);
    catalogue_release_resource_group("common");
    g_ui_resource = saved_resource_;
  }
  // Enters the module in sub-state 1, as the scheduler does.
  void enter_main() {
    shell.block = APP_MAIN_PARAM_DATA{};
    ASSERT_EQ(app_main_activate(shell.app_main, &shell.block), 0);
  }
  void wait_loaded(WIDGET *browser) {
    pump_until([&] { return !host_web_view_is_loading(web_of(browser)); });
  }

  // Whether the screen shows the bundle's picture `name` ("common/star_on.png") of the screen's
  // scale whole with its top left at a point; `part` (the picture's points) keeps the comparison
  // to a part of it, where the page draws something over the rest.
  ::testing::AssertionResult shows(const std::string &name, int32 x, int32 y, const SD_RECT *part = nullptr) const {
    const catalogue_test::BundlePicture picture(name, scale_);
    if (part == nullptr) return picture.shown_at(catalogue_test::display_pixels(), x * scale_, y * scale_);
    const SD_RECT pixels{part->left * scale_, part->top * scale_, part->right * scale_, part->bottom * scale_};
    return picture.shown_at(catalogue_test::display_pixels(), x * scale_, y * scale_, &pixels);
  }
  // The same for every pixel of the picture, clear ones too, laid over an opaque colour: for
  // pictures drawn over a known ground.
  ::testing::AssertionResult shows_over(uint32 under, const std::string &name, int32 x, int32 y) const {
    const catalogue_test::BundlePicture picture(name, scale_);
    return picture.shown_over(under, catalogue_test::display_pixels(), x * scale_, y * scale_);
  }

  lumeo_test::UiHost host;
  lumeo_test::ResourceManagerScope resources;
  lumeo_test::CatalogueShellDouble shell;
  lumeo_test::HttpTestServer server;

 private:
  int32 scale_;
  std::string bundle_;
  char *saved_resource_ = nullptr;
};

}  // namespace pages_test
