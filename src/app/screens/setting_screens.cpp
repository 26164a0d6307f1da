// The settings tab's screens.
#include "app/screens/setting_screens.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/screens/file_list_view_controller.h"
#include "app/screens/font_setting_view_controller.h"
#include "app/screens/orvel_utility.h"

// Builds grouped table screens for player settings, from a root menu down to check lists, switches
// and text pages. A tap on the root reaches _push, which hands a new screen to the navigation
// controller; that screen then reads its stored values and fills its table. Cells are made per row
// and pass through willDisplayCell, which restyles the first label it finds. Choices go to
// ORVEL_SETTING_FILE as integers under string keys, so a screen opened later picks them up from
// there. Values must be read before reloadData, because the cell builders rely on them.
const char *const kSettingPlayModeTexts[6] = {"单个播放", "单循环播放", "顺序播放", "顺序循环", "随机播放", "随机循环"};
const char *const kSettingSortTexts[3] = {"按文件首字母", "按传输日期", "按文件大小"};
const char *const kSettingSubtitleMenuTexts[5] = {"字体大小", "字体选择", "字体颜色", "显示位置", "字幕加载"};

namespace {

// Indexed by section, then row. The null entry is the version row, whose text
// cellForRowAtIndexPath composes, so a reader of this table has to check for null first.
const char *const kRootRows[2][4] = {{"播放模式", "文件排序", "字幕设置", "手势操作"},
                                     {nullptr, "功能介绍", "关于LumeoPlayer", "用户协议"}};
const char *const kRootHeaders[2] = {"播放器设置", "软件信息"};

constexpr uint32 kCellGrey = 0xFFF5F5F5u;      // 245, 245, 245
constexpr uint32 kCellText = 0xFF484B50u;      // 72, 75, 80
constexpr uint32 kHeaderText = 0x809A9A9Au;    // 154 grey at alpha 0.5

// Gives each section and row its own reuse name, so a cell offered for reuse already carries the
// text of that row. The fixed text takes 37 characters and two ints at most 11 each, 59 with the
// terminator still to come, which fits the 64 bytes.
std::string _identifier(HOST_INDEX_PATH path) {
  char id[64];
  std::snprintf(id, sizeof(id), "settingCellIdentifier, session=%d, row=%d", path.section, path.row);
  return id;
}

// Pushes the screen a row opens, named by the row unless it names itself when it loads.
void _push(HostNavigationController *nav, std::unique_ptr<HostScreenController> next, const char *row) {
  // Without a navigation controller the new screen is simply destroyed, since the unique_ptr was
  // passed by value.
  if (nav == nullptr || next == nullptr) return;
  if (next->title().empty() && row != nullptr) next->setTitle(row);
  nav->pushViewController(std::move(next), TRUE);
}

}  // namespace

// Shared look.

SettingRootTableViewController::SettingRootTableViewController() = default;

SettingRootTableViewController::~SettingRootTableViewController() {
  // The table asks us while it goes: it goes first.
  if (table_ != nullptr) table_->setDataSource(nullptr);
  // The table shows the background view and the header labels, which this screen owns, so it is
  // destroyed before them.
  table_.reset();
  background_.reset();
  headerLabels_.clear();
}

std::string SettingRootTableViewController::backgroundImagePath() {
  return OrvelUtility::getImagePath("SettingBg.png", "setting");
}

// Creates the view and table at 320 by 367. viewDidLoad in the subclasses uses table_ at once, so
// an override of this method has to create it too.
void SettingRootTableViewController::loadView() {
  const HOST_RECTF all{0, 0, 320, 367};
  HOST_VIEW *v = nullptr;
  host_view_create_f(&all, &v);
  setView(v);
  table_ = std::make_unique<HostTableView>(all, HOST_TABLE_GROUPED);
  background_ = std::make_unique<HostImageView>(all);
  background_->setImagePath(backgroundImagePath());
  table_->setBackgroundView(background_->view());
  table_->setDataSource(this);
  host_view_add_subview(v, table_->view());
}

