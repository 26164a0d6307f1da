// The version check and its popup. The popup's layout was drawn for a 1024x768 screen: its
// rectangles are scaled to the 320x480 points of ours (rounded down), so all of it is on screen.
#include "catalogue/pages/update_version.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_fetch.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/xml_service.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

// Decides from a saved XML answer whether to offer a new version, then downloads the next answer.
// update_version_infomation parses the file left by an earlier fetch into a VERSION_CONTROL_INFO,
// lets update_pop_window show it, and starts a fetch that writes under the same name. The info
// belongs to the caller until the popup takes it, marked by a null owner; from then on the
// window's destroy handler frees it. g_shown limits the popup to one per run.
const char UPDATE_ANSWER_FILE[] = "version_control.xml";

namespace {

// An answer counts only if its this_version is exactly this text, so one fetched for another
// version does not raise the popup.
const char kThisVersion[] = "1.2.1.26";
const char kUpgrade[] = "去iTunes升级";
const char kKeepOld[] = "使用旧版";
const int32 kPlainWidget = 256;

// Set once the popup is up and left set when it closes; only update_reset_popup_shown clears it.
bool g_shown = false;

// The XML callbacks use these as element types: _on_element assigns one, and it comes back as the
// parent type of children and as the type given to _on_text and _on_end.
enum Field : int {
  FIELD_NONE = 0,
  FIELD_ROOT,
  FIELD_LATEST_VERSION,
  FIELD_THIS_VERSION,
  FIELD_VALUE,
  FIELD_DATA,
  FIELD_LATEST_URL,
  FIELD_MESSAGE,
  FIELD_INTRODUCTION,
  FIELD_DESCRIPTION,
};

// Drives reading, storing and freeing alike, so a text listed here is also released by
// update_version_info_free. A null member marks a field that is no text: value is parsed to a
// number instead.
const struct {
  const char *name;
  Field field;
  char *VERSION_CONTROL_INFO::*text;
} kFields[] = {
    {"latest_version", FIELD_LATEST_VERSION, &VERSION_CONTROL_INFO::latest_version},
    {"this_version", FIELD_THIS_VERSION, &VERSION_CONTROL_INFO::this_version},
    {"value", FIELD_VALUE, nullptr},
    {"data", FIELD_DATA, &VERSION_CONTROL_INFO::data},
    {"latest_url", FIELD_LATEST_URL, &VERSION_CONTROL_INFO::latest_url},
    {"message", FIELD_MESSAGE, &VERSION_CONTROL_INFO::message},
    {"introduction", FIELD_INTRODUCTION, &VERSION_CONTROL_INFO::introduction},
    {"description", FIELD_DESCRIPTION, &VERSION_CONTROL_INFO::description},
};

// A rectangle of the 1024x768 layout on the 320x480 screen.
SD_RECT _scaled(int32 left, int32 top, int32 right, int32 bottom) {
  // Each edge is rounded down by itself. The single button {419, 384, 604, 446} becomes {130, 240,
  // 188, 278}: 419 * 320 / 1024 is 130.9 and 446 * 480 / 768 is 278.75.
  return SD_RECT{left * 320 / 1024, top * 480 / 768, right * 320 / 1024, bottom * 480 / 768};
}

// Returns null when memory runs out; otherwise the caller owns the copy and frees it with sd_free.
char *_copy(const char *text) {
  const size_t n = std::strlen(text);
  void *copy = nullptr;
  if (sd_malloc(uint32(n + 1), &copy) != SUCCESS) return nullptr;
  std::memcpy(copy, text, n + 1);
  return static_cast<char *>(copy);
}

// A decimal number as a whole; anything else is no value.
int32 _value(const char *text) {
  const size_t digits = std::strspn(text, "0123456789");
  // Nine digits at most keep the number within an int32. "3" gives 3, while "3 ", "-1" and empty
  // text give 0, which lies outside the accepted 1 to 3.
  if (digits == 0 || digits > 9 || text[digits] != '\0') return 0;
  return int32(std::strtol(text, nullptr, 10));
}

void _on_element(void *, void *, int parent_type, int32 depth, const char *name, void **, int *type_out) {
  if (depth == 0) {
    *type_out = std::strcmp(name, "version_control") == 0 ? FIELD_ROOT : FIELD_NONE;
    return;
  }
  // Only direct children of a version_control root are matched, so a "value" nested inside "data"
  // is not taken for the answer's own.
  if (parent_type != FIELD_ROOT) return;
  for (const auto &f : kFields) {
    if (std::strcmp(name, f.name) == 0) *type_out = f.field;
  }
}

// root_ended tells a complete answer from one cut off before its closing tag.
struct AnswerRead {
  VERSION_CONTROL_INFO *info;
  bool root_ended;
};

void _on_text(void *user, void *, int type, int32, const char *text) {
  auto *info = static_cast<AnswerRead *>(user)->info;
  if (type == FIELD_VALUE) {
    info->value = _value(text);
    return;
  }
  for (const auto &f : kFields) {
    if (f.field != type || f.text == nullptr) continue;
    // If an element's text is reported more than once, the earlier copy is freed and the last one
    // stays.
    if (info->*f.text != nullptr) sd_free(info->*f.text);
    info->*f.text = _copy(text);
  }
}

void _on_end(void *user, void *, int type, int32, const char *) {
  if (type == FIELD_ROOT) static_cast<AnswerRead *>(user)->root_ended = true;
}

// Tells whether the popup has taken this info. g_shown alone would not do: it is also set when an
// earlier popup was shown and this info is still the caller's.
bool _popup_of(const VERSION_CONTROL_INFO *info) {
  return g_shown && info != nullptr && info->owner == nullptr;
}

int32 _on_popup_destroy(WIDGET *window, int32, void *, int32 *) {
  // The window owns the info; the buttons hold the same pointer only to read it. It is detached
  // from the window before being freed.
  auto *info = static_cast<VERSION_CONTROL_INFO *>(get_widget_data(window));
  set_widget_data(window, nullptr);
  update_version_info_free(info);
  return 1;
}

int32 _on_upgrade(WIDGET *button, int32, void *, int32 *) {
  update_open_appStore(button);
  return 0;
}

int32 _on_keep_old(WIDGET *button, int32, void *, int32 *) {
  update_close_wnd(get_owner_window(button));
  return 0;
}

// The popup's buttons share one id, so the click handler passed in is what sets them apart.
void _add_button(WIDGET *window, VERSION_CONTROL_INFO *info, const SD_RECT &rect, const char *face,
                 EVENT_HANDLER click) {
  WIDGET *button = create_button(UPDATE_BUTTON_ID, window, &rect, 1, 0, face);
  if (button == nullptr) return;
  set_widget_data(button, info);
  set_widget_render_handler(button, _update_close_paint);
  connect_event(button, EVENT_CLICK, nullptr, click, 1);
}

void _add_picture(WIDGET *window, const SD_RECT &rect, WIDGET_RENDER_HANDLER painter) {
  WIDGET *w = create_widget(UPDATE_LOGO_ID, window, &rect, 1, 0, kPlainWidget);
  if (w != nullptr) set_widget_render_handler(w, painter);
}

// The fetch's reports are dropped because nothing waits for them: the answer is picked up from the
// file at a later check.
int32 _ignore_header(void *, uint32, const char *, const char *) { return SUCCESS; }
int32 _ignore_end(void *, int32) { return SUCCESS; }
const MOVIE_DATA_FETCH_REPORTS kIgnored{_ignore_header, _ignore_end};

// The whole file; nothing when it cannot be read.
std::string _file_bytes(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The iterators read the stream's buffer without touching its state, so a failure seen here
  // comes from opening the file.
  if (!in.eof() && in.fail()) bytes.clear();
  return bytes;
}

int32 _fetch_answer(const char *tmp) {
  char host[256] = {0};
  movie_data_service_host(MOVIE_DATA_VERSION_HOST_KEY, "version.lumeo.invalid", host, sizeof host);
  char query[512] = {0};
  movie_data_common_query(query, sizeof query);
  const std::string url = std::string("http://") + host + "/ipad_version" + query;
  MOVIE_DATA_FETCH fetch{};
  fetch.url = url.c_str();
  fetch.url_len = uint32(url.size());
  fetch.folder = tmp;
  // The same name update_version_infomation reads, which is how this answer reaches the next
  // check.
  fetch.file_name = UPDATE_ANSWER_FILE;
  fetch.timeout = UPDATE_TIMEOUT_SECONDS;
  fetch.reports = &kIgnored;
  uint32 id = 0;
  return movie_data_fetch_get_file(&fetch, &id);
}

}  // namespace

