// The URL tab.
#include "app/screens/url_table_view_controller.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "app/screens/orvel_utility.h"
#include "app/base/stat.h"
#include "app/data/user_property_list.h"
#include "host/core/host_settings.h"
#include "host/ui/views/host_controls.h"
#include "host/ui/views/host_text.h"
#include "host/ui/window/host_touch.h"

namespace {

// Runs a screen with an address field in row 0 and the history of played addresses below it. A
// typed or tapped address goes to playByURL, which stores it with the current time, rebuilds the
// list from the history file and starts playback. urlHistoryItems_ is the in-memory copy of that
// file in display order, and row r shows item r - 1. Changes are made in the file first and then
// in the list and table. While the field is being edited, a dark mask covers the rows.
constexpr uint32 kSeparator = 0x337F7F7Fu;  // 0.498 grey at alpha 0.2

// The black mask over the history while the field is edited; a tap on it ends the editing.
class TopMask : public HostControl {
 public:
  // Starts fully transparent; the screen's text field callbacks raise and lower the alpha. The
  // owner is a plain pointer, which holds because the screen owns the mask.
  TopMask(const HOST_RECTF &frame, URLTableViewController *owner) : HostControl(frame), owner_(owner) {
    host_view_set_background_color(view(), 0xFF000000u);
    host_view_set_alpha(view(), 0.0f);
  }
  const char *className() const override { return "UIView"; }

 protected:
  void touches(int32 phase, float, float) override {
    // Acts when the finger lifts. backgroundTap makes the field give up editing, and the did-end
    // callback then clears the mask.
    if (phase == HOST_TOUCH_ENDED) owner_->backgroundTap();
  }

 private:
  URLTableViewController *owner_;
};

// In UTF-8, bytes of the form 10xxxxxx continue a character, so any other byte starts one.
bool _continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offsets of each character's start.
std::vector<size_t> _starts(const std::string &s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!_continuation(s[i])) out.push_back(i);
  return out;
}

// Compares as a number, since as text "10.3" would sort before "5.0". atof stops at a second dot,
// so "5.1.1" reads as 5.1; text that is no number reads as 0 and gives FALSE.
BOOL _system_5_or_later() { return std::atof(host_system_version()) >= 5.0 ? TRUE : FALSE; }

}  // namespace

// Search field.

SearchTextField::SearchTextField(const HOST_RECTF &frame) : HostTextField(frame) {
  leftViewRect = HOST_RECTF{0, 6, 15, 15};
  promptRect = HOST_RECTF{18, 2, frame.width - 15, frame.height - 3};
  auto zoom = std::make_unique<HostImageView>(HOST_RECTF{0, 0, 15, 15});
  zoom->setImagePath(OrvelUtility::getImagePath("zoom.png", "filelist"));
  setLeftView(std::move(zoom));
}

// Screen.

URLTableViewController::URLTableViewController() { urlHistoryItems_.reserve(64); }

URLTableViewController::~URLTableViewController() {
  if (table_ != nullptr) table_->setDataSource(nullptr);
  // The field's editing ends with the cells: its did-end must not reach us half gone.
  if (SearchTextField *f = urlField()) f->setDelegate(nullptr);
  table_.reset();
  mask_.reset();
  clearButton_.reset();
  skinButtons_.clear();
}

void URLTableViewController::loadView() {
  const HOST_RECTF all{0, 0, 320, 367};
  HOST_VIEW *v = nullptr;
  host_view_create_f(&all, &v);
  setView(v);
  table_ = std::make_unique<HostTableView>(all, HOST_TABLE_PLAIN);
  table_->setDataSource(this);
  host_view_add_subview(v, table_->view());
}

void URLTableViewController::viewDidLoad() {
  table_->setSeparatorColor(kSeparator);
  // The row count comes from urlHistoryItems_, so it is filled before the table loads.
  initHistoryItems();
  table_->reloadData();
  // Added after the table so that the mask lies above the rows.
  constructTopMaskView();
  if (_system_5_or_later()) {
    clearButton_ = constructClearAllButtonOnly();
    setRightBarButton(clearButton_.get());
  }
}

void URLTableViewController::constructTopMaskView() {
  // Starts at y = 42, below the field, which ends at 9 + 27 = 36, so the field stays visible while
  // the history is dimmed.
  mask_ = std::make_unique<TopMask>(HOST_RECTF{0, 42, 320, 300}, this);
  host_view_add_subview(view_, mask_->view());
}

std::unique_ptr<HostButton> URLTableViewController::constructClearAllButtonOnly() {
  // The button's callback captures this screen, so the button must not outlive it; clearButton_
  // and skinButtons_ keep it within the screen's lifetime.
  return OrvelUtility::getImageButton(HOST_RECTF{260, 5, 51, 32}, "clearButton.png", "clearButtonDown.png", "setting",
                                      [this] { clearAllURLHistory(); });
}

void URLTableViewController::constructClearAllURLHistoryBUtton(HOST_VIEW *view) {
  if (view == nullptr) return;
  skinButtons_.push_back(constructClearAllButtonOnly());
  host_view_add_subview(view, skinButtons_.back()->view());
}

