// The local videos list's screen: the table over the model, the search field in the first row,
// a cell of its own per file, the letter headers and index, the no-file hint and the WiFi button.
#include "app/screens/file_list_view_controller.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/screens/orvel_utility.h"
#include "app/screens/root_view_controller.h"
#include "app/screens/wifi_transport_view_controller.h"
#include "host/core/host_loop.h"
#include "host/core/host_notify.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"

namespace {

// Builds the list's views, fills its cells and keeps the table in step with the sort order and the
// search. Row 0 of section 0 holds the search field; files follow from row 1 in the flat orders,
// or in letter sections from 1 in the alphabetical order. Cells go up at once with a default
// picture, and the thumbnail and media line are replaced when the worker's picture or a media note
// arrives, matched by cell view and tag. loadView registers the image sink, observer and data
// source, and releaseViews must undo them before the views go.
enum : int32 { THUMBNAIL_TAG = 10007, THUMBNAIL_60_TAG = 10008 };

constexpr uint32 kGrey = 0xFF808080u;
const HOST_RECTF kSearchFieldFrame{10, 9, 310, 36};

// Gives null for a view that is not a table cell, which the callers take as nothing to update.
HostTableViewCell *_cell_of(HOST_VIEW *view) { return dynamic_cast<HostTableViewCell *>(HostControl::ofView(view)); }

const HOST_RECTF kThumbnailCell{0, 0, 100, 70};

// The picture as large as fits in the cell with its shape kept, centred.
HOST_RECTF _fitted(const HOST_RECTF &cell, const SD_BITMAP *image) {
  if (image == nullptr || image->width <= 0 || image->height <= 0) return cell;
  // The smaller scale wins, so neither side overflows, and a small picture is enlarged. For
  // 1280x720 in 100x70 the scales are 0.078 and 0.097: the picture becomes 100x56 and sits 7
  // points down. A missing or zero-sized picture has taken the whole cell above.
  const float s = std::min(cell.width / static_cast<float>(image->width), cell.height / static_cast<float>(image->height));
  const float w = std::round(image->width * s), h = std::round(image->height * s);
  return HOST_RECTF{cell.x + std::floor((cell.width - w) / 2), cell.y + std::floor((cell.height - h) / 2), w, h};
}

// The worker's picture replaces the default picture of the cell that asked for it.
void _show_thumbnail(HOST_VIEW *cell_view, const SD_BITMAP *image) {
  HostTableViewCell *cell = _cell_of(cell_view);
  if (cell == nullptr) return;
  auto *thumb = dynamic_cast<HostImageView *>(host_control_with_tag(cell->contentView(), THUMBNAIL_TAG));
  if (thumb == nullptr) return;
  const HOST_RECTF frame = _fitted(kThumbnailCell, image);
  host_view_set_frame_f(thumb->view(), &frame);
  thumb->setImageBitmap(image);
}

std::string _upper_extension(const std::string &path) {
  std::string ext = file_item_extension(path);
  // toupper is undefined for negative values, which a plain char may hold in a non-ASCII name,
  // hence the unsigned cast.
  for (char &c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

void _animate_field(SearchTextField *field) {
  if (field == nullptr) return;
  host_view_set_frame_f(field->view(), &kSearchFieldFrame);
  field->layoutField();
}

}  // namespace

void FileListViewController::loadView() {
  const HOST_RECTF all{0, 0, 320, 367};
  HOST_VIEW *v = nullptr;
  host_view_create_f(&all, &v);
  setView(v);
  table_ = std::make_unique<HostTableView>(all, HOST_TABLE_PLAIN);
  table_->setDataSource(this);
  host_view_add_subview(v, table_->view());
  setTitle(FILE_LIST_TITLE);
  // The sink is a plain function without a list argument, so _show_thumbnail works from the cell
  // view alone.
  file_item_set_image_sink(_show_thumbnail);
  host_nc_add_observer(this, &FileListViewController::mediaInfoNote, MEDIA_INFO_AVAILABLE_NOTIFICATION, nullptr);
  if (root_system_5_or_later()) {
    wifiButton_ = constructWifiButton();
    setRightBarButton(wifiButton_.get());
  }
  tapGestureRecognizer_ = std::make_unique<HostTapGestureRecognizer>([this](HostTapGestureRecognizer *) { backgroundTap(); });
  // Outside a search, taps must still reach the rows, so the recognizer starts without swallowing
  // touches. textFieldShouldBeginEditing turns that on.
  tapGestureRecognizer_->setCancelsTouchesInView(FALSE);
  tapGestureRecognizer_->setView(v);
  table_->reloadData();
  showNoFileHint();
}

void FileListViewController::releaseViews() {
  // Notes and the timer call back with this list as their target, so both are stopped before the
  // views they use are dropped.
  host_nc_remove_observer(this, nullptr, nullptr);
  if (keyboardTimer_ != nullptr) host_timer_invalidate(keyboardTimer_);
  keyboardTimer_ = nullptr;
  if (searchTextField_ != nullptr) searchTextField_->setDelegate(nullptr);
  // table_ is made in loadView just before the sink is set, so a null table means this list has no
  // sink to clear.
  if (table_ != nullptr) {
    file_item_set_image_sink(nullptr);
    table_->setDataSource(nullptr);
  }
  tapGestureRecognizer_.reset();
  wifiAlert_.reset();
  table_.reset();
  cellFacts_.clear();
  headers_.clear();
  noFileHontView_.reset();
  noFileHintParts_.clear();
  // The bar was given a bare pointer to the button, so it is cleared before the button is
  // destroyed.
  setRightBarButton(nullptr);
  wifiButton_.reset();
  skinWifiButtons_.clear();
}

// Search field.

void FileListViewController::createSearchTextField(HostTableViewCell *cell) {
  // The cell owns what it adopts, and the pointers here are borrowed. The background is added
  // first so that it lies under the field.
  auto *bg = cell->adopt(OrvelUtility::getScaleImageView("searchBg.png", "filelist", HOST_RECTF{0, 0, 320, 45}));
  host_view_add_subview(cell->contentView(), bg->view());
  auto *field = cell->adopt(std::make_unique<SearchTextField>(kSearchFieldFrame));
  field->setDelegate(this);
  field->setAdjustsFontSizeToFitWidth(TRUE);
  field->setPrompt(FILE_LIST_SEARCH_PROMPT);
  host_view_add_subview(cell->contentView(), field->view());
  // The observer is tied to one field as sender. When a new search cell is built, the old field's
  // registration goes before searchTextField_ moves on.
  if (searchTextField_ != nullptr) host_nc_remove_observer(this, HOST_TEXT_DID_CHANGE_NOTIFICATION, searchTextField_);
  host_nc_add_observer(this, &FileListViewController::textDidChange, HOST_TEXT_DID_CHANGE_NOTIFICATION, field);
  searchTextField_ = field;
  searchTextFieldCell_ = cell;
}

void FileListViewController::textDidChange(void *observer, const tagHOST_NOTE *note) {
  auto *list = static_cast<FileListViewController *>(observer);
  auto *field = static_cast<SearchTextField *>(note->sender);
  const std::string text = field->text();
  // The search runs first, even for empty text. Emptying the field then also closes the keyboard
  // and brings the navigation bar back.
  list->textFieldDidChanged(text.c_str());
  if (text.empty()) list->keyboardHiddenAction();
}

BOOL FileListViewController::textFieldShouldBeginEditing(HostTextField *) {
  if (HostNavigationController *nav = navigationController()) nav->setNavigationBarHidden(TRUE, TRUE);
  _animate_field(searchTextField_);
  // While the user types, a tap on the table should end the typing and not also select the row
  // under it, so the recognizer now cancels the touches.
  if (tapGestureRecognizer_ != nullptr) tapGestureRecognizer_->setCancelsTouchesInView(TRUE);
  // The flag changes before the index titles are reloaded, so code asked for the titles sees the
  // new state. textFieldDidEndEditing keeps the same order.
  searchEditing_ = TRUE;
  if (table_ != nullptr) table_->reloadSectionIndexTitles();
  return TRUE;
}

BOOL FileListViewController::textFieldShouldReturn(HostTextField *) {
  // Return leaves the search order for the one in use before it, so the results are not kept.
  if (sortType_ == FILE_LIST_SORT_SEARCH) setSortType(preSortType_);
  keyboardHiddenAction();
  return TRUE;
}

void FileListViewController::textFieldDidEndEditing(HostTextField *) {
  searchEditing_ = FALSE;
  if (table_ != nullptr) table_->reloadSectionIndexTitles();
  // An earlier timer is stopped first, so keyboardTimer_ stands for the one still pending. The
  // delay keeps taps swallowed for a moment after editing ends, so the tap that closed the
  // keyboard does not also pick a row.
  if (keyboardTimer_ != nullptr) host_timer_invalidate(keyboardTimer_);
  keyboardTimer_ = nullptr;
  host_timer_create(FILE_LIST_KEYBOARD_DELAY_S, this, &FileListViewController::keyboardTimerFired, nullptr, &keyboardTimer_);
}

void FileListViewController::keyboardTimerFired(HOST_TIMER *timer, void *target, void *) {
  host_timer_invalidate(timer);
  auto *list = static_cast<FileListViewController *>(target);
  // The handle is cleared just when it is still this timer's, so a newer timer stays reachable for
  // releaseViews to stop.
  if (list->keyboardTimer_ == timer) list->keyboardTimer_ = nullptr;
  if (list->tapGestureRecognizer_ != nullptr) list->tapGestureRecognizer_->setCancelsTouchesInView(FALSE);
}

void FileListViewController::keyboardHiddenAction() {
  if (HostNavigationController *nav = navigationController()) nav->setNavigationBarHidden(FALSE, TRUE);
  _animate_field(searchTextField_);
  // The isEditing test makes this harmless when the keyboard is already down, as after text is
  // cleared without focus.
  if (searchTextField_ != nullptr && searchTextField_->isEditing()) searchTextField_->resignFirstResponder();
}

void FileListViewController::backgroundTap() {
  // A search that found nothing is given up on a tap. One with results stays, so the user can
  // close the keyboard and then choose a row.
  if (sortType_ == FILE_LIST_SORT_SEARCH && currentResults().empty()) setSortType(preSortType_);
  if (searchTextField_ != nullptr && searchTextField_->isEditing()) keyboardHiddenAction();
}

// The table follows the order.

void FileListViewController::sortTypeChanged(int32 from, int32 to) {
  if (table_ == nullptr) return;
  const int32 results = static_cast<int32>(currentResults().size());
  // File rows start at 1 because row 0 is the search field: a count of 3 gives rows 1, 2 and 3.
  auto rows = [](int32 count) {
    std::vector<HOST_INDEX_PATH> paths;
    for (int32 r = 1; r <= count; ++r) paths.push_back(HOST_INDEX_PATH{0, r});
    return paths;
  };
  // Going into or staying in a search changes just the file rows, so the search field's own row is
  // left alone while the user types. Leaving the search reloads the whole table.
  if (to != FILE_LIST_SORT_SEARCH) {
    table_->reloadData();
  } else if (from == FILE_LIST_SORT_ALPHA) {
    std::vector<int32> sections;
    // The letter sections start at 1 and go as a whole, while section 0 stays and takes the
    // results.
    for (int32 s = 1; s <= FILE_LIST_KEY_COUNT; ++s) sections.push_back(s);
    table_->updateBlock(sections, {}, rows(results));
  } else if (from == FILE_LIST_SORT_DATE || from == FILE_LIST_SORT_SIZE) {
    table_->updateBlock({}, rows(static_cast<int32>(orderArray(from).size())), rows(results));
  } else if (from == FILE_LIST_SORT_SEARCH) {
    // The rows to remove are counted from the previous search and the rows to add from the new
    // one. Going from 5 results to 2 removes rows 1 to 5 and inserts rows 1 and 2. A wrong
    // previous count would name rows the table does not have.
    table_->updateBlock({}, rows(previousSearchResultCount_), rows(results));
  } else {
    table_->reloadData();
  }
}

// Cells.

HostTableViewCell *FileListViewController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  if (path.section == 0 && path.row == 0) {
    // The search field lives in this cell, so the pooled one is used again as it is, with its
    // text; a new one is built when the pool has none.
    HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier("cellIdentifier searchField");
    if (cell != nullptr) return cell;
    cell = new HostTableViewCell("cellIdentifier searchField");
    cell->setSelectionStyle(HOST_CELL_SELECTION_NONE);
    createSearchTextField(cell);
    return cell;
  }
  const FILE_ITEM item = itemAtIndexPath(path.section, path.row);
  if (item == nullptr) return nullptr;
  HostTableViewCell *cell = nullptr;
  if (sortType_ != FILE_LIST_SORT_SEARCH) {
    // The path is part of the identifier, so a pooled cell can come back just for its own file and
    // needs no refilling while the file's facts are unchanged.
    const std::string identifier = "cellIdentifier filePath = " + item->fileFullPath;
    cell = table->dequeueReusableCellWithIdentifier(identifier);
    // A cell built before its file changed shows the old size, duration and picture: it goes.
    auto built = cellFacts_.find(item->fileFullPath);
    if (cell != nullptr && built != cellFacts_.end() && built->second == file_list_facts(*item)) return cell;
    // A dequeued cell belongs to this method until it is returned, so a stale one is deleted here;
    // with none in the pool, the delete does nothing. The facts recorded below are what the next
    // request compares with.
    delete cell;
    cell = new HostTableViewCell(identifier);
    cellFacts_[item->fileFullPath] = file_list_facts(*item);
  } else {
    // Result cells are made afresh: the spent ones go rather than pile up.
    delete table->dequeueReusableCellWithIdentifier("cellIdentifier searchItem");
    cell = new HostTableViewCell("cellIdentifier searchItem");
  }
  createNomalFileItemCell(item, cell);
  return cell;
}

void FileListViewController::createNomalFileItemCell(const FILE_ITEM &item, HostTableViewCell *cell) {
  auto *name = cell->adopt(std::make_unique<HostLabel>(HOST_RECTF{110, 12, 185, 18}));
  name->setFont(host_bold_system_font(18));
  name->setText(item->fileNameOnly_hanzi);
  host_view_add_subview(cell->contentView(), name->view());
  // The order matters from here to getThumbNail. The item must know its cell, and the default
  // picture must be in place with its tag, before a picture is asked for, or a quick answer would
  // find nothing to replace.
  item->setThumbNailUser(cell->view());
  auto *thumb = cell->adopt(OrvelUtility::getScaleImageView("defaultVideo.png", "filelist", kThumbnailCell));
  thumb->setTag(THUMBNAIL_TAG);
  host_view_add_subview(cell->contentView(), thumb->view());
  item->getThumbNail();
  constructMediaInfoLabel(item.get(), cell);
  if (item->isHaveSRTFile) {
    auto *mark = cell->adopt(OrvelUtility::getScaleImageView("subtitleTag.png", "filelist", HOST_RECTF{285, 5, 18, 18}));
    host_view_add_subview(cell->contentView(), mark->view());
  }
}

// Steps 3 and 4 of a cell: the media line and, for audio, its picture.
void FileListViewController::constructMediaInfoLabel(FileItemInfo *item, HostTableViewCell *cell) {
  // Serves both a new cell and a later media note. The tag is how mediaInfoAvailableNotified finds
  // the line it has to replace.
  auto *line = cell->adopt(std::make_unique<HostLabel>(HOST_RECTF{110, 40, 250, 15}));
  line->setTag(FILE_LIST_MEDIA_LINE_TAG);
  line->setFont(host_bold_system_font(15));
  line->setTextColor(kGrey);
  line->setText(mediaLineText(item->mediaDuration(), _upper_extension(item->fileFullPath), item->fileSize));
  host_view_add_subview(cell->contentView(), line->view());
  // Added after the thumbnail and over the same 100x70 area, so an audio file shows this picture
  // instead.
  if (item->isAudio) {
    auto *audio = cell->adopt(OrvelUtility::getScaleImageView("defaultAudio.png", "filelist", HOST_RECTF{0, 0, 100, 70}));
    host_view_add_subview(cell->contentView(), audio->view());
  }
}

// The note carries the item as its sender and the cell's view as its user info.
void FileListViewController::mediaInfoNote(void *observer, const tagHOST_NOTE *note) {
  static_cast<FileListViewController *>(observer)->mediaInfoAvailableNotified(static_cast<FileItemInfo *>(note->sender),
                                                                              static_cast<HOST_VIEW *>(note->user_info));
}

void FileListViewController::mediaInfoAvailableNotified(FileItemInfo *item, HOST_VIEW *cell_view) {
  HostTableViewCell *cell = _cell_of(cell_view);
  if (item == nullptr || cell == nullptr) return;
  if (HostControl *old = host_control_with_tag(cell->contentView(), FILE_LIST_MEDIA_LINE_TAG)) {
    host_view_remove_from_superview(old->view());
    // The cell still owns the removed label, so its tag is cleared too; the next lookup can then
    // find just the new line.
    old->setTag(0);
  }
  constructMediaInfoLabel(item, cell);
}

void FileListViewController::thumbnailNotifyCell(FileItemInfo *item) {
  if (item == nullptr || table_ == nullptr || item->thumbNail() == nullptr) return;
  // The cell of the path: on screen, or waiting in its pool.
  const std::string identifier = "cellIdentifier filePath = " + item->fileFullPath;
  HostTableViewCell *cell = nullptr;
  // The search goes through the sections and rows until the identifier matches, so its cost grows
  // with the list. Result cells share one identifier without a path, so nothing is found while the
  // list shows search results.
  for (int32 s = 0; s < table_->numberOfSections() && cell == nullptr; ++s)
    for (int32 r = 0; r < table_->numberOfRowsInSection(s) && cell == nullptr; ++r) {
      HostTableViewCell *c = table_->cellForRowAtIndexPath(HOST_INDEX_PATH{s, r});
      if (c != nullptr && c->reuseIdentifier() == identifier) cell = c;
    }
  if (cell == nullptr) return;
  auto *picture = cell->adopt(std::make_unique<HostImageView>(HOST_RECTF{0, 0, 60, 60}));
  // This 60x60 picture has its own tag, so _show_thumbnail goes on replacing the large one.
  picture->setTag(THUMBNAIL_60_TAG);
  picture->setImageBitmap(item->thumbNail());
  host_view_add_subview(cell->contentView(), picture->view());
}

// Headers: a letter over the header picture, for non-empty groups in the letter order.
HOST_VIEW *FileListViewController::viewForHeaderInSection(HostTableView *, int32 section, BOOL *takeOwnership) {
  // headers_ keeps the views for reuse, so the table must not take them over.
  if (takeOwnership != nullptr) *takeOwnership = FALSE;
  if (heightForHeaderInSection(section) <= 0) return nullptr;
  SectionHeader &h = headers_[section];
  if (h.view == nullptr) {
    const HOST_RECTF frame{0, 0, 320, FILE_LIST_HEADER_HEIGHT};
    h.view = std::make_unique<HostPlainView>(frame);
    h.background = OrvelUtility::getScaleImageView("sectionHeaderBg.png", "filelist", frame);
    host_view_add_subview(h.view->view(), h.background->view());
    h.key = std::make_unique<HostLabel>(HOST_RECTF{10, 1, 20, 23});
    h.key->setFont(host_bold_system_font(20));
    h.key->setTextColor(kGrey);
    h.key->setTextAlignment(HOST_ALIGN_CENTER);
    host_view_add_subview(h.view->view(), h.key->view());
  }
  // Section 0 is the search row, so section 1 takes key 0. This relies on section 0 having no
  // header height and being turned away above; otherwise the index would be out of range.
  h.key->setText(aplhaSortedKeys_[static_cast<size_t>(section - 1)]);
  return h.view->view();
}

// Play and delete.

void FileListViewController::didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  // The highlight is cleared for the search row too, which has no file to play.
  table->deselectRowAtIndexPath(path, TRUE);
  if (path.section == 0 && path.row == 0) return;
  didSelectRowAtIndexPath(path.section, path.row);
}

