// Reference list of the cloud-storage client: a map from GCID to local path, and its file.
#include "taskman/cloud/kestor_file_mgr.h"

#include <cstdio>
#include <cstring>

#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_map.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/cloud/kestor_internal.h"
#include "taskman/tree/tree_manager.h"

// Remembers where content already on disk lies, answering look-ups from memory and rewriting the
// whole text file when an addition really enlarges the map. init_ks_file_mgr fills the map from
// that file and uninit_ks_file_mgr saves and then empties it. Each record is allocated by _insert,
// owned by the map and freed in ks_clear_file_map. The functions share g_refs without a lock, so
// calls must not overlap.
const char KS_REF_FILE_NAME[] = "kestor_file_ref.txt";

namespace {

constexpr uint32 KS_GCID_HEX = 2 * uint32(KS_ID20);

// One record serves as both key and value of its map entry. gcid must stay the first member,
// because ks_gcid_comp compares the bytes at the record's address with a bare id.
typedef struct tagKS_FILE_REF {
  uint8 gcid[KS_ID20];
  char path[KS_PATH_SIZE];
} KS_FILE_REF;

MAP g_refs;
// Stays TRUE after a clear, so the emptied map is used again without another map_init.
BOOL g_map_ready = FALSE;

int32 _ref_path(char *buffer, uint32 size, const char *suffix) {
  int n = snprintf(buffer, size, "%s/%s%s", em_get_system_path(), KS_REF_FILE_NAME, suffix);
  // snprintf returns the length it needed, so a result equal to size is already cut by one
  // character. Refusing it keeps a shortened path from naming some other file.
  return n < 0 || uint32(n) >= size ? INVALID_ARGUMENT : SUCCESS;
}

void _ensure_map(void) {
  if (g_map_ready) return;
  map_init(&g_refs, ks_gcid_comp);
  g_map_ready = TRUE;
}

// One entry line: 40 hexadecimal digits, ';', the path. FALSE ends the reading.
BOOL _parse_line(char *line, uint8 gcid[KS_ID20], const char **path) {
  // The length is checked first so that the look at the separator stays inside the string.
  if (strlen(line) < KS_GCID_HEX + 1 || line[KS_GCID_HEX] != ';') return FALSE;
  if (sd_string_to_cid(line, gcid) < 0) return FALSE;
  // The line end is cut in place and *path points into line, so it holds only until the next line
  // is read; _insert copies it.
  char *end = strchr(line, '\n');
  if (end != nullptr) *end = '\0';
  *path = line + KS_GCID_HEX + 1;
  return TRUE;
}

int32 _insert(const uint8 *gcid, const char *path) {
  _ensure_map();
  void *found = nullptr;
  // A known id counts as success and keeps its first path; the new one is ignored.
  if (map_find_node(&g_refs, const_cast<uint8 *>(gcid), &found) == SUCCESS && found != nullptr) return SUCCESS;
  KS_FILE_REF *ref = nullptr;
  SD_CHECK(sd_calloc(sizeof *ref, reinterpret_cast<void **>(&ref)));
  memcpy(ref->gcid, gcid, KS_ID20);
  snprintf(ref->path, sizeof ref->path, "%s", path);
  PAIR pair{ref, ref};
  int32 ret = map_insert_node(&g_refs, &pair);
  // Until the insert succeeds the record belongs to this function.
  if (ret != SUCCESS) sd_free(ref);
  return ret;
}

// Writes one line through the buffer of the whole text.
int32 _append(char **text, uint32 *len, uint32 *size, const char *line) {
  uint32 n = uint32(strlen(line));
  // Growing to twice the need keeps copies rare: a first line of 30 bytes gets 60, and 50 more
  // then need 80 and get 160. The text carries no terminator, so *len is its only measure.
  if (*len + n > *size) {
    uint32 grown = (*len + n) * 2;
    void *bigger = nullptr;
    SD_CHECK(sd_malloc(grown, &bigger));
    if (*text != nullptr) {
      memcpy(bigger, *text, *len);
      sd_free(*text);
    }
    *text = static_cast<char *>(bigger);
    *size = grown;
  }
  memcpy(*text + *len, line, n);
  *len += n;
  return SUCCESS;
}

int32 _render(char **text, uint32 *len) {
  uint32 size = 0;
  // Room for 40 digits, ';', the longest stored path, the newline and the terminator.
  char line[KS_PATH_SIZE + KS_GCID_HEX + 8];
  snprintf(line, sizeof line, "system_path=%.1000s\n", em_get_system_path());
  // If this or a later append fails, *text may already hold a buffer; ks_save_ref_to_file frees it
  // either way.
  SD_CHECK(_append(text, len, &size, line));
  for (MAP_NODE *it = MAP_BEGIN(g_refs); it != MAP_END(g_refs); it = successor(&g_refs._inner_set, it)) {
    const KS_FILE_REF *ref = static_cast<const KS_FILE_REF *>(MAP_VALUE(it));
    char hex[KS_GCID_HEX + 1] = {0};
    str2hex(ref->gcid, KS_ID20, hex, KS_GCID_HEX);
    snprintf(line, sizeof line, "%s;%s\n", hex, ref->path);
    SD_CHECK(_append(text, len, &size, line));
  }
  return SUCCESS;
}

int32 _write_whole(const char *path, const char *text, uint32 len) {
  int32 fd = -1;
  SD_CHECK(sd_open_ex(path, O_FS_CREATE, &fd));
  // Emptied first, so no tail of an earlier, longer file is left behind the new text.
  int32 ret = sd_truncate_file(fd, 0);
  if (ret == SUCCESS) ret = sd_write_all(fd, text, len);
  sd_close_ex(fd);
  return ret;
}

}  // namespace

