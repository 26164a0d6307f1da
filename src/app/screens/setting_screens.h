// The settings tab: the tab's root list and the screens it opens, each writing its key of the
// settings file the moment the user changes it. Every list screen shares one look (grouped, the
// background picture, 41-point headers, 50-point rows, row labels restyled before showing).
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/ui/window/host_screen_controller.h"
#include "host/ui/views/host_table_view.h"

#define SETTING_VERSION "1.2.1.26"
#define SETTING_HEADER_HEIGHT 41.0f
#define SETTING_ROW_HEIGHT 50.0f

class SettingRootTableViewController : public HostScreenController, public HostTableViewDataSource {
 public:
  SettingRootTableViewController();
  ~SettingRootTableViewController() override;
  HostTableView *tableView() { return table_.get(); }
  void loadView() override;
  void viewDidLoad() override { table_->reloadData(); }

  float heightForHeaderInSection(HostTableView *, int32) override { return SETTING_HEADER_HEIGHT; }
  HOST_VIEW *viewForHeaderInSection(HostTableView *table, int32 section, BOOL *takeOwnership) override;
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) override { return SETTING_ROW_HEIGHT; }
  void willDisplayCell(HostTableView *, HostTableViewCell *cell, HOST_INDEX_PATH) override;
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  void didSelectRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) override {}
  // The first view of the list decides: a label ends black, bold 18, at (10, 0, 300, H), H = 50
  // for one line and its own height otherwise; another view hands on its subviews.
  static BOOL setCellLabelReversly(const std::vector<HOST_VIEW *> &views);

 protected:
  // The shared cell of the list screens: grey, with its label at (40, 4, 280, 37); in a
  // (0, 0, 320, 45) container when asked.
  HostTableViewCell *makeListCell(HOST_INDEX_PATH path, const char *text, BOOL inContainer);
  // The bundle's background picture behind everything.
  static std::string backgroundImagePath();
  std::unique_ptr<HostTableView> table_;
  std::unique_ptr<HostImageView> background_;
  std::vector<std::unique_ptr<HostLabel>> headerLabels_;
};

class SettintTableViewController : public SettingRootTableViewController, public HostAlertViewDelegate {
 public:
  SettintTableViewController();
  void viewDidLoad() override;
  BOOL shouldAutorotateToInterfaceOrientation(int32) override { return TRUE; }
  int32 numberOfSectionsInTableView(HostTableView *) override { return 2; }
  int32 numberOfRowsInSection(HostTableView *, int32) override { return 4; }
  const char *titleForHeaderInSection(HostTableView *, int32 section) override;
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  void didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;

  // Members no row reaches.
  // The log-out confirmation; whichever button, the alert is only forgotten.
  void logOut();
  void alertViewClickedButtonAtIndex(HostAlertView *alert, int32 index) override;
  HostAlertView *logoutAlert() const { return logoutAlert_.get(); }
  void confirmCleanCache();
  // A bundle resource as UTF-8 text; FALSE (nil) when missing.
  static BOOL getStringFromFile(const char *name, std::string *out);
  void popMyselfContrller();
  void switchStatue() {}
  HostButton *cacheConfirmButton() { return &cacheConfirmButton_; }

 private:
  HostButton cacheConfirmButton_;
  std::unique_ptr<HostAlertView> logoutAlert_;
  std::vector<std::unique_ptr<HostAlertView>> spentAlerts_;
};

// A list of rows of which the stored one carries the checkmark; a tap moves it and stores the row.
class SettingCheckListController : public SettingRootTableViewController {
 public:
  SettingCheckListController(const char *key, const char *const *texts, int32 count)
      : key_(key), texts_(texts), count_(count) {}
  void viewDidLoad() override;
  int32 numberOfRowsInSection(HostTableView *, int32) override { return count_; }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  void didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;

 protected:
  // Stores the row (screens may act on it first).
  virtual void chosen(int32 row);
  int32 checked_ = -1;

 private:
  const char *key_;
  const char *const *texts_;
  int32 count_;
};

class PlayerPatternSettingTable : public SettingCheckListController {
 public:
  PlayerPatternSettingTable();
  int32 currentPlayPatern() const { return checked_; }
};

class SortedTypeViewController : public SettingCheckListController {
 public:
  SortedTypeViewController();
  // The local list takes the order at once, then the order is stored.
  void changeSortType(int32 type);
  int32 fileListSortType() const { return checked_; }

 protected:
  void chosen(int32 row) override { changeSortType(row); }
};

class PlayerSubTitleSettingViewController : public SettingRootTableViewController {
 public:
  int32 numberOfRowsInSection(HostTableView *, int32) override { return 5; }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  void didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
};

// A list of rows each with a switch over one key (any nonzero value is on, a missing one too).
class SettingSwitchListController : public SettingRootTableViewController {
 public:
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  HostSwitch *switchAt(int32 row) const;

 protected:
  struct SwitchRow {
    const char *text;
    const char *key;
    float labelX;
  };
  virtual const SwitchRow *switchRows(int32 *count) const = 0;
  void loadSwitchScreen(const char *title);

 private:
  std::vector<HostSwitch *> switches_;
};

class SubtitleLoadSettingViewController : public SettingSwitchListController {
 public:
  void viewDidLoad() override;
  int32 numberOfRowsInSection(HostTableView *, int32) override { return 2; }

 protected:
  const SwitchRow *switchRows(int32 *count) const override;
};

class MultitouchSettingViewController : public SettingSwitchListController {
 public:
  void viewDidLoad() override;
  int32 numberOfRowsInSection(HostTableView *, int32) override { return 1; }
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) override { return 60.0f; }
  HostLabel *hintLabel() { return hint_.get(); }

 protected:
  const SwitchRow *switchRows(int32 *count) const override;

 private:
  std::unique_ptr<HostImageView> logo_;
  std::unique_ptr<HostLabel> hint_;
};

class SubtitlePositionViewController : public SettingRootTableViewController {
 public:
  void viewDidLoad() override;
  int32 numberOfRowsInSection(HostTableView *, int32) override { return 2; }
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override {
    return path.row == 0 ? 280.0f : SETTING_ROW_HEIGHT;
  }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  HostLabel *subtitleLabel() { return subtitleLabel_.get(); }

 private:
  std::unique_ptr<HostLabel> subtitleLabel_;
};

class ReleaseNoteViewController : public HostScreenController {
 public:
  explicit ReleaseNoteViewController(const std::string &contentFilePath) : contentFilePath_(contentFilePath) {}
  void loadView() override;
  void constructContent();
  void backAction() { dismissModalViewControllerAnimated(TRUE); }
  const std::string &contentFilePath() const { return contentFilePath_; }
  HostTextView *textView() { return text_.get(); }

 private:
  std::string contentFilePath_;
  std::unique_ptr<HostImageView> background_;
  std::unique_ptr<HostTextView> text_;
};

// The texts of the screens.
extern const char *const kSettingPlayModeTexts[6];
extern const char *const kSettingSortTexts[3];
extern const char *const kSettingSubtitleMenuTexts[5];
#define SETTING_GESTURE_HINT "提示：\r\n单指向右划，快进15秒 \r\n单指向左划，快退15秒"
