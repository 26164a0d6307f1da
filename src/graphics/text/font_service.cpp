// The font service: which font file holds each face name, built from the host's font folder,
// and the default face the text engine falls back to.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/text/qv_text.h"
#include "graphics/text/text_internal.h"
#include "host/core/host_settings.h"
#include "platform/mem/mempool.h"
#include "platform/text/sd_encoding.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/base/sd_wstring.h"

namespace {

// Builds a map from face name to font file path and answers lookups against it. The face name is
// the file name without its extension, not a name read from inside the font. init_freetype_service
// fills the map, settles the default face and then starts the graphics library; the lookup
// functions reach the service through the module, and font.cpp uses them to check names and open
// files. The map owns the key and path strings until destroy_freetype_service, so pointers
// returned by lookups end with it.
const char16_t kDefaultLight[] = u"STHeiti-Light";
const char16_t kDefaultMedium[] = u"STHeiti-Medium";

enum : int32 { FONT_PATH_BYTES = 255, FONT_NAME_UNITS = 255 };

// Null while there is no module, so lookups made then report nothing installed instead of failing.
FONT_SERVICE *_service(void) {
  if (_module == nullptr) return nullptr;
  return static_cast<FONT_SERVICE *>(get_module_freetype_service(_module));
}

// On SUCCESS the caller owns the copy and releases it with sd_free.
int32 _alloc_copy(const void *src, uint32 bytes, void **out) {
  if (sd_malloc(bytes, out) != SUCCESS) return OUT_OF_MEMORY;
  std::memcpy(*out, src, bytes);
  return SUCCESS;
}

// Folder listing in name order, so that "first file wins" is the same on every file system.
bool _list_folder(const std::string &folder, std::vector<std::string> *names) {
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (struct dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace

int32 font_face_compare(void *a, void *b) {
  return sd_wcscmp(static_cast<const char16_t *>(a), static_cast<const char16_t *>(b));
}

// A return of 1 can come after some fonts were added; those pairs stay in the map and are released
// by destroy_freetype_service.
int32 init_font_family_map(MAP *map, const char16_t **default_face) {
  std::string folder = host_font_folder();
  if (folder.empty()) return 1;
  if (folder.back() != '/') folder += '/';
  // The seeded entry makes a size of 1 mean an empty folder. It is dropped in the loop, as its
  // extension is just a dot.
  std::vector<std::string> names{".."};
  if (!_list_folder(folder, &names) || names.size() <= 1) return 1;
  for (const std::string &name : names) {
    // Cuts at the last dot, so "Foo.Bar.ttf" gives the face name "Foo.Bar". The extension test is
    // case-sensitive, so "Foo.TTF" is passed over.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = name.substr(dot);
    if (ext != ".ttf" && ext != ".ttc") continue;
    // Paths stay in the file system's encoding: a GBK path could not open a non-ASCII file here.
    const std::string path = folder + name;
    // Leaves room for the terminator: 254 bytes of path fit, 255 don't.
    if (path.size() > FONT_PATH_BYTES - 1) continue;
    const std::string stem = name.substr(0, dot);
    int32 units = 0;
    // The first conversion, without a buffer, only measures; the second writes into a buffer one
    // unit longer, so the name stays zero-terminated.
    if (sd_utf8_2_unicode(reinterpret_cast<const uint8 *>(stem.data()), uint32(stem.size()), nullptr,
                          &units) != 0 || units <= 0 || units > FONT_NAME_UNITS)
      return 1;
    std::vector<uint16> face(size_t(units) + 1, 0);
    int32 cap = units + 1;
    if (sd_utf8_2_unicode(reinterpret_cast<const uint8 *>(stem.data()), uint32(stem.size()), face.data(),
                          &cap) != 0 || cap <= 0)
      return 1;
    void *existing = nullptr;
    // Names arrive sorted, so of "A.ttc" and "A.ttf" the .ttc file is kept.
    if (map_find_node(map, face.data(), &existing) == SUCCESS && existing != nullptr) continue;
    void *key = nullptr;
    void *value = nullptr;
    if (_alloc_copy(face.data(), uint32(face.size() * sizeof(uint16)), &key) != SUCCESS) return 1;
    if (_alloc_copy(path.c_str(), uint32(path.size() + 1), &value) != SUCCESS) {
      sd_free(key);
      return 1;
    }
    PAIR pair = {key, value};
    // From here a successful insert makes the map the holder of both strings; on failure they must
    // be freed here.
    if (map_insert_node(map, &pair) != SUCCESS) {
      sd_free(key);
      sd_free(value);
      return 1;
    }
    // Points at the map's own key rather than a copy, so it is valid only as long as that pair.
    if (*default_face == nullptr && sd_wcscmp(static_cast<char16_t *>(key), kDefaultLight) == 0)
      *default_face = static_cast<char16_t *>(key);
  }
  return 0;
}

FONT_SERVICE *create_freetype_service(void) {
  void *block = nullptr;
  if (sd_calloc(sizeof(FONT_SERVICE), &block) != SUCCESS) return nullptr;
  FONT_SERVICE *service = static_cast<FONT_SERVICE *>(block);
  map_init(&service->map, font_face_compare);
  return service;
}

int32 init_freetype_service(FONT_SERVICE *service) {
  if (service == nullptr) return 1;
  int32 ret = init_font_family_map(&service->map, &service->default_face);
  // The light face wins if present, then the medium one; with neither, the default stays null and
  // callers must cope with that.
  if (service->default_face == nullptr) {
    void *path = nullptr;
    if (map_find_node(&service->map, const_cast<char16_t *>(kDefaultMedium), &path) == SUCCESS &&
        path != nullptr)
      service->default_face = kDefaultMedium;
  }
  // Runs even if the map could not be filled; the return value still reports that failure.
  QV_InitGraphicLib(nullptr);
  QV_SetFreeTypeEnabled(1);
  return ret;
}

int32 uninit_freetype_service(void) {
  QV_UnInitGraphicLib();
  return 0;
}

int32 destroy_freetype_service(FONT_SERVICE *service) {
  if (service == nullptr) return 0;
  // Collect the pairs first: erasing while walking would free the nodes we step through.
  std::vector<PAIR> pairs;
  SET *set = &service->map._inner_set;
  for (SET_NODE *it = SET_BEGIN(*set); it != SET_END(*set); it = successor(set, it))
    pairs.push_back(*static_cast<PAIR *>(SET_DATA(it)));
  // The key strings are still intact while the map is cleared, and are freed afterwards through
  // the collected pairs.
  map_clear(&service->map);
  for (PAIR &p : pairs) {
    sd_free(p._key);
    sd_free(p._value);
  }
  service->default_face = nullptr;
  sd_free(service);
  return 0;
}

int32 is_font_installed(const char16_t *face) {
  FONT_SERVICE *service = _service();
  if (service == nullptr || face == nullptr) return 0;
  char16_t name[FONT_FACE_UNITS + 1];
  // The map comparison reads up to a terminator, which a face name filling its whole field lacks.
  font_name_terminated(name, face);
  void *path = nullptr;
  return map_find_node(&service->map, name, &path) == SUCCESS && path != nullptr ? 1 : 0;
}

const char16_t *get_default_font_face(void) {
  FONT_SERVICE *service = _service();
  return service != nullptr ? service->default_face : nullptr;
}

// The path belongs to the map, so the caller must not free it. Null means no service, a null face
// or an unknown name.
const char *get_font_path_by_face(const char16_t *face) {
  FONT_SERVICE *service = _service();
  if (service == nullptr || face == nullptr) return nullptr;
  char16_t name[FONT_FACE_UNITS + 1];
  font_name_terminated(name, face);
  void *path = nullptr;
  if (map_find_node(&service->map, name, &path) != SUCCESS) return nullptr;
  return static_cast<const char *>(path);
}

int32 Font_IsFontInstalled(const char16_t *face) { return is_font_installed(face); }
const char16_t *Font_GetSysDefaultFont(void) { return get_default_font_face(); }
