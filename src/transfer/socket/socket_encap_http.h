// Peer TCP traffic dressed as HTTP: blocks go out as POST bodies and come back as the bodies of
// responses the client asks for with a GET.
#pragma once

#include "platform/sd_types.h"
#include "transfer/socket/socket_proxy.h"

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

// One block as the body of a POST; the callback reports the block's length once it is all out.
// While a GET goes out the block waits and is started after it.
int32 socket_encap_http_client_send(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                                    void *user_data);
// Fills the buffer from response bodies: all of it, or (uncomplete) the first bytes there are.
int32 socket_encap_http_client_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                                    void *user_data);
int32 socket_encap_http_client_uncomplete_recv(SOCKET sock, char *buffer, uint32 len,
                                               SOCKET_PROXY_RECV_HANDLER callback, void *user_data);
// Asks for the next response unless a request is going out now.
int32 socket_encap_http_client_send_http_get(SOCKET sock);

// Gives the socket proxy its road for wrapped sockets.
void socket_encap_http_register(void);
