// Edits on the headless host: text in the native control, secure entry drawn as dots, the
// keyboard driver, the controller's flows in the phone's order, and handlers that destroy
// their own window.
#include "ui/widgets/edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/host_notify.h"
#include "host/ui/window/host_keyboard.h"
#include "host/ui/views/host_text.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/native_widget_view.h"
#include "ui/window/view_controller.h"
#include "ui/widgets/container.h"
#include "ui/widgets/widget_snap.h"

// Its own namespace: the tests of a folder are compiled together.
namespace edit_test {

namespace {

using lumeo_test::UiHost;

// Handlers and keyboard notes write to the same list, so a test can compare their order with each
// other.
std::vector<std::string> g_log;
WIDGET *g_window = nullptr;
bool g_destroy_in_handler = false;

HOST_VIEW *host_of(WIDGET *e) { return static_cast<WidgetView *>(e->view)->hostView(); }

std::string content(WIDGET *e) {
  std::vector<char> buffer(256 * 1024, 'x');
  // The length passed on leaves out the terminator, which is written behind it, so one byte of the
  // buffer is held back.
  edit_get_content(e, buffer.data(), int32(buffer.size()) - 1);
  return buffer.data();
}

ViewController *controller() { return corvane_app_delegate()->controller(); }

int32 on_begin(WIDGET *) {
  g_log.push_back("begin");
  return 0;
}

int32 on_return(WIDGET *) {
  // Did-end has run and the keyboard is down by now.
  g_log.push_back(std::string("return") + (host_keyboard_shown() ? " shown" : "") +
                  (controller()->activeField() != nullptr ? " active" : ""));
  // The window and its edit are destroyed while the edit's own return is being handled, so nothing
  // may use them afterwards.
  if (g_destroy_in_handler) destroy_window(g_window);
  return 0;
}

int32 destroy_in_begin(WIDGET *) {
  g_log.push_back("begin");
  // Destroys the window while the edit is only starting to take the focus, earlier than the return
  // handler can.
  destroy_window(g_window);
  return 0;
}

void note(void *, const HOST_NOTE *n) {
  // Any name but did-show is logged as did-hide. That holds because SetUp registers for just these
  // two.
  g_log.push_back(std::strcmp(n->name, HOST_KEYBOARD_DID_SHOW) == 0 ? "did-show" : "did-hide");
}

class Edit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_destroy_in_handler = false;
    g_window = lumeo_test::paper_window();
    host_nc_add_observer(this, note, HOST_KEYBOARD_DID_SHOW, nullptr);
    host_nc_add_observer(this, note, HOST_KEYBOARD_DID_HIDE, nullptr);
  }
  void TearDown() override {
    // Goes first, so that a keyboard hidden by destroying the window is not logged, and so that no
    // note arrives at a fixture that is gone.
    host_nc_remove_observer(this, nullptr, nullptr);
    if (lumeo_test::alive(g_window)) destroy_window(g_window);
    // Runs what destroying the window left queued before the host itself goes.
    host_run_until_idle(nullptr);
  }
  WIDGET *field(int32 top = 100, int32 attributes = 0, const char *text = nullptr) {
    const SD_RECT r{20, top, 300, top + 40};
    return create_edit(5, g_window, &r, 1, attributes, text);
  }
  UiHost host;
};

TEST_F(Edit, SecureEntryDrawsDotsAndKeepsTheText) {
  // 0x10E contains both 0x02 and 0x100, and each of the two alone is enough to make the entry
  // secure.
  for (int32 attributes : {0x10E, 0x02, 0x100}) {
    SCOPED_TRACE(attributes);
    WIDGET *secure = field(100, attributes, "abc");
    WIDGET *dots = field(200, 0, "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F");
    // Dots are a matter of drawing; the stored text stays readable through edit_get_content.
    EXPECT_EQ("abc", content(secure));
    EXPECT_TRUE(host_text_secure(host_of(secure)));
    host_display_pass(nullptr);
    const SD_BITMAP *f = host_display_frame();
    int32 ink = 0, differ = 0;
    for (int32 y = 0; y < 80; ++y) {
      for (int32 x = 40; x < 600; ++x) {
        // The fields start at 100 and 200 points, which is row 200 and row 400 at scale 2. The
        // loops cover 80 rows, or 40 points, and 40 to 600 across, the width of a field, comparing
        // them pixel by pixel.
        const uint32 a = UiHost::at(f, x, 200 + y), b = UiHost::at(f, x, 400 + y);
        ink += a != 0xFFFFFFFFu ? 1 : 0;
        differ += a != b ? 1 : 0;
      }
    }
    // Two blank fields would match as well, so some ink is required.
    EXPECT_GT(ink, 100) << "something drawn";
    EXPECT_EQ(0, differ) << "three dots, as the plain field showing three dots";
    destroy_widget(secure);
    destroy_widget(dots);
  }
}

