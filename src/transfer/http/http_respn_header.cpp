// Values are found by the exact spellings servers send, and every recorded position and length
// stays inside the held bytes whatever they are.
#include "transfer/http/http_respn_header.h"

#include <string_view>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

// Stays null until init_http_header_buffer_pool succeeds and returns to null on uninit. The get
// and release functions both refuse to work while it is null.
SLAB *g_header_buffer_slab = nullptr;

using sv = std::string_view;
constexpr size_t npos = sv::npos;

// The order must match kFieldNames, because line() turns the index of the matching name straight
// into a HeaderField. FIELD_COUNT must stay last, since it sizes that table and bounds the search.
enum HeaderField {
  CONTENT_TYPE,
  TRANSFER_ENCODING,
  LOCATION,
  LOCATION_LOWER,
  CONTENT_RANGE,
  CONTENT_LENGTH,
  ACCEPT_RANGES,
  CONTENT_DISPOSITION,
  CONNECTION,
  LAST_MODIFIED,
  SET_COOKIE,
  CONTENT_ENCODING,
  FIELD_COUNT,
};

constexpr sv kFieldNames[FIELD_COUNT] = {
    "Content-Type",        "Transfer-Encoding", "Location",      "location",
    "Content-Range",       "Content-Length",    "Accept-Ranges", "Content-Disposition",
    "Connection",          "Last-Modified",     "Set-Cookie",    "Content-Encoding",
};

bool _is_blank(char c) { return c == ' ' || c == '\t'; }

char _lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Ignores case for ASCII letters, so "content-length" selects the same field as "Content-Length";
// other bytes must be identical.
bool _iequal(sv a, sv b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (_lower(a[i]) != _lower(b[i])) return false;
  }
  return true;
}

sv _trim_front(sv s) {
  while (!s.empty() && _is_blank(s.front())) s.remove_prefix(1);
  return s;
}

