// The upload manager: starts the upload server for the WiFi screen, builds the address it shows,
// keeps this run's uploads, and moves each finished file into Documents. Events arrive on the
// server thread; everything the screen and the local list see is delivered on the main thread.
#pragma once

#include <string>

#include "platform/sd_types.h"
#include "upload/http_service.h"

enum WIFI_FILE_STATE : int32 { WIFI_TRANSFERRING = 1, WIFI_DONE = 2, WIFI_FAILED = 3 };

// One upload of the list.
class WifiFileInfo {
 public:
  explicit WifiFileInfo(const t_hnf *hnf);  // init:
  void finish(const t_hnf *hnf);
  void updateRecvedSize(const t_hnf *hnf);
  bool isEqual(const t_hnf *hnf) const;
  std::string getMovieName() const;
  std::string getMovieInfo() const;
  std::string getTransProgress() const;
  int32 getTransState() const { return state; }
  // A finished upload whose file could not be moved.
  void fail();

  t_hnf hnf;
  int32 state;
  uint32 begin;
  uint32 end;
};

// A notification carries its name only.
typedef struct tagWIFI_NOTIFICATION {
  const char *name;
} WIFI_NOTIFICATION;

#define WIFI_COMPLETE_NOTIFICATION "KWifiCompleteNotification"
#define WIFI_RELOAD_NOTIFICATION "WifiReloadNotification"

// The host's cross-thread post: runs fn(arg) on the main thread later, without waiting.
typedef int32 (*wifi_main_post_fn)(void (*fn)(void *arg), void *arg);
typedef void (*wifi_receiver_fn)(void *receiver, const WIFI_NOTIFICATION *note);
typedef void (*wifi_usage_fn)(int32 type, int32 value);

// Seams application start-up fills; each is null until set and null clears it. The post, the
// usage hook and the two folders may be set at any time; the two receiver slots belong to the main
// thread (set, cleared and read there only). Without a post nothing reaches the main thread;
// without both folders the server does not start.
void wifi_set_main_post(wifi_main_post_fn post);
// The application's Documents folder (no trailing "/"); the staging home is its ".config/".
void wifi_set_documents_path(const char *path);
// The application bundle, whose "Resource/" holds the upload pages.
void wifi_set_bundle_path(const char *path);
void wifi_set_file_list(void *receiver, wifi_receiver_fn fn);  // wifiNotifyTransferComplete:
void wifi_set_screen(void *wifiVC, wifi_receiver_fn fn);       // wifiReloadCallbackSel:
void wifi_set_usage_hook(wifi_usage_fn fn);                    // stat_simple_type_value

// The staging folder uploads land in before they move to Documents: "<home>ZRWifi/", home being
// Documents' ".config/". 0, or -1 without a Documents folder or when it does not fit in size bytes.
int32 wifi_get_upload_path(char *path, uint32 size);

int32 wifi_manager_init(void);
int32 wifi_reset_server(void);
// Forgets the uploads listed so far, for a launch that starts over in the same process.
void wifi_manager_forget_uploads(void);
void wifi_manager_lock(void);
void wifi_manager_unlock(void);
// The caller holds the lock.
int32 wifi_manager_get_count(void);
WifiFileInfo *wifi_manager_get_item_by_idx(int32 idx);
// "" while there is no address text (main thread).
const char *wifi_manager_get_url(void);
int32 wifi_url_init(void);
int32 wifi_func_init(void);
// -1 for a null record, and for a completed upload whose file found no name and was removed;
// else 0.
int32 wifi_func_callback_from_server(t_hnf *info);
int32 wifi_manager_add_new(const t_hnf *info);