int32 update_version_read_answer(const char *bytes, int32 length, VERSION_CONTROL_INFO *info) {
  if (info == nullptr) return -1;
  XML_SERVICE *xml = create_xml_service();
  if (xml == nullptr) return -1;
  AnswerRead read{info, false};
  // The reader's result is not consulted; root_ended decides whether the answer is whole. Texts
  // read before a break stay in the info for the caller to free.
  read_xml_buffer(xml, bytes, length, &read, _on_element, _on_end, nullptr, _on_text);
  destroy_xml_service(xml);
  return read.root_ended && info->this_version != nullptr && std::strcmp(info->this_version, kThisVersion) == 0 &&
                 info->value >= 1 && info->value <= 3
             ? 1
             : 0;
}

int32 update_version_infomation(WIDGET *owner) {
  if (owner == nullptr) return 1;
  const char *tmp = get_temporary_path();
  if (tmp == nullptr) return 1;
  sd_ensure_path_exist(tmp);
  // Joined without a separator, so the temporary path has to end in one.
  const std::string answer = std::string(tmp) + UPDATE_ANSWER_FILE;
  if (sd_file_exist(answer.c_str())) {
    VERSION_CONTROL_INFO *info = nullptr;
    const std::string bytes = _file_bytes(answer.c_str());
    if (sd_calloc(sizeof(VERSION_CONTROL_INFO), reinterpret_cast<void **>(&info)) == SUCCESS) {
      // A non-null owner marks the info as still held here, which _popup_of relies on below.
      info->owner = owner;
      if (update_version_read_answer(bytes.data(), int32(bytes.size()), info) == 1) update_pop_window(info);
      // A popup that took the answer cleared its owner: the window frees it.
      if (!_popup_of(info)) update_version_info_free(info);
    }
  }
  // Runs after the old answer has been read, as the download goes to the same file, and also when
  // there was no old answer or no memory for it.
  return _fetch_answer(tmp);
}

