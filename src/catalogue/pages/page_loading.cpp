// The loading page and the fetches of its pictures. A picture is fetched under a name of its own
// and takes the cached picture's place only when the whole body of a 200 answer arrived, so a
// broken transfer or an error page never replaces the picture or its modify record. The hidden
// receiver of the fetches' events outlives the page until every event it waits for came.
#include "catalogue/pages/page_loading.h"

#include <atomic>
#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_fetch.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/image.h"
#include "ui/window/window.h"

// Activation builds the splash window from pictures already on disk, starts two timers and then
// launches background fetches whose results matter only to a later run. Each fetch carries one
// heap record: the job's thread fills in its status and hands it over as an event's parameter, and
// the main thread then swaps the file and stores the modify record. The fetches and the
// configuration update share one hidden receiver widget and one counter, which together decide
// when the receiver may go. The window owns its background canvas through its widget data, and
// closing the page stops no fetch.
const char PAGE_LOADING_BG_FILE[] = "main_enter_loading_wnd_bg.png";
const char PAGE_LOADING_GIF_FILE[] = "main_enter_loading_wnd_buffer.gif";
const char PAGE_LOADING_FETCH_SUFFIX[] = ".download";

namespace {

const char kBuiltInBg[] = "image/loading_wnd/main_enter_loading_wnd_bg.png";
const char kBuiltInGif[] = "image/loading_wnd/main_enter_loading_wnd_buffer.gif";
// Window coordinates, 27 by 27: the built-in GIF has a fixed rect, while the configured one is
// measured first.
const SD_RECT kBuiltInGifRect{147, 306, 174, 333};
const int32 kNoMemory = 1025;
const int32 kPlainWidget = 256;
const int32 kMainModule = 2;
const int32 kLoadingModule = 1;
// 9060, one above the picture event, so the receiver's own end is never taken for a fetch's
// result.
const int32 kDoneEvent = PAGE_LOADING_PICTURE_EVENT + 1;

WIDGET *g_receiver = nullptr;
// One for an accepted configuration update and one for each started fetch: with both pictures that
// makes 3, and the third event brings it to 0.
int32 g_pending = 0;  // events the receiver still waits for; main thread only

struct LoadingSetting {
  int32 min_timeout = 2;
  int32 max_timeout = 5;
  std::string bg_url;
  std::string gif_url;
  int32 gif_visible = 1;
  int32 gif_left = 93;
  int32 gif_top = 429;
};

// Copies what the page needs out of the shell's setting object. If the object can't be had, the
// struct's defaults stand with both URLs empty, so the built-in pictures show and no picture is
// fetched.
LoadingSetting _setting(void) {
  LoadingSetting s;
  void *setting = nullptr;
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_setting, &setting) != SUCCESS) return s;
  using C = CATALOGUE_SHELL_CALLS;
  s.min_timeout = catalogue_shell_call(&C::get_load_min_timeout, setting);
  s.max_timeout = catalogue_shell_call(&C::get_load_max_timeout, setting);
  const char *bg = catalogue_shell_text(&C::get_loading_bg_url, setting);
  const char *gif = catalogue_shell_text(&C::get_loading_gif_url, setting);
  // A std::string must not be built from a null pointer. An empty URL means "no configured
  // picture" to _show_pictures and to paeg_loading_update alike.
  s.bg_url = bg != nullptr ? bg : "";
  s.gif_url = gif != nullptr ? gif : "";
  s.gif_visible = catalogue_shell_call(&C::get_loading_gif_visible, setting);
  s.gif_left = catalogue_shell_call(&C::get_loading_gif_left, setting);
  s.gif_top = catalogue_shell_call(&C::get_loading_gif_top, setting);
  return s;
}

// Empty when there is no temporary folder. Path and name are joined as they are, so the folder
// path has to end in its separator.
std::string _temp_file(const char *name) {
  const char *tmp = get_temporary_path();
  return tmp != nullptr ? std::string(tmp) + name : std::string();
}

std::string _resource_file(const char *name) {
  const char *res = get_resource_path();
  return res != nullptr ? std::string(res) + name : std::string();
}

int32 _paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  CANVAS *bg = static_cast<CANVAS *>(get_widget_data(window));
  if (bg == nullptr) return SUCCESS;
  SD_RECT r{};
  get_widget_client_rect(window, &r);
  blend_canvas(canvas, bg, &r, nullptr, 255, 8);
  return SUCCESS;
}

