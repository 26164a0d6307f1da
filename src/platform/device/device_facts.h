// Facts about the device and the engine that requests carry: version texts and product constants,
// model, system version, name, hardware class and screen size. The host fills the settable record
// at launch (tests set it directly); each fact is read from it once and cached.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  SD_FACT_TEXT_SIZE = 64,
  SD_MAX_INTERFACES = 16,
  SD_ORIENTATION_PORTRAIT = 1,
  SD_ORIENTATION_PORTRAIT_UPSIDE_DOWN = 2,
  SD_ORIENTATION_LANDSCAPE_LEFT = 3,
  SD_ORIENTATION_LANDSCAPE_RIGHT = 4,
};

enum : uint32 {
  SD_PRODUCT_FLAG = 0x10000000,
  SD_PRODUCT_ID = 339967,
  SD_HARDWARE_CLASS_MEMORY = 300000000,
};

// The emulated phone the record describes until the host fills it.
#define SD_DEFAULT_MODEL "iPhone3,1"
#define SD_DEFAULT_OS_VERSION "5.1"

// One network interface as the host sees it. flags are the system's IFF_* bits.
typedef struct tagSD_NET_INTERFACE {
  char _name[16];
  uint32 _flags;
  uint32 _ipv4;      // network order; 0 when it has none
  uint8 _mac[6];
  uint8 _has_mac;
  uint8 _default_route;  // the interface that carries the default route plays "en0"
} SD_NET_INTERFACE;

// Fills up to room interfaces, the default-route one first; gives the count.
typedef int32 (*sd_list_interfaces_fn)(SD_NET_INTERFACE *out, int32 room, int32 *count);
// 1 when the host has a default route.
typedef int32 (*sd_default_route_fn)(void);

typedef struct tagSD_HOST_FACTS {
  char _model[SD_FACT_TEXT_SIZE];
  char _os_version[SD_FACT_TEXT_SIZE];
  char _device_name[SD_FACT_TEXT_SIZE];
  uint64 _physical_memory;
  int32 _screen_width_pt;
  int32 _screen_height_pt;
  int32 _screen_scale;
  int32 _status_bar_pt;
  int32 _orientation;
  // The WAP gateway of mobile networks: the address probed, the one used when the probe fails.
  uint32 _wap_probe_ip;
  uint32 _wap_default_ip;
  uint16 _wap_port;
  sd_list_interfaces_fn _list_interfaces;
  sd_default_route_fn _has_default_route;
  // 1 when the host has a hardware H.264 reader behind its asset reader (none on Linux).
  int32 _hardware_h264_reader;
} SD_HOST_FACTS;

// The record as it stands (a copy) and its replacement. Setting it does not drop cached facts.
void sd_get_host_facts(SD_HOST_FACTS *out);
void sd_set_host_facts(const SD_HOST_FACTS *facts);
// Forgets every cached fact (version suffix, partner id and network state stay).
void sd_reset_fact_caches(void);

int32 set_ec_version(const char *suffix);
int32 get_version(char *buffer, int32 length);
uint32 get_product_flag(void);
uint32 get_product_id(void);
int32 set_partner_id(int32 id);
int32 get_partner_id(char *buffer, int32 length);

int32 sd_get_os(char *buffer, int32 length);
int32 sd_get_device_name(char *buffer, int32 length);
int32 sd_get_hardware_version(char *buffer, int32 length);
const char *sd_get_os_version(void);
int32 sd_get_screen_size(int32 *width, int32 *height);
int32 sd_is_ipad3(void);
// Test seam: 0 or 1 answers sd_is_ipad3 from now on; -1 asks the system again.
void sd_set_ipad3_override(int32 value);
