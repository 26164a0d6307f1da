// The local-videos window. Cells hold LOCAL_CELL_DATA; every entry is looked up in the module's
// list by key or name when it is used, so a cell whose entry went is skipped. Poster answers name
// their cell by internal id: a row deleted while its answer is out is never written to.
#include "catalogue/local/local_wnd.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_records.h"
#include "catalogue/local/size_text.h"
#include "catalogue/data/vstring.h"
#include "platform/net/media_source.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/button.h"
#include "ui/widgets/listview.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"

namespace {

const char kGroup[] = "local_wnd";
const char kCountFormat[] = "本地共%d部影片";
const char kFreeFormat[] = "剩余空间: %s";
// Indexed by task state, so the order must match kWaiting to kFailed below.
const char *const kStateIcons[] = {"waiting", "downloading", "pause", "finished", "failed"};
constexpr int32 kPlainWidget = 256;
constexpr uint32 kWindowColour = 0xFFF9F9F9u;
constexpr uint32 kTailColour = 0xFF000000u;
constexpr int32 kTile = 8;
constexpr int32 kTextSize = 128;
// Rows around the top one whose posters and marks load when scrolling rests.
constexpr int32 kRowsAbove = 15;
// Both limits count from the top visible row and both ends are included: with row 20 on top, rows
// 5 to 44 are looked at.
constexpr int32 kRowsBelow = 24;
constexpr int32 kLookedHalf = 10;
constexpr int32 kWifiIconWidth = 38;
// Task states as the task manager reports them.
constexpr int32 kWaiting = 0, kRunning = 1, kPaused = 2, kSucceeded = 3, kFailed = 4;

// Layout rectangles indexed by LOCAL_ROW_*. They are all zero until local_init_table fills them,
// so that must run before a window is created.
SD_RECT g_table[LOCAL_ROW_COUNT];

const SD_RECT &_row(int32 row) { return g_table[row]; }

// Works for widgets whose data is the module: the window, body, list, and head and confirm
// buttons. A cell's data is a LOCAL_CELL_DATA, so for a cell use _cell_module instead.
LOCAL_MODULE *_module_of(WIDGET *w) { return w != nullptr ? static_cast<LOCAL_MODULE *>(get_widget_data(w)) : nullptr; }

// The entry of a download cell, or NULL once it left the module's list.
LOCAL_DOWNLOAD_TASK_INFO *_entry(LOCAL_MODULE *m, uint32 key) {
  // The lookup takes a holder, a cell pointing at the record, which is why the address of m is
  // passed. The entry belongs to the module's list, so the pointer must not be kept past a
  // removal.
  LOCAL_DOWNLOAD_TASK_INFO *info = nullptr;
  return local_func_get_download_task_info(&m, key, &info) == SUCCESS ? info : nullptr;
}

// Accepts a null parent, so lookups can be chained through a head or tail that could not be
// created.
WIDGET *_sub(WIDGET *w, int32 id) { return w != nullptr ? get_sub_widget_by_id(w, id) : nullptr; }
WIDGET *_head(LOCAL_MODULE *m) { return _sub(m->window, LOCAL_WND_HEAD_ID); }
WIDGET *_body(LOCAL_MODULE *m) { return _sub(m->window, LOCAL_WND_BODY_ID); }
WIDGET *_tail(LOCAL_MODULE *m) { return _sub(m->window, LOCAL_WND_TAIL_ID); }

bool _in_delete_mode(LOCAL_MODULE *m) { return m != nullptr && m->delete_mode != 0; }

void _picture(CANVAS *canvas, const char *a, const char *b, const SD_RECT &rect) {
  catalogue_paint_picture(canvas, get_resource3(kGroup, a, b), &rect, kTile);
}

// Repeats the picture over the whole rectangle, unlike _picture. A missing resource or one that is
// not a canvas draws nothing.
void _tile(CANVAS *canvas, UI_RESOURCE *res, const SD_RECT &rect) {
  int32 type = 0;
  void *data = res != nullptr ? get_resouece_data(res, &type) : nullptr;
  if (data == nullptr || type != UI_RESOURCE_CANVAS) return;
  blend_fill_canvas(canvas, static_cast<CANVAS *>(data), &rect, nullptr, 255, kTile);
}

SD_RECT _shifted(int32 row, bool shift) {
  // Works on a copy, so the shared table keeps its unshifted rectangles.
  SD_RECT r = _row(row);
  if (shift) offset_rect(&r, LOCAL_WND_DELETE_SHIFT, 0);
  return r;
}

// The list's rows and the cell of each.
int32 _rows(LOCAL_MODULE *m) { return m->list_view != nullptr ? listviewex_get_row_num(m->list_view) : 0; }
WIDGET *_cell_at(LOCAL_MODULE *m, int32 row) { return listviewex_get_cell(m->list_view, row, 0); }
LOCAL_CELL_DATA *_data(WIDGET *cell) {
  return cell != nullptr ? static_cast<LOCAL_CELL_DATA *>(get_widget_data(cell)) : nullptr;
}

// A row number is valid only until rows are added or deleted, so it is searched for at the moment
// of use.
int32 _row_of(LOCAL_MODULE *m, WIDGET *cell) {
  for (int32 i = 0, n = _rows(m); i < n; ++i) {
    if (_cell_at(m, i) == cell) return i;
  }
  return -1;
}

void _show_list(LOCAL_MODULE *m, bool any) {
  // The body and the empty notice are shown in turn, and the delete-mode button can be pressed
  // only while there is something to delete.
  if (WIDGET *body = _body(m)) set_widget_visible(body, any ? 1 : 0);
  if (m->empty_notice != nullptr) set_widget_visible(m->empty_notice, any ? 0 : 1);
  if (WIDGET *b = _sub(_head(m), LOCAL_WND_DELETE_MODE_ID)) {
    set_widget_enable(b, any ? 1 : 0);
    update_widget(b);
  }
}

// Paints the poster (the canvas fitted to the poster size once) and its frame outside delete mode.
void _paint_poster(LOCAL_CELL_DATA *d, CANVAS *canvas, bool shift) {
  const SD_RECT r = _shifted(LOCAL_ROW_POSTER, shift);
  if (!shift) catalogue_paint_picture(canvas, get_resource3("common", "poster_bg", "120_168"), &r, kTile);
  if (d->poster != nullptr) {
    SD_SIZE size{};
    get_canvas_size(d->poster, &size);
    // The rectangle is in layout units and the canvas in pixels: a poster area of 60 by 80 at a
    // display scale of 2 needs a canvas of 120 by 160.
    const int32 w = (r.right - r.left) * get_display_x_scale(), h = (r.bottom - r.top) * get_display_y_scale();
    if (size.x != w || size.y != h) {
      // The fitted canvas replaces the original, so later paints find the size right and skip the
      // stretch. If the stretch fails, the original stays in place and is drawn as it is.
      if (CANVAS *fitted = stretch_canvas(d->poster, w, h)) {
        destroy_canvas(d->poster);
        d->poster = fitted;
      }
    }
    blend_canvas(canvas, d->poster, &r, nullptr, 255, kTile);
  } else {
    _picture(canvas, "poster", "no_pic", r);
  }
  // 2 means the play record holds a position; 0 is not read yet and 1 is read with nothing played.
  // _read_watched sets it.
  if (d->watched == 2) {
    // The mark is 20 units wide and centred on the poster's right edge: with that edge at 65 it
    // covers 55 to 75.
    const SD_RECT looked{r.right - kLookedHalf, 10, r.right + kLookedHalf, 30};
    _picture(canvas, "body", "movie_looked", looked);
  }
}

// Draws a text laid out by local_wnd_text_layout; answers the width it takes.
int32 _paint_split_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT &r, char mark, bool *split) {
  LOCAL_TEXT_LAYOUT layout{};
  local_wnd_text_layout(font, text, &r, mark, &layout);
  *split = layout.cut >= 0;
  if (!*split) {
    catalogue_paint_text(canvas, font, text, &r);
    return layout.width;
  }
  catalogue_paint_text(canvas, font, text + layout.cut, &layout.tail);
  // The head needs a string of its own because it ends in the middle of the text. The tail runs to
  // the text's own NUL and can be drawn in place.
  const std::string head(text, size_t(layout.cut));
  catalogue_paint_text(canvas, font, head.c_str(), &layout.head);
  return layout.width;
}

