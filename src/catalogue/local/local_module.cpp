// The local-videos module: the list of films saved for download, read from and written to its
// file, matched with the task manager's tasks at start and refreshed on a two-second timer.
#include "catalogue/local/local_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_utility.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/listview.h"
#include "upload/wifi_manager.h"
#include "platform/console.h"

namespace {

constexpr int32 kTimerEvent = 275;
constexpr int32 kScrollEndedEvent = 1057;
constexpr char kResourceFile[] = "local_wnd_res.xml";
constexpr char kResourceGroup[] = "local_wnd";

// The window side as a table of function pointers, replaceable through local_set_wnd_calls. Each
// use tests the pointer first, so a table may leave entries null.
LOCAL_WND_CALLS g_wnd = local_wnd_calls();

// Pausing, resuming and destroying go through g_task and can be swapped; queries and task creation
// call the task manager directly.
constexpr LOCAL_TASK_CALLS kTaskManagerCalls = {ecm_pause_task, ecm_resume_task, ecm_destroy_task};
LOCAL_TASK_CALLS g_task = kTaskManagerCalls;

// The public functions receive a pointer to a pointer to the module. A null holder gives a null
// module, so one null check in the caller covers both cases.
LOCAL_MODULE *_module(void *holder) { return holder != nullptr ? *static_cast<LOCAL_MODULE **>(holder) : nullptr; }

// The two halves are joined as they stand, with no separator added. A null home path leaves the
// file name alone.
std::string _list_path() {
  const char *home = get_home_path();
  return std::string(home != nullptr ? home : "") + LOCAL_TASK_FILE_NAME;
}

std::string _staged_path(const std::string &name) { return local_staged_path(name.c_str()); }

// Answers that tell nothing about a task: the list still loading, the task manager stopped, short
// of memory, or held by its critical error. Nothing is destroyed or dropped on them.
bool _undecided(int32 ret) {
  if (ret == EM_CALL_IN_FLIGHT || ret == -1 || ret == OUT_OF_MEMORY) return true;
  // The critical error counts only when one is set. Without that test a plain SUCCESS would equal
  // the cleared critical error and be taken as undecided.
  const int32 critical = em_get_critical_error();
  return critical != SUCCESS && ret == critical;
}

// Every task id; 0 or the task manager's answer.
int32 _all_task_ids(std::vector<uint32> *ids) {
  uint32 count = 0;
  // The first call passes no buffer and only asks for the count, so EM_BUFFER_TOO_SHORT is an
  // expected answer here and not a failure.
  int32 ret = ecm_get_all_task_ids(nullptr, &count);
  if (ret != SUCCESS && ret != EM_BUFFER_TOO_SHORT) return ret;
  ids->assign(count, 0);
  if (count == 0) return SUCCESS;
  ret = ecm_get_all_task_ids(ids->data(), &count);
  if (ret != SUCCESS) return ret;
  // The second call may report fewer ids than the first, so the zeros left at the tail are cut
  // off. Otherwise they would pass for task ids.
  ids->resize(count);
  return SUCCESS;
}

int32 _task_info(uint32 id, ECM_TASK_INFO *info) {
  // Cleared first, so a field the call does not fill reads as 0.
  memset(info, 0, sizeof *info);
  return ecm_get_task_download_info(id, info);
}

// The answers of the single parts are not looked at. A caller that needs the resulting state
// re-reads it with local_func_reset_download_task_status.
void _pause_parts(const LOCAL_DOWNLOAD_TASK_INFO *info) {
  for (uint32 id : info->parts) g_task.pause_task(id);
}

void _resume_parts(const LOCAL_DOWNLOAD_TASK_INFO *info) {
  for (uint32 id : info->parts) g_task.resume_task(id);
}

// The list file opened (and made) for one change.
struct ListFile {
  int32 tree = 0;
  int32 ret = -1;
  ListFile() { ret = ecm_open_tree(_list_path().c_str(), 1, &tree); }
  // The tree is closed when the object leaves its scope, and only if it was opened. Callers must
  // test ret before using tree.
  ~ListFile() {
    if (ret == SUCCESS) ecm_close_tree(tree);
  }
  // A copy would close the same tree a second time.
  ListFile(const ListFile &) = delete;
  ListFile &operator=(const ListFile &) = delete;
};

int32 _create_node(const ListFile &file, LOCAL_TASK_NODE *node) {
  const std::vector<uint8> record = local_download_record(*node->download);
  uint32 id = 0;
  // The tree's handle doubles as the id of its root node, so entries are created directly under
  // the root. On failure node_id stays 0, which _refresh takes as the sign to write the entry
  // again.
  const int32 ret = ecm_create_node(file.tree, uint32(file.tree), LOCAL_DOWNLOAD_NODE_NAME,
                                    uint32(strlen(LOCAL_DOWNLOAD_NODE_NAME)), record.data(), uint32(record.size()), &id);
  if (ret == SUCCESS) node->node_id = id;
  return ret;
}

// Writes the entry's record: a new node when it has none yet.
int32 _write_node(LOCAL_TASK_NODE *node) {
  ListFile file;
  if (file.ret != SUCCESS) return file.ret;
  if (node->node_id == 0) return _create_node(file, node);
  const std::vector<uint8> record = local_download_record(*node->download);
  return ecm_set_node_data(file.tree, node->node_id, record.data(), uint32(record.size()));
}

int32 _delete_node(uint32 node_id) {
  ListFile file;
  if (file.ret != SUCCESS) return file.ret;
  // An id of 0 means the entry never reached the file, so there is nothing to delete and the
  // answer is success.
  return node_id != 0 ? ecm_delete_node(file.tree, node_id) : SUCCESS;
}

// Looks a film up by its key, the task id of its first part. A null module or list gives null, so
// callers can pass the result of _module straight in.
LOCAL_TASK_NODE *_find_download(LOCAL_MODULE *m, uint32 key) {
  if (m == nullptr || m->tasks == nullptr) return nullptr;
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    if (node->kind == LOCAL_TASK_KIND_DOWNLOAD && node->download != nullptr && node->download->key == key) return node;
  }
  return nullptr;
}

