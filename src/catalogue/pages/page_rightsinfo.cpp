// The about page, its text sub-windows and the feedback form. Every window of the page is a
// window 555 below the status bar with a head, a title and a return button; the pictures come
// from "rights_wnd.xml", loaded again as each window is built.
#include "catalogue/pages/page_rightsinfo.h"

#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/pages/rights_feedback.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/widgets/checkbox.h"
#include "ui/widgets/container.h"
#include "ui/widgets/edit.h"
#include "ui/widgets/static_text.h"
#include "ui/widgets/textboard.h"
#include "ui/window/window.h"

// Builds the about page as one window whose rows open further windows, and keeps its account area
// in step with the login state. The current page is held in one global pointer: event handlers and
// the login listener start from it, and returning or opening another page frees it. A sub-window
// carries a small record on its return button, hides the page's window while it is up and shows it
// again on return. Text pages come from a table, while the feedback form collects its fields and
// passes them to rights_feedback_commit.
const int32 RIGHTS_VIP_MARK_IDS[RIGHTS_VIP_MARKS] = {17, 18, 19, 20, 26, 27};
// The three pieces of the box behind the login row. They have IDs of their own because they are
// shown and hidden together with that row.
const int32 RIGHTS_SECOND_BOX_IDS[3] = {30, 31, 32};

namespace {

const char kGroup[] = "corvane_rights_wnd";
const char kResourceFile[] = "rights_wnd.xml";
const char kVersion[] = "1.2.1.26";
const int32 kPlainWidget = 256;
const SD_RECT kWindowRect{0, 20, 320, 480};
const SD_RECT kHeadRect{0, 0, 320, 44};
const SD_RECT kReturnRect{10, 8, 67, 34};
const SD_RECT kSubBody{0, 44, 320, 480};
const char kAccountTitle[] = "帐号信息";

// Owns the page object: _page_return frees it, and so does page_rightsinfo_feedback_init when a
// new page takes over. Null means no page, and handlers test for that before using it.
PAGE_RIGHTSINFO *g_page = nullptr;  // the page shown now
// Prevents a second registration when the page is opened again. It stays false while no user
// object is available, so the next opening tries once more.
bool g_listening = false;           // the account listener stays registered once made

// The record of an open sub-window, found by its return button.
struct SubWindow {
  WIDGET *window;
  WIDGET *page_window;
};

// A picture widget's resource path below the group.
struct Picture {
  const char *part;
  const char *name;
};

// Null when the shell has no user to give; callers hand that on as it is.
void *_user(void) {
  void *user = nullptr;
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_user, &user) == SUCCESS ? user : nullptr;
}

UI_RESOURCE *_picture(const char *part, const char *name) {
  return name != nullptr ? get_resource3(kGroup, part, name) : get_resource2(kGroup, part);
}

int32 _paint_black(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(window, &r);
  return fill_canvas(canvas, 0, &r);
}

int32 _paint_picture(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  const auto *p = static_cast<const Picture *>(get_widget_data(widget));
  // The resource is looked up at each paint and not stored, so the widget holds no pointer into
  // the loaded resources.
  if (p != nullptr) catalogue_paint_widget_picture(widget, canvas, _picture(p->part, p->name), 8);
  return 0;
}

int32 _paint_tiled(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  const auto *p = static_cast<const Picture *>(get_widget_data(widget));
  SD_RECT r{};
  get_widget_client_rect(widget, &r);
  if (p != nullptr) catalogue_paint_tiled_picture(canvas, _picture(p->part, p->name), &r);
  return 0;
}

int32 _paint_head(WIDGET *head, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(head, &r);
  catalogue_paint_tiled_picture(canvas, _picture("bg", "title_bg"), &r);
  return catalogue_paint_widget_text(head, canvas, "20_white_center_bold", 0);
}

