// URL parsing into URL_OBJECT, percent-coding, suffix rules, download file names, URL hashes and
// the VOD and LAN link forms. Every text is bounded by a 1024-byte work buffer on the stack.
#include "platform/net/sd_url.h"

#include <string.h>

#include <string_view>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/text/sd_string.h"
#include "platform/text/sd_utility.h"

using std::string_view;
static constexpr size_t npos = string_view::npos;

// Indexed by the URL_TYPE_ constants, so row order must follow that enum. The parser skips
// strlen(text) characters to reach the authority and takes the port from the same row.
const URL_TYPE_INFO g_url_type[URL_TYPE_COUNT] = {
    {"http://", 80},  {"ftp://", 21},  {"mms://", 1755},  {"https://", 443},
    {"mmst://", 1755}, {"peer://", 3077}, {"rtsp://", 554}, {"rtspt://", 554},
    {"ftps://", 21},  {"sftp://", 80},  {"UNKNOWN", 80},
};

// Order matters because sd_is_binary_file stops at the first entry it finds inside the text:
// ".rmvb" must stay ahead of ".rm" and ".rar" ahead of ".ra", or the shorter one would be
// reported. The longest entry, ".torrent", needs 9 bytes with its NUL.
const char *const postfixs[41] = {
    ".exe", ".mp3", ".avi", ".rmvb", ".rm",   ".rar", ".zip", ".iso", ".wma",     ".wmv", ".msi",
    ".asf", ".mpeg", ".mpga", ".mpg", ".gif", ".wmp", ".torrent", ".jpg", ".bz2", ".bmp", ".ra",
    ".gz",  ".3gp", ".dat", ".arj", ".cab", ".pdf", ".jar", ".bin", ".lzh", ".swf", ".chm", ".flv",
    ".mov", ".mpq", ".csf", ".zup", ".doc", ".tar", ".ipa",
};

namespace {

// One more than URL_MAX_LEN, so the longest accepted URL still has room for its NUL.
constexpr uint32 kWorkSize = 1024;
// A directory or file name longer than this leaves no room for the rest of a request line.
constexpr size_t kMaxPartLen = 1015;
constexpr char kUnknownFileName[] = "UNKNOWN_FILE_NAME";

// Value 0..15 for a hex digit of either case and -1 for other bytes, so one lookup both tests and
// converts. The NUL maps to -1 as well.
struct HexTable {
  int8 v[256];
  constexpr HexTable() : v() {
    // Zero is a valid digit value, so the default fill of zeros has to be replaced before the
    // digits are set.
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = int8(i);
    for (int i = 0; i < 6; ++i) v['a' + i] = v['A' + i] = int8(10 + i);
  }
};
constexpr HexTable kHex;

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Bytes the encoder must write as an escape: controls, space, DEL, everything above ASCII and the
// listed punctuation. "%" is left out because url_object_encode decides it by what follows.
struct EscapeTable {
  bool v[256];
  constexpr EscapeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = i < 0x20 || i >= 0x7F;
    for (const char *p = " \"#<>[\\]^`{|}~"; *p; ++p) v[uint8(*p)] = true;
  }
};
constexpr EscapeTable kMustEscape;

// strchr also matches the terminating NUL of its list, so a zero byte has to be excluded first.
bool is_reserved(uint8 c) { return c != 0 && strchr("$&+,/:;=?@", c) != nullptr; }

bool is_trailing_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Both digits must lie inside the text. In "a%4" (n = 3, i = 1) the test 3 < 3 fails, and the "%"
// is treated as an ordinary character.
bool is_escape_at(const char *s, size_t i, size_t n) {
  return i + 2 < n && kHex.v[uint8(s[i + 1])] >= 0 && kHex.v[uint8(s[i + 2])] >= 0;
}

// Checks the arguments of a coding call and clears its output; n receives the source length.
bool begin_coding(const char *src, char *dst, uint32 size, size_t *n) {
  if (!src || !dst || size == 0) return false;
  *n = strlen(src);
  // Only a size below the source length is refused. With size equal to it, text that does not
  // shrink loses its last character to the NUL.
  if (size < *n) return false;
  // The coding loops write no terminator of their own; it comes from this clearing. It also means
  // src and dst must not share a buffer, since the source would be wiped before it is read.
  memset(dst, 0, size);
  return true;
}

// Output is written only while it fits together with its terminating NUL.
int32 url_decode_into(const char *src, char *dst, uint32 size, bool keep_reserved) {
  size_t n;
  if (!begin_coding(src, dst, size, &n)) return -1;
  size_t out = 0;
  int32 count = 0;
  for (size_t i = 0; i < n;) {
    if (src[i] == '%' && is_escape_at(src, i, n)) {
      // The shift binds tighter than the "|": "%2F" gives 2 << 4 | 15 = 47, which is "/".
      const uint8 v = uint8(kHex.v[uint8(src[i + 1])] << 4 | kHex.v[uint8(src[i + 2])]);
      // A reserved character keeps its three-character escape and is not counted. Decoding "%2F"
      // to "/" here would add a path separator that the URL did not have.
      if (keep_reserved && is_reserved(v)) {
        if (out + 3 >= size) break;
        memcpy(dst + out, src + i, 3);
        out += 3;
      } else {
        if (out + 1 >= size) break;
        dst[out++] = char(v);
        ++count;
      }
      i += 3;
    } else {
      if (out + 1 >= size) break;
      dst[out++] = src[i++];
    }
  }
  return count;
}

