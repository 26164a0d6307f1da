// The leading scheme of a handed text, as the media-source record decides it.
#include "app/shell/app_source.h"

#include "platform/net/media_source.h"

BOOL app_source_is_network_url(const char *text) {
  MEDIA_SOURCE source;
  media_source_classify(text, &source);
  return media_source_is_network(&source);
}
