// Upload reception: from the end of a POST header to the end of its body. The body is read into
// the request's output buffer (unused until the reply) so the header texts stay where they are.
#include "upload/tarn_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "platform/console.h"
#include "platform/custom_fun.h"

namespace {

// Each POST delivers one file into the staging folder, with its progress reported through the
// callback. init_post checks length and free space, chooses raw or multipart by cookie_key and
// takes over the body bytes that came with the header. After that read_body and write_body
// alternate through req->status until recved_size equals file_size, when _complete asks the
// callback to keep the file. Raw bytes go straight to _consume, multipart ones through the states
// of _walk_parts. Steps return 1 to go on and 0 when the request has ended; read_body also returns
// -1 to wait for the socket.
constexpr uint64 kMaxEventSize = 4294967295u;
constexpr uint64 kProgressBytes = 2097152;
// In KB: 102400 is 100 MB that must stay free beyond the body itself.
constexpr uint64 kReserveKb = 102400;
constexpr uint32 kMaxName = 255;

// One record is reused for every event, so a callback that needs the values later must copy them
// before it returns.
t_hnf g_hnf;
// Both belong to the server thread; the id counter outlives restarts.
uint32 g_next_file_id = 0;
// Shared by all uploads: one upload's event uses up the second for the others, which then depend
// on the kProgressBytes rule until the next second.
time_t g_last_progress_second = 0;

const char kNoSpace[] = "25603";
const char kExists[] = "25604";
const char kNoFile[] = "25605";
const char kPartial[] = "25607";

// Length of the longest prefix of at most n bytes that splits no UTF-8 character. For the bytes 61
// C3 A9 62 and n = 2 it is 1, since C3 starts a two-byte character that would end at 3.
uint32 _utf8_prefix(const char *text, uint32 len, uint32 n) {
  uint32 pos = 0;
  while (pos < len) {
    uint8 c = uint8(text[pos]);
    uint32 step = 1;
    if ((c & 0xC0) == 0xC0) {
      // Each further leading one bit adds a byte: 0xE2 is 11100010, so step becomes 3.
      for (uint8 bit = 0x40; bit && (c & bit); bit >>= 1) ++step;
    }
    if (pos + step > n) break;
    pos += step;
  }
  // A character torn at the end of the text can carry pos past len.
  return pos < len ? pos : len;
}

const char *_find(const char *hay, uint32 hay_len, const char *needle, uint32 needle_len) {
  if (needle_len == 0 || hay_len < needle_len) return nullptr;
  // The last place where the needle still fits: 10 bytes searched for 4 end at offset 6. This
  // keeps memcmp inside the buffer, which has no terminating NUL.
  const char *end = hay + hay_len - needle_len;
  for (const char *p = hay; p <= end; ++p) {
    p = static_cast<const char *>(memchr(p, needle[0], size_t(end - p) + 1));
    if (p == nullptr) return nullptr;
    if (memcmp(p, needle, needle_len) == 0) return p;
  }
  return nullptr;
}

bool _name_allowed(const char *name, uint32 len) {
  if (len == 0) return false;
  if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) return false;
  for (uint32 i = 0; i < len; ++i) {
    // As unsigned values the bytes from 0x80 up pass, so UTF-8 names are accepted; as signed ones
    // they would fall below 0x20.
    uint8 c = uint8(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

int32 _staged_path(const TARN_REQUEST *req, char *path, uint32 size) {
  int n = snprintf(path, size, "%s/%s", g_tarn_config.tempdir, req->upload_name);
  return (n < 0 || uint32(n) >= size) ? -1 : 0;
}

void _remove_staged(TARN_REQUEST *req) {
  char path[TARN_PATH_SIZE * 2];
  if (_staged_path(req, path, sizeof(path)) == 0) unlink(path);
}

int32 _event(TARN_REQUEST *req, int32 type) {
  return tarn_file_callback(type, req->file_id, req->upload_name, uint32(req->file_size),
                     uint32(req->recved_size), uint32(req->upload_method));
}

// The upload ends early: the multipart file goes (a raw one stays to be resumed), event `type`.
void _end_upload(TARN_REQUEST *req, int32 type) {
  // has_file_id lets an upload end only once: a second call sends no event and removes nothing.
  if (!req->has_file_id) return;
  if (req->upload_method == UPLOAD_METHOD_MULTIPART) _remove_staged(req);
  _event(req, type);
  req->has_file_id = 0;
}

// A reply ends the request; the body bytes in the buffer give way to it.
int32 _reply_code(TARN_REQUEST *req, const char *code, uint64 received) {
  req->body_start = req->body_end = 0;
  send_r_bad_request_code(req, code, uint32(received));
  return 0;
}

int32 _reply_bad(TARN_REQUEST *req) {
  req->body_start = req->body_end = 0;
  send_r_bad_request(req);
  return 0;
}

int32 _reply_error(TARN_REQUEST *req) {
  req->body_start = req->body_end = 0;
  send_r_error(req);
  return 0;
}

bool _room_for(const TARN_REQUEST *req, uint64 content_length) {
  // A body of 10485760 bytes needs 10240 + 102400 = 112640 KB free.
  return req->free_kb >= content_length / 1024 + kReserveKb;
}

// Another connection is still writing the staged file of this name.
bool _staged_by_another(const TARN_REQUEST *req) {
  for (const TARN_REQUEST_LIST *list : {&g_tarn.request_ready, &g_tarn.request_block}) {
    for (const TARN_REQUEST *other = list->head; other; other = other->next) {
      if (other != req && other->has_file_id && strcmp(other->upload_name, req->upload_name) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Replaces the temporary file from init_post. The id is only read here; the caller raises the
// counter after its event.
void _take_sink(TARN_REQUEST *req, int32 fd) {
  if (req->post_data_fd >= 0) close(req->post_data_fd);
  req->post_data_fd = fd;
  req->file_id = g_next_file_id;
  req->has_file_id = 1;
}

// A resume's range against the staged size: 1 when its bytes continue the staged file exactly,
// 0 when it was answered (a range starting elsewhere gets the staged size, as a plain re-POST does).
int32 _range_continues(TARN_REQUEST *req, uint64 staged, uint64 content_length) {
  TARN_RANGE range;
  if (!tarn_read_content_range(req->content_range, &range)) {
    tarn_log("Invalid Content-Range [%s] on POST!\n", req->content_range);
    return _reply_bad(req);
  }
  // The client learns where to continue: with 1000 bytes staged, a range starting at 0 is answered
  // with code 25607 and "received bytes=1000".
  if (range.first != staged) return _reply_code(req, kPartial, staged);
  // The range must match the body's length and, if a total is given, reach the file's end. With
  // 1000 bytes staged, "bytes 1000-2999/3000" needs a Content-Length of 2999 - 1000 + 1 = 2000,
  // and 3000 is 2999 + 1.
  if (range.last - range.first + 1 != content_length ||
      (range.has_total && range.total != range.last + 1)) {
    tarn_log("Content-Range [%s] does not match Content-Length on POST!\n", req->content_range);
    return _reply_bad(req);
  }
  return 1;
}

// Steps from the name to an open staged file. 1 when the upload goes on, 0 when it was answered.
// Anyone may plant a link or a pipe in the staging folder: neither is followed nor waited on.
int32 _open_staged(TARN_REQUEST *req, const char *name, uint32 len, uint64 content_length) {
  if (tarn_staged_name(name, len, req->upload_name) == 0) return _reply_code(req, kNoFile, 0);
  char path[TARN_PATH_SIZE * 2];
  if (_staged_path(req, path, sizeof(path)) != 0) return _reply_code(req, kNoFile, 0);

  // O_EXCL makes the test for an existing file and its creation one step, so two requests cannot
  // both create the same name.
  int32 fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) {
    bool refused = false;
    if (req->upload_method == UPLOAD_METHOD_RAW && req->content_range &&
        _range_continues(req, 0, content_length) == 0) {
      refused = true;
    } else if (!_room_for(req, content_length)) {
      _reply_code(req, kNoSpace, 0);
      refused = true;
    }
    if (refused) {
      close(fd);
      // The file just created is still empty. Left behind, it would make the next attempt without
      // a range get a partial-file answer.
      unlink(path);
      return 0;
    }
    _take_sink(req, fd);
    _event(req, UPLOAD_EVENT_NEW);
    ++g_next_file_id;
    return 1;
  }
  if (errno != EEXIST) return _reply_code(req, kNoFile, 0);
  if (req->upload_method == UPLOAD_METHOD_MULTIPART) return _reply_code(req, kExists, 0);
  // Appending beside a writer would interleave two bodies in one file.
  if (req->content_range && _staged_by_another(req)) return _reply_code(req, kExists, 0);

  fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return _reply_code(req, kNoFile, 0);
  // Checks the descriptor already opened, not the path, so the answer concerns the very file that
  // would be written.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return _reply_code(req, kNoFile, 0);
  }
  uint64 existing = uint64(st.st_size);
  if (!req->content_range) {
    close(fd);
    // Without a range nothing is appended. A staged file shorter than the body is reported with
    // its size, so the client can resume; an equal or longer one counts as existing.
    if (existing < content_length) return _reply_code(req, kPartial, existing);
    return _reply_code(req, kExists, 0);
  }
  if (_range_continues(req, existing, content_length) == 0) {
    close(fd);
    return 0;
  }
  if (!_room_for(req, content_length)) {
    close(fd);
    return _reply_code(req, kNoSpace, 0);
  }
  uint64 total = existing + content_length;
  // Events carry sizes as uint32, so a larger total would wrap in them.
  if (total > kMaxEventSize || total > g_tarn_config.single_post_limit) {
    close(fd);
    tarn_log("Content-Length [%" PRIu64 "] > SinglePostLimit [%u] on POST!\n", total,
             g_tarn_config.single_post_limit);
    return _reply_bad(req);
  }
  // All counters start at the staged size, so the same tests serve new and resumed uploads. With
  // 1000 bytes staged and 2000 to come, file_size is 3000 and file_size - body_read still gives
  // the 2000 bytes of this body.
  req->file_size = total;
  req->recved_size = existing;
  req->last_progress_size = existing;
  req->body_read = existing;
  _take_sink(req, fd);
  _event(req, UPLOAD_EVENT_RESUME);
  ++g_next_file_id;
  return 1;
}

// Writes everything; 0 or the error number.
int32 _write_all(int32 fd, const char *data, uint32 len) {
  while (len > 0) {
    ssize_t n = custom_write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Zero means success to the caller, so a failure that left errno at 0 is reported as EIO.
      return errno ? errno : EIO;
    }
    data += n;
    len -= uint32(n);
  }
  return 0;
}

// Consumes len bytes from the buffer's front, writing them unless skip; 0 when the request ended.
int32 _consume(TARN_REQUEST *req, uint32 len, bool skip) {
  if (len == 0) return 1;
  if (!skip) {
    int32 err = _write_all(req->post_data_fd, req->buffer + req->body_start, len);
    if (err != 0) {
      errno = err;
      log_error_doc(req, "upload write");
      _end_upload(req, UPLOAD_EVENT_WRITE_FAILED);
      return err == ENOSPC ? _reply_bad(req) : _reply_error(req);
    }
  }
  req->body_start += len;
  // Skipped bytes count as well: for a multipart upload file_size is the whole body, including
  // part headers and delimiters, and completion is reached only when all of it has been counted.
  req->recved_size += len;
  if (!skip && req->has_file_id) {
    time_t now = tarn_now();
    // Progress is reported when the second changes or when more than kProgressBytes have arrived
    // since this upload's last report.
    if (now != g_last_progress_second ||
        req->recved_size - req->last_progress_size > kProgressBytes) {
      g_last_progress_second = now;
      req->last_progress_size = req->recved_size;
      _event(req, UPLOAD_EVENT_PROGRESS);
    }
  }
  return 1;
}

// A form that cannot be read to its end: nothing it holds is acknowledged.
int32 _unreadable_form(TARN_REQUEST *req, const char *why) {
  log_error_doc(req, why);
  _end_upload(req, UPLOAD_EVENT_INTERRUPTED);
  return _reply_bad(req);
}

// Of held bytes without the delimiter, the last ones may begin it: they wait for the next read.
uint32 _kept_for_delimiter(const TARN_REQUEST *req, uint32 held) {
  if (req->body_read == req->file_size) return 0;
  // One byte less than the delimiter, as a complete one would have been found. With 100 bytes held
  // and a 20-byte delimiter, 81 are released and 19 kept.
  return held < req->delimiter_len - 1 ? held : req->delimiter_len - 1;
}

// A part's header at the buffer's front: the file's part is staged, any other part skipped.
// 1 when the walk goes on, 2 wait for bytes, 0 when the request ended.
int32 _take_part_header(TARN_REQUEST *req, const char *data, uint32 held, bool more_coming) {
  TARN_PART part;
  int32 r = tarn_parse_part_header(data, held, &part);
  if (r == 0 && more_coming && req->body_end < TARN_BUFFER_SIZE) return 2;
  if (r == 0 && !more_coming && req->part_state == PART_NEXT) {
    req->part_state = PART_CLOSED;  // a torn header at the body's end names nothing
    return 1;
  }
  // An empty first line would leave a bare CRLF as the delimiter, and the file would end at its
  // first line break.
  if (r != 1 || (req->part_state == PART_START && part.first_line_len == 0)) {
    return _unreadable_form(req, "multipart part header unreadable or over the buffer");
  }
  // The delimiter is learned from the body's first line, not from a request header. "--abc"
  // becomes CRLF plus "--abc", 7 bytes; the leading CRLF belongs to the delimiter and so stays out
  // of the file. The length limit in tarn_parse_part_header keeps the copy inside the array.
  if (req->part_state == PART_START) {
    req->delimiter[0] = '\r';
    req->delimiter[1] = '\n';
    memcpy(req->delimiter + 2, data, part.first_line_len);
    req->delimiter_len = part.first_line_len + 2;
  }
  // A part without a filename is an ordinary form field, and its data is skipped.
  if (part.name == nullptr) {
    req->part_state = PART_FIELD;
  } else {
    if (req->has_file_id) {
      // One file per form: a second could not be kept, so neither is acknowledged.
      log_error_doc(req, "multipart body with a second file");
      _end_upload(req, UPLOAD_EVENT_INTERRUPTED);
      return _reply_error(req);
    }
    sd_console("===file_name: %.*s\n", int(part.name_len), part.name);
    if (_open_staged(req, part.name, part.name_len, req->file_size) == 0) return 0;
    req->part_state = PART_FILE;
  }
  return _consume(req, part.header_len, true);
}

// Walks the multipart bytes held: the file's data is written, fields and the closing boundary's
// trailer skipped. 1 when the held bytes were taken (or wait for more), 0 when the request ended.
int32 _walk_parts(TARN_REQUEST *req) {
  for (;;) {
    uint32 held = req->body_end - req->body_start;
    if (held == 0) return 1;
    const char *data = req->buffer + req->body_start;
    bool more_coming = req->body_read < req->file_size;
    switch (req->part_state) {
      case PART_NEXT:
        // Two bytes are needed to tell the closing "--" from the CRLF that leads into another
        // part.
        if (held < 2 && more_coming) return 1;
        if (held < 2 || memcmp(data, "--", 2) == 0) {
          req->part_state = PART_CLOSED;
          continue;
        }
        [[fallthrough]];
      case PART_START: {
        int32 r = _take_part_header(req, data, held, more_coming);
        if (r != 1) return r == 2 ? 1 : 0;
        continue;
      }
      case PART_FILE:
      case PART_FIELD: {
        bool skip = req->part_state == PART_FIELD;
        const char *hit = _find(data, held, req->delimiter, req->delimiter_len);
        if (hit == nullptr) return _consume(req, held - _kept_for_delimiter(req, held), skip);
        // The data before the delimiter is written or skipped by the part's kind; the delimiter
        // itself is never written.
        if (_consume(req, uint32(hit - data), skip) == 0) return 0;
        if (_consume(req, req->delimiter_len, true) == 0) return 0;
        req->part_state = PART_NEXT;
        continue;
      }
      default:
        return _consume(req, held, true);
    }
  }
}

int32 _complete(TARN_REQUEST *req) {
  if (req->upload_method == UPLOAD_METHOD_MULTIPART) {
    // The delimiter was not met by the body's end: the file is incomplete.
    if (req->part_state == PART_FILE) {
      return _unreadable_form(req, "multipart body without its closing delimiter");
    }
    if (!req->has_file_id) return _unreadable_form(req, "multipart body without a file");
  }
  // The 200 tells the client its file is safe: only a file the callback kept earns it.
  int32 kept = _event(req, UPLOAD_EVENT_COMPLETE);
  // Cleared before either reply, so that stopping the request later sends no interrupted event
  // after the complete one.
  req->has_file_id = 0;
  if (kept != 0) {
    log_error_doc(req, "finished upload not kept");
    return _reply_error(req);
  }
  req->body_start = req->body_end = 0;
  send_r_request_ok(req);
  return 0;
}

void _stop_upload(TARN_REQUEST *req) { _end_upload(req, UPLOAD_EVENT_INTERRUPTED); }

}  // namespace

// _stop_upload fills two slots; whichever runs first sends the event, and has_file_id silences the
// other.
const TARN_POST_HANDLER g_tarn_reception = {init_post, read_body, write_body, _stop_upload,
                                            _stop_upload};

const TARN_POST_HANDLER *tarn_upload_handler(void) { return &g_tarn_reception; }

int32 tarn_file_callback(int32 type, uint32 file_id, const char *name, uint32 file_size,
                         uint32 recved_size, uint32 method) {
  // Loaded once, so the null test and the call use the same pointer even if the callback is
  // changed meanwhile.
  http_upload_callback callback = g_tarn.callback.load(std::memory_order_acquire);
  g_hnf.type = type;
  g_hnf.file_id = file_id;
  snprintf(g_hnf.file_name, sizeof(g_hnf.file_name), "%s", name);
  g_hnf.file_size = file_size;
  g_hnf.recved_size = recved_size;
  g_hnf.upload_method = method;
  g_hnf.result = 0;
  // Without a callback the result is 0, which _complete takes as "kept".
  return callback ? callback(&g_hnf) : 0;
}

int32 get_sub_utf8_str_len(const char *text, int32 n) {
  if (text == nullptr || n <= 0) return 0;
  return int32(_utf8_prefix(text, uint32(strlen(text)), uint32(n)));
}

// Accepts digits only, with blanks around them. A sign, other text, an empty value or an overflow
// gives 0 and leaves value unchanged.
int32 tarn_read_content_length(const char *text, uint64 *value) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  uint64 v = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    uint64 digit = uint64(*p - '0');
    // Tested before multiplying, when it can still be seen. At v = 1844674407370955161 the digit 5
    // gives exactly UINT64_MAX and is accepted, while 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  if (p == text) return 0;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0') return 0;
  *value = v;
  return 1;
}

int64 tarn_free_kb(const struct statvfs *st) {
  uint64 block = st->f_frsize ? st->f_frsize : st->f_bsize;
  uint64 avail = st->f_bavail;
  // The division comes first to keep the product small. Blocks under 1024 bytes would divide to 0,
  // so there the count is divided instead: 4096 blocks of 512 bytes give 512 * 4 = 2048 KB.
  if (block >= 1024) return int64((block / 1024) * avail);
  if (avail < 1024) return -1;
  return int64(block * (avail / 1024));
}

// out needs room for kMaxName + 1 bytes. The result is the name's length, or 0 with out empty when
// the name is refused.
int32 tarn_staged_name(const char *name, uint32 len, char *out) {
  out[0] = '\0';
  if (!_name_allowed(name, len)) return 0;
  if (len <= kMaxName) {
    memcpy(out, name, len);
    out[len] = '\0';
    return int32(len);
  }
  // Too long a name is cut before its last extension: 300 ASCII bytes ending in ".jpg" keep 251
  // plus the 4 of the extension, 255 in all. Long names differing only in the part removed share
  // one staged name.
  const char *dot = static_cast<const char *>(memrchr(name, '.', len));
  if (dot == nullptr) return 0;
  uint32 ext_len = len - uint32(dot - name);
  if (ext_len >= kMaxName) return 0;
  uint32 keep = _utf8_prefix(name, len, kMaxName - ext_len);
  memcpy(out, name, keep);
  memcpy(out + keep, dot, ext_len);
  out[keep + ext_len] = '\0';
  if (!_name_allowed(out, keep + ext_len)) {
    out[0] = '\0';
    return 0;
  }
  return int32(keep + ext_len);
}

// Returns 1 with the file name, 0 when there is none and -1 when the parameters cannot be read.
// The name points into the caller's buffer and is not NUL-terminated.
int32 tarn_part_file_name(const char *from, const char *end, const char **name, uint32 *name_len) {
  static const char kDisposition[] = "content-disposition:";
  const uint32 disposition_len = sizeof(kDisposition) - 1;
  while (from < end) {
    const char *line_end = _find(from, uint32(end - from), "\r\n", 2);
    if (line_end == nullptr) line_end = end;
    if (uint32(line_end - from) >= disposition_len &&
        strncasecmp(from, kDisposition, disposition_len) == 0) {
      // The disposition type, then "; key=value" parameters, a value plain or quoted.
      const char *p = static_cast<const char *>(memchr(from, ';', size_t(line_end - from)));
      while (p != nullptr && p < line_end) {
        ++p;
        while (p < line_end && (*p == ' ' || *p == '\t')) ++p;
        const char *key = p;
        while (p < line_end && *p != '=' && *p != ';' && *p != ' ' && *p != '\t') ++p;
        const uint32 key_len = uint32(p - key);
        while (p < line_end && (*p == ' ' || *p == '\t')) ++p;
        if (p == line_end || *p == ';') continue;
        if (*p != '=') return -1;
        ++p;
        while (p < line_end && (*p == ' ' || *p == '\t')) ++p;
        const char *value = p;
        const char *value_end;
        if (p < line_end && *p == '"') {
          value = p + 1;
          value_end = static_cast<const char *>(memchr(value, '"', size_t(line_end - value)));
          if (value_end == nullptr) return -1;  // unclosed: the name's end is unknown
          // Continuing after the closing quote keeps a ';' inside a quoted value from being taken
          // for the next parameter.
          p = value_end + 1;
        } else {
          while (p < line_end && *p != ';') ++p;
          value_end = p;
          while (value_end > value && (value_end[-1] == ' ' || value_end[-1] == '\t')) --value_end;
        }
        // The exact length matters: "filename*" has 9 characters and is passed over.
        if (key_len == 8 && strncasecmp(key, "filename", 8) == 0) {
          *name = value;
          *name_len = uint32(value_end - value);
          return 1;
        }
        p = static_cast<const char *>(memchr(p, ';', size_t(line_end - p)));
      }
      // The first Content-Disposition line decides; later header lines are not looked at.
      return 0;
    }
    from = line_end + 2;
  }
  return 0;
}

// Returns 1 for a complete header, 0 when more bytes are needed and -1 when it cannot be accepted.
int32 tarn_parse_part_header(const char *body, uint32 len, TARN_PART *part) {
  const char *line_end = _find(body, len, "\r\n", 2);
  if (line_end == nullptr) return len > TARN_DELIMITER_SIZE - 3 ? -1 : 0;
  uint32 first_line = uint32(line_end - body);
  if (first_line > TARN_DELIMITER_SIZE - 3) return -1;
  // The header lines run from after that line to the blank line (none: it follows at once).
  const char *header_end = _find(line_end, uint32(body + len - line_end), "\r\n\r\n", 4);
  if (header_end == nullptr) return 0;
  const char *from = line_end + 2;
  part->name = nullptr;
  part->name_len = 0;
  // Without header lines the blank line is found at the first line's own CRLF, two bytes before
  // from; passing from as the end then gives an empty range.
  if (tarn_part_file_name(from, header_end > from ? header_end : from, &part->name,
                          &part->name_len) < 0) {
    return -1;
  }
  // For "--abc", "A: b" and a blank line, each ending in CRLF, header_end is at 11 and the length
  // is 15.
  part->header_len = uint32(header_end + 4 - body);
  part->first_line_len = first_line;
  return 1;
}

int32 tarn_read_content_range(const char *text, TARN_RANGE *range) {
  if (text == nullptr) return 0;
  auto number = [&text](uint64 *value) {
    const char *start = text;
    uint64 v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
      uint64 digit = uint64(*text - '0');
      if (v > (UINT64_MAX - digit) / 10) return false;
      v = v * 10 + digit;
    }
    *value = v;
    return text != start;
  };
  while (*text == ' ' || *text == '\t') ++text;
  if (strncasecmp(text, "bytes", 5) != 0) return 0;
  text += 5;
  if (*text != ' ' && *text != '=') return 0;
  while (*text == ' ' || *text == '=') ++text;
  // The order of the tests is the grammar: each number or separator moves text on, and the first
  // mismatch ends the parse.
  if (!number(&range->first) || *text++ != '-' || !number(&range->last) || *text++ != '/') return 0;
  if (range->last < range->first) return 0;
  range->has_total = *text != '*';
  if (range->has_total) {
    if (!number(&range->total)) return 0;
  } else {
    ++text;
    range->total = 0;
  }
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0';
}

int32 init_post(TARN_REQUEST *req) {
  req->post_data_fd = create_temporary_file(1, nullptr, 0);
  if (req->post_data_fd < 0) return _reply_error(req);
  if (req->content_length == nullptr) {
    tarn_log("Unknown Content-Length POST!\n");
    return _reply_bad(req);
  }
  uint64 content_length = 0;
  // An unreadable length is treated like zero, so both get the same refusal.
  if (!tarn_read_content_length(req->content_length, &content_length)) content_length = 0;
  if (content_length == 0) {
    tarn_log("Invalid Content-Length [%s] on POST!\n", req->content_length);
    return _reply_bad(req);
  }
  if (content_length > g_tarn_config.single_post_limit) {
    tarn_log("Content-Length [%" PRIu64 "] > SinglePostLimit [%u] on POST!\n", content_length,
             g_tarn_config.single_post_limit);
    return _reply_bad(req);
  }
  req->file_size = content_length;
  req->recved_size = 0;
  struct statvfs st;
  if (custom_statvfs(g_tarn_config.tempdir, &st) != 0) return _reply_bad(req);
  int64 free_kb = tarn_free_kb(&st);
  // Ends the request without any reply.
  if (free_kb < 0) {
    req->status = DEAD;
    return 0;
  }
  req->free_kb = uint64(free_kb);

  if (req->cookie_key != nullptr) {
    req->upload_method = UPLOAD_METHOD_RAW;
    // The name is the request line as received, from after "POST /" to its last space.
    const char *line = req->logline;
    const char *last_space = strrchr(line, ' ');
    // The last space, not the first, ends the name, so names may contain spaces: "POST /a b.txt
    // HTTP/1.0" has it at 13, and 13 - 6 = 7 covers "a b.txt". A missing name gives 0, which
    // tarn_staged_name refuses.
    uint32 len = last_space && last_space - line > 6 ? uint32(last_space - line - 6) : 0;
    if (_open_staged(req, line + 6, len, content_length) == 0) return 0;
  } else {
    req->upload_method = UPLOAD_METHOD_MULTIPART;
  }

  uint64 waiting = uint64(req->header_end - req->header_line);
  // Bytes beyond the declared body are not taken.
  uint64 wanted = req->file_size - req->body_read;
  uint32 take = uint32(waiting < wanted ? waiting : wanted);
  memcpy(req->buffer, req->header_line, take);
  req->body_start = 0;
  req->body_end = take;
  req->body_read += take;
  req->status = take ? BODY_WRITE : BODY_READ;
  return 1;
}

int32 read_body(TARN_REQUEST *req) {
  if (req->body_start > 0) {
    uint32 held = req->body_end - req->body_start;
    // Moves the bytes write_body kept, such as a possible delimiter start, to the front to make
    // room. The ranges can overlap, hence memmove.
    memmove(req->buffer, req->buffer + req->body_start, held);
    req->body_start = 0;
    req->body_end = held;
  }
  uint64 wanted = req->file_size - req->body_read;
  uint32 room = TARN_BUFFER_SIZE - req->body_end;
  // Never asks for more than the body still lacks, so bytes after it stay in the socket.
  uint32 ask = uint32(wanted < room ? wanted : room);
  if (ask == 0) {
    req->status = BODY_WRITE;
    return 1;
  }
  ssize_t n = read(req->fd, req->buffer + req->body_end, ask);
  if (n < 0) {
    // The status is unchanged, so the next call simply tries the read again.
    if (errno == EINTR) return 1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    log_error_doc(req, "upload read");
    _end_upload(req, UPLOAD_EVENT_INTERRUPTED);
    return _reply_error(req);
  }
  if (n == 0) {
    _end_upload(req, UPLOAD_EVENT_INTERRUPTED);
    tarn_log("Premature end of body!!\n");
    return _reply_bad(req);
  }
  req->body_end += uint32(n);
  req->body_read += uint64(n);
  req->status = BODY_WRITE;
  return 1;
}

int32 write_body(TARN_REQUEST *req) {
  if (req->upload_method == UPLOAD_METHOD_MULTIPART) {
    if (_walk_parts(req) == 0) return 0;
  } else if (_consume(req, req->body_end - req->body_start, false) == 0) {
    return 0;
  }
  // Tests the bytes consumed, not those read, so data still held in the buffer keeps the upload
  // open.
  if (req->recved_size == req->file_size) return _complete(req);
  req->status = BODY_READ;
  return 1;
}
