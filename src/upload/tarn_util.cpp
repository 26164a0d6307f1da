// Small services of the upload server: URI decoding and path cleaning, the escape table, content
// types, time and number texts, temporary files, addresses, console diagnostics, environment texts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/console.h"
#include "platform/loop/sd_time.h"
#include "upload/tarn.h"

namespace {

// One bit per ASCII code: word c / 32, bit c % 32, set when the code must be escaped. "A" is 65,
// so word 2, bit 1. The table is all zero until build_needs_escape runs, and needs_escape would
// answer 0 for every ASCII code before that.
uint32 g_needs_escape[128 / 32];

const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum : uint32 { MIME_HASHTABLE_SIZE = 47 };

// An entry owns both of its texts; they are separate sd_malloc blocks, released together with it
// in tarn_clear_mime_types.
typedef struct tagMIME_ENTRY {
  char *extension;
  char *type;
  struct tagMIME_ENTRY *next;
} MIME_ENTRY;

MIME_ENTRY *g_mime_hashtable[MIME_HASHTABLE_SIZE];

// Filled in the order of the entries in create_common_env. After that call the slots are either
// all set or all null.
char *g_common_cgi_env[TARN_COMMON_CGI_COUNT];

// Failure is -1 because 0 is a valid digit; callers must test for a negative result.
int32 _hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char *_dup_text(const char *text) {
  size_t n = strlen(text);
  void *p = nullptr;
  if (sd_malloc(uint32(n + 1), &p) != 0 || p == nullptr) return nullptr;
  memcpy(p, text, n + 1);
  return static_cast<char *>(p);
}

}  // namespace

time_t tarn_now(void) {
  uint32 seconds = 0;
  sd_time(&seconds);
  return time_t(seconds);
}

// "#" ends the path, "?" starts the query. Escapes that are not two hex digits fail, so no
// arbitrary byte is made from them, and so does "%00".
int32 unescape_uri(char *uri, char **query_string) {
  // Decoding in place works because out never gets ahead of in: an escape shrinks three bytes to
  // one, as "%41" to "A".
  char *out = uri;
  const char *in = uri;
  while (char c = *in) {
    if (c == '%') {
      // The second digit is read only when the first is a valid one, so a text ending in "%" or
      // "%4" fails without a read past its NUL.
      int32 hi = in[1] ? _hex_value(in[1]) : -1;
      int32 lo = (hi >= 0 && in[2]) ? _hex_value(in[2]) : -1;
      // A NUL would cut the path short: "/index.html%00.jpg" must not name index.html.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return 0;
      *out++ = char(hi * 16 + lo);
      in += 3;
    } else if (c == '?') {
      // The query is handed out undecoded, as a pointer into the same buffer, and keeps a "#" that
      // follows it. Without a "?" the caller's pointer is left untouched, so it has to be
      // initialised before the call.
      if (query_string) *query_string = const_cast<char *>(in + 1);
      *out = '\0';
      return 1;
    } else if (c == '#') {
      *out = '\0';
      return 1;
    } else {
      *out++ = c;
      ++in;
    }
  }
  *out = '\0';
  return 1;
}

// After each "/" a run of "/", "./" and "../" is skipped, and so is a final "..": a ".." is
// dropped, never resolved, so no cleaned path climbs above its root.
void clean_pathname(char *pathname) {
  char *out = pathname;
  const char *in = pathname;
  while (char c = *in++) {
    if (c == '/') {
      // Skipping one piece can expose another, hence the loop: "/a/../b//./c" becomes "/a/b/c".
      for (;;) {
        if (in[0] == '/') {
          in += 1;
        } else if (in[0] == '.' && in[1] == '/') {
          in += 2;
        } else if (in[0] == '.' && in[1] == '.' && in[2] == '/') {
          in += 3;
        } else if (in[0] == '.' && in[1] == '.' && in[2] == '\0') {
          in += 2;
        } else {
          break;
        }
      }
    }
    *out++ = c;
  }
  *out = '\0';
}

