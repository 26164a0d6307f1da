/*
 * Reads the current host facts, sets both WAP addresses to loopback in network byte order and
 * stores them back.
 */
#include "support/wap_guard.h"

#include <arpa/inet.h>

#include "platform/device/device_facts.h"

namespace lumeo_test {

void point_wap_gateway_at_loopback() {
  SD_HOST_FACTS facts;
  sd_get_host_facts(&facts);
  facts._wap_probe_ip = htonl(INADDR_LOOPBACK);
  facts._wap_default_ip = htonl(INADDR_LOOPBACK);
  sd_set_host_facts(&facts);
}

}  // namespace lumeo_test
