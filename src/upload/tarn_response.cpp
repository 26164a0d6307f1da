// The output buffer and the canned HTTP/1.0 replies of the upload server.
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "upload/tarn.h"

namespace {

// Replies are assembled in the request's fixed output buffer and pushed to the socket from there.
// The send_r_ functions record the status, then append status line, headers and body through
// req_write_len; an overflow there marks the request DEAD, which turns later writes into no-ops.
// req_flush sends the bytes between buffer_start and buffer_end and rewinds both when none are
// left. The status has to be set before the headers are printed, because the keep-alive line
// depends on it. A request with simple set gets no status line or headers, and the error and
// redirect pages leave out the body for HEAD.
const char kHtmlType[] = "Content-Type: text/html; charset=ISO-8859-1\r\n";

// Error replies end keep-alive first, so they always say "Connection: close".
void _squash_ka(TARN_REQUEST *req) { req->keepalive = KA_STOPPED; }

// Keep-alive and response_status are settled before anything is written, since print_ka_phrase
// reads both. A simple request returns with its status recorded but no header text.
void _error_head(TARN_REQUEST *req, int32 status, const char *status_line) {
  _squash_ka(req);
  req->response_status = status;
  if (req->simple) return;
  req_write(req, status_line);
  print_http_headers(req);
  req_write(req, kHtmlType);
  req_write(req, "\r\n");
}

// With a null after_uri, before_uri is the whole message. Otherwise the requested URI goes between
// the two texts, HTML-escaped because it comes from the client.
void _error_page(TARN_REQUEST *req, const char *title, const char *before_uri,
                 const char *after_uri) {
  if (req->method == M_HEAD) return;
  req_write(req, "<HTML><HEAD><TITLE>");
  req_write(req, title);
  req_write(req, "</TITLE></HEAD>\n<BODY><H1>");
  req_write(req, title);
  req_write(req, "</H1>\n");
  req_write(req, before_uri);
  if (after_uri) {
    req_write_escape_html(req, req->request_uri);
    req_write(req, after_uri);
  }
  req_write(req, "</BODY></HTML>\n");
}

// Flushes once and ignores the result: what a partial send leaves stays pending between
// buffer_start and buffer_end.
void _send_error(TARN_REQUEST *req, int32 status, const char *status_line, const char *title,
                 const char *message, const char *after_uri = nullptr) {
  _error_head(req, status, status_line);
  _error_page(req, title, message, after_uri);
  req_flush(req);
}

}  // namespace

void reset_output_buffer(TARN_REQUEST *req) { req->buffer_start = req->buffer_end = 0; }

// Appends all of the text or none of it. Space before buffer_start is not reclaimed here, only by
// the rewind once everything has been sent.
void req_write_len(TARN_REQUEST *req, const char *text, uint32 len) {
  if (req->status == DEAD) return;
  // Comparing len with the space left avoids the wrap that buffer_end + len could have. With 10
  // bytes left, a len of 10 still fits and 11 does not.
  if (len > uint32(TARN_BUFFER_SIZE) - req->buffer_end) {
    log_error_doc(req, "Ran out of Buffer space!");
    // DEAD also makes req_flush return -2 before sending, so a reply that was cut short is not
    // pushed out by it.
    req->status = DEAD;
    return;
  }
  memcpy(req->buffer + req->buffer_end, text, len);
  req->buffer_end += len;
}

void req_write(TARN_REQUEST *req, const char *text) { req_write_len(req, text, uint32(strlen(text))); }

void req_write_escape_http(TARN_REQUEST *req, const char *text) {
  static const char kHex[] = "0123456789ABCDEF";
  // Reading the bytes as unsigned keeps the table index in 0 to 15; a negative char shifted right
  // would index before kHex.
  for (const uint8 *s = reinterpret_cast<const uint8 *>(text); *s && req->status != DEAD; ++s) {
    if (needs_escape(*s)) {
      // Byte 0xE9 becomes "%E9": 0xE9 >> 4 is 14, giving 'E', and 0xE9 & 15 is 9, giving '9'.
      char esc[3] = {'%', kHex[*s >> 4], kHex[*s & 15]};
      req_write_len(req, esc, 3);
    } else {
      req_write_len(req, reinterpret_cast<const char *>(s), 1);
    }
  }
}

// The double quote is escaped too, because the redirect pages put the result inside a quoted HREF
// attribute.
void req_write_escape_html(TARN_REQUEST *req, const char *text) {
  for (const char *s = text; *s && req->status != DEAD; ++s) {
    switch (*s) {
      case '"': req_write(req, "&quot;"); break;
      case '&': req_write(req, "&amp;"); break;
      case '<': req_write(req, "&lt;"); break;
      case '>': req_write(req, "&gt;"); break;
      default: req_write_len(req, s, 1); break;
    }
  }
}