// Draws the empty bar first and the lit pieces over it. In delete mode the left cap moves, the
// centre loses the same width on its left, and the right cap stays where it is.
void _paint_progress(CANVAS *canvas, uint64 total, uint64 downloaded, bool shift) {
  auto piece = [](const char *name) { return get_resource4(kGroup, "body", "progress", name); };
  const SD_RECT left = _shifted(LOCAL_ROW_PROGRESS_LEFT, shift);
  SD_RECT centre = _row(LOCAL_ROW_PROGRESS_CENTRE);
  if (shift) centre.left += LOCAL_WND_DELETE_SHIFT;
  const SD_RECT &right = _row(LOCAL_ROW_PROGRESS_RIGHT);
  catalogue_paint_picture(canvas, piece("progress_left"), &left, kTile);
  _tile(canvas, piece("progress_center"), centre);
  catalogue_paint_picture(canvas, piece("progress_right"), &right, kTile);
  // A total of zero would divide by zero, and a count above the total would overrun the bar; both
  // leave it unlit.
  if (total == 0 || downloaded > total) return;
  // Integer division rounds down, so the right cap lights only when every byte is there: 999 of
  // 1000 gives 99.
  const uint64 p = downloaded * 100 / total;
  if (p >= 100) {
    catalogue_paint_picture(canvas, piece("progress_left_on"), &left, kTile);
    _tile(canvas, piece("progress_center_on"), centre);
    catalogue_paint_picture(canvas, piece("progress_right_on"), &right, kTile);
  } else if (p >= 2) {
    catalogue_paint_picture(canvas, piece("progress_left_on"), &left, kTile);
    SD_RECT lit = centre;
    // With a centre from 80 to 246, 166 wide, p = 50 lights 166 * 50 / 100 = 83 units, ending at
    // 163.
    lit.right = centre.left + int32(uint32(centre.right - centre.left) * uint32(p) / 100u);
    _tile(canvas, piece("progress_center_on"), lit);
  } else if (p == 1) {
    // One percent shows as the left cap alone.
    catalogue_paint_picture(canvas, piece("progress_left_on"), &left, kTile);
  }
}

// Releases the poster and title before the record that holds their pointers. Data that was only
// partly filled is accepted, since each pointer is tested.
void _free_cell_data(LOCAL_CELL_DATA *d) {
  if (d == nullptr) return;
  if (d->poster != nullptr) destroy_canvas(d->poster);
  if (d->title != nullptr) sd_free(d->title);
  sd_free(d);
}

int32 _cell_destroyed(WIDGET *cell, int32, void *, int32 *) {
  LOCAL_CELL_DATA *d = _data(cell);
  // The widget lets go of the data before it is freed, so a lookup during the rest of the destroy
  // finds null and not freed memory.
  set_widget_data(cell, nullptr);
  _free_cell_data(d);
  return 1;
}

// A download cell leaving the screen gives its poster back; the next rest asks again.
int32 _cell_visible_area(WIDGET *cell, int32, void *param, int32 *) {
  LOCAL_CELL_DATA *d = _data(cell);
  // A parameter of 0 means the cell is no longer visible. Clearing the pointer matters as much as
  // freeing the canvas: a null poster is what makes the scroll-stop handler ask again.
  if (d != nullptr && eui_param_int(param) == 0 && d->poster != nullptr) {
    destroy_canvas(d->poster);
    d->poster = nullptr;
  }
  return 1;
}

LOCAL_MODULE *_cell_module(WIDGET *cell) {
  // The cell is created with the list as its parent, and the list's data is the module. A change
  // in that nesting breaks every cell handler that starts here.
  WIDGET *list = cell != nullptr ? get_parent_widget(cell) : nullptr;
  return _module_of(list);
}

// The background and poster every cell starts with; false for a cell without its data.
bool _paint_cell_start(WIDGET *cell, CANVAS *canvas, LOCAL_CELL_DATA **d, LOCAL_MODULE **m) {
  SD_RECT r{};
  get_widget_client_rect(cell, &r);
  _tile(canvas, get_resource3(kGroup, "body", "item_bg"), r);
  *d = _data(cell);
  *m = _cell_module(cell);
  // The background has already been drawn here, so a cell without data shows as an empty row.
  if (*d == nullptr || *m == nullptr) return false;
  // The poster goes on after the background; the caller then adds text, size and marks over both.
  _paint_poster(*d, canvas, _in_delete_mode(*m));
  return true;
}

// Hands the film to the player through the shell's scheduler; with no scheduler the click has no
// effect. The callers must treat the cell and the module's window as gone once this returns.
void _switch_to_player(PLAYER_PARAM *param) {
  void *scheduler = catalogue_shell_scheduler();
  if (scheduler == nullptr) return;
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, scheduler, int32(APP_MODULE_PLAYER),
                       int32(APP_MODULE_LOCAL), static_cast<const void *>(nullptr), static_cast<void *>(param), 0,
                       int32(APP_MODULE_LOCAL));
}

