// The main-window module: the object of its current sub-state, the change from one sub-state to
// the next through the scheduler's block, and the main window's layout table.
#include "catalogue/shell/app_main_module.h"

#include <cstring>

#include "catalogue/shell/app_main_rows.h"

#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/shell/layout_tables.h"
#include "catalogue/shell/text_copy.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Holds the main window's one active sub-state object and replaces it on request. Each sub-state
// is reached through its entry in g_calls, whose create, activate, inactivate and destroy calls
// are run in pairs by _enter and _leave. A change works on a private copy of the scheduler's
// parameter block: the new sub-state is entered first, the old one is left only if that worked,
// and the block is then written back. Apart from this, a table of layout rectangles is filled once
// the screen size is given and read by row number.
typedef struct tagAPP_MAIN {
  void *object;  // the current sub-state's
  int32 state;   // whose object it is
} APP_MAIN;

// Shared by the whole program and all zero until app_main_init_table has run.
SD_RECT g_app_main_table[APP_MAIN_TABLE_ROWS];

// Each entry gives its row number and then left, top, right, bottom, so gaps in the numbers, as
// between 10 and 16, do no harm. Rows inside a window are measured from that window: row 0 begins
// at 20 and is 460 high, and row 26 ends at 460. Rows 27 to 31 split the 320 width into five cells
// of 64.
constexpr LAYOUT_ROW kMainRows[] = {
    {0, {0, 20, 320, 480}},    {1, {0, 0, 320, 44}},      {2, {10, 6, 42, 39}},      {3, {111, 7, 209, 45}},
    {4, {43, 6, 147, 39}},     {5, {278, 6, 310, 38}},    {6, {0, 44, 320, 102}},    {7, {0, 0, 80, 58}},
    {8, {80, 0, 160, 58}},     {9, {160, 0, 240, 58}},    {10, {240, 0, 320, 58}},   {16, {11, 89, 135, 131}},
    {17, {137, 89, 273, 131}}, {24, {0, 0, 320, 411}},    {25, {147, 227, 172, 252}}, {26, {0, 411, 320, 460}},
    {27, {0, 0, 64, 60}},      {28, {64, 0, 128, 60}},    {29, {128, 0, 192, 60}},   {30, {192, 0, 256, 60}},
    {31, {256, 0, 320, 60}},   {34, {32, 0, 64, 32}},     {155, {0, 20, 320, 480}},
    // Rows 173 to 180: a two-column grid of label and value boxes.
    {173, {125, 47, 159, 65}}, {174, {160, 47, 310, 65}}, {175, {125, 67, 159, 85}}, {176, {160, 67, 310, 85}},
    {177, {125, 85, 159, 103}}, {178, {160, 85, 310, 103}}, {179, {125, 106, 159, 124}}, {180, {160, 106, 310, 124}},
    // The movie detail page.
    {APP_MAIN_ROW_DETAIL_WINDOW, {0, 20, 320, 480}},         {APP_MAIN_ROW_DETAIL_HEAD, {0, 0, 320, 44}},
    {APP_MAIN_ROW_DETAIL_RETURN, {5, 6, 61, 38}},            {APP_MAIN_ROW_DETAIL_LOADING, {147, 205, 172, 230}},
    {APP_MAIN_ROW_DETAIL_BODY, {0, 44, 320, 460}},           {APP_MAIN_ROW_DETAIL_POSTER, {10, 8, 71, 92}},
    {APP_MAIN_ROW_DETAIL_PAY_BADGE, {38, 0, 61, 23}},        {APP_MAIN_ROW_DETAIL_TAB_FIRST, {0, 106, 80, 142}},
    {APP_MAIN_ROW_DETAIL_TAB_FIRST + 1, {80, 106, 160, 142}}, {APP_MAIN_ROW_DETAIL_TAB_FIRST + 2, {160, 106, 240, 142}},
    {APP_MAIN_ROW_DETAIL_TAB_FIRST + 3, {240, 106, 320, 142}}, {APP_MAIN_ROW_DETAIL_MARKER_FIRST, {30, 142, 50, 148}},
    {APP_MAIN_ROW_DETAIL_MARKER_FIRST + 1, {110, 142, 130, 148}},
    {APP_MAIN_ROW_DETAIL_MARKER_FIRST + 2, {190, 142, 210, 148}},
    {APP_MAIN_ROW_DETAIL_MARKER_FIRST + 3, {270, 142, 290, 148}}, {APP_MAIN_ROW_DETAIL_TAB_PAGE, {0, 148, 320, 416}},
    {APP_MAIN_ROW_DETAIL_RATING, {80, 8, 160, 28}},          {APP_MAIN_ROW_DETAIL_STARS, {160, 13, 205, 24}},
    {APP_MAIN_ROW_DETAIL_SCORE, {210, 8, 270, 28}},          {APP_MAIN_ROW_DETAIL_CREDIT_FIRST, {80, 30, 312, 48}},
    {APP_MAIN_ROW_DETAIL_CREDIT_FIRST + 1, {80, 48, 312, 66}}, {APP_MAIN_ROW_DETAIL_CREDIT_FIRST + 2, {80, 66, 312, 84}},
    {APP_MAIN_ROW_DETAIL_CREDIT_FIRST + 3, {80, 84, 312, 102}}, {APP_MAIN_ROW_DETAIL_EPISODE_CELL, {0, 0, 318, 70}},
    {APP_MAIN_ROW_DETAIL_EPISODE_POSTER, {6, 5, 56, 65}},    {APP_MAIN_ROW_DETAIL_EPISODE_LOOKED, {60, 5, 80, 25}},
    {APP_MAIN_ROW_DETAIL_EPISODE_TITLE, {64, 25, 244, 45}},  {APP_MAIN_ROW_DETAIL_EPISODE_UNDOWNLOAD, {250, 15, 310, 55}},
    {APP_MAIN_ROW_DETAIL_TEXT_CELL, {0, 0, 312, 50}},        {APP_MAIN_ROW_DETAIL_TEXT_DATE, {0, 2, 312, 20}},
    {APP_MAIN_ROW_DETAIL_TEXT_INTRO, {0, 22, 312, 48}},      {APP_MAIN_ROW_DETAIL_TEXT_UNDOWNLOAD, {266, 10, 306, 40}},
    {APP_MAIN_ROW_DETAIL_COMMENT_CELL, {0, 0, 320, 84}},     {APP_MAIN_ROW_DETAIL_COMMENT_TITLE, {10, 4, 310, 22}},
    {APP_MAIN_ROW_DETAIL_COMMENT_AUTHOR, {10, 24, 200, 40}}, {APP_MAIN_ROW_DETAIL_COMMENT_STARS, {255, 27, 300, 38}},
    {APP_MAIN_ROW_DETAIL_COMMENT_CONTENT, {10, 42, 310, 80}}, {APP_MAIN_ROW_DETAIL_COMMENT_NO_TITLE, {0, 0, 250, 64}},
    {APP_MAIN_ROW_DETAIL_NO_COMMENT, {0, 40, 320, 70}},      {APP_MAIN_ROW_DETAIL_COMMENT_LOADING, {147, 40, 172, 65}},
    {APP_MAIN_ROW_CATEGORY_HEADER, {0, 0, 320, 44}},
    {APP_MAIN_ROW_CATEGORY_LOADING, {147, 190, 172, 215}},
    {APP_MAIN_ROW_CATEGORY_SUMMARY, {0, 0, 130, 36}},
    {APP_MAIN_ROW_CATEGORY_FILTER_BTN, {248, 3, 315, 36}},
    {APP_MAIN_ROW_CATEGORY_NAV_BTN, {135, 0, 185, 36}},
    {APP_MAIN_ROW_CATEGORY_NO_RESULT, {10, 130, 310, 190}},
    {APP_MAIN_ROW_CATEGORY_LIST, {0, 37, 320, 367}},
    {APP_MAIN_ROW_CATEGORY_SCREEN, {0, 0, 320, 480}},
    {APP_MAIN_ROW_FILTER_CAPTION_FIRST, {0, 0, 0, 0}},
    {APP_MAIN_ROW_FILTER_CAPTION_SECOND, {730, 14, 816, 50}},
    {APP_MAIN_ROW_FILTER_STRIP, {0, 0, 320, PAGE_CATEGORY_STRIP_HEIGHT}},
    {APP_MAIN_ROW_FILTER_FILTER_WINDOW, {0, 64, 320, 297}},
    {APP_MAIN_ROW_FILTER_TYPE_GROUP, {55, 89, 300, 131}},
    {APP_MAIN_ROW_FILTER_ORDER_GROUP, {10, 42, 320, 84}},
    {APP_MAIN_ROW_FILTER_TIME_GROUP, {55, 136, 300, 178}},
    {APP_MAIN_ROW_FILTER_AREA_GROUP, {55, 183, 300, 225}},
    {APP_MAIN_ROW_FILTER_OK, {248, 3, 320, 36}},
    {APP_MAIN_ROW_FILTER_PANES + 0, {45, 84, 310, 128}},
    {APP_MAIN_ROW_FILTER_PANES + 1, {45, 131, 310, 175}},
    {APP_MAIN_ROW_FILTER_PANES + 2, {45, 178, 310, 222}},
    {APP_MAIN_ROW_FILTER_HINT_TITLE, {58, 60, 262, 145}},
    {APP_MAIN_ROW_FILTER_CELL_FRAME, {15, 0, 76, 84}},
    {APP_MAIN_ROW_FILTER_CELL_POSTER, {15, 2, 76, 85}},
    {APP_MAIN_ROW_FILTER_CELL_WATCHED, {76, 0, 96, 20}},
    {APP_MAIN_ROW_FILTER_CELL_PAID, {5, 162, 28, 187}},
    {APP_MAIN_ROW_FILTER_CELL_TITLE, {100, 5, 230, 25}},
    {APP_MAIN_ROW_FILTER_CELL_INTRO, {100, 25, 230, 45}},
    {APP_MAIN_ROW_FILTER_CELL_PLAY_TIP, {258, 15, 310, 67}},
    {APP_MAIN_ROW_FILTER_CELL_STARS, {100, 48, 160, 68}},
    {APP_MAIN_ROW_FILTER_CELL_SCORE, {175, 45, 230, 65}},
    {APP_MAIN_ROW_FILTER_CELL_INFO, {100, 65, 230, 85}},
    {APP_MAIN_ROW_HOME_HEADER, {0, 0, 320, 44}},
    {APP_MAIN_ROW_HOME_LOADING, {147, 183, 172, 208}},
    {APP_MAIN_ROW_HOME_CAROUSEL, {2, 1, 318, 139}},
    {APP_MAIN_ROW_HOME_DOTS, {2, 118, 318, 137}},
    {APP_MAIN_ROW_HOME_FRAMES + 0, {0, 0, 320, 8}},
    {APP_MAIN_ROW_HOME_FRAMES + 1, {0, 133, 320, 141}},
    {APP_MAIN_ROW_HOME_FRAMES + 2, {0, 9, 7, 133}},
    {APP_MAIN_ROW_HOME_FRAMES + 3, {313, 9, 320, 133}},
    {APP_MAIN_ROW_HOME_CATEGORY_BTN, {1, 140, 160, 203}},
    {APP_MAIN_ROW_HOME_RANKING_BTN, {160, 140, 318, 203}},
    {APP_MAIN_ROW_HOME_TAG, {281, 15, 295, 25}},
    {APP_MAIN_ROW_HOME_TAG_PRESSED, {285, 15, 295, 29}},
    {APP_MAIN_ROW_HOME_ROW_POSTER, {10, 2, 75, 86}},
    {APP_MAIN_ROW_HOME_ROW_PLAY, {253, 15, 305, 67}},
    {APP_MAIN_ROW_HOME_ROW_TITLE, {82, 5, 232, 25}},
    {APP_MAIN_ROW_HOME_ROW_INTRO, {82, 25, 232, 45}},
    {APP_MAIN_ROW_HOME_ROW_STARS, {82, 50, 320, 60}},
    {APP_MAIN_ROW_HOME_ROW_SCORE, {160, 50, 270, 70}},
    {APP_MAIN_ROW_HOME_ROW_VERSION, {82, 65, 232, 85}},
    {APP_MAIN_ROW_RESULT_WINDOW, {0, 20, 320, 480}},
    {APP_MAIN_ROW_RESULT_TITLE_BAR, {0, 0, 320, 44}},
    {APP_MAIN_ROW_RESULT_RETURN, {5, 6, 61, 38}},
    {APP_MAIN_ROW_RESULT_SUMMARY, {20, 44, 320, 80}},
    {APP_MAIN_ROW_RESULT_SUMMARY_BAR, {0, 44, 320, 80}},
    {APP_MAIN_ROW_RESULT_LIST_VIEW, {0, 80, 320, 460}},
    {APP_MAIN_ROW_RESULT_LIST_CELL, {0, 0, 320, 82}},
    {APP_MAIN_ROW_RESULT_POSTER_CELL, {0, 0, 320, 85}},
    {APP_MAIN_ROW_RESULT_NO_RESULT_ROW, {0, 0, 320, 120}},
    {APP_MAIN_ROW_RESULT_SPLIT_ROW, {0, 0, 320, 36}},
    {APP_MAIN_ROW_RESULT_TALL_POSTER_LIST, {18, 85, 320, 460}},
    {APP_MAIN_ROW_RESULT_SHORT_POSTER_LIST, {0, 100, 320, 170}},
    {APP_MAIN_ROW_RESULT_HOT_POSTER_LIST, {0, 412, 320, 758}},
    {APP_MAIN_ROW_RESULT_HOT_CAPTION, {20, 362, 320, 414}},
    {APP_MAIN_ROW_RESULT_LIST_POSTER, {15, 0, 76, 84}},
    {APP_MAIN_ROW_RESULT_LIST_WATCHED, {76, 0, 96, 20}},
    {APP_MAIN_ROW_RESULT_LIST_PAID, {73, 15, 96, 38}},
    {APP_MAIN_ROW_RESULT_LIST_TITLE, {100, 5, 230, 25}},
    {APP_MAIN_ROW_RESULT_LIST_INTRO, {100, 27, 270, 45}},
    {APP_MAIN_ROW_RESULT_LIST_STARS, {100, 48, 145, 59}},
    {APP_MAIN_ROW_RESULT_LIST_SCORE, {175, 45, 230, 65}},
    {APP_MAIN_ROW_RESULT_LIST_PLAY_TIP, {258, 19, 310, 71}},
    {APP_MAIN_ROW_RESULT_LIST_INFO, {100, 65, 180, 80}},
    {APP_MAIN_ROW_RESULT_POSTER_FRAME, {14, 0, 85, 90}},
    {APP_MAIN_ROW_RESULT_POSTER_PICTURE, {14, 0, 75, 80}},
    {APP_MAIN_ROW_RESULT_POSTER_WATCHED, {134, 10, 154, 30}},
    {APP_MAIN_ROW_RESULT_POSTER_PAID, {0, 150, 23, 175}},
    {APP_MAIN_ROW_RESULT_POSTER_BADGE, {33, 139, 136, 170}},
    {APP_MAIN_ROW_RESULT_POSTER_TITLE, {0, 187, 130, 205}},
    {APP_MAIN_ROW_RESULT_POSTER_INTRO, {0, 127, 130, 225}},
    {APP_MAIN_ROW_MSG_WND_FIRST, {20, 70, 300, 250}},       {APP_MAIN_ROW_MSG_WND_SECOND, {20, 120, 300, 300}},
    {APP_MAIN_ROW_MSG_WND_TITLE, {0, 10, 280, 38}},         {APP_MAIN_ROW_MSG_WND_TEXT, {15, 44, 265, 122}},
    {APP_MAIN_ROW_MSG_WND_ONE_BUTTON, {95, 130, 185, 166}}, {APP_MAIN_ROW_MSG_WND_TWO_BUTTONS, {10, 130, 130, 166}},
    {APP_MAIN_ROW_MSG_WND_THREE_BUTTONS, {8, 130, 93, 166}},
    {APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_2, {98, 130, 183, 166}},
    {APP_MAIN_ROW_NETWORK_PROBLEM_BUTTON_3, {188, 130, 273, 166}},
};