TEST_F(Edit, GetContentCopiesWholeCharactersAndATerminator) {
  const struct {
    const char *text;
    // Unlike the size of button_get_face, this does not count the terminator: 4 gives "abcd" and
    // takes 5 bytes. The accented letter needs 2 bytes, so length 2 stops after "a", and length 3
    // takes both characters.
    int32 length;
    const char *want;
  } cases[] = {
      {"abcdef", 4, "abcd"}, {"abcdef", 0, ""}, {"abcdef", 100, "abcdef"}, {"a\xC3\xA9z", 2, "a"},
      {"a\xC3\xA9z", 3, "a\xC3\xA9"}, {"", 4, ""},
  };
  WIDGET *e = field();
  for (const auto &k : cases) {
    SCOPED_TRACE(k.text);
    edit_set_content(e, k.text);
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    edit_get_content(e, buffer, k.length);
    EXPECT_STREQ(k.want, buffer);
    // Length 100 is more than this 16-byte buffer holds, but the copy stops with the text, so
    // "abcdef" writes 7 bytes and the eighth is still a hash.
    EXPECT_EQ('#', buffer[std::strlen(k.want) + 1]) << "nothing after the terminator";
  }
  char untouched[4] = {'#', '#', '#', '#'};
  // A negative length, a null edit and a null buffer all return 0 and write nothing, not even a
  // terminator.
  EXPECT_EQ(0, edit_get_content(e, untouched, -1));
  EXPECT_EQ(0, edit_get_content(nullptr, untouched, 3));
  EXPECT_EQ(0, edit_get_content(e, nullptr, 3));
  EXPECT_EQ('#', untouched[0]);
  const std::string big(100 * 1024, 'q');
  edit_set_content(e, big.c_str());
  EXPECT_EQ(big, content(e));
  EXPECT_EQ(0, edit_set_content(nullptr, "x"));
  // Null text is ignored and does not clear the edit; an empty string, used further up, does.
  EXPECT_EQ(0, edit_set_content(e, nullptr));
  EXPECT_EQ(big, content(e));
}

TEST_F(Edit, ReturnKeyTypesAndTheMultiLineEditIgnoringThem) {
  WIDGET *single = field();
  const SD_RECT r{20, 200, 300, 300};
  WIDGET *multi = create_multiline_edit(6, g_window, &r, 1, 0, "x");
  const struct {
    int32 type, want;
  } cases[] = {{6, 6}, {9, 9}, {1, 1}, {10, 10}, {11, 0}, {0, 0}, {-3, 0}};
  // 1, 6, 9 and 10 are passed on as they are, while 11 and -3 fall back to 0. The multi-line edit
  // stays at 0 through the whole table.
  for (const auto &k : cases) {
    edit_set_keyborad_return_type(single, k.type);
    edit_set_keyborad_return_type(multi, k.type);
    EXPECT_EQ(k.want, host_text_return_key(host_of(single))) << k.type;
    EXPECT_EQ(0, host_text_return_key(host_of(multi))) << k.type;
  }
  EXPECT_EQ(HOST_TEXT_FIELD_FONT_PT, int32(host_text_font_size(host_of(single))));
  EXPECT_EQ(HOST_TEXT_VIEW_FONT_PT, int32(host_text_font_size(host_of(multi))));
}

