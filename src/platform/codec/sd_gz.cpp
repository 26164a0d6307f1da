// gzip members in memory and in files, over zlib's raw deflate and inflate.
#include "platform/codec/sd_gz.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/console.h"

namespace {

enum : uint8 { GZ_FHCRC = 2, GZ_FEXTRA = 4, GZ_FNAME = 8, GZ_FCOMMENT = 16 };

// Output goes out in 64 KB writes: far fewer system calls than one per input block.
enum : uint32 { GZ_OUT_CHUNK = 65536 };

const uint8 kHeader[GZ_HEADER_SIZE] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};

void _put_le32(char *p, uint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = char(v >> (8 * i));
}

uint32 _get_le32(const char *p) {
  uint32 v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32(uint8(p[i])) << (8 * i);
  return v;
}

// Fills buf from offset until size bytes or the end of the file.
int32 _read_full(int32 fd, char *buf, uint32 size, uint64 offset, uint32 *got) {
  *got = 0;
  while (*got < size) {
    uint32 n = 0;
    int32 ret = sd_pread(fd, buf + *got, size - *got, offset + *got, &n);
    if (ret != SUCCESS) return ret;
    if (n == 0) break;
    *got += n;
  }
  return SUCCESS;
}

BOOL _same_file(int32 a, int32 b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return TRUE;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// An inflate failure as the caller reports it: -1, or with keep_codes zlib's data and memory
// errors themselves (a missing dictionary counts as a data error).
int32 _inflate_failure(int zret, BOOL keep_codes) {
  if (!keep_codes) return -1;
  if (zret == Z_NEED_DICT) return Z_DATA_ERROR;
  if (zret == Z_DATA_ERROR || zret == Z_MEM_ERROR) return zret;
  return -1;
}

// Streams the member after the header through inflate into out_fd, then checks the CRC-32 and
// length that follow the stream against what was written.
int32 _inflate_file(int32 in_fd, int32 out_fd, BOOL keep_codes, char *out, uint64 limit) {
  char in[GZ_FILE_BLOCK];
  uint32 got = 0;
  if (_read_full(in_fd, in, sizeof in, 0, &got) != SUCCESS) return -1;
  int32 header_len = check_header(in, got);
  if (header_len < 0) return -1;
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return -1;
  zs.next_in = reinterpret_cast<Bytef *>(in + header_len);
  zs.avail_in = got - uint32(header_len);
  uint64 read_offset = got;
  uLong crc = crc32(0L, Z_NULL, 0);
  int32 result = -1;
  for (;;) {
    if (zs.avail_in == 0) {
      if (_read_full(in_fd, in, sizeof in, read_offset, &got) != SUCCESS) break;
      if (got == 0) {
        if (keep_codes) sd_console("@@@@####$$$$$total_read_size >= file_size -8 and break\n");
        break;
      }
      read_offset += got;
      zs.next_in = reinterpret_cast<Bytef *>(in);
      zs.avail_in = got;
    }
    int zret;
    do {
      zs.next_out = reinterpret_cast<Bytef *>(out);
      zs.avail_out = GZ_OUT_CHUNK;
      zret = inflate(&zs, Z_SYNC_FLUSH);
      uint32 produced = GZ_OUT_CHUNK - zs.avail_out;
      if (limit != 0 && zs.total_out > limit) zret = Z_ERRNO;
      if (produced > 0 && zret != Z_ERRNO) {
        crc = crc32(crc, reinterpret_cast<Bytef *>(out), produced);
        if (sd_write_all(out_fd, out, produced) != SUCCESS) zret = Z_ERRNO;
      }
    } while (zret == Z_OK && zs.avail_out == 0);
    if (zret == Z_OK || (zret == Z_BUF_ERROR && zs.avail_in == 0)) continue;
    if (zret == Z_STREAM_END) {
      char trailer[GZ_TRAILER_SIZE];
      uint32 n = 0;
      uint64 trailer_offset = uint64(header_len) + zs.total_in;
      if (_read_full(in_fd, trailer, sizeof trailer, trailer_offset, &n) == SUCCESS &&
          n == sizeof trailer && _get_le32(trailer) == uint32(crc) &&
          _get_le32(trailer + 4) == uint32(zs.total_out) && sd_fsync(out_fd) == SUCCESS) {
        result = SUCCESS;
      }
    } else if (zret != Z_ERRNO) {
      result = _inflate_failure(zret, keep_codes);
    }
    break;
  }
  inflateEnd(&zs);
  return result;
}

int32 _uncompress_file(const char *gz_path, const char *out_path, BOOL keep_codes, uint64 limit) {
  int32 in_fd = -1, out_fd = -1;
  if (sd_open_ex(gz_path, O_FS_RDONLY, &in_fd) != SUCCESS) return -1;
  if (sd_open_ex(out_path, O_FS_CREATE, &out_fd) != SUCCESS) {  // read-write, created
    sd_close_ex(in_fd);
    return -1;
  }
  // The output is cut once open, so a longer old file keeps no tail; it may not be the input.
  int32 result = -1;
  void *out = nullptr;
  if (!_same_file(in_fd, out_fd) && ftruncate(out_fd, 0) == 0 &&
      sd_malloc(GZ_OUT_CHUNK, &out) == SUCCESS) {
    result = _inflate_file(in_fd, out_fd, keep_codes, static_cast<char *>(out), limit);
    sd_free(out);
  }
  sd_close_ex(out_fd);
  sd_close_ex(in_fd);
  return result;
}

// Starts a raw inflate over the deflate data after the member's header.
int32 _inflate_member(z_stream *zs, const char *data, uint32 data_len) {
  int32 header_len = check_header(data, data_len);
  if (header_len < 0) return -1;
  memset(zs, 0, sizeof *zs);
  if (inflateInit2(zs, -MAX_WBITS) != Z_OK) return -1;
  zs->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + header_len));
  zs->avail_in = data_len - uint32(header_len);
  return SUCCESS;
}

}  // namespace

