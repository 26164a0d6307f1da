// The loading page, module 1: the splash shown before the main window, with the pictures the
// remote configuration names (fetched on an earlier run) or the built-in ones; it keeps them for
// the configured minimum time, then switches to the main window. While shown it fetches the
// configuration and the pictures for the next run.
#pragma once

#include "catalogue/data/last_modify.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  PAGE_LOADING_WINDOW_ID = 511,
  PAGE_LOADING_MIN_TIMER = 33333,
  PAGE_LOADING_MAX_TIMER = 22222,
  PAGE_LOADING_PICTURE_EVENT = 9059,
  PAGE_LOADING_CONFIG_EVENT = 1513,
  PAGE_LOADING_TIMEOUT_SECONDS = 60,
};

extern const char PAGE_LOADING_BG_FILE[];   // "main_enter_loading_wnd_bg.png"
extern const char PAGE_LOADING_GIF_FILE[];  // "main_enter_loading_wnd_buffer.gif"
// Suffix of the name a picture is fetched under until it is known to be whole.
extern const char PAGE_LOADING_FETCH_SUFFIX[];

typedef struct tagPAGE_LOADING {
  WIDGET *window;  // its widget data is the background canvas
} PAGE_LOADING;

// One picture's fetch, from its start to its event on the receiver.
typedef struct tagPAGE_LOADING_DOWNLOAD {
  uint32 status;  // the catalogue's statuses: 0 a whole new picture
  WIDGET *receiver;
  char cache_path[512];
  LAST_MODIFY_RECORD record;
} PAGE_LOADING_DOWNLOAD;

// -1 for a NULL out; 1025 without memory.
int32 page_loading_create(void **out);
int32 page_loading_destroy(void *page);
// -1 for a NULL page.
int32 page_loading_init(void *page);
int32 page_loading_uninit(void *page);
int32 page_loading_activate(void *page);
int32 page_loading_inactivate(void *page);
// Starts the conditional fetch of one picture for the next run: -1 for a missing or empty URL or
// no temporary folder, else 0 (also when the fetch could not start).
int32 paeg_loading_update(WIDGET *receiver, const char *url, const char *file_name);

// The hidden receiver of the fetches' events, NULL when none is waiting.
WIDGET *page_loading_receiver(void);