int32 _on_window_destroy(WIDGET *window, int32, void *, int32 *) {
  CANVAS *bg = static_cast<CANVAS *>(get_widget_data(window));
  // Cleared before the canvas is destroyed, so a paint that still reaches the window finds null
  // and not a freed canvas.
  set_widget_data(window, nullptr);
  if (bg != nullptr) destroy_canvas(bg);
  return 1;
}

// Either timer is removed at its first tick and so acts once; it is the minimum timer that asks
// the scheduler for the main module.
int32 _on_timer(WIDGET *window, int32, void *param, int32 *) {
  const int32 timer = eui_param_int(param);
  remove_timer(window, timer);
  if (timer == PAGE_LOADING_MIN_TIMER) {
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(), kMainModule,
                         kLoadingModule, static_cast<const void *>(nullptr), static_cast<void *>(nullptr), 1,
                         kMainModule);
  }
  return 0;
}

WIDGET *_gif_image(WIDGET *window, const SD_RECT &rect, const std::string &path) {
  WIDGET *image = create_image(0, window, &rect, 1, 0);
  if (image == nullptr) return nullptr;
  image_set_gif_support_transparent(image, 0);
  image_set_blend_mode(image, 8);
  image_load_from_file(image, path.c_str());
  return image;
}

// The configured GIF in its own size at its configured place; measured with a first image.
WIDGET *_configured_gif(WIDGET *window, const LoadingSetting &s, const std::string &path) {
  const SD_RECT probe_rect{0, 0, 1, 1};
  WIDGET *probe = create_image(0, window, &probe_rect, 0, 0);
  if (probe == nullptr) return nullptr;
  image_load_from_file(probe, path.c_str());
  const int32 w = image_get_width(probe), h = image_get_height(probe);
  destroy_widget(probe);
  // A GIF of 40 by 30 with the default place 93, 429 gets the rect 93, 429, 133, 459.
  const SD_RECT rect{s.gif_left, s.gif_top, s.gif_left + w, s.gif_top + h};
  return _gif_image(window, rect, path);
}

// The background decides which set is shown. With a usable cached background the configured GIF is
// shown if it is there, and otherwise no GIF at all; without one, both pictures come from the
// built-in set, so the two sets never mix.
void _show_pictures(PAGE_LOADING *page, const LoadingSetting &s) {
  CANVAS *bg = nullptr;
  WIDGET *gif = nullptr;
  const std::string cached_bg = _temp_file(PAGE_LOADING_BG_FILE);
  if (!s.bg_url.empty() && sd_file_exist(cached_bg.c_str())) bg = create_canvas_from_file(cached_bg.c_str(), 0, 1);
  const std::string cached_gif = _temp_file(PAGE_LOADING_GIF_FILE);
  if (s.gif_visible && !s.gif_url.empty() && sd_file_exist(cached_gif.c_str())) {
    gif = _configured_gif(page->window, s, cached_gif);
  }
  if (bg == nullptr) {
    const std::string built_in = _resource_file(kBuiltInBg);
    if (sd_file_exist(built_in.c_str())) bg = create_canvas_from_file(built_in.c_str(), 0, 1);
    // The configured GIF was made before the background was known to be missing; it has to go, or
    // both GIFs would be on the window.
    if (gif != nullptr) destroy_widget(gif);
    _gif_image(page->window, kBuiltInGifRect, _resource_file(kBuiltInGif));
  }
  // From here the window owns the canvas and _on_window_destroy frees it. Null is allowed: _paint
  // then draws nothing.
  set_widget_data(page->window, bg);
}

int32 _on_done(WIDGET *receiver, int32, void *, int32 *) {
  destroy_widget(receiver);
  return 0;
}

// The receiver goes by an event of its own: destroyed inside the configuration's event, it would
// take the shell's handler of that same event with it, and the fetched configuration be lost.
void _receiver_done(void) {
  // With 3 events awaited, the first two calls leave here at 2 and 1 and the third goes on.
  if (--g_pending > 0 || g_receiver == nullptr) return;
  WIDGET *receiver = g_receiver;
  // Forgotten before the event is posted, so a page activated in the meantime makes a new receiver
  // instead of using one about to be destroyed.
  g_receiver = nullptr;
  EVENT *done = create_event(receiver, kDoneEvent, nullptr, nullptr);
  // Without its event the receiver would stay for good, so it is destroyed on the spot.
  if (done == nullptr || post_event(done) != SUCCESS) {
    if (done != nullptr) destroy_event(done);
    destroy_widget(receiver);
  }
}

// Release function of the picture event's parameter: the event frees the download record, so
// _on_picture must not.
int32 _free_download(void *param) { return sd_free(param); }