int32 check_header(const char *data, uint32 len) {
  if (data == nullptr || len < GZ_HEADER_SIZE) return -1;
  uint8 flags = uint8(data[3]);
  uint32 pos = GZ_HEADER_SIZE;
  if (flags & GZ_FEXTRA) {
    if (len - pos < 2) return -1;
    uint32 xlen = uint32(uint8(data[pos])) | uint32(uint8(data[pos + 1])) << 8;
    pos += 2;
    if (len - pos < xlen) return -1;
    pos += xlen;
  }
  for (uint8 flag : {uint8(GZ_FNAME), uint8(GZ_FCOMMENT)}) {
    if (!(flags & flag)) continue;
    const void *nul = memchr(data + pos, 0, len - pos);
    if (nul == nullptr) return -1;
    pos = uint32(static_cast<const char *>(nul) - data) + 1;
  }
  if (flags & GZ_FHCRC) {
    if (len - pos < 2) return -1;
    pos += 2;
  }
  return int32(pos);
}

// Deflate gets only the room left after header and trailer, so a member that does not fit fails
// instead of writing its trailer past the end.
int32 sd_gz_encode_buffer(const char *data, uint32 data_len, char *out, uint32 out_size,
                          uint32 *out_len) {
  if (out == nullptr || out_len == nullptr || (data == nullptr && data_len != 0)) return -1;
  const uint32 overhead = GZ_HEADER_SIZE + GZ_TRAILER_SIZE;
  if (uint64(out_size) < uint64(data_len) + overhead) return -1;
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return -1;
  }
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
  zs.avail_in = data_len;
  // One byte more than the room, taken from the trailer's place: deflate reports its end only
  // with room to spare, and a stream that needs that byte does not fit.
  const uint32 room = out_size - overhead;
  zs.next_out = reinterpret_cast<Bytef *>(out + GZ_HEADER_SIZE);
  zs.avail_out = room + 1;
  int zret;
  do {
    zret = deflate(&zs, Z_FINISH);
  } while (zret == Z_OK && zs.avail_out > 0);
  uint32 deflated = uint32(zs.total_out);
  int end_ret = deflateEnd(&zs);
  if (zret != Z_STREAM_END || end_ret != Z_OK || deflated > room) return -1;
  memcpy(out, kHeader, GZ_HEADER_SIZE);
  char *trailer = out + GZ_HEADER_SIZE + deflated;
  _put_le32(trailer, uint32(crc32(0L, reinterpret_cast<const Bytef *>(data), data_len)));
  _put_le32(trailer + 4, data_len);
  *out_len = overhead + deflated;
  return SUCCESS;
}