int32 _paint_return(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  // Disabled is tested before pressed, so a disabled button never shows its "hover" face.
  const char *face = !is_widget_enable(button) ? "disable"
                     : (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0 ? "hover"
                                                                                 : "normal";
  return catalogue_paint_widget_picture(button, canvas, _picture("return", face), 7);
}

int32 _paint_face_text(WIDGET *text, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(text, canvas, "16_gray_left", 0);
}

int32 _paint_entry(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  char face[64] = {0};
  button_get_face(button, face, sizeof face);
  SD_RECT r{};
  get_widget_client_rect(button, &r);
  return catalogue_paint_text(canvas, "16_gray_left", face, &r);
}

// The cast drops const only because widget data is a plain pointer; the painters read it back as
// const and never write through it. Callers that go on to use the widget have to check for null.
WIDGET *_picture_widget(int32 id, WIDGET *parent, const SD_RECT &rect, const Picture *picture) {
  WIDGET *w = create_widget(id, parent, &rect, 1, 0, kPlainWidget);
  if (w == nullptr) return nullptr;
  set_widget_data(w, const_cast<Picture *>(picture));
  set_widget_render_handler(w, _paint_picture);
  return w;
}

// With a null painter the text keeps the widget's own drawing.
WIDGET *_text(int32 id, WIDGET *parent, const SD_RECT &rect, const char *text, WIDGET_RENDER_HANDLER painter) {
  WIDGET *w = create_text(id, parent, &rect, 1, TEXT_ATTR_NO_BACKGROUND, text);
  if (w != nullptr && painter != nullptr) set_widget_render_handler(w, painter);
  return w;
}

// A window of the page: black, with its head, title and return button.
// under_head: what lies below the head and its return button (the form's container).
WIDGET *_page_window(const char *title, EVENT_HANDLER on_return, void *return_data, WIDGET *(*under_head)(WIDGET *)) {
  catalogue_load_resource_file(kResourceFile);
  WIDGET *window = create_window(RIGHTS_WND_ID, &kWindowRect, 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return nullptr;
  set_window_render_handler(window, _paint_black);
  // Made before head and button, which therefore lie above it. If the builder returns null, its
  // half-built widgets go with the window.
  if (under_head != nullptr && under_head(window) == nullptr) {
    destroy_window(window);
    return nullptr;
  }
  WIDGET *head = create_text(0, window, &kHeadRect, 1, TEXT_ATTR_NO_BACKGROUND, title);
  WIDGET *back = create_button(RIGHTS_RETURN_ID, window, &kReturnRect, 1, 0, nullptr);
  if (head == nullptr || back == nullptr) {
    destroy_window(window);
    return nullptr;
  }
  set_widget_render_handler(head, _paint_head);
  set_widget_render_handler(back, _paint_return);
  set_widget_data(back, return_data);
  connect_event(back, EVENT_CLICK, nullptr, on_return, 1);
  return window;
}

// Sub-windows.

int32 _sub_return(WIDGET *button, int32, void *, int32 *) {
  auto *sub = static_cast<SubWindow *>(get_widget_data(button));
  if (sub == nullptr) return 0;
  // Ending the window destroys this button and runs _free_sub; with the data already null, that
  // handler doesn't free the record a second time.
  set_widget_data(button, nullptr);
  WIDGET *page_window = sub->page_window;
  WIDGET *window = sub->window;
  sd_free(sub);
  catalogue_end_window(window);
  // The page may have been closed or replaced meanwhile, so its window is shown again only if it
  // still belongs to the current page and is valid.
  if (g_page != nullptr && g_page->window == page_window && is_widget_valid(page_window)) show_window(page_window, 1);
  return 0;
}

// The sub-window's record is freed with its return button when the window goes another way.
int32 _free_sub(WIDGET *button, int32, void *, int32 *) {
  auto *sub = static_cast<SubWindow *>(get_widget_data(button));
  set_widget_data(button, nullptr);
  if (sub != nullptr) sd_free(sub);
  return 0;
}

// Needs a current page, since the record stores that page's window. Null covers a missing page as
// well as a failed allocation, and callers report both as OUT_OF_MEMORY.
WIDGET *_sub_window(const char *title, WIDGET *(*under_head)(WIDGET *) = nullptr) {
  if (g_page == nullptr) return nullptr;
  SubWindow *sub = nullptr;
  if (sd_calloc(sizeof *sub, reinterpret_cast<void **>(&sub)) != SUCCESS) return nullptr;
  WIDGET *window = _page_window(title, _sub_return, sub, under_head);
  if (window == nullptr) {
    // _free_sub isn't connected yet when _page_window fails, so the record is still owned here and
    // is freed exactly once.
    sd_free(sub);
    return nullptr;
  }
  sub->window = window;
  sub->page_window = g_page->window;
  // Connected only after the window is complete. From here the button owns the record, and ending
  // the window is enough to release it.
  connect_event(get_sub_widget_by_id(window, RIGHTS_RETURN_ID), EVENT_DESTROY, nullptr, _free_sub, 1);
  return window;
}

// Hides the page's window first; _sub_return is the counterpart that shows it again.
void _show_sub(WIDGET *window) {
  if (g_page != nullptr && g_page->window != nullptr) show_window(g_page->window, 0);
  show_modal_window(window, 0);
}

const Picture kSubBg{"bg", "body_sub_bg"};

// One row for each text window, found by the ID of the tapped entry. A board starts below its
// heading: the about heading is a board ending at 140, so its text starts at 145, while the others
// have a single line ending at 100 and start at 110.
const struct TextPage {
  int32 entry;
  const char *title;
  const char *heading;  // NULL: the about heading
  SD_RECT board;
  const char *text;
} kTextPages[] = {
    {RIGHTS_ABOUT_ID, "关于", nullptr, {14, 145, 306, 440},
     "Lumeo是一款在手机上看视频的播放器：本机的视频、网络上的影片和剧集，都可以在这里找到并播放。\n"
     "影片可以边下边播，也可以先存到本机，没有网络的时候接着看。\n"
     "我们会不断改进它，欢迎通过意见反馈告诉我们您的想法。"},
    {RIGHTS_FEATURES_ID, "版本特征", "版本新特征", {14, 110, 306, 440},
     "1. 影片详情页可以直接选集播放。\n2. 剧集可以按集保存到本机。\n3. 播放记录自动保存，下次从上次的位置继续。\n"
     "4. 会员登录后可以观看付费影片。\n5. 搜索支持拼音首字母。\n6. 本机视频按名称分组显示。\n"
     "7. 网络切换时给出提示。\n8. 意见反馈可以留下联系方式。"},
    {RIGHTS_HELP_ID, "帮助", "使用帮助", {14, 110, 306, 440},
     "1. 为什么有的影片不能下载？\n答：部分影片只提供在线播放。\n"
     "2. 保存的视频在哪里？\n答：在首页的本地视频中。\n"
     "3. 播放时画面卡顿怎么办？\n答：请检查网络，或先把影片保存到本机再看。"},
    {RIGHTS_DISCLAIMER_ID, "免责声明", "免责声明", {14, 110, 306, 480},
     "本软件中的影片信息来自网络，仅供个人学习和欣赏之用。影片的版权归其权利人所有。"
     "因使用本软件造成的任何损失，本软件不承担责任。"},
};

WIDGET *_board(WIDGET *parent, const SD_RECT &rect, const char *text) {
  WIDGET *board = create_textboard(RIGHTS_BOARD_ID, parent, &rect, 0, 1);
  if (board == nullptr) return nullptr;
  // Both scroll bars are hidden, so a longer text shows no bar beside it.
  set_textboard_vertical_scrollbar_visible(board, 0);
  set_textboard_horizon_scrollbar_visible(board, 0);
  set_textboard_content(board, text, catalogue_font("14_gray_left"));
  return board;
}

// A missing piece doesn't stop the page: only a failed window returns an error, while a board or
// picture that couldn't be made is simply absent.
int32 _open_text_page(const TextPage &t) {
  WIDGET *window = _sub_window(t.title);
  if (window == nullptr) return OUT_OF_MEMORY;
  _picture_widget(2, window, kSubBody, &kSubBg);
  // The about heading is built at run time because it contains the version, and it spans three
  // lines, so it takes a board and not a single text.
  if (t.heading == nullptr) {
    const std::string heading = std::string("关于LumeoDulmar\n\t版本：") + kVersion + "\n\t平台：iPhone";
    _board(window, SD_RECT{14, 60, 306, 140}, heading.c_str());
  } else {
    // The lambda captures nothing and so converts to the plain function pointer that the render
    // handler is.
    _text(4, window, SD_RECT{14, 80, 306, 100}, t.heading, [](WIDGET *w, CANVAS *c, SD_RECT *) {
      return catalogue_paint_widget_text(w, c, "14_gray_left_bold", 0);
    });
  }
  _board(window, t.board, t.text);
  _show_sub(window);
  return SUCCESS;
}

// The feedback form.

const int32 kTypeIds[] = {RIGHTS_FEEDBACK_PROBLEM, RIGHTS_FEEDBACK_SUGGESTION, RIGHTS_FEEDBACK_QUESTION,
                          RIGHTS_FEEDBACK_OTHER};

// Draws a 14 by 14 tick centred on the box's height with the caption 20 to the right of its left
// edge. For a client rect of 0, 0, 85, 47 the middle is 23, the tick covers 0, 16, 14, 30 and the
// text starts at 20.
int32 _paint_checkbox(WIDGET *box, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(box, &r);
  const int32 middle = (r.top + r.bottom) / 2;
  const SD_RECT tick{r.left, middle - 7, r.left + 14, middle + 7};
  catalogue_paint_picture(canvas, _picture("checkbox", checkbox_get_value(box) ? "select" : "unselect"), &tick, 7);
  char face[64] = {0};
  checkbox_get_face(box, face);
  const SD_RECT text{r.left + 20, r.top, r.right, r.bottom};
  return catalogue_paint_text(canvas, "16_black_left", face, &text);
}

// Makes the four boxes act as one choice: the tapped box is set, the other three are cleared, and
// tapping the selected box can't leave the form without a type.
int32 _checkbox_click(WIDGET *box, int32, void *, int32 *) {
  if (g_page == nullptr) return 0;
  WIDGET *content = get_parent_widget(box);
  for (int32 id : kTypeIds) {
    WIDGET *other = get_sub_widget_by_id(content, id);
    if (other != nullptr) {
      checkbox_set_value(other, other == box ? 1 : 0);
      update_widget(other);
    }
  }
  // Runs after the box's own toggle: the tapped box ends selected whatever it was.
  g_page->feedback_type = get_widget_id(box);
  return 0;
}

WIDGET *_edit(int32 id, WIDGET *parent, const SD_RECT &rect, bool multi) {
  WIDGET *e = multi ? create_multiline_edit(id, parent, &rect, 1, 0, nullptr) : create_edit(id, parent, &rect, 1, 0, nullptr);
  // The edit is told not to bring up the keyboard by itself.
  if (e != nullptr) edit_set_auto_show_keyborad(e, 0);
  return e;
}

const Picture kFeedbackBg{"rights_feedback_bg", nullptr};
const Picture kSuggestionBox{"suggestion_box", nullptr};
const Picture kDescribeBox{"describe_box", nullptr};
const Picture kLine{"bg", "btn_sep"};

int32 _paint_commit(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_picture(button, canvas, _picture("commit_btn", catalogue_button_look(button)), 7);
}

int32 _paint_label(WIDGET *w, CANVAS *c, SD_RECT *) { return catalogue_paint_widget_text(w, c, "18_black_left", 0); }
int32 _paint_small_label(WIDGET *w, CANVAS *c, SD_RECT *) {
  return catalogue_paint_widget_text(w, c, "14_black_left", 0);
}

// Returns the inner content widget and not the container, so one null check in _page_window covers
// both. The content starts at the window's top, under the head, which is why the form's rows begin
// at 45, just below the head's 44.
WIDGET *_feedback_container(WIDGET *window) {
  const SD_RECT all{0, 0, 320, 480};
  WIDGET *container = create_container(RIGHTS_CONTAINER_ID, window, &all, 0, 1);
  if (container == nullptr) return nullptr;
  container_register_keyboard_notify(container);
  return create_widget(RIGHTS_CONTENT_ID, container, &all, 1, 0, kPlainWidget);
}

// Fills the content widget with four type boxes, three edits and a commit button. Those made
// without a null check are optional: the form opens without them, and rights_wnd_commit_btn_click
// skips an edit it can't find.
int32 _open_feedback(void) {
  WIDGET *window = _sub_window("意见反馈", _feedback_container);
  if (window == nullptr) return OUT_OF_MEMORY;
  // Two steps, because the content is a child of the container and not of the window.
  WIDGET *content = get_sub_widget_by_id(get_sub_widget_by_id(window, RIGHTS_CONTAINER_ID), RIGHTS_CONTENT_ID);
  if (content == nullptr) {
    // Ending the window also releases the sub-window's record, through the handler connected in
    // _sub_window.
    catalogue_end_window(window);
    return OUT_OF_MEMORY;
  }
  _picture_widget(2, content, kSubBody, &kFeedbackBg);
  _text(3, content, SD_RECT{16, 45, 303, 85}, "意见类型", _paint_label);
  // The two lines, at 159 across and 113 down, divide the box picture into four cells, one for
  // each type.
  _picture_widget(4, content, SD_RECT{16, 80, 303, 147}, &kSuggestionBox);
  _picture_widget(5, content, SD_RECT{159, 80, 160, 147}, &kLine);
  _picture_widget(6, content, SD_RECT{16, 113, 303, 114}, &kLine);
  const struct {
    int32 id;
    SD_RECT rect;
    // The rects are taller than the cells they sit on: 74 to 121 has its middle at 97, close to
    // the middle 96 of the cell from 80 to 113, so the centred tick still lands inside the cell.
    const char *face;
  } boxes[] = {{RIGHTS_FEEDBACK_PROBLEM, {26, 74, 111, 121}, "问题反馈"},
               {RIGHTS_FEEDBACK_SUGGESTION, {171, 74, 256, 121}, "改善建议"},
               {RIGHTS_FEEDBACK_QUESTION, {26, 107, 111, 154}, "新手咨询"},
               {RIGHTS_FEEDBACK_OTHER, {171, 107, 256, 154}, "其他"}};
  for (const auto &b : boxes) {
    WIDGET *box = create_checkbox(b.id, content, &b.rect, 1, 0, b.face);
    if (box == nullptr) continue;
    set_widget_render_handler(box, _paint_checkbox);
    checkbox_set_value(box, b.id == RIGHTS_FEEDBACK_PROBLEM ? 1 : 0);
    connect_event(box, EVENT_CLICK, nullptr, _checkbox_click, 0);
  }
  // Has to agree with the box preselected above, because a form sent without a tap on any box
  // takes its type from here.
  g_page->feedback_type = RIGHTS_FEEDBACK_PROBLEM;
  _text(7, content, SD_RECT{16, 150, 303, 190}, "意见描述", _paint_label);
  _picture_widget(8, content, SD_RECT{16, 185, 303, 282}, &kDescribeBox);
  WIDGET *desc = _edit(RIGHTS_DESC_EDIT_ID, content, SD_RECT{18, 187, 299, 278}, true);
  if (desc != nullptr) edit_set_keyborad_return_type(desc, 9);
  _text(9, content, SD_RECT{16, 285, 303, 325}, "联系方式", _paint_label);
  _picture_widget(10, content, SD_RECT{16, 317, 303, 384}, &kSuggestionBox);
  _picture_widget(11, content, SD_RECT{136, 317, 137, 384}, &kLine);
  _picture_widget(12, content, SD_RECT{16, 350, 303, 351}, &kLine);
  _text(13, content, SD_RECT{26, 317, 156, 350}, "您的QQ号码：", _paint_small_label);
  _edit(RIGHTS_QQ_EDIT_ID, content, SD_RECT{138, 319, 299, 346}, false);
  _text(14, content, SD_RECT{26, 350, 156, 384}, "您的邮箱地址：", _paint_small_label);
  _edit(RIGHTS_MAIL_EDIT_ID, content, SD_RECT{138, 352, 299, 380}, false);
  const SD_RECT commit_rect{17, 400, 303, 435};
  WIDGET *commit = create_button(RIGHTS_COMMIT_ID, content, &commit_rect, 1, 0, nullptr);
  if (commit != nullptr) {
    set_widget_render_handler(commit, _paint_commit);
    connect_event(commit, EVENT_CLICK, nullptr, rights_wnd_commit_btn_click, 1);
  }
  _show_sub(window);
  return SUCCESS;
}

// Feedback is tested first because it has no row in kTextPages; an ID found in neither place does
// nothing.
int32 _entry_click(WIDGET *button, int32, void *, int32 *) {
  const int32 id = get_widget_id(button);
  if (id == RIGHTS_FEEDBACK_ID) return _open_feedback();
  for (const TextPage &t : kTextPages) {
    if (t.entry == id) return _open_text_page(t);
  }
  return 0;
}

// The main page.

int32 _page_return(WIDGET *button, int32, void *, int32 *) {
  PAGE_RIGHTSINFO *page = g_page;
  // Acts only if the button belongs to the current page; a button of a replaced page would
  // otherwise close its successor.
  if (page == nullptr || get_widget_data(button) != page) return 0;
  // Cleared before the window ends, so a handler or login callback that runs meanwhile finds no
  // page and not one about to be freed.
  g_page = nullptr;
  catalogue_end_window(page->window);
  sd_free(page);
  // The page is no module of its own: closing "module 0" is refused and changes nothing.
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_close, catalogue_shell_scheduler(), int32(0),
                       int32(0));
  return 0;
}

int32 _login_click(WIDGET *button, int32, void *, int32 *) {
  void *user = _user();
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_auto_login_scheduler, user);
  // Names the tapped button by its internal ID. The rows aren't changed here:
  // ui_rights_login_callback_func switches them once the login state has changed.
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_ui_login, user, get_widget_internal_id(button),
                       static_cast<const char *>(nullptr));
  return 0;
}

