// Peer TCP traffic dressed as HTTP: blocks go out as POST bodies and come back as the bodies of
// responses the client asks for with a GET.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  SOCKET_ENCAP_HEADER_ROOM = 128,  // one byte kept for the terminator
  SOCKET_ENCAP_HEADER_MAX = SOCKET_ENCAP_HEADER_ROOM - 1,
  SOCKET_ENCAP_HEADER_TOO_LONG = -1,
  SOCKET_ENCAP_NO_LENGTH = -2,
};

// Over the response bytes held (only the first 127 count): the header's length up to and with
// its blank line, 0 while it is incomplete, -1 when 127 bytes hold no complete header, -2 when no
// "Content-Length:" with a decimal value that fits a u32 comes before the blank line.
int32 socket_encap_http_client_parse_header(const char *header, uint32 len, uint32 *content_length);