// The last "." part of a text: its offset, or npos when it is not 2..15 characters long.
size_t dot_part(string_view s) {
  const size_t dot = s.rfind('.');
  if (dot == npos) return npos;
  // The length includes the dot, so "a.gz" gives 3 and a bare trailing dot gives 1. The limit of
  // 15 is what lets callers copy the part into suffix[16] and still keep a NUL.
  const size_t len = s.size() - dot;
  return len >= 2 && len <= 15 ? dot : npos;
}

// Folds ASCII letters only; other bytes must match exactly.
bool equals_ignore_case(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Credentials end at the authority's last "@"; without one, a ":" before the authority's last "."
// ends them (the "user:host" form). Result: -1 refuse, 0 none, 1 found with the user[:password]
// text length and the offset at which the host begins, both from rest.
int32 find_credentials(string_view w, size_t rest, size_t *cred_len, size_t *host_at) {
  // Limiting the search to the text before the first "/" keeps an "@" or ":" in the path from
  // being read as credentials.
  const size_t slash = w.find('/', rest);
  const string_view auth = w.substr(rest, (slash == npos ? w.size() : slash) - rest);
  const size_t at = auth.rfind('@');
  if (at != npos) {
    *cred_len = at;
    *host_at = at + 1;
    return 1;
  }
  const size_t colon = auth.find(':');
  if (colon == npos) return 0;
  const size_t dot = auth.rfind('.');
  // A colon with no dot anywhere is refused, so "localhost:80" does not parse.
  if (dot == npos) return -1;
  // A colon after the last dot introduces a port: in "host.com:8080" the colon is at 8 and the dot
  // at 4. In "user:host.com" the colon at 4 precedes the dot at 8 or later, so "user:" is cut off
  // as credentials.
  if (colon > dot) return 0;
  *cred_len = colon + 1;
  *host_at = colon + 1;
  return 1;
}

// Splits at the first ":", so later colons belong to the password; with no colon the password is
// empty. Both parts are stored percent-decoded.
int32 take_credentials(string_view cred, URL_OBJECT *obj) {
  const size_t colon = cred.find(':');
  const string_view user = colon == npos ? cred : cred.substr(0, colon);
  const string_view pass = colon == npos ? string_view() : cred.substr(colon + 1);
  // This also protects raw below, which has the same 64 bytes as either field: at most 63
  // characters plus the NUL.
  if (user.size() >= sizeof(obj->user_name) || pass.size() >= sizeof(obj->password)) return -1;
  // The decoder wants NUL-terminated text and the views have no terminator, so each part goes
  // through this buffer in turn.
  char raw[64];
  user.copy(raw, user.size());
  raw[user.size()] = '\0';
  if (url_object_decode_ex(raw, obj->user_name, sizeof(obj->user_name)) < 0) return -1;
  pass.copy(raw, pass.size());
  raw[pass.size()] = '\0';
  if (url_object_decode_ex(raw, obj->password, sizeof(obj->password)) < 0) return -1;
  return 0;
}

void set_suffix_html(URL_OBJECT *obj) {
  // The five characters copied next carry no NUL; the cleared field supplies it.
  memset(obj->suffix, 0, sizeof(obj->suffix));
  memcpy(obj->suffix, ".html", 5);
  obj->binary_suffix = 0;
}

// File name of a path whose query starts right after the directory ("/dir/?...").
string_view file_name_in_query(string_view query) {
  // query starts with its "?". The value after the last "=" is preferred: "?id=3&f=a.zip" gives
  // "a.zip". An "=" that comes before a later "?", or that ends the text, does not count.
  const size_t eq = query.rfind('='), q = query.rfind('?');
  if (eq != npos && eq > q && eq + 1 < query.size()) return query.substr(eq + 1);
  // Without a usable "=", a dot before the first underscore marks a name followed by extra text:
  // "?a.zip_123" gives "a.zip". Otherwise everything after the "?" is the name.
  const size_t us = query.find('_'), dot = query.find('.');
  if (us != npos && us != 1 && dot != npos && dot < us) return query.substr(1, us - 1);
  return query.substr(1);
}

// The file name runs from the directory to the end, or to a query that starts inside the last
// segment; a query right after the directory holds it.
string_view file_name_of(string_view path, size_t dir_end, size_t q) {
  // The directory end comes from a "/" before the query, so q is never below dir_end. For
  // "/dir/a.zip?x=1", dir_end is 5 and q is 10, which leaves "a.zip".
  if (q == npos) return path.substr(dir_end);
  if (q > dir_end) return path.substr(dir_end, q - dir_end);
  return file_name_in_query(path.substr(q));
}

// SPLIT_ALL_DIR reports a path that ends with its last "/", leaving no file name; the caller then
// decides how to present the folder.
enum SplitResult { SPLIT_FAIL = -1, SPLIT_FILE = 0, SPLIT_ALL_DIR = 1 };

// An object can be given a new path, so pointers and lengths left from the old one have to go
// before the new split.
void clear_dir(URL_OBJECT *obj) {
  obj->dir = nullptr;
  obj->dir_len = 0;
  obj->dir_encode_mode = 0;
}

void clear_file_name(URL_OBJECT *obj) {
  obj->file_name = nullptr;
  obj->file_name_len = 0;
  obj->file_encode_mode = 0;
}

// The stored directory keeps its trailing "/" and has no NUL after it, since the file name follows
// in the same buffer. Readers must go by dir_len.
bool take_dir(URL_OBJECT *obj, size_t dir_end) {
  if (dir_end > kMaxPartLen) return false;
  obj->dir = obj->path;
  obj->dir_len = int32(dir_end);
  obj->dir_encode_mode = url_get_encode_mode(obj->path, int32(dir_end));
  return true;
}

// name lies inside obj->path.
bool take_file_name(URL_OBJECT *obj, string_view name) {
  if (name.size() > kMaxPartLen) return false;
  // An empty name counts as success and leaves file_name null, as clear_file_name set it.
  if (name.empty()) return true;
  // The view is const, so a writable pointer is rebuilt from its offset within obj->path.
  obj->file_name = obj->path + (name.data() - obj->path);
  obj->file_name_len = uint32(name.size());
  obj->file_encode_mode = url_get_encode_mode(obj->file_name, int32(name.size()));
  return true;
}

// Directory, file name, encode modes and suffix of obj->path (q: the query's "?" or npos). The
// directory runs to the last "/" before the query; a lone leading "/" is the root, no directory.
SplitResult split_path(URL_OBJECT *obj, size_t q) {
  const string_view p(obj->path);
  // Searching backwards from q ignores slashes inside the query: "/a/b.zip?u=/x" still has "/a/"
  // as its directory.
  const size_t last = q == npos ? p.rfind('/') : p.rfind('/', q);
  const size_t dir_end = last == npos ? 0 : last + 1;
  clear_dir(obj);
  clear_file_name(obj);
  if (last != npos && last != p.find('/') && !take_dir(obj, dir_end)) return SPLIT_FAIL;
  if (dir_end == p.size()) return SPLIT_ALL_DIR;
  if (!take_file_name(obj, file_name_of(p, dir_end, q))) return SPLIT_FAIL;
  // Runs last because it reads file_name and has_query; has_query must therefore be set before
  // split_path is called.
  sd_get_file_suffix(obj);
  return SPLIT_FILE;
}

// The URL from its scheme on, as the parser reads it: rest is where the unread part starts,
// query the query's "?" (npos when none).
struct UrlWork {
  // rest and query are offsets into text, so shortening the tail or moving rest past the
  // credentials does not shift them.
  char text[kWorkSize];
  size_t len;
  size_t rest;
  size_t query;
  bool domain_form;  // "host?domain=name/path"
  string_view view() const { return string_view(text, len); }
};

// Leading text before the scheme is dropped.
bool copy_from_head(const char *url, uint32 len, UrlWork *u) {
  // Stops at a NUL before len. sd_url_to_object has already limited len to 1023, so the copy and
  // its terminator fit text.
  const uint32 n = uint32(strnlen(url, len));
  const char *head = sd_find_url_head(url, n);
  if (!head) return false;
  u->len = n - size_t(head - url);
  memcpy(u->text, head, u->len);
  u->text[u->len] = '\0';
  return true;
}

bool read_scheme(UrlWork *u, URL_OBJECT *obj) {
  // Later steps copy host and path without a terminator and skip fields that are absent; both rely
  // on this clearing.
  memset(obj, 0, sizeof(*obj));
  obj->type = sd_get_url_type(u->text, uint32(u->len));
  if (obj->type == URL_TYPE_UNKNOWN) return false;
  u->rest = strlen(g_url_type[obj->type].text);
  obj->port = int32(g_url_type[obj->type].default_port);
  return true;
}

// The first "?" from `from`: -1 when no "/" comes before it, 0 when there is none, 1 found.
int32 find_query(string_view w, size_t from, size_t *q) {
  const size_t s = w.find('/', from);
  *q = w.find('?', from);
  if (*q == npos) return 0;
  return s != npos && s < *q ? 1 : -1;
}

// HTTP(S) only. A "?" before any "/" is accepted only in the "host?domain=name/path" form, whose
// query is the next "?" after the name's path.
bool read_query(UrlWork *u, URL_OBJECT *obj) {
  u->query = npos;
  u->domain_form = false;
  // For FTP a "?" stays an ordinary path character, and has_query remains 0.
  if (obj->type == URL_TYPE_FTP) return true;
  const string_view w = u->view();
  size_t q;
  int32 found = find_query(w, u->rest, &q);
  if (found < 0) {
    const size_t dom = w.find("?domain=", u->rest);
    if (dom == npos) return false;
    u->domain_form = true;
    found = find_query(w, dom + 8, &q);
    if (found < 0) return false;
  }
  if (found > 0) {
    obj->has_query = 1;
    u->query = q;
  }
  return true;
}

bool read_credentials(UrlWork *u, URL_OBJECT *obj) {
  size_t cred_len = 0, host_at = 0;
  const int32 cred = find_credentials(u->view(), u->rest, &cred_len, &host_at);
  if (cred < 0) return false;
  if (cred == 0) return true;
  if (take_credentials(u->view().substr(u->rest, cred_len), obj) != 0) return false;
  // From here on rest marks the host, which the host, port and tail steps depend on.
  u->rest += host_at;
  return true;
}

// Without a query an embedded "http://" ends the URL; trailing blanks never belong to it.
void cut_tail(UrlWork *u, const URL_OBJECT *obj) {
  if (!obj->has_query) {
    const size_t embedded = u->view().find("http://", u->rest);
    if (embedded != npos) u->len = embedded;
  }
  while (u->len > u->rest && is_trailing_space(u->text[u->len - 1])) --u->len;
  u->text[u->len] = '\0';
}

// The host ends at the port's ":" or the path's "/"; in the domain form at "?domain=", and a port
// may then follow only the name.
bool find_host_end(const UrlWork &u, size_t path_at, size_t colon, size_t *host_end) {
  if (!u.domain_form) {
    *host_end = colon != npos ? colon : path_at;
    return true;
  }
  const size_t dom = u.view().find("?domain=", u.rest);
  // A "?domain=" found only beyond the path's start belongs to the path and cannot end the host.
  if (dom == npos || dom >= path_at) return false;
  if (colon != npos && colon < dom) return false;
  *host_end = dom;
  return true;
}

bool read_host(const UrlWork &u, size_t host_end, URL_OBJECT *obj) {
  const size_t host_len = host_end - u.rest;
  // Three characters is the shortest host that can pass the dot check, such as "a.b". The upper
  // limit leaves one cleared byte of obj->host as its NUL.
  if (host_len < 3 || host_len >= sizeof(obj->host)) return false;
  memcpy(obj->host, u.text + u.rest, host_len);
  return sd_url_check_host(obj->host) == 0;
}

// Digits only up to the path; a port of 0 or none keeps the scheme's default.
bool read_port(const UrlWork &u, size_t colon, size_t path_at, URL_OBJECT *obj) {
  if (colon == npos) return true;
  uint32 port = 0;
  for (size_t i = colon + 1; i < path_at; ++i) {
    if (u.text[i] < '0' || u.text[i] > '9') return false;
    port = port * 10 + uint32(u.text[i] - '0');
    // Checking after each digit keeps a long run of digits from overflowing: the value multiplied
    // is at most 65535.
    if (port > 65535) return false;
  }
  if (port != 0) obj->port = int32(port);
  return true;
}

// path_at receives where the path starts (the text's end when there is none).
bool read_host_and_port(const UrlWork &u, URL_OBJECT *obj, size_t *path_at) {
  const string_view w = u.view();
  *path_at = w.find('/', u.rest);
  if (*path_at == npos) *path_at = u.len;
  size_t colon = w.find(':', u.rest);
  // A colon past the path's start, as in "/a:b", is part of the path and not a port.
  if (colon >= *path_at) colon = npos;
  size_t host_end;
  if (!find_host_end(u, *path_at, colon, &host_end)) return false;
  return read_host(u, host_end, obj) && read_port(u, colon, *path_at, obj);
}

// A URL that names a folder: FTP lists the whole path, HTTP fetches a page.
void take_folder(URL_OBJECT *obj, size_t path_len) {
  if (obj->type == URL_TYPE_FTP) {
    // For an FTP folder both pointers cover the whole path, so dir and file_name overlap on
    // purpose and have the same length.
    obj->dir = obj->file_name = obj->path;
    obj->dir_len = int32(path_len);
    obj->file_name_len = uint32(path_len);
  } else {
    set_suffix_html(obj);
  }
}

bool read_path(const UrlWork &u, size_t path_at, URL_OBJECT *obj) {
  // A URL that stops after the host gets the path "/" and is handled as a folder of length 1.
  if (path_at == u.len) {
    obj->path[0] = '/';
    take_folder(obj, 1);
    return true;
  }
  const size_t path_len = u.len - path_at;
  memcpy(obj->path, u.text + path_at, path_len);
  const SplitResult split = split_path(obj, u.query == npos ? npos : u.query - path_at);
  if (split == SPLIT_FAIL) return false;
  if (split == SPLIT_ALL_DIR) take_folder(obj, path_len);
  return true;
}

}  // namespace

