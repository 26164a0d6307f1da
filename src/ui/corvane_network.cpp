// Reachability status rules over the host's reachability targets.
#include "ui/corvane_network.h"

#include <arpa/inet.h>

#include "host/core/host_notify.h"
#include "platform/sd_errcode.h"

namespace {

// Turns the host's reachability flags into one of three states and announces changes. The
// factories wrap a host reference made from a name or an address; startNotifier then schedules it,
// and each callback posts a notification with the object as sender. The notification carries no
// status, so a listener asks currentCorvaneNetworkStatus, which queries the flags afresh.
void _changed(HOST_REACH *, uint32, void *context) {
  host_nc_post(kNetworkReachabilityChangedNotification, context, nullptr);
}

}  // namespace

CorvaneNetwork *CorvaneNetwork::corvaneNetworkWithHostName(const char *host_name) {
  HOST_REACH *reach = nullptr;
  if (host_reach_create_with_name(host_name, &reach) != SUCCESS) return nullptr;
  return new CorvaneNetwork(reach);
}

CorvaneNetwork *CorvaneNetwork::corvaneNetworkWithAddress(uint32 ipv4) {
  HOST_REACH *reach = nullptr;
  if (host_reach_create_with_address(ipv4, &reach) != SUCCESS) return nullptr;
  return new CorvaneNetwork(reach);
}

CorvaneNetwork *CorvaneNetwork::corvaneNetworkForInternetConnection() { return corvaneNetworkWithAddress(0); }

CorvaneNetwork *CorvaneNetwork::corvaneNetworkForLocalWiFi() {
  // htonl puts the address into network byte order whatever the byte order of the machine.
  CorvaneNetwork *n = corvaneNetworkWithAddress(htonl(0xA9FE0000u));
  if (n != nullptr) n->localWiFiRef_ = TRUE;
  return n;
}

CorvaneNetwork::~CorvaneNetwork() {
  // Unscheduling comes before the release because the callback holds this object as its bare
  // context pointer.
  stopNotifier();
  if (corvaneNetworkRef_ != nullptr) host_reach_destroy(corvaneNetworkRef_);
}

BOOL CorvaneNetwork::startNotifier() {
  if (host_reach_set_callback(corvaneNetworkRef_, _changed, this) != SUCCESS) return FALSE;
  return host_reach_schedule(corvaneNetworkRef_) == SUCCESS ? TRUE : FALSE;
}

void CorvaneNetwork::stopNotifier() {
  if (corvaneNetworkRef_ != nullptr) host_reach_unschedule(corvaneNetworkRef_);
}

int32 CorvaneNetwork::localWiFiStatusForFlags(uint32 flags) const {
  const uint32 both = HOST_REACH_REACHABLE | HOST_REACH_IS_DIRECT;
  return (flags & both) == both ? REACHABLE_VIA_WIFI : NOT_REACHABLE;
}

int32 CorvaneNetwork::networkStatusForFlags(uint32 flags) const {
  if ((flags & HOST_REACH_REACHABLE) == 0) return NOT_REACHABLE;
  // Tested before the connection bits, so a WWAN link that still needs a connection is reported as
  // WWAN.
  if (flags & HOST_REACH_IS_WWAN) return REACHABLE_VIA_WWAN;
  if ((flags & HOST_REACH_CONNECTION_REQUIRED) == 0) return REACHABLE_VIA_WIFI;
  // A connection that comes up by itself counts as present: reachable + required + on demand gives
  // WiFi, but adding the intervention flag gives NOT_REACHABLE.
  if ((flags & (HOST_REACH_CONNECTION_ON_DEMAND | HOST_REACH_CONNECTION_ON_TRAFFIC)) != 0 &&
      (flags & HOST_REACH_INTERVENTION_REQUIRED) == 0) {
    return REACHABLE_VIA_WIFI;
  }
  return NOT_REACHABLE;
}

BOOL CorvaneNetwork::connectionRequired() {
  uint32 flags = 0;
  if (host_reach_get_flags(corvaneNetworkRef_, &flags) != SUCCESS) return FALSE;
  return (flags & HOST_REACH_CONNECTION_REQUIRED) ? TRUE : FALSE;
}

int32 CorvaneNetwork::currentCorvaneNetworkStatus() {
  uint32 flags = 0;
  // A failed query reads as no network, not as an error.
  if (host_reach_get_flags(corvaneNetworkRef_, &flags) != SUCCESS) return NOT_REACHABLE;
  return localWiFiRef_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}