// Indexed by sub-state, so the order must follow the enum. Entries can be replaced through
// app_main_set_sub_state_calls, and each call is looked up here at the moment it is needed.
APP_MAIN_SUB_STATE_CALLS g_calls[] = {app_main_own_sub_state_calls(0), app_main_own_sub_state_calls(1),
                                       app_main_own_sub_state_calls(2), app_main_own_sub_state_calls(3)};

// Guards the index into g_calls; a number from a caller or from the scheduler's block has to pass
// it before the table is read.
bool _valid_state(int32 s) { return s >= APP_MAIN_SUB_STATE_MAIN && s <= APP_MAIN_SUB_STATE_BROWSER; }

// Makes and activates the sub-state's object; a failed activation is undone and nothing kept.
int32 _enter(int32 state, APP_MAIN_PARAM_DATA *block, void **out) {
  const APP_MAIN_SUB_STATE_CALLS &c = g_calls[state];
  // These two calls are required. The other two are optional and tested before use.
  if (c.create == nullptr || c.activate == nullptr) return -1;
  void *object = nullptr;
  // A failed create has left no object to undo, so only the activation below needs a clean-up
  // path.
  SD_CHECK(c.create(&object));
  const int32 ret = c.activate(object, block);
  // The half-activated object is inactivated and then destroyed, and the activation's own code is
  // returned rather than that of the undoing. The caller's pointer is written only on success, so
  // it keeps its null.
  if (ret != SUCCESS) {
    if (c.inactivate != nullptr) c.inactivate(object, block);
    if (c.destroy != nullptr) c.destroy(object);
    return ret;
  }
  *out = object;
  return SUCCESS;
}

