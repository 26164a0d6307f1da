// What the detail page's pay check and save flow share: the kinds of held action, the held save
// and its runner, which the pay check calls once a film may be downloaded.
#pragma once

#include "catalogue/detail/page_movie_detail.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  MOVIE_DETAIL_ACTION_PLAY = 0,
  MOVIE_DETAIL_ACTION_DOWNLOAD = 1,
};

// A held save: the arguments of save_add_download_task. The owner's internal id is kept with it,
// so that the flow's answer touches the owner only while it lives.
typedef struct tagMOVIE_DETAIL_SAVE_REQUEST {
  char title[PAGE_MOVIE_DETAIL_SAVE_TITLE_SIZE];
  WIDGET *owner;
  int32 owner_id;
  int32 movie_id;
  int32 episode_index;
  int32 owner_is_cell;  // the owner carries a MOVIE_DETAIL_EPISODE_ITEM
  int32 mode;
} MOVIE_DETAIL_SAVE_REQUEST;

// Starts the save flow for the request (not taken); the flow's answer to starting.
int32 _page_movie_detail_run_save(PAGE_MOVIE_DETAIL *page, const MOVIE_DETAIL_SAVE_REQUEST *save);