void _erase(LOCAL_MODULE *m, LOCAL_TASK_NODE *node) {
  for (auto it = m->tasks->begin(); it != m->tasks->end(); ++it) {
    // The erase invalidates the iterator, hence the break. A caller that is itself walking the
    // list must also stop after this call, and must not touch the node again because it is freed
    // below.
    if (*it == node) {
      m->tasks->erase(it);
      break;
    }
  }
  local_free_task_node(node);
}

void _start_timer(LOCAL_MODULE *m) {
  if (m->timer_widget != nullptr) add_timer(m->timer_widget, LOCAL_REFRESH_TIMER_ID, LOCAL_REFRESH_PERIOD_MS);
}

void _stop_timer(LOCAL_MODULE *m) {
  if (m->timer_widget != nullptr) remove_timer(m->timer_widget, LOCAL_REFRESH_TIMER_ID);
}

// Rebuild from the task manager when the list file was missing.
void _rebuild(LOCAL_MODULE *m, const ListFile &file, const std::vector<uint32> &ids) {
  // The grouping of parts into films is kept only in the list file, so here each task becomes an
  // entry of its own: tasks 5, 6 and 7 give three entries with the keys 5, 6 and 7.
  for (uint32 id : ids) {
    auto *info = new LOCAL_DOWNLOAD_TASK_INFO{};
    info->key = id;
    info->parts.push_back(id);
    std::vector<uint8> block(LOCAL_TASK_USER_DATA_SIZE, 0);
    uint32 length = LOCAL_TASK_USER_DATA_SIZE;
    int32 ret = ecm_get_task_user_data(id, block.data(), &length);
    // A decided failure destroys the task and makes no entry. An undecided one keeps the entry
    // with its default title and ids.
    if (ret == SUCCESS) {
      local_read_user_data(block.data(), &info->title, &info->movie_id, &info->episode_index);
    } else if (!_undecided(ret)) {
      g_task.destroy_task(id, TRUE);
      delete info;
      continue;
    }
    ECM_TASK_INFO task{};
    ret = _task_info(id, &task);
    if (ret == SUCCESS) {
      info->state = int32(task._state);
    } else if (!_undecided(ret)) {
      g_task.destroy_task(id, TRUE);
      delete info;
      continue;
    }
    auto *node = new LOCAL_TASK_NODE{LOCAL_TASK_KIND_DOWNLOAD, 0, info, nullptr};
    // The answer is not needed: an entry that could not be written keeps node_id 0 and is retried
    // by the timer.
    _create_node(file, node);
    m->tasks->push_back(node);
  }
}