sv _trim_back(sv s) {
  while (!s.empty() && _is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Sizes and positions stay below 2^63: all ones means "open" to the pipe, and a length that large
// only comes from a server that lies.
bool _parse_u63(sv s, uint64 *out) {
  // The largest accepted value is 2^63 - 1. "9223372036854775808" has nineteen digits and fits 64
  // bits, but it is above kMax, so the caller's *out is left as it was.
  constexpr uint64 kMax = ~uint64(0) >> 1;
  uint64 v = 0;
  // Nineteen digits always fit in 64 bits, so the check against 2^63 sees the true value.
  if (s.empty() || s.size() > 19 || sd_str_to_u64(s.data(), uint32(s.size()), &v) != SUCCESS || v > kMax) {
    return false;
  }
  *out = v;
  return true;
}

// "bytes first-last/total" (total may be "*"): the bounds are kept only when they name bytes that
// can exist.
void _content_range(HTTP_RESPN_HEADER *h, sv value) {
  uint64 first = 0, last = 0, total = 0;
  // For "bytes 0-499/1234" the slash is at 11, so total is 1234 and bounds becomes the five
  // characters "0-499", giving first 0 and last 499.
  const size_t slash = value.rfind('/');
  const bool has_total = slash != npos && _parse_u63(value.substr(slash + 1), &total);
  if (has_total) {
    h->_entity_length = total;
    h->_has_entity_length = TRUE;
  }
  bool held = slash != npos && value.substr(0, 6) == "bytes " && (has_total || value.substr(slash + 1) == "*");
  if (held) {
    // The prefix "bytes " holds no slash, so slash is at least 6 here and the subtraction cannot
    // wrap.
    const sv bounds = _trim_front(value.substr(6, slash - 6));
    const size_t dash = bounds.find('-');
    // Both bounds are inclusive and count from zero, so last must be below total: "0-499/500" is
    // accepted and "0-499/499" is refused.
    held = dash != npos && _parse_u63(bounds.substr(0, dash), &first) &&
           _parse_u63(bounds.substr(dash + 1), &last) && first <= last && (!has_total || last < total);
  }
  if (!held) {
    h->_bad_content_range = TRUE;
    return;
  }
  h->_range_first = first;
  h->_range_last = last;
  h->_has_range_bounds = TRUE;
}

// The end of a logical line starting at from: the first LF not followed by tab or blank (a folded
// line belongs to the line before). Gives the LF's position, or end.
size_t _logical_line_end(sv text, size_t from, size_t end) {
  // In "A: x\r\n y\r\nB: z" the first LF is followed by a blank and is stepped over, so the line
  // starting at A ends at the LF before B.
  size_t i = from;
  while (i < end) {
    size_t lf = text.find('\n', i);
    if (lf == npos || lf >= end) return end;
    if (lf + 1 < end && _is_blank(text[lf + 1])) {
      i = lf + 1;
      continue;
    }
    return lf;
  }
  return end;
}

// The physical line's text from pos: up to CR or LF or end, trailing blanks removed.
size_t _value_length_at(sv text, size_t pos, size_t end) {
  size_t stop = pos;
  while (stop < end && text[stop] != '\r' && text[stop] != '\n') ++stop;
  while (stop > pos && _is_blank(text[stop - 1])) --stop;
  return stop - pos;
}

size_t _skip_blanks(sv text, size_t pos, size_t end) {
  while (pos < end && _is_blank(text[pos])) ++pos;
  return pos;
}

// Working state of one http_parse_header call: line() splits a header and finds its field, then
// apply() turns the value into flags, numbers or offsets. text is a view of the held buffer, so
// those bytes must not move or be released while this object is in use.
struct Parse {
  HTTP_RESPN_HEADER *h;
  sv text;       // every held byte
  size_t start;  // "HTTP/"
  size_t end;    // the end of the header (the blank line's first break)
  bool has_cookie = false;

  size_t find(sv pattern) const {
    // Cutting at end keeps body bytes from matching. The cut begins at 0, so the result is still
    // an offset into the whole buffer, which is what the header stores.
    size_t at = text.substr(0, end).find(pattern, start);
    return at;
  }

  // Searches from the start of the header, so a repeated field yields its first occurrence. If the
  // exact spelling is absent, both outputs keep the zeros set by _clear.
  void after_name(sv spelling, uint32 *pos, uint32 *len) const {
    size_t at = find(spelling);
    if (at == npos) return;
    size_t value = _skip_blanks(text, at + spelling.size(), end);
    *pos = uint32(value);
    *len = uint32(_value_length_at(text, value, end));
  }

  void apply(HeaderField field, sv value) {
    sv trimmed = _trim_back(value);
    switch (field) {
      case CONTENT_TYPE:
        // A prefix test, so parameters do not matter: "text/html; charset=utf-8" also clears the
        // flag that _clear had set.
        if (trimmed.substr(0, 9) == "text/html") h->_is_binary_file = FALSE;
        if (trimmed.find("vnd.wap.") != npos) h->_is_vnd_wap = TRUE;
        break;
      case TRANSFER_ENCODING:
        if (trimmed.substr(0, 7) == "chunked") h->_is_chunked = TRUE;
        break;
      case LOCATION:
      case LOCATION_LOWER: {
        size_t at = find("\r\nLocation:");
        if (at == npos) at = find("\r\nlocation:");
        if (at == npos) break;
        // at + 11 is just past the colon, as the pattern is a line break plus nine characters.
        // Searching for the trimmed value from there skips the blanks and turns the view into a
        // buffer offset.
        size_t v = text.substr(0, end).find(trimmed, at + 11);
        if (v == npos) break;
        h->_location_pos = uint32(v);
        h->_location_len = uint32(trimmed.size());
        break;
      }
      case CONTENT_RANGE:
        _content_range(h, trimmed);
        break;
      case CONTENT_LENGTH: {
        uint64 length = 0;
        // A value that does not parse leaves _content_length alone and raises its own flag, so a
        // bad length can be told from an absent one.
        if (_parse_u63(trimmed, &length)) {
          h->_content_length = length;
          h->_has_content_length = TRUE;
        } else {
          h->_bad_content_length = TRUE;
        }
        break;
      }
      case ACCEPT_RANGES:
        // Range support is assumed until a server says otherwise; "none" clears it, while a
        // missing header leaves it TRUE.
        if (trimmed.substr(0, 5) != "bytes") h->_is_support_range = FALSE;
        break;
      case CONNECTION:
        if (trimmed.substr(0, 5) == "close") h->_is_keep_alive = FALSE;
        break;
      case CONTENT_DISPOSITION:
        disposition();
        break;
      case LAST_MODIFIED:
        after_name("\r\nLast-Modified:", &h->_last_modified_pos, &h->_last_modified_len);
        break;
      case CONTENT_ENCODING:
        after_name("\r\nContent-Encoding:", &h->_content_encoding_pos, &h->_content_encoding_len);
        break;
      case SET_COOKIE: {
        // The first cookie line found wins; later ones must not overwrite its position.
        if (has_cookie) break;
        size_t at = find("\r\nSet-Cookie:");
        if (at == npos) break;
        has_cookie = true;
        // The span starts at the inner name and runs to the end of the physical line: "Set-Cookie:
        // a=1" gives the eleven characters "Cookie: a=1".
        size_t cookie = at + 6;  // "Cookie:" inside "Set-Cookie:"
        h->_cookie_pos = uint32(cookie);
        h->_cookie_len = uint32(_value_length_at(text, cookie, end));
        break;
      }
      default:
        break;
    }
  }

  void disposition() {
    size_t at = find("filename=");
    if (at == npos) return;
    size_t pos = _skip_blanks(text, at + 9, end);
    if (pos < end && text[pos] == '"') {
      ++pos;
      size_t close = text.substr(0, end).find('"', pos);
      // A quoted name with no closing quote inside the header is dropped, leaving position and
      // length at zero.
      if (close == npos) return;
      size_t len = close - pos;
      // Longer names are cut to their first 504 bytes rather than refused; the unquoted branch
      // below keeps the same limit.
      if (len > HTTP_MAX_DISPOSITION_NAME) len = HTTP_MAX_DISPOSITION_NAME;
      h->_content_disposition_pos = uint32(pos);
      h->_content_disposition_len = uint32(len);
      return;
    }
    // An unquoted name may hold blanks inside but not at its end: "filename=a b.txt ; x" gives the
    // seven characters "a b.txt".
    size_t stop = pos;
    while (stop < end && text[stop] != ';' && text[stop] != '\r' && text[stop] != '\n') ++stop;
    while (stop > pos && _is_blank(text[stop - 1])) --stop;
    size_t len = stop - pos;
    if (len > HTTP_MAX_DISPOSITION_NAME) len = HTTP_MAX_DISPOSITION_NAME;
    h->_content_disposition_pos = uint32(pos);
    h->_content_disposition_len = uint32(len);
  }

  void line(sv raw) {
    // Capping the view limits what is parsed, while the caller still steps by the full line, so
    // the next header starts in the right place.
    if (raw.size() > HTTP_MAX_HEADER_LINE) raw = raw.substr(0, HTTP_MAX_HEADER_LINE);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.empty()) return;
    size_t colon = raw.find(':');
    if (colon == npos || colon == 0) return;
    sv name = raw.substr(0, colon);
    sv value = _trim_front(raw.substr(colon + 1));
    // An empty value counts as an absent header: "Content-Length:" alone sets neither the length
    // nor the bad flag.
    if (value.empty() || name.size() > HTTP_MAX_HEADER_NAME) return;
    for (int32 f = 0; f < FIELD_COUNT; ++f) {
      if (_iequal(name, kFieldNames[f])) {
        apply(HeaderField(f), value);
        return;
      }
    }
  }
};

// Zeroes the buffer pointer too, so a buffer still owned must be saved or released first. The
// three flags start TRUE because parsing can only turn them off.
void _clear(HTTP_RESPN_HEADER *h) {
  sd_memset(h, 0, sizeof(*h));
  h->_is_binary_file = TRUE;
  h->_is_support_range = TRUE;
  h->_is_keep_alive = TRUE;
}

// Keeps the buffer, its size and the held count, so the same header can be parsed again after more
// bytes arrive without old results showing through.
void _clear_results(HTTP_RESPN_HEADER *h) {
  char *buffer = h->_header_buffer;
  uint32 size = h->_header_buffer_size;
  uint32 held = h->_header_buffer_end_pos;
  _clear(h);
  h->_header_buffer = buffer;
  h->_header_buffer_size = size;
  h->_header_buffer_end_pos = held;
}

}  // namespace

