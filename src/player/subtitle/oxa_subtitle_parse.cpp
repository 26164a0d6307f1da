// Subtitle file formats: the two time syntaxes, the SRT, SSA/ASS, SMI and PSB parsers, the split of
// multi-line cues into timed lines and the conversion of any supported encoding to UTF-8.
#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "platform/text/sd_encoding.h"
#include "player/base/oxa_base.h"
#include "player/subtitle/oxa_subtitle.h"

namespace {

// The loaders turn one subtitle file into entries of a shared table, reading through LineReader,
// adding each cue with _store and ending in _parser_result, which gives -1 when the table holds
// nothing. They fill only entries and parsed; oxa_subtitle_split_lines has to run afterwards, as
// it replaces the cues by timed lines and publishes count. Times are milliseconds throughout.
// file_any_format_to_utf8 works on whole files apart from the table, so a file in another encoding
// is converted before it is parsed.
constexpr int32 kSrtLineMax = 2047;
constexpr int32 kPsbBraceMax = 20;
// More digits than this in one field are read past: no time overflows.
constexpr int32 kFieldDigitsMax = 9;

bool _is_digit(char c) { return c >= '0' && c <= '9'; }
bool _is_time_separator(char c) { return c == ',' || c == '.' || c == ':'; }

// Reads a run of digits; first and count describe it for the fraction rule.
int64 _read_digits(const char **p, int32 *count) {
  int64 value = 0;
  int32 n = 0;
  for (; _is_digit(**p); ++*p, ++n) {
    // Nine digits give at most 999999999, which even as hours times 3600000 is about 3.6e15 and
    // fits int64. Further digits still move the pointer and count.
    if (n < kFieldDigitsMax) value = value * 10 + (**p - '0');
  }
  if (count) *count = n;
  return value;
}

// Hours, minutes, seconds and, with a fourth field, the fraction text's value and digits.
int32 _read_time_fields(const char *text, int64 field[3], int64 *fraction, int32 *fraction_digits, char *first) {
  // Everything is zeroed first because the callers ignore the returned field count: null, empty or
  // cut text simply leaves zeros.
  field[0] = field[1] = field[2] = 0;
  *fraction = 0;
  *fraction_digits = 0;
  if (!text) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  int32 n = 0;
  while (n < 3 && _is_digit(*p)) {
    field[n++] = _read_digits(&p, nullptr);
    // A field with no separator after it ends the reading, so a fraction is looked for only when
    // the seconds are followed by one. "00:01:02,500" gives 0, 1, 2 and the fraction 500 with 3
    // digits.
    if (!_is_time_separator(*p)) return n;
    ++p;
  }
  if (n == 3 && _is_digit(*p)) {
    *first = *p;
    *fraction = _read_digits(&p, fraction_digits);
  }
  return n;
}

int64 _fields_to_ms(const int64 field[3]) { return field[0] * 3600000 + field[1] * 60000 + field[2] * 1000; }

// Removes the whole run of CR and LF, so both line-end styles look alike and a blank line gets
// length 0, which is what the SRT loader tests for.
void _strip_line_end(char *line, size_t *length) {
  while (*length > 0 && (line[*length - 1] == '\n' || line[*length - 1] == '\r')) line[--*length] = 0;
}

// One line at a time through getline; the terminator stays unless strip is asked.
struct LineReader {
  FILE *file = nullptr;
  // getline allocates and grows this buffer and every next() overwrites it, so text needed after
  // the following read must be copied first.
  char *line = nullptr;
  size_t capacity = 0;
  size_t length = 0;

