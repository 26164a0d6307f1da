// The URL tab: a field to type a video's address and, below it, the addresses played before,
// newest first, at most 20. Return in the field or a tap on a history row records the address,
// reports the play and starts the player with it. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/ui/window/host_screen_controller.h"
#include "host/ui/views/host_table_view.h"
#include "platform/net/media_source.h"
#include "host/ui/views/host_text_field.h"

enum : int32 {
  URL_FIELD_TAG = 10005,
  URL_HISTORY_MAX = 20,
  URL_SHORT_LIMIT = 19,
  URL_SHORT_SIDE = 15,
  URL_ROW_LABEL_WIDTH = 300,
  URL_ROW_FONT_SIZE = 16,
};

#define URL_FIELD_PROMPT "输入视频URL地址"
#define URL_DEFAULT_MOVIE_NAME "defaultMovieName"
#define URL_DELETE_TITLE "删除"
#define URL_MASK_ALPHA 0.6f

// The skinned search field: a magnifier at the left, the prompt beside it, no border. Both
// rects are fixed at creation and answered whatever the bounds.
class SearchTextField : public HostTextField {
 public:
  explicit SearchTextField(const HOST_RECTF &frame);
  HOST_RECTF leftViewRectForBounds(HOST_RECTF) override { return leftViewRect; }
  HOST_RECTF promptRectForBounds(HOST_RECTF) override { return promptRect; }
  HOST_RECTF leftViewRect;
  HOST_RECTF promptRect;
};

class URLTableViewController : public HostScreenController,
                               public HostTableViewDataSource,
                               public HostTextFieldDelegate {
 public:
  URLTableViewController();
  ~URLTableViewController() override;
  void loadView() override;
  void viewDidLoad() override;

  std::unique_ptr<HostButton> constructClearAllButtonOnly();
  // Adds a clear-all button to the view (the bar skin of systems before 5.0).
  void constructClearAllURLHistoryBUtton(HOST_VIEW *view);
  // Plays the address and puts it first in the history; source is its record as decided where it
  // entered (null: typed here, decided by the play).
  void playByURL(const std::string &url, const MEDIA_SOURCE *source = nullptr);
  void initHistoryItems();
  void reloadHistoryItems();
  void clearAllURLHistory();
  // The shortened text: a password in the address shows as "***", then fewer than 19 characters
  // show whole, longer ones as the first 15, "......" and the last 15 (characters, not bytes).
  static std::string makeLongTextReadble(const std::string &text);
  // A history row's text: the address whole (its password masked) when it fits the row's label,
  // else shortened.
  static std::string historyRowText(const std::string &url);
  static std::string maskPassword(const std::string &url);
  void backgroundTap();

  const std::vector<std::string> &urlHistoryItems() const { return urlHistoryItems_; }
  HostTableView *tableView() { return table_.get(); }
  HostControl *topMaskVIew() { return mask_.get(); }
  // The field in row 0, found by its tag; NULL while row 0 is out of sight.
  SearchTextField *urlField() const;
  HostButton *clearAllButton() { return clearButton_.get(); }

  int32 numberOfRowsInSection(HostTableView *, int32) override;
  float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override { return path.row == 0 ? 45.0f : 49.0f; }
  HostTableViewCell *cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  void didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) override;
  BOOL canEditRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) override { return path.row > 0 ? TRUE : FALSE; }
  const char *titleForDeleteConfirmationButtonForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) override {
    return URL_DELETE_TITLE;
  }
  void commitEditingStyleDelete(HostTableView *table, HOST_INDEX_PATH path) override;

  void textFieldDidBeginEditing(HostTextField *) override;
  BOOL textFieldShouldReturn(HostTextField *field) override;
  void textFieldDidEndEditing(HostTextField *) override;

 private:
  void constructTopMaskView();
  std::vector<std::string> sortURLs(const std::string &first);
  std::vector<std::string> urlHistoryItems_;
  std::unique_ptr<HostTableView> table_;
  std::unique_ptr<HostControl> mask_;
  std::unique_ptr<HostButton> clearButton_;
  std::vector<std::unique_ptr<HostButton>> skinButtons_;
};
