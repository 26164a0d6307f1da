// Reading and parsing a request: the line states over the client stream, the request line, the
// header lines, and the end of the header that maps the URI and starts the reply.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/mem/mempool.h"
#include "upload/tarn.h"

namespace {

// Set apart from the -1, 0 and 1 that the processing methods return, so _scan can pass those on
// unchanged.
enum : int32 { SCAN_NEED_MORE = 2 };

// Runs the line states over the bytes not scanned yet; an ended line is processed at once.
// 1 or 0 (or -1) when the request moved on, SCAN_NEED_MORE when every byte was scanned.
int32 _scan(TARN_REQUEST *req) {
  char *buffer = req->client_stream;
  while (req->parse_pos < req->client_stream_pos) {
    char *check = buffer + req->parse_pos;
    char c = *check;
    // For a line followed by CR LF CR LF the states run READ_HEADER, ONE_CR, ONE_LF, TWO_CR,
    // BODY_READ, and the line is processed at ONE_LF. Bare line feeds work as well, going straight
    // to ONE_LF and then BODY_READ.
    switch (req->status) {
      case READ_HEADER:
        if (c == '\r') {
          req->status = ONE_CR;
          req->header_end = check;
        } else if (c == '\n') {
          req->status = ONE_LF;
          req->header_end = check;
        }
        break;
      case ONE_CR:
        if (c == '\n') {
          req->status = ONE_LF;
        } else if (c != '\r') {
          // A lone CR inside a line is ordinary text; header_end is set anew at the next line end.
          req->status = READ_HEADER;
        }
        break;
      case ONE_LF:
        if (c == '\r') {
          req->status = TWO_CR;
        } else if (c == '\n') {
          req->status = BODY_READ;
        } else {
          req->status = READ_HEADER;
        }
        break;
      case TWO_CR:
        if (c == '\n') {
          req->status = BODY_READ;
        } else if (c != '\r') {
          req->status = READ_HEADER;
        }
        break;
      default:
        break;
    }
    req->parse_pos++;
    if (req->status == ONE_LF) {
      *req->header_end = '\0';
      if (req->logline) {
        if (process_option_line(req) == 0) return 0;
      } else {
        if (process_logline(req) == 0) return 0;
        // A simple request has no header lines, so it is answered without waiting for a blank
        // line.
        if (req->simple) return process_header_end(req);
      }
      // parse_pos is already past the line feed here, so this is the next line's first byte. Lines
      // are ended by a zero and parsed in place, which is why the stored header values point into
      // client_stream.
      req->header_line = buffer + req->parse_pos;
    } else if (req->status == BODY_READ) {
      // The body (if any) starts after the blank line.
      req->header_line = buffer + req->parse_pos;
      // Bytes between header_line and header_end are body that came along with the header: 500
      // bytes received and a header of 300 leave 200.
      req->header_end = buffer + req->client_stream_pos;
      return process_header_end(req);
    }
  }
  return SCAN_NEED_MORE;
}

}  // namespace

int32 tarn_scan_header(TARN_REQUEST *req) {
  int32 r = _scan(req);
  return r == SCAN_NEED_MORE ? 1 : r;
}

// Scans what is there before it reads, so bytes taken in by one call are parsed by the next. A
// request that fills the stream without ending its header becomes DEAD.
int32 read_header(TARN_REQUEST *req) {
  int32 r = _scan(req);
  if (r != SCAN_NEED_MORE) return r;
  if (req->status > TWO_CR) return 1;
  uint32 room = TARN_CLIENT_STREAM_SIZE - req->client_stream_pos;
  if (room < 1) {
    log_error_doc(req, "buffer overrun - read.c, read_header - closing");
    req->status = DEAD;
    return 0;
  }
  ssize_t n = read(req->fd, req->client_stream + req->client_stream_pos, room);
  if (n < 0) {
    if (errno == EINTR) return 1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    log_error_doc(req, "header read");
    return 0;
  }
  if (n == 0) return 0;
  req->client_stream_pos += uint32(n);
  // client_stream_pos can equal TARN_CLIENT_STREAM_SIZE here, so the array needs one byte beyond
  // that size for the zero.
  req->client_stream[req->client_stream_pos] = '\0';
  return 1;
}

int32 process_logline(TARN_REQUEST *req) {
  char *line = req->header_line;
  req->logline = line;
  if (strncmp(line, "GET ", 4) == 0) {
    req->method = M_GET;
  } else if (strncmp(line, "HEAD ", 5) == 0) {
    req->method = M_HEAD;
  } else if (strncmp(line, "POST ", 5) == 0) {
    req->method = M_POST;
  } else {
    tarn_log("malformed request: \"%s\"\n", line);
    send_r_not_implemented(req);
    return 0;
  }
  req->http_version = "HTTP/0.9";
  req->cgi_env_index = TARN_COMMON_CGI_COUNT;

  char *start = strchr(line, ' ');
  while (*start == ' ') ++start;
  // The last space parts the URI from the version, so spaces inside the URI stay in it: GET /a b
  // HTTP/1.0 gives /a b. With no version, as in GET /a, the URI runs to the end of the line and
  // the request is simple.
  char *last_space = strrchr(start, ' ');
  char *stop = (last_space && last_space[1] != '\0') ? last_space : start + strlen(start);
  size_t uri_len = size_t(stop - start);
  if (uri_len > size_t(TARN_MAX_HEADER_LENGTH)) {
    tarn_log("URI too long %d: \"%s\"\n", int(uri_len), line);
    send_r_bad_request(req);
    return 0;
  }
  memcpy(req->request_uri, start, uri_len);
  req->request_uri[uri_len] = '\0';

  if (*stop == ' ') {
    const char *version = stop + 1;
    unsigned major = 0;
    unsigned minor = 0;
    int used = 0;
    // %n stores how far the match went: for HTTP/1.0x it is 8, and finding an x there instead of
    // the zero makes the test fail.
    bool ok = sscanf(version, "HTTP/%u.%u%n", &major, &minor, &used) == 2 &&
              version[used] == '\0' && ((major == 1 && minor <= 1) || major == 0);
    if (!ok) {
      tarn_log("bogus HTTP version: \"%s\"\n", version);
      send_r_bad_request(req);
      return 0;
    }
    if (major == 1) {
      req->http_version = version;
    } else {
      req->simple = 1;
    }
  } else {
    req->simple = 1;
  }
  if (req->simple && req->method == M_HEAD) {
    // A simple reply to HEAD would be empty: the client gets the full 400 header instead.
    req->simple = 0;
    send_r_bad_request(req);
    return 0;
  }
  return 1;
}

