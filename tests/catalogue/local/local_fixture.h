// The local-videos module on the real task manager (download list and tree store, a scripted
// engine) in a temporary home, the framework headless in virtual time, the shell's rows and the
// window's calls recorded. The system version is set before the framework starts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "../home_paths.h"
#include "engine/ec_interface.h"
#include "catalogue/local/local_module.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "support/catalogue_shell_double.h"
#include "support/fake_engine.h"
#include "support/loop_runner.h"
#include "support/taskman_list.h"
#include "support/temp_dir.h"
#include "support/ui_host.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/tree/tree_manager.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"
#include "upload/wifi_manager.h"
#include "catalogue/detail/save_task.h"
#include "host/ui/window/host_touch.h"

namespace local_test {

// What the module told its window. The window is a real one with a list view of one cell per
// entry, 100 points high, whose scroll-ended events (1057) are counted.
struct WindowLog {
  static inline std::vector<std::string> calls;
  static inline int scroll_ends = 0;
  static void cell_rect(WIDGET *, SD_RECT *rect, int32) { *rect = SD_RECT{0, 0, 320, 100}; }
  static int32 on_scroll_end(WIDGET *, int32, void *, int32 *) {
    ++scroll_ends;
    return 1;
  }
  static void add_cell(LOCAL_MODULE *m) {
    if (m->list_view == nullptr) return;
    CROSSLINK_NODE *row = listviewex_add_row(m->list_view, LISTVIEWEX_ADD_BOTTOM);
    const SD_RECT r{0, 0, 320, 100};
    WIDGET *cell = create_widget(0, m->list_view, &r, 1, 0, WIDGET_TYPE_PLAIN);
    listviewex_add_row_cell(m->list_view, row, cell, 0, cell_rect);
  }
  static LOCAL_WND_CALLS table() {
    LOCAL_WND_CALLS c{};
    c.create_wnd = [](LOCAL_MODULE *m, int32 value) {
      const SD_RECT screen{0, 0, 320, 480};
      m->window = create_window(0, &screen, 1, 0);
      m->list_view = create_listviewex(1, m->window, &screen, 1, 0, 0, 1);
      connect_event(m->list_view, EVENT_LIST_SCROLL_END, nullptr, on_scroll_end, 0);
      calls.push_back("create " + std::to_string(value));
      return 0;
    };
    c.destroy_wnd = [](LOCAL_MODULE *m) {
      if (m->window != nullptr) destroy_window(m->window);
      m->window = nullptr;
      m->list_view = nullptr;
      calls.push_back("destroy");
      return 0;
    };
    c.add_download_task = [](LOCAL_MODULE *m, uint32 key, const char *title) {
      add_cell(m);
      calls.push_back("download " + std::to_string(key) + " " + title);
      return 0;
    };
    c.add_wifi_task = [](LOCAL_MODULE *m, const char *name, uint32 low, uint32 high) {
      add_cell(m);
      calls.push_back("wifi " + std::string(name) + " " + std::to_string(low) + " " + std::to_string(high));
      return 0;
    };
    c.on_network_offline = [](LOCAL_MODULE *m) {
      calls.push_back("network " + std::to_string(m->network_status));
      return 0;
    };
    return c;
  }
};

// The module's task operations in the order it made them ("pause 7", "resume 7", "destroy 7 1"
// with the flag that deletes the files), each passed on to the task manager.
struct TaskLog {
  static inline std::vector<std::string> calls;
  static int32 pause(uint32 id) {
    calls.push_back("pause " + std::to_string(id));
    return ecm_pause_task(id);
  }
  static int32 resume(uint32 id) {
    calls.push_back("resume " + std::to_string(id));
    return ecm_resume_task(id);
  }
  static int32 destroy(uint32 id, BOOL delete_files) {
    calls.push_back("destroy " + std::to_string(id) + " " + std::to_string(int(delete_files)));
    return ecm_destroy_task(id, delete_files);
  }
  // Recording from now on.
  static void start() {
    calls.clear();
    static const LOCAL_TASK_CALLS table = {pause, resume, destroy};
    local_set_task_calls(&table);
  }
};

// The engine's report for a task's handle, as the scheduler reads it.
inline EC_TASK_INFO engine_report(uint32 state, uint64 size, uint64 downloaded) {
  EC_TASK_INFO info;
  memset(&info, 0, sizeof info);
  info._words[EC_INFO_STATE] = state;
  ec_info_set_u64(&info, EC_INFO_FILE_SIZE, size);
  ec_info_set_u64(&info, EC_INFO_DOWNLOADED, downloaded);
  return info;
}

// The unfinished counts the module reported.
struct Handler {
  static inline std::vector<int32> counts;
  static int32 on_count(void *, int32 count) {
    counts.push_back(count);
    return 0;
  }
};

// The system version text the framework reports, for one test.
class SystemVersion {
 public:
  explicit SystemVersion(const char *v) : text_(v) { g_os_version = text_.data(); }
  ~SystemVersion() { g_os_version = nullptr; }
  SystemVersion(const SystemVersion &) = delete;
  SystemVersion &operator=(const SystemVersion &) = delete;

