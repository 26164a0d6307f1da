// XML property lists. The writer follows the reference serialiser byte for byte, so files made
// here and there are interchangeable; the reader keeps its rules (last root wins, unknown elements
// ignored, entity declarations refused).
#include "host/core/host_plist.h"

#include <expat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/core/host_utf8.h"
#include "platform/codec/sd_base64.h"
#include "platform/files/sd_file.h"
#include "platform/sd_errcode.h"

namespace {

// Sets each scalar field, used or not, and leaves items and entries empty, so a kind's unused
// fields hold 0 or no text.
HOST_PLIST_VALUE _scalar_value(int32 kind, int64 integer, double real, const std::string &text) {
  HOST_PLIST_VALUE v;
  v.kind = kind;
  v.integer = integer;
  v.real = real;
  v.text = text;
  return v;
}

}  // namespace

HOST_PLIST_VALUE host_plist_string(const std::string &text) { return _scalar_value(HOST_PLIST_STRING, 0, 0, text); }
HOST_PLIST_VALUE host_plist_integer(int64 value) { return _scalar_value(HOST_PLIST_INTEGER, value, 0, ""); }
HOST_PLIST_VALUE host_plist_real(double value) { return _scalar_value(HOST_PLIST_REAL, 0, value, ""); }
HOST_PLIST_VALUE host_plist_boolean(BOOL value) { return _scalar_value(HOST_PLIST_BOOLEAN, value ? 1 : 0, 0, ""); }
HOST_PLIST_VALUE host_plist_date(int64 seconds) { return _scalar_value(HOST_PLIST_DATE, seconds, 0, ""); }
HOST_PLIST_VALUE host_plist_data(const std::string &bytes) { return _scalar_value(HOST_PLIST_DATA, 0, 0, bytes); }

namespace {

const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- reading ----

struct _Reader {
  XML_Parser parser = nullptr;
  // Open containers, innermost last. The pointers lead into root and stay good because a container
  // gets no new child while one of its children is still open, so no vector holding an open
  // element grows.
  std::vector<HOST_PLIST_VALUE *> stack;
  std::string key;
  // True from a closed key element until the next value takes the key. A dictionary may not close,
  // nor a second key follow, while it is set.
  bool has_key = false;
  // Character data since the last start tag; a start tag clears it, so whitespace between elements
  // never reaches a value.
  std::string data;
  HOST_PLIST_VALUE root;
  bool has_root = false;
  bool failed = false;
};

// Stops expat for good and makes XML_Parse report an error. Expat may still deliver a few
// callbacks after a stop, which is why the element handlers test failed first.
void _fail(_Reader *r) {
  if (!r->failed) XML_StopParser(r->parser, XML_FALSE);
  r->failed = true;
}

// Where a finished value goes: under the pending key, as the root, or at the end of an array.
HOST_PLIST_VALUE *_add_object(_Reader *r, HOST_PLIST_VALUE &&value) {
  if (r->has_key) {
    if (r->stack.empty() || r->stack.back()->kind != HOST_PLIST_DICT) return _fail(r), nullptr;
    // A repeated key finds the entry made before, and the later value replaces the earlier one.
    HOST_PLIST_VALUE &slot = r->stack.back()->entries[r->key];
    slot = std::move(value);
    r->has_key = false;
    return &slot;
  }
  // With no container open nothing points into the old root, so a further top-level value can
  // replace it.
  if (r->stack.empty()) {
    r->root = std::move(value);
    r->has_root = true;
    return &r->root;
  }
  // A value straight inside a dictionary without a key before it ends up here and fails the parse.
  if (r->stack.back()->kind != HOST_PLIST_ARRAY) return _fail(r), nullptr;
  r->stack.back()->items.push_back(std::move(value));
  return &r->stack.back()->items.back();
}

std::string _trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool _parse_integer(const std::string &raw, int64 *out) {
  std::string t = _trimmed(raw);
  // Hexadecimal takes no sign and stops at INT64_MAX: "0x1F" gives 31, while "-0x1F" goes to the
  // decimal branch, which stops at the x and fails. A bare "0x" fails there too.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    uint64 u = 0;
    auto [end, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), u, 16);
    if (ec != std::errc() || end != t.data() + t.size() || u > uint64(INT64_MAX)) return false;
    *out = int64(u);
    return true;
  }
  // from_chars refuses a leading plus, so it is stepped over. A lone "+" is left in place and
  // fails.
  const char *begin = t.data() + (t.size() > 1 && t[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), *out, 10);
  return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