// Returns the stored addresses, newest first. The candidates are first put in the order wanted for
// ties, then sorted stably by date. With first = B, A and C on display and dates A 100, B 100, C
// 200, the candidates B, A, C become C, B, A. An unreadable history gives an empty list.
std::vector<std::string> URLTableViewController::sortURLs(const std::string &first) {
  HOST_PLIST_VALUE dict;
  if (!UserPropertyList::getDic(USER_URL_HISTORY_FILE, &dict)) return {};
  // Later date first. Dates keep whole seconds, so ties keep the order shown, the address just
  // played ahead of them.
  std::vector<std::string> order;
  if (dict.entries.count(first) != 0) order.push_back(first);
  // Items on display but gone from the file are dropped here; the loop after this one adds those
  // in the file but not yet on display.
  for (const std::string &u : urlHistoryItems_)
    if (u != first && dict.entries.count(u) != 0) order.push_back(u);
  for (const auto &e : dict.entries)
    if (std::find(order.begin(), order.end(), e.first) == order.end()) order.push_back(e.first);
  auto date = [&dict](const std::string &u) -> int64 {
    // at() cannot throw here, as order holds keys of dict and nothing else. An entry without a
    // date counts as 0 and sorts behind dated ones.
    const HOST_PLIST_VALUE &entry = dict.entries.at(u);
    auto it = entry.entries.find("Date");
    return it != entry.entries.end() ? it->second.integer : 0;
  };
  std::stable_sort(order.begin(), order.end(), [&](const std::string &a, const std::string &b) { return date(a) > date(b); });
  return order;
}

void URLTableViewController::initHistoryItems() { urlHistoryItems_ = sortURLs(std::string()); }

void URLTableViewController::reloadHistoryItems() {
  // The current front item is passed on as the leader among equal dates, which is how playByURL
  // gets a new address to the top.
  urlHistoryItems_ = sortURLs(urlHistoryItems_.empty() ? std::string() : urlHistoryItems_.front());
  // Playing adds at most one address, so removing one restores the limit. The list is sorted, so
  // the last item is the oldest, and it leaves both the file and the list.
  if (urlHistoryItems_.size() > URL_HISTORY_MAX) {
    UserPropertyList::removeURLHistoryItem(urlHistoryItems_.back().c_str(), USER_URL_HISTORY_FILE);
    urlHistoryItems_.pop_back();
  }
  if (table_ != nullptr) table_->reloadData();
}

void URLTableViewController::playByURL(const std::string &typed, const MEDIA_SOURCE *source) {
  // "Http://" as a phone keyboard or a paste may give it: the readers after this know "http://".
  std::string url = typed;
  media_source_lower_scheme(url.data());
  // Stored before the reload below, because sortURLs keeps just those addresses it finds in the
  // file. The scheme is already lowered, so both spellings share one entry.
  UserPropertyList::setURLHistoryItem(url.c_str(), static_cast<int64>(std::time(nullptr)), URL_DEFAULT_MOVIE_NAME,
                                      USER_URL_HISTORY_FILE);
  // The address just played leads among equal dates.
  urlHistoryItems_.erase(std::remove(urlHistoryItems_.begin(), urlHistoryItems_.end(), url), urlHistoryItems_.end());
  urlHistoryItems_.insert(urlHistoryItems_.begin(), url);
  reloadHistoryItems();
  stat_url_play_action(url.c_str());
  OrvelUtility::playURL(url.c_str(), source);
}

void URLTableViewController::clearAllURLHistory() {
  // If the file cannot be cleared, the list stays as it is and still matches it.
  if (!UserPropertyList::removeAllURLHistory(USER_URL_HISTORY_FILE)) return;
  urlHistoryItems_.clear();
  if (table_ != nullptr) table_->reloadData();
}

std::string URLTableViewController::maskPassword(const std::string &url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", from);
  const std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  const size_t colon = authority.find(':');
  // A colon after the @ introduces a port, as in "bob@host:21", so there is no password to hide.
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, from + colon + 1) + "***" + url.substr(from + at);
}

// Shortens by characters, not bytes, so that a multi-byte character is never cut in half. With a
// side of 2, "abcdefg" would give "ab......fg". URL_SHORT_LIMIT must be greater than
// URL_SHORT_SIDE, or the index into starts could run past its end. Masking comes first, so the
// shortened text cannot reveal a password.
std::string URLTableViewController::makeLongTextReadble(const std::string &text) {
  const std::string shown = maskPassword(text);
  const std::vector<size_t> starts = _starts(shown);
  if (starts.size() < URL_SHORT_LIMIT) return shown;
  return shown.substr(0, starts[URL_SHORT_SIDE]) + "......" + shown.substr(starts[starts.size() - URL_SHORT_SIDE]);
}

std::string URLTableViewController::historyRowText(const std::string &url) {
  const std::string shown = maskPassword(url);
  // Measures the masked text, since that is what the row shows; an address that fits keeps its
  // full length.
  if (host_font_text_width(host_system_font(URL_ROW_FONT_SIZE), shown) <= URL_ROW_LABEL_WIDTH) return shown;
  return makeLongTextReadble(url);
}