int32 _logout_click(WIDGET *, int32, void *, int32 *) {
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_ui_logout, _user());
  return 0;
}

int32 _paint_logout(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_picture(button, canvas, _picture("btn_logout", catalogue_button_look(button)), 7);
}

const Picture kBody{"bg", "body_bg"};
const Picture kBoxTop{"bg", "btn_top"};
const Picture kBoxMid{"bg", "btn_mid"};
const Picture kBoxBottom{"bg", "btn_bottom"};
const Picture kArrow{"bg", "btn_arrows"};
const Picture kVip[RIGHTS_VIP_MARKS] = {{"vip_rank", "vip1"}, {"vip_rank", "vip2"}, {"vip_rank", "vip3"},
                                        {"vip_rank", "vip4"}, {"vip_rank", "vip5"}, {"vip_rank", "vip6"}};

// Fills the window from top to bottom. A missing body or entry button is an error, whereas the
// account area's buttons and pictures may fail singly, because _set_visible passes over a widget
// that isn't there.
int32 _construct(PAGE_RIGHTSINFO *page) {
  WIDGET *window = _page_window("关于", _page_return, page, nullptr);
  if (window == nullptr) return OUT_OF_MEMORY;
  // Stored before anything else can fail, so page_rightsinfo_feedback_init can end the half-built
  // window.
  page->window = window;
  WIDGET *body = _picture_widget(RIGHTS_BODY_ID, window, SD_RECT{0, 43, 320, 480}, &kBody);
  if (body == nullptr) return OUT_OF_MEMORY;
  // Replaces the painter set by _picture_widget; _paint_tiled reads the same picture from the
  // widget data.
  set_widget_render_handler(body, _paint_tiled);
  // Children of the body are placed in window coordinates less the body's top.
  auto at = [](int32 l, int32 t, int32 r, int32 b) { return SD_RECT{l, t - 43, r, b - 43}; };
  // Three pieces stacked without a gap, 86 to 96, 96 to 326 and 326 to 333, form one box around
  // the five entries.
  _picture_widget(3, body, at(12, 86, 308, 96), &kBoxTop);
  _picture_widget(4, body, at(12, 96, 308, 326), &kBoxMid);
  _picture_widget(5, body, at(12, 326, 308, 333), &kBoxBottom);
  _text(6, body, at(30, 50, 130, 90), "版本信息", _paint_face_text);
  const int32 seps[] = {130, 183, 236, 289};
  // The separators take the IDs 7 to 10 and the arrows below 11 to 15. A further row would run
  // into 17, the first VIP mark's ID.
  for (int32 i = 0; i < 4; ++i) _picture_widget(7 + i, body, at(12, seps[i], 308, seps[i] + 1), &kLine);
  const int32 arrows[] = {106, 155, 205, 255, 305};
  for (int32 i = 0; i < 5; ++i) _picture_widget(11 + i, body, at(280, arrows[i], 290, arrows[i] + 14), &kArrow);
  const struct {
    int32 id;
    const char *face;
    SD_RECT rect;
  } entries[] = {{RIGHTS_ABOUT_ID, "关于", at(30, 94, 308, 135)},
                 {RIGHTS_HELP_ID, "帮助", at(30, 137, 308, 187)},
                 {RIGHTS_FEATURES_ID, "版本特征", at(30, 186, 308, 236)},
                 {RIGHTS_FEEDBACK_ID, "意见反馈", at(30, 236, 308, 286)},
                 {RIGHTS_DISCLAIMER_ID, "免责声明", at(30, 286, 308, 336)}};
  for (int32 i = 0; i < 5; ++i) {
    WIDGET *b = create_button(entries[i].id, body, &entries[i].rect, 1, 0, entries[i].face);
    if (b == nullptr) return OUT_OF_MEMORY;
    set_widget_render_handler(b, _paint_entry);
    connect_event(b, EVENT_CLICK, nullptr, _entry_click, 1);
    page->entries[i] = b;
  }
  _text(RIGHTS_ACCOUNT_TITLE_ID, body, at(20, 340, 220, 380), kAccountTitle, _paint_face_text);
  for (int32 i = 0; i < RIGHTS_VIP_MARKS; ++i) {
    // All six marks share one place and start hidden; the login callback shows the one that
    // matches the rank.
    WIDGET *mark = _picture_widget(RIGHTS_VIP_MARK_IDS[i], body, at(256, 350, 280, 363), &kVip[i]);
    if (mark != nullptr) set_widget_visible(mark, 0);
  }
  // Lies over the same area as the login row and its box, from 378 down.
  // ui_rights_login_callback_func shows one or the other, so a change to one place has to consider
  // both.
  const SD_RECT logout_rect = at(13, 378, 307, 414);
  WIDGET *logout = create_button(RIGHTS_LOGOUT_ID, body, &logout_rect, 0, 0, nullptr);
  if (logout != nullptr) {
    set_widget_render_handler(logout, _paint_logout);
    connect_event(logout, EVENT_CLICK, nullptr, _logout_click, 1);
  }
  _picture_widget(RIGHTS_SECOND_BOX_IDS[0], body, at(12, 378, 308, 388), &kBoxTop);
  _picture_widget(RIGHTS_SECOND_BOX_IDS[1], body, at(12, 388, 308, 417), &kBoxMid);
  _picture_widget(RIGHTS_SECOND_BOX_IDS[2], body, at(12, 417, 308, 424), &kBoxBottom);
  const SD_RECT login_rect = at(30, 378, 308, 428);
  WIDGET *login = create_button(RIGHTS_LOGIN_ID, body, &login_rect, 1, 0, "用户登录");
  if (login != nullptr) {
    set_widget_render_handler(login, _paint_entry);
    connect_event(login, EVENT_CLICK, nullptr, _login_click, 1);
  }
  _picture_widget(RIGHTS_LOGIN_ARROW_ID, body, at(280, 393, 290, 407), &kArrow);
  return SUCCESS;
}

