// Network facts of the download side. The interface list and the default route come from the
// host's record; the proxy, local address, capability byte and peer id are cached once found.
#include "platform/net/net_facts.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>

#include <atomic>
#include <mutex>

#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "platform/net/sd_socket.h"
#include "platform/text/sd_string.h"
#include "platform/text/sd_utility.h"
#include "platform/console.h"

namespace {

// Linux completes even a loopback connect asynchronously, so the probe waits this long for it.
constexpr int kProxyProbeWaitMs = 200;

// All fields are guarded by g_net_lock. status goes from NONE to CONNECTING in sd_init_network and
// on to CONNECTED; connected is set in sd_check_net_connection_result and stays set until
// sd_uninit_network.
struct NetState {
  int32 status;
  bool connected;
  uint32 net_type;
  int32 access_point_id;
  sd_net_status_callback callback;
};

// Where both locks are needed, g_cache_lock is taken first: sd_get_proxy holds it while
// sd_get_net_type takes this one. Taking them the other way round could deadlock.
std::mutex g_net_lock;
NetState g_net = {};

std::mutex g_cache_lock;
bool g_proxy_ready = false;
uint32 g_proxy_ip = 0;
uint16 g_proxy_port = 0;
bool g_capability_ready = false;
uint8 g_capability = 0;
bool g_peerid_ready = false;
char g_peerid[PEERID_SIZE];

// Network byte order, 0 while unknown. It is atomic, so readers need neither lock.
std::atomic<uint32> g_local_ip{0};

// The caller holds g_net_lock. Only an unset type becomes WIFI; one given through sd_set_net_type
// is kept.
void _default_type_locked() {
  if (g_net.net_type == NET_TYPE_NONE) g_net.net_type = NET_TYPE_WIFI;
  g_net.status = NET_STATUS_CONNECTED;
}

// list must have room for SD_MAX_INTERFACES entries. Callers here ignore the result and loop over
// count, so count is 0 on failure or without a host lister, and is cut to the array's size.
int32 _interfaces(SD_NET_INTERFACE *list, int32 *count) {
  *count = 0;
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  if (facts._list_interfaces == nullptr) return SUCCESS;
  int32 ret = facts._list_interfaces(list, SD_MAX_INTERFACES, count);
  if (ret != SUCCESS) *count = 0;
  if (*count > SD_MAX_INTERFACES) *count = SD_MAX_INTERFACES;
  return ret;
}

bool _plays_wifi(const SD_NET_INTERFACE &iface) {
  return iface._default_route != 0 || sd_strncmp(iface._name, "en0", 3) == 0;
}

// Connects a non-blocking socket to the probe address; true when it is reached.
bool _probe_reaches(uint32 ip, uint16 port) {
  SOCKET sock = INVALID_SOCKET;
  if (sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &sock) != SUCCESS) return false;
  SD_SOCKADDR addr = {SD_AF_INET, htons(port), ip};
  int32 ret = sd_connect(sock, &addr);
  // A finished poll only says that the attempt ended, perhaps in a refusal, so the socket's own
  // error decides. A timeout or a failed poll counts as not reached.
  if (ret == SD_WOULD_BLOCK) {
    struct pollfd pfd = {static_cast<int>(sock), POLLOUT, 0};
    ret = poll(&pfd, 1, kProxyProbeWaitMs) == 1 ? get_socket_error(sock) : -1;
  }
  sd_close_socket(sock);
  return ret == SUCCESS;
}

}  // namespace

// Starts no connection, only records the request. A repeated call replaces the access point id but
// keeps the first callback, until sd_uninit_network returns the status to NONE.
int32 sd_init_network(int32 access_point_id, sd_net_status_callback callback) {
  std::lock_guard<std::mutex> guard(g_net_lock);
  g_net.access_point_id = access_point_id;
  if (g_net.status == NET_STATUS_NONE) {
    g_net.status = NET_STATUS_CONNECTING;
    g_net.net_type = NET_TYPE_NONE;
    g_net.callback = callback;
  }
  return SUCCESS;
}

int32 sd_uninit_network(void) {
  std::lock_guard<std::mutex> guard(g_net_lock);
  g_net.status = NET_STATUS_NONE;
  g_net.connected = false;
  g_net.net_type = NET_TYPE_NONE;
  return SUCCESS;
}

int32 sd_get_network_status(void) {
  std::lock_guard<std::mutex> guard(g_net_lock);
  if (g_net.connected) _default_type_locked();
  return g_net.status;
}

