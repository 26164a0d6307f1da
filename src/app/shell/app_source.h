// What a text handed to the application names: a network address, which the URL play screen
// plays, or a local file. Only the leading scheme decides, once, where the text enters; the record
// made there travels with the request.
#pragma once

#include <string>

#include "platform/net/media_source.h"
#include "platform/sd_types.h"

// One play request: the source record and the text it stands for (the absolute path of a file,
// a network URL as it was given), with the name a file is shown by (empty for a URL).
struct APP_PLAY_REQUEST {
  MEDIA_SOURCE source{};
  std::string text;
  std::string title;
};

// TRUE when text begins with a network scheme (http, https, ftp, rtsp, rtmp or mms, any case,
// then "://").
BOOL app_source_is_network_url(const char *text);

// The request for a command-line argument: an existing file first, whatever its name looks like,
// then a network URL as it stands, else the file it names (made absolute against the working
// folder). INVALID_ARGUMENT for no text, DIR_PATH_INVALID when the working folder is gone.
int32 app_play_request_of_argument(const char *argument, APP_PLAY_REQUEST *out);

// The request for a URL the system hands over: a network URL as it stands; any other the file its
// body names once its %-escapes are decoded.
int32 app_play_request_of_url(const char *url, APP_PLAY_REQUEST *out);

// The name a network address is shown by where a file shows its own: the last part of its path,
// %-escapes decoded, or its host when the path names no file ("" for no text). Never its user
// name or password.
std::string app_url_title(const char *url);