int32 _leave(int32 state, APP_MAIN_PARAM_DATA *block, void *object) {
  // With no object there is nothing to leave, and that counts as success; it is what happens on a
  // change made before the first activation.
  if (!_valid_state(state) || object == nullptr) return SUCCESS;
  const APP_MAIN_SUB_STATE_CALLS &c = g_calls[state];
  // A sub-state without an inactivate call yields -1, yet its object is still destroyed. Whatever
  // is returned, the caller must not use the object again.
  const int32 ret = c.inactivate != nullptr ? c.inactivate(object, block) : -1;
  if (c.destroy != nullptr) c.destroy(object);
  return ret;
}

// The parameter of the sub-state entered: the browser's texts only when given, never its top url.
void _take_parameter(APP_MAIN_PARAM_DATA *block, int32 state, int32 previous, const void *parameter) {
  // Without a parameter the block keeps what the scheduler last stored, so a sub-state can be
  // entered again with its earlier texts.
  if (parameter == nullptr) return;
  if (state == APP_MAIN_SUB_STATE_BROWSER) {
    // The pointer's type is taken from the target alone: a caller must pass a BROWSER_PARAM for
    // the browser and a PAGE_MOVIE_DETAIL_PARAM for the detail page.
    const BROWSER_PARAM *in = static_cast<const BROWSER_PARAM *>(parameter);
    BROWSER_PARAM &b = block->browser;
    // strnlen keeps the read inside the source field even if it has no terminator. An empty text
    // leaves the block's earlier one in place, here and for the two titles.
    if (in->url[0] != '\0') catalogue_copy_text_n(b.url, sizeof b.url, in->url, int32(strnlen(in->url, sizeof in->url)));
    if (in->title[0] != '\0') catalogue_copy_text_n(b.title, sizeof b.title, in->title, int32(strnlen(in->title, sizeof in->title)));
    if (in->cn_title[0] != '\0') {
      catalogue_copy_text_n(b.cn_title, sizeof b.cn_title, in->cn_title, int32(strnlen(in->cn_title, sizeof in->cn_title)));
    }
    // Unlike the texts, these three are overwritten even when they are zero, so nothing of an
    // earlier browser's handler or flags stays behind.
    b.handler = in->handler;
    b.type = in->type;
    b.flag = in->flag;
  } else if (state == APP_MAIN_SUB_STATE_DETAIL) {
    const auto *in = static_cast<const PAGE_MOVIE_DETAIL_PARAM *>(parameter);
    std::memcpy(&block->detail, in, sizeof block->detail);
    // The memcpy took the title's bytes as they were; this second copy goes through the text
    // helper with a length bounded by the source field.
    catalogue_copy_text_n(block->detail.title, sizeof block->detail.title, in->title,
                          int32(strnlen(in->title, sizeof in->title)));
    // Going from one detail page to another, the old page is told through keep_resources to leave
    // its resources, and this tells the new page that they are already there. The two flags must
    // agree.
    block->detail.resources_loaded = previous == APP_MAIN_SUB_STATE_DETAIL ? 1 : 0;
  }
}

}  // namespace

