// Resources live in their own slab. Redirect targets and cookies follow browsers: a relative
// Location resolves against the URL the request went to, and Cookie lines go only to their owner.
#include "transfer/http/http_resource.h"

#include <cstring>
#include <string_view>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/net/sd_socket.h"
#include "platform/text/sd_string.h"

namespace {

using sv = std::string_view;
constexpr size_t npos = sv::npos;

// Created by init_http_resource_module, or by the first http_resource_create if that was not
// called. Every HTTP_RESOURCE record comes from it and goes back to it.
SLAB *g_resource_slab = nullptr;
// One buffer for the whole module: each successful http_resource_get_dynamic_path call overwrites
// the previous result.
char g_dynamic_path[HTTP_DYNAMIC_PATH_SIZE];
SOCKET g_http_server_socket = INVALID_SOCKET;

// Folds ASCII letters only and does not depend on the locale.
char _lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool _istarts(sv text, sv prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (_lower(text[i]) != _lower(prefix[i])) return false;
  }
  return true;
}

// With equal sizes, a matching prefix is the whole text.
bool _iequal(sv a, sv b) { return a.size() == b.size() && _istarts(a, b); }

// Clears the pointer after freeing, so a second call on the same field does nothing.
void _free_text(char **text) {
  if (*text) sd_free(*text);
  *text = nullptr;
}

// Copies exactly len bytes, then the optional tail, then a NUL. The caller owns the copy; *out is
// written only on success.
int32 _dup_text(const char *text, uint32 len, const char *tail, char **out) {
  uint32 tail_len = tail ? uint32(sd_strlen(tail)) : 0;
  char *copy = nullptr;
  SD_CHECK(sd_malloc(len + tail_len + 1, reinterpret_cast<void **>(&copy)));
  sd_memcpy(copy, text, len);
  if (tail_len) sd_memcpy(copy + len, tail, tail_len);
  copy[len + tail_len] = '\0';
  *out = copy;
  return SUCCESS;
}

// dir and file_name point into the record that holds them.
void _copy_url(URL_OBJECT *dst, const URL_OBJECT *src) {
  // The byte copy leaves dir and file_name pointing into src, so both are rebased by their offset:
  // src->path + 5 becomes dst->path + 5. A plain struct assignment would leave them tied to the
  // source record.
  sd_memcpy(dst, src, sizeof(*dst));
  dst->dir = src->dir ? dst->path + (src->dir - src->path) : nullptr;
  dst->file_name = src->file_name ? dst->path + (src->file_name - src->path) : nullptr;
}

// Once a redirect is stored it becomes the base, so in a chain of relative redirects each one
// resolves against the one before.
const URL_OBJECT *_url_in_use(const HTTP_RESOURCE *res) {
  return res->_redirect_url ? res->_redirect_url : &res->_url;
}