void FileListViewController::commitEditingStyleDelete(HostTableView *table, HOST_INDEX_PATH path) {
  // The overload taking two numbers deletes from the model first. If that fails, the row stays, so
  // the table does not lose a file the model still has.
  if (commitEditingStyleDelete(path.section, path.row) != SUCCESS) return;
  table->deleteRowsAtIndexPaths({path}, 1);
}

// No-file hint.

void FileListViewController::constuctNoFileHint() {
  HOST_RECTF bounds{};
  host_view_frame_f(table_->view(), &bounds);
  noFileHontView_ = std::make_unique<HostPlainView>(HOST_RECTF{0, 0, bounds.width, bounds.height});
  // The hint contains a button, so the view must let touches through to it.
  host_view_set_user_interaction(noFileHontView_->view(), TRUE);
  auto first = std::make_unique<HostLabel>(HOST_RECTF{0, 100, 320, 30});
  first->setText(FILE_LIST_NO_FILE);
  first->setFont(host_bold_system_font(22));
  first->setTextAlignment(HOST_ALIGN_CENTER);
  auto second = std::make_unique<HostLabel>(HOST_RECTF{0, 130, 320, 30});
  second->setText(FILE_LIST_NO_FILE_HINT);
  second->setFont(host_bold_system_font(16));
  second->setTextAlignment(HOST_ALIGN_CENTER);
  // The button is centred on the 320-point width: 74 + 172 / 2 = 160. Its action uses this list,
  // and releaseViews drops it with the other parts.
  auto help = OrvelUtility::getImageButton(HOST_RECTF{74, 210, 172, 50}, "NoFileHintButton.png",
                                           "NoFileHintButtonDown.png", "filelist", [this] { playHelpVideo(); });
  help->setTitle(FILE_LIST_HELP_BUTTON);
  help->titleLabel()->setTextAlignment(HOST_ALIGN_CENTER);
  noFileHintParts_.push_back(std::move(first));
  noFileHintParts_.push_back(std::move(second));
  noFileHintParts_.push_back(std::move(help));
  // noFileHintParts_ owns the labels and the button, and the hint view just displays them.
  for (auto &part : noFileHintParts_) host_view_add_subview(noFileHontView_->view(), part->view());
}