// The block the output needs when the trailer's length is believed: the caller's size doubled
// until it holds that length, as doubling while inflating would have left it. 0 when the block
// already holds it, or when the length cannot be true: more than deflate can make of the data
// after the header (at most 1032 bytes from each input byte), or past 32 bits.
uint32 _trailer_block_size(const char *data, uint32 data_len, int32 header_len, uint32 size) {
  if (data_len < uint32(header_len) + GZ_TRAILER_SIZE) return 0;
  uint64 claimed = _get_le32(data + data_len - 4);
  uint64 deflated = data_len - uint32(header_len) - GZ_TRAILER_SIZE;
  if (claimed <= size || claimed > deflated * 1032) return 0;
  uint64 want = size;
  while (want < claimed) want *= 2;
  return want > 0xFFFFFFFFu ? 0 : uint32(want);
}

// Replaces the caller's block by a bigger one holding the first out_len bytes.
int32 _grow_block(char **io_buf, uint32 *io_size, uint32 out_len, uint32 new_size) {
  void *bigger = nullptr;
  if (sd_malloc(new_size, &bigger) != SUCCESS) return -1;
  memcpy(bigger, *io_buf, out_len);
  sd_free(*io_buf);
  *io_buf = static_cast<char *>(bigger);
  *io_size = new_size;
  return SUCCESS;
}

// The trailer's length sizes the block once up front; a trailer that lies or a block the heap
// cannot give falls back to doubling whenever inflate fills the block. A size that cannot double
// without leaving 32 bits fails and the caller's block stays as it was.
int32 sd_gz_decode_buffer(const char *data, uint32 data_len, char **io_buf, uint32 *io_size,
                          uint32 *out_len) {
  if (out_len == nullptr) return -1;
  *out_len = 0;
  if (io_buf == nullptr || *io_buf == nullptr || io_size == nullptr || *io_size == 0) return -1;
  z_stream zs;
  if (_inflate_member(&zs, data, data_len) != SUCCESS) return -1;
  uint32 presize = _trailer_block_size(data, data_len, check_header(data, data_len), *io_size);
  if (presize != 0) _grow_block(io_buf, io_size, 0, presize);
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef *>(*io_buf + *out_len);
    zs.avail_out = *io_size - *out_len;
    int zret = inflate(&zs, Z_SYNC_FLUSH);
    *out_len = uint32(zs.total_out);
    if (zret == Z_STREAM_END) return inflateEnd(&zs) == Z_OK ? SUCCESS : -1;
    if (zret != Z_OK) {
      inflateEnd(&zs);
      return zret;
    }
    if (zs.avail_out != 0) continue;  // all input taken: the next call tells a cut stream
    if (*io_size > 0xFFFFFFFFu / 2 || _grow_block(io_buf, io_size, *out_len, *io_size * 2) != SUCCESS) {
      inflateEnd(&zs);
      return -1;
    }
  }
}

int32 sd_gz_uncompress_file(const char *gz_path, const char *out_path) {
  return _uncompress_file(gz_path, out_path, FALSE, 0);
}

int32 sd_uncompress_file(const char *gz_path, const char *out_path) {
  return _uncompress_file(gz_path, out_path, TRUE, 0);
}

int32 sd_gz_uncompress_file_limit(const char *gz_path, const char *out_path, uint64 limit) {
  if (limit == 0) return -1;
  return _uncompress_file(gz_path, out_path, FALSE, limit);
}

// The output never grows past the caller's block: a member that fills it is refused, however much
// more it would have made.
int32 sd_gz_decode_buffer_limit(const char *data, uint32 data_len, char *out, uint32 limit,
                                uint32 *out_len) {
  if (out_len == nullptr) return -1;
  *out_len = 0;
  if (out == nullptr || limit == 0) return -1;
  z_stream zs;
  if (_inflate_member(&zs, data, data_len) != SUCCESS) return -1;
  zs.next_out = reinterpret_cast<Bytef *>(out);
  zs.avail_out = limit;
  int zret = inflate(&zs, Z_FINISH);
  BOOL ended = zret == Z_STREAM_END && zs.avail_out > 0;
  *out_len = ended ? uint32(zs.total_out) : 0;
  return inflateEnd(&zs) == Z_OK && ended ? SUCCESS : -1;
}
