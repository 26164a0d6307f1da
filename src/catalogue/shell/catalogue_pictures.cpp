// The catalogue's film data helpers: a document text copied out, a cached picture file loaded and
// fitted to the points it is shown in, and whether the history marks a film as watched.
#include "catalogue/shell/catalogue_pictures.h"

#include <sys/stat.h>

#include <cstring>

#include "catalogue/shell/catalogue_shell.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"

char *catalogue_dup_vstring(const vstring *text) {
  const char *c = text != nullptr ? vstring_cstr(text) : nullptr;
  const size_t n = c != nullptr ? std::strlen(c) : 0;
  char *out = nullptr;
  if (sd_malloc(uint32(n + 1), reinterpret_cast<void **>(&out)) != SUCCESS) return nullptr;
  if (n > 0) std::memcpy(out, c, n);
  out[n] = '\0';
  return out;
}

CANVAS *catalogue_load_picture(const char *path, int32 width_pt, int32 height_pt) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  CANVAS *canvas = create_canvas_from_file(path, 0, 0);
  if (canvas == nullptr) return nullptr;
  SD_SIZE size{};
  get_canvas_size(canvas, &size);
  const int32 w = width_pt * get_display_x_scale(), h = height_pt * get_display_y_scale();
  if (size.x == w && size.y == h) return canvas;
  CANVAS *stretched = stretch_canvas(canvas, w, h);
  destroy_canvas(canvas);
  return stretched;
}

bool catalogue_film_watched(int32 movie_id) {
  void *history = catalogue_shell_history();
  if (history == nullptr) return false;
  HISTORY_VOD_RECORD record{};
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::history_get_vod_record, history, movie_id, int32(-1), &record) ==
             SUCCESS &&
         record.state != 0;
}