uint32 sd_get_url_type(const char *url, uint32 len) {
  if (!url || len < 9) return URL_TYPE_UNKNOWN;
  const string_view head(url, strnlen(url, 9));
  if (head.find("http://") != npos) return URL_TYPE_HTTP;
  if (head.find("ftp://") != npos) return URL_TYPE_FTP;
  if (head.find("https://") != npos) return URL_TYPE_HTTPS;
  return URL_TYPE_UNKNOWN;
}

const char *sd_find_url_head(const char *text, uint32 len) {
  if (!text) return nullptr;
  len = uint32(strnlen(text, len));
  // This guard also keeps len - 9 below from wrapping around.
  if (len < 9) return nullptr;
  const string_view t(text, len);
  for (const char *scheme : {"http://", "ftp://", "https://"}) {
    const size_t at = t.find(scheme);
    if (at != npos && at < len - 9) return text + at;
  }
  return nullptr;
}

// Only the first dot is examined: it must have a character on each side. "a.b" passes, while
// "localhost", ".com" and "a." do not.
int32 sd_url_check_host(const char *host) {
  if (!host) return -1;
  const char *dot = strchr(host, '.');
  if (!dot || dot == host || dot[1] == '\0') return -1;
  return 0;
}

// The steps run in a fixed order: read_scheme clears obj, read_query sets the has_query that
// cut_tail tests, and read_credentials moves rest to the host. On -1 obj may be partly filled. On
// success dir and file_name point into this very object, so a plain struct copy would still point
// at the original's path.
int32 sd_url_to_object(const char *url, uint32 len, URL_OBJECT *obj) {
  if (!url || !obj || len < 9 || len > uint32(URL_MAX_LEN)) return -1;
  UrlWork u;
  if (!copy_from_head(url, len, &u) || !read_scheme(&u, obj)) return -1;
  if (!read_query(&u, obj) || !read_credentials(&u, obj)) return -1;
  cut_tail(&u, obj);
  size_t path_at;
  if (!read_host_and_port(u, obj, &path_at)) return -1;
  return read_path(u, path_at, obj) ? 0 : -1;
}