int32 sd_is_net_ok(void) {
  std::lock_guard<std::mutex> guard(g_net_lock);
  if (!g_net.connected) return 0;
  _default_type_locked();
  return 1;
}

// Completes the step from CONNECTING to CONNECTED, so the callback runs once per init; later calls
// just return the status. The callback's result becomes the return value.
int32 sd_check_net_connection_result(void) {
  sd_net_status_callback callback = nullptr;
  int32 access_point_id = 0;
  uint32 type = 0;
  {
    std::lock_guard<std::mutex> guard(g_net_lock);
    if (g_net.status != NET_STATUS_CONNECTING) return g_net.status;
    g_net.connected = true;
    _default_type_locked();
    callback = g_net.callback;
    access_point_id = g_net.access_point_id;
    type = g_net.net_type;
  }
  // Called from copies after the lock is released: a callback that asks for the status or type
  // would otherwise block on the non-recursive g_net_lock.
  return callback != nullptr ? callback(access_point_id, 0, type) : SUCCESS;
}

uint32 sd_get_net_type(void) {
  std::lock_guard<std::mutex> guard(g_net_lock);
  return g_net.net_type;
}

int32 sd_set_net_type(uint32 type) {
  std::lock_guard<std::mutex> guard(g_net_lock);
  g_net.net_type = type;
  return SUCCESS;
}

// Asks the host on every call and leaves g_net alone, so the answer can differ from sd_is_net_ok.
int32 check_network_connect(void) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  if (facts._has_default_route == nullptr) {
    sd_console("Error. we lost the network connected\n");
    return 0;
  }
  return facts._has_default_route() ? 1 : 0;
}

// The lock is held through the probe, so other callers may wait up to 200 ms but never start a
// second probe. A failed probe is cached too: the default address then stays until
// sd_reset_net_caches.
int32 sd_get_proxy(uint32 *ip, uint16 *port) {
  std::lock_guard<std::mutex> guard(g_cache_lock);
  if (!g_proxy_ready) {
    SD_HOST_FACTS facts;
    sd_get_host_facts(&facts);
    uint32 chosen = facts._wap_default_ip;
    if (sd_get_net_type() != 0x10004 && _probe_reaches(facts._wap_probe_ip, facts._wap_port)) {
      chosen = facts._wap_probe_ip;
    }
    g_proxy_ip = chosen;
    g_proxy_port = facts._wap_port;
    g_proxy_ready = true;
  }
  if (ip != nullptr) *ip = g_proxy_ip;
  if (port != nullptr) *port = g_proxy_port;
  return SUCCESS;
}

// Connects to the gateway proxy. The address is already in network order and only the port is
// swapped. The first call may wait for the probe; SD_WOULD_BLOCK means the connect is still under
// way.
int32 sd_asyn_proxy_connect(SOCKET sock, const char *host, uint16 port, int32 flag) {
  (void)host;
  (void)port;
  (void)flag;
  SD_SOCKADDR addr = {SD_AF_INET, 0, 0};
  uint16 proxy_port = 0;
  SD_CHECK(sd_get_proxy(&addr._sin_addr, &proxy_port));
  addr._sin_port = htons(proxy_port);
  return sd_connect(sock, &addr);
}

// A result of 0 means no usable interface; since 0 also marks an empty cache, the next call
// searches again.
uint32 sd_get_local_ip(void) {
  uint32 cached = g_local_ip.load();
  if (cached != 0) return cached;
  SD_NET_INTERFACE list[SD_MAX_INTERFACES];
  int32 count = 0;
  _interfaces(list, &count);
  uint32 type = sd_get_net_type();
  uint32 found = 0;
  for (int32 i = 0; i < count; ++i) {
    const SD_NET_INTERFACE &iface = list[i];
    if ((iface._flags & IFF_LOOPBACK) != 0 || iface._ipv4 == 0) continue;
    found = iface._ipv4;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &found, text, sizeof(text));
    sd_console("sd_get_local_ip, local_ip = %s\n", text);
    if ((type == NET_TYPE_WIFI && _plays_wifi(iface)) ||
        (type == NET_TYPE_CELLULAR && sd_strncmp(iface._name, "pdp_ip0", 7) == 0)) {
      break;
    }
  }
  g_local_ip.store(found);
  return found;
}

int32 sd_set_local_ip(uint32 ip) {
  g_local_ip.store(ip);
  return SUCCESS;
}

int32 sd_is_in_nat(uint32 ip) {
  uint32 host = ntohl(ip);
  if ((host >> 24) == 10) return 1;
  if ((host >> 20) == ((172u << 4) | 1)) return 1;  // 172.16.0.0/12
  if ((host >> 16) == ((192u << 8) | 168)) return 1;
  return 0;
}