int32 ks_gcid_comp(void *a, void *b) { return memcmp(a, b, KS_ID20); }

int32 init_ks_file_mgr(void) {
  _ensure_map();
  // The result is ignored: an unreadable list leaves the map short but does not stop the start.
  ks_load_ref_from_file();
  return SUCCESS;
}

int32 uninit_ks_file_mgr(void) {
  // Saving has to come before the clear, and the clear runs even when saving failed.
  int32 ret = ks_save_ref_to_file();
  ks_clear_file_map();
  return ret;
}

int32 ks_add_file_to_map(const uint8 *gcid, const char *path) {
  if (gcid == nullptr || path == nullptr || path[0] == '\0') return INVALID_ARGUMENT;
  uint32 before = ks_file_map_size();
  SD_CHECK(_insert(gcid, path));
  // A changed size shows that _insert really added something, so a repeated id costs no write.
  return ks_file_map_size() != before ? ks_save_ref_to_file() : SUCCESS;
}

int32 ks_get_file_from_map(const uint8 *gcid, char *path, uint32 size) {
  _ensure_map();
  void *found = nullptr;
  if (gcid == nullptr || map_find_node(&g_refs, const_cast<uint8 *>(gcid), &found) != SUCCESS || found == nullptr) {
    return TRM_ERR_NOT_FOUND;
  }
  const KS_FILE_REF *ref = static_cast<const KS_FILE_REF *>(found);
  if (ref->path[0] == '\0') return TRM_ERR_NOT_FOUND;
  // With a null path or size 0 the call only tells whether the id is known; a longer path is cut
  // to size.
  if (path != nullptr && size > 0) snprintf(path, size, "%s", ref->path);
  return SUCCESS;
}

int32 ks_clear_file_map(void) {
  _ensure_map();
  for (MAP_NODE *it = MAP_BEGIN(g_refs); it != MAP_END(g_refs); it = successor(&g_refs._inner_set, it)) {
    // Freed before map_clear, whose nodes hold the only pointers to the records. Key and value are
    // the same record, so one free per node is right.
    sd_free(MAP_VALUE(it));
  }
  return map_clear(&g_refs);
}

uint32 ks_file_map_size(void) {
  _ensure_map();
  return map_size(&g_refs);
}

// Entries are collected without a save while the file is read; one save afterwards drops the
// entries whose files are gone.
int32 ks_load_ref_from_file(void) {
  char path[SD_MAX_PATH];
  SD_CHECK(_ref_path(path, sizeof path, ""));
  FILE *file = nullptr;
  // A list that cannot be opened, as before the first save, counts as empty and is no error.
  if (sd_fopen(path, "r", &file) != SUCCESS) return SUCCESS;
  BOOL dropped = FALSE;
  char line[KS_REF_LINE_MAX];
  while (sd_fgets(line, sizeof line, file) == SUCCESS) {
    if (strncmp(line, "system_path", 11) == 0) continue;
    uint8 gcid[KS_ID20];
    const char *ref_path = nullptr;
    // A malformed line ends the reading, but the entries before it stay in the map.
    if (!_parse_line(line, gcid, &ref_path)) break;
    if (ref_path[0] == '\0' || !sd_file_exist(ref_path)) {
      dropped = TRUE;
      continue;
    }
    _insert(gcid, ref_path);
  }
  // Closed before the save, which replaces this very file.
  sd_fclose(file);
  return dropped ? ks_save_ref_to_file() : SUCCESS;
}

int32 ks_save_ref_to_file(void) {
  // An empty map writes nothing, so an existing list stays as it is.
  if (ks_file_map_size() == 0) return SUCCESS;
  char path[SD_MAX_PATH], temp[SD_MAX_PATH];
  SD_CHECK(_ref_path(path, sizeof path, ""));
  SD_CHECK(_ref_path(temp, sizeof temp, ".tmp"));
  char *text = nullptr;
  uint32 len = 0;
  int32 ret = _render(&text, &len);
  // The text goes to a temporary file that takes the real name only once complete, so a failed
  // write leaves the previous list intact; the leftover is then deleted.
  if (ret == SUCCESS) ret = _write_whole(temp, text, len);
  if (ret == SUCCESS) ret = sd_replace_file(temp, path);
  if (ret != SUCCESS) sd_delete_file(temp);
  if (text != nullptr) sd_free(text);
  return ret;
}