// Wraps the title in a holder so that the text can start 20 points in while the header view itself
// starts at 0. A section without a title gets no view.
HOST_VIEW *SettingRootTableViewController::viewForHeaderInSection(HostTableView *table, int32 section, BOOL *takeOwnership) {
  const char *title = titleForHeaderInSection(table, section);
  if (title == nullptr) return nullptr;
  auto holder = std::make_unique<HostLabel>(HOST_RECTF{0, 0, 320, SETTING_HEADER_HEIGHT});
  auto label = std::make_unique<HostLabel>(HOST_RECTF{20, 0, 310, SETTING_HEADER_HEIGHT});
  label->setText(title);
  label->setFont(host_system_font(16));
  label->setTextColor(kHeaderText);
  host_view_add_subview(holder->view(), label->view());
  HOST_VIEW *v = holder->view();
  headerLabels_.push_back(std::move(holder));
  headerLabels_.push_back(std::move(label));
  // Ownership stays here: both labels live in headerLabels_ until the destructor, which keeps the
  // returned view valid while the table shows it.
  if (takeOwnership != nullptr) *takeOwnership = FALSE;
  return v;
}

// Descends through first children until it meets a label. For a cell with a container the path is
// content view, container, label: two calls, the second one styling. An empty list ends the search
// with FALSE, and siblings after the first are not looked at.
BOOL SettingRootTableViewController::setCellLabelReversly(const std::vector<HOST_VIEW *> &views) {
  if (views.empty()) return FALSE;
  HOST_VIEW *first = views.front();
  auto *label = dynamic_cast<HostLabel *>(HostControl::ofView(first));
  if (label == nullptr) {
    std::vector<HOST_VIEW *> subs;
    for (int32 i = 0; i < host_view_subview_count(first); ++i) subs.push_back(host_view_subview_at(first, i));
    return setCellLabelReversly(subs);
  }
  label->setTextColor(0xFF000000u);
  label->setFont(host_bold_system_font(18));
  HOST_RECTF f{};
  host_view_frame_f(first, &f);
  const HOST_RECTF to{10, 0, 300, label->numberOfLines() == 1 ? SETTING_ROW_HEIGHT : f.height};
  host_view_set_frame_f(first, &to);
  // Colour 0 has zero alpha, so the grey of the cell shows through the label.
  host_view_set_background_color(first, 0);
  return TRUE;
}

// Starts the search at the content view's children, so cell builders must add the text label, or
// the container holding it, before anything else. A view added ahead of it would be searched
// instead.
void SettingRootTableViewController::willDisplayCell(HostTableView *, HostTableViewCell *cell, HOST_INDEX_PATH) {
  std::vector<HOST_VIEW *> subs;
  HOST_VIEW *content = cell->contentView();
  for (int32 i = 0; i < host_view_subview_count(content); ++i) subs.push_back(host_view_subview_at(content, i));
  setCellLabelReversly(subs);
}

// Plain cell for screens that need no text of their own. All rows share one reuse name here, so a
// reused cell may come from another row.
HostTableViewCell *SettingRootTableViewController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH) {
  HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier("Cell");
  return cell != nullptr ? cell : new HostTableViewCell("Cell");
}

// Makes a new cell on each call; looking for a reusable one is up to the caller. The colour and
// frame given to the label here last until willDisplayCell replaces them.
HostTableViewCell *SettingRootTableViewController::makeListCell(HOST_INDEX_PATH path, const char *text, BOOL inContainer) {
  auto *cell = new HostTableViewCell(_identifier(path));
  host_view_set_background_color(cell->view(), kCellGrey);
  HOST_VIEW *parent = cell->contentView();
  // From here parent is the container, so the label goes into it and the container is added to the
  // content view last. Without a container, the label is a direct child of the content view.
  if (inContainer) parent = cell->adopt(std::make_unique<HostPlainView>(HOST_RECTF{0, 0, 320, 45}))->view();
  auto *label = cell->adopt(std::make_unique<HostLabel>(HOST_RECTF{40, 4, 280, 37}));
  label->setText(text != nullptr ? text : "");
  label->setTextColor(kCellText);
  host_view_add_subview(parent, label->view());
  if (inContainer) host_view_add_subview(cell->contentView(), parent);
  return cell;
}