// With a private address the byte is 0x6B (bits 0, 1, 3, 5 and 6), otherwise 0x6A. Once cached it
// ignores a later sd_set_local_ip until the caches are reset.
uint8 get_peer_capability(void) {
  uint32 ip = sd_get_local_ip();
  std::lock_guard<std::mutex> guard(g_cache_lock);
  if (!g_capability_ready) {
    set_peer_capability(&g_capability, sd_is_in_nat(ip), TRUE, FALSE, TRUE, FALSE, TRUE, TRUE);
    g_capability_ready = true;
  }
  return g_capability;
}

uint8 set_peer_capability(uint8 *capability, BOOL nated, BOOL b1, BOOL same_nat, BOOL b3, BOOL cdn,
                          BOOL b5, BOOL new_udt) {
  // The position in this array is the bit number, which the masks in the is_ functions below rely
  // on: nated is 0x01, new_udt 0x40. Bit 7 stays clear.
  const BOOL flags[] = {nated, b1, same_nat, b3, cdn, b5, new_udt};
  uint8 value = 0;
  for (int32 bit = 0; bit < 7; ++bit) {
    if (flags[bit]) value = static_cast<uint8>(value | (1u << bit));
  }
  if (capability != nullptr) *capability = value;
  return value;
}

BOOL is_nated(uint8 capability) { return (capability & 0x01) != 0; }
BOOL is_same_nat(uint8 capability) { return (capability & 0x04) != 0; }
BOOL is_cdn(uint8 capability) { return (capability & 0x10) != 0; }
BOOL is_support_new_udt(uint8 capability) { return (capability & 0x40) != 0; }

// The first interface to pass the filters wins. mac needs room for 6 bytes; on NO_MAC_ADDRESS
// neither output is written.
int32 get_physical_address(uint8 *mac, int32 *length) {
  static const uint8 kVmwareHost[6] = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
  SD_NET_INTERFACE list[SD_MAX_INTERFACES];
  int32 count = 0;
  _interfaces(list, &count);
  for (int32 i = 0; i < count; ++i) {
    const SD_NET_INTERFACE &iface = list[i];
    if (!iface._has_mac || (iface._flags & IFF_LOOPBACK) != 0) continue;
    // A prefix test, so "en10" is skipped as well as "en1".
    if (sd_strncmp(iface._name, "en1", 3) == 0) continue;
    if (iface._mac[0] == 0 && iface._mac[1] == 0 && iface._mac[2] == 0) continue;
    if (sd_memcmp(iface._mac, kVmwareHost, 6) == 0) continue;
    sd_memcpy(mac, iface._mac, 6);
    if (length != nullptr) *length = 6;
    return SUCCESS;
  }
  return NO_MAC_ADDRESS;
}

int32 get_peerid(char *buffer, int32 length) {
  if (buffer == nullptr || length <= 0) return INVALID_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_cache_lock);
  int32 ret = SUCCESS;
  char id[PEERID_SIZE];
  if (g_peerid_ready) {
    sd_memcpy(id, g_peerid, PEERID_SIZE);
  } else {
    uint8 mac[6];
    int32 mac_len = 0;
    if (get_physical_address(mac, &mac_len) == SUCCESS) {
      str2hex(mac, 6, id, 12);
      // Five bytes take the terminating null along: 12 hex digits + 4 characters + 1 fill the 17
      // of PEERID_SIZE.
      sd_memcpy(id + 12, "003V", 5);
      sd_memcpy(g_peerid, id, PEERID_SIZE);
      g_peerid_ready = true;
    } else {
      // Not cached: a hardware address found later gives the real id.
      sd_memcpy(id, "XXXXXXXXXXXX003V", PEERID_SIZE);
      ret = PEERID_WITHOUT_MAC;
    }
  }
  // At most 17 bytes are written, and a buffer shorter than that gets no terminating null. The
  // placeholder id is copied as well, together with PEERID_WITHOUT_MAC.
  sd_memcpy(buffer, id, static_cast<uint32>(length < PEERID_SIZE ? length : PEERID_SIZE));
  return ret;
}

// Leaves g_net as it is: status, type and callback survive, and only the looked-up values are
// found anew on next use.
void sd_reset_net_caches(void) {
  std::lock_guard<std::mutex> guard(g_cache_lock);
  g_proxy_ready = false;
  g_capability_ready = false;
  g_peerid_ready = false;
  g_local_ip.store(0);
}
