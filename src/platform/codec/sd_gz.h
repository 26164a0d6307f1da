// gzip over zlib's raw deflate: the gzip wrapping (header, CRC-32 and length trailer) is done here.
// Results are 0 on success and -1 on failure unless a function says otherwise.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  GZ_HEADER_SIZE = 10,
  GZ_TRAILER_SIZE = 8,
  GZ_FILE_BLOCK = 4096,
};

// Length of the gzip header at the start of data, or -1 when it is cut. The magic, method and time
// are not looked at.
int32 check_header(const char *data, uint32 len);

// Writes one gzip member of data into out; out_size must be at least data_len + 18, and a member
// that does not fit gives -1 with nothing written past out_size.
int32 sd_gz_encode_buffer(const char *data, uint32 data_len, char *out, uint32 out_size,
                          uint32 *out_len);

// Un-gzips one member into *io_buf, an sd_malloc block of *io_size bytes that is doubled (and
// replaced) while the output grows; when the trailer's length is believable the block is doubled
// to hold it in one step before inflating. A negative zlib code (or Z_NEED_DICT) comes back
// unchanged; the trailer is not checked.
int32 sd_gz_decode_buffer(const char *data, uint32 data_len, char **io_buf, uint32 *io_size,
                          uint32 *out_len);

// Un-gzips one member into out, a block of limit bytes; -1 when the output would fill it, or for a
// bad header, a corrupt or cut stream. The trailer is not checked.
int32 sd_gz_decode_buffer_limit(const char *data, uint32 data_len, char *out, uint32 limit,
                                uint32 *out_len);

// Un-gzip a file into another, which is created or truncated (and may not be the input). -1 for
// any failure: unreadable input, bad header, read or write failure, corrupt or cut stream, trailer
// mismatch. sd_uncompress_file reports inflate's Z_DATA_ERROR and Z_MEM_ERROR as such.
int32 sd_gz_uncompress_file(const char *gz_path, const char *out_path);
int32 sd_uncompress_file(const char *gz_path, const char *out_path);
// sd_gz_uncompress_file that fails (-1) once the output would pass limit bytes (at least 1); the
// output file is then left cut for the caller to remove.
int32 sd_gz_uncompress_file_limit(const char *gz_path, const char *out_path, uint64 limit);
