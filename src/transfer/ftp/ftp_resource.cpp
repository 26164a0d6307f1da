// Resources live in a slab of their own. A URL whose user, password or path could split an FTP
// command (CR, LF or NUL, raw or escaped) is refused here, before any pipe would send it.
#include "transfer/ftp/ftp_resource.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "transfer/ftp/ftp_reply.h"

namespace {

// Creates, renames and frees the records that describe an FTP server's file, all taken from this
// one slab, which the first ftp_resource_create sets up if nobody has. Creation checks the raw
// URL, parses it, and checks the parsed fields again before a record is taken.
// ftp_resource_rebuild_path later swaps the path for one in another directory under the same
// checks. The URL objects hold pointers into themselves, so they are copied through _copy_url.
SLAB *g_ftp_resource_slab = nullptr;

// dir and file_name point into the record that holds them.
void _copy_url(URL_OBJECT *dst, const URL_OBJECT *src) {
  // A plain copy would leave dir and file_name pointing into src, which is often a local about to
  // vanish. Their offsets are carried over instead, so src's pointers must lie in its own path.
  std::memcpy(dst, src, sizeof(*dst));
  dst->dir = src->dir ? dst->path + (src->dir - src->path) : nullptr;
  dst->file_name = src->file_name ? dst->path + (src->file_name - src->path) : nullptr;
}

bool _field_breaks(const char *field, uint32 room) {
  // The search for the end stops at room, so a field that fills its array without a NUL is not
  // read past.
  return ftp_text_breaks_command(field, uint32(strnlen(field, room)));
}

// No escaped NUL, CR or LF either: the user, password and the path's first variant are decoded
// before they are sent.
bool _escapes_break(const char *text, uint32 n) {
  // Looks for "%00", "%0a" and "%0d" in either case. The bound i + 2 < n keeps the third character
  // inside the text and ends at once for texts shorter than three.
  for (uint32 i = 0; i + 2 < n; ++i) {
    char c = text[i + 2];
    if (text[i] == '%' && text[i + 1] == '0' && (c == '0' || c == 'a' || c == 'A' || c == 'd' || c == 'D')) {
      return true;
    }
  }
  return false;
}

bool _path_breaks(const char *path) {
  uint32 n = uint32(strnlen(path, URL_MAX_LEN + 1));
  return ftp_text_breaks_command(path, n) || _escapes_break(path, n);
}

}  // namespace

int32 init_ftp_resource_module(void) {
  if (g_ftp_resource_slab) return SUCCESS;
  return mpool_create_slab(sizeof(FTP_RESOURCE), FTP_RESOURCE_SLAB, 0, &g_ftp_resource_slab);
}

int32 uninit_ftp_resource_module(void) {
  if (!g_ftp_resource_slab) return SUCCESS;
  int32 ret = mpool_destory_slab(g_ftp_resource_slab);
  g_ftp_resource_slab = nullptr;
  return ret;
}

int32 ftp_resource_create(const char *url, uint32 length, BOOL is_origin, FTP_RESOURCE **resource) {
  if (!resource) return INVALID_ARGUMENT;
  if (!url || length < 1 || length > uint32(URL_MAX_LEN) || ftp_text_breaks_command(url, length) ||
      _escapes_break(url, length)) {
    return FTP_ERR_BAD_URL;
  }
  URL_OBJECT parsed;
  if (sd_url_to_object(url, length, &parsed) != 0) return FTP_ERR_BAD_URL;
  // The parser keeps a query and a trailing '/' inside an FTP path: neither names a file here.
  size_t path_len = strnlen(parsed.path, sizeof(parsed.path));
  // path_len is tested for 0 before the last character is read at path_len - 1.
  if (parsed.type != URL_TYPE_FTP || parsed.has_query || std::memchr(parsed.path, '?', path_len) ||
      !parsed.file_name || parsed.file_name_len == 0 || path_len == 0 || parsed.path[path_len - 1] == '/') {
    return FTP_ERR_BAD_URL;
  }
  if (_field_breaks(parsed.user_name, sizeof(parsed.user_name)) ||
      _field_breaks(parsed.password, sizeof(parsed.password)) || _path_breaks(parsed.path)) {
    return FTP_ERR_BAD_URL;
  }
  // A slip is taken only after the last URL check, so a refused URL has nothing to give back.
  SD_CHECK(init_ftp_resource_module());
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_ftp_resource_slab, &slip));
  FTP_RESOURCE *res = static_cast<FTP_RESOURCE *>(slip);
  std::memset(res, 0, sizeof(*res));
  _copy_url(&res->_url, &parsed);
  init_resource_info(&res->_base, FTP_RESOURCE_TYPE);
  res->_is_origin = is_origin;
  if (is_origin) set_resource_level(&res->_base, RESOURCE_SERVER_LEVEL);
  *resource = res;
  return SUCCESS;
}