// Tab root.

SettintTableViewController::SettintTableViewController() : cacheConfirmButton_(HOST_RECTF{0, 0, 30, 30}) {}

void SettintTableViewController::viewDidLoad() {
  setTitle("设置");
  host_view_set_background_color(view_, 0xFFFFFFFFu);
  table_->reloadData();
}

const char *SettintTableViewController::titleForHeaderInSection(HostTableView *, int32 section) {
  return section >= 0 && section < 2 ? kRootHeaders[section] : nullptr;
}

HostTableViewCell *SettintTableViewController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  // Every request builds afresh: a cell offered for reuse goes.
  delete table->dequeueReusableCellWithIdentifier(_identifier(path));
  // Keeps the index inside the 2 by 4 table of texts.
  if (path.section < 0 || path.section > 1 || path.row < 0 || path.row > 3) return nullptr;
  std::string text = kRootRows[path.section][path.row] != nullptr ? kRootRows[path.section][path.row] : "";
  // One label holds both caption and number; the 33 spaces push the version towards the right
  // edge.
  if (path.section == 1 && path.row == 0) text = std::string("版本号") + std::string(33, ' ') + SETTING_VERSION;
  HostTableViewCell *cell = makeListCell(path, text.c_str(), FALSE);
  // The cast relies on makeListCell having been called without a container, which makes the label
  // the first child. With TRUE it would find the container and label would be null in the uses
  // below.
  HostLabel *label = dynamic_cast<HostLabel *>(HostControl::ofView(host_view_subview_at(cell->contentView(), 0)));
  // The arrow marks rows that push a screen: all of the first section, and the last two of the
  // second. The version row does nothing and the row after it plays a video.
  if (path.section == 0 || path.row >= 2) cell->setAccessoryType(HOST_CELL_ACCESSORY_DISCLOSURE);
  cell->setSelectionStyle(HOST_CELL_SELECTION_BLUE);
  if (path.section == 1 && path.row == 0) {
    const HOST_RECTF f{40, 4, 150, 37};
    host_view_set_frame_f(label->view(), &f);
    cell->setSelectionStyle(HOST_CELL_SELECTION_NONE);
  }
  if (path.section == 1 && path.row == 1) {
    auto *image = cell->adopt(std::make_unique<HostImageView>(HOST_RECTF{250, 8, 33, 33}));
    image->setImagePath(OrvelUtility::getImagePath("playVideoButton.png", "setting"));
    // The picture is a child of the label, so its x counts from the label's edge. Once
    // willDisplayCell has moved the label to x = 10, the picture spans 260 to 293 in the cell.
    host_view_add_subview(label->view(), image->view());
  }
  return cell;
}

void SettintTableViewController::didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  table->deselectRowAtIndexPath(path, TRUE);
  HostNavigationController *nav = navigationController();
  if (path.section == 0) {
    std::unique_ptr<HostScreenController> next;
    if (path.row == 0) next = std::make_unique<PlayerPatternSettingTable>();
    if (path.row == 1) next = std::make_unique<SortedTypeViewController>();
    if (path.row == 2) next = std::make_unique<PlayerSubTitleSettingViewController>();
    if (path.row == 3) next = std::make_unique<MultitouchSettingViewController>();
    // The range check comes before the row indexes kRootRows; for another row next is still null.
    if (path.row >= 0 && path.row <= 3) _push(nav, std::move(next), kRootRows[0][path.row]);
    return;
  }
  // What follows is the second section. Row 0, the version, matches neither branch and is just
  // deselected.
  if (path.row == 1) {
    OrvelUtility::playFile(OrvelUtility::getImagePath("help.flv", "").c_str(), FILE_LIST_HELP_NAME);
  } else if (path.row == 2 || path.row == 3) {
    // Both rows share one screen class; the file name decides which text it shows.
    _push(nav, std::make_unique<ReleaseNoteViewController>(path.row == 2 ? "release.txt" : "agreement.txt"),
          kRootRows[1][path.row]);
  }
}