// Reads the file's entries in sibling order; foreign names stay in the file, unlisted.
void _load(LOCAL_MODULE *m, const ListFile &file) {
  uint32 count = 0;
  ecm_get_node_children(file.tree, uint32(file.tree), nullptr, &count);
  std::vector<uint32> children(count, 0);
  if (count > 0 && ecm_get_node_children(file.tree, uint32(file.tree), children.data(), &count) != SUCCESS) count = 0;
  children.resize(count);
  sd_console("local_log node data num =%d\n", int32(count));
  for (uint32 child : children) {
    const char *name_ptr = ecm_get_node_name(file.tree, child);
    if (name_ptr == nullptr) continue;
    const std::string name = name_ptr;
    int32 kind = 0;
    if (name == LOCAL_DOWNLOAD_NODE_NAME) kind = LOCAL_TASK_KIND_DOWNLOAD;
    else if (name == LOCAL_WIFI_NODE_NAME) kind = LOCAL_TASK_KIND_WIFI;
    else continue;
    uint32 length = 0;
    std::vector<uint8> data;
    int32 ret = ecm_get_node_data(file.tree, child, nullptr, &length);
    if (ret != SUCCESS && ret != EM_BUFFER_TOO_SHORT) continue;
    data.assign(length, 0);
    if (length > 0 && ecm_get_node_data(file.tree, child, data.data(), &length) != SUCCESS) continue;
    // A record that does not parse still gets a node, with a null payload. _reconcile depends on
    // that to remove it from both the file and the list.
    auto *node = new LOCAL_TASK_NODE{kind, child, nullptr, nullptr};
    if (kind == LOCAL_TASK_KIND_DOWNLOAD) node->download = local_parse_download_record(data.data(), length);
    else node->wifi = local_parse_wifi_record(data.data(), length);
    m->tasks->push_back(node);
  }
}

// Entries whose parts could not be read are kept as stored and left alone: undecided gets them.
void _reconcile(LOCAL_MODULE *m, const ListFile &file, std::vector<LOCAL_TASK_NODE *> *undecided) {
  // The index moves on only when the entry stays, because an erase slides the next entry into the
  // same place. With A, B and C, dropping B at 1 means C is examined next, also at 1.
  for (size_t i = 0; i < m->tasks->size();) {
    LOCAL_TASK_NODE *node = (*m->tasks)[i];
    bool drop = false;
    if (node->kind == LOCAL_TASK_KIND_WIFI) {
      // A wifi entry is dropped when its record did not parse or its staged file is gone. An empty
      // staged path says nothing about the file, so such an entry stays.
      if (node->wifi == nullptr) {
        sd_console("local_log p_local_wifi_task_info == NULL, delete node");
        drop = true;
      } else if (const std::string staged = _staged_path(node->wifi->name);
                 !staged.empty() && !sd_file_exist(staged.c_str())) {
        sd_console("local_log wifi file dosen't exist, delete node, filename = %s\n", node->wifi->name.c_str());
        drop = true;
      }
    } else if (node->download == nullptr) {
      sd_console("local_log p_local_download_task_info == NULL, delete node");
      drop = true;
    } else {
      LOCAL_DOWNLOAD_TASK_INFO *info = node->download;
      ECM_TASK_INFO task{};
      // The first part answers for the whole entry: only a decided failure on it drops the film.
      const int32 ret = _task_info(info->parts[0], &task);
      if (ret != SUCCESS && !_undecided(ret)) {
        sd_console("local_log ecm_get_task_download_info failed, filename = %s, delete node\n", info->title.c_str());
        drop = true;
      } else if (ret != SUCCESS) {
        undecided->push_back(node);
      } else {
        // The stored state is put back onto the tasks and then read again, since the parts may not
        // follow the request. Waiting entries are left for _start_list.
        if (info->state == ECM_TASK_RUNNING) {
          _resume_parts(info);
          local_func_reset_download_task_status(info);
        }
        // This tests the state just re-read, so it is not an else. An entry stored as running
        // whose first deciding part turns out paused gets all its parts paused.
        if (info->state == ECM_TASK_PAUSED) {
          _pause_parts(info);
          local_func_reset_download_task_status(info);
        }
      }
    }
    if (drop) {
      // The file's node goes first because its id is read from the entry that is freed below.
      ecm_delete_node(file.tree, node->node_id);
      m->tasks->erase(m->tasks->begin() + long(i));
      local_free_task_node(node);
    } else {
      ++i;
    }
  }
}

bool _is_part(LOCAL_MODULE *m, uint32 id) {
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    if (node->download == nullptr) continue;
    for (uint32 part : node->download->parts) {
      if (part == id) return true;
    }
  }
  return false;
}