 private:
  std::string text_;
};

inline std::atomic<int> g_passes{0};

inline int32 counted_scheduler() {
  const int32 ret = dt_scheduler();
  ++g_passes;
  return ret;
}

class LocalFixture : public ::testing::Test {
 protected:
  explicit LocalFixture(const char *version = "5.1", int32 scale = 1) : host(scale), version_(version) {}

  void SetUp() override {
    home = paths_.home();
    staging = home + "Documents/.config/ZRWifi/";
    wifi_set_documents_path((home + "Documents").c_str());
    // Free space is read where the documents lie: the test's own folder, not the machine's.
    ASSERT_EQ(0, sd_ensure_path_exist((home + "Documents/").c_str()));
    host_set_documents_path((home + "Documents").c_str());
    // The network stays down unless a test brings it up: tasks wait until then.
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    sd_uninit_network();
    FakeEngine_install();
    WindowLog::calls.clear();
    WindowLog::scroll_ends = 0;
    const LOCAL_WND_CALLS wnd = WindowLog::table();
    local_set_wnd_calls(&wnd);
  }
  void TearDown() override {
    drop_module();
    local_set_wnd_calls(nullptr);
    local_set_task_calls(nullptr);
    wifi_set_documents_path(nullptr);
    host_set_documents_path(nullptr);
    stop_task_manager();
    dt_set_loader_delay_for_test(0);
    em_set_hooks(nullptr);
    em_set_module(EM_MODULE_DOWNLOAD_LIST, nullptr);
    em_set_module(EM_MODULE_TREE_STORE, nullptr);
    lumeo_test::FakeEngine::remove();
    sd_uninit_network();
  }
  void FakeEngine_install() {
    lumeo_test::FakeEngine::install();
    EM_HOOKS hooks = em_get_default_hooks();
    hooks.dt_scheduler = counted_scheduler;
    hooks.trm_scheduler = trm_scheduler;
    em_set_hooks(&hooks);
    EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
    em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
    EM_MODULE tree{init_tree_manager_module, uninit_tree_manager_module, trm_clear};
    em_set_module(EM_MODULE_TREE_STORE, &tree);
  }
  // The task manager on the home folder, its list loaded unless told not to wait.
  void start_task_manager(bool wait_loaded = true) {
    ASSERT_EQ(0, ecm_init(home.c_str(), uint32(home.size())));
    started_ = true;
    if (wait_loaded) {
      ASSERT_TRUE(lumeo_test::eventually(lumeo_test::task_list_read));
    }
  }
  void stop_task_manager() {
    if (started_) ecm_uninit();
    started_ = false;
  }
  // The network up and a download folder: the scheduler starts waiting tasks.
  void network_up() {
    const std::string folder = home + "dl";
    ASSERT_EQ(0, sd_ensure_path_exist((folder + "/").c_str()));
    ASSERT_EQ(0, ecm_set_download_path(folder.c_str(), uint32(folder.size())));
    ASSERT_EQ(0, ecm_init_network(-1));
    ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
  }
  void make_module() {
    ASSERT_EQ(0, local_create(&holder));
    ASSERT_EQ(0, local_init(holder));
  }
  void drop_module() {
    if (holder == nullptr) return;
    local_uninit(holder);
    local_destroy(holder);
    holder = nullptr;
  }
  // One single-part film per title, movie ids 1, 2, ... in order.
  void add_films(std::initializer_list<const char *> titles) {
    int32 movie = 0;
    for (const char *title : titles) {
      const std::string url = std::string("http://127.0.0.1:9/") + title + ".mp4";
      const char *urls[] = {url.c_str()};
      ASSERT_EQ(0, local_add_download_task(holder, title, ++movie, 1, urls, 1));
    }
  }
  // The counts reported from now on go to Handler::counts.
  void listen() {
    Handler::counts.clear();
    local_set_unfinished_task_num_handler(holder, &handler_user_, Handler::on_count);
  }
  LOCAL_MODULE *module() const { return *static_cast<LOCAL_MODULE **>(holder); }
  // One scheduler pass of the task manager, waited for.
  void pass() {
    const int before = g_passes.load();
    sd_clock_advance(EM_SCHEDULER_PERIOD_MS);
    ASSERT_TRUE(lumeo_test::eventually([&] { return g_passes.load() > before; }));
  }
  // A pass that takes at least its period of real time. Where a real engine talks to a real
  // server, the clock must not run ahead of the replies: on a busy machine the engine would time
  // out every request before its answer is read, and ask again without end.
  void real_time_pass() {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(EM_SCHEDULER_PERIOD_MS);
    pass();
    std::this_thread::sleep_until(due);
  }
  // One refresh period of the module, its timer run on the host loop.
  void refresh() { host_advance(LOCAL_REFRESH_PERIOD_MS); }