// The cell owns the field, so it is looked up each time instead of being kept as a pointer. The
// result is null when the table has no cell for row 0, and callers check for that.
SearchTextField *URLTableViewController::urlField() const {
  HostTableViewCell *cell = table_ != nullptr ? table_->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 0}) : nullptr;
  if (cell == nullptr) return nullptr;
  HOST_VIEW *content = cell->contentView();
  for (int32 i = 0; i < host_view_subview_count(content); ++i) {
    auto *f = dynamic_cast<SearchTextField *>(HostControl::ofView(host_view_subview_at(content, i)));
    if (f != nullptr && f->tag() == URL_FIELD_TAG) return f;
  }
  return nullptr;
}

void URLTableViewController::backgroundTap() {
  if (SearchTextField *f = urlField()) f->resignFirstResponder();
}

int32 URLTableViewController::numberOfRowsInSection(HostTableView *, int32) {
  // One more than the history, for the field in row 0.
  return static_cast<int32>(urlHistoryItems_.size()) + 1;
}

HostTableViewCell *URLTableViewController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  if (path.row == 0) {
    HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier("searchField");
    // The field's cell is reused as it is, which keeps the typed text and the delegate across
    // reloads.
    if (cell != nullptr) return cell;
    cell = new HostTableViewCell("searchField");
    cell->setSelectionStyle(HOST_CELL_SELECTION_NONE);
    auto *bg = cell->adopt(std::make_unique<HostImageView>(HOST_RECTF{0, 0, 320, 45}));
    bg->setImagePath(OrvelUtility::getImagePath("searchBg.png", "filelist"));
    host_view_add_subview(cell->contentView(), bg->view());
    auto *field = cell->adopt(std::make_unique<SearchTextField>(HOST_RECTF{10, 9, 300, 27}));
    field->setTag(URL_FIELD_TAG);
    field->setReturnKeyType(HOST_RETURN_KEY_GO);
    field->setEnablesReturnKeyAutomatically(TRUE);
    field->setKeyboardType(HOST_KEYBOARD_URL);
    field->setDelegate(this);
    field->setAdjustsFontSizeToFitWidth(TRUE);
    field->setPrompt(URL_FIELD_PROMPT);
    host_view_add_subview(cell->contentView(), field->view());
    return cell;
  }
  delete table->dequeueReusableCellWithIdentifier("URL cell identifier");
  const size_t at = static_cast<size_t>(path.row - 1);
  // For row 0 or below, the subtraction wraps to a huge unsigned value, so the row itself is
  // tested before the index is trusted.
  if (path.row < 1 || at >= urlHistoryItems_.size()) return nullptr;
  auto *cell = new HostTableViewCell("URL cell identifier");
  auto *label = cell->adopt(std::make_unique<HostLabel>(HOST_RECTF{10, 0, URL_ROW_LABEL_WIDTH, 49}));
  label->setFont(host_system_font(URL_ROW_FONT_SIZE));
  label->setText(historyRowText(urlHistoryItems_[at]));
  host_view_add_subview(cell->contentView(), label->view());
  return cell;
}

void URLTableViewController::didSelectRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) {
  const size_t at = static_cast<size_t>(path.row - 1);
  if (path.row < 1 || at >= urlHistoryItems_.size()) return;
  // A copy, because playByURL removes and reinserts entries of this vector.
  const std::string url = urlHistoryItems_[at];
  playByURL(url);
}

void URLTableViewController::commitEditingStyleDelete(HostTableView *table, HOST_INDEX_PATH path) {
  const size_t at = static_cast<size_t>(path.row - 1);
  if (path.row < 1 || at >= urlHistoryItems_.size()) return;
  // When the file refuses the removal, the row stays. On success the item leaves the list before
  // the table is told, so numberOfRowsInSection already gives the new count when the row goes.
  if (!UserPropertyList::removeURLHistoryItem(urlHistoryItems_[at].c_str(), USER_URL_HISTORY_FILE)) return;
  urlHistoryItems_.erase(urlHistoryItems_.begin() + static_cast<std::ptrdiff_t>(at));
  table->deleteRowsAtIndexPaths({path}, 1);
}

void URLTableViewController::textFieldDidBeginEditing(HostTextField *) {
  if (mask_ != nullptr) host_view_set_alpha(mask_->view(), URL_MASK_ALPHA);
}

BOOL URLTableViewController::textFieldShouldReturn(HostTextField *field) {
  // The text is copied before editing ends, so playback does not depend on what the field holds
  // afterwards. Giving up editing also leads to the mask being cleared.
  const std::string url = field->text();
  field->resignFirstResponder();
  playByURL(url);
  return TRUE;
}

// Runs however the editing ended, by the return key or by a tap on the mask, so the mask is
// cleared in this one place.
void URLTableViewController::textFieldDidEndEditing(HostTextField *) {
  if (mask_ != nullptr) host_view_set_alpha(mask_->view(), 0.0f);
}
