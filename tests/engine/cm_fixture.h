// A connect manager on scripted resource and pipe kinds, in virtual time, with the connect
// manager module started as the product starts it.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/connect/cm_internal.h"
#include "engine/connect/connect_manager.h"
#include "engine/engine_links.h"
#include "engine/connect/global_connect_manager.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/engine_start.h"
#include "support/fake_pipe_kind.h"
#include "support/virtual_clock.h"
#include "cm_test_access.h"

// A test adds resources to cm_, calls tick() so that the manager makes its pipes, and scripts how
// those pipes behave through kind_. The checks in TearDown run for each test built on this
// fixture.
class CmTest : public ::testing::Test {
 public:
  // The network type goes in before the modules start, because the connect manager settings pick
  // their values from it when they are initialised. refused_ is static and outlives a test, so it
  // is emptied here.
  void SetUp() override {
    ASSERT_EQ(SUCCESS, ec_os_init(nullptr));
    saved_net_ = sd_get_net_type();
    sd_set_net_type(net_type());
    ASSERT_EQ(SUCCESS, lumeo_test::start_engine_modules("connect_manager"));
    engine_links_reset();
    kind_ = &lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_ALL);
    refused_.clear();
    ASSERT_EQ(SUCCESS, cm_init_connect_manager(&cm_, nullptr, &CmTest::abandon));
  }
  void TearDown() override {
    // A null _res_notes means the manager was never initialised, or that the test has already
    // taken it down itself, so it is not taken down twice.
    if (cm_._res_notes) {
      expect_counts_match(cm_);
      cm_uninit_connect_manager(&cm_);
    }
    // With the manager gone, anything still counted or held by the pipe kind has leaked.
    EXPECT_EQ(0u, gcm_get_res_num());
    EXPECT_TRUE(kind_->pipes.empty());
    EXPECT_TRUE(kind_->resources.empty());
    lumeo_test::stop_engine_modules("connect_manager");
    engine_links_reset();
    sd_set_net_type(saved_net_);
  }
  virtual uint32 net_type() const { return NET_TYPE_WIFI; }

  // The counts are the list sizes.
  static void expect_counts_match(CONNECT_MANAGER &cm) {
    uint32 res = 0, pipes = 0;
    // Steps from list to list by pointer, so these LIST members must stay adjacent in
    // CONNECT_MANAGER. The CDN lists lie outside both ranges and are not part of the counts.
    for (LIST *l = &cm._idle_server_res_list; l <= &cm._discard_peer_res_list; ++l) res += list_size(l);
    for (LIST *l = &cm._connecting_server_pipe_list; l <= &cm._working_peer_pipe_list; ++l) pipes += list_size(l);
    EXPECT_EQ(res, cm._cur_res_num);
    EXPECT_EQ(pipes, cm._cur_pipe_num);
    uint32 res_pipes = 0;
    for (LIST *l = &cm._idle_server_res_list; l <= &cm._discard_peer_res_list; ++l) {
      for (LIST_NODE *n = LIST_BEGIN(*l); n != LIST_END(*l); n = LIST_NEXT(n))
        res_pipes += static_cast<RESOURCE *>(LIST_VALUE(n))->_pipe_num;
    }
    EXPECT_EQ(pipes, res_pipes);
  }

  // Static because the manager takes a plain function pointer, which is why refused_ is static as
  // well.
  static BOOL abandon(DATA_MANAGER *, RESOURCE *res) {
    return refused_.count(lumeo_test::FakePipeKind::res(res)->url) ? FALSE : TRUE;
  }

  // A null cm means the fixture's own manager. The file index -1 addresses the manager itself
  // instead of a sub manager.
  int32 add_server(const std::string &url, CONNECT_MANAGER *cm = nullptr, uint32 type = 0) {
    return cm_add_server_resource(cm ? cm : &cm_, -1, url.c_str(), uint32(url.size()), nullptr, 0, type);
  }
  RESOURCE *add_origin(const std::string &url) {
    RESOURCE *res = nullptr;
    EXPECT_EQ(SUCCESS, cm_add_origin_server_resource(&cm_, -1, url.c_str(), uint32(url.size()), nullptr, 0, &res));
    return res;
  }
  int32 add_peer(const std::string &id, uint8 level, uint32 ip = 0x0100007F, uint16 port = 3076, uint8 from = 1,
                 uint8 capability = 0) {
    return cm_add_active_peer_resource(&cm_, -1, id.c_str(), nullptr, 1000, capability, ip, port, port, level, from);
  }
  void tick() { ASSERT_EQ(SUCCESS, cm_create_pipes(&cm_)); }
  // Every pipe of the resource fails with the code.
  void fail(const std::string &name, uint32 code) {
    // This only marks the pipes and their resource. The manager acts on the failure when it next
    // runs, for example in tick().
    for (lumeo_test::FakePipe *p : kind_->pipes_of(name)) {
      p->base._pipe_state = PIPE_FAILURE;
      set_resource_err_code(p->base._res, code);
    }
  }
  uint32 opens(const std::string &name) const { return kind_->count("pipe_open " + name); }
  // Keeps list order, so a comparison also checks the order of the resources.
  static std::vector<std::string> names(const LIST &list) {
    std::vector<std::string> out;
    for (LIST_NODE *n = LIST_BEGIN(list); n != LIST_END(list); n = LIST_NEXT(n))
      out.push_back(lumeo_test::FakePipeKind::res(static_cast<RESOURCE *>(LIST_VALUE(n)))->url);
    return out;
  }
  // Returns the live settings and not a copy, so a write changes what the manager reads next.
  CM_SETTINGS &settings() { return *_cm_settings_in_force(); }

  lumeo_test::VirtualClock clock_;
  CONNECT_MANAGER cm_{};
  lumeo_test::FakePipeKind *kind_ = nullptr;
  uint32 saved_net_ = 0;
  static inline std::set<std::string> refused_;
};
