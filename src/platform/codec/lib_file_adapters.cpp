// giflib and libjpeg reading through the file interface.
#include "platform/codec/lib_file_adapters.h"

#include <cstdint>

#include <jerror.h>

#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"

int32 gif_custom_open(const char *path) {
  int32 fd = -1;
  return sd_open_ex(path, O_FS_RDONLY, &fd) == SUCCESS ? fd : -1;
}

int32 gif_custom_read(int32 handle, void *buffer, int32 size) {
  uint32 count = 0;
  if (size < 0 || sd_read(handle, buffer, uint32(size), &count) != SUCCESS) return 0;
  return int32(count);
}

int32 gif_custom_close(int32 handle) {
  if (handle < 0) return -1;
  return sd_close_ex(handle) == SUCCESS ? 0 : -1;
}

// giflib takes fewer bytes than asked for as the end of the file, so one short read of the
// operating system must not end the picture.
int gif_custom_input(GifFileType *gif, GifByteType *buffer, int size) {
  int32 handle = int32(reinterpret_cast<intptr_t>(gif->UserData));
  int done = 0;
  while (done < size) {
    int32 n = gif_custom_read(handle, buffer + done, size - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int32 jpeg_read_iphone(int32 handle, void *buffer, int32 size) {
  uint32 count = 0;
  if (size < 0 || sd_read(handle, buffer, uint32(size), &count) != SUCCESS) return 0;
  return int32(count);
}

int32 jpeg_write_iphone(int32 handle, const void *data, int32 length) {
  uint32 count = 0;
  if (length < 0 || sd_write(handle, data, uint32(length), &count) != SUCCESS) return 0;
  return int32(count);
}

namespace {

enum { IPHONE_SRC_BUFFER = 4096 };

typedef struct tagIPHONE_SRC {
  struct jpeg_source_mgr pub;
  int32 handle;
  JOCTET *buffer;
  boolean start_of_file;
  boolean at_end;  // the buffer holds the made-up end marker
} IPHONE_SRC;

void _src_init(j_decompress_ptr cinfo) {
  reinterpret_cast<IPHONE_SRC *>(cinfo->src)->start_of_file = TRUE;
  reinterpret_cast<IPHONE_SRC *>(cinfo->src)->at_end = FALSE;
}

// At the end of the data a fake end-of-image marker lets the decoder finish what it has, as the
// library's own stdio source does; an empty file is an error.
boolean _src_fill(j_decompress_ptr cinfo) {
  IPHONE_SRC *src = reinterpret_cast<IPHONE_SRC *>(cinfo->src);
  int32 n = jpeg_read_iphone(src->handle, src->buffer, IPHONE_SRC_BUFFER);
  if (n <= 0) {
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = JOCTET(0xFF);
    src->buffer[1] = JOCTET(JPEG_EOI);
    n = 2;
    src->at_end = TRUE;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = size_t(n);
  src->start_of_file = FALSE;
  return TRUE;
}

// A skip past the end stops at the made-up end marker: the rest of it would pass over nothing but
// more of them, one read of the file each (a segment length of 65535 in a cut file, 32,000 reads).
void _src_skip(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  IPHONE_SRC *src = reinterpret_cast<IPHONE_SRC *>(cinfo->src);
  while (num_bytes > long(src->pub.bytes_in_buffer)) {
    num_bytes -= long(src->pub.bytes_in_buffer);
    src->pub.fill_input_buffer(cinfo);
    if (src->at_end) return;
  }
  src->pub.next_input_byte += num_bytes;
  src->pub.bytes_in_buffer -= size_t(num_bytes);
}

void _src_term(j_decompress_ptr) {}

}  // namespace

void jpeg_iphone_src(j_decompress_ptr cinfo, int32 handle) {
  if (cinfo->src == nullptr) {
    IPHONE_SRC *src = static_cast<IPHONE_SRC *>(cinfo->mem->alloc_small(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(IPHONE_SRC)));
    src->buffer = static_cast<JOCTET *>(cinfo->mem->alloc_small(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, IPHONE_SRC_BUFFER));
    cinfo->src = &src->pub;
  } else if (cinfo->src->init_source != _src_init) {
    // Another manager's record is of another size; reusing it would write past its end.
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
  }
  IPHONE_SRC *src = reinterpret_cast<IPHONE_SRC *>(cinfo->src);
  src->pub.init_source = _src_init;
  src->pub.fill_input_buffer = _src_fill;
  src->pub.skip_input_data = _src_skip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = _src_term;
  src->handle = handle;
  src->at_end = FALSE;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
}