bool _is_dotted_ip(sv host) {
  if (host.empty()) return false;
  for (char c : host) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

bool _host_matches(const HTTP_RESOURCE *res, sv host) {
  sv owner(res->_cookie_host);
  if (_iequal(host, owner)) return true;
  // Past this line host is longer than owner, so the index below cannot wrap. With owner
  // "example.com", "a.example.com" has its dot at 13 - 11 - 1 = 1 and matches, while
  // "badexample.com" has 'd' at index 2 and does not.
  if (!res->_cookie_domain || _is_dotted_ip(host) || host.size() <= owner.size()) return false;
  sv tail = host.substr(host.size() - owner.size());
  return host[host.size() - owner.size() - 1] == '.' && _iequal(tail, owner);
}

// Stores the owner in lower case, cut to 127 bytes so that the NUL fits.
void _set_owner(HTTP_RESOURCE *res, sv host, BOOL domain) {
  size_t n = host.size() < HTTP_COOKIE_HOST_SIZE - 1 ? host.size() : HTTP_COOKIE_HOST_SIZE - 1;
  for (size_t i = 0; i < n; ++i) res->_cookie_host[i] = _lower(host[i]);
  res->_cookie_host[n] = '\0';
  res->_cookie_domain = domain;
}

// The text less every line that begins with "Cookie:"; null when nothing is left.
int32 _strip_cookie_lines(const char *text, char **out) {
  *out = nullptr;
  sv all(text);
  char *copy = nullptr;
  // Lines are only removed, so the input's size plus a NUL is enough for any result.
  SD_CHECK(sd_malloc(uint32(all.size()) + 1, reinterpret_cast<void **>(&copy)));
  size_t written = 0;
  size_t from = 0;
  while (from < all.size()) {
    size_t lf = all.find('\n', from);
    // A line keeps its '\n'; the last one may have none and then runs to the end. "X-A:
    // 1\r\nCookie: a=b\r\n" leaves "X-A: 1\r\n".
    size_t end = lf == npos ? all.size() : lf + 1;
    sv line = all.substr(from, end - from);
    if (!_istarts(line, "Cookie:")) {
      sd_memcpy(copy + written, line.data(), uint32(line.size()));
      written += line.size();
    }
    from = end;
  }
  if (written == 0) {
    sd_free(copy);
    return SUCCESS;
  }
  copy[written] = '\0';
  *out = copy;
  return SUCCESS;
}

// Replaces both stored texts; null or empty input just clears them. The old texts are freed before
// the copy is made, so text must not point into them.
int32 _store_cookies(HTTP_RESOURCE *res, const char *text, uint32 len) {
  _free_text(&res->_cookie);
  _free_text(&res->_cookie_elsewhere);
  if (!text || len == 0) return SUCCESS;
  // Requests send this text as it stands, so a missing line end is added: "Cookie: a=1" is stored
  // with CRLF after it.
  SD_CHECK(_dup_text(text, len, text[len - 1] == '\n' ? nullptr : "\r\n", &res->_cookie));
  int32 ret = _strip_cookie_lines(res->_cookie, &res->_cookie_elsewhere);
  // The two texts are kept as a pair: if the stripped one cannot be made, the full one goes too.
  if (ret != SUCCESS) _free_text(&res->_cookie);
  return sd_pass_err(ret);
}

// The Domain attribute's value, its leading dot dropped; empty when there is none.
sv _domain_attribute(sv cookie) {
  size_t at = 0;
  // The search starts at the first ';', so the cookie's own name=value pair is not taken for an
  // attribute. "Cookie: a=1; Path=/; Domain=.example.com" gives "example.com".
  while ((at = cookie.find(';', at)) != npos) {
    ++at;
    while (at < cookie.size() && (cookie[at] == ' ' || cookie[at] == '\t')) ++at;
    if (!_istarts(cookie.substr(at), "domain=")) continue;
    sv value = cookie.substr(at + 7);
    size_t stop = value.find_first_of(";\r\n");
    if (stop != npos) value = value.substr(0, stop);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    while (!value.empty() && value.front() == '.') value.remove_prefix(1);
    return value;
  }
  return sv();
}

// RFC 3986 dot-segment removal on a path that starts with '/'.
bool _remove_dot_segments(sv path, char *out, size_t size) {
  size_t len = 0;
  size_t i = 0;
  // i stands on a '/' at each turn and the segment runs to the next one. "/a/b/../c" builds "/a",
  // then "/a/b", is cut back to "/a" and ends as "/a/c".
  while (i < path.size()) {
    size_t j = path.find('/', i + 1);
    if (j == npos) j = path.size();
    sv seg = path.substr(i + 1, j - i - 1);
    bool last = j == path.size();
    if (seg == "." || seg == "..") {
      if (seg == "..") {
        while (len > 0 && out[len - 1] != '/') --len;
        // Drops the slash in front of the removed segment as well. At the root there is nothing to
        // drop, so "/../x" gives "/x".
        if (len > 0) --len;
      }
      // A closing dot segment names a directory, so its slash stays: "/a/b/.." gives "/a/".
      if (last) {
        if (len + 1 >= size) return false;
        out[len++] = '/';
      }
    } else {
      if (len + 1 + seg.size() >= size) return false;
      out[len++] = '/';
      sd_memcpy(out + len, seg.data(), uint32(seg.size()));
      len += seg.size();
    }
    i = j;
  }
  // Only an empty path gets here with nothing written.
  if (len == 0) out[len++] = '/';
  out[len] = '\0';
  return true;
}

// Adds text only if it fits together with its NUL; otherwise it returns false and leaves out and
// *len as they were.
bool _append(char *out, size_t size, size_t *len, sv text) {
  if (*len + text.size() >= size) return false;
  sd_memcpy(out + *len, text.data(), uint32(text.size()));
  *len += text.size();
  out[*len] = '\0';
  return true;
}

// A relative reference resolved against the path (with its query) of the URL in use.
bool _resolve_relative(sv base, sv ref, char *out, size_t size) {
  sv base_path = base.substr(0, base.find('?'));
  size_t len = 0;
  out[0] = '\0';
  // front() needs a non-empty ref, which _redirect_path ensures. A bare query replaces the old
  // one: "?b=2" against "/a/x?c=1" gives "/a/x?b=2".
  if (ref.front() == '?') return _append(out, size, &len, base_path) && _append(out, size, &len, ref);
  if (ref.front() == '#') return _append(out, size, &len, base) && _append(out, size, &len, ref);
  char merged[URL_MAX_LEN + 1];
  size_t mlen = 0;
  merged[0] = '\0';
  size_t slash = base_path.rfind('/');
  // The reference replaces what follows the last slash of the base. "../y?z=2" against
  // "/a/b/x?q=1" merges to "/a/b/../y?z=2" and ends as "/a/y?z=2".
  sv dir = slash == npos ? sv("/") : base_path.substr(0, slash + 1);
  if (!_append(merged, sizeof(merged), &mlen, dir) || !_append(merged, sizeof(merged), &mlen, ref)) return false;
  sv all(merged, mlen);
  // The query or fragment is split off first, so dots and slashes inside it are not treated as
  // path segments.
  size_t rest = all.find_first_of("?#");
  sv path = all.substr(0, rest);
  if (!_remove_dot_segments(path, out, size)) return false;
  len = size_t(sd_strlen(out));
  return rest == npos || _append(out, size, &len, all.substr(rest));
}

// The new path for a Location text that is not a full URL, or false.
bool _redirect_path(const HTTP_RESOURCE *res, sv text, char *out, size_t size) {
  if (text.empty() || text.find("://") != npos) return false;
  size_t first_slash = text.find('/');
  sv prefix = text.substr(0, first_slash);
  // A text that starts with '/' or has a colon before its first slash supplies the path from that
  // slash on, without dot removal. Other texts are resolved against the URL in use.
  bool part_rule = text.front() == '/' || prefix.find(':') != npos;
  if (!part_rule) return _resolve_relative(_url_in_use(res)->path, text, out, size);
  size_t last_slash = text.rfind('/');
  bool slash_not_last = first_slash != npos && (first_slash + 1 < text.size() || last_slash + 1 < text.size());
  if (!slash_not_last) return false;
  sv path = text.substr(first_slash);
  size_t len = 0;
  out[0] = '\0';
  return _append(out, size, &len, path);
}

// Copies name (len bytes) into work, decodes it with suffix, and checks it; true when valid.
bool _decoded_valid(sv name, const char *suffix, char *work) {
  if (name.empty()) return false;
  size_t n = name.size() < URL_FILE_NAME_SIZE - 1 ? name.size() : URL_FILE_NAME_SIZE - 1;
  // The zero fill ends the copied name, which is cut to leave room for at least one NUL. Decoding
  // then works in place.
  sd_memset(work, 0, URL_FILE_NAME_SIZE);
  sd_memcpy(work, name.data(), uint32(n));
  return sd_decode_file_name(work, suffix) == 1 && sd_is_file_name_valid(work);
}

// All or nothing: a name that does not fit with its NUL is refused rather than cut.
BOOL _give_name(const char *work, char *buffer, uint32 size) {
  uint32 n = uint32(sd_strlen(work));
  if (n + 1 > size) return FALSE;
  sd_memcpy(buffer, work, n + 1);
  return TRUE;
}

// The name is a slice of the path and may have the query right behind it, so its length counts,
// not a NUL.
sv _file_name_of(const URL_OBJECT *url) {
  return url->file_name ? sv(url->file_name, url->file_name_len) : sv();
}

}  // namespace

