// The member service's wire format for tests: replies built field by field, requests taken
// apart, and the client brought up on the real task manager, engine and host loop.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/core/host_loop.h"
#include "engine/engine_modules.h"
#include "member/member_client.h"
#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "support/gate.h"
#include "support/host_loop_fixture.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/task_manager_poll.h"
#include "support/temp_dir.h"
#include "taskman/ecm_interface.h"
#include "transfer/transfer_links.h"
#include "ui/delegate/delegate_support.h"

namespace member_test {

struct Wire {
  std::string b;
  Wire &i8(int v) { return raw(&v, 1); }
  Wire &i16(int v) { return raw(&v, 2); }
  Wire &i32(int32_t v) { return raw(&v, 4); }
  Wire &i64(int64_t v) { return raw(&v, 8); }
  Wire &str(const std::string &s) {
    i32(int32_t(s.size()));
    b += s;
    return *this;
  }
  Wire &raw(const void *p, size_t n) {
    b.append(static_cast<const char *>(p), n);
    return *this;
  }
};

// Header (version 100, sequence 1, length, 0, 0) and command, then the body.
inline std::string reply(int command, const std::string &body) {
  Wire w;
  w.i32(100).i32(1).i32(int32_t(6 + body.size())).i32(0).i16(0).i16(command);
  return w.b + body;
}

struct LoginReplyFields {
  int result = 0;
  int64_t user_id = 1234567;
  std::string name = "tester";
  int64_t account = 88001;
  int name_kind = 1;
  std::string session_key = "0123456789abcdef0123456789abcdef";
  std::string skipped = "xyz";
  std::string avatar_url;
};

inline std::string login_reply(const LoginReplyFields &f) {
  Wire w;
  w.i8(f.result);
  if (f.result != 0) return reply(1, w.b);
  w.i64(f.user_id).str(f.name).i64(f.account).i8(f.name_kind).str(f.session_key).str(f.skipped).str(f.avatar_url);
  return reply(1, w.b);
}

inline std::string vip_reply(int result, int is_vip, int vip_type) {
  Wire w;
  w.i16(result);
  if (result == 0) w.i8(is_vip).i32(11).i16(vip_type).i32(12).i32(13).str("vip-a").str("vip-b").i8(1).i8(2).i32(14);
  return reply(19, w.b);
}

inline std::string user_info_reply(int result, const std::string &nickname, int32_t score, int level, int32_t extra) {
  Wire w;
  w.i8(result);
  if (result == 0) {
    w.str(nickname).i32(score).i8(level).i32(extra).i8(0).str("t1").str("t2").str("t3").i8(0).i8(0).i32(0).i32(0).str(
        "t4");
  }
  return reply(3, w.b);
}

inline std::string ping_reply(int result, int status) {
  Wire w;
  w.i8(result).i64(5).i8(0).str("ok").i8(status);
  return reply(17, w.b);
}

inline std::string portal_reply(const std::vector<std::pair<std::string, int>> &entries, int32_t n = -2) {
  Wire w;
  w.i32(n == -2 ? int32_t(entries.size()) : n);
  for (const auto &e : entries) w.str(e.first).i16(e.second);
  return reply(23, w.b);
}

inline lumeo_test::HttpTestReply ok(const std::string &body) { return lumeo_test::HttpTestReply::status(200, "", body); }

// A request body taken apart field by field.
struct Reader {
  std::string b;
  size_t at = 0;
  bool failed = false;
  template <class T>
  T num() {
    T v{};
    if (at + sizeof(T) > b.size()) {
      failed = true;
      return v;
    }
    memcpy(&v, b.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  std::string str() {
    int32_t n = num<int32_t>();
    if (n < 0 || at + size_t(n) > b.size()) {
      failed = true;
      return {};
    }
    std::string s = b.substr(at, size_t(n));
    at += size_t(n);
    return s;
  }
};

struct Header {
  int32_t version, seq, length, zero;
  int16_t zero16, command;
};

inline Header read_header(Reader *r) {
  Header h{};
  h.version = r->num<int32_t>();
  h.seq = r->num<int32_t>();
  h.length = r->num<int32_t>();
  h.zero = r->num<int32_t>();
  h.zero16 = r->num<int16_t>();
  h.command = r->num<int16_t>();
  return h;
}

inline int command_of(const std::string &body) {
  Reader r{body};
  return read_header(&r).command;
}

extern std::vector<std::pair<int32_t, int32_t>> g_events;

// Holds a server's reply until the test opens it.
using Gate = lumeo_test::Gate;

inline void on_member_event(int32 event, int32 code) { g_events.push_back({event, code}); }

// The task manager with its real engine (without the peer transport: member requests need only
// the HTTP side), the framework on the host loop, and the member client; for tests and benchmarks.
class MemberStack {
 public:
  explicit MemberStack(bool virtual_time) : scope_(virtual_time), virtual_time_(virtual_time) {}
  MemberStack(const MemberStack &) = delete;
  MemberStack &operator=(const MemberStack &) = delete;

  bool prepare() {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    sd_uninit_network();
    if (pt_register_engine_links() != 0) return false;
    rows_.clear();
    for (const ENGINE_MODULE &row : g_engine_product_modules) {
      if (strcmp(row._name, "ptl") != 0) rows_.push_back(row);
    }
    engine_modules_set(rows_.data(), uint32_t(rows_.size()));
    avatar_folder_ = home_.path() + "/avatars/";
    return true;
  }
  // Settings are written before the client reads them at its init.
  bool start_stack(const std::vector<std::pair<std::string, std::string>> &settings, int32_t client_type,
                   MEMBER_EVENT callback) {
    if (ecm_init(home_.path().c_str(), uint32_t(home_.path().size())) != 0) return false;
    for (const auto &kv : settings) {
      if (ecm_settings_set_str_item(kv.first.c_str(), kv.second.c_str()) != 0) return false;
    }
    const std::string download = home_.path() + "/dl/";
    home_.write("dl/.keep", "");
    // As the application's start-up sets them.
    if (ecm_set_download_path(download.c_str(), uint32_t(download.size())) != 0 || ecm_set_max_tasks(2) != 0 ||
        ecm_set_max_task_connection(128) != 0 || ecm_init_network(-1) != 0 ||
        !lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; })) {
      return false;
    }
    delegate_ = new lumeo_test::RecordingDelegate();
    if (!delegate_->didFinishLaunchingWithOptions(nullptr)) return false;
    return init_member_modular(callback, avatar_folder_.c_str(), uint32_t(avatar_folder_.size()), client_type,
                               "1.2.1.26") == 0;
  }
  void stop_stack() {
    uninit_member_modular();
    ecm_uninit();
    engine_modules_set(nullptr, 0);
    if (delegate_ != nullptr) delegate_->dealloc();
    delegate_ = nullptr;
    sd_uninit_network();
  }
  // Runs the host loop until cond holds (in real time a pass sleeps until something arrives; in
  // virtual time the task manager's poll is stepped to).
  void pump_until(const std::function<bool()> &cond) {
    while (!cond()) {
      host_run_pass(TRUE, nullptr);
      if (virtual_time_) lumeo_test::step_task_manager_poll();
    }
  }