TEST_F(Edit, TypingCallsTheBeginHandlerOnceAndAgainForEveryCharacter) {
  // Setting the same handler twice must not make it run twice, so both rounds expect the same
  // count.
  for (int32 sets : {1, 2}) {
    SCOPED_TRACE(sets);
    g_log.clear();
    WIDGET *e = field();
    for (int32 i = 0; i < sets; ++i) edit_set_begin_handler(e, on_begin);
    edit_set_content(e, "set by program");
    EXPECT_TRUE(g_log.empty()) << "text set by program calls nothing";
    // Empties the edit, so that the text checked later consists of the typed characters alone.
    edit_set_content(e, "");
    lumeo_test::tap(100, 120);
    EXPECT_EQ(host_of(e), host_view_first_responder());
    for (const char *c : {"a", "b", "c", "d", "e", "f"}) host_key_type(c);
    // One call when the tap starts the editing and one for each of the six characters makes 7.
    // Keyboard notes share the log and are taken out of the count.
    EXPECT_EQ(7u, g_log.size() - std::count(g_log.begin(), g_log.end(), "did-show"));
    EXPECT_EQ("abcdef", content(e));
    host_key_press(HOST_KEY_BACKSPACE);
    EXPECT_EQ("abcde", content(e));
    destroy_widget(e);
    host_run_until_idle(nullptr);
  }
}

TEST_F(Edit, ReturnResignsAndEndsBeforeTheReturnHandler) {
  WIDGET *e = field();
  edit_set_return_handler(e, on_return);
  lumeo_test::tap(100, 120);
  EXPECT_EQ((std::vector<std::string>{"did-show"}), g_log);
  // The controller holds the rect of the field being edited, and its top is the field's own 100.
  EXPECT_EQ(100, controller()->editRect().top);
  EXPECT_TRUE(host_keyboard_shown());
  // The panel is 216 points high at the bottom of a 480-point screen, so it begins at row 2 * 264
  // = 528. The next check reads row 527, which still has to be free of it.
  EXPECT_EQ(HOST_KEYBOARD_PANEL_COLOR, host.px(10, 2 * (480 - 216))) << "the stand-in's panel";
  EXPECT_NE(HOST_KEYBOARD_PANEL_COLOR, host.px(10, 2 * (480 - 216) - 1));
  host_key_type("hi");
  host_key_press(HOST_KEY_RETURN);
  host_run_until_idle(nullptr);
  // The handler would add " shown" or " active" to its entry if the keyboard or the field were
  // still there. The bare "return" shows both were gone first, while the did-hide note follows
  // only later.
  EXPECT_EQ((std::vector<std::string>{"did-show", "return", "did-hide"}), g_log);
  EXPECT_EQ(nullptr, host_view_first_responder());
  EXPECT_NE(HOST_KEYBOARD_PANEL_COLOR, host.px(10, 2 * (480 - 216)));
  // Only the top is reset to 0 when editing ends, and that value is what a following container
  // scrolls back to.
  EXPECT_EQ(0, controller()->editRect().top);
  EXPECT_EQ(300, controller()->editRect().right) << "right and bottom stay";
  EXPECT_EQ("hi", content(e));
}

TEST_F(Edit, MultiLineReturnIsALineBreakAndCallsNoHandler) {
  const SD_RECT r{20, 100, 300, 300};
  WIDGET *e = create_multiline_edit(6, g_window, &r, 1, 0, nullptr);
  edit_set_return_handler(e, on_return);
  lumeo_test::tap(100, 150);
  host_key_type("one");
  host_key_press(HOST_KEY_RETURN);
  host_key_type("two");
  EXPECT_EQ("one\ntwo", content(e));
  // Return leaves the multi-line edit focused, so "two" goes to the same text and no did-hide
  // appears in the log.
  EXPECT_EQ(host_of(e), host_view_first_responder());
  host_run_until_idle(nullptr);
  EXPECT_EQ((std::vector<std::string>{"did-show"}), g_log);
  EXPECT_EQ(100, controller()->editRect().top);
  // A multi-line edit is tracked as the active text view, apart from the active field used for
  // single-line edits.
  EXPECT_NE(nullptr, controller()->activeTextView());
}

TEST_F(Edit, AutoShowKeyboardTakesAndGivesUpTheKeyboard) {
  WIDGET *e = field();
  WIDGET *other = field(200);
  // 0x100 has a low byte of 0, so it counts as a request to hide.
  edit_set_auto_show_keyborad(e, 0x100);
  EXPECT_FALSE(host_keyboard_shown()) << "only the low byte counts";
  edit_set_auto_show_keyborad(e, 1);
  EXPECT_TRUE(host_keyboard_shown());
  EXPECT_EQ(host_of(e), host_view_first_responder());
  // The second edit takes the keyboard straight from the first, which stops editing. The keyboard
  // stays up, so the log gains another did-show and no did-hide.
  edit_set_auto_show_keyborad(other, 1);
  EXPECT_EQ(host_of(other), host_view_first_responder()) << "one first responder";
  EXPECT_FALSE(host_text_is_editing(host_of(e)));
  host_run_until_idle(nullptr);
  EXPECT_EQ((std::vector<std::string>{"did-show", "did-show"}), g_log) << "no hide while handing over";
  edit_set_auto_show_keyborad(other, 0);
  host_run_until_idle(nullptr);
  EXPECT_FALSE(host_keyboard_shown());
  EXPECT_EQ("did-hide", g_log.back());
  EXPECT_EQ(0, edit_set_auto_show_keyborad(nullptr, 1));
  EXPECT_EQ(0, edit_set_begin_handler(nullptr, on_begin));
  EXPECT_EQ(0, edit_set_return_handler(nullptr, on_return));
}