// Null gives FALSE, so callers must test for null themselves.
BOOL http_path_has_line_break(const char *text, uint32 len) {
  if (!text) return FALSE;
  // A text may be handed with its terminating NULs counted; a NUL with text after it is a break.
  const uint32 n = uint32(strnlen(text, len));
  for (uint32 i = 0; i < n; ++i) {
    if (text[i] == '\r' || text[i] == '\n') return TRUE;
  }
  for (uint32 i = n; i < len; ++i) {
    if (text[i] != '\0') return TRUE;
  }
  return FALSE;
}

int32 init_http_resource_module(void) {
  if (g_resource_slab) return SUCCESS;
  return sd_pass_err(mpool_create_slab(sizeof(HTTP_RESOURCE), HTTP_RESOURCE_SLAB, 0, &g_resource_slab));
}

// Resources must be destroyed first, since http_resource_destroy returns their records to this
// slab. The pointer is cleared even when destroying the slab fails, so a later init makes a new
// one.
int32 uninit_http_resource_module(void) {
  if (!g_resource_slab) return SUCCESS;
  int32 ret = mpool_destory_slab(g_resource_slab);
  g_resource_slab = nullptr;
  return sd_pass_err(ret);
}

// The URL is checked before anything is allocated, so a bad one costs nothing. On success the
// caller owns the resource and ends it with http_resource_destroy.
int32 http_resource_create(const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len,
                           BOOL is_origin, HTTP_RESOURCE **resource) {
  if (!resource) return INVALID_ARGUMENT;
  if (!url || url_len < 1 || url_len > uint32(URL_MAX_LEN) || http_path_has_line_break(url, url_len)) {
    return HTTP_ERR_BAD_URL;
  }
  URL_OBJECT parsed;
  if (sd_url_to_object(url, url_len, &parsed) != 0) return HTTP_ERR_BAD_URL;
  if (parsed.type != URL_TYPE_HTTP && parsed.type != URL_TYPE_HTTPS) return HTTP_ERR_BAD_URL;
  if (!g_resource_slab) SD_CHECK(init_http_resource_module());

  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_resource_slab, &slip));
  HTTP_RESOURCE *res = static_cast<HTTP_RESOURCE *>(slip);
  // Leaves all owned pointers null, which http_resource_destroy relies on for texts that were
  // never set.
  sd_memset(res, 0, sizeof(*res));
  _copy_url(&res->_url, &parsed);
  URL_OBJECT ref;
  // A referrer that does not parse is dropped and creation goes on; only a failed copy stops it.
  if (ref_url && ref_url_len > 0 && sd_url_to_object(ref_url, ref_url_len, &ref) == 0) {
    int32 ret = _dup_text(ref_url, uint32(strnlen(ref_url, ref_url_len)), nullptr, &res->_ref_url);
    if (ret != SUCCESS) {
      mpool_free_slip(g_resource_slab, res);
      return sd_pass_err(ret);
    }
  }
  // Runs after the last step that can fail, so the error path above has only the slip to give
  // back.
  init_resource_info(&res->_base, HTTP_RESOURCE_TYPE);
  // Ranges and keep-alive are assumed from the start, before any response has been seen.
  res->_is_support_range = TRUE;
  res->_is_keep_alive = TRUE;
  res->_is_origin = is_origin;
  if (is_origin) set_resource_level(&res->_base, RESOURCE_SERVER_LEVEL);
  _set_owner(res, res->_url.host, FALSE);
  *resource = res;
  return SUCCESS;
}