int32 sd_url_object_set_path(URL_OBJECT *obj, const char *path, uint32 len) {
  if (!obj || !path || len < 1 || len > uint32(URL_MAX_LEN)) return -1;
  const size_t n = strnlen(path, len);
  if (n == 0) return -1;
  // path must not point into obj->path, which is cleared before the copy. Host, port and
  // credentials are left alone.
  memset(obj->path, 0, sizeof(obj->path));
  memcpy(obj->path, path, n);
  // The search starts at the second character, so a leading "?" is not taken for a query.
  const char *q = strchr(obj->path + 1, '?');
  obj->has_query = q != nullptr;
  SplitResult split = SPLIT_ALL_DIR;
  if (n > 1) {
    split = split_path(obj, q ? size_t(q - obj->path) : npos);
    if (split == SPLIT_FAIL) return -1;
  } else {
    // split_path clears the old directory itself; a one-character path skips it and needs this
    // instead.
    clear_dir(obj);
  }
  if (split == SPLIT_ALL_DIR) {
    clear_file_name(obj);
    obj->has_query = 0;
    // Unlike take_folder, this marks a folder as a page for every URL type, FTP included.
    set_suffix_html(obj);
  }
  return 0;
}

int32 url_object_decode_ex(const char *src, char *dst, uint32 size) {
  return url_decode_into(src, dst, size, false);
}

