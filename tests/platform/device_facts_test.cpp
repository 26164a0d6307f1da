// Device, version and network facts over a host record the test sets: version texts, screen,
// hardware class, private addresses, capability bytes, hardware address and peer id rules, the
// local-address choice, the network state machine and the WAP proxy probe on loopback.
#include "platform/device/device_facts.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/net/sd_socket.h"
#include "support/case_name.h"
#include "support/ports.h"

namespace {

// The list that the record's _list_interfaces hook serves. A test assigns it before it asks for an
// address, and SetUp empties it, so a test that assigns nothing runs on a host without interfaces.
std::vector<SD_NET_INTERFACE> g_fake_interfaces;

// Copies at most room entries and reports only the number copied, so a longer list is cut short
// and the call still returns SUCCESS.
int32 fake_interfaces(SD_NET_INTERFACE *out, int32 room, int32 *count) {
  *count = 0;
  for (const SD_NET_INTERFACE &iface : g_fake_interfaces) {
    if (*count < room) out[(*count)++] = iface;
  }
  return SUCCESS;
}

// Builds one table entry from a zeroed struct. The zero fill also ends a name that strncpy had to
// cut. A null ip leaves _ipv4 at 0, and a mac that is not six bytes long, such as {}, leaves
// _has_mac at 0; the tables use both to describe interfaces that lack an address.
SD_NET_INTERFACE iface(const char *name, uint32 flags, const char *ip, std::vector<uint8> mac) {
  SD_NET_INTERFACE out = {};
  strncpy(out._name, name, sizeof(out._name) - 1);
  out._flags = flags;
  if (ip != nullptr) inet_pton(AF_INET, ip, &out._ipv4);
  if (mac.size() == 6) {
    memcpy(out._mac, mac.data(), 6);
    out._has_mac = 1;
  }
  return out;
}

uint32 ip_of(const char *text) {
  uint32 ip = 0;
  inet_pton(AF_INET, text, &ip);
  return ip;
}

// Sets a known host record and clears every cache; puts the old record back afterwards.
class Facts : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_get_host_facts(&saved_);
    // Starting from the saved record keeps the fields not set below, hooks included, at the values
    // the host had.
    SD_HOST_FACTS facts = saved_;
    strcpy(facts._model, "iPhone3,1");
    strcpy(facts._os_version, "5.1");
    strcpy(facts._device_name, "test phone");
    facts._physical_memory = 512u << 20;
    facts._screen_width_pt = 320;
    facts._screen_height_pt = 480;
    facts._screen_scale = 2;
    facts._status_bar_pt = 20;
    facts._orientation = SD_ORIENTATION_PORTRAIT;
    facts._list_interfaces = fake_interfaces;
    sd_set_host_facts(&facts);
    g_fake_interfaces.clear();
    // Facts are kept after their first use, so the caches are dropped once the new record is in
    // place; otherwise a value read under an earlier record could answer this test.
    sd_reset_fact_caches();
    sd_reset_net_caches();
    sd_uninit_network();
  }
  void TearDown() override {
    sd_set_host_facts(&saved_);
    sd_reset_fact_caches();
    sd_reset_net_caches();
    sd_uninit_network();
  }
  // Reads the whole record, edits the copy and writes it back. The parameter is a plain function
  // pointer, so only lambdas without captures fit, and tests pass run-time values through statics.
  // The caches are left alone: a test that needs a cached fact read again must reset them itself.
  void change(void (*edit)(SD_HOST_FACTS *)) {
    SD_HOST_FACTS facts;
    sd_get_host_facts(&facts);
    edit(&facts);
    sd_set_host_facts(&facts);
  }
  SD_HOST_FACTS saved_;
};

TEST_F(Facts, VersionOsAndDeviceTexts) {
  char text[64];
  ASSERT_EQ(SUCCESS, get_version(text, sizeof(text)));
  EXPECT_STREQ("1.8.0.0", text);
  set_ec_version("abc");
  ASSERT_EQ(SUCCESS, get_version(text, sizeof(text)));
  EXPECT_STREQ("1.8.0.0_abc", text);

  // The text "iPhone3,1_5.1" has 13 characters and would fit in 32 bytes, so the refusal below
  // depends on the size of the buffer and not on the length of the result.
  char small[32];
  EXPECT_EQ(-1, sd_get_os(small, sizeof(small)));
  EXPECT_EQ(-1, sd_get_os(nullptr, 64));
  ASSERT_EQ(SUCCESS, sd_get_os(text, sizeof(text)));
  EXPECT_STREQ("iPhone3,1_5.1", text);
  EXPECT_STREQ("5.1", sd_get_os_version());
  // A size of 5 leaves room for four characters and the NUL, so "test phone" is cut to "test" and
  // the call still succeeds.
  ASSERT_EQ(SUCCESS, sd_get_device_name(small, 5));
  EXPECT_STREQ("test", small);
  set_partner_id(-17);
  ASSERT_EQ(SUCCESS, get_partner_id(text, sizeof(text)));
  EXPECT_STREQ("-17", text);
  EXPECT_EQ(0x10000000u, get_product_flag());
  EXPECT_EQ(339967u, get_product_id());
  EXPECT_EQ(0, sd_is_ipad3());
}

