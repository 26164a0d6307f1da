// The detail page's download cells against the real save flow and local-videos module: a cell of
// an episode already in the list gets the flow's "任务已存在" under the joined title, its answer marks
// the cell and "查看任务" opens the local videos; a cell gone before the answer is not touched.
#include "catalogue/detail/page_movie_detail_save.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalogue/detail/save_task.h"
#include "host/ui/window/host_touch.h"
#include "local_fixture.h"
#include "platform/mem/mempool.h"
#include "ui/event/eui_event.h"
#include "ui/widgets/button.h"
#include "ui/window/window_manager.h"

namespace {

class DetailSave : public local_test::LocalFixture {
 protected:
  void SetUp() override {
    LocalFixture::SetUp();
    const SD_SIZE screen{320, 480};
    save_init_table(&screen);
    start_task_manager();
    make_module();
    shell.local = holder;
    add_films({"甲"});  // movie 1, episode 1
    ASSERT_EQ(page_movie_detail_create(&page), 0);
    const char film[] = "片名";
    ASSERT_EQ(sd_malloc(sizeof film, reinterpret_cast<void **>(&page->title)), 0);
    std::memcpy(page->title, film, sizeof film);
    page->movie_id = 1;
    page->movie_info = &info;
    const SD_RECT full{0, 0, 320, 480}, cell_rect{0, 100, 318, 170};
    // Hidden: the flow needs the cells alive, not shown.
    page->window = create_window(900, &full, 0, 0x1000000);
    ASSERT_NE(page->window, nullptr);
    cell = create_widget(0, page->window, &cell_rect, 1, 0, WIDGET_TYPE_PLAIN);
    ASSERT_NE(cell, nullptr);
    item.movie_id = 1;
    item.episode_index = 1;
    item.title = const_cast<char *>("第1集");
    item.page = page;
    set_widget_data(cell, &item);
  }
  void TearDown() override {
    while (WIDGET *w = top()) destroy_window(w);
    page_movie_detail_forget_saves(page);
    if (cell != nullptr) set_widget_data(cell, nullptr);
    destroy_window(page->window);
    sd_free(page->title);
    page_movie_detail_destroy(page);
    shell.local = nullptr;
    LocalFixture::TearDown();
  }
  static WIDGET *top() { return local_test::top_modal(); }
  void press(int32 row) { local_test::press_save_row(row); }
  std::string dialog_title() const {
    const auto *data = static_cast<const SAVE_WND_DATA *>(get_widget_data(top()));
    return data != nullptr && data->title != nullptr ? data->title : "";
  }

  PAGE_MOVIE_DETAIL *page = nullptr;
  MOVIE_INFO info{};
  MOVIE_DETAIL_EPISODE_ITEM item{};
  WIDGET *cell = nullptr;
};

TEST_F(DetailSave, ACellsAnswerMarksItAndViewTasksOpensTheLocalVideos) {
  EXPECT_NE(page_movie_detail_download_item_click(cell, EVENT_LBUTTONUP, nullptr, nullptr), 0);
  EXPECT_EQ(top(), nullptr) << "only a click saves";
  page_movie_detail_download_item_click(cell, EVENT_CLICK, nullptr, nullptr);
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(dialog_title(), "添加影片\"片名  第1集\"失败");
  EXPECT_EQ(item.downloaded, 0) << "nothing before a button";
  shell.switches.clear();
  press(SAVE_ROW_MSG_SECOND_BUTTON);  // "查看任务"
  EXPECT_EQ(item.downloaded, 1);
  ASSERT_EQ(shell.switches.size(), 1u);
  EXPECT_EQ(shell.switches[0].to, 4);
  EXPECT_EQ(shell.switches[0].from, 2);
  EXPECT_EQ(shell.switches[0].return_to, 2);
}

TEST_F(DetailSave, ACellGoneBeforeTheAnswerIsNotTouched) {
  page_movie_detail_download_item_click(cell, EVENT_CLICK, nullptr, nullptr);
  ASSERT_NE(top(), nullptr);
  set_widget_data(cell, nullptr);
  destroy_widget(cell);
  cell = nullptr;
  shell.switches.clear();
  press(SAVE_ROW_MSG_FIRST_BUTTON);  // "取消"
  EXPECT_EQ(top(), nullptr);
  EXPECT_EQ(item.downloaded, 0);
  EXPECT_TRUE(shell.switches.empty());
}

// The page gone first: its saves are forgotten and the answer touches nothing of it.
TEST_F(DetailSave, APageGoneForgetsItsSaves) {
  page_movie_detail_download_item_click(cell, EVENT_CLICK, nullptr, nullptr);
  ASSERT_NE(top(), nullptr);
  page_movie_detail_forget_saves(page);
  press(SAVE_ROW_MSG_FIRST_BUTTON);
  EXPECT_EQ(item.downloaded, 0);
}

}  // namespace
