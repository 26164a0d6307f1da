// A scripted download engine behind the task manager's engine table: every call is logged by
// name, answers a scripted result (0 by default), and init/uninit drive a running flag.
#pragma once

#include <string>
#include <vector>

#include "engine/ec_interface.h"
#include "platform/sd_types.h"

namespace lumeo_test {

// One http_post the fake took: the request's fields as given.
struct FakePost {
  uint32 id = 0;
  std::string url, cookie, body;
  uint32 timeout = 0, send_gzip = 0, accept_gzip = 0, recv_buffer_len = 0;
  void *recv_buffer = nullptr;
  MINI_HTTP_CALLBACK callback = nullptr;
  void *user_data = nullptr;
};

struct FakeEngine {
  // Puts the fake in the task manager's engine table and clears its state; remove() empties it.
  static void install();
  static void remove();
  // The next answers of one call, in order; then its default.
  static void script(const std::string &call, std::vector<int32> answers);
  static void set_default(const std::string &call, int32 answer);
  static void set_critical_error(int32 code);
  static void set_running(bool running);
  static bool running();
  static void set_version(const std::string &version);
  static std::vector<std::string> calls();
  static void clear_calls();
  // Engine tasks: a create answered 0 hands out the next handle (1, 2, ...); get_task_info and
  // get_task_file_name answer a handle's record and name when one was set (else their script).
  static void set_task_info(uint32 handle, const EC_TASK_INFO &info);
  static void set_file_name(uint32 handle, const std::string &name);
  static uint32 last_handle();
  // A BT task's file as get_bt_file_info reports it (else its script); the file indexes asked
  // since the last take, in order.
  static void set_bt_file_info(uint32 handle, uint32 file_index, const EC_BT_FILE_INFO &info);
  static std::vector<uint32> take_bt_file_asks();
  // The URL creates' arguments, one "url|referrer|cookie|folder|name" line each.
  static std::vector<std::string> url_creates();
  // The http_posts taken, in order; a post answered 0 gets the next handle as its request id.
  static std::vector<FakePost> posts();
  // Calls whose name is one of these, in order.
  static std::vector<std::string> calls_of(const std::vector<std::string> &names);
};

}  // namespace lumeo_test