// The last digit is 1 up to and including 300000000 bytes and 2 from 300000001 on. The rows sit on
// both sides of that limit and on it, which pins the comparison as strictly greater.
TEST_F(Facts, HardwareClassDigitFlipsAbove300MillionBytes) {
  const struct {
    uint64 memory;
    const char *want;
  } cases[] = {{299999999, "iPhone3,11"}, {300000000, "iPhone3,11"}, {300000001, "iPhone3,12"}};
  for (const auto &c : cases) {
    // Static, because the lambda handed to change() can't capture the loop variable.
    static uint64 memory;
    memory = c.memory;
    change([](SD_HOST_FACTS *f) { f->_physical_memory = memory; });
    sd_reset_fact_caches();
    char text[64];
    ASSERT_EQ(SUCCESS, sd_get_hardware_version(text, sizeof(text)));
    EXPECT_STREQ(c.want, text) << c.memory;
  }
}

TEST_F(Facts, ScreenSizeInPixelsByOrientationAndCachedOnFirstUse) {
  int32 w = 0, h = 0;
  ASSERT_EQ(SUCCESS, sd_get_screen_size(&w, &h));
  // Portrait: 320 points at scale 2 give 640 pixels of width, and the height loses the 20-point
  // status bar before scaling, (480 - 20) * 2 = 920.
  EXPECT_EQ(640, w);
  EXPECT_EQ(920, h);
  change([](SD_HOST_FACTS *f) { f->_orientation = SD_ORIENTATION_LANDSCAPE_LEFT; });
  // The height pointer may be null when only the width is wanted.
  ASSERT_EQ(SUCCESS, sd_get_screen_size(&w, nullptr));
  EXPECT_EQ(640, w);  // cached
  sd_reset_fact_caches();
  ASSERT_EQ(SUCCESS, sd_get_screen_size(&w, &h));
  // After the reset the landscape orientation counts, and the two values change places: the status
  // bar still comes off the 480-point side.
  EXPECT_EQ(920, w);
  EXPECT_EQ(640, h);
}