// The start-up step: waits (nothing made, read or destroyed) until the task manager answers for
// its tasks, then rebuilds or reconciles the list file once.
int32 _start_list(LOCAL_MODULE *m) {
  std::vector<uint32> ids;
  int32 ret = _all_task_ids(&ids);
  if (_undecided(ret)) {
    // While this is set, _refresh repeats the start on its ticks and local_add_download_task
    // refuses new films.
    m->list_waiting = 1;
    return ret;
  }
  m->list_waiting = 0;
  // This must be asked before a ListFile is constructed, since opening creates the file and would
  // make it look as if it had existed.
  const bool existed = ecm_tree_exist(_list_path().c_str()) == 1;
  if (!existed) {
    ListFile file;
    if (file.ret != SUCCESS) return file.ret;
    if (ret == SUCCESS) _rebuild(m, file, ids);
    return SUCCESS;
  }
  std::vector<LOCAL_TASK_NODE *> undecided;
  {
    ListFile file;
    if (file.ret != SUCCESS) return file.ret;
    _load(m, file);
    _reconcile(m, file, &undecided);
  }
  // Tasks that no entry claims are destroyed: with tasks 5, 6 and 9 and one entry holding 5 and 6,
  // task 9 goes. Undecided entries are still in the list here, so their parts are spared.
  if (_all_task_ids(&ids) == SUCCESS) {
    for (uint32 id : ids) {
      if (_is_part(m, id)) continue;
      sd_console("local_log ecm_destroy_task, id = %d\n", int32(id));
      g_task.destroy_task(id, TRUE);
    }
  }
  // Waiting entries are resumed last, after _reconcile has resumed the running ones, so the films
  // that were already running reach the task manager first.
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    if (node->download == nullptr || node->download->state != ECM_TASK_WAITING) continue;
    if (std::find(undecided.begin(), undecided.end(), node) != undecided.end()) continue;
    _resume_parts(node->download);
    local_func_reset_download_task_status(node->download);
  }
  return SUCCESS;
}

int32 _refresh(WIDGET *widget, int32, void *param, int32 *) {
  // The timer event carries its timer id as the parameter.
  if (int32(reinterpret_cast<intptr_t>(param)) != LOCAL_REFRESH_TIMER_ID) return 1;
  auto *m = static_cast<LOCAL_MODULE *>(get_widget_data(widget));
  if (m == nullptr || m->tasks == nullptr) return 1;
  // A start that was put off is tried again here until the task manager gives a decided answer.
  if (m->list_waiting) _start_list(m);
  int32 unfinished = 0;
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    LOCAL_DOWNLOAD_TASK_INFO *info = node->download;
    if (node->kind != LOCAL_TASK_KIND_DOWNLOAD || info == nullptr) continue;
    // Comparing with the state before the re-read keeps the file from being opened on ticks where
    // nothing changed.
    const int32 before = info->state;
    local_func_reset_download_task_status(info);
    // An entry whose node could not be written gets it on the next tick.
    if (info->state != before || node->node_id == 0) _write_node(node);
    // Everything short of success counts, so entries that are complete, paused and failed give 2.
    if (info->state != ECM_TASK_SUCCESS) ++unfinished;
  }
  if (m->handler != nullptr && m->handler_data != nullptr) m->handler(m->handler_data, unfinished);
  return 1;
}

// Decided by the first character of the version text alone. The lock and unlock handlers do
// nothing on other systems.
bool _old_system() {
  const char *version = get_os_version();
  return version != nullptr && version[0] == '3';
}

int32 _on_lock(SYSTEM_EVENT_PARAM *param) {
  auto *m = param != nullptr ? static_cast<LOCAL_MODULE *>(param->user_data) : nullptr;
  if (m == nullptr || m->tasks == nullptr || !_old_system()) return SUCCESS;
  // Only the tasks are paused; the recorded states stay as they were. _on_unlock uses them to tell
  // which films to resume.
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    if (node->download != nullptr && (node->download->state == ECM_TASK_WAITING || node->download->state == ECM_TASK_RUNNING)) {
      _pause_parts(node->download);
    }
  }
  // A tick during the lock would re-read the paused tasks and overwrite the states that _on_unlock
  // needs.
  _stop_timer(m);
  return SUCCESS;
}

int32 _on_unlock(SYSTEM_EVENT_PARAM *param) {
  auto *m = param != nullptr ? static_cast<LOCAL_MODULE *>(param->user_data) : nullptr;
  if (m == nullptr || m->tasks == nullptr || !_old_system()) return SUCCESS;
  // Two passes over the list, so that films that were running are resumed ahead of those that were
  // waiting.
  for (int32 state : {int32(ECM_TASK_RUNNING), int32(ECM_TASK_WAITING)}) {
    for (LOCAL_TASK_NODE *node : *m->tasks) {
      if (node->download != nullptr && node->download->state == state) _resume_parts(node->download);
    }
  }
  _start_timer(m);
  return SUCCESS;
}

int32 _on_network(SYSTEM_EVENT_PARAM *param) {
  auto *m = param != nullptr ? static_cast<LOCAL_MODULE *>(param->user_data) : nullptr;
  if (m == nullptr) return SUCCESS;
  m->network_status = param->second;
  // Despite its name this is called on each network event, whatever the new status is. The status
  // is stored first so that the window can read it from the module.
  if (g_wnd.on_network_offline != nullptr) g_wnd.on_network_offline(m);
  return SUCCESS;
}