// On the main thread: a whole new picture takes the cached one's place with its record.
int32 _on_picture(WIDGET *, int32, void *param, int32 *) {
  auto *d = static_cast<PAGE_LOADING_DOWNLOAD *>(param);
  const std::string fetched = std::string(d->cache_path) + PAGE_LOADING_FETCH_SUFFIX;
  if (d->status == MOVIE_DATA_STATUS_OK && !sd_file_exist(fetched.c_str())) d->status = MOVIE_DATA_STATUS_NO_FILE;
  // Replace first, record second. The other way round, a failed replacement would leave the new
  // date beside the old picture, and the next conditional fetch would be told that nothing
  // changed.
  if (d->status == MOVIE_DATA_STATUS_OK && sd_replace_file(fetched.c_str(), d->cache_path) == SUCCESS) {
    d->record.store_time = 0;
    last_modify_set_modify_time(&d->record);
  } else {
    // Both a status other than OK and a failed replacement end here: the fetched file goes, the
    // cached picture and its record stay.
    sd_delete_file(fetched.c_str());
  }
  _receiver_done();
  return 0;
}

int32 _on_config(WIDGET *, int32, void *, int32 *) {
  _receiver_done();
  return 0;
}

// The job's reports, on its own thread.
int32 _fetch_header(void *user, uint32 http_status, const char *, const char *last_modified) {
  auto *d = static_cast<PAGE_LOADING_DOWNLOAD *>(user);
  d->status = movie_data_status_of_http(http_status);
  if (d->status == MOVIE_DATA_STATUS_OK) {
    // An answer without a date leaves the field empty, and the next fetch is then unconditional.
    // The copy stops one byte short of the field, so the final zero survives even a date that is
    // too long.
    std::memset(d->record.last_modify, 0, sizeof d->record.last_modify);
    if (last_modified != nullptr) std::strncpy(d->record.last_modify, last_modified, sizeof d->record.last_modify - 1);
  }
  return SUCCESS;
}

int32 _fetch_finished(void *user, int32 result) {
  auto *d = static_cast<PAGE_LOADING_DOWNLOAD *>(user);
  // A status already set by the header is kept. The record starts zeroed, which is OK, so a job
  // that fails before any header arrived is marked as failed here too.
  if (result != 0 && d->status == MOVIE_DATA_STATUS_OK) d->status = MOVIE_DATA_STATUS_DOWNLOAD_FAILED;
  EVENT *event = create_event(d->receiver, PAGE_LOADING_PICTURE_EVENT, d, _free_download);
  if (event == nullptr) return 1;
  // Once posted, the record belongs to the event and may be freed on the main thread at any
  // moment; nothing here may touch it afterwards.
  return post_event(event);
}

const MOVIE_DATA_FETCH_REPORTS kReports{_fetch_header, _fetch_finished};

// Reused while earlier events are still awaited, so a second activation adds to the same counter
// and not to a second receiver.
WIDGET *_receiver(void) {
  if (g_receiver != nullptr) return g_receiver;
  const SD_RECT empty{0, 0, 0, 0};
  g_receiver = create_widget(0, nullptr, &empty, 0, 0, kPlainWidget);
  if (g_receiver != nullptr) {
    connect_event(g_receiver, PAGE_LOADING_CONFIG_EVENT, nullptr, _on_config, 1);
    connect_event(g_receiver, kDoneEvent, nullptr, _on_done, 1);
  }
  return g_receiver;
}

}  // namespace

int32 page_loading_create(void **out) {
  if (out == nullptr) return -1;
  void *object = nullptr;
  // Zero-filled memory leaves the window null, so page_loading_uninit has nothing to destroy on a
  // page that was never activated.
  if (sd_calloc(sizeof(PAGE_LOADING), &object) != SUCCESS) return kNoMemory;
  *out = object;
  return SUCCESS;
}

int32 page_loading_destroy(void *page) { return page != nullptr ? sd_free(page) : SUCCESS; }

int32 page_loading_init(void *page) { return page != nullptr ? SUCCESS : -1; }

int32 page_loading_uninit(void *page) {
  if (page == nullptr) return -1;
  auto *p = static_cast<PAGE_LOADING *>(page);
  // The window may have gone another way already, hence the validity check. Destroying it runs
  // _on_window_destroy, which frees the canvas.
  if (p->window != nullptr && is_widget_valid(p->window)) destroy_window(p->window);
  std::memset(p, 0, sizeof *p);
  catalogue_release_resource_group("loading_wnd");
  return SUCCESS;
}

