// Play requests made where a text enters the application.
#include "app/shell/app_source.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "host/core/host_app.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"

namespace {

void _file_request(std::string path, APP_PLAY_REQUEST *out) {
  out->text = std::move(path);
  const size_t slash = out->text.rfind('/');
  out->title = slash == std::string::npos ? out->text : out->text.substr(slash + 1);
  media_source_of_path(out->text.c_str(), &out->source);
}

}  // namespace

BOOL app_source_is_network_url(const char *text) {
  MEDIA_SOURCE source;
  media_source_classify(text, &source);
  return media_source_is_network(&source);
}

int32 app_play_request_of_argument(const char *argument, APP_PLAY_REQUEST *out) {
  if (argument == nullptr || argument[0] == '\0' || out == nullptr) return INVALID_ARGUMENT;
  struct stat st;
  if (stat(argument, &st) != 0) {
    media_source_classify(argument, &out->source);
    if (media_source_is_network(&out->source)) {
      out->text = argument;
      out->title.clear();
      return SUCCESS;
    }
  }
  std::string path;
  if (const int32 ret = host_absolute_path(argument, &path); ret != SUCCESS) return ret;
  _file_request(std::move(path), out);
  return SUCCESS;
}

int32 app_play_request_of_url(const char *url, APP_PLAY_REQUEST *out) {
  if (url == nullptr || out == nullptr) return INVALID_ARGUMENT;
  media_source_classify(url, &out->source);
  if (media_source_is_network(&out->source)) {
    out->text = url;
    out->title.clear();
    return SUCCESS;
  }
  const char *encoded = media_source_body(&out->source, url);
  std::vector<char> path(strlen(encoded) + 1);
  if (url_object_decode_ex(encoded, path.data(), uint32(path.size())) < 0) path[0] = '\0';
  _file_request(path.data(), out);
  return SUCCESS;
}