  uint32 create_task(const std::string &url, const std::string &user_data = std::string()) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = ECM_TASK_URL;
    p._url = const_cast<char *>(url.c_str());
    p._url_len = uint32(url.size());
    if (!user_data.empty()) {
      p._user_data = const_cast<char *>(user_data.data());
      p._user_data_len = uint32(user_data.size());
    }
    ECM_TASK_ID id = 0;
    EXPECT_EQ(0, ecm_create_task(&p, &id));
    return id;
  }
  std::vector<uint32> task_ids() {
    uint32 ids[64] = {}, count = 64;
    EXPECT_EQ(0, ecm_get_all_task_ids(ids, &count));
    return std::vector<uint32>(ids, ids + count);
  }
  uint32 state(uint32 id) {
    ECM_TASK_INFO info{};
    EXPECT_EQ(0, ecm_get_task_info(id, &info));
    return info._state;
  }
  // The list file's children: name and data, in sibling order.
  struct Node {
    uint32 id;
    std::string name;
    std::vector<uint8> data;
  };
  std::vector<Node> nodes() {
    std::vector<Node> out;
    int32 tree = 0;
    EXPECT_EQ(0, ecm_open_tree((home + LOCAL_TASK_FILE_NAME).c_str(), 1, &tree));
    uint32 ids[4096] = {}, count = 4096;
    EXPECT_EQ(0, ecm_get_node_children(tree, uint32(tree), ids, &count));
    for (uint32 i = 0; i < count; ++i) {
      Node n{ids[i], ecm_get_node_name(tree, ids[i]), {}};
      uint32 len = 0;
      ecm_get_node_data(tree, ids[i], nullptr, &len);
      n.data.assign(len, 0);
      if (len > 0) {
        EXPECT_EQ(0, ecm_get_node_data(tree, ids[i], n.data.data(), &len));
      }
      out.push_back(n);
    }
    ecm_close_tree(tree);
    return out;
  }
  uint32 add_node(int32 tree, const std::string &name, const std::vector<uint8> &data) {
    uint32 id = 0;
    EXPECT_EQ(0, ecm_create_node(tree, uint32(tree), name.c_str(), uint32(name.size()), data.data(),
                                 uint32(data.size()), &id));
    return id;
  }

  lumeo_test::UiHost host;
  catalogue_test::HomePaths paths_;
  SystemVersion version_;
  lumeo_test::CatalogueShellDouble shell;
  std::string home;
  std::string staging;  // where uploads wait
  void *holder = nullptr;

 private:
  bool started_ = false;
  int handler_user_ = 0;
};

// The top modal window, NULL when none.
inline WIDGET *top_modal() {
  WINDOW_MANAGER *m = eui_window_manager();
  if (list_size(&m->modal_stack) == 0) return nullptr;
  return static_cast<WIDGET *>(LIST_VALUE(LIST_RBEGIN(m->modal_stack)));
}

// A tap at the middle of a row of the save dialogs' table inside the top modal window.
inline void press_save_row(int32 row) {
  WIDGET *w = top_modal();
  ASSERT_NE(w, nullptr);
  SD_RECT r{};
  get_widget_rect(w, &r);
  const SD_RECT &b = save_get_table()[row];
  host_touch_reset();
  ASSERT_EQ(host_touch_tap(float(r.left + (b.left + b.right) / 2), float(r.top + (b.top + b.bottom) / 2)), 0);
  host_run_until_idle(nullptr);
}

}  // namespace local_test