void *_hub() {
  void *hub = nullptr;
  return catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_system_event, &hub) == SUCCESS ? hub : nullptr;
}

int32 _func_init(LOCAL_MODULE *m) {
  using C = CATALOGUE_SHELL_CALLS;
  void *hub = _hub();
  catalogue_shell_call(&C::system_event_register_network, hub, _on_network, static_cast<void *>(m));
  catalogue_shell_call(&C::system_event_register_lock_screen, hub, _on_lock, static_cast<void *>(m));
  catalogue_shell_call(&C::system_event_register_unlock_screen, hub, _on_unlock, static_cast<void *>(m));
  m->listening = 1;
  m->network_status = catalogue_shell_call(&C::system_call_get_current_network_status);
  const SD_RECT empty{0, 0, 0, 0};
  // An empty widget carries the timer. It also holds the module pointer, which _refresh gets back
  // through get_widget_data.
  m->timer_widget = create_widget(0, nullptr, &empty, 0, 0, 0);
  if (m->timer_widget != nullptr) {
    set_widget_data(m->timer_widget, m);
    _start_timer(m);
    connect_event(m->timer_widget, kTimerEvent, m->timer_widget, _refresh, 0);
  }
  catalogue_load_resource_file(kResourceFile);
  // A non-null list marks the module as initialised: local_init, local_uninit and local_destroy
  // test it, and the lock handlers and _refresh return early without it. It must exist before
  // _start_list, which appends to it.
  m->tasks = new std::vector<LOCAL_TASK_NODE *>();
  return _start_list(m);
}

int32 _func_uninit(LOCAL_MODULE *m) {
  using C = CATALOGUE_SHELL_CALLS;
  // The listeners and the timer are removed before the list is freed, because their handlers walk
  // it.
  if (m->listening) {
    void *hub = _hub();
    catalogue_shell_call(&C::system_event_unregister_network, hub, _on_network);
    catalogue_shell_call(&C::system_event_unregister_lock_screen, hub, _on_lock);
    catalogue_shell_call(&C::system_event_unregister_unlock_screen, hub, _on_unlock);
    m->listening = 0;
  }
  if (m->timer_widget != nullptr) {
    _stop_timer(m);
    destroy_widget(m->timer_widget);
    m->timer_widget = nullptr;
  }
  catalogue_release_resource_group(kResourceGroup);
  if (m->tasks != nullptr) {
    for (LOCAL_TASK_NODE *node : *m->tasks) local_free_task_node(node);
    delete m->tasks;
    m->tasks = nullptr;
  }
  // The list is already null at this point, so the window's teardown cannot count on any entries.
  if (g_wnd.destroy_wnd != nullptr && m->window != nullptr) g_wnd.destroy_wnd(m);
  return SUCCESS;
}

}  // namespace

// The table is copied, so the caller's need not outlive the call. Null brings back the default
// window calls.
void local_set_wnd_calls(const LOCAL_WND_CALLS *calls) { g_wnd = calls != nullptr ? *calls : local_wnd_calls(); }

void local_set_task_calls(const LOCAL_TASK_CALLS *calls) { g_task = calls != nullptr ? *calls : kTaskManagerCalls; }

int32 local_create(void **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  // The caller's pointer must be null on entry; a set one is taken as a module that already exists
  // and is left untouched.
  if (*out != nullptr) return ASYN_FRAME_RUNNING;
  auto *m = new (std::nothrow) LOCAL_MODULE{};
  auto **holder = new (std::nothrow) LOCAL_MODULE *(m);
  // Both allocations are checked together. Deleting a null pointer does nothing, so whichever one
  // succeeded is released.
  if (m == nullptr || holder == nullptr) {
    delete m;
    delete holder;
    return OUT_OF_MEMORY;
  }
  m->network_status = 1;
  *out = holder;
  return SUCCESS;
}

int32 local_destroy(void *local) {
  if (local == nullptr) return SUCCESS;
  LOCAL_MODULE *m = _module(local);
  // A module that is still initialised is taken down first, so local_uninit need not have been
  // called.
  if (m != nullptr && m->tasks != nullptr) _func_uninit(m);
  delete m;
  delete static_cast<LOCAL_MODULE **>(local);
  return SUCCESS;
}

int32 local_init(void *local) {
  // The answer is dropped and success reported, since a list that is still waiting is picked up by
  // the timer. A second call does nothing while the list exists.
  if (LOCAL_MODULE *m = _module(local); m != nullptr && m->tasks == nullptr) _func_init(m);
  return SUCCESS;
}