int32 _download_click(WIDGET *cell, int32, void *, int32 *) {
  LOCAL_MODULE *m = _cell_module(cell);
  LOCAL_CELL_DATA *d = _data(cell);
  // In delete mode a click on the row does nothing, so a near miss of the delete button does not
  // start or pause a film.
  if (m == nullptr || d == nullptr || _in_delete_mode(m)) return 1;
  LOCAL_DOWNLOAD_TASK_INFO *info = _entry(m, d->key);
  if (info == nullptr) return 1;
  // The click acts on the entry's present state, not on what the cell last painted: waiting or
  // running pauses, paused or failed resumes, and finished plays.
  const int32 state = local_func_get_download_task_status(info);
  if (state == kWaiting || state == kRunning) {
    local_func_pause_download_task(m, d->key);
    update_widget(cell);
  } else if (state == kPaused || state == kFailed) {
    // Cleared so that the status timer will repaint the cell once more when the resumed task
    // finishes or fails again.
    d->final_state = 0;
    local_func_resume_download_task(m, d->key);
    update_widget(cell);
  } else if (state == kSucceeded) {
    PLAYER_PARAM param{};
    param.source = PLAYER_SOURCE_DOWNLOAD;
    param.data.download.task_key = int32(d->key);
    param.data.download.name = d->title;
    // The switch takes this window down: nothing of it is touched afterwards.
    _switch_to_player(&param);
  }
  return 1;
}

int32 _wifi_click(WIDGET *cell, int32, void *, int32 *) {
  LOCAL_MODULE *m = _cell_module(cell);
  LOCAL_CELL_DATA *d = _data(cell);
  if (m == nullptr || d == nullptr || _in_delete_mode(m)) return 1;
  const std::string path = local_staged_path(d->name);
  // The parameter holds bare pointers, so path and name are copied to locals that last until the
  // switch returns, even though the cell may be destroyed during it.
  const std::string name = d->name;
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_FILE_OR_URL;
  param.data.file.path = path.c_str();
  param.data.file.name = name.c_str();
  media_source_of_path(path.c_str(), &param.data.file.source);  // a received file: a path, whatever its name
  _switch_to_player(&param);
  return 1;
}

int32 _item_delete_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  WIDGET *confirm = _sub(get_parent_widget(button), LOCAL_CELL_CONFIRM_ID);
  // The delete picture shows its active face while the confirm button beside it is open, so its
  // look follows that button's visibility and not its own press state.
  const bool open = confirm != nullptr && is_widget_visible(confirm);
  return catalogue_paint_widget_picture(button, canvas, get_resource4(kGroup, "body", "item_del_btn", open ? "hover" : "normal"),
                                        kTile);
}

int32 _confirm_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  const bool down = (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0;
  return catalogue_paint_widget_picture(
      button, canvas, get_resource4(kGroup, "body", "item_del_btn", down ? "confirm_hover" : "confirm_normal"), kTile);
}

int32 _item_delete_click(WIDGET *button, int32, void *, int32 *) {
  WIDGET *cell = get_parent_widget(button);
  WIDGET *confirm = _sub(cell, LOCAL_CELL_CONFIRM_ID);
  if (confirm == nullptr) return 1;
  // A second click on the delete button closes the confirm button again. Nothing is removed until
  // the confirm button itself is clicked.
  set_widget_visible(confirm, is_widget_visible(confirm) ? 0 : 1);
  // The whole cell is repainted, because the delete button's face changes with the confirm
  // button's visibility.
  update_widget(cell);
  return 1;
}

// Removes the confirmed entry and its row; the play record goes once the removal succeeded.
int32 _confirm_click(WIDGET *button, int32, void *, int32 *) {
  // The confirm button carries the module as its own data, set in _add_cell; the row's data comes
  // from its parent cell.
  LOCAL_MODULE *m = _module_of(button);
  WIDGET *cell = get_parent_widget(button);
  LOCAL_CELL_DATA *d = _data(cell);
  if (m == nullptr || d == nullptr || m->list_view == nullptr) return 1;
  int32 ret = -1;
  void *history = catalogue_shell_history();
  if (d->kind == LOCAL_TASK_KIND_DOWNLOAD) {
    LOCAL_DOWNLOAD_TASK_INFO *info = _entry(m, d->key);
    // The ids are copied out before the removal, because the entry may be freed by it. Afterwards
    // info is compared with null and not read.
    const int32 movie = info != nullptr ? info->movie_id : 0, episode = info != nullptr ? info->episode_index : 0;
    ret = local_func_remove_download_task(m, d->key);
    if (ret == SUCCESS && info != nullptr && history != nullptr) {
      catalogue_shell_call(&CATALOGUE_SHELL_CALLS::history_remove_local_record, history, movie, episode);
    }
  } else {
    // The path is built while the cell's name is still there; the play record is looked up by this
    // path.
    const std::string path = local_staged_path(d->name);
    ret = local_func_remove_wifi_task(m, d->name);
    if (ret == SUCCESS && history != nullptr) {
      catalogue_shell_call(&CATALOGUE_SHELL_CALLS::history_remove_wifi_movie_record, history, path.c_str());
    }
  }
  // The row goes with the button whose click this is: nothing of either is touched afterwards.
  if (const int32 row = _row_of(m, cell); row >= 0) listviewex_delele_row(m->list_view, row);
  update_widget(m->window);
  if (WIDGET *body = _body(m)) update_widget(body);
  if (WIDGET *tail = _tail(m)) update_widget(tail);
  // When the last row has gone, delete mode is switched off and the empty notice takes the list's
  // place. The mode call comes first so that the button is drawn unlit before it is disabled.
  if (_rows(m) == 0) {
    _local_wnd_show_task_del_button(m, 0);
    _show_list(m, false);
  }
  return ret;
}

// The list asks this for each cell's size; the answer is the rectangle the cell was created with.
void _cell_rect(WIDGET *widget, SD_RECT *rect, int32) { get_widget_client_rect(widget, rect); }