int32 url_object_decode(const char *src, char *dst, uint32 size) {
  return url_decode_into(src, dst, size, true);
}

// Existing escapes pass through unchanged and uncounted, so encoding twice adds nothing: "a b"
// becomes "a%20b" and then stays so. A stray "%" is escaped: "100%" becomes "100%25". Room for 3 *
// length + 1 bytes holds any result; with less, output stops before the first unit that does not
// fit.
int32 url_object_encode(const char *src, char *dst, uint32 size) {
  size_t n;
  if (!begin_coding(src, dst, size, &n)) return -1;
  size_t out = 0;
  int32 count = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8 c = uint8(src[i]);
    if (c == '%' && is_escape_at(src, i, n)) {
      if (out + 3 >= size) break;
      memcpy(dst + out, src + i, 3);
      out += 3;
      // The loop's own increment takes the third character of the escape.
      i += 2;
    } else if (c == '%' || kMustEscape.v[c]) {
      if (out + 3 >= size) break;
      dst[out] = '%';
      dst[out + 1] = kHexUpper[c >> 4];
      dst[out + 2] = kHexUpper[c & 15];
      out += 3;
      ++count;
    } else {
      if (out + 1 >= size) break;
      dst[out++] = char(c);
    }
  }
  return count;
}

int32 sd_string_to_low_case(char *text) {
  if (!text) return -1;
  for (; *text; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = char(*text - 'A' + 'a');
  }
  return 0;
}