int32 init_http_header_buffer_pool(void) {
  if (g_header_buffer_slab) return SUCCESS;
  return sd_pass_err(mpool_create_slab(HTTP_HEADER_BUFFER_SIZE, HTTP_HEADER_BUFFER_SLAB, 0,
                                       &g_header_buffer_slab));
}

int32 uninit_http_header_buffer_pool(void) {
  if (!g_header_buffer_slab) return SUCCESS;
  int32 ret = mpool_destory_slab(g_header_buffer_slab);
  // Cleared even when the destroy call reports an error. Buffers must be released before this
  // point, because http_release_1024_buffer refuses them afterwards.
  g_header_buffer_slab = nullptr;
  return sd_pass_err(ret);
}

int32 http_get_1024_buffer(char **buffer) {
  if (!buffer) return INVALID_ARGUMENT;
  *buffer = nullptr;
  if (!g_header_buffer_slab) return INVALID_ARGUMENT;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_header_buffer_slab, &slip));
  *buffer = static_cast<char *>(slip);
  return SUCCESS;
}

// The pointer comes by value, so the caller's own copy still holds the old address after a release
// and must be dropped there.
int32 http_release_1024_buffer(char *buffer) {
  if (!buffer || !g_header_buffer_slab) return INVALID_ARGUMENT;
  return sd_pass_err(mpool_free_slip(g_header_buffer_slab, buffer));
}