// A cell with its two hidden buttons, added at the top or the bottom; NULL when it cannot be made.
WIDGET *_add_cell(LOCAL_MODULE *m, LOCAL_CELL_DATA *d, int32 where) {
  WIDGET *cell = create_widget(LOCAL_CELL_ID, m->list_view, &_row(LOCAL_ROW_CELL), 1, 0, LOCAL_CELL_WIDGET_TYPE);
  if (cell == nullptr) return nullptr;
  // From here the cell carries the data, and the destroy handler connected below frees it. The
  // caller must not free it after this point.
  set_widget_data(cell, d);
  set_widget_can_drag(cell, 1);
  connect_event(cell, EVENT_DESTROY, nullptr, _cell_destroyed, 0);
  const bool download = d->kind == LOCAL_TASK_KIND_DOWNLOAD;
  // The kind is fixed for the life of the cell, so the paint and click handlers are chosen once
  // here. A change of kind would need a new cell.
  set_widget_render_handler(cell, download ? local_wnd_download_cell_paint : local_wnd_wifi_cell_paint);
  connect_event(cell, EVENT_CLICK, nullptr, download ? _download_click : _wifi_click, 0);
  // Connected for downloads alone, because a wifi cell has no poster to give back.
  if (download) connect_event(cell, EVENT_VISIBLE_AREA, nullptr, _cell_visible_area, 0);
  // Both buttons are created hidden. Delete mode shows the first, and a click on that one shows
  // the second.
  WIDGET *del = create_button(LOCAL_CELL_DELETE_ID, cell, &_row(LOCAL_ROW_ITEM_DELETE), 0, 0, nullptr);
  WIDGET *confirm = create_button(LOCAL_CELL_CONFIRM_ID, cell, &_row(LOCAL_ROW_CONFIRM), 0, 0, nullptr);
  if (del != nullptr) {
    set_widget_render_handler(del, _item_delete_paint);
    connect_event(del, EVENT_CLICK, nullptr, _item_delete_click, 0);
  }
  if (confirm != nullptr) {
    // The confirm handler reads the module from the button itself. The delete button needs no
    // data, since its handlers work through the parent cell.
    set_widget_data(confirm, m);
    set_widget_render_handler(confirm, _confirm_paint);
    connect_event(confirm, EVENT_CLICK, nullptr, _confirm_click, 0);
  }
  CROSSLINK_NODE *row = listviewex_add_row(m->list_view, where);
  if (row == nullptr || listviewex_add_row_cell(m->list_view, row, cell, 0, _cell_rect) != SUCCESS) {
    // The cell's destroy frees the data it holds.
    destroy_widget(cell);
    return nullptr;
  }
  return cell;
}

void _on_added(LOCAL_MODULE *m, WIDGET *cell) {
  // A row added while delete mode is on must show its delete button at once, as the rows already
  // there do; its shifted painting follows from the module's flag.
  if (_in_delete_mode(m)) {
    if (WIDGET *del = _sub(cell, LOCAL_CELL_DELETE_ID)) set_widget_visible(del, 1);
  }
  // The row may be the first one, so the list replaces the empty notice.
  _show_list(m, true);
}

// What a poster request carries: the cell by its internal id, so an answer for a deleted row is
// dropped.
struct PosterAsk {
  WIDGET *cell;
  int32 cell_id;
};

int32 _poster_answer(MOVIE_DATA_RESULT *result) {
  if (result == nullptr) return 0;
  auto *ask = static_cast<PosterAsk *>(result->caller_context);
  if (ask == nullptr) return 0;
  // The request is copied and its memory released first, so none of the early returns below has to
  // free it.
  const PosterAsk keep = *ask;
  sd_free(ask);
  // The id is tested before the cell pointer is used, because the pointer may refer to a row that
  // has been deleted.
  if (result->status != SUCCESS || !is_widget_internal_id_valid(keep.cell_id)) return 0;
  LOCAL_CELL_DATA *d = _data(keep.cell);
  const auto *file = static_cast<const MOVIE_POSTER_FILE *>(result->document);
  // A row can be asked for twice when scrolling rests again before the first answer arrives. The
  // second answer finds a poster in place and is dropped, so the first canvas is not lost.
  if (d == nullptr || d->poster != nullptr || file == nullptr) return 0;
  const char *path = vstring_cstr(&file->path);
  if (path == nullptr || path[0] == '\0') return 0;
  // The canvas belongs to the cell data from here and is freed with it or when the cell leaves the
  // screen.
  d->poster = create_canvas_from_file(path, 0, CANVAS_FLAG_BLEND_SOURCE);
  if (d->poster != nullptr) update_widget(keep.cell);
  return 0;
}

void _ask_poster(LOCAL_MODULE *m, WIDGET *cell, LOCAL_CELL_DATA *d) {
  LOCAL_DOWNLOAD_TASK_INFO *info = _entry(m, d->key);
  if (info == nullptr) return;
  d->cell = cell;
  PosterAsk *ask = nullptr;
  // The context is on the heap because the answer may come after this function has returned.
  if (sd_malloc(sizeof(PosterAsk), reinterpret_cast<void **>(&ask)) != SUCCESS) return;
  *ask = PosterAsk{cell, get_widget_internal_id(cell)};
  MOVIE_DATA_REQUEST request{};
  // The entry's movie id selects the poster; the episode index is not part of the request.
  request.use_cache = 0;
  request.caller_id = uint32(get_widget_internal_id(m->list_view));
  request.caller_context = ask;
  request.param1 = info->movie_id;
  request.param2 = -1;
  request.param3 = 0;
  // A refused request is freed here. An accepted one is freed by _poster_answer, so it must not be
  // touched after this call.
  if (movie_data_get_movie_poster(&request, _poster_answer) != SUCCESS) sd_free(ask);
}

void _read_watched(LOCAL_MODULE *m, WIDGET *cell, LOCAL_CELL_DATA *d) {
  void *history = catalogue_shell_history();
  // Without the history the mark stays 0, and the next scroll stop tries again.
  if (history == nullptr) return;
  if (d->kind == LOCAL_TASK_KIND_DOWNLOAD) {
    LOCAL_DOWNLOAD_TASK_INFO *info = _entry(m, d->key);
    if (info == nullptr) return;
    HISTORY_LOCAL_RECORD record{};
    const int32 ret = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::history_get_local_record, history, info->movie_id,
                                           info->episode_index, &record);
    // A record with position 0 counts as not watched, and so does a failed read. Both store 1,
    // which stops the row from being read again at every scroll stop.
    d->watched = ret == SUCCESS && record.position_s != 0 ? 2 : 1;
  } else {
    HISTORY_WIFI_RECORD record{};
    // Wifi records are found by the file's full path, whereas download records use the movie id
    // and episode index.
    const std::string path = local_staged_path(d->name);
    const int32 ret =
        catalogue_shell_call(&CATALOGUE_SHELL_CALLS::history_get_wifi_movie_record, history, path.c_str(), &record);
    d->watched = ret == SUCCESS && record.position_s != 0 ? 2 : 1;
    // No poster is requested for a wifi row, so there is no poster answer to repaint it and the
    // new mark is drawn from here.
    if (d->watched == 2) update_widget(cell);
  }
}