int32 update_pop_window(VERSION_CONTROL_INFO *info) {
  if (g_shown || info == nullptr || info->value < 1 || info->value > 3) return SUCCESS;
  catalogue_load_resource_file("update_wnd_res.xml");
  const SD_RECT all = _scaled(0, 0, 1024, 768);
  WIDGET *window = create_window(UPDATE_WND_ID, &all, 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return SUCCESS;
  set_window_render_handler(window, update_wnd_paint);
  _add_picture(window, _scaled(0, 80, 1024, 287), update_dulmar_logo_paint);
  _add_picture(window, _scaled(386, 335, 638, 360), update_page_logo_paint);
  // Value 3 gets the upgrade button alone, centred; 1 and 2 add the button that keeps the old
  // version.
  if (info->value == 3) {
    _add_button(window, info, _scaled(419, 384, 604, 446), kUpgrade, _on_upgrade);
  } else {
    _add_button(window, info, _scaled(322, 384, 507, 446), kUpgrade, _on_upgrade);
    _add_button(window, info, _scaled(517, 384, 702, 446), kKeepOld, _on_keep_old);
  }
  // Ownership passes to the window here: _on_popup_destroy frees the info, and the caller must
  // leave it alone.
  info->owner = nullptr;
  set_widget_data(window, info);
  connect_event(window, EVENT_DESTROY, nullptr, _on_popup_destroy, 1);
  show_modal_window(window, 0);
  g_shown = true;
  return SUCCESS;
}

int32 update_close_wnd(WIDGET *window) {
  if (window == nullptr) return 1;
  // The group loaded by update_pop_window is released last, when no window is left to paint with
  // it.
  close_window(window);
  destroy_window(window);
  catalogue_release_resource_group("update_wnd");
  return SUCCESS;
}

int32 update_open_appStore(WIDGET *button) {
  auto *info = static_cast<VERSION_CONTROL_INFO *>(get_widget_data(button));
  // The popup stays open after the store page is requested.
  if (info == nullptr || info->latest_url == nullptr) return 1;
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_open_url_on_app_store,
                       static_cast<const char *>(info->latest_url));
  return SUCCESS;
}

void update_version_info_free(VERSION_CONTROL_INFO *info) {
  if (info == nullptr) return;
  for (const auto &f : kFields) {
    if (f.text != nullptr && info->*f.text != nullptr) sd_free(info->*f.text);
  }
  sd_free(info);
}

int32 update_popup_shown(void) { return g_shown ? 1 : 0; }
void update_reset_popup_shown(void) { g_shown = false; }

int32 update_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  catalogue_paint_widget_picture(window, canvas, get_resource2("update_wnd", "update_wnd_bg"), 8);
  return SUCCESS;
}

int32 update_dulmar_logo_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  catalogue_paint_widget_picture(widget, canvas, get_resource2("update_wnd", "update_dulmar_logo"), 8);
  return SUCCESS;
}

int32 update_page_logo_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  catalogue_paint_widget_picture(widget, canvas, get_resource2("update_wnd", "update_page_logo"), 8);
  return SUCCESS;
}

int32 _update_close_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(button, &r);
  // The picture goes first so that the caption lands on top of it. Both popup buttons use this
  // painter, their texts coming from their faces.
  catalogue_paint_picture(canvas, get_resource3("update_wnd", "button", catalogue_button_look(button)), &r, 7);
  char face[64] = {0};
  button_get_face(button, face, sizeof face);
  catalogue_paint_text(canvas, "16_white_center", face, &r);
  return SUCCESS;
}