int32 app_main_create(void **out) {
  if (out == nullptr) return -1;
  void *object = nullptr;
  // The zeroed memory is what marks the module as holding no object, which app_main_activate
  // tests.
  SD_CHECK(sd_calloc(sizeof(APP_MAIN), &object));
  // Done before the module is handed out, hence before a caller can activate it and enter a
  // sub-state.
  app_main_register_pages();
  *out = object;
  return SUCCESS;
}

// An object still held (the module freed without leaving its sub-state) goes with it.
int32 app_main_destroy(void *object) {
  if (object == nullptr) return SUCCESS;
  APP_MAIN *m = static_cast<APP_MAIN *>(object);
  // Only destroy is called, since there is no parameter block here to inactivate with. The object
  // is matched to its calls by the stored state, which must therefore change together with it.
  if (m->object != nullptr && g_calls[m->state].destroy != nullptr) g_calls[m->state].destroy(m->object);
  return sd_free(object);
}

int32 app_main_activate(void *object, APP_MAIN_PARAM_DATA *param) {
  if (object == nullptr || param == nullptr) return -1;
  // The choice of the main sub-state is written back into the caller's block, so that a later
  // app_main_inactivate with the same block finds it.
  if (param->sub_state == APP_MAIN_SUB_STATE_NONE) param->sub_state = APP_MAIN_SUB_STATE_MAIN;
  if (!_valid_state(param->sub_state)) return -1;
  APP_MAIN *m = static_cast<APP_MAIN *>(object);
  // A second activation keeps the object already held and enters nothing.
  if (m->object != nullptr) return SUCCESS;
  // The state is recorded only after the entry succeeded; a failure leaves the module without an
  // object, so activation can be tried again.
  SD_CHECK(_enter(param->sub_state, param, &m->object));
  m->state = param->sub_state;
  return SUCCESS;
}