int32 _return_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  // The disabled face is chosen before the pressed one, so a button that cannot be used does not
  // look pressed.
  const char *face = !is_widget_enable(button)                               ? "disable"
                     : (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0 ? "hover"
                                                                                  : "normal";
  return catalogue_paint_widget_picture(button, canvas, get_resource4(kGroup, "head", "return", face), kTile);
}

int32 _return_click(WIDGET *, int32, void *, int32 *) {
  void *scheduler = catalogue_shell_scheduler();
  if (scheduler == nullptr) return 1;
  // The close takes this window down.
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_close, scheduler, int32(APP_MODULE_LOCAL), 0);
  return 1;
}

int32 _delete_mode_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  // The button stays lit for as long as delete mode lasts, not just while it is held down.
  const bool lit = (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0 || _in_delete_mode(_module_of(button));
  return catalogue_paint_widget_picture(button, canvas, get_resource4(kGroup, "head", "delete_btn", lit ? "hover" : "normal"),
                                        kTile);
}

int32 _delete_mode_click(WIDGET *button, int32, void *, int32 *) {
  LOCAL_MODULE *m = _module_of(button);
  // The shared function flips the mode, so that the rows' buttons, the flag and the button's face
  // change together.
  if (m != nullptr) _local_wnd_show_task_del_button(m, m->delete_mode ? 0 : 1);
  return 1;
}

int32 _window_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  return fill_canvas(canvas, kWindowColour, &r);
}

int32 _head_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_picture(w, canvas, get_resource3(kGroup, "head", "title_bg"), kTile);
}

int32 _tail_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  return fill_canvas(canvas, kTailColour, &r);
}

int32 _wifi_button_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  const bool down = (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0;
  return catalogue_paint_widget_picture(button, canvas, get_resource4(kGroup, "head", "wifi", down ? "press" : "normal"),
                                        kTile);
}

int32 _notice_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_picture(w, canvas, get_resource3(kGroup, "movie_is_empty", "notice"), kTile);
}

// Creates a visible head button with its data and handlers; row is an index into the layout table.
// Null means that it could not be created, and the window goes on without it.
WIDGET *_button(int32 id, WIDGET *parent, int32 row, WIDGET_RENDER_HANDLER paint, EVENT_HANDLER click, void *data) {
  WIDGET *b = create_button(id, parent, &_row(row), 1, 0, nullptr);
  if (b == nullptr) return nullptr;
  set_widget_data(b, data);
  set_widget_render_handler(b, paint);
  connect_event(b, EVENT_CLICK, nullptr, click, 0);
  return b;
}

// The shell writes the user through the pointer; a failed call counts as having no user, and the
// callers then skip the login steps.
void *_user(void) {
  void *user = nullptr;
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_user, &user) == SUCCESS ? user : nullptr;
}

}  // namespace

const SD_RECT *local_get_table(void) { return g_table; }

int32 local_init_table(const SD_SIZE *portrait_size) {
  if (portrait_size == nullptr) return INVALID_ARGUMENT;
  // The two sizes are the same 320 by 480 layout at scales 1 and 2, so one set of rectangles
  // serves both.
  const bool known = (portrait_size->x == 320 && portrait_size->y == 480) || (portrait_size->x == 640 && portrait_size->y == 960);
  // Any other size is accepted but leaves the table as it was.
  if (!known) return SUCCESS;
  // Each row is left, top, right, bottom, and its place in the array is its LOCAL_ROW_* index. An
  // insertion or a swap here needs the same change in that enumeration.
  const SD_RECT rows[LOCAL_ROW_COUNT] = {
      {0, 20, 320, 480},   {0, 0, 320, 44},    {5, 7, 62, 35},     {240, 8, 313, 36},  {0, 44, 320, 420},
      {0, 0, 320, 36},     {160, 0, 320, 36},  {0, 36, 320, 376},  {0, 44, 320, 420},  {0, 420, 320, 460},
      {25, 2, 295, 38},    {0, 0, 320, 85},    {75, 5, 261, 25},   {75, 25, 261, 40},  {75, 45, 80, 52},
      {80, 45, 246, 52},   {246, 45, 251, 52}, {5, 1, 65, 81},     {261, 25, 305, 69}, {260, 5, 298, 26},
      {5, 30, 36, 61},     {250, 30, 314, 66},
  };
  std::memcpy(g_table, rows, sizeof g_table);
  return SUCCESS;
}

// Decides whether a text fits on one line or must be cut so that its ending stays visible. Whole
// text has cut = -1. With "film.mp4" 120 wide in a 100-wide rectangle and ".mp4" 30 wide, cut is
// 4, the head gets the left 70 and the tail the right 30.
int32 local_wnd_text_layout(const char *font, const char *text, const SD_RECT *rect, char mark, LOCAL_TEXT_LAYOUT *out) {
  if (font == nullptr || text == nullptr || rect == nullptr || out == nullptr) return INVALID_ARGUMENT;
  *out = LOCAL_TEXT_LAYOUT{*rect, {0, 0, 0, 0}, -1, catalogue_text_width(font, text)};
  // The search is for the last mark, and the mark itself belongs to the tail: a file name keeps
  // its dot and extension.
  const char *tail = std::strrchr(text, mark);
  // Text that fits, or that has no mark to cut at, is left whole.
  if (out->width <= rect->right - rect->left || tail == nullptr) return SUCCESS;
  const int32 tail_width = catalogue_text_width(font, tail);
  out->tail = SD_RECT{rect->right - tail_width, rect->top, rect->right, rect->bottom};
  out->head = SD_RECT{rect->left, rect->top, rect->right - tail_width, rect->bottom};
  out->cut = int32(tail - text);
  // A cut text reaches the right edge with its tail, so it takes the full width whatever its head
  // measures.
  out->width = rect->right - rect->left;
  return SUCCESS;
}

int32 local_wnd_count_text(int32 count, char *buffer, int32 size) {
  if (buffer == nullptr || size <= 0) return INVALID_ARGUMENT;
  // snprintf cuts a long text to the buffer and still ends it with a NUL; size includes that NUL.
  std::snprintf(buffer, size_t(size), kCountFormat, count);
  return SUCCESS;
}

int32 local_wnd_free_space_text(uint64 free_bytes, char *buffer, int32 size) {
  if (buffer == nullptr || size <= 0) return INVALID_ARGUMENT;
  char value[32] = {};
  _get_div_float_result(value, int32(sizeof value), free_bytes, uint64(1) << 30, "G");
  std::snprintf(buffer, size_t(size), kFreeFormat, value);
  return SUCCESS;
}