// 0 when everything went out, the bytes still pending, -1 to wait for the socket, -2 when the
// connection is gone (status 10).
int32 req_flush(TARN_REQUEST *req) {
  if (req->status == DEAD) return -2;
  uint32 pending = req->buffer_end - req->buffer_start;
  if (pending) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it the default action
    // of SIGPIPE would end the whole process.
    ssize_t n = send(req->fd, req->buffer + req->buffer_start, pending, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
      // Nothing was sent, so the full count is returned and the caller sees bytes still pending
      // rather than a socket to wait for.
      if (errno == EINTR) return int32(pending);
      if (errno != EPIPE) log_error_doc(req, "buffer flush");
      reset_output_buffer(req);
      req->status = DEAD;
      return -2;
    }
    // After a partial send the rest stays in place: of 1000 pending bytes with 600 sent,
    // buffer_start moves by 600 and 400 is returned.
    req->buffer_start += uint32(n);
  }
  if (req->buffer_start == req->buffer_end) reset_output_buffer(req);
  return int32(req->buffer_end - req->buffer_start);
}

void print_ka_phrase(TARN_REQUEST *req) {
  // A 5xx status closes the connection even while keepalive is still KA_ACTIVE, as does a kacount
  // that has run down to zero.
  if (req->kacount > 0 && req->keepalive == KA_ACTIVE && req->response_status < 500) {
    req_write(req, "Connection: Keep-Alive\r\nKeep-Alive: timeout=");
    req_write(req, simple_itoa(uint64(g_tarn_config.ka_timeout)));
    req_write(req, ", max=");
    req_write(req, simple_itoa(uint64(req->kacount)));
    req_write(req, "\r\n");
  } else {
    req_write(req, "Connection: close\r\n");
  }
}

// Leaves the header block open: the caller adds its own headers and the blank line that ends them.
void print_http_headers(TARN_REQUEST *req) {
  char date[32];
  rfc822_time_buf(date, 0);
  req_write(req, "Date: ");
  req_write(req, date);
  req_write(req, "\r\nServer: " TARN_SERVER_VERSION "\r\n");
  print_ka_phrase(req);
}

void print_content_type(TARN_REQUEST *req) {
  req_write(req, "Content-Type: ");
  req_write(req, tarn_content_type(req->request_uri));
  req_write(req, "\r\n");
}

void print_content_length(TARN_REQUEST *req) {
  req_write(req, "Content-Length: ");
  // The success reply to a POST carries no body, so its length is 0; a client keeping the
  // connection would otherwise wait for filesize bytes.
  req_write(req, simple_itoa(req->method == M_POST ? 0 : uint64(req->filesize)));
  req_write(req, "\r\n");
}

void print_last_modified(TARN_REQUEST *req) {
  char date[32];
  rfc822_time_buf(date, req->last_modified);
  req_write(req, "Last-Modified: ");
  req_write(req, date);
  req_write(req, "\r\n");
}

void print_cookie(TARN_REQUEST *req) {
  if (req->cookie_key == nullptr) return;
  req_write(req, "Cookie: ");
  req_write(req, req->cookie_key);
  req_write(req, "\r\n");
}

// Only appends headers and does not flush. For a CGI the block stays without its blank line, so
// more headers can follow.
void send_r_request_ok(TARN_REQUEST *req) {
  req->response_status = R_REQUEST_OK;
  if (req->simple) return;
  req_write(req, "HTTP/1.0 200 OK\r\n");
  print_http_headers(req);
  if (!req->is_cgi) {
    print_content_length(req);
    print_last_modified(req);
    print_content_type(req);
    print_cookie(req);
    req_write(req, "\r\n");
  }
}

void send_r_moved_perm(TARN_REQUEST *req, const char *url) {
  _squash_ka(req);
  req->response_status = R_MOVED_PERM;
  if (!req->simple) {
    req_write(req, "HTTP/1.0 301 Moved Permanently\r\n");
    print_http_headers(req);
    req_write(req, kHtmlType);
    req_write(req, "Location: ");
    // The same url is written twice under different rules: percent-escaped in the header,
    // HTML-escaped in the page's link.
    req_write_escape_http(req, url);
    req_write(req, "\r\n\r\n");
  }
  if (req->method != M_HEAD) {
    req_write(req,
              "<HTML><HEAD><TITLE>301 Moved Permanently</TITLE></HEAD>\n<BODY>\n<H1>301 "
              "Moved</H1>The document has moved\n<A HREF=\"");
    req_write_escape_html(req, url);
    req_write(req, "\">here</A>.\n</BODY></HTML>\n");
  }
  req_flush(req);
}