// Frees the owned texts and the redirect record, then ends the base before its memory returns to
// the slab. The caller's pointer is cleared.
int32 http_resource_destroy(HTTP_RESOURCE **resource) {
  if (!resource || !*resource) return INVALID_ARGUMENT;
  HTTP_RESOURCE *res = *resource;
  _free_text(&res->_cookie);
  _free_text(&res->_cookie_elsewhere);
  _free_text(&res->_ref_url);
  _free_text(&res->_server_return_name);
  if (res->_redirect_url) sd_free(res->_redirect_url);
  uninit_resource_info(&res->_base);
  mpool_free_slip(g_resource_slab, res);
  *resource = nullptr;
  return SUCCESS;
}

URL_OBJECT *http_resource_get_url_object(HTTP_RESOURCE *res) {
  if (!res || res->_url.host[0] == '\0') return nullptr;
  return &res->_url;
}

URL_OBJECT *http_resource_get_redirect_url_object(HTTP_RESOURCE *res) {
  return res ? res->_redirect_url : nullptr;
}

// Accepts a full URL or a reference to resolve. The result is put together in a local record, so a
// refused Location leaves the earlier redirect in place.
int32 http_resource_set_redirect_url(HTTP_RESOURCE *res, const char *text, uint32 len) {
  if (!res || !text || len == 0 || len > uint32(URL_MAX_LEN) || http_path_has_line_break(text, len)) {
    return HTTP_ERR_BAD_REDIRECT;
  }
  URL_OBJECT target;
  // Only a text that begins with its scheme is a full URL: one named inside a query is not the
  // target (and, holding "://", is refused below).
  const bool full = sd_find_url_head(text, len) == text && sd_url_to_object(text, len, &target) == 0;
  if (!full) {
    char path[URL_MAX_LEN + 1];
    if (!_redirect_path(res, sv(text, len), path, sizeof(path))) return HTTP_ERR_BAD_REDIRECT;
    // Starts from the whole URL in use and replaces only its path, so the new target stays on the
    // same host and port.
    _copy_url(&target, _url_in_use(res));
    if (sd_url_object_set_path(&target, path, uint32(sd_strlen(path))) != 0) return HTTP_ERR_BAD_REDIRECT;
  }
  // The record is allocated once and overwritten by later redirects, so a pointer from
  // http_resource_get_redirect_url_object then shows the new target.
  if (!res->_redirect_url) {
    SD_CHECK(sd_malloc(sizeof(URL_OBJECT), reinterpret_cast<void **>(&res->_redirect_url)));
  }
  _copy_url(res->_redirect_url, &target);
  return SUCCESS;
}

