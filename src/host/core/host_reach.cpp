// Reachability from the kernel's view of interfaces and routes. Flags are computed on every read;
// one rtnetlink socket, opened while any target is scheduled, drives the re-reads.
#include "host/core/host_reach.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"

struct tagHOST_REACH {
  int32 kind;
  int32 scheduled;
  // State at scheduling or at the last change seen. host_reach_recheck compares against it and
  // last_readable to decide whether to call back.
  uint32 last_flags;
  int32 last_readable;
  HOST_REACH_CALLBACK callback;
  void *context;
};

namespace {

struct Override {
  bool set = false;
  uint32 flags = 0;
  bool readable = true;
};

// Indexed directly by the target's kind, so both kind values must stay within 0 and 1.
Override g_override[2];
// Scheduled targets, not owned. A target must leave the list before its memory goes, which
// host_reach_destroy sees to.
std::vector<HOST_REACH *> g_scheduled;
int32 g_netlink = -1;
// Looked at only when the socket would be opened; turning it off does not close one already open.
bool g_netlink_enabled = true;

// Goes by the start of the interface name alone: "wwan0" and "ppp0" count as cellular, "wlan0"
// does not.
bool _cellular(const char *name) { return strncmp(name, "wwan", 4) == 0 || strncmp(name, "ppp", 3) == 0; }

bool _usable(const SD_NET_INTERFACE &i) {
  return (i._flags & IFF_UP) != 0 && (i._flags & IFF_LOOPBACK) == 0 && i._ipv4 != 0;
}

// Tells two cases apart: -1 means the state could not be read, SUCCESS with flags 0 means it was
// read and nothing usable was found. An override takes the place of the system's answer
// altogether.
int32 _read_flags(int32 kind, uint32 *flags) {
  *flags = 0;
  if (g_override[kind].set) {
    if (!g_override[kind].readable) return -1;
    *flags = g_override[kind].flags;
    return SUCCESS;
  }
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  if (facts._list_interfaces == nullptr) return -1;
  SD_NET_INTERFACE list[SD_MAX_INTERFACES];
  int32 count = 0;
  if (facts._list_interfaces(list, SD_MAX_INTERFACES, &count) != SUCCESS) return -1;
  // The first interface that fits decides. With wlan0 up, addressed and holding the default route,
  // both kinds are reachable; with only ppp0 so, internet gets the WWAN flag as well and local
  // link stays 0.
  for (int32 i = 0; i < count; ++i) {
    if (!_usable(list[i])) continue;
    if (kind == HOST_REACH_INTERNET && list[i]._default_route) {
      *flags = HOST_REACH_REACHABLE | (_cellular(list[i]._name) ? static_cast<uint32>(HOST_REACH_IS_WWAN) : 0u);
      return SUCCESS;
    }
    if (kind == HOST_REACH_LOCAL_LINK && !_cellular(list[i]._name)) {
      *flags = HOST_REACH_REACHABLE | HOST_REACH_IS_DIRECT;
      return SUCCESS;
    }
  }
  return SUCCESS;
}

void _on_netlink(int32 fd, uint32, void *) {
  char buffer[8192];
  // The messages are thrown away, as they only say that something changed. Emptying the socket
  // matters because the source is level-triggered, and it turns a burst into one recheck.
  while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
  }
  // Last on purpose: a callback may unschedule the final target, which closes fd.
  host_reach_recheck();
}

// Failure is silent and leaves g_netlink at -1. Targets stay scheduled but then change only
// through direct calls of host_reach_recheck; the next newly scheduled target tries to open again.
void _open_netlink() {
  if (g_netlink >= 0 || !g_netlink_enabled) return;
  int32 fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0 ||
      host_loop_add_fd(fd, EPOLLIN, _on_netlink, nullptr) != SUCCESS) {
    close(fd);
    return;
  }
  g_netlink = fd;
}

void _close_netlink() {
  if (g_netlink < 0) return;
  // Taken off the loop before the close, so the loop never watches a number the system may give to
  // another file.
  host_loop_remove_fd(g_netlink);
  close(g_netlink);
  g_netlink = -1;
}

}  // namespace