int32 add_cgi_env(TARN_REQUEST *req, const char *key, const char *value, int32 http_prefix) {
  if (req->cgi_env_index >= TARN_CGI_ENV_MAX) {
    log_error_doc(req,
                  "Unable to generate additional CGI Environmentvariable -- not enough space!");
    return 0;
  }
  // env_gen_extra is asked for 5 spare bytes in front, which HTTP_ fills. The record owns the
  // entry, and _free_request frees it.
  char *entry = env_gen_extra(key, value, http_prefix ? 5 : 0);
  if (entry == nullptr) {
    log_error_doc(req, "Unable to allocate a CGI environment entry");
    return 0;
  }
  if (http_prefix) memcpy(entry, "HTTP_", 5);
  req->cgi_env[req->cgi_env_index++] = entry;
  return 1;
}

int32 process_option_line(TARN_REQUEST *req) {
  char *line = req->header_line;
  char *colon = strchr(line, ':');
  // A line without a colon ends the request, with no reply written here.
  if (colon == nullptr) return 0;
  *colon = '\0';
  char *value = colon + 1;
  while (*value == ' ' || *value == '\t') ++value;
  // The names below are spelled with underscores, so the comparisons rely on to_upper turning
  // dashes into them as well.
  to_upper(line);

  if (strcmp(line, "IF_MODIFIED_SINCE") == 0) {
    // The first occurrence of this header wins; a later one is ignored.
    if (!req->if_modified_since) req->if_modified_since = value;
  } else if (strcmp(line, "CONTENT_TYPE") == 0) {
    if (!req->content_type) req->content_type = value;
  } else if (strcmp(line, "CONTENT_LENGTH") == 0) {
    if (!req->content_length) req->content_length = value;
  } else if (strcmp(line, "CONNECTION") == 0) {
    if (g_tarn_config.ka_max > 0 && req->keepalive != KA_STOPPED) {
      req->keepalive = strncasecmp(value, "Keep-Alive", 10) == 0 ? KA_ACTIVE : KA_STOPPED;
    }
  } else if (strcmp(line, "COOKIE") == 0) {
    if (strncmp(value, "KEY=", 4) == 0) req->cookie_key = value;
  } else if (strcmp(line, "CONTENT_RANGE") == 0) {
    if (!req->content_range) req->content_range = value;
  } else if (strcmp(line, "ACCEPT") == 0) {
  } else {
    int32 kept;
    if (strcmp(line, "REFERER") == 0) {
      req->header_referer = value;
      kept = add_cgi_env(req, "REFERER", value, 0);
    } else if (strcmp(line, "USER_AGENT") == 0) {
      req->header_user_agent = value;
      kept = add_cgi_env(req, "USER_AGENT", value, 0);
    } else {
      kept = add_cgi_env(req, line, value, 1);
    }
    // More header lines than the record holds: the client is told, not dropped.
    if (kept == 0) send_r_bad_request(req);
    return kept;
  }
  return 1;
}

int32 process_header_end(TARN_REQUEST *req) {
  if (!req->logline) {
    send_r_error(req);
    return 0;
  }
  // Unescaping comes first so that the cleaning and the slash test work on the decoded text, and
  // the path is built only after both.
  if (unescape_uri(req->request_uri, &req->query_string) == 0) {
    log_error_doc(req, "Problem unescaping uri");
    send_r_bad_request(req);
    return 0;
  }
  clean_pathname(req->request_uri);
  if (req->request_uri[0] != '/') {
    send_r_bad_request(req);
    return 0;
  }
  if (translate_uri(req) == 0) {
    req->keepalive = KA_STOPPED;
    return 0;
  }
  if (req->method == M_POST) {
    const TARN_POST_HANDLER *post = g_tarn.post_handler.load(std::memory_order_acquire);
    if (post == nullptr || post->init_post == nullptr) {
      send_r_not_implemented(req);
      return 0;
    }
    return post->init_post(req);
  }
  req->status = WRITE;
  return init_get(req);
}

// Empties a record for a new connection: everything before the buffers is zeroed.
void tarn_reset_request(TARN_REQUEST *req) {
  // Wipes pointers and descriptors without releasing them, so a record that was in use must pass
  // through _free_request first.
  memset(req, 0, offsetof(TARN_REQUEST, client_stream));
  // Zero is a valid descriptor, so an unused field must hold -1, or _free_request would close
  // descriptor 0.
  req->fd = -1;
  req->data_fd = -1;
  req->post_data_fd = -1;
  req->status = READ_HEADER;
  req->header_line = req->client_stream;
  req->client_stream[0] = '\0';
}