// The calls used for leaving come from the block's sub_state and not from the module's own, so the
// block must name the sub-state that is active.
int32 app_main_inactivate(void *object, APP_MAIN_PARAM_DATA *param) {
  if (object == nullptr || param == nullptr || param->sub_state == APP_MAIN_SUB_STATE_NONE) return -1;
  APP_MAIN *m = static_cast<APP_MAIN *>(object);
  void *current = m->object;
  // Cleared before leaving, so the module no longer points at an object being destroyed and
  // app_main_destroy cannot destroy it a second time.
  m->object = nullptr;
  return _leave(param->sub_state, param, current);
}

int32 app_main_change_state(void *object, int32 new_state, const void *parameter) {
  if (object == nullptr) return -1;
  APP_MAIN *m = static_cast<APP_MAIN *>(object);
  void *scheduler = catalogue_shell_scheduler();
  APP_MAIN_PARAM_DATA *block = nullptr;
  // A zeroed working copy: the sub-states see the changes made to it, while the scheduler's own
  // block is updated only by the set call at the end.
  SD_CHECK(sd_calloc(sizeof(APP_MAIN_PARAM_DATA), reinterpret_cast<void **>(&block)));
  int32 ret = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_app_main_param_data, scheduler,
                                   static_cast<void *>(block));
  const int32 previous = block->sub_state;
  int32 target = new_state;
  // NONE asks to go back. From a browser opened on the main page that is the main page; when the
  // previous sub-state was the detail page, the main page is chosen instead of reopening the
  // detail.
  if (target == APP_MAIN_SUB_STATE_NONE) {
    target = block->previous_sub_state == APP_MAIN_SUB_STATE_DETAIL ? APP_MAIN_SUB_STATE_MAIN : block->previous_sub_state;
  }
  void *fresh = nullptr;
  // From here each step depends on ret, so a block the scheduler failed to fill is not used to
  // enter anything.
  if (ret == SUCCESS && !_valid_state(target)) ret = -1;
  if (ret == SUCCESS) {
    _take_parameter(block, target, previous, parameter);
    // The new sub-state finds its own number in the block while it is activated.
    block->sub_state = target;
    ret = _enter(target, block, &fresh);
  }
  // A failed entry costs only the working copy: the old object is still held and active, and the
  // scheduler has seen nothing of the attempt.
  if (ret != SUCCESS) {
    sd_free(block);
    return ret;
  }
  // Set back for the leaving side, so the old sub-state again finds its own number when it is
  // inactivated.
  block->sub_state = previous;
  // Only a detail page giving way to another detail page keeps its resources, because the new one
  // was activated on the assumption that they are loaded.
  if (previous == APP_MAIN_SUB_STATE_DETAIL) block->detail.keep_resources = target == APP_MAIN_SUB_STATE_DETAIL ? 1 : 0;
  void *old = m->object;
  // Object and state are switched before the old sub-state is left, so code that asks the module
  // for its current object during the leave gets the new one. Both objects exist at this point.
  m->object = fresh;
  m->state = target;
  // This result is what the function returns, but the change stands either way: a non-zero code
  // from here does not mean the old sub-state is still active.
  ret = _leave(previous, block, old);
  // The block is published with the target as current and the sub-state just left as previous,
  // which is what a later NONE goes back to.
  block->sub_state = target;
  block->previous_sub_state = previous;
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_set_app_main_param_data, scheduler,
                       static_cast<const void *>(block));
  sd_free(block);
  return ret;
}