int32 http_parse_header(HTTP_RESPN_HEADER *header) {
  if (!header || !header->_header_buffer) return HTTP_ERR_HEADER_INCOMPLETE;
  // Runs before the checks for completeness, so a failed parse leaves default results and not
  // those of an earlier answer.
  _clear_results(header);
  uint32 held = header->_header_buffer_end_pos;
  // The view must not reach past the allocation even if the held count is larger than the buffer
  // size.
  if (held > header->_header_buffer_size) held = header->_header_buffer_size;
  sv text(header->_header_buffer, held);

  size_t start = text.find("HTTP/");
  if (start == npos) return HTTP_ERR_HEADER_INCOMPLETE;
  size_t end = text.find("\r\n\r\n", start);
  // For "HTTP/1.1 200 OK\r\n\r\nabc" end is 15, body is 19 and, with 22 bytes held, the body
  // length is 3.
  size_t body = 0;
  if (end != npos) {
    body = end + 4;
  } else {
    end = text.find("\n\n", start);
    if (end == npos) return HTTP_ERR_HEADER_INCOMPLETE;
    body = end + 2;
  }
  // Set before the status line is judged, so the body's place is known even when a status error is
  // returned.
  header->_body_start_pos = uint32(body);
  header->_body_len = uint32(held - body);

  size_t status_end = _logical_line_end(text, start, end);
  sv status = text.substr(start, status_end - start);
  if (status.size() > HTTP_MAX_STATUS_LINE) status = status.substr(0, HTTP_MAX_STATUS_LINE);
  size_t blank = status.find(' ');
  if (blank == npos) return HTTP_ERR_BAD_STATUS_LINE;
  sv number = status.substr(blank + 1);
  // CR is a stop as well as blank because the reason text may be missing: "HTTP/1.1 200\r" still
  // yields "200".
  size_t stop = number.find_first_of(" \r");
  if (stop != npos) number = number.substr(0, stop);
  if (number.empty()) return HTTP_ERR_BAD_STATUS_LINE;
  // A signed code, or one of more digits than its nine places, is no status line at all.
  const size_t digits_run = number.find_first_not_of("0123456789");
  // Nine digits reach at most 999999999, which fits int32. "1234567890" has a run of ten and is
  // refused instead of being cut to a different code.
  if (number[0] == '-' || number[0] == '+' || (digits_run == npos ? number.size() : digits_run) > 9) {
    return HTTP_ERR_BAD_STATUS_LINE;
  }
  // Text after the digits can still make this longer than nine; the cut leaves the last byte of
  // digits as the terminator.
  if (number.size() > 9) number = number.substr(0, 9);
  char digits[10] = {0};
  sd_memcpy(digits, number.data(), uint32(number.size()));
  int32 code = sd_atoi(digits);
  if (code == 0) return HTTP_ERR_STATUS_ZERO;
  header->_status_code = uint32(code);

  Parse p{header, text, start, end};
  // Steps over the LF of the status line. With no header fields status_end equals end, so the loop
  // does not run.
  size_t from = status_end + 1;
  while (from < end) {
    size_t line_end = _logical_line_end(text, from, end);
    p.line(text.substr(from, line_end - from));
    from = line_end + 1;
  }
  return SUCCESS;
}