// Works in place on ASCII letters only, whatever the locale: "user-agent" becomes "USER_AGENT".
void to_upper(char *text) {
  for (; *text; ++text) {
    char c = *text;
    if (c >= 'a' && c <= 'z') {
      *text = char(c - 'a' + 'A');
    } else if (c == '-') {
      *text = '_';
    }
  }
}

void build_needs_escape(void) {
  static const char kSafe[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'():@&=+$,/?";
  // Everything starts as needing an escape and only the listed characters are cleared, so control
  // codes, blanks, "%" and "#" stay escaped.
  for (uint32 &word : g_needs_escape) word = ~0u;
  for (const char *p = kSafe; *p; ++p) {
    uint32 c = uint8(*p);
    g_needs_escape[c / 32] &= ~(1u << (c % 32));
  }
}

int32 needs_escape(uint32 c) {
  // Bytes outside ASCII are escaped without a lookup, which also keeps the index inside the four
  // words.
  if (c >= 128) return 1;
  return (g_needs_escape[c / 32] >> (c % 32)) & 1;
}

// With a null buf the result is allocated and the caller releases it with sd_free. A caller's own
// buf must hold three times the text's length plus one, the case where every byte is escaped: "a
// b" becomes "a%20b".
char *escape_string(const char *text, char *buf) {
  static const char kHex[] = "0123456789ABCDEF";
  if (buf == nullptr) {
    void *p = nullptr;
    if (sd_malloc(uint32(strlen(text) * 3 + 1), &p) != 0 || p == nullptr) {
      log_error_mesg(__FILE__, __LINE__, "malloc");
      return nullptr;
    }
    buf = static_cast<char *>(p);
  }
  char *d = buf;
  // The bytes are read as unsigned, since a negative char would index kHex out of range.
  for (const uint8 *s = reinterpret_cast<const uint8 *>(text); *s; ++s) {
    if (needs_escape(*s)) {
      *d++ = '%';
      *d++ = kHex[*s >> 4];
      *d++ = kHex[*s & 15];
    } else {
      *d++ = char(*s);
    }
  }
  *d = '\0';
  return buf;
}

// Only the first four bytes count, so longer extensions that share them land in one bucket and are
// told apart by strcmp in get_mime_type. "a" gives 5381 * 33 + 97 = 177670, which is bucket 10 of
// 47.
uint32 djb2_hash(const char *text) {
  uint32 hash = 5381;
  for (int32 i = 0; i < 4 && text[i]; ++i) hash = hash * 33 + uint8(text[i]);
  return hash;
}

uint32 get_mime_hash_value(const char *extension) {
  return djb2_hash(extension) % MIME_HASHTABLE_SIZE;
}

void add_mime_type(const char *extension, const char *type) {
  void *p = nullptr;
  if (sd_malloc(sizeof(MIME_ENTRY), &p) != 0 || p == nullptr) return;
  MIME_ENTRY *e = static_cast<MIME_ENTRY *>(p);
  e->extension = _dup_text(extension);
  e->type = _dup_text(type);
  if (e->extension == nullptr || e->type == nullptr) {
    sd_free(e->extension);
    sd_free(e->type);
    sd_free(e);
    return;
  }
  uint32 h = get_mime_hash_value(extension);
  // New entries go to the front of the chain, so a repeated extension hides its earlier type
  // without removing it.
  e->next = g_mime_hashtable[h];
  g_mime_hashtable[h] = e;
}

void tarn_clear_mime_types(void) {
  // The loop variable is a reference to the slot, so each bucket ends null and the table can be
  // filled again. Types handed out earlier by get_mime_type dangle after this.
  for (MIME_ENTRY *&head : g_mime_hashtable) {
    while (head) {
      MIME_ENTRY *next = head->next;
      sd_free(head->extension);
      sd_free(head->type);
      sd_free(head);
      head = next;
    }
  }
}

// The text after the last "." decides, compared with case: "a.tar.gz" looks up "gz". The result
// belongs to the table or the configuration and must not be freed.
const char *get_mime_type(const char *filename) {
  const char *dot = strrchr(filename, '.');
  if (dot == nullptr || dot[1] == '\0') return g_tarn_config.default_type;
  const char *extension = dot + 1;
  for (MIME_ENTRY *e = g_mime_hashtable[get_mime_hash_value(extension)]; e; e = e->next) {
    if (strcmp(e->extension, extension) == 0) return e->type;
  }
  return g_tarn_config.default_type;
}

const char *tarn_content_type(const char *uri) {
  static const struct {
    const char *suffix;
    const char *type;
  } kTypes[] = {
      {".js", "application/x-javascript"}, {".swf", "application/x-shockwave-flash"},
      {".css", "text/css"},                {".png", "image/png"},
      {".gif", "image/gif"},               {".xml", "text/xml"},
  };
  const char *dot = strrchr(uri, '.');
  if (dot != nullptr) {
    for (const auto &t : kTypes) {
      if (strcmp(dot, t.suffix) == 0) return t.type;
    }
  }
  return "text/html";
}

// buf must hold 32 bytes; a four-digit year takes 29 characters and the NUL. A time of 0 stands
// for the current time.
void rfc822_time_buf(char *buf, time_t t) {
  if (t == 0) t = tarn_now();
  struct tm tm;
  gmtime_r(&t, &tm);
  snprintf(buf, 32, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
           kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const char *get_commonlog_time(void) {
  // The text is shared by all calls and is overwritten by the next one.
  static char buf[40];
  time_t t = tarn_now();
  struct tm tm;
  gmtime_r(&t, &tm);
  snprintf(buf, sizeof(buf), "[%02d/%s/%04d:%02d:%02d:%02d +0000] ", tm.tm_mday,
           kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

const char *simple_itoa(uint64 value) {
  static char buf[24];
  char *p = buf + sizeof(buf) - 1;
  *p = '\0';
  // Digits are written backwards from the end of the buffer, and the body runs once even for 0,
  // giving "0". The largest 64-bit value has 20 digits, so 24 bytes suffice. The result stays
  // valid until the next call.
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value);
  return p;
}

// A descriptor, or -1: descriptor 0 is a valid one when standard input is closed.
int32 create_temporary_file(int32 want_unlink, char *name_buf, uint32 size) {
  char local[TARN_PATH_SIZE + 32];
  char *name = name_buf ? name_buf : local;
  uint32 cap = name_buf ? size : uint32(sizeof(local));
  int n = snprintf(name, cap, "%s/tarn-temp.XXXXXX", g_tarn_config.tempdir);
  // A cut name would have lost some of the closing X characters that mkostemp requires.
  if (n < 0 || uint32(n) >= cap) {
    log_error_time();
    sd_console("mkstemp: temporary name too long\n");
    return -1;
  }
  // mkostemp writes the final name over the X characters, which is how name_buf receives it.
  // O_CLOEXEC keeps the descriptor from programs started by exec.
  int32 fd = mkostemp(name, O_CLOEXEC);
  if (fd == -1) {
    log_error_mesg(__FILE__, __LINE__, "mkstemp");
    return -1;
  }
  // An unlinked file stays usable through its descriptor and vanishes when that is closed.
  if (want_unlink && unlink(name) == -1) {
    close(fd);
    log_error_mesg(__FILE__, __LINE__, "unlink temp file");
    return -1;
  }
  return fd;
}

int32 bind_server(int32 sock, const char *ip, int32 port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16(port));
  // Without an address the server is reachable from this device only.
  if (ip == nullptr || *ip == '\0') {
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
    // inet_pton leaves errno alone for malformed text, so it is set here for callers that report
    // it.
    errno = EINVAL;
    return -1;
  }
  return bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
}

void ascii_sockaddr(const void *addr, char *dest, uint32 len) {
  const sockaddr_in *in = static_cast<const sockaddr_in *>(addr);
  if (inet_ntop(AF_INET, &in->sin_addr, dest, len) == nullptr && len > 0) dest[0] = '\0';
}

int32 net_port(const void *addr) {
  return ntohs(static_cast<const sockaddr_in *>(addr)->sin_port);
}

// Prints the stamp without a line end; the caller completes the line.
void log_error_time(void) { sd_console("%s", get_commonlog_time()); }

void tarn_log(const char *format, ...) {
  char line[TARN_MAX_HEADER_LENGTH * 2 + 256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // The finished text is passed as an argument, so a "%" in it is not read as a format. Text
  // beyond the buffer is cut, and the line end is the caller's.
  sd_console("%s%s", get_commonlog_time(), line);
}

void log_error_mesg(const char *file, int32 line, const char *mesg) {
  // Printing may change errno, so it is saved first for strerror and put back for the caller.
  int saved = errno;
  const char *unit = strrchr(file, '/');
  sd_console("%s%s:%d - %s: %s\n", get_commonlog_time(), unit ? unit + 1 : file, line, mesg,
          strerror(saved));
  errno = saved;
}

void log_error_doc(TARN_REQUEST *req, const char *mesg) {
  int saved = errno;
  sd_console("%srequest from %s \"%s\" (\"%s\"): %s\n", get_commonlog_time(),
          req->remote_ip_addr, req->logline ? req->logline : "(null)",
          req->pathname ? req->pathname : "(null)", mesg);
  errno = saved;
}

void tarn_perror(TARN_REQUEST *req, const char *message) {
  int saved = errno;
  log_error_doc(req, message);
  sd_console("%s: %s\n", message, strerror(saved));
  send_r_error(req);
}

void log_access(TARN_REQUEST *) {}

// Makes "key=value" after extra unset bytes that the caller may fill. Key "PATH", value "/bin" and
// extra 5 take 15 bytes, with "=" at 9 and the NUL at 14. A null value gives "key=".
char *env_gen_extra(const char *key, const char *value, int32 extra) {
  size_t key_len = strlen(key);
  size_t value_len = value ? strlen(value) : 0;
  void *p = nullptr;
  if (sd_malloc(uint32(key_len + value_len + 2 + extra), &p) != 0 || p == nullptr) return nullptr;
  char *entry = static_cast<char *>(p);
  memcpy(entry + extra, key, key_len);
  entry[extra + key_len] = '=';
  if (value_len) memcpy(entry + extra + key_len + 1, value, value_len);
  entry[extra + key_len + 1 + value_len] = '\0';
  return entry;
}

int32 create_common_env(void) {
  const char *port = simple_itoa(uint64(g_tarn_config.server_port));
  char port_text[24];
  // Copied out because simple_itoa reuses its static buffer.
  snprintf(port_text, sizeof(port_text), "%s", port);
  const char *entries[TARN_COMMON_CGI_COUNT][2] = {
      {"PATH", g_tarn_config.cgi_path},
      {"SERVER_SOFTWARE", TARN_SERVER_VERSION},
      {"SERVER_NAME", g_tarn_config.server_name},
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"SERVER_PORT", port_text},
      {"SERVER_ADMIN", g_tarn_config.server_admin ? g_tarn_config.server_admin : ""},
  };
  clear_common_env();
  for (int32 i = 0; i < TARN_COMMON_CGI_COUNT; ++i) {
    g_common_cgi_env[i] = env_gen_extra(entries[i][0], entries[i][1], 0);
    // One failed entry drops them all, so no partial environment remains.
    if (g_common_cgi_env[i] == nullptr) {
      clear_common_env();
      return -1;
    }
  }
  return 0;
}

const char *tarn_common_env(int32 index) {
  return (index >= 0 && index < TARN_COMMON_CGI_COUNT) ? g_common_cgi_env[index] : nullptr;
}

void clear_common_env(void) {
  for (char *&entry : g_common_cgi_env) {
    sd_free(entry);
    // The slot is cleared so tarn_common_env returns null instead of a freed text.
    entry = nullptr;
  }
}
