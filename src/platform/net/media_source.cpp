// The media-source record: only the scheme at the start of the text decides the kind, so a path
// whose folders read "http://", "://", "ftp" or ".mp4" stays a file with its own extension.
#include "platform/net/media_source.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"

namespace {

struct Scheme {
  const char *name;
  uint32 kind;
};

constexpr Scheme kSchemes[] = {
    {"http", MEDIA_SOURCE_HTTP}, {"https", MEDIA_SOURCE_HTTPS}, {"ftp", MEDIA_SOURCE_FTP},
    {"rtsp", MEDIA_SOURCE_STREAM}, {"rtmp", MEDIA_SOURCE_STREAM}, {"mms", MEDIA_SOURCE_STREAM},
    {"file", MEDIA_SOURCE_FILE},
};

constexpr size_t kHttpHead = sizeof "http://" - 1;

// The length of "scheme://" when text begins with it, the scheme in any case; else 0.
size_t _head(const char *text, const char *scheme) {
  const size_t n = strlen(scheme);
  return strncasecmp(text, scheme, n) == 0 && strncmp(text + n, "://", 3) == 0 ? n + 3 : 0;
}

uint32 _engine_url_type(const char *text, size_t head) {
  for (uint32 t = 0; t < URL_TYPE_UNKNOWN; ++t) {
    if (strlen(g_url_type[t].text) == head && strncasecmp(text, g_url_type[t].text, head) == 0) return t;
  }
  return URL_TYPE_UNKNOWN;
}

struct HttpForm {
  const char *prefix;
  uint32 kind;
};

// The two engine forms that ride on "http://", told apart by the text right after the scheme.
constexpr HttpForm kHttpForms[] = {
    {MEDIA_SOURCE_CID_PREFIX, MEDIA_SOURCE_VOD_CID},
    {MEDIA_SOURCE_TASK_PREFIX, MEDIA_SOURCE_VOD_TASK},
};

uint32 _http_form(const char *text, uint32 *body) {
  for (const HttpForm &f : kHttpForms) {
    const size_t n = strlen(f.prefix);
    if (strncmp(text + kHttpHead, f.prefix + kHttpHead, n - kHttpHead) != 0) continue;
    *body = uint32(n);
    return f.kind;
  }
  return MEDIA_SOURCE_HTTP;
}

// The guess network addresses always had: a ".mp4" or ".flv" anywhere, else a hint in the tail.
int32 _network_container(const char *url) {
  const size_t n = strlen(url);
  const char *tail = url + (n > 4 ? n - 4 : 0);
  if (strstr(url, ".mp4")) return MEDIA_CONTAINER_MP4;
  if (strstr(url, ".flv")) return MEDIA_CONTAINER_FLV;
  if (strstr(tail, "flv") || strstr(tail, "FLV")) return MEDIA_CONTAINER_FLV;
  if (strstr(tail, "mp4") || strstr(tail, "MP4")) return MEDIA_CONTAINER_MP4;
  return MEDIA_CONTAINER_UNKNOWN;
}

// A file's extension is read from its own name, never from the folders above it.
void _file_extension(const char *path, MEDIA_SOURCE *out) {
  const char *slash = strrchr(path, '/');
  const char *dot = strrchr(slash ? slash + 1 : path, '.');
  snprintf(out->extension, sizeof out->extension, "%s", dot ? dot + 1 : "");
  if (strcasecmp(out->extension, "mp4") == 0) out->container = MEDIA_CONTAINER_MP4;
  if (strcasecmp(out->extension, "flv") == 0) out->container = MEDIA_CONTAINER_FLV;
}

}  // namespace

int32 media_source_classify(const char *url, MEDIA_SOURCE *out) {
  if (!out) return INVALID_ARGUMENT;
  memset(out, 0, sizeof *out);
  out->url_type = URL_TYPE_UNKNOWN;
  if (!url || !*url) return INVALID_ARGUMENT;
  out->kind = MEDIA_SOURCE_FILE;
  for (const Scheme &s : kSchemes) {
    const size_t head = _head(url, s.name);
    if (head == 0) continue;
    out->kind = s.kind;
    out->body = uint32(head);
    if (s.kind == MEDIA_SOURCE_HTTP) out->kind = _http_form(url, &out->body);
    if (s.kind != MEDIA_SOURCE_FILE) out->url_type = _engine_url_type(url, head);
    break;
  }
  if (out->kind == MEDIA_SOURCE_FILE) {
    _file_extension(url + out->body, out);
  } else {
    memcpy(out->extension, "flv", 4);
    out->container = _network_container(url);
  }
  return SUCCESS;
}

int32 media_source_of_path(const char *path, MEDIA_SOURCE *out) {
  if (!out) return INVALID_ARGUMENT;
  memset(out, 0, sizeof *out);
  out->url_type = URL_TYPE_UNKNOWN;
  if (!path || !*path) return INVALID_ARGUMENT;
  out->kind = MEDIA_SOURCE_FILE;
  _file_extension(path, out);
  return SUCCESS;
}

BOOL media_source_is_network(const MEDIA_SOURCE *source) {
  return source && source->kind != MEDIA_SOURCE_NONE && source->kind != MEDIA_SOURCE_FILE;
}

void media_source_lower_scheme(char *url) {
  if (!url) return;
  for (const Scheme &s : kSchemes) {
    const size_t head = _head(url, s.name);
    if (head == 0) continue;
    for (size_t i = 0; i < head; ++i) url[i] = char(tolower(static_cast<unsigned char>(url[i])));
    return;
  }
}

const char *media_source_body(const MEDIA_SOURCE *source, const char *url) {
  return source && url ? url + source->body : nullptr;
}
