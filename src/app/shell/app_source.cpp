// Play requests made where a text enters the application.
#include "app/shell/app_source.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/core/host_app.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"

namespace {

// Turns an argument or a URL into a play request with its text, title and source. Both entry
// points classify the text and take one of three routes: network addresses keep their URL, file
// URLs are decoded to a path, and the rest is treated as a local path. An argument is first looked
// up in the file system, a URL is not. app_url_title stands apart and derives a display name from
// a URL.
void _file_request(std::string path, APP_PLAY_REQUEST *out) {
  out->text = std::move(path);
  const size_t slash = out->text.rfind('/');
  // The title is the last path component: "/media/a.mkv" gives "a.mkv".
  out->title = slash == std::string::npos ? out->text : out->text.substr(slash + 1);
  media_source_of_path(out->text.c_str(), &out->source);
}

}  // namespace

BOOL app_source_is_network_url(const char *text) {
  MEDIA_SOURCE source;
  media_source_classify(text, &source);
  return media_source_is_network(&source);
}

namespace {

// A network address as it stands but for its scheme, which the readers after the entry know only in
// lower case.
void _network_request(const char *url, APP_PLAY_REQUEST *out) {
  out->text = url;
  media_source_lower_scheme(out->text.data());
  out->title.clear();
}

// The path a "file://" URL names, its %-escapes decoded once: "file:///p" and "file://localhost/p"
// are local; a file on another host is no request.
int32 _file_url_request(const char *url, const MEDIA_SOURCE &source, APP_PLAY_REQUEST *out) {
  const char *encoded = media_source_body(&source, url);
  // Ten characters are compared but nine skipped, so the slash stays: "localhost/p" becomes "/p".
  if (strncasecmp(encoded, "localhost/", 10) == 0) encoded += 9;
  if (encoded[0] != '/') return INVALID_ARGUMENT;
  std::vector<char> path(strlen(encoded) + 1);
  if (url_object_decode_ex(encoded, path.data(), uint32(path.size())) < 0 || path[0] == '\0') return INVALID_ARGUMENT;
  _file_request(path.data(), out);
  return SUCCESS;
}

}  // namespace

int32 app_play_request_of_argument(const char *argument, APP_PLAY_REQUEST *out) {
  if (argument == nullptr || argument[0] == '\0' || out == nullptr) return INVALID_ARGUMENT;
  struct stat st;
  // An existing file wins over any reading as a URL, even when its name looks like one.
  if (stat(argument, &st) != 0) {
    MEDIA_SOURCE source;
    media_source_classify(argument, &source);
    if (media_source_is_network(&source)) {
      out->source = source;
      _network_request(argument, out);
      return SUCCESS;
    }
    if (source.body != 0) return _file_url_request(argument, source, out);
  }
  // A plain name that does not exist also gets here; stat only decides whether the URL routes are
  // tried.
  std::string path;
  if (const int32 ret = host_absolute_path(argument, &path); ret != SUCCESS) return ret;
  _file_request(std::move(path), out);
  return SUCCESS;
}

int32 app_play_request_of_url(const char *url, APP_PLAY_REQUEST *out) {
  if (url == nullptr || out == nullptr) return INVALID_ARGUMENT;
  media_source_classify(url, &out->source);
  if (media_source_is_network(&out->source)) {
    _network_request(url, out);
    return SUCCESS;
  }
  if (out->source.body != 0) return _file_url_request(url, out->source, out);
  // Text without a scheme counts as %-encoded here, so "a%20b" names "a b";
  // app_play_request_of_argument would take it literally.
  std::vector<char> path(strlen(url) + 1);
  if (url_object_decode_ex(url, path.data(), uint32(path.size())) < 0) path[0] = '\0';
  _file_request(path.data(), out);
  return SUCCESS;
}

std::string app_url_title(const char *url) {
  if (url == nullptr) return {};
  const std::string text = url;
  const size_t scheme = text.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  // npos is the largest size_t, so min yields the first delimiter found, or npos when there is
  // none.
  const size_t path = std::min(text.find('/', from), text.find_first_of("?#", from));
  std::string authority = text.substr(from, path == std::string::npos ? std::string::npos : path - from);
  // Drops user information: "u@host" is shown as "host".
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (path == std::string::npos || text[path] != '/') return authority;
  const size_t end = text.find_first_of("?#", path);
  const std::string tail = text.substr(path, end == std::string::npos ? std::string::npos : end - path);
  const std::string last = tail.substr(tail.rfind('/') + 1);
  if (last.empty()) return authority;
  std::vector<char> name(last.size() + 1);
  if (url_object_decode_ex(last.c_str(), name.data(), uint32(name.size())) < 0 || name[0] == '\0') return last;
  return name.data();
}
