// Link names come from untrusted text: every copy is bounded by its buffer, and a name that would
// climb out of the folder it is joined to ("." or "..") counts as no name.
#include "taskman/runtime/em_utility.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/sd_errcode.h"

namespace {

// Turns link text into a file name fit for a folder, and holds the decoding and cleaning steps
// this needs. em_get_file_name_from_url copies the link, unwraps it if it has the Base64 prefix,
// and has _name_of put the raw name in t_name. The name is then percent-decoded in place and
// either accepted as it stands or has its refused characters replaced. Decoding must come before
// the validity check, because an escape such as %2F can bring in a refused character.
const char CORVANE_PREFIX[] = "corvane://";
const char ED2K_PREFIX[] = "ed2k://";
const char ED2K_FILE[] = "|file|";

thread_local char t_name[EM_FILE_NAME_BUFFER];

// strchr also finds the terminator of its search string, so without the first test '\0' would
// count as refused.
bool _refused(char c) { return c != '\0' && strchr("<>/\\|:\"*?\t\r\n", c) != nullptr; }

bool _is_dot_name(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

bool _valid_name(const char *name) {
  if (name[0] == '\0' || _is_dot_name(name)) return false;
  for (const char *p = name; *p != '\0'; ++p) {
    if (_refused(*p)) return false;
  }
  return true;
}

int32 _b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// Whether name needs extension appended.
bool _wants_extension(const char *name, const char *extension) {
  const char *dot = strrchr(name, '.');
  if (dot == nullptr) return true;
  // A lone dot at the start marks a hidden name, not an extension: ".mp4" still gets one appended.
  if (dot == name && strchr(name + 1, '.') == nullptr) return true;
  if (strlen(dot + 1) < 3) return true;
  const char *ext = extension[0] == '.' ? extension : extension - 1;
  return strcasecmp(dot, ext) != 0 && strcasecmp(dot + 1, extension) != 0;
}

// Appends extension, shortening the name first so that both fit with the terminator.
void _append(char *name, uint32 size, const char *extension) {
  size_t ext_len = strlen(extension);
  if (ext_len + 1 >= size) return;
  size_t keep = strlen(name);
  // With size 512 and ".mp4" the name keeps at most 507 characters: 507 + 4 + 1 = 512.
  if (keep + ext_len + 1 > size) keep = size - ext_len - 1;
  memcpy(name + keep, extension, ext_len + 1);
}

// The name part of a link's text after "://" into t_name; false when there is none.
bool _name_of(const char *work, const char *rest) {
  if (strncmp(work, ED2K_PREFIX, sizeof ED2K_PREFIX - 1) == 0) {
    if (strstr(rest, ED2K_FILE) == nullptr) return false;
    if (strlen(rest) < sizeof ED2K_FILE - 1) return false;
    const char *start = rest + sizeof ED2K_FILE - 1;
    const char *end = strchr(start, '|');
    if (end == nullptr) return false;
    size_t n = size_t(end - start);
    if (n > EM_FILE_NAME_TAKEN) n = EM_FILE_NAME_TAKEN;
    memcpy(t_name, start, n);
    t_name[n] = '\0';
    return true;
  }
  char part[EM_URL_MAX + 1];
  // The query is cut off before the search for the last '/', since a query may itself contain
  // slashes.
  size_t len = strcspn(rest, "?");
  memcpy(part, rest, len);
  part[len] = '\0';
  const char *slash = strrchr(part, '/');
  const char *start = part;
  if (slash != nullptr && strlen(slash + 1) >= 2) {
    start = slash + 1;
  } else {
    // Without a last part of two or more characters the host serves as the name: "user@host:80/"
    // is cut at '/', then after '@', then before ':', which leaves "host".
    part[strcspn(part, "/")] = '\0';
    const char *at = strchr(part, '@');
    if (at != nullptr) start = at + 1;
    char *colon = strrchr(const_cast<char *>(start), ':');
    if (colon != nullptr) *colon = '\0';
  }
  size_t n = strnlen(start, EM_FILE_NAME_TAKEN);
  memcpy(t_name, start, n);
  t_name[n] = '\0';
  return true;
}

}  // namespace

int32 em_hex_2_int(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

int32 em_decode_ex(const char *text, char *out, uint32 size) {
  if (text == nullptr || out == nullptr) return -1;
  size_t len = strlen(text);
  // Decoding never lengthens the text, so room for the undecoded length and a terminator is
  // enough.
  if (size <= len) return -1;
  int32 escapes = 0;
  size_t o = 0;
  for (size_t i = 0; i < len; ++i) {
    // The tests run left to right, so text[i + 2] is read only after text[i + 1] proved to be a
    // digit, never past the terminator. The uint8 casts matter because isxdigit is undefined for
    // negative char values.
    if (text[i] == '%' && isxdigit(uint8(text[i + 1])) && isxdigit(uint8(text[i + 2]))) {
      out[o++] = char(em_hex_2_int(text[i + 1]) << 4 | em_hex_2_int(text[i + 2]));
      i += 2;
      ++escapes;
    } else {
      out[o++] = text[i];
    }
  }
  out[o] = '\0';
  return escapes;
}

int32 em_decode_file_name(char *name, uint32 size, const char *extension) {
  if (name == nullptr || name[0] == '\0' || size == 0) return 0;
  char decoded[EM_FILE_NAME_BUFFER];
  if (em_decode_ex(name, decoded, sizeof decoded) < 0) return 0;
  const char *start = decoded;
  const char *slash = strrchr(decoded, '/');
  if (slash != nullptr && strlen(slash + 1) >= 2) start = slash;
  size_t n = strnlen(start, size - 1);
  memmove(name, start, n);
  name[n] = '\0';
  name[strcspn(name, ";")] = '\0';
  if (extension != nullptr && extension[0] != '\0' && _wants_extension(name, extension)) {
    _append(name, size, extension);
  }
  return 1;
}

int32 em_get_valid_name(char *name, uint32 size, const char *extension) {
  if (name == nullptr || name[0] == '\0' || _is_dot_name(name)) return EM_NO_FILE_NAME;
  for (char *p = name; *p != '\0'; ++p) {
    if (_refused(*p)) *p = '_';
  }
  if (extension != nullptr && strlen(extension) >= 2 && _wants_extension(name, extension)) {
    // The extension is cleaned in a copy, by the same rule as the name, because the caller's text
    // is const.
    char ext[EM_FILE_NAME_BUFFER];
    size_t n = strnlen(extension, sizeof ext - 1);
    memcpy(ext, extension, n);
    ext[n] = '\0';
    for (char *p = ext; *p != '\0'; ++p) {
      if (_refused(*p)) *p = '_';
    }
    _append(name, size, ext);
  }
  return SUCCESS;
}

int32 em_base64_decode(const char *text, uint32 length, char *out, uint32 *out_len) {
  if (text == nullptr || out == nullptr) return -1;
  // The limit bounds the output too: 1023 characters give at most 767 bytes plus the NUL, and out
  // must have room for what its text yields.
  size_t len = strnlen(text, length < 1023 ? length : 1023);
  uint32 o = 0;
  for (size_t i = 0; i < len; i += 4) {
    // A short last group is filled with '=', so text without padding decodes too. "QUJD" gives 16,
    // 20, 9, 3, hence the bits 0x414243 and the bytes "ABC"; "QUI=" gives only "AB".
    char group[4] = {'=', '=', '=', '='};
    for (size_t k = 0; k < 4 && i + k < len; ++k) group[k] = text[i + k];
    uint32 bits = uint32(_b64_value(group[0])) << 18 | uint32(_b64_value(group[1])) << 12 |
                  uint32(_b64_value(group[2])) << 6 | uint32(_b64_value(group[3]));
    out[o++] = char(bits >> 16);
    if (group[2] != '=') out[o++] = char(bits >> 8);
    if (group[3] != '=') out[o++] = char(bits);
  }
  out[o] = '\0';
  if (out_len != nullptr) *out_len = o;
  return SUCCESS;
}

char *em_get_file_name_from_url(const char *link, uint32 length) {
  if (link == nullptr || length == 0 || length > EM_URL_MAX) return nullptr;
  char work[EM_URL_MAX + 1];
  size_t n = strnlen(link, length);
  memcpy(work, link, n);
  work[n] = '\0';
  const size_t prefix = sizeof CORVANE_PREFIX - 1;
  if (strncmp(work, CORVANE_PREFIX, prefix) == 0) {
    char decoded[EM_URL_MAX];
    uint32 got = 0;
    em_base64_decode(work + prefix, uint32(n - prefix), decoded, &got);
    // The wrapped link has two extra characters on each side, so 20 decoded bytes leave 16. The
    // length is first cut at a NUL byte, as the later steps work on C strings.
    got = uint32(strnlen(decoded, got));
    if (got < 4) return nullptr;
    memcpy(work, decoded + 2, got - 4);
    work[got - 4] = '\0';
  }
  const char *sep = strstr(work, "://");
  if (sep == nullptr) return nullptr;
  if (!_name_of(work, sep + 3)) return nullptr;
  if (em_decode_file_name(t_name, sizeof t_name, nullptr) == 1 && _valid_name(t_name)) return t_name;
  return em_get_valid_name(t_name, sizeof t_name, nullptr) == SUCCESS ? t_name : nullptr;
}
