// Reachability of the internet or the local WiFi link, reported through the notification centre
// as "kNetworkReachabilityChangedNotification" with the object as sender.
#pragma once

#include "host/core/host_reach.h"
#include "platform/sd_types.h"

#define kNetworkReachabilityChangedNotification "kNetworkReachabilityChangedNotification"

enum : int32 {
  NOT_REACHABLE = 0,
  REACHABLE_VIA_WIFI = 1,
  REACHABLE_VIA_WWAN = 2,
};

class CorvaneNetwork {
 public:
  // Each gives a new object, or NULL when no reachability reference can be made.
  static CorvaneNetwork *corvaneNetworkWithHostName(const char *host_name);
  static CorvaneNetwork *corvaneNetworkWithAddress(uint32 ipv4);
  static CorvaneNetwork *corvaneNetworkForInternetConnection();
  static CorvaneNetwork *corvaneNetworkForLocalWiFi();
  ~CorvaneNetwork();  // stops the notifier and releases the reference
  CorvaneNetwork(const CorvaneNetwork &) = delete;
  CorvaneNetwork &operator=(const CorvaneNetwork &) = delete;

  BOOL startNotifier();
  void stopNotifier();
  int32 localWiFiStatusForFlags(uint32 flags) const;
  int32 networkStatusForFlags(uint32 flags) const;
  BOOL connectionRequired();
  int32 currentCorvaneNetworkStatus();
  BOOL localWiFiRef() const { return localWiFiRef_; }

 private:
  explicit CorvaneNetwork(HOST_REACH *reach) : corvaneNetworkRef_(reach) {}
  BOOL localWiFiRef_ = FALSE;
  HOST_REACH *corvaneNetworkRef_ = nullptr;
};