void send_r_moved_temp(TARN_REQUEST *req, const char *url, const char *more_headers) {
  _squash_ka(req);
  req->response_status = R_MOVED_TEMP;
  if (!req->simple) {
    req_write(req, "HTTP/1.0 302 Moved Temporarily\r\n");
    print_http_headers(req);
    req_write(req, kHtmlType);
    req_write(req, "Location: ");
    req_write_escape_http(req, url);
    req_write(req, "\r\n");
    // more_headers has to end each of its lines with CRLF. If the last one lacked it, the next
    // write would only finish that line and the blank line before the body would be missing.
    req_write(req, more_headers ? more_headers : "");
    req_write(req, "\r\n");
  }
  if (req->method != M_HEAD) {
    req_write(req,
              "<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD>\n<BODY>\n<H1>302 "
              "Moved</H1>The document has moved\n<A HREF=\"");
    req_write_escape_html(req, url);
    req_write(req, "\">here</A>.\n</BODY></HTML>\n");
  }
  req_flush(req);
}

void send_r_bad_request(TARN_REQUEST *req) {
  _send_error(req, R_BAD_REQUEST, "HTTP/1.0 400 Bad Request\r\n", "400 Bad Request",
              "Your client has issued a malformed or illegal request.\n");
}

void send_r_bad_request_code(TARN_REQUEST *req, const char *code, uint32 received) {
  _squash_ka(req);
  req->response_status = R_BAD_REQUEST;
  char body[64];
  // Only this code carries the byte count, as in "25607, received bytes=1048576". Even with a
  // ten-digit count that is 32 characters, well inside body. The text is built before the headers
  // because Content-Length needs its length.
  if (strcmp(code, "25607") == 0) {
    snprintf(body, sizeof(body), "%s, received bytes=%u", code, received);
  } else {
    snprintf(body, sizeof(body), "%s", code);
  }
  if (!req->simple) {
    req_write(req, "HTTP/1.0 400 Bad Request\r\n");
    print_http_headers(req);
    req_write(req, "Content-Length: ");
    req_write(req, simple_itoa(strlen(body)));
    req_write(req, "\r\nContent-Type: HTML \r\n\r\n");
  }
  if (req->method != M_HEAD) req_write(req, body);
  req_flush(req);
}

void send_r_forbidden(TARN_REQUEST *req) {
  _send_error(req, R_FORBIDDEN, "HTTP/1.0 403 Forbidden\r\n", "403 Forbidden",
              "Your client does not have permission to get URL ", " from this server.\n");
}

void send_r_not_found(TARN_REQUEST *req) {
  _send_error(req, R_NOT_FOUND, "HTTP/1.0 404 Not Found\r\n", "404 Not Found",
              "The requested URL ", " was not found on this server.\n");
}

void send_r_error(TARN_REQUEST *req) {
  _send_error(req, R_ERROR, "HTTP/1.0 500 Server Error\r\n", "500 Server Error",
              "The server encountered an internal error and could not complete your request.\n");
}

void send_r_not_implemented(TARN_REQUEST *req) {
  _send_error(req, R_NOT_IMP, "HTTP/1.0 501 Not Implemented\r\n", "501 Not Implemented",
              "POST to non-script is not supported in Tarn.\n");
}

void send_r_bad_gateway(TARN_REQUEST *req) {
  _send_error(req, R_BAD_GATEWAY, "HTTP/1.0 502 Bad Gateway\r\n", "502 Bad Gateway",
              "The CGI was not CGI/1.1 compliant.\n");
}

void send_r_service_unavailable(TARN_REQUEST *req) {
  static const char kPage[] =
      "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service "
      "Unavailable</H1>\nThere are too many connections in use right now.\r\nPlease try again "
      "later.\r\n</BODY></HTML>\n";
  _squash_ka(req);
  req->response_status = R_SERVICE_UNAV;
  if (!req->simple) {
    req_write(req, "HTTP/1.0 503 Service Unavailable\r\n");
    print_http_headers(req);
    req_write(req, "Content-Length: ");
    // sizeof counts the terminating NUL, hence the - 1. This works only while kPage is an array;
    // for a pointer it would give the pointer's size.
    req_write(req, simple_itoa(sizeof(kPage) - 1));
    req_write(req, "\r\n");
    req_write(req, kHtmlType);
    req_write(req, "\r\n");
  }
  if (req->method != M_HEAD) req_write(req, kPage);
  req_flush(req);
}