// Lowers the caller's text in place, even when nothing matches. The match may be anywhere, not
// just at the end, which lets it find ".zip" in "/get.zip?x=1".
int32 sd_is_binary_file(char *text, char *suffix_out) {
  if (!text) return 0;
  sd_string_to_low_case(text);
  for (const char *postfix : postfixs) {
    if (strstr(text, postfix)) {
      if (suffix_out) strcpy(suffix_out, postfix);
      return 1;
    }
  }
  return 0;
}

int32 sd_get_file_suffix(URL_OBJECT *obj) {
  if (!obj) return -1;
  memset(obj->suffix, 0, sizeof(obj->suffix));
  obj->binary_suffix = 0;
  char decoded[kWorkSize];
  // With a query the name may sit in a parameter, so the whole decoded path is searched:
  // "/dl?file=a.zip" yields ".zip". If no known suffix turns up, the last dot part of the file
  // name is used as it stands, undecoded.
  if (obj->has_query) {
    if (url_object_decode_ex(obj->path, decoded, sizeof(decoded)) < 0) return 0;
    obj->binary_suffix = sd_is_binary_file(decoded, obj->suffix);
    if (!obj->binary_suffix && obj->file_name) {
      const string_view name(obj->file_name, obj->file_name_len);
      const size_t dot = dot_part(name);
      if (dot != npos) memcpy(obj->suffix, name.data() + dot, name.size() - dot);
    }
    return 0;
  }
  if (!obj->file_name) return 0;
  if (url_object_decode_ex(obj->file_name, decoded, sizeof(decoded)) < 0) return 0;
  const string_view name(decoded);
  const size_t dot = dot_part(name);
  if (dot != npos) memcpy(obj->suffix, name.data() + dot, name.size() - dot);
  // This lowers obj->suffix in place, so "a.ZIP" ends up with ".zip". Passing the field as
  // suffix_out too would copy text onto the buffer being searched.
  obj->binary_suffix = sd_is_binary_file(obj->suffix, nullptr);
  return 0;
}

// Joins base and suffix into name (URL_FILE_NAME_SIZE bytes), shortening the base so that both
// and the NUL fit: a server's URL decides both lengths.
static void join_name(char *name, string_view base, string_view suffix) {
  // base may be a view of name itself, so the result is built here before name is cleared.
  char joined[URL_FILE_NAME_SIZE];
  // An oversized suffix is dropped, which keeps the subtraction for room from wrapping. With
  // ".zip", room is 503 - 4 = 499.
  if (suffix.size() >= size_t(URL_FILE_NAME_SIZE)) suffix = string_view();
  const size_t room = URL_FILE_NAME_SIZE - 1 - suffix.size();
  if (base.size() > room) base = base.substr(0, room);
  base.copy(joined, base.size());
  suffix.copy(joined + base.size(), suffix.size());
  joined[base.size() + suffix.size()] = '\0';
  memset(name, 0, URL_FILE_NAME_SIZE);
  memcpy(name, joined, base.size() + suffix.size());
}

// Returns 0 when name is null, empty or cannot be decoded, leaving it unchanged, and 1 once it has
// been rewritten.
int32 sd_decode_file_name(char *name, const char *suffix) {
  if (!name || name[0] == '\0') return 0;
  char decoded[kWorkSize];
  if (url_object_decode_ex(name, decoded, sizeof(decoded)) < 0) return 0;
  string_view text(decoded);
  const size_t slash = text.rfind('/');
  if (slash != npos && text.size() - slash >= 3) text = text.substr(slash);
  text = text.substr(0, URL_FILE_NAME_SIZE - 1);
  // Parameters after a semicolon are dropped: "a.zip;v=1" becomes "a.zip".
  const size_t semicolon = text.find(';');
  if (semicolon != npos) text = text.substr(0, semicolon);

  const string_view want = suffix ? string_view(suffix) : string_view();
  const size_t dot = text.rfind('.');
  // The suffix is added unless the name already ends with it in any letter case: with ".pdf",
  // "a.PDF" stays and "report.v2" becomes "report.v2.pdf". A null suffix makes want empty, so
  // appending adds nothing.
  const bool append = dot == npos || dot == 0 || text.size() - dot < 3 ||
                      !equals_ignore_case(text.substr(dot), want);
  join_name(name, text, append ? want : string_view());
  return 1;
}

int32 sd_get_valid_name(char *name, char *suffix) {
  if (!name) return -1;
  static constexpr char kBad[] = "<>/\\|:\"*?\t\r\n";
  // The suffix is cleaned in place as well, so the caller's copy changes. A null suffix ends the
  // inner loop at once.
  for (char *t : {name, suffix}) {
    for (; t && *t; ++t) {
      if (strchr(kBad, *t)) *t = '_';
    }
  }
  const string_view base(name, strnlen(name, URL_FILE_NAME_SIZE - 1));
  const string_view want = suffix ? string_view(suffix) : string_view();
  const size_t dot = base.rfind('.');
  // A suffix of just "." or nothing is not worth adding, hence the minimum of two characters.
  const bool append = want.size() >= 2 && (dot == npos || !equals_ignore_case(base.substr(dot), want));
  join_name(name, base, append ? want : string_view());
  // "." and ".." would name the download folder or its parent once joined to it.
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    memcpy(name, kUnknownFileName, sizeof(kUnknownFileName));
  }
  return 0;
}