const char *http_resource_get_dynamic_path(HTTP_RESOURCE *res) {
  if (!res || !res->_url.has_query) return nullptr;
  sv path(res->_url.path);
  // Slashes inside the query must not count, so it is cut off first: "/d/get.php?id=7" gives
  // "/d/". A directory of 512 or more characters gives null.
  sv before = path.substr(0, path.find('?'));
  size_t slash = before.rfind('/');
  if (slash == npos || slash + 1 >= HTTP_DYNAMIC_PATH_SIZE) return nullptr;
  sd_memcpy(g_dynamic_path, before.data(), uint32(slash + 1));
  g_dynamic_path[slash + 1] = '\0';
  return g_dynamic_path;
}

const char *http_resource_get_ref_url(HTTP_RESOURCE *res) { return res ? res->_ref_url : nullptr; }

int32 http_resource_set_server_return_file_name(HTTP_RESOURCE *res, const char *text, uint32 len) {
  if (!res || !text) return INVALID_ARGUMENT;
  uint32 n = uint32(strnlen(text, len));
  if (n > HTTP_SERVER_NAME_MAX) n = HTTP_SERVER_NAME_MAX;
  char *copy = nullptr;
  // The copy is made before the old name is freed, so a failed allocation keeps the old name.
  SD_CHECK(_dup_text(text, n, nullptr, &copy));
  _free_text(&res->_server_return_name);
  res->_server_return_name = copy;
  return SUCCESS;
}