void FileListViewController::showNoFileHint() {
  if (table_ == nullptr) return;
  if (noFileHintShown_) {
    if (noFileHontView_ == nullptr) constuctNoFileHint();
    HOST_RECTF f{};
    host_view_frame_f(table_->view(), &f);
    // Starts under the search row so that the field stays usable, and loses the same height so
    // that it ends at the table's bottom edge. A 367-point table with a 45-point row would leave
    // 322.
    const HOST_RECTF below{0, FILE_LIST_SEARCH_ROW_HEIGHT, f.width, f.height - FILE_LIST_SEARCH_ROW_HEIGHT};
    host_view_set_frame_f(noFileHontView_->view(), &below);
    host_view_add_subview(table_->view(), noFileHontView_->view());
    table_->setSeparatorStyle(HOST_SEPARATOR_NONE);
  } else {
    // The view is taken out but kept, so the next empty list shows it without building it again.
    if (noFileHontView_ != nullptr) host_view_remove_from_superview(noFileHontView_->view());
    table_->setSeparatorStyle(HOST_SEPARATOR_SINGLE_LINE);
  }
}

// WiFi button.

std::unique_ptr<HostButton> FileListViewController::constructWifiButton() {
  return OrvelUtility::getImageButton(HOST_RECTF{270, 7, 39, 31}, "addButton.png", "addButtonDown.png", "filelist",
                                      [this] { showWifi(); });
}