// A widget that was never made is skipped, which is what lets _construct tolerate missing account
// widgets.
void _set_visible(WIDGET *body, int32 id, int32 visible) {
  WIDGET *w = get_sub_widget_by_id(body, id);
  if (w != nullptr) set_widget_visible(w, visible);
}

}  // namespace

int32 page_rightsinfo_feedback_create(PAGE_RIGHTSINFO **out) {
  if (out == nullptr) return -1;
  void *page = nullptr;
  if (sd_calloc(sizeof(PAGE_RIGHTSINFO), &page) != SUCCESS) return OUT_OF_MEMORY;
  *out = static_cast<PAGE_RIGHTSINFO *>(page);
  return SUCCESS;
}

// Takes ownership of the page only on success; after an error the caller still has to free it. The
// new window is built before the old page is touched, so a failure leaves the old page in place
// and current.
int32 page_rightsinfo_feedback_init(PAGE_RIGHTSINFO *page, WIDGET *owner) {
  if (page == nullptr) return -1;
  page->owner = owner;
  page->feedback_type = 0;
  const int32 ret = _construct(page);
  if (ret != SUCCESS) {
    catalogue_end_window(page->window);
    page->window = nullptr;
    return ret;
  }
  // A page still open is ended and freed here, as nothing refers to it once g_page changes.
  if (g_page != nullptr && g_page != page) {
    catalogue_end_window(g_page->window);
    sd_free(g_page);
  }
  // Has to be set before the callback is called below, because the callback works on g_page and
  // takes no page of its own.
  g_page = page;
  void *user = _user();
  // The listener gets no page pointer as its data, so it can outlive any page: it looks up the
  // current one when it is called.
  if (!g_listening && user != nullptr &&
      catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_register_status_change_callback_func, user,
                           ui_rights_login_callback_func, static_cast<void *>(nullptr)) == SUCCESS) {
    g_listening = true;
  }
  // Called directly once, so the account area is right from the start and doesn't wait for the
  // first change of state.
  ui_rights_login_callback_func(user, nullptr);
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_auto_login_scheduler, user);
  show_modal_window(page->window, 0);
  return SUCCESS;
}

