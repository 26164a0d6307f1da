// The real main window on the pages' fixture: the task manager in the test's home, the data
// client with recorded jobs, and the roads in (the main frame answered) and out.
#pragma once

#include <string>
#include <vector>

#include "../client_fixture.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/pages/update_version.h"
#include "host/ui/window/host_touch.h"
#include "page_fixture.h"

namespace pages_test {

// A colour expected at a point of the screen (points; the main window starts 20 points down).
struct ColourSpot {
  const char *what;
  float x, y;
  uint32 colour;
};

class MainWindowFixture : public PageFixture {
 protected:
  explicit MainWindowFixture(bool virtual_time = true) : PageFixture(2, virtual_time) {}
  void SetUp() override {
    PageFixture::SetUp();
    start_task_manager();
    if (HasFatalFailure()) return;
    ASSERT_EQ(ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, "127.0.0.1:8081"), 0);
    ASSERT_EQ(sd_ensure_path_exist(paths.tmp().c_str()), 0);
    ASSERT_EQ(movie_data_create(), 0);
    ASSERT_EQ(movie_data_init(), 0);
    app_main_wnd_reset_run();
    update_reset_popup_shown();
  }
  void TearDown() override {
    if (shell.block.sub_state != APP_MAIN_SUB_STATE_NONE) app_main_inactivate(shell.app_main, &shell.block);
    shell.block.sub_state = APP_MAIN_SUB_STATE_NONE;
    movie_data_uninit();
    movie_data_destroy();
    host_run_until_idle(nullptr);
    stop_task_manager();
    PageFixture::TearDown();
  }
  // The task manager in the test's home: its tree store alone unless a test needs more.
  virtual void start_task_manager() { ASSERT_EQ(lumeo_test::start_tree_task_manager(paths.home()), 0); }
  virtual void stop_task_manager() { lumeo_test::stop_tree_task_manager(); }
  APP_MAIN_WND *wnd() const { return static_cast<APP_MAIN_WND *>(app_main_get_app_main_wnd(shell.app_main)); }
  // The main frame requests, oldest first (the version check asks too).
  std::vector<size_t> frame_jobs() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < jobs.jobs.size(); ++i) {
      if (jobs.jobs[i].url.find("/xml_mobile/main_frame.cxml") != std::string::npos) out.push_back(i);
    }
    return out;
  }
  void answer_frame(const catalogue_test::Answer &a) {
    const std::vector<size_t> asked = frame_jobs();
    ASSERT_FALSE(asked.empty());
    jobs.answer(asked.back(), a);
    host_run_until_idle(nullptr);
  }
  // The open requests whose URL holds the part, and every request that did.
  std::vector<size_t> open_jobs(const std::string &part) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < jobs.jobs.size(); ++i) {
      if (!jobs.jobs[i].ended && jobs.jobs[i].url.find(part) != std::string::npos) out.push_back(i);
    }
    return out;
  }
  size_t count_jobs(const std::string &part) const {
    size_t n = 0;
    for (const auto &j : jobs.jobs) n += j.url.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // Requests still on their way end before the client goes, as they would on the device: each
  // poster request carries its queue's context until its answer.
  void end_open_jobs() {
    for (size_t i = 0; i < jobs.jobs.size(); ++i) {
      if (!jobs.jobs[i].ended) {
        jobs.answer(i, catalogue_test::Answer{404, "", "", "", 404});
        host_run_until_idle(nullptr);
      }
    }
  }
  // The main frame's open requests answered with the document.
  void answer_open_frames(const std::string &doc) {
    for (size_t i : frame_jobs()) {
      if (!jobs.jobs[i].ended) jobs.answer(i, catalogue_test::Answer{200, "", "", doc, 0});
    }
    host_run_until_idle(nullptr);
  }
  void enter_with(const std::string &doc) {
    enter_main();
    answer_frame(catalogue_test::Answer{200, "", "", doc, 0});
  }
  void leave() {
    app_main_inactivate(shell.app_main, &shell.block);
    shell.block.sub_state = APP_MAIN_SUB_STATE_NONE;
  }
  void tap(float x, float y) {
    host_touch_reset();
    ASSERT_EQ(host_touch_tap(x, y), 0);
    host_run_until_idle(nullptr);
  }

  // The screen is at scale 2: a point's pixel is at twice its coordinates.
  void expect_colours(const std::vector<ColourSpot> &spots) const {
    for (const ColourSpot &s : spots) {
      const uint32 got = host.px(int32(2 * s.x), int32(2 * s.y));
      EXPECT_TRUE(near_colour(got, s.colour)) << s.what << ": " << std::hex << got;
    }
  }

  // A row of five 9-point stars whose first starts at x points, read on pixel row y: 'o' on, 'h'
  // half, '-' off, '?' neither.
  std::string stars_at(int32 x, int32 y) const {
    const uint32 on = star_on(), off = star_off();
    EXPECT_FALSE(near_colour(on, off));
    std::string seen;
    for (int32 i = 0; i < 5; ++i) {
      const int32 px = 2 * (x + 9 * i);
      const bool left = near_colour(host.px(px + 3, y), on), right = near_colour(host.px(px + 14, y), on);
      const bool left_off = near_colour(host.px(px + 3, y), off);
      const bool right_off = near_colour(host.px(px + 14, y), off);
      seen += left && right ? 'o' : left && right_off ? 'h' : left_off && right_off ? '-' : '?';
    }
    return seen;
  }
  // The lit and the unlit star's colour: the middle of the bundle's star pictures.
  static uint32 star_on() { return star_middle("common/star_on.png"); }
  static uint32 star_off() { return star_middle("common/star.png"); }
  static uint32 star_middle(const char *name) {
    const catalogue_test::BundlePicture star(name, 2);
    return star.at(star.width() / 2, star.height() / 2);
  }

  catalogue_test::HomePaths paths;
  catalogue_test::Jobs jobs;
};

}  // namespace pages_test