void FileListViewController::constructWifiBarBUtton(HOST_VIEW *view) {
  if (view == nullptr) return;
  // A skin replaced before 5.0 leaves its button behind: only the newest is kept in a bar.
  std::erase_if(skinWifiButtons_, [](const std::unique_ptr<HostButton> &b) { return host_view_superview(b->view()) == nullptr; });
  skinWifiButtons_.push_back(constructWifiButton());
  host_view_add_subview(view, skinWifiButtons_.back()->view());
}

void FileListViewController::showWifi() {
  if (check_network_connect() != 0) {
    // Presented from the tab bar controller when there is one, otherwise from this list. The
    // screen is handed over with its ownership.
    RootViewController *root = root_view_controller();
    HostScreenController *presenter = root != nullptr && root->tabBarController() != nullptr
                                          ? static_cast<HostScreenController *>(root->tabBarController())
                                          : static_cast<HostScreenController *>(this);
    presenter->presentModalViewController(std::make_unique<WifiTransportTablViewController>(), TRUE);
    return;
  }
  // The alert stays up after this method returns, so a member keeps it alive; a later one replaces
  // it.
  wifiAlert_ = std::make_unique<HostAlertView>(FILE_LIST_WIFI_ALERT_TITLE, FILE_LIST_WIFI_ALERT_MESSAGE, nullptr, "OK",
                                               std::vector<std::string>{});
  wifiAlert_->show();
}