int32 page_loading_activate(void *page) {
  if (page == nullptr) return -1;
  auto *p = static_cast<PAGE_LOADING *>(page);
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_show_title_bar, 1);
  // A copy taken before the update is requested: the fetches below use these URLs, so newly
  // configured ones are first used at a later activation.
  const LoadingSetting s = _setting();
  const SD_RECT rect{0, 20, 320, 480};
  p->window = create_window(PAGE_LOADING_WINDOW_ID, &rect, 0, 0);
  if (p->window == nullptr) return kNoMemory;
  set_window_render_handler(p->window, _paint);
  connect_event(p->window, EVENT_DESTROY, nullptr, _on_window_destroy, 1);
  connect_event(p->window, EVENT_TIMER, nullptr, _on_timer, 1);
  // The settings count seconds: the default 2 becomes 2000, and 5 becomes 5000.
  add_timer(p->window, PAGE_LOADING_MIN_TIMER, s.min_timeout * 1000);
  add_timer(p->window, PAGE_LOADING_MAX_TIMER, s.max_timeout * 1000);
  _show_pictures(p, s);
  show_window(p->window, 1);
  WIDGET *receiver = _receiver();
  // The splash works without a receiver; only the update and the fetches are dropped.
  if (receiver == nullptr) return SUCCESS;
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_setting_update, static_cast<void *>(receiver)) == SUCCESS) {
    ++g_pending;
  }
  // The result is ignored, since -1 for an empty URL is an ordinary case that leaves the counter
  // alone.
  paeg_loading_update(receiver, s.bg_url.c_str(), PAGE_LOADING_BG_FILE);
  paeg_loading_update(receiver, s.gif_url.c_str(), PAGE_LOADING_GIF_FILE);
  if (g_pending == 0) _receiver_done();
  return SUCCESS;
}

int32 page_loading_inactivate(void *page) {
  if (page == nullptr) return -1;
  auto *p = static_cast<PAGE_LOADING *>(page);
  if (p->window != nullptr && is_widget_valid(p->window)) close_window(p->window);
  return SUCCESS;
}

int32 paeg_loading_update(WIDGET *receiver, const char *url, const char *file_name) {
  const char *tmp = get_temporary_path();
  if (url == nullptr || url[0] == '\0' || tmp == nullptr || file_name == nullptr) return -1;
  PAGE_LOADING_DOWNLOAD *d = nullptr;
  if (sd_calloc(sizeof(PAGE_LOADING_DOWNLOAD), reinterpret_cast<void **>(&d)) != SUCCESS) return SUCCESS;
  // For the background the key is "tmp/main_enter_loading_wnd_bg.png": it names the final file,
  // not the name it is fetched under.
  std::snprintf(d->record.key, sizeof d->record.key, "tmp/%s", file_name);
  LAST_MODIFY_RECORD stored{};
  std::string header;
  if (last_modify_get_modify_time(d->record.key, &stored) == SUCCESS && stored.last_modify[0] != '\0') {
    header = std::string("If-Modified-Since: ") + stored.last_modify + "\r\n";
  }
  d->receiver = receiver;
  std::snprintf(d->cache_path, sizeof d->cache_path, "%s%s", tmp, file_name);
  // Two pictures share one receiver, so this runs twice on it. Without the disconnect, _on_picture
  // would be connected twice and count one event down twice.
  disconnect_event(receiver, PAGE_LOADING_PICTURE_EVENT, _on_picture);
  connect_event(receiver, PAGE_LOADING_PICTURE_EVENT, nullptr, _on_picture, 0);
  const std::string fetch_name = std::string(file_name) + PAGE_LOADING_FETCH_SUFFIX;
  MOVIE_DATA_FETCH fetch{};
  fetch.url = url;
  fetch.url_len = uint32(std::strlen(url));
  // Points into a local string, as the file name does; both strings have to live until the start
  // call has returned.
  fetch.extra_header = header.empty() ? nullptr : header.c_str();
  fetch.extra_header_len = uint32(header.size());
  fetch.folder = tmp;
  fetch.file_name = fetch_name.c_str();
  fetch.user_data = d;
  fetch.timeout = PAGE_LOADING_TIMEOUT_SECONDS;
  fetch.reports = &kReports;
  uint32 id = 0;
  // Counted before the start: the job may end before the call returns.
  ++g_pending;
  // A fetch that didn't start sends no event, so its count and its record are taken back here.
  if (movie_data_fetch_get_file(&fetch, &id) != SUCCESS) {
    --g_pending;
    sd_free(d);
  }
  return SUCCESS;
}

WIDGET *page_loading_receiver(void) { return g_receiver; }
