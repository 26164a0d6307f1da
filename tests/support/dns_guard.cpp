/*
 * Parses dotted IPv4 addresses directly and passes a name to getaddrinfo only after finding it in
 * /etc/hosts; other names fail with no lookup.
 */
#include "support/dns_guard.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/loop/dns_reactor.h"
#include "platform/sd_errcode.h"

namespace lumeo_test {

int32 resolve_local_names_only(const char *host, uint32 *address) {
  in_addr a;
  if (inet_pton(AF_INET, host, &a) == 1) {
    *address = a.s_addr;
    return SUCCESS;
  }
  std::ifstream hosts("/etc/hosts");
  for (std::string line; std::getline(hosts, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string ip, name;
    // Skips blank lines and IPv6 entries, so a name listed only beside ::1 is refused.
    if (!(words >> ip) || inet_pton(AF_INET, ip.c_str(), &a) != 1) continue;
    while (words >> name) {
      if (name == host) return dns_resolve_getaddrinfo(host, address);
    }
  }
  return DNS_LOOKUP_FAILED;
}

void resolve_only_local_names() { dns_reactor_set_resolver(resolve_local_names_only); }

}  // namespace lumeo_test
