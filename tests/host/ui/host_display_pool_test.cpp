// The composed frames against the memory pool's lifetime: each in-process launch of the
// application makes the pool and its shutdown unmaps it, while the display lives on.
#include <gtest/gtest.h>

#include "host/ui/host_display.h"
#include "host/ui/host_screen_fixture.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

using lumeo_test::Screen;
using lumeo_test::ViewsGone;

// Frames made while a pool was up are composed, turned and freed after it went.
TEST(HostDisplay, FramesOutliveThePoolOfALaunch) {
  if (mpool_is_passthrough() || g_mpool != nullptr) GTEST_SKIP() << "no pool of this test's own in this build";
  ASSERT_EQ(SUCCESS, default_mpool_init());
  {
    Screen s(1);
    ViewsGone gone(s);
    ASSERT_EQ(SUCCESS, host_display_set_interface_orientation(3));
    const HOST_RECTF content{0, 0, 480, 320};
    host_view_set_frame_f(s.root, &content);
    s.add({0, 0, 40, 10}, 0xFFFF0000u);
    ASSERT_EQ(SUCCESS, host_display_compose());
    EXPECT_EQ(0xFFFF0000u, s.px(319, 0));
    ASSERT_EQ(SUCCESS, default_mpool_uninit());

    s.add({0, 0, 40, 10}, 0xFF00FF00u);
    ASSERT_EQ(SUCCESS, host_display_compose());
    EXPECT_EQ(0xFF00FF00u, s.px(319, 0));
    EXPECT_EQ(0xFF0000FFu, s.px(309, 0));
    host_display_set_interface_orientation(1);
  }
  EXPECT_EQ(nullptr, host_display_frame());
}

}  // namespace