// Tries the names in turn: the server's, the redirect target's, then the URL's own, each only with
// a binary suffix. force then allows names without one. FALSE means no usable name or a buffer too
// small for it.
BOOL http_resource_get_file_name(HTTP_RESOURCE *res, char *buffer, uint32 size, BOOL force) {
  if (!res || !buffer || size == 0) return FALSE;
  char work[URL_FILE_NAME_SIZE];
  char suffix[16] = {0};
  const char *server = res->_server_return_name;
  if (server && server[0]) {
    sv name(server);
    size_t dot = name.rfind('.');
    // The suffix with its dot must leave room for a NUL in 16 bytes, so at most 15 characters
    // count.
    if (dot != npos && name.size() - dot < sizeof(suffix)) {
      char tail[16] = {0};
      sd_memcpy(tail, name.data() + dot, uint32(name.size() - dot));
      if (sd_is_binary_file(tail, suffix) && _decoded_valid(name, suffix, work)) {
        return _give_name(work, buffer, size);
      }
    }
  } else if (res->_redirect_url && res->_redirect_url->binary_suffix && !res->_redirect_url->has_query &&
             res->_url.has_query) {
    // Covers a query URL that leads to a plain file: "/get?id=7" redirected to "/files/setup.exe"
    // can give "setup.exe". If this name fails or does not fit, the URL's own name is still tried.
    if (_decoded_valid(_file_name_of(res->_redirect_url), res->_redirect_url->suffix, work) &&
        _give_name(work, buffer, size)) {
      return TRUE;
    }
  }
  if (res->_url.binary_suffix && _decoded_valid(_file_name_of(&res->_url), res->_url.suffix, work)) {
    return _give_name(work, buffer, size);
  }
  if (!force) return FALSE;
  if (server && server[0]) {
    if (!_decoded_valid(server, nullptr, work)) return FALSE;
  } else if (res->_url.file_name) {
    if (!_decoded_valid(_file_name_of(&res->_url), res->_url.suffix, work)) return FALSE;
  } else {
    // With no name at all the host supplies one: "example.com" gives "example.com.html".
    char host_name[URL_FILE_NAME_SIZE];
    sd_snprintf(host_name, sizeof(host_name), "%s.html", res->_url.host);
    if (!_decoded_valid(host_name, nullptr, work)) return FALSE;
  }
  return _give_name(work, buffer, size);
}

// Null or empty text clears the stored lines. The owner goes back to the resource's own host, even
// if a response had set another.
int32 http_resource_set_cookies(HTTP_RESOURCE *res, const char *text, uint32 len) {
  if (!res) return INVALID_ARGUMENT;
  uint32 n = text ? uint32(strnlen(text, len)) : 0;
  SD_CHECK(_store_cookies(res, text, n));
  _set_owner(res, res->_url.host, FALSE);
  return SUCCESS;
}