int32 ftp_resource_destroy(FTP_RESOURCE **resource) {
  if (!resource || !*resource) return INVALID_ARGUMENT;
  FTP_RESOURCE *res = *resource;
  // The kind is checked before anything is freed, as only records of this type belong in this
  // slab.
  if (res->_base._resource_type != FTP_RESOURCE_TYPE) return FTP_ERR_EMPTY_HOST;
  uninit_resource_info(&res->_base);
  mpool_free_slip(g_ftp_resource_slab, res);
  *resource = nullptr;
  return SUCCESS;
}

// Without force the name is given only when the URL's suffix marks a binary file. Decoding happens
// in a local copy, so buffer is written only when TRUE is returned.
BOOL ftp_resource_get_file_name(FTP_RESOURCE *res, char *buffer, uint32 size, BOOL force) {
  if (!res || !buffer || size == 0 || !res->_url.file_name) return FALSE;
  if (!res->_url.binary_suffix && !force) return FALSE;
  char work[URL_FILE_NAME_SIZE] = {0};
  // A longer name is cut to leave the last byte of the zeroed array as its NUL.
  uint32 n = res->_url.file_name_len < URL_FILE_NAME_SIZE - 1 ? res->_url.file_name_len : URL_FILE_NAME_SIZE - 1;
  std::memcpy(work, res->_url.file_name, n);
  if (sd_decode_file_name(work, res->_url.suffix) != 1 || !sd_is_file_name_valid(work)) return FALSE;
  uint32 len = uint32(strnlen(work, sizeof(work)));
  if (len + 1 > size) return FALSE;
  std::memcpy(buffer, work, len + 1);
  return TRUE;
}

BOOL ftp_resource_is_support_range(FTP_RESOURCE *res) { return res && res->_is_support_rest; }

URL_OBJECT *ftp_resource_get_url_object(FTP_RESOURCE *res) { return res ? &res->_url : nullptr; }

int32 ftp_resource_rebuild_path(FTP_RESOURCE *res, const char *dir) {
  if (!res || !dir || !res->_url.file_name) return INVALID_ARGUMENT;
  char path[URL_MAX_LEN + 1];
  // The scan stops at the size of path, so a dir without an end in that room comes out too long
  // for the next check.
  uint32 dir_len = uint32(strnlen(dir, sizeof(path)));
  if (uint64(dir_len) + res->_url.file_name_len > uint64(URL_MAX_LEN)) return FTP_ERR_BAD_URL;
  std::memcpy(path, dir, dir_len);
  std::memcpy(path + dir_len, res->_url.file_name, res->_url.file_name_len);
  path[dir_len + res->_url.file_name_len] = '\0';
  if (_path_breaks(path)) return FTP_ERR_BAD_URL;
  URL_OBJECT rebuilt;
  // The new path is set on a copy, so a refusal leaves the resource's own URL as it was. The steps
  // are cleared only afterwards, because they describe the old path.
  _copy_url(&rebuilt, &res->_url);
  if (sd_url_object_set_path(&rebuilt, path, dir_len + res->_url.file_name_len) != 0) return FTP_ERR_BAD_URL;
  _copy_url(&res->_url, &rebuilt);
  res->_dir_working_step = 0;
  res->_file_working_step = 0;
  res->_is_path_rebuilt = TRUE;
  return SUCCESS;
}