// The alert reports back to this screen, which keeps it alive in logoutAlert_ while it is up.
void SettintTableViewController::logOut() {
  logoutAlert_ = std::make_unique<HostAlertView>("消息", "确认注销？", this, "取消", std::vector<std::string>{"确定"});
  logoutAlert_->show();
}

// The move leaves logoutAlert_ null, so logoutAlert() reports no open alert and logOut can make
// another. An alert other than the current one is ignored, and the button index plays no part.
void SettintTableViewController::alertViewClickedButtonAtIndex(HostAlertView *alert, int32) {
  // Called from the alert's own button: it goes with the screen, not now.
  if (alert == logoutAlert_.get()) spentAlerts_.push_back(std::move(logoutAlert_));
}

void SettintTableViewController::confirmCleanCache() { cacheConfirmButton_.setSelected(!cacheConfirmButton_.isSelected()); }

// Reads the file in one go, in binary mode so that line ends arrive unchanged. An empty file
// counts as success with an empty string. On failure *out is left as it was; a null out turns the
// call into a test of whether the file opens.
BOOL SettintTableViewController::getStringFromFile(const char *name, std::string *out) {
  std::ifstream in(OrvelUtility::getImagePath(name, ""), std::ios::binary);
  if (!in) return FALSE;
  std::ostringstream all;
  all << in.rdbuf();
  if (out != nullptr) *out = all.str();
  return TRUE;
}

void SettintTableViewController::popMyselfContrller() {
  if (navigationController() != nullptr) navigationController()->popViewControllerAnimated(TRUE);
}

// Check lists.

void SettingCheckListController::viewDidLoad() {
  // Has to precede reloadData, since the cells compare their row with checked_ to place the
  // checkmark.
  checked_ = get_int_value(key_, ORVEL_SETTING_FILE);
  table_->reloadData();
}

HostTableViewCell *SettingCheckListController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier(_identifier(path));
  if (cell == nullptr) cell = makeListCell(path, path.row >= 0 && path.row < count_ ? texts_[path.row] : "", TRUE);
  // Set on reused cells as well: the text of a row is fixed, but its checkmark may have moved
  // since the cell was built.
  cell->setAccessoryType(path.row == checked_ ? HOST_CELL_ACCESSORY_CHECKMARK : HOST_CELL_ACCESSORY_NONE);
  return cell;
}

void SettingCheckListController::didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  // Clears the marks of all rows rather than just the one in checked_, then marks the tapped one.
  // A row for which the table has no cell is skipped; it gets the right mark from checked_ when
  // its cell is next requested.
  for (int32 r = 0; r < count_; ++r) {
    HostTableViewCell *c = table->cellForRowAtIndexPath(HOST_INDEX_PATH{0, r});
    if (c != nullptr) c->setAccessoryType(HOST_CELL_ACCESSORY_NONE);
  }
  HostTableViewCell *tapped = table->cellForRowAtIndexPath(path);
  if (tapped != nullptr) tapped->setAccessoryType(HOST_CELL_ACCESSORY_CHECKMARK);
  chosen(path.row);
}

// Updates file and member together, so that cells built after the tap agree with what is stored.
void SettingCheckListController::chosen(int32 row) {
  set_int_value(row, key_, ORVEL_SETTING_FILE);
  checked_ = row;
}

// The stored value is the row index itself: 3 puts the checkmark on the fourth text. Reordering or
// inserting texts would therefore change the meaning of values already saved. The count must match
// the array length.
PlayerPatternSettingTable::PlayerPatternSettingTable()
    : SettingCheckListController("UIPlayPatternKey", kSettingPlayModeTexts, 6) {}

SortedTypeViewController::SortedTypeViewController()
    : SettingCheckListController("FileListPatternKey", kSettingSortTexts, 3) {}

