// The process entry of the application: "lumeo [FILE|URL]".
#pragma once

#include "platform/sd_types.h"

// Runs the application to its end and gives the exit status; FILE is played at once, and so is
// a URL (http, https, ftp, rtsp, rtmp, mms) that names no existing file, through the URL play
// screen. More arguments: a usage line on stderr and 2.
int lumeo_main(int argc, char **argv);

// Raises the soft limit of open descriptors to the hard one: the upload server holds a descriptor
// per connection, and a desktop's soft default (1024) is soon full. The soft limit after the call.
int64 lumeo_raise_descriptor_limit(void);
