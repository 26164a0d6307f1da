// The module record's life cycle, the display scale seen by everyone, and the idle animation list.
#include <gtest/gtest.h>

#include "platform/mem/sd_list.h"
#include "ui/base/eui_module.h"

namespace {

// Takes a module record through create, init, uninit and destroy, while the global _module decides
// which record the free functions consult. Tests that set _module clear it before destroying the
// record, so no later call reads freed memory and the null check at the start here holds in any
// order.
TEST(EuiModule, DisplayScaleFollowsTheModuleRecord) {
  ASSERT_EQ(_module, nullptr);
  EXPECT_EQ(get_display_x_scale(), 1);
  EXPECT_EQ(get_display_y_scale(), 1);

  EUI_MODULE *module = create_eui_module();
  ASSERT_NE(module, nullptr);
  int wm = 0, disp = 0, tr = 0, screen = 0;
  // Set before init on purpose: the checks below show that init puts the scale back to 1 and
  // clears the resource manager.
  set_module_display_scale(module, 5, 5);
  set_module_resource_manager(module, &wm);
  ASSERT_EQ(init_eui_module(module, &wm, &disp, &tr, &screen), 0);
  EXPECT_EQ(get_module_display_x_scale(module), 1);
  EXPECT_EQ(get_module_resource_manager(module), nullptr);
  EXPECT_EQ(get_module_animation_manager(module), nullptr);
  EXPECT_EQ(get_module_screen(module), &screen);

  _module = module;
  set_module_display_scale(module, 2, 3);
  EXPECT_EQ(get_display_x_scale(), 2);
  EXPECT_EQ(get_display_y_scale(), 3);

  uninit_eui_module(module);
  EXPECT_EQ(get_module_window_manager(module), nullptr);
  EXPECT_EQ(get_module_event_dispatcher(module), nullptr);
  EXPECT_EQ(get_module_screen(module), &screen);  // the screen outlives the services

  _module = nullptr;
  destroy_eui_module(module);
  destroy_eui_module(nullptr);
  EXPECT_EQ(get_display_x_scale(), 1);
}

TEST(EuiModule, AnimationsAreNeverMadeWithoutAManager) {
  EXPECT_EQ(add_ui_animation(nullptr, 10, 0, 0, 1, 1, 255, 0, 0, 2, 2, 0), nullptr);
  EUI_MODULE *module = create_eui_module();
  ASSERT_NE(module, nullptr);
  // Init leaves the animation manager null, so the next request is refused even though a module is
  // now in place.
  init_eui_module(module, nullptr, nullptr, nullptr, nullptr);
  _module = module;
  EXPECT_EQ(add_ui_animation(nullptr, 10, 0, 0, 1, 1, 255, 0, 0, 2, 2, 0), nullptr);

  // Given a list, a request is recorded with its duration raised to the floor.
  LIST list;
  list_init(&list);
  module->animation_manager = &list;
  int widget = 0;
  // The requested duration of 10 becomes 100, and the final argument lands in the last checked
  // slot of end_state.
  UI_ANIMATION *a = add_ui_animation(&widget, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->duration_ms, 100);
  EXPECT_EQ(a->state, 258);
  EXPECT_EQ(a->end_state[4], 10);
  EXPECT_EQ(set_animation_start(a)->state, 257);
  EXPECT_EQ(set_animation_start(nullptr), nullptr);
  // The list is a local that holds the record, so the record is popped and freed by hand before
  // the module goes.
  void *popped = nullptr;
  ASSERT_EQ(list_pop(&list, &popped), 0);
  sd_free(popped);

  _module = nullptr;
  destroy_eui_module(module);
}

TEST(EuiModule, TimerTablesComeAndGo) {
  ASSERT_EQ(eui_init_timer(), 0);
  EXPECT_EQ(eui_uninit_timer(), 0);
  // A second uninit, with no tables left, still returns 0.
  EXPECT_EQ(eui_uninit_timer(), 0);
}

}  // namespace
