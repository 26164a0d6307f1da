// An edit and a long list in a real SDL2 window on a private Xvfb server, driven by xdotool: text
// typed into the clicked field arrives and Return runs its return handler, a mouse drag scrolls
// the list until it rests (1057), and the window first shows the headless frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/core/host_loop.h"
#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_display.h"
#include "platform/sd_errcode.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/corvane_view.h"
#include "ui/eui.h"
#include "ui/event/eui_event.h"
#include "ui/event/eui_thread.h"
#include "ui/event/event_router.h"
#include "ui/view/widget.h"
#include "ui/view/widget_view.h"
#include "ui/widgets/edit.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

// Last: Xlib's macros would clash with the headers above.
#include "ui/views/xvfb_app.h"

namespace {

using namespace lumeo_test::xapp;

// Runs the same small app twice in child processes, first headless to get a reference frame and
// then in a real window, and compares the two pictures before sending input. The app's handlers
// report what happened as text lines, and the parent waits for those lines between its xdotool
// commands, which keeps the two processes in step. The order matters: the picture is compared
// before the click and the drag change it, and typing starts once the field has reported that
// editing began.
constexpr int32 kCells = 200;

int32 paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT all{};
  get_widget_client_rect(w, &all);
  // Cells have ids from 100 up, so even ones are blue and odd ones orange, and a shifted list
  // gives a different picture.
  const uint32 colour = w->type == WIDGET_TYPE_WINDOW ? 0xFFFFFFFFu : (get_widget_id(w) % 2 ? 0xFFFF8800u : 0xFF0088FFu);
  return fill_canvas(canvas, colour, &all);
}

void cell_size(WIDGET *, SD_RECT *rect, int32) { *rect = SD_RECT{0, 0, 320, 60}; }

int32 began(WIDGET *) {
  say("begin");
  return 0;
}

int32 returned(WIDGET *edit) {
  char text[64];
  // One byte less than the array, which leaves room for the terminator.
  edit_get_content(edit, text, 63);
  say(std::string("return ") + text);
  return 0;
}

int32 rested(WIDGET *list, int32, void *, int32 *) {
  SD_POINT at{};
  listviewex_get_offset(list, &at);
  // The test waits for the first wording, so a list that comes to rest at offset 0 does not pass
  // as scrolled.
  say(at.y > 0 ? "rest moved" : "rest still");
  return 1;
}

class ListDelegate : public lumeo_test::FrameworkDelegate {
 public:
  int32 initApplication() override {
    context()->set_background_color(0xFF0000FFu);
    const SD_RECT all{0, 0, 320, 480}, field{20, 20, 300, 60}, area{0, 100, 320, 480};
    window_ = create_window(1, &all, 1, 0);
    set_window_render_handler(window_, paint);
    WIDGET *edit = create_edit(2, window_, &field, 1, 0, nullptr);
    edit_set_begin_handler(edit, began);
    edit_set_return_handler(edit, returned);
    WIDGET *list = create_listviewex(3, window_, &area, 1, 0, 0, 1);
    listviewex_set_main_attr(list, -1, -1);
    // 200 cells of 60 points make 12000 points of content in an area 380 points high, so the drag
    // and its fling have plenty of room.
    for (int32 i = 0; i < kCells; ++i) {
      CROSSLINK_NODE *row = listviewex_add_row(list, LISTVIEWEX_ADD_BOTTOM);
      const SD_RECT r{0, 0, 320, 60};
      WIDGET *cell = create_widget(100 + i, list, &r, 1, 0, WIDGET_TYPE_PLAIN);
      set_widget_render_handler(cell, paint);
      listviewex_add_row_cell_ex(list, row, cell, 0, cell_size);
    }
    listviewex_add_cell_finish_func(list);
    connect_event(list, EVENT_LIST_SCROLL_END, nullptr, rested, 0);
    // Names the backend really in use, so a window run that ended up headless fails at the
    // parent's first wait.
    say(host_backend_kind() == HOST_BACKEND_SDL ? "launched sdl" : "launched headless");
    return 0;
  }