int32 local_uninit(void *local) {
  if (LOCAL_MODULE *m = _module(local); m != nullptr && m->tasks != nullptr) _func_uninit(m);
  return SUCCESS;
}

int32 local_activate(void *local, void *param) {
  LOCAL_MODULE *m = _module(local);
  if (m == nullptr || m->tasks == nullptr) return SUCCESS;
  // The parameter, when given, points to an int32 that is passed on to the window; null stands for
  // 1.
  const int32 value = param != nullptr ? *static_cast<int32 *>(param) : 1;
  m->delete_mode = 0;
  // The refresh rests while the window is up; local_inactivate starts it again.
  _stop_timer(m);
  if (g_wnd.create_wnd != nullptr) g_wnd.create_wnd(m, value);
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    if (node->wifi != nullptr && g_wnd.add_wifi_task != nullptr) {
      // The 64-bit size travels as a low and a high half: 5368709120 becomes 1073741824 and 1.
      g_wnd.add_wifi_task(m, node->wifi->name.c_str(), uint32(node->wifi->size), uint32(node->wifi->size >> 32));
    } else if (node->download != nullptr && g_wnd.add_download_task != nullptr) {
      g_wnd.add_download_task(m, node->download->key, node->download->title.c_str());
    }
  }
  if (m->list_view != nullptr) {
    // Puts back the scroll position that local_inactivate saved, then posts a scroll-ended event
    // so the list view handles the new position as it would after a scroll.
    listviewex_set_offset(m->list_view, &m->content_offset, 0);
    if (EVENT *e = create_event(m->list_view, kScrollEndedEvent, nullptr, nullptr); e != nullptr) post_event(e);
  }
  return SUCCESS;
}

int32 local_inactivate(void *local) {
  LOCAL_MODULE *m = _module(local);
  if (m == nullptr) return SUCCESS;
  // The offset has to be read before the window is destroyed.
  if (m->list_view != nullptr) listviewex_get_offset(m->list_view, &m->content_offset);
  if (g_wnd.destroy_wnd != nullptr) g_wnd.destroy_wnd(m);
  _start_timer(m);
  return SUCCESS;
}

int32 local_add_download_task(void *local, const char *title, int32 movie_id, int32 episode_index,
                              const char **urls, int32 count) {
  LOCAL_MODULE *m = _module(local);
  if (m == nullptr || m->tasks == nullptr || urls == nullptr || count < 1) return -1;
  // A film added before the start-up step would be listed twice: _load would read back its freshly
  // written node, or _rebuild would find its task and make another entry.
  if (m->list_waiting) return EM_CALL_IN_FLIGHT;
  // All links are checked before the first task is created, so a null among them leaves nothing to
  // undo.
  for (int32 i = 0; i < count; ++i) {
    if (urls[i] == nullptr) return -1;
  }
  auto *info = new LOCAL_DOWNLOAD_TASK_INFO{};
  info->title = title != nullptr ? title : "";
  info->movie_id = movie_id;
  info->episode_index = episode_index;
  std::vector<uint8> block(LOCAL_TASK_USER_DATA_SIZE, 0);
  // All parts carry the same block. _rebuild reads the title and both ids back from it when the
  // list file is gone.
  local_fill_user_data(block.data(), title, movie_id, episode_index);
  for (int32 i = 0; i < count; ++i) {
    char *url = const_cast<char *>(urls[i]);
    ECM_EIGENVALUE query{};
    query._type = 0;
    query._url = url;
    query._url_len = uint32(strlen(url));
    ECM_TASK_ID existing = 0;
    // A task of the same link that is kept (or is being kept) as a download: the film is saved
    // already. A mode that cannot be read counts as kept.
    if (ecm_get_task_id_by_eigenvalue(&query, &existing) == SUCCESS && existing != 0) {
      uint32 kept = 1, seconds = 0;
      if (ecm_vod_get_download_mode(existing, &kept, &seconds) != SUCCESS) kept = 1;
      if (kept != 0) {
        delete info;
        return -2;
      }
    }
    ECM_CREATE_TASK_PARAM param{};
    param._type = ECM_TASK_URL;
    param._url = url;
    param._url_len = query._url_len;
    param._user_data = block.data();
    param._user_data_len = LOCAL_TASK_USER_DATA_SIZE;
    ECM_TASK_ID id = 0;
    const int32 ret = ecm_create_task(&param, &id);
    if (ret != SUCCESS) {
      // Parts created so far are destroyed, newest first: a failure on the third removes the
      // second and then the first. Only the disk shortage keeps its own code; other errors become
      // -1.
      for (auto it = info->parts.rbegin(); it != info->parts.rend(); ++it) g_task.destroy_task(*it, TRUE);
      delete info;
      return ret == INSUFFICIENT_DISK_SPACE ? INSUFFICIENT_DISK_SPACE : -1;
    }
    // The first part's task id becomes the film's key, which the lookups, the window and the
    // settings item use.
    if (i == 0) info->key = id;
    info->parts.push_back(id);
  }
  local_func_reset_download_task_status(info);
  auto *node = new LOCAL_TASK_NODE{LOCAL_TASK_KIND_DOWNLOAD, 0, info, nullptr};
  m->tasks->push_back(node);
  if (g_wnd.add_download_task != nullptr) g_wnd.add_download_task(m, info->key, info->title.c_str());
  // The entry is already listed, so a failed write is reported but the download goes on, and the
  // next tick writes the node.
  return _write_node(node);
}