int32 sd_get_file_name_from_url(const char *url, uint32 len, char *name) {
  // A NUL before len is refused, so the caller must pass the exact text length or less.
  if (!url || !name || len == 0 || len > kWorkSize || strnlen(url, len) < len) return -1;
  URL_OBJECT obj;
  if (sd_url_to_object(url, len, &obj) != 0) return -1;
  memset(name, 0, URL_FILE_NAME_SIZE);
  if (obj.file_name && obj.file_name_len > 0) {
    // file_name has no NUL at its end when a query follows, so its length decides the copy; the
    // cleared buffer terminates it.
    memcpy(name, obj.file_name, obj.file_name_len < URL_FILE_NAME_SIZE - 1 ? obj.file_name_len
                                                                         : URL_FILE_NAME_SIZE - 1);
    // Character replacement runs only when decoding did nothing or the decoded name fails the
    // validity check.
    if (sd_decode_file_name(name, obj.suffix) == 0 || !sd_is_file_name_valid(name)) {
      sd_get_valid_name(name, obj.suffix);
    }
  } else {
    sd_snprintf(name, URL_FILE_NAME_SIZE, "%s.html", obj.host);
  }
  return 0;
}

int32 sd_is_url_has_user_name(const char *url) {
  if (!url) return 0;
  URL_OBJECT obj;
  // The bound is one above URL_MAX_LEN on purpose: a longer URL measures 1024 and is refused by
  // the parser instead of being cut. A URL that does not parse counts as having no user name.
  if (sd_url_to_object(url, uint32(strnlen(url, kWorkSize)), &obj) != 0) return 0;
  return obj.user_name[0] != '\0';
}

int32 url_object_to_noauth_decode_string(const char *url, char *out, uint32 size) {
  if (!url || !out || size < kWorkSize) return -1;
  URL_OBJECT obj;
  if (sd_url_to_object(url, uint32(strnlen(url, kWorkSize)), &obj) != 0) return -1;
  memset(out, 0, size);
  int32 written = sd_snprintf(out, int32(kWorkSize), "%s%s", g_url_type[obj.type].text, obj.host);
  if (uint32(obj.port) != g_url_type[obj.type].default_port) {
    written += sd_snprintf(out + written, int32(kWorkSize) - written, ":%u", uint32(obj.port));
  }
  // The path is decoded straight behind the host and port. The decoder clears only the room it is
  // given, so the text before it survives; if that room is shorter than the path, the call fails
  // and out is emptied.
  const int32 decoded = url_object_decode(obj.path, out + written, kWorkSize - uint32(written));
  if (decoded < 0) {
    memset(out, 0, size);
    return -1;
  }
  size_t end = strlen(out);
  while (end > 0 && is_trailing_space(out[end - 1])) out[--end] = '\0';
  if (strcmp(out, url) == 0) return 0;
  return decoded > 0 ? decoded : 1;
}

int32 url_object_to_noauth_string(const char *url, char *out, uint32 size) {
  if (!url || !out || size == 0) return -1;
  const uint32 n = uint32(strnlen(url, kWorkSize));
  URL_OBJECT obj;
  if (sd_url_to_object(url, n, &obj) != 0) return -1;
  const string_view w(url, n);
  // Offsets are taken in the caller's text, so anything before the scheme is kept in the result.
  // The head cannot be null here because the same text has just parsed.
  const size_t rest = size_t(sd_find_url_head(url, n) - url) + strlen(g_url_type[obj.type].text);
  size_t cred_len = 0, host_at = 0;
  // The parsed object keeps no offsets, so the credentials are located again in the original text.
  const int32 cred = find_credentials(w, rest, &cred_len, &host_at);
  const size_t cut = cred > 0 ? host_at : 0;
  if (n - cut >= size) return -1;
  memcpy(out, url, rest);
  memcpy(out + rest, url + rest + cut, n - rest - cut);
  out[n - cut] = '\0';
  return cred > 0 ? 1 : 0;
}

