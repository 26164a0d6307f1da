// The WiFi transfer screen: the address a computer's browser opens to send files (or a warning
// while WiFi is off) and this run's uploads with their progress or result. The first screen made
// in a process starts the upload service; each upload event and each change of the local WiFi
// reachability reloads the screen. Main thread only.
#pragma once

#include <memory>

#include "host/ui/views/host_bars.h"
#include "host/ui/views/host_table_view.h"

class CorvaneNetwork;
struct tagHOST_NOTE;
class WifiFileInfo;

#define WIFI_SCREEN_TITLE "WIFI传输"
#define WIFI_OFF_WARNING "WIFI无连接，请检查网络设置!"
#define WIFI_UPLOAD_DONE "上传完成"
#define WIFI_UPLOAD_FAILED "上传失败"

enum : uint32 {
  WIFI_SCREEN_BACKGROUND = 0xFF353535u,  // 53, 53, 53
  WIFI_WARNING_COLOR = 0xFFC20202u,      // 194, 2, 2
  WIFI_SECONDARY_COLOR = 0xFF959595u,    // 149, 149, 149
};

class WifiTransportTablViewController : public HostScreenController, public HostTableViewDataSource {
 public:
  WifiTransportTablViewController();
  ~WifiTransportTablViewController() override;
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void backAction();

  int32 numberOfSectionsInTableView(HostTableView *) override { return 2; }
  int32 numberOfRowsInSection(HostTableView *, int32 section) override;
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override;
  float heightForHeaderInSection(HostTableView *, int32) override { return 0.0f; }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;

  HostTableViewCell *tableViewCellHeader(HostTableView *table);
  HostTableViewCell *tableViewCellListNoFile(HostTableView *table);
  HostTableViewCell *tableViewCellListRowFinish(HostTableView *table, WifiFileInfo *info);
  HostTableViewCell *tableViewCellListRowTransing(HostTableView *table, WifiFileInfo *info);

  void wifiReloadCallbackSel();
  void updateCorvaneNetworkState();
  void networkStateRegisterNotify();
  void networkStateStartNotify();
  void networkStateStopNotify();
  void networkStateUnregisterNotify();

  BOOL isWifiEnabled() const { return isWifiEnabled_; }
  HostTableView *tableView() { return table_.get(); }
  HostButton *backButton() const;
  // Reloads since the screen was made.
  int32 reloads() const { return reloads_; }

 private:
  static void corvaneNetworkChanged(void *observer, const struct tagHOST_NOTE *note);
  std::unique_ptr<HostTableView> table_;
  std::unique_ptr<HostImageView> tips_;
  std::unique_ptr<HostToolbar> toolbar_;
  std::unique_ptr<CorvaneNetwork> wifiReach_;
  BOOL isWifiEnabled_ = FALSE;
  int32 reloads_ = 0;
};

// The screen the upload manager reloads now, or NULL.
WifiTransportTablViewController *wifi_screen(void);