void SortedTypeViewController::changeSortType(int32 type) {
  FileListViewController *list = file_list_of_root();
  // If no file list is found the order is still stored.
  if (list != nullptr) list->setSortType(type);
  // The call names the base class on purpose. This class's chosen calls changeSortType, so an
  // unqualified call would recurse without end.
  SettingCheckListController::chosen(type);
}

// Subtitle menu.

HostTableViewCell *PlayerSubTitleSettingViewController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier(_identifier(path));
  if (cell == nullptr) cell = makeListCell(path, path.row >= 0 && path.row < 5 ? kSettingSubtitleMenuTexts[path.row] : "", TRUE);
  cell->setAccessoryType(HOST_CELL_ACCESSORY_DISCLOSURE);
  return cell;
}

void PlayerSubTitleSettingViewController::didSelectRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  table->deselectRowAtIndexPath(path, TRUE);
  // The row indexes the menu texts below, so anything outside 0 to 4 stops here, after the
  // deselection.
  if (path.row < 0 || path.row > 4) return;
  _push(navigationController(),
        path.row <= 3 ? font_setting_screen(path.row) : std::make_unique<SubtitleLoadSettingViewController>(),
        kSettingSubtitleMenuTexts[path.row]);
}

// Switch screens.

void SettingSwitchListController::loadSwitchScreen(const char *title) {
  setTitle(title);
  table_->setSeparatorStyle(HOST_SEPARATOR_NONE);
  table_->reloadData();
}

HostTableViewCell *SettingSwitchListController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  int32 count = 0;
  const SwitchRow *rows = switchRows(&count);
  if (path.row < 0 || path.row >= count) return nullptr;
  // Cells share one name across rows, while label, switch and key belong to a single row, so an
  // offered cell is discarded and a new one built.
  delete table->dequeueReusableCellWithIdentifier("Cell");
  auto *cell = new HostTableViewCell("Cell");
  cell->setSelectionStyle(HOST_CELL_SELECTION_NONE);
  const SwitchRow &row = rows[path.row];
  const HOST_RECTF r = table->rectForRowAtIndexPath(path);
  auto *label = cell->adopt(std::make_unique<HostLabel>(HOST_RECTF{row.labelX, 0, 160, r.height}));
  label->setText(row.text);
  host_view_add_subview(cell->contentView(), label->view());
  auto *sw = cell->adopt(std::make_unique<HostSwitch>(HOST_RECTF{200, 10, 80, 30}));
  sw->setOn(get_int_value(row.key, ORVEL_SETTING_FILE) != 0 ? TRUE : FALSE);
  // The callback outlives this call, so it captures the key pointer, which refers to a literal in
  // a static table, and not a local.
  const char *key = row.key;
  sw->onValueChanged = [key](HostSwitch *s) { set_int_value(s->isOn() ? 1 : 0, key, ORVEL_SETTING_FILE); };
  host_view_add_subview(cell->contentView(), sw->view());
  // Rows may be requested in any order; resize fills the gap with null pointers. The cell keeps
  // the switch, and this list just points to it, so a rebuilt row must overwrite its entry.
  if (switches_.size() <= static_cast<size_t>(path.row)) switches_.resize(static_cast<size_t>(path.row) + 1);
  switches_[static_cast<size_t>(path.row)] = sw;
  return cell;
}

// Asks the table for the cell first, because the pointer is good for as long as the cell holding
// the switch exists. No cell, a negative row or a row not yet built gives null.
HostSwitch *SettingSwitchListController::switchAt(int32 row) const {
  HostTableViewCell *cell = table_ != nullptr ? table_->cellForRowAtIndexPath(HOST_INDEX_PATH{0, row}) : nullptr;
  if (cell == nullptr || row < 0 || static_cast<size_t>(row) >= switches_.size()) return nullptr;
  return switches_[static_cast<size_t>(row)];
}

// The table is static because callers keep pointers into it. Its length, the count reported here
// and numberOfRowsInSection must change together.
const SettingSwitchListController::SwitchRow *SubtitleLoadSettingViewController::switchRows(int32 *count) const {
  static const SwitchRow kRows[] = {{"本地字幕智能匹配", "SubTitleLoadThroughLocalKey", 0},
                                    {"在线字幕智能匹配", "SubTitleLoadThroughNetworkKey", 0}};
  *count = 2;
  return kRows;
}

