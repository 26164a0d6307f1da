// The detail page's download actions: the download tab and cells hand the film or an episode to
// the save flow (through the pay check when the film has a pay type), and the flow's answer
// marks the cell as downloaded while the cell still lives.
#pragma once

#include "catalogue/detail/page_movie_detail.h"
#include "catalogue/detail/page_movie_detail_internal.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

// The save flow's answer. Its word is the page's own record of the request, looked up before use:
// one the page forgot (the page went) is not touched. Result 0 marks a live owner cell as
// downloaded; a third of 2 ("查看任务") opens the local videos, returning here.
int32 _page_movie_detail_save_add_task_callback(void *user_data, int32 result, int32 third);

// Forgets the page's saves still under way; their answers then touch nothing of the page.
void page_movie_detail_forget_saves(PAGE_MOVIE_DETAIL *page);

// The download tab button (data MOVIE_DETAIL_TAB_TITLE): a film that cannot be downloaded gets
// "下载失败"; a series shows the download tab; a single film is saved.
int32 page_movie_detail_download_tab_click(WIDGET *button, int32 event_id, void *param, int32 *handled);
// A download cell's events (data MOVIE_DETAIL_EPISODE_ITEM): only a click saves its episode, as
// "<film>  <episode>"; every event is left to the list too.
int32 page_movie_detail_download_item_click(WIDGET *cell, int32 event_id, void *param, int32 *handled);
