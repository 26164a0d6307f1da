// Linux stand-ins for the phone's device facts: uname and gethostname for the texts, sysinfo for
// the memory, getifaddrs and the kernel's route table for the interfaces.
#include "host/core/host_facts.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

// The system version the application is told it runs on.
constexpr const char *kEmulatedSystemVersion = "5.1";

// Gathers the machine's texts, memory size and network state into one platform record, which also
// carries the interface and default-route functions as callbacks. Listing folds the entries of
// getifaddrs, one per address, into one record per interface name, then orders them with the help
// of the route table. The same route lookup answers whether a default route exists at all.
SD_NET_INTERFACE *_find_or_add(SD_NET_INTERFACE *list, int32 room, int32 *count, const char *name) {
  for (int32 i = 0; i < *count; ++i) {
    if (sd_strcmp(list[i]._name, name) == 0) return &list[i];
  }
  // A full list refuses new names only; names already in it are still found above and go on being
  // filled.
  if (*count >= room) return nullptr;
  SD_NET_INTERFACE *iface = &list[(*count)++];
  *iface = {};
  sd_strncpy(iface->_name, name, sizeof(iface->_name) - 1);
  return iface;
}

}  // namespace

int32 host_default_route_interface(char *name, int32 size) {
  FILE *routes = fopen("/proc/net/route", "re");
  if (routes == nullptr) return -1;
  char line[256];
  int32 ret = -1;
  if (fgets(line, sizeof(line), routes) != nullptr) {  // the heading
    while (fgets(line, sizeof(line), routes) != nullptr) {
      char iface[IF_NAMESIZE + 1] = "";
      unsigned long destination = 1, mask = 1;
      unsigned flags = 0;
      // Starred fields are skipped and not counted, so 4 means name, destination, flags and mask
      // were all read. The width 16 leaves room for the terminator in iface.
      if (sscanf(line, "%16s %lx %*x %x %*d %*d %*d %lx", iface, &destination, &flags, &mask) != 4) continue;
      // Both must be zero: destination 0 with a nonzero mask covers just part of the address
      // range. The first match wins; metrics are not compared.
      if (destination == 0 && mask == 0 && (flags & RTF_UP) != 0) {
        sd_strncpy(name, iface, size - 1);
        name[size - 1] = '\0';
        ret = SUCCESS;
        break;
      }
    }
  }
  fclose(routes);
  return ret;
}

int32 host_has_default_route(void) {
  char name[IF_NAMESIZE + 1];
  return host_default_route_interface(name, sizeof(name)) == SUCCESS ? 1 : 0;
}

int32 host_list_interfaces(SD_NET_INTERFACE *out, int32 room, int32 *count) {
  *count = 0;
  struct ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) return -1;
  // Collected in a scratch array first, because the output order depends on the route and one
  // interface may be spread over several entries.
  SD_NET_INTERFACE found[SD_MAX_INTERFACES * 2];
  int32 found_count = 0;
  const int32 found_room = static_cast<int32>(sizeof(found) / sizeof(found[0]));
  for (struct ifaddrs *it = all; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr || it->ifa_addr == nullptr) continue;
    SD_NET_INTERFACE *iface = _find_or_add(found, found_room, &found_count, it->ifa_name);
    if (iface == nullptr) continue;
    iface->_flags = it->ifa_flags;
    // The first IPv4 address is kept and later ones are ignored; it stays in network byte order.
    if (it->ifa_addr->sa_family == AF_INET && iface->_ipv4 == 0) {
      iface->_ipv4 = reinterpret_cast<struct sockaddr_in *>(it->ifa_addr)->sin_addr.s_addr;
    } else if (it->ifa_addr->sa_family == AF_PACKET) {
      const struct sockaddr_ll *link = reinterpret_cast<struct sockaddr_ll *>(it->ifa_addr);
      if (link->sll_halen == 6) {
        sd_memcpy(iface->_mac, link->sll_addr, 6);
        iface->_has_mac = 1;
      }
    }
  }
  freeifaddrs(all);

  // Stays empty when there is no default route; then the first pass matches nothing and the second
  // lists whatever is up.
  char route_name[IF_NAMESIZE + 1] = "";
  host_default_route_interface(route_name, sizeof(route_name));
  // The default-route interface plays the phone's WiFi interface; interfaces that are down (a
  // host may list an idle ifb0 before eth0) are left out.
  for (int32 pass = 0; pass < 2; ++pass) {
    // Pass 0 takes the route's interface, pass 1 the rest: lo and eth0, both up with the route on
    // eth0, come out as eth0, lo.
    for (int32 i = 0; i < found_count && *count < room; ++i) {
      bool is_route = route_name[0] != '\0' && sd_strcmp(found[i]._name, route_name) == 0;
      if (pass == 0 && is_route) {
        found[i]._default_route = 1;
        out[(*count)++] = found[i];
      } else if (pass == 1 && !is_route && (found[i]._flags & IFF_UP) != 0) {
        out[(*count)++] = found[i];
      }
    }
  }
  return SUCCESS;
}

int32 host_fill_device_facts(void) {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  struct utsname name;
  if (uname(&name) == 0) sd_strncpy(facts._model, name.machine, SD_FACT_TEXT_SIZE - 1);
  sd_strncpy(facts._os_version, kEmulatedSystemVersion, SD_FACT_TEXT_SIZE - 1);
  if (gethostname(facts._device_name, SD_FACT_TEXT_SIZE - 1) != 0) facts._device_name[0] = '\0';
  // gethostname may leave a truncated name without a terminator.
  facts._device_name[SD_FACT_TEXT_SIZE - 1] = '\0';
  struct sysinfo info;
  // totalram counts units of mem_unit bytes; widening it first keeps the product in 64 bits.
  if (sysinfo(&info) == 0) facts._physical_memory = static_cast<uint64>(info.totalram) * info.mem_unit;
  facts._list_interfaces = host_list_interfaces;
  facts._has_default_route = host_has_default_route;
  sd_set_host_facts(&facts);
  return SUCCESS;
}