// Finished tasks show the total alone; others show done and total. With 2.5 of 10 MiB, 2560 KiB is
// divided by 1024 for the done part and the total reads 10MB.
int32 local_wnd_download_size_text(uint64 total, uint64 downloaded, int32 state, char *buffer, int32 size) {
  if (buffer == nullptr || size <= 0) return INVALID_ARGUMENT;
  // The shift drops the part megabyte, so both values are rounded down before they are compared.
  const unsigned long long total_mb = total >> 20, done_mb = downloaded >> 20;
  if (state == kSucceeded) {
    std::snprintf(buffer, size_t(size), "%lluMB", total_mb);
  } else if (done_mb < total_mb) {
    char done[32] = {};
    _get_div_float_result(done, int32(sizeof done), downloaded >> 10, 1024, nullptr);
    std::snprintf(buffer, size_t(size), "%sMB%s%lluMB", done, "/", total_mb);
  } else {
    // Reached when the whole megabytes are equal, such as 10.2 of 10.9, or when both are zero. The
    // total is printed twice, giving 10MB/10MB.
    std::snprintf(buffer, size_t(size), "%lluMB%s%lluMB", total_mb, "/", total_mb);
  }
  return SUCCESS;
}

int32 local_wnd_body_paint(WIDGET *body, CANVAS *canvas, SD_RECT *) {
  LOCAL_MODULE *m = _module_of(body);
  const SD_RECT &line = _row(LOCAL_ROW_HEADER_LINE);
  _tile(canvas, get_resource3(kGroup, "head", "cutline"), line);
  // The count comes from the module's list and not from the rows on screen; a missing list counts
  // as zero.
  const int32 count = m != nullptr && m->tasks != nullptr ? int32(m->tasks->size()) : 0;
  char text[kTextSize];
  local_wnd_count_text(count, text, sizeof text);
  // The count is drawn in the left half of the line: a line from 0 to 320 gives it 0 to 160.
  const SD_RECT left{line.left, line.top, line.left + (line.right - line.left) / 2, line.bottom};
  catalogue_paint_text(canvas, "16_gray_center", text, &left);
  const int64 free_bytes = getFreeDiskSpace();
  // A negative answer is shown as no space; cast straight to unsigned it would become an enormous
  // number.
  local_wnd_free_space_text(free_bytes > 0 ? uint64(free_bytes) : 0, text, sizeof text);
  catalogue_paint_text(canvas, "16_gray_left", text, &_row(LOCAL_ROW_FREE_SPACE));
  return SUCCESS;
}

int32 local_wnd_download_cell_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) {
  LOCAL_CELL_DATA *d = nullptr;
  LOCAL_MODULE *m = nullptr;
  if (!_paint_cell_start(cell, canvas, &d, &m)) return SUCCESS;
  const bool shift = _in_delete_mode(m);
  // The entry may have gone since the cell was made. The row then paints with zero sizes and the
  // waiting state until it is removed.
  LOCAL_DOWNLOAD_TASK_INFO *info = _entry(m, d->key);
  const uint64 total = info != nullptr ? local_func_get_download_total_size(info) : 0;
  const uint64 done = info != nullptr ? local_func_get_download_current_size(info) : 0;
  const int32 state = info != nullptr ? local_func_get_download_task_status(info) : kWaiting;
  _paint_progress(canvas, total, done, shift);
  bool split = false;
  // Cutting at the last space keeps a title's last word visible when the title is too long for the
  // row.
  _paint_split_text(canvas, "16_black_left", d->title != nullptr ? d->title : "", _shifted(LOCAL_ROW_TITLE, shift), ' ',
                    &split);
  char text[kTextSize];
  local_wnd_download_size_text(total, done, state, text, sizeof text);
  const SD_RECT size_rect = _shifted(LOCAL_ROW_SIZE, shift);
  catalogue_paint_text(canvas, "12_gray_left", text, &size_rect);
  // The state picture is left out in delete mode. The range test also guards the index into
  // kStateIcons, which has five names.
  if (!shift && state >= kWaiting && state <= kFailed) {
    catalogue_paint_picture(canvas, get_resource4(kGroup, "body", "state", kStateIcons[state]), &_row(LOCAL_ROW_STATE),
                            kTile);
  }
  return SUCCESS;
}

int32 local_wnd_wifi_cell_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) {
  LOCAL_CELL_DATA *d = nullptr;
  LOCAL_MODULE *m = nullptr;
  if (!_paint_cell_start(cell, canvas, &d, &m)) return SUCCESS;
  const bool shift = _in_delete_mode(m);
  if (!shift) catalogue_paint_picture(canvas, get_resource4(kGroup, "body", "state", "finished"), &_row(LOCAL_ROW_STATE), kTile);
  const SD_RECT title = _shifted(LOCAL_ROW_TITLE, shift);
  bool split = false;
  // Cutting at the last dot keeps the extension in view.
  const int32 width = _paint_split_text(canvas, "16_black_left", d->name, title, '.', &split);
  // The wifi picture follows the end of a short name: a title starting at 75 with a width of 100
  // puts it at 175 to 213. A cut name fills the title's width, so the picture takes its fixed
  // place.
  const SD_RECT icon = split ? _row(LOCAL_ROW_WIFI_ICON)
                             : SD_RECT{title.left + width, _row(LOCAL_ROW_WIFI_ICON).top, title.left + width + kWifiIconWidth,
                                       _row(LOCAL_ROW_WIFI_ICON).bottom};
  _picture(canvas, "body", "wifi", icon);
  // The high half is widened before the shift, so sizes of 4 GiB and more come out whole.
  const uint64 bytes = (uint64(d->size_high) << 32) | d->size_low;
  char text[kTextSize] = {};
  _get_div_float_result(text, int32(sizeof text), bytes >> 10, 1024, "MB");
  // The size line starts 4 units under the title and is 14 high: a title ending at 25 gives 29 to
  // 43.
  const SD_RECT size_rect{title.left, title.bottom + 4, title.right, title.bottom + 18};
  catalogue_paint_text(canvas, "12_gray_left", text, &size_rect);
  return SUCCESS;
}