 protected:
  void tearDown() override { destroy_window(window_); }

 private:
  WIDGET *window_ = nullptr;
};

TEST(ScrollEditXvfb, TypeIntoAFieldAndDragAListToRest) {
  const std::string missing = lumeo_test::xvfb_missing_tools();
  if (!missing.empty()) GTEST_SKIP() << "the X window run needs " << missing << ", which is not installed";
  lumeo_test::TempDir home;
  std::string home_path = home.path();
  const std::string headless = lumeo_test::run_in_child(headless_frame<ListDelegate>, &home_path);
  // Four bytes for each pixel of 640x960, the 320x480 points at scale 2; a child that failed gives
  // another length.
  ASSERT_EQ(size_t(640) * 960 * 4, headless.size()) << "headless run failed";

  lumeo_test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(1280, 1200)) << xvfb.why();
  int fd = -1;
  const pid_t pid = launch_in_window<ListDelegate>(xvfb, home_path, &fd);
  ASSERT_GE(pid, 0);
  lumeo_test::LineReader app(fd);
  // A failed ASSERT returns from the test at once, so the child is ended in a destructor. It is
  // declared after the server and therefore runs first, while the X server is still up.
  struct Reap {
    pid_t pid;
    int fd;
    ~Reap() {
      kill(pid, SIGKILL);
      lumeo_test::wait_child(pid, kWait);
      close(fd);
    }
  } reap{pid, fd};

  ASSERT_TRUE(app.wait_for("launched sdl", kWait)) << app.seen();
  const std::string id = xdotool(xvfb.display(), "search --sync --name '^Lumeo$'");
  ASSERT_FALSE(id.empty()) << "no window named Lumeo";
  const Window win = std::strtoul(id.c_str(), nullptr, 10);
  std::unique_ptr<Display, int (*)(Display *)> xd(XOpenDisplay(xvfb.display().c_str()), XCloseDisplay);
  ASSERT_NE(nullptr, xd.get());
  int w = 0, h = 0, diff = -1;
  // The window may appear before its first frame does, so the comparison is repeated up to 100
  // times with 50 ms between tries. Starting at -1 makes sure that at least one screenshot is
  // taken.
  for (int i = 0; i < 100 && diff != 0; ++i) {
    diff = differences(screenshot(xd.get(), win, &w, &h), headless);
    if (diff != 0) poll(nullptr, 0, 50);
  }
  EXPECT_EQ(0, diff) << "window " << w << "x" << h << " against the 640x960 headless frame";

  // The field at points (20, 20)-(300, 60): a click makes it the first responder.
  xdotool(xvfb.display(), "mousemove --window " + id + " 200 80 click 1");
  // Keys sent before the field has become first responder could be lost, so typing waits for this
  // line.
  ASSERT_TRUE(app.wait_for("begin", kWait)) << app.seen();
  xdotool(xvfb.display(), "type --delay 20 'ab'");
  xdotool(xvfb.display(), "key Return");
  EXPECT_TRUE(app.wait_for("return ab", kWait)) << app.seen();

  // A quick upward drag over the list, which flings on and comes to rest.
  std::string drag = "mousemove --window " + id + " 320 900 mousedown 1";
  // Fifteen steps of 40 pixels, from 860 to 300, with short sleeps between them. They go into one
  // xdotool command, so the button is released right after the last move, while the drag still has
  // speed.
  for (int y = 860; y >= 300; y -= 40) drag += " sleep 0.01 mousemove --window " + id + " 320 " + std::to_string(y);
  drag += " mouseup 1";
  xdotool(xvfb.display(), drag);
  EXPECT_TRUE(app.wait_for("rest moved", kWait)) << app.seen();
}

}  // namespace
