// The upload manager: the list of this run's uploads behind one mutex, the server's start with the
// address the user sees, and the move of finished files into Documents without replacing any.
#include "upload/wifi_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/text/sd_utility.h"
#include "upload/tarn.h"
#include "upload/tarn_upload.h"

namespace {

enum : int32 { WIFI_SERVER_PORT = 12345, WIFI_LIST_CAPACITY = 20, USAGE_TYPE = 888, USAGE_WIFI = 2 };

const WIFI_NOTIFICATION kComplete = {WIFI_COMPLETE_NOTIFICATION};
const WIFI_NOTIFICATION kReload = {WIFI_RELOAD_NOTIFICATION};

bool g_manager_inited = false;
std::mutex g_list_lock;
std::vector<std::unique_ptr<WifiFileInfo>> g_list;  // newest first

// Main thread only.
std::string g_url;
std::string g_bound_ip;  // the address the running server was started for ("" for none)
void *g_file_list = nullptr;
wifi_receiver_fn g_file_list_fn = nullptr;
void *g_screen = nullptr;
wifi_receiver_fn g_screen_fn = nullptr;

std::atomic<wifi_main_post_fn> g_post{nullptr};
std::atomic<wifi_usage_fn> g_usage{nullptr};

// Set by start-up on the main thread, read on the server thread too.
std::mutex g_paths_lock;
std::string g_documents;  // "" until set
std::string g_bundle;

uint32 _now(void) {
  uint32 seconds = 0;
  sd_time(&seconds);
  return seconds;
}

std::string _read_path(const std::string &path) {
  std::lock_guard<std::mutex> guard(g_paths_lock);
  return path;
}

void _store_path(std::string *path, const char *value) {
  std::lock_guard<std::mutex> guard(g_paths_lock);
  *path = value ? value : "";
}

constexpr char kUploadFolder[] = "ZRWifi/";

std::string _home(const std::string &documents) { return documents + "/.config/"; }

// The local address as dotted text, "" when there is none; the cached one is read afresh.
std::string _read_local_ip(void) {
  sd_set_local_ip(0);
  uint32 ip = sd_get_local_ip();
  if (ip == 0) return "";
  char text[32];
  sd_inet_ntoa(ip, text, sizeof(text));
  return text;
}

void _deliver_complete(void *) {
  if (g_file_list_fn) g_file_list_fn(g_file_list, &kComplete);
}

// The screen may have gone since the event: it is looked up here, on the main thread.
void _deliver_reload(void *) {
  if (g_screen_fn && g_screen) g_screen_fn(g_screen, &kReload);
}

void _post(void (*fn)(void *)) {
  wifi_main_post_fn post = g_post.load(std::memory_order_acquire);
  if (post) post(fn, nullptr);
}

// The date text of a second name: "YYYY-MM-DD HH:MM:SS +0000" from the platform clock.
std::string _date_text(void) {
  time_t t = tarn_now();
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[40];
  strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// Further names tried when the upload's own is taken: the stamp, then the stamp and a counter.
constexpr int32 kFurtherNames = 1000;

// The longest start of text of at most n bytes that cuts no UTF-8 character.
std::string _utf8_start(const std::string &text, size_t n) {
  return text.substr(0, size_t(get_sub_utf8_str_len(text.c_str(), int32(n))));
}

// The n-th further name (from 1): the stamp goes before the first "." (at the end without one),
// from the second on with "_<n>" after it. Too long for limit bytes, whole characters go from the
// end of the text before the last extension; "" when the stamp and that extension alone do not fit.
std::string _further_name(const std::string &name, const std::string &stamp, int32 n, size_t limit) {
  size_t first = name.find('.');
  size_t last = name.rfind('.');
  if (first == std::string::npos) first = last = name.size();
  std::string head = name.substr(0, first);
  std::string middle = name.substr(first, last - first);
  const std::string ext = name.substr(last);
  const std::string mark = n > 1 ? stamp + "_" + std::to_string(n) : stamp;
  if (mark.size() + ext.size() > limit) return "";
  size_t room = limit - mark.size() - ext.size();
  if (head.size() >= room) {
    head = _utf8_start(head, room);
    middle.clear();
  } else if (head.size() + middle.size() > room) {
    middle = _utf8_start(middle, room - head.size());
  }
  return head + mark + middle + ext;
}

// The longest file name the folder's file system takes.
size_t _name_limit(const std::string &folder) {
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? size_t(limit) : 255;
}

// True when the finished file reached Documents, under its name or a further one. When no name
// was left for it the staged file is removed. No file is ever replaced, and only a regular file
// moves: anyone may plant a link or a pipe in the staging folder.
bool _move_to_documents(const char *name) {
  char checked[256];
  if (tarn_staged_name(name, uint32(strnlen(name, sizeof(t_hnf::file_name))), checked) == 0 ||
      strcmp(checked, name) != 0) {
    return false;
  }
  std::string documents = _read_path(g_documents);
  if (documents.empty()) return false;
  std::string source = _home(documents) + kUploadFolder + name;
  struct stat st;
  if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string folder = documents + "/";
  int32 r = sd_rename_file(source.c_str(), (folder + name).c_str());
  if (r == SUCCESS) return true;
  const std::string stamp = "_副本_" + _date_text();
  const size_t limit = _name_limit(documents);
  // Only a taken name or one too long moves on to the next name; any other failure ends the move.
  for (int32 n = 1; n <= kFurtherNames && (r == -1 || r == ENAMETOOLONG); ++n) {
    std::string further = _further_name(name, stamp, n, limit);
    if (further.empty()) break;
    r = sd_rename_file(source.c_str(), (folder + further).c_str());
    if (r == SUCCESS) return true;
  }
  sd_delete_file(source.c_str());
  return false;
}

WifiFileInfo *_find(uint32 file_id) {
  for (auto &e : g_list) {
    if (e->hnf.file_id == file_id) return e.get();
  }
  return nullptr;
}

}  // namespace

WifiFileInfo::WifiFileInfo(const t_hnf *info) : hnf(*info), state(WIFI_TRANSFERRING), end(0) {
  begin = _now();
}

void WifiFileInfo::finish(const t_hnf *info) {
  end = _now();
  if (info->type == UPLOAD_EVENT_COMPLETE) {
    state = WIFI_DONE;
    hnf.recved_size = info->file_size;
  } else {
    state = WIFI_FAILED;
  }
}

void WifiFileInfo::fail() {
  end = _now();
  state = WIFI_FAILED;
}

void WifiFileInfo::updateRecvedSize(const t_hnf *info) { hnf.recved_size = info->recved_size; }

bool WifiFileInfo::isEqual(const t_hnf *info) const { return info->file_id == hnf.file_id; }

std::string WifiFileInfo::getMovieName() const {
  std::string name(hnf.file_name, strnlen(hnf.file_name, sizeof(hnf.file_name)));
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string WifiFileInfo::getMovieInfo() const {
  const char *dot = strrchr(hnf.file_name, '.');
  const char *ext = dot ? dot + 1 : "???";
  uint32 size = hnf.file_size;
  uint32 shown = size;
  char unit = 'B';
  if (size >= 1000000000u) {
    shown = size / 1000000000u;
    unit = 'G';
  } else if (size >= 1000000u) {
    shown = size / 1000000u;
    unit = 'M';
  } else if (size >= 1000u) {
    shown = size / 1000u;
    unit = 'K';
  }
  char buf[sizeof(hnf.file_name) + 32];
  snprintf(buf, sizeof(buf), "%s_%d%c", ext, int(shown), unit);
  return buf;
}

std::string WifiFileInfo::getTransProgress() const {
  char buf[64];
  snprintf(buf, sizeof(buf), "%.1f%%", double(hnf.recved_size) * 100.0 / double(hnf.file_size));
  return buf;
}

void wifi_set_main_post(wifi_main_post_fn post) { g_post.store(post, std::memory_order_release); }

void wifi_set_documents_path(const char *path) { _store_path(&g_documents, path); }

int32 wifi_get_upload_path(char *path, uint32 size) {
  const std::string documents = _read_path(g_documents);
  if (path == nullptr || documents.empty()) return -1;
  const std::string folder = _home(documents) + kUploadFolder;
  if (folder.size() >= size) return -1;
  memcpy(path, folder.c_str(), folder.size() + 1);
  return SUCCESS;
}

void wifi_set_bundle_path(const char *path) { _store_path(&g_bundle, path); }

void wifi_set_file_list(void *receiver, wifi_receiver_fn fn) {
  g_file_list = receiver;
  g_file_list_fn = receiver ? fn : nullptr;
}

void wifi_set_screen(void *wifiVC, wifi_receiver_fn fn) {
  g_screen = wifiVC;
  g_screen_fn = wifiVC ? fn : nullptr;
}

void wifi_set_usage_hook(wifi_usage_fn fn) { g_usage.store(fn, std::memory_order_release); }

int32 wifi_manager_init(void) {
  if (g_manager_inited) return 0;
  g_manager_inited = true;
  {
    std::lock_guard<std::mutex> guard(g_list_lock);
    g_list.reserve(WIFI_LIST_CAPACITY);
  }
  wifi_func_init();
  wifi_url_init();
  return 0;
}

int32 wifi_reset_server(void) {
  if (!g_manager_inited) return 0;
  http_stop_server();
  g_url.clear();
  wifi_func_init();
  return 0;
}

void wifi_manager_forget_uploads(void) {
  std::lock_guard<std::mutex> guard(g_list_lock);
  g_list.clear();
}

void wifi_manager_lock(void) { g_list_lock.lock(); }
void wifi_manager_unlock(void) { g_list_lock.unlock(); }

int32 wifi_manager_get_count(void) { return int32(g_list.size()); }

WifiFileInfo *wifi_manager_get_item_by_idx(int32 idx) {
  if (idx < 0 || size_t(idx) >= g_list.size()) return nullptr;
  return g_list[size_t(idx)].get();
}

const char *wifi_manager_get_url(void) { return g_url.c_str(); }

// The address shown must answer: when the device's address moved since the server started, the
// server starts again on the new one first.
int32 wifi_url_init(void) {
  std::string ip = _read_local_ip();
  if (ip != g_bound_ip) {
    http_stop_server();
    wifi_func_init();
  }
  char url[64];
  snprintf(url, sizeof(url), "http://%s:%d", g_bound_ip.empty() ? "127.0.0.1" : g_bound_ip.c_str(),
           http_get_server_port());
  g_url = url;
  return 0;
}

int32 wifi_func_init(void) {
  g_bound_ip = _read_local_ip();
  http_set_server_ip(g_bound_ip.empty() ? nullptr : g_bound_ip.c_str());
  http_set_server_callback(wifi_func_callback_from_server);
  http_set_server_port(WIFI_SERVER_PORT);
  std::string documents = _read_path(g_documents);
  std::string bundle = _read_path(g_bundle);
  if (documents.empty() || bundle.empty()) return -1;
  std::string home = _home(documents);
  std::string resource = bundle + "/Resource/";
  return http_start_server(home.c_str(), resource.c_str(), home.c_str());
}

int32 wifi_manager_add_new(const t_hnf *info) {
  g_list.insert(g_list.begin(), std::make_unique<WifiFileInfo>(info));
  return 0;
}

int32 wifi_func_callback_from_server(t_hnf *info) {
  if (info == nullptr) return -1;
  bool moved = false;
  bool kept = true;
  {
    std::lock_guard<std::mutex> guard(g_list_lock);
    WifiFileInfo *entry = nullptr;
    // A resume takes a fresh id and may finish before any progress is due: it is listed at once,
    // and a completion is moved whether or not its upload was listed.
    if (info->type == UPLOAD_EVENT_NEW || info->type == UPLOAD_EVENT_RESUME) {
      wifi_manager_add_new(info);
    } else if ((entry = _find(info->file_id)) == nullptr &&
               (info->type == UPLOAD_EVENT_PROGRESS || info->type == UPLOAD_EVENT_COMPLETE)) {
      wifi_manager_add_new(info);
      entry = g_list.front().get();
    }
    if (entry != nullptr) {
      switch (info->type) {
        case UPLOAD_EVENT_INTERRUPTED:
        case UPLOAD_EVENT_WRITE_FAILED:
          entry->finish(info);
          break;
        case UPLOAD_EVENT_COMPLETE:
          moved = _move_to_documents(info->file_name);
          if (moved) {
            entry->finish(info);
          } else {
            entry->fail();
          }
          kept = moved;
          break;
        case UPLOAD_EVENT_PROGRESS:
          entry->updateRecvedSize(info);
          break;
        default:
          break;
      }
    }
  }
  if (moved) {
    wifi_usage_fn usage = g_usage.load(std::memory_order_acquire);
    if (usage) usage(USAGE_TYPE, USAGE_WIFI);
    _post(_deliver_complete);
  }
  _post(_deliver_reload);
  return kept ? 0 : -1;
}