int32 local_wnd_listview_task_status_on_update(WIDGET *list, int32, void *param, int32 *) {
  // The list can receive ticks of other timers, so the id is checked first.
  if (eui_param_int(param) != LOCAL_WND_STATUS_TIMER_ID) return 1;
  LOCAL_MODULE *m = _module_of(list);
  if (m == nullptr) return 1;
  bool any = false;
  for (int32 i = 0, n = _rows(m); i < n; ++i) {
    WIDGET *cell = _cell_at(m, i);
    LOCAL_CELL_DATA *d = _data(cell);
    if (d == nullptr) continue;
    // Counts rows of either kind, because the body's free-space text needs refreshing for them
    // all.
    any = true;
    if (d->kind != LOCAL_TASK_KIND_DOWNLOAD) continue;
    LOCAL_DOWNLOAD_TASK_INFO *info = _entry(m, d->key);
    if (info == nullptr) continue;
    const int32 state = local_func_get_download_task_status(info);
    // A running task is repainted at every tick to move its bar. A finished or failed one is
    // repainted once, with final_state remembering that; resuming the task clears it.
    if (state == kRunning) {
      update_widget(cell);
    } else if ((state == kSucceeded || state == kFailed) && d->final_state == 0) {
      d->final_state = 1;
      update_widget(cell);
    }
  }
  if (any) {
    if (WIDGET *body = _body(m)) update_widget(body);
  }
  return 1;
}

int32 _local_wnd_listviewex_on_stop_scroll(WIDGET *list, int32, void *, int32 *) {
  LOCAL_MODULE *m = _module_of(list);
  if (m == nullptr) return 1;
  const int32 top = listviewex_get_row_on_top_of_screen(list);
  // Clamped at the first row: with row 3 on top the loop starts at 0, not at -12.
  const int32 first = top - kRowsAbove > 0 ? top - kRowsAbove : 0;
  // Taken before the loop, because the list pointer alone could not show later whether the list
  // still exists.
  const int32 id = get_widget_internal_id(list);
  for (int32 row = first; row <= top + kRowsBelow && row < _rows(m); ++row) {
    WIDGET *cell = _cell_at(m, row);
    LOCAL_CELL_DATA *d = _data(cell);
    if (d == nullptr) break;
    // A mark of 0 means unread, so history is asked for each row once, while a poster is asked for
    // whenever it is missing.
    if (d->watched == 0) _read_watched(m, cell, d);
    if (d->kind == LOCAL_TASK_KIND_DOWNLOAD && d->poster == nullptr) _ask_poster(m, cell, d);
    // A poster answered at once from the cache may have repainted; the list itself is still ours.
    if (!is_widget_internal_id_valid(id)) break;
  }
  return 1;
}

int32 _local_wnd_show_task_del_button(LOCAL_MODULE *m, int32 on) {
  if (m == nullptr) return INVALID_ARGUMENT;
  WIDGET *button = _sub(_head(m), LOCAL_WND_DELETE_MODE_ID);
  // With no rows there are no buttons to show or hide, so the flag and the button's face are all
  // that changes.
  if (_rows(m) == 0) {
    m->delete_mode = on;
    if (button != nullptr) update_widget(button);
    return SUCCESS;
  }
  for (int32 i = 0, n = _rows(m); i < n; ++i) {
    WIDGET *cell = _cell_at(m, i);
    WIDGET *del = _sub(cell, LOCAL_CELL_DELETE_ID), *confirm = _sub(cell, LOCAL_CELL_CONFIRM_ID);
    // Both buttons must exist for a row to take part; otherwise the row is left as it is.
    if (del == nullptr || confirm == nullptr) continue;
    set_widget_visible(del, on ? 1 : 0);
    // Leaving delete mode also closes any open confirm button, so it is not still open when the
    // mode returns.
    if (!on) set_widget_visible(confirm, 0);
    // The cell's paint reads the mode from the module, so the flag has to be set before the cell
    // is repainted.
    m->delete_mode = on;
    update_widget(cell);
  }
  // Set again after the loop, since rows that were skipped do not set it.
  m->delete_mode = on;
  if (button != nullptr) update_widget(button);
  return SUCCESS;
}

void local_WND_user_login_callback_func(void *, void *) {
  // The head shows no member state: nothing to change.
}

int32 local_WND_create_wnd(LOCAL_MODULE *m, int32 return_enabled) {
  if (m == nullptr) return INVALID_ARGUMENT;
  // An earlier window is taken down first; otherwise its timer and login callback would stay
  // behind when the pointers are overwritten.
  if (m->window != nullptr) local_WND_destroy_wnd(m);
  // A new window starts outside delete mode, matching the hidden buttons its rows are created
  // with.
  m->delete_mode = 0;
  m->window = create_window(0, &_row(LOCAL_ROW_WINDOW), 1, 0);
  if (m->window == nullptr) return OUT_OF_MEMORY;
  set_widget_data(m->window, m);
  set_window_render_handler(m->window, _window_paint);
  WIDGET *head = create_widget(LOCAL_WND_HEAD_ID, m->window, &_row(LOCAL_ROW_HEAD), 1, 0, kPlainWidget);
  if (head != nullptr) {
    set_widget_render_handler(head, _head_paint);
    WIDGET *back = _button(LOCAL_WND_RETURN_ID, head, LOCAL_ROW_RETURN, _return_paint, _return_click, m);
    if (back != nullptr) set_widget_enable(back, return_enabled ? 1 : 0);
    _button(LOCAL_WND_DELETE_MODE_ID, head, LOCAL_ROW_DELETE_MODE, _delete_mode_paint, _delete_mode_click, m);
  }
  // The body starts hidden; _show_list at the end decides between it and the notice.
  WIDGET *body = create_widget(LOCAL_WND_BODY_ID, m->window, &_row(LOCAL_ROW_BODY), 0, 0, kPlainWidget);
  if (body != nullptr) {
    set_widget_data(body, m);
    set_widget_render_handler(body, local_wnd_body_paint);
    // The list is a child of the body, so hiding the body hides it too. Without a body no list is
    // created here, and the add calls then do nothing.
    m->list_view = create_listviewex(LOCAL_WND_LIST_ID, body, &_row(LOCAL_ROW_LIST), 1, 0, 0, 1);
  }
  if (m->list_view != nullptr) {
    // The cells, the timer and the scroll handler all find the module through the list's data, so
    // it is set before any of them can run.
    set_widget_data(m->list_view, m);
    listviewex_set_show_style(m->list_view, LISTVIEWEX_STYLE_DEFAULT);
    listviewex_use_scrollbar(m->list_view);
    connect_event(m->list_view, EVENT_LIST_SCROLL_END, nullptr, _local_wnd_listviewex_on_stop_scroll, 0);
    connect_event(m->list_view, EVENT_TIMER, nullptr, local_wnd_listview_task_status_on_update, 0);
    add_timer(m->list_view, LOCAL_WND_STATUS_TIMER_ID, LOCAL_WND_STATUS_PERIOD_MS);
  }
  WIDGET *tail = create_widget(LOCAL_WND_TAIL_ID, m->window, &_row(LOCAL_ROW_TAIL), 1, 0, kPlainWidget);
  if (tail != nullptr) {
    set_widget_render_handler(tail, _tail_paint);
    WIDGET *wifi = create_button(LOCAL_WND_WIFI_ID, tail, &_row(LOCAL_ROW_WIFI), 1, 0, nullptr);
    if (wifi != nullptr) {
      set_widget_render_handler(wifi, _wifi_button_paint);
      set_widget_enable(wifi, m->network_status != 0 ? 1 : 0);
    }
  }
  m->empty_notice = create_text(LOCAL_WND_NOTICE_ID, m->window, &_row(LOCAL_ROW_NOTICE), 0, 0, nullptr);
  if (m->empty_notice != nullptr) {
    text_set_align(m->empty_notice, 1);
    set_widget_render_handler(m->empty_notice, _notice_paint);
  }
  // Runs after the list, the notice and the head button exist, since it changes all three. A new
  // list has no rows, so the notice shows until a row is added.
  _show_list(m, _rows(m) > 0);
  if (void *user = _user()) {
    // The callback is registered before the automatic login starts, so a status change caused by
    // that login finds it in place.
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_register_status_change_callback_func, user,
                         local_WND_user_login_callback_func, static_cast<void *>(m));
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_auto_login_scheduler, user);
  }
  return SUCCESS;
}