bool _parse_real(const std::string &raw, double *out) {
  std::string t = _trimmed(raw);
  if (t.empty()) return false;
  char *end = nullptr;
  *out = strtod(t.c_str(), &end);
  // The whole trimmed text must be used up, so "1.5x" fails. strtod also takes "nan", "inf" and
  // "-inf", the forms _real_text writes.
  return end == t.c_str() + t.size();
}

// The month must be 1 to 12, as it indexes the table; _parse_date checks that earlier in the same
// condition. 2000 is a leap year by the 400 rule, 1900 is not.
int32 _days_in_month(int32 year, int32 month) {
  static const int32 days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// YYYY-MM-DD, then optionally THH, :MM, :SS, always closed by "Z"; smaller units may be left out.
bool _parse_date(const std::string &s, int64 *out) {
  // Defaults for units left out. Only the time fields can keep theirs, because fewer than three
  // fields read is refused below.
  int32 fields[6] = {0, 1, 1, 0, 0, 0};
  const char seps[6] = {0, '-', '-', 'T', ':', ':'};
  size_t pos = 0;
  int32 count = 0;
  for (int32 i = 0; i < 6; ++i) {
    size_t width = i == 0 ? 4 : 2;
    size_t start = pos + (i == 0 ? 0 : 1);
    // A unit after the year starts with its separator. The first unit that does not fit ends the
    // loop with pos still in front of it, so anything but "Z" there is refused: "1970-01-02Z"
    // stops at pos 10 with count 3 and gives 86400.
    if (i > 0 && (pos >= s.size() || s[pos] != seps[i])) break;
    if (start + width > s.size()) break;
    bool digits = true;
    for (size_t k = 0; k < width; ++k) digits = digits && s[start + k] >= '0' && s[start + k] <= '9';
    if (!digits) break;
    fields[i] = atoi(s.substr(start, width).c_str());
    pos = start + width;
    count = i + 1;
  }
  if (count < 3 || pos >= s.size() || s[pos] != 'Z') return false;
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > _days_in_month(fields[0], fields[1]) ||
      fields[0] < 1 || fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
    return false;
  struct tm tm {};
  tm.tm_year = fields[0] - 1900;
  tm.tm_mon = fields[1] - 1;
  tm.tm_mday = fields[2];
  tm.tm_hour = fields[3];
  tm.tm_min = fields[4];
  tm.tm_sec = fields[5];
  *out = int64(timegm(&tm));
  return true;
}

// Lenient like the reference: characters outside the alphabet are dropped, the text ends at "=".
bool _decode_base64(const std::string &text, std::string *out) {
  std::string clean;
  for (char c : text) {
    if (c == '=') break;
    // strchr also finds the terminating zero of the alphabet, so a zero byte has to be ruled out
    // first.
    if (c != '\0' && strchr(kBase64Alphabet, c) != nullptr) clean.push_back(c);
  }
  // One character left over carries 6 bits, too few for a byte. Two or three left over are padded
  // with "=": "QUI" becomes "QUI=".
  if (clean.size() % 4 == 1) return false;
  while (clean.size() % 4 != 0) clean.push_back('=');
  out->clear();
  // A multiple of 4, so no group is split between pieces and padding can only stand in the last
  // one. A full piece of 1020 characters gives 765 bytes, the size of the buffer.
  const size_t step = 1020;
  for (size_t i = 0; i < clean.size(); i += step) {
    std::string piece = clean.substr(i, step);
    uint8 bytes[step / 4 * 3];
    int32 n = 0;
    if (sd_base64_decode(piece.c_str(), bytes, &n) != SUCCESS) return false;
    out->append(reinterpret_cast<char *>(bytes), size_t(n));
  }
  return true;
}

// Only containers are made at their start tag, since their children need somewhere to go. Scalars
// wait for the end tag, when their text is complete.
void XMLCALL _begin(void *user, const XML_Char *name, const XML_Char **) {
  _Reader *r = static_cast<_Reader *>(user);
  r->data.clear();
  if (r->failed) return;
  if (strcmp(name, "dict") != 0 && strcmp(name, "array") != 0) return;
  HOST_PLIST_VALUE v;
  v.kind = strcmp(name, "dict") == 0 ? HOST_PLIST_DICT : HOST_PLIST_ARRAY;
  HOST_PLIST_VALUE *added = _add_object(r, std::move(v));
  if (added != nullptr) r->stack.push_back(added);
}

// A dictionary that closes with a key still waiting for its value is an error. An array cannot
// meet that case, as keys are accepted only directly inside a dictionary.
void _end_container(_Reader *r, int32 kind) {
  if (r->stack.empty() || (kind == HOST_PLIST_DICT && r->has_key)) return _fail(r);
  r->stack.pop_back();
}

void _end_key(_Reader *r) {
  if (r->has_key || r->stack.empty() || r->stack.back()->kind != HOST_PLIST_DICT) return _fail(r);
  r->key = r->data;
  r->has_key = true;
  r->data.clear();
}

// A scalar element's text made into its value; false when the text does not parse.
bool _scalar(const char *name, const std::string &data, HOST_PLIST_VALUE *v) {
  if (strcmp(name, "true") == 0 || strcmp(name, "false") == 0) {
    *v = host_plist_boolean(name[0] == 't');
    return true;
  }
  if (strcmp(name, "string") == 0) return *v = host_plist_string(data), true;
  // The comma sets the kind and then returns the parser's verdict; the value is dropped by the
  // caller when that is false.
  if (strcmp(name, "integer") == 0) return v->kind = HOST_PLIST_INTEGER, _parse_integer(data, &v->integer);
  if (strcmp(name, "real") == 0) return v->kind = HOST_PLIST_REAL, _parse_real(data, &v->real);
  if (strcmp(name, "date") == 0) return v->kind = HOST_PLIST_DATE, _parse_date(data, &v->integer);
  // Data is what remains, because _end calls this only for the names in its scalars list.
  v->kind = HOST_PLIST_DATA;
  return _decode_base64(data, &v->text);
}

void XMLCALL _end(void *user, const XML_Char *name) {
  _Reader *r = static_cast<_Reader *>(user);
  if (r->failed) return;
  if (strcmp(name, "dict") == 0) return _end_container(r, HOST_PLIST_DICT);
  if (strcmp(name, "array") == 0) return _end_container(r, HOST_PLIST_ARRAY);
  if (strcmp(name, "key") == 0) return _end_key(r);
  // Other names, such as the enclosing plist element, match nothing here and are passed over,
  // while known elements inside them are still read.
  static const char *const scalars[] = {"true", "false", "string", "integer", "real", "date", "data"};
  for (const char *s : scalars) {
    if (strcmp(name, s) != 0) continue;
    HOST_PLIST_VALUE v;
    if (!_scalar(name, r->data, &v)) return _fail(r);
    r->data.clear();
    _add_object(r, std::move(v));
    return;
  }
}

// Expat may hand over one run of text in several calls, so the pieces are appended and used only
// at the end tag.
void XMLCALL _chars(void *user, const XML_Char *s, int len) {
  static_cast<_Reader *>(user)->data.append(s, size_t(len));
}

// Entity declarations are refused: no plist needs them and they are the road to expansion bombs.
void XMLCALL _entity_decl(void *user, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                          const XML_Char *, const XML_Char *, const XML_Char *) {
  _fail(static_cast<_Reader *>(user));
}

// ---- writing ----

// What XML 1.0 text holds: well-formed UTF-8 without the C0 controls but tab, line feed and
// carriage return, and without U+FFFE and U+FFFF.
bool _xml_text_ok(const std::string &s) {
  size_t pos = 0;
  while (pos < s.size()) {
    uint32 cp = 0;
    if (!host_utf8_next(s.data(), s.size(), &pos, &cp)) return false;
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) return false;
  }
  return true;
}

