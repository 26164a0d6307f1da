// Requests are composed twice over the same pieces: once to measure, once to write, so no piece
// needs a fixed limit beyond the path's.
#include "transfer/http/http_request.h"

#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/codec/sd_base64.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/net/sd_url.h"
#include "platform/files/settings.h"

namespace {

// Builds the request text for _compose. With dst null it only adds up len; with a buffer it also
// writes at dst + len, so both passes count the same bytes. It checks no bounds, so a measuring
// pass must size the buffer first.
struct Composer {
  char *dst;  // null while measuring
  uint32 len;
  void put(const char *s, uint32 n) {
    // Returns before the copy, so a null s is fine while n is 0, as in a request without a body.
    if (n == 0) return;
    if (dst) sd_memcpy(dst + len, s, n);
    len += n;
  }
  void put(const char *s) { if (s) put(s, uint32(sd_strlen(s))); }
};

// Everything _compose reads, settled before the first pass. It owns none of its pointers; what
// they refer to must stay unchanged until the second pass is done.
struct RequestParts {
  const char *path;
  const char *host;
  uint32 port;
  bool is_post;
  bool absolute;
  bool wap;
  const char *auth;      // Base64 credentials or null
  const char *range;     // "Range: ..." or "Content-Length: ..." lines, or null
  const char *referer;   // already without credentials
  const char *extra;     // sent as given, or null when merged into the cookie line
  bool device_cookie;
  bool accept_gzip;
  bool content_gzip;
  const char *cookie;    // the device cookie line without its end
  const char *cookie_tail;  // the caller's cookie value merged after "; ", or null
  const char *body;
  uint32 body_len;
};

void _put_host_port(Composer &c, const RequestParts &p) {
  c.put(p.host);
  // Port 80 is the HTTP default and is left out; port 8080 gives "example.com:8080".
  if (p.port != 80) {
    char port[16];
    sd_snprintf(port, sizeof(port), ":%u", p.port);
    c.put(port);
  }
}

void _compose(Composer &c, const RequestParts &p) {
  c.put(p.is_post ? "POST " : "GET ");
  if (p.absolute) {
    c.put("http://");
    _put_host_port(c, p);
  }
  c.put(p.path);
  c.put(" HTTP/1.1\r\n");

  c.put(p.wap ? "X-Online-Host: " : "Host: ");
  _put_host_port(c, p);
  c.put("\r\n");
  if (p.auth) {
    c.put("Authorization: Basic ");
    c.put(p.auth);
    c.put("\r\n");
  }

  c.put(p.range);

  if (p.referer && p.referer[0]) {
    c.put("Referer: ");
    c.put(p.referer);
    c.put("\r\n");
  }

  // No line end is added here, so the caller's lines must bring their own CRLF or the next header
  // would run on.
  c.put(p.extra);

  if (p.wap) {
    c.put("Connection: close\r\n");
  } else {
    c.put("User-Agent: Mozilla/4.0\r\nConnection: Keep-Alive\r\nAccept: */*\r\n");
  }

  if (p.device_cookie) {
    if (p.accept_gzip) c.put("Accept-Encoding: gzip,deflate\r\n");
    if (p.content_gzip) c.put("Content-Encoding: gzip\r\n");
    c.put(p.cookie);
    if (p.cookie_tail) {
      c.put("; ");
      c.put(p.cookie_tail);
      int32 n = sd_strlen(p.cookie_tail);
      // The merged value runs to the end of the caller's text and may already end its line; a
      // second CRLF here would close the headers too early.
      if (n == 0 || p.cookie_tail[n - 1] != '\n') c.put("\r\n");
    } else {
      c.put("\r\n");
    }
  }

  c.put("\r\n");
  c.put(p.body, p.body_len);
}

// Leaves the line without CRLF, because _compose may still append the caller's cookie value after
// "; ".
int32 _make_device_cookie(char *out, int32 size) {
  char os[SD_FACT_TEXT_SIZE] = {0};
  char name[SD_FACT_TEXT_SIZE] = {0};
  char hardware[SD_FACT_TEXT_SIZE] = {0};
  char ui_version[256] = "0";
  char peerid[24] = {0};
  int32 width = 0;
  int32 height = 0;
  SD_CHECK(sd_get_os(os, sizeof(os)));
  SD_CHECK(sd_get_screen_size(&width, &height));
  // Without a settings store the version stays "0".
  settings_get_str_item("system.ui_version", ui_version);
  SD_CHECK(sd_get_device_name(name, sizeof(name)));
  SD_CHECK(sd_get_hardware_version(hardware, sizeof(hardware)));
  // Without a MAC address the peer id is twelve X's and still goes out.
  get_peerid(peerid, sizeof(peerid));
  sd_snprintf(out, size, "Cookie: TE=%s,%dx%d&%s&%s&%s&peerid=%s", os, width, height, ui_version, name,
              hardware, peerid);
  return SUCCESS;
}

}  // namespace

