// File hooks through which giflib and libjpeg read (and libjpeg's backing store would write) via
// the platform's file interface. Handles are the file interface's descriptors.
#pragma once

#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>

#include "platform/sd_types.h"

// giflib: open with gif_custom_open, hand the handle to DGifOpen as its user data together with
// gif_custom_input, and call gif_custom_close after DGifCloseFile.
int32 gif_custom_open(const char *path);  // the handle, or -1
int32 gif_custom_read(int32 handle, void *buffer, int32 size);  // bytes read, 0 on failure
int32 gif_custom_close(int32 handle);  // 0, or -1
// giflib's input function: fills the whole request unless the file ends first.
int gif_custom_input(GifFileType *gif, GifByteType *buffer, int size);

// libjpeg: bytes read or written, 0 on failure.
int32 jpeg_read_iphone(int32 handle, void *buffer, int32 size);
int32 jpeg_write_iphone(int32 handle, const void *data, int32 length);
// A data source that fills libjpeg's input through jpeg_read_iphone; the handle stays open and the
// caller's to close.
void jpeg_iphone_src(j_decompress_ptr cinfo, int32 handle);
