// The simulated external screen: listing, modes, notifications and bad inputs.
#include "host/core/host_screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/host_notify.h"
#include "platform/sd_errcode.h"
#include "support/host_loop_fixture.h"

namespace {

std::vector<std::string> g_notes;
void note(void *, const HOST_NOTE *n) { g_notes.emplace_back(n->name); }

TEST(HostScreens, ConnectListsTheScreenWithItsModesAndNotifies) {
  lumeo_test::HostLoopScope loop;
  // The list is a global and would otherwise carry names over from an earlier test in the same
  // process.
  g_notes.clear();
  // The address of g_notes serves as the observer's identity; both registrations share it, and the
  // removal at the end passes it again.
  host_nc_add_observer(&g_notes, note, HOST_SCREEN_DID_CONNECT, nullptr);
  host_nc_add_observer(&g_notes, note, HOST_SCREEN_DID_DISCONNECT, nullptr);
  EXPECT_EQ(1, host_screens_count());
  EXPECT_EQ(0, host_screen_mode_count(HOST_SCREEN_EXTERNAL));
  const HOST_SCREEN_MODE modes[] = {{640, 480}, {1280, 720}};
  ASSERT_EQ(SUCCESS, host_screen_connect_external(modes, 2));
  // A second connect is refused while one is up. It must not notify either, as the exact list
  // compared at the end holds one connect only.
  EXPECT_EQ(HOST_SCREEN_CONNECTED, host_screen_connect_external(modes, 2));
  EXPECT_EQ(2, host_screens_count());
  EXPECT_EQ(2, host_screen_mode_count(HOST_SCREEN_EXTERNAL));
  HOST_SCREEN_MODE m{};
  // The first mode in the list is current right after connecting, so 640 is read before any mode
  // is set.
  ASSERT_EQ(SUCCESS, host_screen_current_mode(HOST_SCREEN_EXTERNAL, &m));
  EXPECT_EQ(640, m.width);
  ASSERT_EQ(SUCCESS, host_screen_set_current_mode(HOST_SCREEN_EXTERNAL, 1));
  ASSERT_EQ(SUCCESS, host_screen_current_mode(HOST_SCREEN_EXTERNAL, &m));
  EXPECT_EQ(1280, m.width);
  EXPECT_EQ(720, m.height);
  // Two modes make 0 and 1 the valid indexes; 2 is the first one past the end.
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_set_current_mode(HOST_SCREEN_EXTERNAL, 2));
  ASSERT_EQ(SUCCESS, host_screen_disconnect_external());
  EXPECT_EQ(HOST_SCREEN_NOT_CONNECTED, host_screen_disconnect_external());
  EXPECT_EQ(1, host_screens_count());
  // The mode chosen earlier does not outlive the connection: the query fails although m is a valid
  // output.
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_current_mode(HOST_SCREEN_EXTERNAL, &m));
  EXPECT_EQ((std::vector<std::string>{HOST_SCREEN_DID_CONNECT, HOST_SCREEN_DID_DISCONNECT}), g_notes);
  host_nc_remove_observer(&g_notes, nullptr, nullptr);
}

TEST(HostScreens, BadModeListsAreRefused) {
  lumeo_test::HostLoopScope loop;
  const HOST_SCREEN_MODE zero[] = {{0, 480}};
  // Each entry is a valid mode, so the refusals below can only come from the count: one above the
  // maximum, or zero.
  HOST_SCREEN_MODE many[HOST_SCREEN_MAX_MODES + 1];
  for (HOST_SCREEN_MODE &m : many) m = {640, 480};
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_connect_external(nullptr, 1));
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_connect_external(zero, 1));
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_connect_external(many, HOST_SCREEN_MAX_MODES + 1));
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_connect_external(many, 0));
  // None of the refused lists may leave a half-connected screen behind; only the main one is still
  // counted.
  EXPECT_EQ(1, host_screens_count());
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_current_mode(HOST_SCREEN_MAIN, nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, host_screen_mode_at(7, 0, many));
}

}  // namespace