int32 page_rightsinfo_open(WIDGET *main_window) {
  PAGE_RIGHTSINFO *page = nullptr;
  int32 ret = page_rightsinfo_feedback_create(&page);
  if (ret != SUCCESS) return ret;
  ret = page_rightsinfo_feedback_init(page, main_window);
  // Only a failed page is freed here; after success g_page holds it until it is closed or
  // replaced.
  if (ret != SUCCESS) sd_free(page);
  return ret;
}

PAGE_RIGHTSINFO *page_rightsinfo_current(void) { return g_page; }

// Brings the account area in line with the login state. It can be called with no page open, since
// the registration outlasts the page, and then it returns without effect.
void ui_rights_login_callback_func(void *user, void *) {
  if (g_page == nullptr || g_page->window == nullptr || !is_widget_valid(g_page->window)) return;
  WIDGET *body = get_sub_widget_by_id(g_page->window, RIGHTS_BODY_ID);
  if (body == nullptr) return;
  // Status 2 is the only one treated as logged in; any other shows the login row.
  const bool in = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_login_status_check, user) == 2;
  WIDGET *title = get_sub_widget_by_id(body, RIGHTS_ACCOUNT_TITLE_ID);
  if (in) {
    const char *account = catalogue_shell_text(&CATALOGUE_SHELL_CALLS::user_get_account, user);
    const std::string text = std::string(kAccountTitle) + ":" + (account != nullptr ? account : "");
    text_set_content(title, text.c_str());
    if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_account_is_vip, user) > 0) {
      const int32 rank = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_get_account_vip_rank, user);
      // Ranks count from 1 and the table from 0: rank 3 shows index 2, ID 19, and hides the other
      // five.
      if (rank >= 1 && rank <= RIGHTS_VIP_MARKS) {
        for (int32 i = 0; i < RIGHTS_VIP_MARKS; ++i) _set_visible(body, RIGHTS_VIP_MARK_IDS[i], i + 1 == rank);
      }
    }
  } else {
    text_set_content(title, kAccountTitle);
    for (int32 id : RIGHTS_VIP_MARK_IDS) _set_visible(body, id, 0);
  }
  // Logout button and login row are exact opposites: logged in shows the button alone, logged out
  // shows the row with its three box pieces and its arrow.
  _set_visible(body, RIGHTS_LOGOUT_ID, in);
  _set_visible(body, RIGHTS_LOGIN_ID, !in);
  for (int32 id : RIGHTS_SECOND_BOX_IDS) _set_visible(body, id, !in);
  _set_visible(body, RIGHTS_LOGIN_ARROW_ID, !in);
  update_widget(body);
}