  bool open(const char *path) {
    file = path ? oxa_fopen(path, "rb") : nullptr;
    return file != nullptr;
  }
  bool next() {
    ssize_t n = getline(&line, &capacity, file);
    if (n < 0) return false;
    length = static_cast<size_t>(n);
    return true;
  }
  ~LineReader() {
    // The buffer comes from getline, hence free and not oxa_free; a reader that never read passes
    // null, which free accepts.
    free(line);
    if (file) oxa_fclose(file);
  }
};

// The copy belongs to the caller, normally until _store takes it; null means no memory.
char *_copy_text(const char *text, size_t length) {
  char *copy = static_cast<char *>(oxa_malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// Stores one entry; false once the table is full (the parser then stops).
bool _store(OXA_SUBTITLE *subtitle, int64 start, int64 end, char *text) {
  // _store owns text from the call on, so it is freed here when the table is full. A null text,
  // from a failed copy, drops that one cue but still returns true while there is room, so parsing
  // goes on.
  if (subtitle->parsed >= OXA_SUBTITLE_MAX_ENTRIES || !text) {
    oxa_free(text);
    return subtitle->parsed < OXA_SUBTITLE_MAX_ENTRIES;
  }
  OXA_SUBTITLE_ENTRY *e = &subtitle->entries[subtitle->parsed];
  e->index = subtitle->parsed + 1;
  e->start = start;
  e->end = end;
  e->text = text;
  ++subtitle->parsed;
  // The entry that takes the last slot is kept, yet the result is already false, which spares the
  // parser reading a cue it could not store.
  return subtitle->parsed < OXA_SUBTITLE_MAX_ENTRIES;
}

int32 _parser_result(OXA_SUBTITLE *subtitle) {
  subtitle->cursor = 0;
  return subtitle->parsed > 0 ? 0 : -1;
}

void _append_line(char **text, size_t *length, const char *line, size_t line_length) {
  // The 2 extra bytes are for the joining newline and the terminator: "ab" plus "cd" asks for 6
  // bytes and "ab\ncd" with its zero fills them. If growing fails the line is dropped and the
  // earlier text stays valid.
  char *grown = static_cast<char *>(oxa_realloc(*text, *length + line_length + 2));
  if (!grown) return;
  *text = grown;
  if (*length > 0) grown[(*length)++] = '\n';
  memcpy(grown + *length, line, line_length);
  *length += line_length;
  grown[*length] = 0;
}

// Conversion stops at the first character that is no digit, so a line end does no harm. A line
// without a leading number gives 0, which matches no cue since cues count from 1.
int32 _srt_number(const char *line) { return static_cast<int32>(oxa_strtol(line, nullptr, 10)); }

// Reads the next line cut to the SRT line limit.
bool _srt_next(LineReader *r) {
  if (!r->next()) return false;
  // getline has already consumed the full line, so the part past the limit is lost and does not
  // come back as a line of its own.
  if (r->length > static_cast<size_t>(kSrtLineMax)) {
    r->line[kSrtLineMax] = 0;
    r->length = kSrtLineMax;
  }
  return true;
}

void _srt_time_line(const char *line, int64 *start, int64 *end) {
  const char *dash = strchr(line, '-');
  char head[64] = {0};
  size_t n = dash ? static_cast<size_t>(dash - line) : strlen(line);
  // "00:00:01,000 --> 00:00:02,500" puts the part before the first '-' in head, giving 1000, and
  // the part after '>' gives 2500. At most 63 bytes are copied, so the zero-filled head stays
  // terminated. A line without an arrow gets the end 0.
  memcpy(head, line, n < sizeof(head) - 1 ? n : sizeof(head) - 1);
  *start = srt_time_str_to_time(head);
  const char *arrow = strchr(line, '>');
  *end = arrow ? srt_time_str_to_time(arrow + 1) : 0;
}

bool _starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Text after the ninth comma, from after the first "}" when it has one.
const char *_ssa_text(const char *line) {
  const char *p = line;
  // Only nine commas are counted, so commas in the spoken text survive: "Dialogue:
  // 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\i1}Hi, you" yields "Hi, you". With fewer commas the
  // result is null and the loader skips the line.
  for (int32 commas = 0; commas < 9; ++commas) {
    p = strchr(p, ',');
    if (!p) return nullptr;
    ++p;
  }
  const char *brace = strchr(p, '}');
  return brace ? brace + 1 : p;
}

// The n-th comma-separated field (from 1), copied into out.
void _ssa_field(const char *line, int32 n, char *out, size_t size) {
  const char *p = line;
  for (int32 i = 1; i < n && p; ++i) {
    p = strchr(p, ',');
    if (p) ++p;
  }
  // Emptied before the search result is checked, so a missing field reads as "" and, taken as a
  // time, as 0. "Dialogue: 0" is field 1, which makes 2 the start, 3 the end and 4 the style.
  out[0] = 0;
  if (!p) return;
  const char *end = strchr(p, ',');
  size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
  if (len >= size) len = size - 1;
  memcpy(out, p, len);
  out[len] = 0;
}

int64 _smi_start(const char *line) {
  const char *p = strstr(line, "<SYNC Start=");
  // -1 tells a line without the tag from a real start of 0. The digits are milliseconds already:
  // <SYNC Start="1500"> gives 1500.
  if (!p) return -1;
  p += strlen("<SYNC Start=");
  while (*p == '"' || *p == '\'' || *p == ' ') ++p;
  return _read_digits(&p, nullptr);
}

// The text inside the brace at *p (cut at 20 characters); false without a closing brace.
bool _psb_brace(const char **p, char out[kPsbBraceMax + 1]) {
  // *p moves past the closing brace only on success, so two calls in a row on
  // "{00:00:01}{00:00:03}Hi" read the start and the end and leave *p at "Hi".
  const char *open = strchr(*p, '{');
  if (!open) return false;
  const char *close = strchr(open + 1, '}');
  if (!close) return false;
  size_t len = static_cast<size_t>(close - open - 1);
  if (len > static_cast<size_t>(kPsbBraceMax)) len = kPsbBraceMax;
  memcpy(out, open + 1, len);
  out[len] = 0;
  *p = close + 1;
  return true;
}

// Converts with iconv, passing over a unit that cannot be read; the converted length or -1.
int64 _iconv_all(const char *from, char *in, size_t in_len, char *out, size_t out_len, size_t unit) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  char *op = out;
  size_t left = out_len;
  // iconv itself advances in, in_len, op and left, so after an error the loop resumes exactly at
  // the unit that failed. Stepping over a whole unit, 2 bytes for UTF-16, keeps the following
  // units aligned.
  while (in_len > 0) {
    if (iconv(cd, &in, &in_len, &op, &left) != static_cast<size_t>(-1)) break;
    // A full output ends the conversion, since skipping input would not make room; what was
    // converted so far is still returned.
    if (errno == E2BIG) break;
    // Capped at what is left, so in_len reaches 0 and cannot wrap below it when the input ends in
    // half a unit.
    size_t skip = in_len < unit ? in_len : unit;
    in += skip;
    in_len -= skip;
  }
  iconv_close(cd);
  return op - out;
}

// On success the caller owns *data, which has a zero byte after its size bytes;
// sd_conjecture_code_page is given no length and that zero marks the end. A short read counts as
// failure, and then the buffer has already been freed.
bool _read_whole(const char *path, char **data, size_t *size) {
  FILE *f = oxa_fopen(path, "rb");
  if (!f) return false;
  oxa_fseek(f, 0, SEEK_END);
  int64 n = oxa_ftell(f);
  oxa_fseek(f, 0, SEEK_SET);
  bool ok = n >= 0;
  *data = ok ? static_cast<char *>(oxa_malloc(static_cast<size_t>(n) + 1)) : nullptr;
  ok = *data && oxa_fread(*data, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  oxa_fclose(f);
  if (!ok) {
    oxa_free(*data);
    return false;
  }
  (*data)[n] = 0;
  *size = static_cast<size_t>(n);
  return true;
}

bool _write_whole(const char *path, const char *data, size_t size) {
  FILE *f = oxa_fopen(path, "wb");
  if (!f) return false;
  bool ok = oxa_fwrite(data, 1, size, f) == size;
  // fclose stands first so that it runs even after a short write. Its result counts because
  // buffered bytes may reach the disk only then.
  return oxa_fclose(f) == 0 && ok;
}

// Null means the bytes are UTF-8 already and can be written as they are. An unlisted page is read
// as ASCII, where _iconv_all passes over bytes from 0x80 up.
const char *_code_page_name(int32 page) {
  switch (page) {
    case SD_CODE_PAGE_GBK:
      return "GBK";
    case SD_CODE_PAGE_BIG5:
      return "BIG-5";
    case SD_CODE_PAGE_UTF8:
      return nullptr;
    default:
      return "ASCII";
  }
}

}  // namespace

int64 srt_time_str_to_time(const char *text) {
  int64 field[3], fraction;
  int32 digits;
  char first = 0;
  _read_time_fields(text, field, &fraction, &digits, &first);
  // Scales a short fraction to milliseconds: ".5" becomes 500 and ".25" becomes 250, while ".500"
  // is above 99 and stays. first is needed because the value alone cannot tell "007" from "7"; the
  // former must stay 7.
  if (digits > 0 && fraction <= 99 && first != '0') fraction *= digits == 1 ? 100 : 10;
  return _fields_to_ms(field) + fraction;
}

int64 srt_time_str_sec_to_time(const char *text) {
  int64 field[3], fraction;
  int32 digits;
  char first = 0;
  _read_time_fields(text, field, &fraction, &digits, &first);
  // The fourth field is read but left out, so "00:00:01:12" is 1000.
  return _fields_to_ms(field);
}

int32 load_subtitle_srt_file(const char *path, OXA_SUBTITLE *subtitle) {
  LineReader r;
  if (!subtitle || !r.open(path)) return -1;
  bool pending = false;  // the current line is the next cue's number line
  // i is the number the next cue must carry, starting at 1; lines before that number are passed
  // over. End of file at any point goes through _parser_result, so the cues found so far are kept.
  for (int32 i = 1;; ++i) {
    for (;;) {
      if (!pending && !_srt_next(&r)) return _parser_result(subtitle);
      pending = false;
      if (_srt_number(r.line) == i) break;
    }
    if (!_srt_next(&r)) return _parser_result(subtitle);
    int64 start, end;
    _srt_time_line(r.line, &start, &end);
    char *text = nullptr;
    size_t length = 0;
    // The first text line is taken whatever it holds, so neither a blank nor a number there ends
    // the cue. Later a blank line ends it, and so does the next cue's number, which covers files
    // without blank lines between cues; pending then keeps that line from being read over.
    for (bool first = true; _srt_next(&r); first = false) {
      _strip_line_end(r.line, &r.length);
      if (!first && r.length == 0) break;
      if (!first && _srt_number(r.line) == i + 1) {
        pending = true;
        break;
      }
      _append_line(&text, &length, r.line, r.length);
    }
    // A cue without text is stored as an empty string, because _store would drop a null.
    if (!_store(subtitle, start, end, text ? text : _copy_text("", 0))) return _parser_result(subtitle);
  }
}

int32 load_subtitle_ssa_file(const char *path, OXA_SUBTITLE *subtitle) {
  LineReader r;
  if (!subtitle || !r.open(path)) return -1;
  while (r.next()) {
    _strip_line_end(r.line, &r.length);
    if (r.length < 10 || !_starts_with(r.line, "Dialogue")) continue;
    char field[64];
    _ssa_field(r.line, 4, field, sizeof(field));
    // Events whose style starts with "image" are left out. field is reused for the times below, so
    // this test has to come before them.
    if (_starts_with(field, "image")) continue;
    const char *text = _ssa_text(r.line);
    if (!text) continue;
    _ssa_field(r.line, 2, field, sizeof(field));
    int64 start = srt_time_str_to_time(field);
    _ssa_field(r.line, 3, field, sizeof(field));
    int64 end = srt_time_str_to_time(field);
    if (!_store(subtitle, start, end, _copy_text(text, strlen(text)))) break;
  }
  return _parser_result(subtitle);
}

int32 load_subtitle_smi_file(const char *path, OXA_SUBTITLE *subtitle) {
  LineReader r;
  if (!subtitle || !r.open(path)) return -1;
  bool body = false;
  while (!body && r.next()) body = strstr(r.line, "<BODY>") != nullptr;
  int64 last_end = 0;
  while (body && r.next() && !strstr(r.line, "</BODY>")) {
    int64 start = _smi_start(r.line);
    if (start < 0 || !r.next()) continue;
    _strip_line_end(r.line, &r.length);
    // Copied before the next read, which overwrites the reader's buffer.
    char *text = _copy_text(r.line, r.length);
    // A cue takes three lines: its SYNC line, its text and the SYNC line that ends it. Starts of
    // 1000 and 3000 around a text give a cue from 1000 to 3000. The third line is used up here,
    // and the search for the next cue begins after it.
    if (r.next()) {
      int64 end = _smi_start(r.line);
      if (end >= 0) last_end = end;
    }
    if (!_store(subtitle, start, last_end, text)) break;
  }
  return _parser_result(subtitle);
}

int32 load_subtitle_psb_file(const char *path, OXA_SUBTITLE *subtitle) {
  LineReader r;
  if (!subtitle || !r.open(path)) return -1;
  while (r.next()) {
    _strip_line_end(r.line, &r.length);
    const char *p = r.line;
    char start_text[kPsbBraceMax + 1], end_text[kPsbBraceMax + 1];
    // The second call starts where the first stopped; a line lacking either brace pair is no cue
    // and is skipped.
    if (!_psb_brace(&p, start_text) || !_psb_brace(&p, end_text)) continue;
    int64 start = srt_time_str_sec_to_time(start_text);
    int64 end = srt_time_str_sec_to_time(end_text);
    if (!_store(subtitle, start, end, _copy_text(p, strlen(p)))) break;
  }
  return _parser_result(subtitle);
}

namespace {

// Lines of a cue's text that hold something.
int32 _text_lines(const char *text) {
  int32 lines = 0;
  for (const char *p = text; p && *p;) {
    const char *nl = strchr(p, '\n');
    size_t len = nl ? static_cast<size_t>(nl - p) : strlen(p);
    // Must count by the same rule as the loop in oxa_subtitle_split_lines, or the time steps would
    // not match the lines.
    if (len > 0) ++lines;
    p = nl ? nl + 1 : p + len;
  }
  return lines;
}

}  // namespace

int32 oxa_subtitle_split_lines(OXA_SUBTITLE *subtitle) {
  if (!subtitle) return 0;
  // Sized to the lines there are: a whole table per load costs more than parsing a short file.
  int64 total = 1;
  for (int32 i = 0; i < subtitle->parsed && total < OXA_SUBTITLE_MAX_ENTRIES; ++i) {
    total += _text_lines(subtitle->entries[i].text);
  }
  if (total > OXA_SUBTITLE_MAX_ENTRIES) total = OXA_SUBTITLE_MAX_ENTRIES;
  auto *split = static_cast<OXA_SUBTITLE_ENTRY *>(oxa_malloc(sizeof(OXA_SUBTITLE_ENTRY) * static_cast<size_t>(total)));
  // Without memory the cues remain as parsed and count is not published.
  if (!split) return 0;
  int32 count = 0;
  for (int32 i = 0; i < subtitle->parsed; ++i) {
    OXA_SUBTITLE_ENTRY *e = &subtitle->entries[i];
    int32 lines = _text_lines(e->text);
    // A cue from 1000 to 4000 with two lines gets a step of 1500: 1000 to 2500 and 2500 to 4000.
    // The division rounds down, so three lines over 1000 ms end at 999.
    int64 step = lines > 0 ? (e->end - e->start) / lines : 0;
    int32 k = 0;
    for (const char *p = e->text; p && *p && count < total;) {
      const char *nl = strchr(p, '\n');
      size_t len = nl ? static_cast<size_t>(nl - p) : strlen(p);
      if (len > 0) {
        char *text = _copy_text(p, len);
        if (text) {
          split[count] = {count + 1, e->start + k * step, e->start + (k + 1) * step, text};
          ++count;
        }
        // Advances even when the copy failed, so the lines after it keep their own times.
        ++k;
      }
      p = nl ? nl + 1 : p + len;
    }
    // Freed even when the new table is full, since the entries are about to be overwritten. The
    // null matters for slots past the new count, which the copy below leaves alone.
    oxa_free(e->text);
    e->text = nullptr;
  }
  // Moves the line texts into the table with their pointers, so only the array is freed
  // afterwards.
  memcpy(subtitle->entries, split, sizeof(OXA_SUBTITLE_ENTRY) * count);
  oxa_free(split);
  subtitle->parsed = count;
  subtitle->cursor = 0;
  // Stored last with release order, so a thread that reads count with acquire also sees the
  // finished entries.
  subtitle->count.store(count, std::memory_order_release);
  return count;
}

int32 file_any_format_to_utf8(const char *source, const char *destination) {
  char *data = nullptr;
  size_t size = 0;
  // The source is read completely and closed before anything is written, so both paths may name
  // the same file.
  if (!source || !destination || !_read_whole(source, &data, &size)) return -1;
  const auto *u = reinterpret_cast<const uint8 *>(data);
  bool ok;
  // The mark is dropped because it would stand before the first cue's number, and _srt_number
  // would then read 0 and miss cue 1.
  if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    ok = _write_whole(destination, data + 3, size - 3);
  } else {
    // Either byte-order mark selects UTF-16. It stays in the data because iconv's "UTF-16" takes
    // the byte order from it.
    bool utf16 = size >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE));
    const char *from = utf16 ? "UTF-16" : _code_page_name(sd_conjecture_code_page(u));
    if (!from) {
      ok = _write_whole(destination, data, size);
    } else {
      // Two input bytes of GBK, BIG-5 or UTF-16 become at most three of UTF-8, so double the size
      // is enough; the extra byte keeps the request above zero for an empty file.
      char *out = static_cast<char *>(oxa_malloc(size * 2 + 1));
      int64 n = out ? _iconv_all(from, data, size, out, size * 2, utf16 ? 2 : 1) : -1;
      ok = n >= 0 && _write_whole(destination, out, static_cast<size_t>(n));
      oxa_free(out);
    }
  }
  oxa_free(data);
  return ok ? 0 : -1;
}
