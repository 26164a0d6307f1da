// Segment files of the H.264 segment path: two per decoder, "t<n>.m4v" and "t<n+1>.m4v" in the
// home's "tmp/_inner_data_" folder, n advancing by 2 per decoder over the process.
#pragma once

#include "platform/sd_types.h"

constexpr int32 I264_PATH_SIZE = 1024;

// The folder, its path built and every missing folder along it made on first use.
const char *i264_temp_folder();
// Names the next decoder's two segment files (each of I264_PATH_SIZE bytes). 0, or -1 with both
// names empty when a path does not fit. A folder that could not be made shows when a segment file
// is opened.
int32 i264_temp_file_names(char *first, char *second);
// Test seam: the folder is built anew from the home on its next use.
void i264_temp_folder_forget();