int32 http_create_request(char **buffer, uint32 *buffer_size, const char *path, const char *ref_url,
                          const char *host, uint32 port, const char *user, const char *password,
                          const char *extra_header, uint64 range_start, uint64 range_end,
                          BOOL device_cookie, BOOL is_post, const char *post_data, uint32 post_data_len,
                          uint32 *request_len, BOOL accept_gzip, BOOL send_gzip, uint64 post_content_len) {
  if (!buffer || !buffer_size || !path || !host || !request_len) return INVALID_ARGUMENT;
  if (sd_strlen(path) > HTTP_MAX_REQUEST_PATH) return HTTP_ERR_PATH_TOO_LONG;

  const uint32 net_type = sd_get_net_type();
  RequestParts p = {};
  p.path = path;
  p.host = host;
  p.port = port;
  p.is_post = is_post != 0;
  p.wap = (net_type & NET_TYPE_WAP_GATEWAY) != 0;
  p.absolute = p.is_post || p.wap;
  p.extra = extra_header;
  p.device_cookie = device_cookie != 0;
  p.accept_gzip = accept_gzip != 0;
  // The Content-Encoding line is dropped when a gzip answer is also wanted and the network type is
  // exactly NET_TYPE_WAP_DEFAULT; other gateway types keep it.
  p.content_gzip = p.is_post && send_gzip && !(accept_gzip && net_type == NET_TYPE_WAP_DEFAULT);
  p.body = post_data;
  p.body_len = post_data ? post_data_len : 0;

  char auth[344];
  if (user && password && user[0] && password[0]) {
    char pair[256];
    int32 n = sd_snprintf(pair, sizeof(pair), "%s:%s", user, password);
    SD_CHECK(sd_base64_encode(reinterpret_cast<const uint8 *>(pair), n, auth));
    p.auth = auth;
  }

  char range[128];
  if (p.is_post) {
    // Content-Length takes post_content_len, not post_data_len, so post_data may hold just the
    // first part of a longer body.
    sd_snprintf(range, sizeof(range), "Content-Length: %llu\r\nContent-Type: application/octet-stream\r\n",
                post_content_len);
    p.range = range;
  } else if (range_start != HTTP_NO_RANGE) {
    if (range_end == 0 || range_end == HTTP_NO_RANGE) {
      sd_snprintf(range, sizeof(range), "Range: bytes=%llu-\r\n", range_start);
    } else {
      // HTTP ranges include their last byte while range_end is exclusive: start 100 and end 200
      // give "bytes=100-199".
      sd_snprintf(range, sizeof(range), "Range: bytes=%llu-%llu\r\n", range_start, range_end - 1);
    }
    p.range = range;
  }

  char cookie[1024];
  if (p.device_cookie) {
    SD_CHECK(_make_device_cookie(cookie, sizeof(cookie)));
    p.cookie = cookie;
    // The caller's cookie joins the device cookie in one Cookie line. For "Cookie: a=1" the tail
    // is "a=1", and clearing extra keeps it from being sent twice.
    char *found = extra_header ? sd_strstr(const_cast<char *>(extra_header), "Cookie:", 0) : nullptr;
    if (found) {
      const char *tail = found + 7;
      if (*tail == ' ') ++tail;
      p.cookie_tail = tail;
      p.extra = nullptr;
    }
  }

  // A referrer's "user:password@" stays with the referrer.
  char *referer = nullptr;
  p.referer = ref_url;
  if (ref_url && ref_url[0]) {
    uint32 size = uint32(sd_strlen(ref_url)) + 1;
    SD_CHECK(sd_malloc(size, reinterpret_cast<void **>(&referer)));
    if (url_object_to_noauth_string(ref_url, referer, size) >= 0) p.referer = referer;
  }

  Composer measure = {nullptr, 0};
  _compose(measure, p);
  const uint32 needed = measure.len + 1;
  if (!*buffer || *buffer_size < needed) {
    // Only a first buffer gets the 512-byte minimum: with none yet, a need of 300 gives 512 and a
    // need of 700 gives 700.
    uint32 size = (!*buffer && needed < HTTP_MIN_REQUEST_BUFFER) ? uint32(HTTP_MIN_REQUEST_BUFFER) : needed;
    char *fresh = nullptr;
    // The new buffer is allocated before the old one is freed, so on failure the caller's buffer
    // and size are unchanged.
    int32 ret = sd_malloc(size, reinterpret_cast<void **>(&fresh));
    if (ret != SUCCESS) {
      if (referer) sd_free(referer);
      return sd_pass_err(ret);
    }
    if (*buffer) sd_free(*buffer);
    *buffer = fresh;
    *buffer_size = size;
  }
  // The same parts run again, so len ends at needed - 1 and the closing NUL takes the last byte.
  // *request_len leaves that NUL out.
  Composer write = {*buffer, 0};
  _compose(write, p);
  (*buffer)[write.len] = '\0';
  *request_len = write.len;
  if (referer) sd_free(referer);
  return SUCCESS;
}