TEST_F(Edit, ALeavingFirstResponderEndsEditingFirst) {
  WIDGET *e = field();
  lumeo_test::tap(100, 120);
  EXPECT_NE(nullptr, controller()->activeField());
  // Destroying the edit while it has the focus must run the end of editing first; otherwise the
  // controller would keep pointing at a field that is gone.
  destroy_widget(e);
  EXPECT_EQ(nullptr, controller()->activeField()) << "did-end ran";
  EXPECT_EQ(nullptr, host_view_first_responder());
  EXPECT_FALSE(host_keyboard_shown());
}

TEST_F(Edit, LoginFormInAFollowingContainerScrollsEachFieldToTheTop) {
  const SD_RECT area{0, 0, 320, 480};
  WIDGET *c = create_container(3, g_window, &area, 0, 1);
  // From here on the container moves by itself whenever the keyboard shows or hides, to the top of
  // the controller's edit rect.
  container_register_keyboard_notify(c);
  const SD_RECT account_r{20, 240, 300, 280}, password_r{20, 300, 300, 340};
  WIDGET *account = create_edit(5, c, &account_r, 1, 0, nullptr);
  WIDGET *password = create_edit(6, c, &password_r, 1, 0x02, nullptr);
  edit_set_return_handler(password, on_return);
  SD_POINT at{};
  lumeo_test::tap(100, 260);
  host_advance(400);
  get_container_content_offset(c, &at);
  // The content is no taller than the container, so 240 is beyond the normal range and shows that
  // the offset is not clamped.
  EXPECT_EQ(240, at.y);
  // The content has moved up by 240, so the password field, at 300 in the content, now starts at
  // 60 on the screen. The tap lands at 80, halfway down its 40 points.
  lumeo_test::tap(100, 300 - 240 + 20);
  host_advance(400);
  get_container_content_offset(c, &at);
  EXPECT_EQ(300, at.y);
  host_key_type("secret");
  host_key_press(HOST_KEY_RETURN);
  host_run_until_idle(nullptr);
  host_advance(400);
  get_container_content_offset(c, &at);
  // Return ends the editing, which sets the rect's top to 0, and the container follows it back.
  EXPECT_EQ(0, at.y);
  EXPECT_EQ("secret", content(password));
  EXPECT_EQ("", content(account));
}

TEST_F(Edit, HandlersDestroyingTheirWindowEndEverything) {
  {
    WIDGET *e = field();
    edit_set_return_handler(e, on_return);
    g_destroy_in_handler = true;
    lumeo_test::tap(100, 120);
    host_key_press(HOST_KEY_RETURN);
    host_run_until_idle(nullptr);
    EXPECT_FALSE(lumeo_test::alive(g_window));
    // With the window gone there is no first responder left, and typing reports that instead of
    // reaching a dead edit.
    EXPECT_EQ(HOST_NO_FIRST_RESPONDER, host_key_type("x"));
  }
  g_log.clear();
  // The first part destroyed its window, so the second needs a new one; TearDown checks whether
  // this one is still alive.
  g_window = lumeo_test::paper_window();
  {
    WIDGET *e = field();
    edit_set_begin_handler(e, destroy_in_begin);
    lumeo_test::tap(100, 120);
    host_run_until_idle(nullptr);
    EXPECT_FALSE(lumeo_test::alive(g_window));
    // The edit dies inside its own begin handler, so the focus it was about to take must not stay
    // behind pointing at it.
    EXPECT_EQ(nullptr, host_view_first_responder());
    EXPECT_FALSE(host_keyboard_shown());
    EXPECT_EQ((std::vector<std::string>{"begin"}), g_log) << "no did-show for a field gone before it began";
  }
}

}  // namespace

}  // namespace edit_test