int32 local_WND_destroy_wnd(LOCAL_MODULE *m) {
  if (m == nullptr) return INVALID_ARGUMENT;
  // The timer goes while the list still exists; destroying the window takes the list with it.
  if (m->list_view != nullptr) remove_timer(m->list_view, LOCAL_WND_STATUS_TIMER_ID);
  // The window may already have been destroyed elsewhere, so it is closed only if it is still
  // valid. Destroying it runs each cell's destroy handler, which frees the cell data.
  if (m->window != nullptr && is_widget_valid(m->window)) {
    close_window(m->window);
    destroy_window(m->window);
  }
  // The pointers are cleared whether or not the window was still valid; the add and offline calls
  // test them and then do nothing.
  m->window = nullptr;
  m->list_view = nullptr;
  m->empty_notice = nullptr;
  if (void *user = _user()) {
    // The function and data must be the same pair that was registered, so that the login service
    // keeps no pointer to this module.
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_unregister_status_change_callback_func, user,
                         local_WND_user_login_callback_func, static_cast<void *>(m));
  }
  return SUCCESS;
}

int32 local_WND_add_download_task(LOCAL_MODULE *m, uint32 key, const char *title) {
  // Having no window is not a failure: there is simply no row to draw, and the caller's own entry
  // is unaffected.
  if (m == nullptr || m->window == nullptr || m->list_view == nullptr) return SUCCESS;
  for (int32 i = 0, n = _rows(m); i < n; ++i) {
    const LOCAL_CELL_DATA *d = _data(_cell_at(m, i));
    // A key already on screen is refused, because clicks and updates find the entry by key and two
    // rows would act on the same one.
    if (d != nullptr && d->kind == LOCAL_TASK_KIND_DOWNLOAD && d->key == key) return -1;
  }
  LOCAL_CELL_DATA *d = nullptr;
  // The zeroed record means no poster, an unread mark and no final repaint yet, which is the state
  // the scroll and timer handlers start from.
  if (sd_calloc(sizeof(LOCAL_CELL_DATA), reinterpret_cast<void **>(&d)) != SUCCESS) return -1;
  d->key = key;
  d->kind = LOCAL_TASK_KIND_DOWNLOAD;
  const size_t n = title != nullptr ? std::strlen(title) : 0;
  // Room for the NUL is allocated even when the title is null or empty, so a download cell has a
  // string of its own to free.
  if (sd_malloc(uint32(n + 1), reinterpret_cast<void **>(&d->title)) != SUCCESS) {
    sd_free(d);
    return -1;
  }
  if (n > 0) std::memcpy(d->title, title, n);
  d->title[n] = '\0';
  // New downloads go to the top of the list, while received files are added at the bottom.
  WIDGET *cell = _add_cell(m, d, LISTVIEWEX_ADD_TOP);
  if (cell == nullptr) return -1;
  _on_added(m, cell);
  return SUCCESS;
}

int32 local_WND_add_wifi_task(LOCAL_MODULE *m, const char *name, uint32 size_low, uint32 size_high) {
  if (name == nullptr) return -1;
  if (m == nullptr || m->window == nullptr || m->list_view == nullptr) return SUCCESS;
  for (int32 i = 0, n = _rows(m); i < n; ++i) {
    const LOCAL_CELL_DATA *d = _data(_cell_at(m, i));
    // The name identifies a received file, as the key does a download, so a second row with the
    // same name is refused.
    if (d != nullptr && d->kind == LOCAL_TASK_KIND_WIFI && std::strcmp(d->name, name) == 0) return -1;
  }
  // A name that would not fit is refused, not cut: the cell's name is later used to find, play and
  // remove the file, and a shortened one would match nothing.
  if (std::strlen(name) >= sizeof(LOCAL_CELL_DATA::name)) return -1;
  LOCAL_CELL_DATA *d = nullptr;
  if (sd_calloc(sizeof(LOCAL_CELL_DATA), reinterpret_cast<void **>(&d)) != SUCCESS) return -1;
  d->kind = LOCAL_TASK_KIND_WIFI;
  d->size_low = size_low;
  d->size_high = size_high;
  // The length test above leaves room for the NUL, so the name is copied whole.
  std::snprintf(d->name, sizeof d->name, "%s", name);
  WIDGET *cell = _add_cell(m, d, LISTVIEWEX_ADD_BOTTOM);
  if (cell == nullptr) return -1;
  _on_added(m, cell);
  if (WIDGET *tail = _tail(m)) update_widget(tail);
  return SUCCESS;
}

int32 local_WND_on_network_offline(LOCAL_MODULE *m) {
  if (m == nullptr || m->window == nullptr) return SUCCESS;
  if (WIDGET *wifi = _sub(_tail(m), LOCAL_WND_WIFI_ID)) {
    // Despite the function's name the button follows the module's present status, so a return of
    // the network enables it again. The status must be updated before this call.
    set_widget_enable(wifi, m->network_status != 0 ? 1 : 0);
    update_widget(wifi);
  }
  return SUCCESS;
}

LOCAL_WND_CALLS local_wnd_calls(void) {
  // Zeroed first, so that a row added to the table later stays empty, and does nothing, until it
  // is assigned here.
  LOCAL_WND_CALLS c{};
  c.create_wnd = local_WND_create_wnd;
  c.destroy_wnd = local_WND_destroy_wnd;
  c.add_download_task = local_WND_add_download_task;
  c.add_wifi_task = local_WND_add_wifi_task;
  c.on_network_offline = local_WND_on_network_offline;
  return c;
}