void SubtitleLoadSettingViewController::viewDidLoad() { loadSwitchScreen("自动加载"); }

const SettingSwitchListController::SwitchRow *MultitouchSettingViewController::switchRows(int32 *count) const {
  static const SwitchRow kRows[] = {{"手势使用", "PlayerMultitouchSupportKey", 30}};
  *count = 1;
  return kRows;
}

// The picture and hint are added to the screen's view after loadView placed the table there, so
// they lie over it, at y = 80, below the single 60-point row.
void MultitouchSettingViewController::viewDidLoad() {
  logo_ = std::make_unique<HostImageView>(HOST_RECTF{10, 80, 20, 20});
  logo_->setImagePath(OrvelUtility::getImagePath("hintLogo.png", "setting"));
  hint_ = std::make_unique<HostLabel>(HOST_RECTF{40, 80, 200, 63});
  hint_->setText(SETTING_GESTURE_HINT);
  hint_->setNumberOfLines(4);
  hint_->setTextAlignment(HOST_ALIGN_LEFT);
  hint_->setTextColor(0xFFFFFFFFu);
  host_view_add_subview(view_, logo_->view());
  host_view_add_subview(view_, hint_->view());
  loadSwitchScreen("手势操作");
}

// Subtitle position.

void SubtitlePositionViewController::viewDidLoad() {
  table_->setSeparatorStyle(HOST_SEPARATOR_NONE);
  const float y = static_cast<float>(get_int_value("UISubtitleYPositionKey", ORVEL_SETTING_FILE));
  const float s = static_cast<float>(get_int_value("UIFontSizeKey", ORVEL_SETTING_FILE));
  // The stored position is the bottom edge of the text and the font size is its height. With
  // position 200 and size 20 the label runs from 180 to 200.
  subtitleLabel_ = std::make_unique<HostLabel>(HOST_RECTF{0, y - s, 320, s});
  subtitleLabel_->setText("字幕位置");
  subtitleLabel_->setTextAlignment(HOST_ALIGN_CENTER);
  // Comes after the label is made, since the cell for row 0 attaches it and would otherwise stay
  // empty.
  table_->reloadData();
}

HostTableViewCell *SubtitlePositionViewController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  HostTableViewCell *cell = SettingRootTableViewController::cellForRowAtIndexPath(table, path);
  // On the cell itself: the restyling of the content view's first label leaves it where it is.
  if (path.row == 0 && subtitleLabel_ != nullptr) host_view_add_subview(cell->view(), subtitleLabel_->view());
  return cell;
}

// Bundle texts.

void ReleaseNoteViewController::loadView() {
  HostScreenController::loadView();
  HOST_RECTF f{};
  host_view_frame_f(view_, &f);
  // The frame's origin refers to the parent, so the picture uses just its size and starts at 0, 0
  // inside this view.
  const HOST_RECTF bounds{0, 0, f.width, f.height};
  background_ = std::make_unique<HostImageView>(bounds);
  background_->setImagePath(OrvelUtility::getImagePath("SettingBg.png", "setting"));
  host_view_add_subview(view_, background_->view());
  // The text goes in after the picture, which puts it on top.
  constructContent();
}

void ReleaseNoteViewController::constructContent() {
  HOST_RECTF f{};
  host_view_frame_f(view_, &f);
  text_ = std::make_unique<HostTextView>(HOST_RECTF{0, 0, f.width, f.height});
  std::string content;
  // A file that cannot be opened gives a blank page, not an error. The reader is a static method,
  // so no root screen is needed.
  if (!SettintTableViewController::getStringFromFile(contentFilePath_.c_str(), &content)) content.clear();
  text_->setText(content);
  text_->setFont(host_system_font(16));
  text_->setTextColor(0xFFFFFFFFu);
  host_view_add_subview(view_, text_->view());
}