 protected:
  lumeo_test::DelegateScope scope_;
  bool virtual_time_;
  lumeo_test::TempDir home_;
  lumeo_test::RecordingDelegate *delegate_ = nullptr;
  std::string avatar_folder_;
  std::vector<ENGINE_MODULE> rows_;
};

// The stack with the member, portal and VIP endpoints on 127.0.0.1.
class MemberTest : public ::testing::Test, public MemberStack {
 protected:
  explicit MemberTest(bool virtual_time = false) : MemberStack(virtual_time) {}
  void SetUp() override {
    ASSERT_TRUE(prepare());
    ASSERT_TRUE(main_.start());
    ASSERT_TRUE(portal_.start());
    ASSERT_TRUE(vip_.start());
    g_events.clear();
  }
  // The servers stop here, while what their responders wait on still exists.
  void TearDown() override {
    stop_stack();
    main_.stop();
    portal_.stop();
    vip_.stop();
  }
  void configure(const std::string &key, const std::string &value) { settings_.push_back({key, value}); }
  void start(int32_t client_type = 9) { ASSERT_TRUE(start_stack(settings_, client_type, on_member_event)); }
  // Every endpoint at its server; a port given moves the main or VIP endpoint there.
  void endpoints(uint16_t main_port = 0, uint16_t vip_port = 0) {
    configure("member.main_server_host", "127.0.0.1");
    configure("member.main_server_port", std::to_string(main_port ? main_port : main_.port()));
    configure("member.portal_server_host", "127.0.0.1");
    configure("member.portal_server_port", std::to_string(portal_.port()));
    configure("member.vip_main_server_host", "127.0.0.1");
    configure("member.vip_main_server_port", std::to_string(vip_port ? vip_port : vip_.port()));
    configure("member.vip_portal_server_host", "127.0.0.1");
    configure("member.vip_portal_server_port", std::to_string(portal_.port()));
  }
  void pump_events(size_t count) {
    pump_until([&] { return g_events.size() >= count; });
  }
  int32_t login(const std::string &account = "tester", const std::string &password = "secret") {
    return member_login_by_utf8(account.c_str(), uint32_t(account.size()), password.c_str(), 0);
  }
  // Requests a server has seen with this command.
  static std::vector<std::string> bodies(const lumeo_test::HttpTestServer &s, int command) {
    std::vector<std::string> out;
    for (const auto &r : s.requests()) {
      if (command_of(r.body) == command) out.push_back(r.body);
    }
    return out;
  }

  lumeo_test::HttpTestServer main_, portal_, vip_;
  std::vector<std::pair<std::string, std::string>> settings_;
};

}  // namespace member_test