TEST_F(Facts, PrivateAddressesAndCapabilityBits) {
  const struct {
    const char *ip;
    int32 nat;
  } cases[] = {{"10.0.0.1", 1},       {"10.255.255.255", 1}, {"11.0.0.1", 0},    {"172.15.255.255", 0},
               {"172.16.0.0", 1},     {"172.31.255.255", 1}, {"172.32.0.1", 0},  {"192.168.1.1", 1},
               {"192.169.0.1", 0},    {"127.0.0.1", 0},      {"0.0.0.0", 0}};
  for (const auto &c : cases) EXPECT_EQ(c.nat, sd_is_in_nat(ip_of(c.ip))) << c.ip;

  uint8 cap = 0;
  EXPECT_EQ(0x7F, set_peer_capability(&cap, 1, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(0x7F, cap);
  // The first, third and fifth flags are on, which gives 0x01 + 0x04 + 0x10 = 0x15. The earlier
  // 0x7F must be gone, so the call replaces the byte and doesn't add to it.
  EXPECT_EQ(0x15, set_peer_capability(&cap, 1, 0, 1, 0, 1, 0, 0));
  EXPECT_TRUE(is_nated(0x01) && is_same_nat(0x04) && is_cdn(0x10) && is_support_new_udt(0x40));
  // Each value is the complement of the single bit its test reads, with the other seven bits set,
  // so a test that looked at a wrong bit would answer true here.
  EXPECT_FALSE(is_nated(0xFE) || is_same_nat(0xFB) || is_cdn(0xEF) || is_support_new_udt(0xBF));

  sd_set_local_ip(ip_of("192.168.3.4"));
  // A private local address gives 0x6B and loopback gives 0x6A below. They differ only in 0x01,
  // the bit that is_nated reads.
  EXPECT_EQ(0x6B, get_peer_capability());
  sd_reset_net_caches();
  sd_set_local_ip(ip_of("127.0.0.1"));
  EXPECT_EQ(0x6A, get_peer_capability());
}

TEST_F(Facts, PeerIdFromTheHardwareAddressAndNotCachedWithoutOne) {
  char id[PEERID_SIZE];
  // Without a hardware address the call reports PEERID_WITHOUT_MAC but still fills the buffer:
  // twelve X in place of the hex digits, then the same "003V" ending. This result isn't kept, so
  // the next call finds the interface added below.
  EXPECT_EQ(PEERID_WITHOUT_MAC, get_peerid(id, sizeof(id)));
  EXPECT_STREQ("XXXXXXXXXXXX003V", id);
  g_fake_interfaces = {iface("eth0", IFF_UP, "192.168.1.9", {0x3C, 0x07, 0x54, 0x12, 0xAB, 0xCD})};
  ASSERT_EQ(SUCCESS, get_peerid(id, sizeof(id)));
  EXPECT_STREQ("3C075412ABCD003V", id);
  g_fake_interfaces = {iface("eth0", IFF_UP, "192.168.1.9", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66})};
  ASSERT_EQ(SUCCESS, get_peerid(id, sizeof(id)));
  EXPECT_STREQ("3C075412ABCD003V", id);  // cached once found
  // With a size of 4 the call writes four characters and no NUL. The fifth byte keeps its 'z',
  // which shows that nothing was written past the given size.
  char shortbuf[5] = {'z', 'z', 'z', 'z', 'z'};
  ASSERT_EQ(SUCCESS, get_peerid(shortbuf, 4));
  EXPECT_EQ(0, memcmp("3C07z", shortbuf, 5));
}

// One interface list with the expected choice. want is compared only when status is SUCCESS, so
// the failing rows leave it empty.
struct MacCase {
  const char *name;
  std::vector<SD_NET_INTERFACE> list;
  int32 status;
  std::vector<uint8> want;
};

// Deriving from Facts runs SetUp and TearDown around every row, so no address cached by one row
// reaches the next.
class MacChoice : public Facts, public ::testing::WithParamInterface<MacCase> {};

TEST_P(MacChoice, SkipsLoopbackEn1ZeroOuiAndTheVmwareHostAddress) {
  g_fake_interfaces = GetParam().list;
  uint8 mac[6] = {};
  int32 len = 0;
  ASSERT_EQ(GetParam().status, get_physical_address(mac, &len));
  if (GetParam().status == SUCCESS) {
    EXPECT_EQ(6, len);
    EXPECT_EQ(GetParam().want, std::vector<uint8>(mac, mac + 6));
  }
}

const std::vector<uint8> kMacA = {0x3C, 0x07, 0x54, 0x12, 0xAB, 0xCD};
// The first three bytes are not all zero, so this address passes the check that the "zero first
// three bytes" row fails.
const std::vector<uint8> kMacB = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};

// In the rows about skipping one interface, the unsuitable one comes first and a usable one with
// kMacB follows. If a skip rule were lost, the first address would come back instead of kMacB.
// gtest accepts only letters, digits and underscores in these names, so the labels with spaces go
// through case_name.
INSTANTIATE_TEST_SUITE_P(
    Table, MacChoice,
    ::testing::Values(
        MacCase{"first qualifying", {iface("eth0", IFF_UP, nullptr, kMacA), iface("eth1", IFF_UP, nullptr, kMacB)}, SUCCESS, kMacA},
        MacCase{"loopback skipped", {iface("lo", IFF_UP | IFF_LOOPBACK, nullptr, kMacA), iface("eth1", IFF_UP, nullptr, kMacB)}, SUCCESS, kMacB},
        MacCase{"en1 skipped", {iface("en1", IFF_UP, nullptr, kMacA), iface("eth1", IFF_UP, nullptr, kMacB)}, SUCCESS, kMacB},
        MacCase{"zero first three bytes skipped", {iface("eth0", IFF_UP, nullptr, {0, 0, 0, 1, 2, 3}), iface("eth1", IFF_UP, nullptr, kMacB)}, SUCCESS, kMacB},
        MacCase{"vmware host address skipped", {iface("eth0", IFF_UP, nullptr, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}), iface("eth1", IFF_UP, nullptr, kMacB)}, SUCCESS, kMacB},
        MacCase{"no link address", {iface("eth0", IFF_UP, "10.1.2.3", {})}, NO_MAC_ADDRESS, {}},
        MacCase{"none left", {iface("lo", IFF_LOOPBACK, nullptr, kMacA), iface("en1", IFF_UP, nullptr, kMacB)}, NO_MAC_ADDRESS, {}}),
    [](const auto &info) { return case_name(info.param.name); });