int32 rights_wnd_commit_btn_click(WIDGET *button, int32, void *, int32 *) {
  if (g_page == nullptr) return 0;
  // The edits are siblings of the button under the content widget, so they are looked up through
  // its parent.
  WIDGET *content = get_parent_widget(button);
  // Each buffer has one byte more than the length passed on and starts zeroed, so the text stays
  // terminated even at full length, and a missing edit yields an empty string.
  char desc[RIGHTS_DESC_MAX + 1] = {0};
  char qq[RIGHTS_CONTACT_MAX + 1] = {0};
  char mail[RIGHTS_CONTACT_MAX + 1] = {0};
  const struct {
    int32 id;
    char *buffer;
    int32 length;
  } fields[] = {{RIGHTS_DESC_EDIT_ID, desc, RIGHTS_DESC_MAX},
                {RIGHTS_QQ_EDIT_ID, qq, RIGHTS_CONTACT_MAX},
                {RIGHTS_MAIL_EDIT_ID, mail, RIGHTS_CONTACT_MAX}};
  for (const auto &f : fields) {
    WIDGET *edit = get_sub_widget_by_id(content, f.id);
    if (edit == nullptr) continue;
    edit_get_content(edit, f.buffer, f.length);
    edit_set_auto_show_keyborad(edit, 0);
  }
  // The owner may have been destroyed while the form was open; the page's own window then takes
  // its place.
  WIDGET *owner = g_page->owner != nullptr && is_widget_valid(g_page->owner) ? g_page->owner : g_page->window;
  // The form isn't closed here and its fields aren't checked: empty texts are passed on like any
  // others.
  rights_feedback_commit(owner, qq, mail, desc, g_page->feedback_type);
  return 0;
}