// Line ends become a single line feed, whether they were CR LF or a lone CR: "a<b\r\n" gives
// "a&lt;b\n". Quotes stay as they are, since the result is only used as element text.
std::string _escaped(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out.push_back('\n');
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The shortest text that reads back to the same double, laid out as the reference prints
// floats: positional from 1e-4 up to below 1e16, with ".0" when whole; exponent form otherwise.
std::string _real_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same value. Its
  // scientific form is then split into sign, digits and exponent: 150 gives "1.5e+02", so digits
  // "15" and exp 2.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (sci[0] == '-') sign = "-", sci.erase(0, 1);
  size_t e = sci.find('e');
  int32 exp = atoi(sci.c_str() + e + 1);
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (exp < -4 || exp >= 16) {
    std::string mant = digits.substr(0, 1);
    if (digits.size() > 1) mant += "." + digits.substr(1);
    char tail[16];
    // The exponent has a sign and at least two digits: 1e16 is written "1e+16" and 1.5e-7
    // "1.5e-07".
    snprintf(tail, sizeof tail, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return sign + mant + tail;
  }
  // Where the decimal point falls, counted in digits from the left. 0.00015 has exp -4 and point
  // -3, giving "0." + "000" + "15"; 150 has point 3 and is filled up to "150.0"; 12.5 has point 2
  // and is split into "12" and "5".
  int32 point = exp + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(size_t(-point), '0') + digits;
  } else if (size_t(point) >= digits.size()) {
    out = digits + std::string(size_t(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  }
  return sign + out;
}

// The reverse of _parse_date, always with all six fields and in UTC: 0 gives
// "1970-01-01T00:00:00Z".
std::string _date_text(int64 seconds) {
  time_t t = time_t(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[96];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

struct _Writer {
  std::string out;
  // Open dictionaries and arrays, and so the tabs before a line. The plist element does not count,
  // so the root value stands at the margin.
  int32 level = 0;
  // Set once any text or key fails the XML check. Writing goes on, and host_plist_serialize throws
  // the result away at the end.
  bool bad = false;

  void line(const std::string &text) {
    if (!text.empty()) out.append(size_t(level), '\t').append(text);
    out.push_back('\n');
  }
  // A null value gives the self-closing form, as in "<true/>"; an empty string still gets a start
  // and an end tag.
  void simple(const char *element, const std::string *value) {
    if (value == nullptr) return line(std::string("<") + element + "/>");
    if (!_xml_text_ok(*value)) bad = true;
    line(std::string("<") + element + ">" + _escaped(*value) + "</" + element + ">");
  }
  void data(const std::string &bytes) {
    line("<data>");
    // Lines get shorter with depth, counting a tab as 8 columns, but never below 16 characters.
    // Level 0 allows 76 characters from 57 bytes, level 1 allows 68 from 51, and level 10 is held
    // at 16 from 12.
    const size_t max_line = size_t(std::max(16, 76 - 8 * level));
    // A multiple of 3 bytes, so every line but the last encodes without padding and the joined
    // lines decode as one text.
    const size_t chunk = max_line / 4 * 3;
    for (size_t i = 0; i < bytes.size(); i += chunk) {
      std::string piece = bytes.substr(i, chunk);
      // Four characters for every three bytes begun, plus one spare at the end that the resize
      // takes off again: 5 bytes need 8 + 1.
      std::string text(4 * ((piece.size() + 2) / 3) + 1, '\0');
      sd_base64_encode(reinterpret_cast<const uint8 *>(piece.data()), int32(piece.size()), text.data());
      text.resize(text.size() - 1);
      line(text);
    }
    line("</data>");
  }
  void value(const HOST_PLIST_VALUE &v);
};

void _Writer::value(const HOST_PLIST_VALUE &v) {
  switch (v.kind) {
    case HOST_PLIST_STRING: return simple("string", &v.text);
    case HOST_PLIST_BOOLEAN: return simple(v.integer ? "true" : "false", nullptr);
    default: break;
  }
  if (v.kind == HOST_PLIST_INTEGER) {
    std::string t = std::to_string(v.integer);
    return simple("integer", &t);
  }
  if (v.kind == HOST_PLIST_REAL) {
    std::string t = _real_text(v.real);
    return simple("real", &t);
  }
  if (v.kind == HOST_PLIST_DATE) {
    std::string t = _date_text(v.integer);
    return simple("date", &t);
  }
  if (v.kind == HOST_PLIST_DATA) return data(v.text);
  const bool dict = v.kind == HOST_PLIST_DICT;
  // An empty container is written as one self-closing tag, so the open and close lines below
  // always enclose something.
  if (dict ? v.entries.empty() : v.items.empty()) return simple(dict ? "dict" : "array", nullptr);
  line(dict ? "<dict>" : "<array>");
  ++level;
  if (dict) {
    // The map iterates in the byte order of its keys, which gives the sorted output; insertion
    // order is not kept.
    for (const auto &[key, item] : v.entries) {
      // Keys go through the same check and escaping as strings, so a bad key also fails the
      // serialisation.
      simple("key", &key);
      value(item);
    }
  } else {
    for (const HOST_PLIST_VALUE &item : v.items) value(item);
  }
  --level;
  line(dict ? "</dict>" : "</array>");
}

// Appends until a read gives 0 bytes. After a failed read out may hold part of the file, so the
// result must be checked before out is used.
int32 _read_all(const char *path, std::string *out) {
  int32 fd = -1;
  int32 ret = sd_open_ex(path, O_FS_RDONLY, &fd);
  if (ret != SUCCESS) return ret;
  char buf[65536];
  for (;;) {
    uint32 n = 0;
    ret = sd_read(fd, buf, sizeof buf, &n);
    if (ret != SUCCESS || n == 0) break;
    out->append(buf, n);
  }
  sd_close_ex(fd);
  return ret;
}

}  // namespace

int32 host_plist_parse(const char *bytes, size_t length, HOST_PLIST_VALUE *out) {
  if (bytes == nullptr && length > 0) return INVALID_ARGUMENT;
  _Reader r;
  r.parser = XML_ParserCreate(nullptr);
  if (r.parser == nullptr) return OUT_OF_MEMORY;
  XML_SetUserData(r.parser, &r);
  XML_SetElementHandler(r.parser, _begin, _end);
  XML_SetCharacterDataHandler(r.parser, _chars);
  XML_SetEntityDeclHandler(r.parser, _entity_decl);
  // The whole text goes in as one final chunk, so empty input or an unclosed element is an error
  // here. The callbacks fill r during this call.
  const bool parsed = XML_Parse(r.parser, bytes, int(length), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(r.parser);
  // A well-formed document without any value also counts as bad. On each failure out keeps what it
  // held.
  if (!parsed || r.failed || !r.has_root) return HOST_PLIST_BAD_FILE;
  *out = std::move(r.root);
  return SUCCESS;
}

int32 host_plist_serialize(const HOST_PLIST_VALUE &value, std::string *out) {
  _Writer w;
  w.out = kHeader;
  w.line("<plist version=\"1.0\">");
  w.value(value);
  w.line("</plist>");
  // Tested before out is assigned, so a failure leaves the caller's string as it was.
  if (w.bad) return HOST_PLIST_BAD_STRING;
  *out = std::move(w.out);
  return SUCCESS;
}

int32 host_plist_read_dict(const char *path, HOST_PLIST_VALUE *out) {
  *out = HOST_PLIST_VALUE{};
  std::string bytes;
  int32 ret = _read_all(path, &bytes);
  HOST_PLIST_VALUE root;
  if (ret == SUCCESS) ret = host_plist_parse(bytes.data(), bytes.size(), &root);
  // A list that parses but has another kind of root is refused, and out stays the empty dictionary
  // set at the start.
  if (ret == SUCCESS && root.kind != HOST_PLIST_DICT) ret = HOST_PLIST_BAD_FILE;
  if (ret == SUCCESS) *out = std::move(root);
  return ret;
}

int32 host_plist_write_file(const char *path, const HOST_PLIST_VALUE &value) {
  std::string bytes;
  // Serialising comes first, so a value that cannot be written never touches the disk.
  int32 ret = host_plist_serialize(value, &bytes);
  return ret != SUCCESS ? ret : host_plist_write_bytes(path, bytes);
}

int32 host_plist_write_bytes(const char *path, const std::string &bytes) {
  // A name of its own per writer, so two writers never share a temporary.
  static std::atomic<uint32> serial{0};
  char tmp[SD_MAX_PATH];
  // The name is path, process id and serial, as in "a.plist.412.0.tmp". snprintf returns the
  // length it needed, so a result not below the buffer size means the name was cut and must not be
  // used.
  if (snprintf(tmp, sizeof tmp, "%s.%d.%u.tmp", path, int(getpid()), serial.fetch_add(1)) >= int(sizeof tmp))
    return INVALID_ARGUMENT;
  // An earlier process with the same id may have left a file of this name. Usually there is none,
  // so the result is ignored.
  sd_delete_file(tmp);
  int32 fd = -1;
  int32 ret = sd_open_ex(tmp, O_FS_CREATE | O_FS_WRONLY, &fd);
  if (ret != SUCCESS) return ret;
  ret = sd_write_all(fd, bytes.data(), uint32(bytes.size()));
  sd_close_ex(fd);
  // The target is touched only after every byte was written; until then readers find the old file.
  if (ret == SUCCESS) ret = sd_replace_file(tmp, path);
  if (ret != SUCCESS) sd_delete_file(tmp);
  return ret;
}