int32 local_get_download_task_part_count(void *local, uint32 first_task_id) {
  LOCAL_TASK_NODE *node = _find_download(_module(local), first_task_id);
  return node != nullptr ? int32(node->download->parts.size()) : -1;
}

int32 local_get_download_task_part_id_by_index(void *local, uint32 first_task_id, int32 index, uint32 *task_id) {
  LOCAL_TASK_NODE *node = _find_download(_module(local), first_task_id);
  // Valid indexes run from 0 to the part count less one, so a film of three parts accepts 0, 1 and
  // 2.
  if (node == nullptr || index < 0 || size_t(index) >= node->download->parts.size() || task_id == nullptr) return -1;
  *task_id = node->download->parts[size_t(index)];
  return SUCCESS;
}

// Both ids must match, and the first match in list order supplies the key. The key is optional; it
// is left unchanged when nothing is found.
int32 local_is_download_task_exist_ex(void *local, int32 movie_id, int32 episode_index, uint32 *key) {
  LOCAL_MODULE *m = _module(local);
  if (m == nullptr || m->tasks == nullptr) return 0;
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    const LOCAL_DOWNLOAD_TASK_INFO *info = node->download;
    if (info == nullptr || info->movie_id != movie_id || info->episode_index != episode_index) continue;
    if (key != nullptr) *key = info->key;
    return 1;
  }
  return 0;
}

namespace {

template <class Pick>
uint64 _sum_all(LOCAL_MODULE *m, Pick pick) {
  uint64 sum = 0;
  if (m == nullptr || m->tasks == nullptr) return 0;
  for (LOCAL_TASK_NODE *node : *m->tasks) {
    if (node->download != nullptr) sum += pick(node->download);
  }
  return sum;
}

// The member pointer selects which size is added. A part whose information cannot be read adds
// nothing, so parts of 300 and 200 with the second unreadable give 300.
template <class Field>
uint64 _sum_parts(const LOCAL_DOWNLOAD_TASK_INFO *info, Field field) {
  uint64 sum = 0;
  if (info == nullptr) return 0;
  for (uint32 id : info->parts) {
    ECM_TASK_INFO task{};
    if (_task_info(id, &task) == SUCCESS) sum += task.*field;
  }
  return sum;
}

}  // namespace

uint64 local_func_get_download_total_size(const LOCAL_DOWNLOAD_TASK_INFO *info) {
  return _sum_parts(info, &ECM_TASK_INFO::_file_size);
}

uint64 local_func_get_download_current_size(const LOCAL_DOWNLOAD_TASK_INFO *info) {
  return _sum_parts(info, &ECM_TASK_INFO::_downloaded_size);
}

uint64 local_get_all_task_space(LOCAL_MODULE *module) { return _sum_all(module, local_func_get_download_total_size); }

uint64 local_get_all_task_space_have_used(LOCAL_MODULE *module) {
  return _sum_all(module, local_func_get_download_current_size);
}

// user_data must not be null: _refresh calls the handler only when both pointers are set.
int32 local_set_unfinished_task_num_handler(void *local, void *user_data, LOCAL_UNFINISHED_TASK_NUM_HANDLER handler) {
  LOCAL_MODULE *m = _module(local);
  if (m == nullptr) return SUCCESS;
  m->handler = handler;
  m->handler_data = user_data;
  return SUCCESS;
}

int32 local_get_network_state(void *local) {
  LOCAL_MODULE *m = _module(local);
  return m != nullptr ? m->network_status : 1;
}

// Success is returned even for an unknown key, and the outputs are then untouched, so the caller
// should set them beforehand.
int32 local_get_download_task_movieid_and_episodeindex(void *local, uint32 first_task_id, int32 *movie_id,
                                                       int32 *episode_index) {
  LOCAL_TASK_NODE *node = _find_download(_module(local), first_task_id);
  if (node != nullptr) {
    if (movie_id != nullptr) *movie_id = node->download->movie_id;
    if (episode_index != nullptr) *episode_index = node->download->episode_index;
  }
  return SUCCESS;
}