struct LocalIpCase {
  const char *name;
  uint32 net_type;
  std::vector<SD_NET_INTERFACE> list;
  const char *want;
};

class LocalIpChoice : public Facts, public ::testing::WithParamInterface<LocalIpCase> {};

TEST_P(LocalIpChoice, PicksByNetTypeElseTheLastUsable) {
  g_fake_interfaces = GetParam().list;
  // The type has to be set before the first sd_get_local_ip, because that call makes the choice
  // and keeps it.
  sd_set_net_type(GetParam().net_type);
  EXPECT_EQ(ip_of(GetParam().want), sd_get_local_ip());
  // With the list empty a fresh search would find nothing, so getting the same address again shows
  // that the first answer was kept.
  g_fake_interfaces.clear();
  EXPECT_EQ(ip_of(GetParam().want), sd_get_local_ip());  // cached
}

// Takes and returns the entry by value, so that it can wrap an iface() call inside the table.
SD_NET_INTERFACE route(SD_NET_INTERFACE i) {
  i._default_route = 1;
  return i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalIpChoice,
    ::testing::Values(
        LocalIpCase{"wifi stops at the default route interface", NET_TYPE_WIFI,
                    {route(iface("eth0", IFF_UP, "192.168.1.9", {})), iface("docker0", IFF_UP, "172.17.0.1", {})}, "192.168.1.9"},
        LocalIpCase{"wifi stops at en0", NET_TYPE_WIFI,
                    {iface("eth9", IFF_UP, "10.9.9.9", {}), iface("en0", IFF_UP, "10.0.0.5", {}), iface("eth1", IFF_UP, "10.1.1.1", {})}, "10.0.0.5"},
        LocalIpCase{"cellular stops at pdp_ip0", NET_TYPE_CELLULAR,
                    {iface("pdp_ip0", IFF_UP, "10.64.1.2", {}), route(iface("eth0", IFF_UP, "192.168.1.9", {}))}, "10.64.1.2"},
        LocalIpCase{"no type: the last usable", NET_TYPE_NONE,
                    {route(iface("eth0", IFF_UP, "192.168.1.9", {})), iface("docker0", IFF_UP, "172.17.0.1", {})}, "172.17.0.1"},
        LocalIpCase{"loopback and address-less interfaces skipped", NET_TYPE_NONE,
                    {iface("eth0", IFF_UP, "192.168.1.9", {}), iface("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", {}), iface("tun0", IFF_UP, nullptr, {})}, "192.168.1.9"},
        LocalIpCase{"nothing usable gives 0", NET_TYPE_WIFI, {iface("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1", {})}, "0.0.0.0"}),
    [](const auto &info) { return case_name(info.param.name); });

int32 g_callback_calls = 0, g_callback_id = 0, g_callback_result = 0;
uint32 g_callback_type = 0;

// Keeps the arguments of the latest call and counts the calls. The 77 lets the Check steps show
// that sd_check_net_connection_result hands back what the callback returned.
int32 record_status(int32 id, int32 result, uint32 type) {
  ++g_callback_calls;
  g_callback_id = id;
  g_callback_result = result;
  g_callback_type = type;
  return 77;
}