int32 host_reach_create_with_address(uint32 ipv4, HOST_REACH **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  *out = nullptr;
  // A system object, not the application's: it may outlive the platform layer's memory pool.
  auto *r = new (std::nothrow) HOST_REACH{};
  if (r == nullptr) return OUT_OF_MEMORY;
  // One exact address in network byte order selects the local link; every other, 0 included, means
  // the internet.
  r->kind = ipv4 == htonl(0xA9FE0000u) ? HOST_REACH_LOCAL_LINK : HOST_REACH_INTERNET;
  *out = r;
  return SUCCESS;
}

int32 host_reach_create_with_name(const char *name, HOST_REACH **out) {
  if (name == nullptr || name[0] == '\0') {
    if (out != nullptr) *out = nullptr;
    return INVALID_ARGUMENT;
  }
  // The name is neither resolved nor kept. Any non-empty name gives an internet target, as address
  // 0 does.
  return host_reach_create_with_address(0, out);
}

int32 host_reach_destroy(HOST_REACH *reach) {
  if (reach == nullptr) return INVALID_ARGUMENT;
  host_reach_unschedule(reach);
  delete reach;
  return SUCCESS;
}

int32 host_reach_kind(const HOST_REACH *reach) { return reach != nullptr ? reach->kind : -1; }

// Leaves last_flags alone, so polling here never swallows a change that the callback has yet to
// report.
int32 host_reach_get_flags(HOST_REACH *reach, uint32 *flags) {
  if (reach == nullptr || flags == nullptr) return INVALID_ARGUMENT;
  return _read_flags(reach->kind, flags);
}

int32 host_reach_set_callback(HOST_REACH *reach, HOST_REACH_CALLBACK callback, void *context) {
  if (reach == nullptr) return INVALID_ARGUMENT;
  reach->callback = callback;
  reach->context = context;
  return SUCCESS;
}

int32 host_reach_schedule(HOST_REACH *reach) {
  if (reach == nullptr) return INVALID_ARGUMENT;
  // With the loop down no thread counts as main, so the second question only picks the fitting
  // error.
  if (!host_is_main_thread()) return host_loop_is_up() ? HOST_NOT_MAIN_THREAD : HOST_LOOP_NOT_UP;
  if (reach->scheduled) return SUCCESS;
  reach->scheduled = 1;
  // The starting point for later comparisons: the callback reports changes after this moment, not
  // the state found now.
  reach->last_readable = _read_flags(reach->kind, &reach->last_flags) == SUCCESS ? 1 : 0;
  g_scheduled.push_back(reach);
  _open_netlink();
  return SUCCESS;
}

int32 host_reach_unschedule(HOST_REACH *reach) {
  if (reach == nullptr) return INVALID_ARGUMENT;
  if (!reach->scheduled) return SUCCESS;
  reach->scheduled = 0;
  std::erase(g_scheduled, reach);
  if (g_scheduled.empty()) _close_netlink();
  return SUCCESS;
}

int32 host_reach_recheck(void) {
  // A callback may unschedule or destroy any target: walk a copy and check each again.
  const std::vector<HOST_REACH *> targets = g_scheduled;
  for (HOST_REACH *r : targets) {
    // Compares pointers only, so a target destroyed by an earlier callback is skipped without
    // being read.
    if (std::find(g_scheduled.begin(), g_scheduled.end(), r) == g_scheduled.end()) continue;
    uint32 flags = 0;
    const int32 readable = _read_flags(r->kind, &flags) == SUCCESS ? 1 : 0;
    if (flags == r->last_flags && readable == r->last_readable) continue;
    // Stored before the callback, so a recheck made inside it does not report the same change
    // again, and r is not touched afterwards, when it may be gone.
    r->last_flags = flags;
    r->last_readable = readable;
    if (r->callback != nullptr) r->callback(r, flags, r->context);
  }
  return SUCCESS;
}

// Only sets what the next read will see; scheduled targets hear of it at the next
// host_reach_recheck. The same holds for clearing.
int32 host_reach_override(int32 kind, uint32 flags, BOOL readable) {
  if (kind != HOST_REACH_INTERNET && kind != HOST_REACH_LOCAL_LINK) return INVALID_ARGUMENT;
  g_override[kind] = Override{true, flags, readable != 0};
  return SUCCESS;
}

int32 host_reach_clear_overrides(void) {
  g_override[0] = Override{};
  g_override[1] = Override{};
  return SUCCESS;
}

void host_reach_set_netlink_enabled(BOOL enabled) { g_netlink_enabled = enabled != 0; }

BOOL host_reach_netlink_open(void) { return g_netlink >= 0 ? TRUE : FALSE; }