int32 local_play_state_change(void *local, int32 playing) {
  LOCAL_MODULE *m = _module(local);
  if (m == nullptr || m->timer_widget == nullptr) return SUCCESS;
  // While the timer is stopped, no states are re-read by ticks and the unfinished-count handler is
  // not called.
  if (playing != 0) _stop_timer(m);
  else _start_timer(m);
  return SUCCESS;
}

// The pointer handed out is the list's own entry, not a copy. The module keeps ownership, and the
// pointer is valid only until the entry is removed.
int32 local_func_get_download_task_info(void *local, uint32 key, LOCAL_DOWNLOAD_TASK_INFO **out) {
  LOCAL_TASK_NODE *node = _find_download(_module(local), key);
  if (node == nullptr || out == nullptr) return -1;
  *out = node->download;
  return SUCCESS;
}

int32 local_func_reset_download_task_status(LOCAL_DOWNLOAD_TASK_INFO *info) {
  if (info == nullptr) return -1;
  bool complete = true;
  for (uint32 id : info->parts) {
    ECM_TASK_INFO task{};
    const int32 ret = _task_info(id, &task);
    // A part that cannot be read ends the check and leaves the recorded state as it was.
    if (ret != SUCCESS) return ret;
    const int32 state = int32(task._state);
    // The first part that is running, paused or failed decides for the film, so order matters:
    // success, paused, running gives paused. Without such a part, success and waiting give
    // waiting, and only success throughout gives success.
    if (state == ECM_TASK_RUNNING || state == ECM_TASK_PAUSED || state == ECM_TASK_FAILED) {
      info->state = state;
      return SUCCESS;
    }
    if (state != ECM_TASK_SUCCESS) complete = false;
  }
  info->state = complete ? int32(ECM_TASK_SUCCESS) : int32(ECM_TASK_WAITING);
  return SUCCESS;
}

int32 local_func_get_download_task_status(LOCAL_DOWNLOAD_TASK_INFO *info) {
  // When the re-read fails, the last known state is returned.
  local_func_reset_download_task_status(info);
  return info != nullptr ? info->state : -1;
}

namespace {

int32 _pause_or_resume(LOCAL_MODULE *m, uint32 key, bool pause) {
  LOCAL_TASK_NODE *node = _find_download(m, key);
  if (node == nullptr) return -1;
  if (pause) _pause_parts(node->download);
  else _resume_parts(node->download);
  char setting[64];
  // The choice is also kept as a setting named after the key: key 42 gives
  // "42(task_is_paused_by_user)".
  snprintf(setting, sizeof setting, "%u(task_is_paused_by_user)", key);
  ecm_settings_set_bool_item(setting, pause ? TRUE : FALSE);
  local_func_reset_download_task_status(node->download);
  return _write_node(node);
}

}  // namespace

int32 local_func_pause_download_task(LOCAL_MODULE *module, uint32 key) { return _pause_or_resume(module, key, true); }
int32 local_func_resume_download_task(LOCAL_MODULE *module, uint32 key) { return _pause_or_resume(module, key, false); }

int32 local_func_remove_download_task(LOCAL_MODULE *module, uint32 key) {
  LOCAL_TASK_NODE *node = _find_download(module, key);
  if (node == nullptr) return -1;
  // A reference into the entry, so it must not be used after _erase frees the node.
  const std::vector<uint32> &parts = node->download->parts;
  // Two passes, each from the last part to the first: all parts are paused before any is
  // destroyed.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) g_task.pause_task(*it);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) g_task.destroy_task(*it, TRUE);
  SD_CHECK(_delete_node(node->node_id));
  _erase(module, node);
  return SUCCESS;
}

int32 local_func_remove_wifi_task(LOCAL_MODULE *module, const char *name) {
  if (module == nullptr || module->tasks == nullptr || name == nullptr) return -1;
  for (LOCAL_TASK_NODE *node : *module->tasks) {
    if (node->wifi == nullptr || node->wifi->name != name) continue;
    const std::string staged = _staged_path(node->wifi->name);
    if (!staged.empty()) sd_delete_file(staged.c_str());
    SD_CHECK(_delete_node(node->node_id));
    // The node and the loop's iterator are gone after this, so the function returns at once.
    _erase(module, node);
    return SUCCESS;
  }
  return -1;
}

// An empty result means that no path could be made, from a null name or an unavailable upload
// folder; callers test for it before touching a file. Folder and name are joined without adding a
// separator.
std::string local_staged_path(const char *name) {
  char folder[1024];
  if (name == nullptr || wifi_get_upload_path(folder, sizeof folder) != SUCCESS) return std::string();
  return folder + std::string(name);
}
