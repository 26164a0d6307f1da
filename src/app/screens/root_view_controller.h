// The native root view's controller: made by the first show_root_view and kept by the delegate
// for the process's life. Its view holds a tab bar controller of three navigation stacks (the
// local videos list, the URL screen, the settings), skinned by six tab pictures over the tab bar;
// the portable code reaches the files through its list. Main thread only.
#pragma once

#include <map>
#include <memory>

#include "host/ui/views/host_bars.h"

class FileListViewController;
class URLTableViewController;
class SettintTableViewController;

enum : int32 {
  ROOT_NAV_SKIN_TAG = 10001,
  ROOT_TAB_COUNT = 3,
};

class RootViewController : public HostScreenController,
                           public HostNavigationDelegate,
                           public HostTabBarControllerDelegate {
 public:
  RootViewController();
  ~RootViewController() override;

  FileListViewController *fileListViewController() const { return fileListViewController_.get(); }
  URLTableViewController *urlTableViewController() const { return urlTableViewController_.get(); }
  SettintTableViewController *settingTable() const { return settingTable_.get(); }
  HostTabBarController *tabBarController() const { return tabBarController_.get(); }

  void loadView() override;
  void viewWillAppear(BOOL animated) override;
  void initUniversalNavgationBar();
  void constructTabImage();
  // The selected picture shows exactly when isSelect is set, the normal one exactly when not.
  static void setTabSelect(HostImageView *select, HostImageView *unSelect, BOOL isSelect);
  void changeNavgationBar(HostNavigationController *navigation);

  void didSelectViewController(HostTabBarController *tabs, HostScreenController *controller) override;
  void willShowViewController(HostNavigationController *navigation, HostScreenController *controller,
                              BOOL animated) override;

  // The tab pictures: tab i's normal (down = FALSE) or selected one.
  HostImageView *tabImage(int32 tab, BOOL down) const;

 private:
  std::unique_ptr<FileListViewController> fileListViewController_;
  std::unique_ptr<URLTableViewController> urlTableViewController_;
  std::unique_ptr<SettintTableViewController> settingTable_;
  std::unique_ptr<HostTabBarController> tabBarController_;
  std::unique_ptr<HostImageView> tabs_[ROOT_TAB_COUNT][2];
  // The bar skin of each navigation stack on systems before 5.0.
  struct NavSkin {
    std::unique_ptr<HostPlainView> view;
    std::unique_ptr<HostImageView> picture;
  };
  std::map<HostNavigationController *, NavSkin> skins_;
};

// Portrait, the root controller made once and kept by the delegate, the media-information worker
// started.
int32 show_root_view(void);
// The local list in its current order (the order before a search while results show); texts
// stay valid until the next rescan. An unknown path gives 2147483647.
int32 get_file_list_count(void);
const char *get_file_list_item__full_path_by_index(int32 index);
const char *get_file_list_item_name_by_index(int32 index);
int32 get_file_list_index_by_path(const char *path);

// The running delegate's controller, or NULL before the first show_root_view.
RootViewController *root_view_controller(void);
// The delegate's release of its controller.
void root_view_controller_destroy(void *controller);
// TRUE on system version 5.0 and later.
BOOL root_system_5_or_later(void);