// Null both for a null module and for one that has entered no sub-state or has left it. The object
// stays owned by the module and is gone after the next change.
void *app_main_get_current_object(void *object) {
  return object != nullptr ? static_cast<APP_MAIN *>(object)->object : nullptr;
}

void *app_main_get_app_main_wnd(void *object) {
  if (object == nullptr) return nullptr;
  APP_MAIN *m = static_cast<APP_MAIN *>(object);
  // Other sub-states' objects are not handed out as the main window. After app_main_inactivate the
  // state may still say main, but the object is null, so the answer is null as well.
  return m->state == APP_MAIN_SUB_STATE_MAIN ? m->object : nullptr;
}

int32 app_main_set_sub_state_calls(int32 sub_state, const APP_MAIN_SUB_STATE_CALLS *calls) {
  if (!_valid_state(sub_state)) return -1;
  // A null calls pointer brings back the sub-state's own calls. An object already made is later
  // left and destroyed through whatever stands here, so the calls are best changed while no object
  // of that sub-state is held.
  g_calls[sub_state] = calls != nullptr ? *calls : app_main_own_sub_state_calls(sub_state);
  return SUCCESS;
}

// Fills the shared table in place, so pointers got earlier from app_main_get_table see the new
// rectangles.
int32 app_main_init_table(const SD_SIZE *portrait_size) {
  layout_table_fill(g_app_main_table, APP_MAIN_TABLE_ROWS, kMainRows, int32(sizeof kMainRows / sizeof kMainRows[0]),
                    portrait_size);
  return SUCCESS;
}

// The table itself and not a copy: what a caller writes into a row is seen by the others.
SD_RECT *app_main_get_table(void) { return g_app_main_table; }