TEST_F(Facts, NetworkStateSequence) {
  enum Call { Init, Check, Status, Ok, SetType, Uninit };
  // The steps share one network state and build on each other, so their order matters. type_after
  // is the type read after the call, and callbacks is the running total, not the number made by
  // that step. Only a Check on an initialised network that isn't yet connected raises it. Such a
  // Check sets the type to wifi if none was set, but keeps a cellular type chosen before it.
  const struct {
    Call call;
    int32 arg;
    int32 want;
    uint32 type_after;
    int32 callbacks;
  } steps[] = {
      {Status, 0, NET_STATUS_NONE, 0, 0},
      {Check, 0, NET_STATUS_NONE, 0, 0},             // not initialised: the state, no callback
      {Init, 7, SUCCESS, 0, 0},
      {Status, 0, NET_STATUS_CONNECTING, 0, 0},
      {Ok, 0, 0, 0, 0},
      {Init, 8, SUCCESS, 0, 0},                      // a second init keeps the state, takes the id
      {Check, 0, 77, NET_TYPE_WIFI, 1},              // the callback's result
      {Status, 0, NET_STATUS_CONNECTED, NET_TYPE_WIFI, 1},
      {Ok, 0, 1, NET_TYPE_WIFI, 1},
      {Check, 0, NET_STATUS_CONNECTED, NET_TYPE_WIFI, 1},
      {SetType, 0, SUCCESS, 0, 1},
      {Ok, 0, 1, NET_TYPE_WIFI, 1},                  // a connected network defaults the type again
      {Uninit, 0, SUCCESS, 0, 1},
      {Ok, 0, 0, 0, 1},
      {Init, 9, SUCCESS, 0, 1},
      {SetType, static_cast<int32>(NET_TYPE_CELLULAR), SUCCESS, NET_TYPE_CELLULAR, 1},
      {Check, 0, 77, NET_TYPE_CELLULAR, 2},
  };
  // The counter is global and would carry calls over from an earlier run; the other recorded
  // values are overwritten by the first callback.
  g_callback_calls = 0;
  int index = 0;
  for (const auto &s : steps) {
    int32 got = 0;
    switch (s.call) {
      case Init: got = sd_init_network(s.arg, record_status); break;
      case Check: got = sd_check_net_connection_result(); break;
      case Status: got = sd_get_network_status(); break;
      case Ok: got = sd_is_net_ok(); break;
      case SetType: got = sd_set_net_type(static_cast<uint32>(s.arg)); break;
      case Uninit: got = sd_uninit_network(); break;
    }
    EXPECT_EQ(s.want, got) << "step " << index;
    // The type is read after the step's own call because some calls change it: sd_is_net_ok turns
    // a cleared type back into wifi while the network is connected.
    EXPECT_EQ(s.type_after, sd_get_net_type()) << "step " << index;
    EXPECT_EQ(s.callbacks, g_callback_calls) << "step " << index;
    ++index;
  }
  // The last callback came from the final Check, after the init with id 9, so that id and the
  // cellular type are the ones recorded.
  EXPECT_EQ(9, g_callback_id);
  EXPECT_EQ(0, g_callback_result);
  EXPECT_EQ(NET_TYPE_CELLULAR, g_callback_type);
}

// The hook's answer changes from 1 to 0 with no cache reset between, and the result follows, so it
// is asked anew. A record without the hook counts as having no route.
TEST_F(Facts, DefaultRouteDecidesTheNetworkCheck) {
  change([](SD_HOST_FACTS *f) { f->_has_default_route = [] { return 1; }; });
  EXPECT_EQ(1, check_network_connect());
  change([](SD_HOST_FACTS *f) { f->_has_default_route = [] { return 0; }; });
  EXPECT_EQ(0, check_network_connect());
  change([](SD_HOST_FACTS *f) { f->_has_default_route = nullptr; });
  EXPECT_EQ(0, check_network_connect());
}

struct ProxyCase {
  const char *name;
  bool listening;
  bool probe_chosen;
};

class ProxyProbe : public Facts, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyProbe, PicksTheProbeWhenItAnswersElseTheDefault) {
  SOCKET listener = INVALID_SOCKET;
  uint16 port = lumeo_test::pick_free_port();
  if (GetParam().listening) {
    ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &listener));
    SD_SOCKADDR at = {SD_AF_INET, htons(port), ip_of("127.0.0.1")};
    ASSERT_EQ(SUCCESS, sd_socket_bind(listener, &at));
    // Nobody accepts on this socket. A listening socket is enough, since the system completes the
    // probe's connection into the backlog.
    ASSERT_EQ(SUCCESS, sd_socket_listen(listener, 4));
  }
  // Static for the same reason as in the memory test: the lambda below can't capture the local
  // port.
  static uint16 s_port;
  s_port = port;
  change([](SD_HOST_FACTS *f) {
    f->_wap_probe_ip = ip_of("127.0.0.1");
    f->_wap_default_ip = ip_of("127.0.0.2");
    f->_wap_port = s_port;
  });
  uint32 ip = 0;
  uint16 got_port = 0;
  ASSERT_EQ(SUCCESS, sd_get_proxy(&ip, &got_port));
  EXPECT_EQ(ip_of(GetParam().probe_chosen ? "127.0.0.1" : "127.0.0.2"), ip);
  EXPECT_EQ(port, got_port);
  change([](SD_HOST_FACTS *f) { f->_wap_probe_ip = ip_of("127.0.0.3"); });
  ASSERT_EQ(SUCCESS, sd_get_proxy(&ip, nullptr));  // cached: no second probe
  EXPECT_EQ(ip_of(GetParam().probe_chosen ? "127.0.0.1" : "127.0.0.2"), ip);
  if (listener != INVALID_SOCKET) sd_close_socket(listener);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyProbe,
                         ::testing::Values(ProxyCase{"listener answers", true, true},
                                           ProxyCase{"closed port", false, false}),
                         [](const auto &info) { return case_name(info.param.name); });

}  // namespace