int32 http_reset_respn_header(HTTP_RESPN_HEADER *header) {
  if (!header) return INVALID_ARGUMENT;
  // Must come before _clear, which wipes the pointer. Afterwards the header has no buffer and
  // needs a new one before it can be filled.
  if (header->_header_buffer) http_release_1024_buffer(header->_header_buffer);
  _clear(header);
  return SUCCESS;
}

// Moves the answer to the front of the buffer, then removes its cookie lines. Positions from an
// earlier parse no longer fit, so parse after this call.
int32 http_header_discard_excrescent(HTTP_RESPN_HEADER *header) {
  if (!header || !header->_header_buffer) return SUCCESS;
  uint32 held = header->_header_buffer_end_pos;
  if (held > header->_header_buffer_size) held = header->_header_buffer_size;
  sv text(header->_header_buffer, held);
  size_t start = text.find("HTTP/");
  if (start == npos) {
    // A status line may arrive in pieces: a tail that can still become "HTTP/" is kept.
    const sv marker("HTTP/");
    // Four bytes are enough, since all five would have been found above. A buffer ending in "xxHT"
    // fails at 4 and 3, matches at 2 and keeps "HT".
    size_t keep = held < marker.size() - 1 ? held : marker.size() - 1;
    while (keep > 0 && text.substr(held - keep) != marker.substr(0, keep)) --keep;
    if (keep > 0) sd_memmove(header->_header_buffer, header->_header_buffer + held - keep, uint32(keep));
    header->_header_buffer_end_pos = uint32(keep);
    return SUCCESS;
  }
  if (start > 0) sd_memmove(header->_header_buffer, header->_header_buffer + start, uint32(held - start));
  header->_header_buffer_end_pos = uint32(held - start);
  return http_header_discard_cookies(header);
}

// Closes the gap left by each complete "Set-Cookie:" line to make room in the buffer. A line whose
// CRLF has not arrived is left for a later call.
int32 http_header_discard_cookies(HTTP_RESPN_HEADER *header) {
  if (!header || !header->_header_buffer) return SUCCESS;
  char *buf = header->_header_buffer;
  uint32 held = header->_header_buffer_end_pos;
  if (held > header->_header_buffer_size) held = header->_header_buffer_size;
  size_t from = 0;
  for (;;) {
    sv text(buf, held);
    size_t at = text.find("Set-Cookie:", from);
    if (at == npos) break;
    size_t crlf = text.find("\r\n", at);
    if (crlf == npos) break;
    size_t cut = crlf + 2;
    sd_memmove(buf + at, buf + cut, uint32(held - cut));
    // With "A\r\nSet-Cookie: a=1\r\nB", at is 3 and cut is 20: one byte moves down and held goes
    // from 21 to 4.
    held -= uint32(cut - at);
    // The bytes after the cut now begin at at, so a cookie line directly behind the removed one is
    // found too.
    from = at;
  }
  header->_header_buffer_end_pos = held;
  // A full buffer gets no terminator, so readers must go by the held count.
  if (held < header->_header_buffer_size) buf[held] = '\0';
  return SUCCESS;
}
