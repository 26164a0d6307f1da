// The loader's side of an online subtitle: the download into the video's folder and its wait,
// which a cancel of the loading ends.
#pragma once

#include "platform/sd_types.h"

enum { OXA_DOWNLOAD_CANCELLED = 1 };

// Sets the loading-cancelled flag and ends the running download.
void oxa_subtitle_cancel_load_by_path();
// Clears the loading-cancelled flag at the start of a load.
void oxa_subtitle_download_reset();
// Downloads url into folder under a temporary name and, only when it finished with status 200,
// gives it the name file_name: 0; -1 when it failed (nothing left behind); OXA_DOWNLOAD_CANCELLED.
int32 oxa_subtitle_download_and_wait(const char *url, const char *folder, const char *file_name);
// Starts the download of url into folder/file_name: 0, or the task manager's error.
int32 oxa_subtitle_download_file(const char *url, const char *folder, const char *file_name);
