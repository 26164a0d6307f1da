// Upload manager fixtures: the host loop as the main thread, recorders for the three seams, a sandbox with Documents and staging, and a stand-in address.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "host/core/host_loop.h"
#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"
#include "support/stand_in_address.h"
#include "support/temp_dir.h"
#include "upload/wifi_manager.h"

namespace upload_test {

// The host loop on the test thread, which is the main thread: posts reach it through the host's
// cross-thread post, counted on the way.
class MainQueue {
 public:
  MainQueue() {
    host_loop_init();
    wifi_set_main_post(&MainQueue::post);
  }
  ~MainQueue() {
    wifi_set_main_post(nullptr);
    drain();
    host_loop_uninit();
  }
  // Runs the loop until nothing is left to do.
  void drain() { host_run_until_idle(nullptr); }
  static int posted() { return posted_count().load(); }

 private:
  static std::atomic<int> &posted_count() {
    static std::atomic<int> n{0};
    return n;
  }
  static int32 post(void (*fn)(void *), void *arg) {
    ++posted_count();
    return host_post_closure(fn, arg);
  }
};

// A receiver slot's recorder: what reached it, and whether it ran on the main (test) thread.
struct Receiver {
  int calls = 0;
  bool off_main_thread = false;
  bool while_cleared = false;
  bool set = false;
  std::string last;
  std::thread::id main = std::this_thread::get_id();
  static void deliver(void *self, const WIFI_NOTIFICATION *note) {
    auto *r = static_cast<Receiver *>(self);
    ++r->calls;
    r->last = note->name;
    if (std::this_thread::get_id() != r->main) r->off_main_thread = true;
    if (!r->set) r->while_cleared = true;
  }
};

struct UsageLog {
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int32, int32>> &calls() {
    static std::vector<std::pair<int32, int32>> v;
    return v;
  }
  static void record(int32 type, int32 value) {
    std::lock_guard<std::mutex> lock(mutex());
    calls().emplace_back(type, value);
  }
  static size_t count() {
    std::lock_guard<std::mutex> lock(mutex());
    return calls().size();
  }
  static std::pair<int32, int32> call(size_t i) {
    std::lock_guard<std::mutex> lock(mutex());
    return calls().at(i);
  }
};

using lumeo_test::StandInAddress;

// Documents and its ".config/ZRWifi" staging folder; the bundle is the repository's resources.
class Sandbox {
 public:
  Sandbox() {
    std::filesystem::create_directories(documents() + "/.config/ZRWifi");
    wifi_set_documents_path(documents().c_str());
    wifi_set_bundle_path(LUMEO_RESOURCES_DIR);
  }
  ~Sandbox() {
    wifi_set_documents_path(nullptr);
    wifi_set_bundle_path(nullptr);
  }
  std::string documents() const { return dir_.path() + "/Documents"; }
  std::string staging() const { return documents() + "/.config/ZRWifi"; }
  const std::string &root() const { return dir_.path(); }

 private:
  lumeo_test::TempDir dir_;
};

}  // namespace upload_test