int32 sd_parse_dulmar_vod_url(const char *url, uint32 len, uint8 gcid[20], uint8 cid[20],
                              uint64 *size, char *name) {
  if (!url || !gcid || !cid || !size || !name) return -1;
  const string_view w(url, strnlen(url, len));
  if (w.substr(0, 7) != "http://") return -1;
  size_t pos = 7;
  // Takes the text up to the next "/" and moves pos past it. It fails when no "/" follows or the
  // field is too long; an empty field is accepted here.
  auto next_field = [&](size_t max_len, string_view *field) {
    const size_t end = w.find('/', pos);
    if (end == npos || end - pos > max_len) return false;
    *field = w.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  string_view host, extra, gcid_text, cid_text, size_text;
  if (!next_field(127, &host) || !next_field(255, &extra)) return -1;
  char id[41];
  for (auto [text, out] : {std::pair{&gcid_text, gcid}, std::pair{&cid_text, cid}}) {
    if (!next_field(40, text)) return -1;
    // Cleared for each id, so a field shorter than 40 characters is still terminated and nothing
    // remains of the previous one.
    memset(id, 0, sizeof(id));
    memcpy(id, text->data(), text->size());
    const int32 ret = sd_string_to_cid(id, out);
    if (ret != 0) return ret;
  }
  if (!next_field(40, &size_text)) return -1;
  // The size is hexadecimal and ends at the first other character: "1F4" gives 500. If the field
  // does not start with a hex digit, *size keeps the caller's value.
  if (!size_text.empty() && kHex.v[uint8(size_text[0])] >= 0) {
    uint64 v = 0;
    for (size_t i = 0; i < size_text.size() && kHex.v[uint8(size_text[i])] >= 0; ++i) {
      v = v << 4 | uint64(kHex.v[uint8(size_text[i])]);
    }
    *size = v;
  }
  const string_view file = w.substr(w.rfind('/') + 1);
  if (file.empty()) return -1;
  // At most 503 characters are copied, so name needs 504 bytes.
  const size_t copy = file.size() < 503 ? file.size() : 503;
  memcpy(name, file.data(), copy);
  name[copy] = '\0';
  return 0;
}

int32 sd_get_cid_filesize_from_lan_url(const char *url, uint8 cid[20], uint64 *size) {
  if (!url || !cid || !size) return -1;
  const string_view w(url);
  const size_t slash = w.rfind('/');
  const string_view seg = slash == npos ? w : w.substr(slash + 1);
  // The last segment must be a 40-character id, "_", the size, then a dot and extension. With
  // "_1048576.mp4" after the id, the dot is at 48 and the size text has 48 - 41 = 7 characters.
  if (seg.size() < 41 || seg[40] != '_') return -1;
  const size_t dot = seg.find('.', 41);
  if (dot == npos) return -1;
  if (equals_ignore_case(seg.substr(dot), ".png")) return -1;
  // Decoded into a local first, so cid and size stay untouched unless both parts convert.
  uint8 id[20];
  if (sd_string_to_cid(seg.data(), id) != 0) return -1;
  uint64 value = 0;
  if (sd_str_to_u64(seg.data() + 41, uint32(dot - 41), &value) != SUCCESS) return -1;
  memcpy(cid, id, sizeof(id));
  *size = value;
  return 0;
}

// The shift-and-fold scheme known as the ELF hash, with bytes taken as signed and the top bit
// cleared at the end.
int32 sd_get_url_hash_value(const char *text, uint32 len, uint32 *hash) {
  if (!text || !hash || len == 0 || strnlen(text, len) < len) return -1;
  uint32 h = 0;
  for (uint32 i = 0; i < len; ++i) {
    // The int8 cast makes the result the same whether char is signed or not. Bytes from 0x80 up
    // count as negative and borrow from the higher bits, so replacing it with an unsigned byte
    // would change existing hashes.
    h = (h << 4) + uint32(int32(int8(text[i])));
    const uint32 g = h & 0xF0000000u;
    // The top four bits are folded into bits 4..7 and cleared, so the next shift loses nothing. A
    // first byte of 0xFF gives 0xFFFFFFFF, which folds to 0x0FFFFF0F.
    if (g) h = (h ^ (g >> 24)) & ~g;
  }
  *hash = h & 0x7FFFFFFFu;
  return 0;
}

int32 sd_get_url_sum(const char *text, uint32 len, int32 *sum) {
  if (!text || !sum || len == 0 || strnlen(text, len) < len) return -1;
  int32 s = 0;
  // Bytes are added as signed values, so 0xFF lowers the sum by 1.
  for (uint32 i = 0; i < len; ++i) s += int8(text[i]);
  *sum = s;
  return 0;
}

int32 sd_check_if_in_nat_host(const char *host) {
  uint32 addr = 0;
  // A host that sd_inet_aton does not accept as an address yields 0, the same answer as an address
  // outside the NAT ranges.
  if (!host || sd_inet_aton(host, &addr) != SUCCESS) return 0;
  return sd_is_in_nat(addr) ? 1 : 0;
}

int32 sd_check_if_in_nat_url(const char *url) {
  if (!url) return 0;
  URL_OBJECT obj;
  // A URL that does not parse also yields 0, so 0 does not prove that the host is public.
  if (sd_url_to_object(url, uint32(strnlen(url, kWorkSize)), &obj) != 0) return 0;
  return sd_check_if_in_nat_host(obj.host);
}
