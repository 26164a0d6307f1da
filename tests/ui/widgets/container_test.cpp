// Containers on the headless host: the content follows the client rect and the children as they
// join, the offset scrolls the children's views, and a button joins its container's scroll view.
#include "ui/widgets/container.h"

#include <gtest/gtest.h>

#include "host/ui/views/host_scroll_view.h"
#include "ui/view/native_widget_view.h"
#include "ui/widgets/button.h"
#include "ui/widgets/widget_snap.h"

namespace {

using lumeo_test::UiHost;

SD_SIZE content_of(WIDGET *c) {
  // A real size is never negative here, so a getter that writes nothing cannot pass by chance.
  SD_SIZE s{-1, -1};
  get_container_size(c, &s);
  return s;
}

int32 g_offset_calls = 0;
int32 count_offset(WIDGET *) {
  ++g_offset_calls;
  return 0;
}

TEST(Container, ContentIsTheUnionOfTheClientRectAndTheChildren) {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window();
  // 320 wide and 300 high, but with its bottom at 400, so a size taken from right and bottom
  // differs from the true height.
  const SD_RECT rect{0, 100, 320, 400};
  WIDGET *c = create_container(3, win, &rect, 0, 1);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(WIDGET_TYPE_CONTAINER, get_widget_type(c));
  EXPECT_NE(0, get_widget_attribute(c) & WIDGET_ATTR_CONTAINER);
  EXPECT_EQ(320, content_of(c).x);
  EXPECT_EQ(400, content_of(c).y) << "the rect's right and bottom until a child joins";
  // The children add up from step to step. The first lies inside the client rect, and the content
  // becomes the true 320 by 300. The second pushes the bottom to 560. The third starts at -20,
  // -30, which gives 320 + 20 = 340 and 560 + 30 = 590.
  const struct {
    SD_RECT child;
    int32 w, h;
  } steps[] = {{{10, 10, 50, 50}, 320, 300}, {{0, 500, 100, 560}, 320, 560}, {{-20, -30, 10, 10}, 340, 590}};
  for (const auto &s : steps) {
    create_widget(4, c, &s.child, 1, 0, WIDGET_TYPE_PLAIN);
    EXPECT_EQ(s.w, content_of(c).x);
    EXPECT_EQ(s.h, content_of(c).y);
  }
  // A child left of the origin moves the content's left edge; it is not only the size that grows.
  EXPECT_EQ(-20, reinterpret_cast<CONTAINER *>(c)->content.left);
  WIDGET never{};
  never.type = WIDGET_TYPE_NEVER_MADE;
  // A widget of this type is refused with -1. It lives on the stack, so the container must not
  // keep a pointer to it.
  EXPECT_EQ(-1, insert_sub_widget_pro(c, &never));
  const SD_RECT set{0, 0, 200, 900};
  set_container_rect(c, &set);
  // A rect set by hand replaces the union outright: 900, whatever the children reach.
  EXPECT_EQ(900, content_of(c).y);
  destroy_window(win);
}

TEST(Container, OffsetScrollsAndCallsTheHandlerOnlyWithoutAnimation) {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window();
  const SD_RECT rect{0, 0, 320, 200};
  WIDGET *c = create_container(3, win, &rect, 0, 1);
  set_container_offset_handler(c, count_offset);
  // Setting a null handler does not remove the earlier one; the unanimated call below still counts
  // 1.
  set_container_offset_handler(c, nullptr);
  g_offset_calls = 0;
  const SD_POINT to{0, 60};
  set_container_content_offset(c, &to, 1);
  EXPECT_EQ(0, g_offset_calls);
  // Same target as the animated call before it, so animation is the only difference: the handler
  // runs for this call and did not for that one.
  set_container_content_offset(c, &to, 0);
  EXPECT_EQ(1, g_offset_calls);
  SD_RECT visible{};
  get_container_visible_rect(c, &visible);
  EXPECT_EQ(60, visible.top);
  // Offset 60 plus the container's height of 200.
  EXPECT_EQ(260, visible.bottom);
  EXPECT_EQ(8, get_container_scrollbar_width(c));
  EXPECT_EQ(0, get_container_scrollbar_width(nullptr));
  // Null containers are answered differently from call to call: -1 here, but 0 from the width
  // getter and from set_container_bounces.
  EXPECT_EQ(-1, set_container_show_scrollbar_on_drag(nullptr, 1));
  EXPECT_EQ(0, set_container_show_scrollbar_on_drag(c, 1));
  EXPECT_EQ(0, set_container_bounces(nullptr, 1));
  set_container_scrollbar_enable(c, 1);
  EXPECT_EQ(TRUE, host_scroll_view_indicators(static_cast<WidgetView *>(c->view)->hostView()));
  destroy_window(win);
}

TEST(Container, ButtonJoinsTheScrollViewAndScrollsWithIt) {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window();
  const SD_RECT rect{0, 0, 320, 200};
  WIDGET *c = create_container(3, win, &rect, 0, 1);
  // Lies wholly below the visible 200 points, so the button can be tapped only after scrolling.
  const SD_RECT below{10, 300, 110, 340};
  WIDGET *b = create_button(4, c, &below, 1, WIDGET_ATTR_NO_VIEW, "OK");
  ASSERT_NE(nullptr, b->view);
  // The button's bottom edge becomes the content height as soon as it joins.
  EXPECT_EQ(340, content_of(c).y);
  connect_event(b, EVENT_CLICK, nullptr, lumeo_test::record_event, 0);
  // An offset of 200 is past the normal limit of 340 - 200 = 140 and is kept as given. The button
  // then shows at 100 to 140, where the tap at y 120 hits it; at offset 140 it would sit at 160 to
  // 200 and be missed.
  const SD_POINT to{0, 200};
  set_container_content_offset(c, &to, 0);
  host_run_until_idle(nullptr);
  lumeo_test::tap(50, 120);
  EXPECT_EQ(1, lumeo_test::count_events(b, EVENT_CLICK));
  destroy_window(win);
}

}  // namespace