int32 http_resource_set_response_cookies(HTTP_RESOURCE *res, const char *text, uint32 len,
                                         const char *answering_host) {
  if (!res || !answering_host) return INVALID_ARGUMENT;
  uint32 n = text ? uint32(strnlen(text, len)) : 0;
  sv host(answering_host);
  sv domain = _domain_attribute(sv(text ? text : "", n));
  BOOL by_domain = FALSE;
  if (!domain.empty()) {
    // The domain must equal the host or be a suffix of it that begins after a dot. For host
    // "dl.example.com", "example.com" is accepted and "other.com" is not; a refusal leaves the
    // stored lines and owner alone.
    bool covers = _iequal(host, domain) ||
                  (!_is_dotted_ip(host) && host.size() > domain.size() &&
                   host[host.size() - domain.size() - 1] == '.' &&
                   _iequal(host.substr(host.size() - domain.size()), domain));
    if (!covers) return SUCCESS;
    // False only when the Domain repeats an IP address host; the cookie then stays with that exact
    // host.
    by_domain = !_iequal(host, domain) || !_is_dotted_ip(host);
  }
  // A local copy, so _set_owner does not read from the record it is writing to.
  char owner[HTTP_COOKIE_HOST_SIZE];
  size_t olen = (by_domain ? domain : host).size();
  if (olen >= sizeof(owner)) olen = sizeof(owner) - 1;
  sd_memcpy(owner, (by_domain ? domain : host).data(), uint32(olen));
  owner[olen] = '\0';
  // Only name=value goes back: Path, Expires, Domain and the flags are for the receiver.
  sv pair(text ? text : "", n);
  // "Cookie: a=1; Path=/; HttpOnly" becomes "Cookie: a=1"; _store_cookies adds the CRLF.
  pair = pair.substr(0, pair.find_first_of(";\r\n"));
  while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
  SD_CHECK(_store_cookies(res, pair.data(), uint32(pair.size())));
  _set_owner(res, owner, by_domain);
  return SUCCESS;
}

const char *http_resource_get_cookies(HTTP_RESOURCE *res) { return res ? res->_cookie : nullptr; }

const char *http_resource_get_cookies_for_host(HTTP_RESOURCE *res, const char *host) {
  if (!res || !res->_cookie) return nullptr;
  // A null host counts as a foreign one and gets the text without Cookie lines, which is null when
  // there were no others.
  if (host && _host_matches(res, host)) return res->_cookie;
  return res->_cookie_elsewhere;
}

// A length above zero also marks the resource as a POST; setting it back to 0 does not remove that
// mark.
int32 http_resource_set_post_content_len(HTTP_RESOURCE *res, uint64 len) {
  if (!res) return INVALID_ARGUMENT;
  res->_post_content_len = len;
  if (len != 0) res->_is_post = TRUE;
  return SUCCESS;
}

uint64 http_resource_get_post_content_len(HTTP_RESOURCE *res) { return res ? res->_post_content_len : 0; }

int32 http_resource_set_gzip(HTTP_RESOURCE *res, BOOL on) {
  if (!res) return INVALID_ARGUMENT;
  res->_accept_gzip = on;
  return SUCCESS;
}

BOOL http_resource_get_gzip(HTTP_RESOURCE *res) { return res ? res->_accept_gzip : FALSE; }

int32 http_resource_set_send_gzip(HTTP_RESOURCE *res, BOOL on) {
  if (!res) return INVALID_ARGUMENT;
  res->_send_gzip = on;
  return SUCCESS;
}

BOOL http_resource_get_send_gzip(HTTP_RESOURCE *res) { return res ? res->_send_gzip : FALSE; }

int32 http_resource_set_quarn(HTTP_RESOURCE *res, BOOL on) {
  if (!res) return INVALID_ARGUMENT;
  res->_is_quarn = on;
  return SUCCESS;
}

BOOL http_resource_is_quarn(HTTP_RESOURCE *res) { return res ? res->_is_quarn : FALSE; }

// TRUE from creation on until the field is changed; a null resource reads as FALSE.
BOOL http_resource_is_support_range(HTTP_RESOURCE *res) { return res ? res->_is_support_range : FALSE; }

int32 http_resource_set_last_modified(HTTP_RESOURCE *, const char *, uint32) { return SUCCESS; }

int32 force_close_http_server_module_res(void) {
  g_http_server_socket = INVALID_SOCKET;
  return SUCCESS;
}
