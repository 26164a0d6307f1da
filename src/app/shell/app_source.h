// What a text handed to the application names: a network address, which the URL play screen
// plays, or a local file. Only the leading scheme decides.
#pragma once

#include "platform/sd_types.h"

// TRUE when text begins with a network scheme (http, https, ftp, rtsp, rtmp or mms, any case,
// then "://").
BOOL app_source_is_network_url(const char *text);
