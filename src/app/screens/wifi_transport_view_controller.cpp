// The WiFi transfer screen.
#include "app/screens/wifi_transport_view_controller.h"

#include <cstdio>

#include "app/screens/orvel_utility.h"
#include "host/core/host_notify.h"
#include "ui/corvane_network.h"
#include "upload/wifi_manager.h"
#include "platform/console.h"

namespace {

// Draws a two-section table: one header row with the upload address or the WiFi warning, then the
// uploads. Upload events reach it through _reload_note and reachability changes through
// corvaneNetworkChanged; both end in wifiReloadCallbackSel, which makes the table ask for its rows
// again. Rows are built from the upload manager's list, read under the manager's lock, and are
// filled through label tags. The screen made last holds g_wifi_vc, the slot that decides whose
// upload notes are accepted.
WifiTransportTablViewController *g_wifi_vc = nullptr;

std::string _image(const char *name) { return OrvelUtility::getImagePath(name, "wifi"); }

void _reload_note(void *receiver, const WIFI_NOTIFICATION *) {
  // The slot is cleared with the screen; a note for another screen is not ours.
  if (receiver != nullptr && receiver == g_wifi_vc) static_cast<WifiTransportTablViewController *>(receiver)->wifiReloadCallbackSel();
}

HostLabel *_label(HostTableViewCell *cell, const HOST_RECTF &frame, int32 tag, const HOST_FONT &font) {
  auto *l = cell->adopt(std::make_unique<HostLabel>(frame));
  l->setTag(tag);
  l->setFont(font);
  host_view_add_subview(cell->contentView(), l->view());
  return l;
}

// The tags given to _label when a cell is built must match the ones asked for here: a missing tag,
// or a control that is not a label, gives null, and the row builders use the result directly.
HostLabel *_tagged(HostTableViewCell *cell, int32 tag) {
  return dynamic_cast<HostLabel *>(host_control_with_tag(cell->contentView(), tag));
}

// Reuses a cell with this identifier or builds one with its background. Image and height count
// only at building, so each layout needs its own identifier. When made comes back true the caller
// must add its labels; a reused cell already has them, and adding them again would stack
// duplicates.
HostTableViewCell *_cell(HostTableView *table, const char *id, const char *image, float height, bool *made) {
  HostTableViewCell *cell = table->dequeueReusableCellWithIdentifier(id);
  *made = cell == nullptr;
  if (cell != nullptr) return cell;
  cell = new HostTableViewCell(id);
  cell->setSelectionStyle(HOST_CELL_SELECTION_NONE);
  host_view_set_background_color(cell->view(), 0);
  auto *bg = cell->adopt(std::make_unique<HostImageView>(HOST_RECTF{0, 0, 320, height}));
  bg->setImagePath(_image(image));
  host_view_add_subview(cell->contentView(), bg->view());
  return cell;
}

}  // namespace

WifiTransportTablViewController *wifi_screen(void) { return g_wifi_vc; }

WifiTransportTablViewController::WifiTransportTablViewController() {
  // Set before the screen is registered as receiver, because _reload_note drops a note whose
  // receiver is not g_wifi_vc.
  g_wifi_vc = this;
  wifi_set_screen(this, _reload_note);
  wifi_manager_init();  // once per process: later calls find it started
  networkStateRegisterNotify();
}

WifiTransportTablViewController::~WifiTransportTablViewController() {
  networkStateUnregisterNotify();
  // A newer screen may have taken the slot by now; its registration must then survive this one's
  // destruction.
  if (g_wifi_vc == this) {
    g_wifi_vc = nullptr;
    wifi_set_screen(nullptr, nullptr);
  }
  // The reachability object goes with the screen: one per presentation would pile up.
  wifiReach_.reset();
  // The table holds a plain pointer to this object as its data source, so the link is cut before
  // the table goes.
  if (table_ != nullptr) table_->setDataSource(nullptr);
  table_.reset();
}

void WifiTransportTablViewController::loadView() {
  const HOST_RECTF all{0, 0, 320, 460};
  HOST_VIEW *v = nullptr;
  host_view_create_f(&all, &v);
  setView(v);
  host_view_set_background_color(v, WIFI_SCREEN_BACKGROUND);
  table_ = std::make_unique<HostTableView>(HOST_RECTF{0, 44, 320, 394}, HOST_TABLE_PLAIN);
  host_view_set_background_color(table_->view(), 0);
  table_->setSeparatorStyle(HOST_SEPARATOR_NONE);
  table_->setDataSource(this);
  host_view_add_subview(v, table_->view());
  // The table covers 44 to 438 and this image 394 to 460, so they share the band from 394 to 438;
  // the image is added after the table.
  tips_ = std::make_unique<HostImageView>(HOST_RECTF{0, 394, 320, 66});
  tips_->setImagePath(_image("wifi_tips.png"));
  host_view_add_subview(v, tips_->view());
}

void WifiTransportTablViewController::viewDidLoad() {
  toolbar_ = OrvelUtility::addUniversalToolBarAndBackBarButtonItem(this, [this] { backAction(); }, WIFI_SCREEN_TITLE);
  // Also reads the present state and reloads, so the header does not wait for a first change;
  // until then isWifiEnabled_ is FALSE.
  networkStateStartNotify();
}

void WifiTransportTablViewController::viewDidUnload() {
  sd_console("viewDidUnload!\n");
  // Only the notifier stops. The observer and the reachability object stay until the destructor,
  // so a later viewDidLoad can start them again.
  networkStateStopNotify();
}

void WifiTransportTablViewController::backAction() { dismissModalViewControllerAnimated(TRUE); }

HostButton *WifiTransportTablViewController::backButton() const {
  HostBarButtonItem *item = toolbar_ != nullptr ? toolbar_->itemAt(0) : nullptr;
  return item != nullptr ? dynamic_cast<HostButton *>(item->customView()) : nullptr;
}

int32 WifiTransportTablViewController::numberOfRowsInSection(HostTableView *, int32 section) {
  if (section == 0) return 1;
  wifi_manager_lock();
  const int32 n = wifi_manager_get_count();
  wifi_manager_unlock();
  // An empty list still has one row, the "no file" picture. With 0 uploads the section is one row
  // of 175 points, with 3 uploads three rows of 50; heightForRowAtIndexPath and
  // cellForRowAtIndexPath must use the same test.
  return n > 0 ? n : 1;
}

float WifiTransportTablViewController::heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH path) {
  if (path.section == 0) return 196.0f;
  wifi_manager_lock();
  const int32 n = wifi_manager_get_count();
  wifi_manager_unlock();
  return n > 0 ? 50.0f : 175.0f;
}

HostTableViewCell *WifiTransportTablViewController::cellForRowAtIndexPath(HostTableView *table, HOST_INDEX_PATH path) {
  if (path.section == 0) return tableViewCellHeader(table);
  HostTableViewCell *cell = nullptr;
  // Held until the cell is filled, not just for the count, because the row builders read names,
  // state and progress from the manager's item.
  wifi_manager_lock();
  const int32 n = wifi_manager_get_count();
  if (n <= 0) {
    cell = tableViewCellListNoFile(table);
  } else if (WifiFileInfo *info = wifi_manager_get_item_by_idx(path.row)) {
    // Every state other than WIFI_TRANSFERRING goes to the finished layout, which itself tells
    // failure from success.
    cell = info->getTransState() == WIFI_TRANSFERRING ? tableViewCellListRowTransing(table, info)
                                                      : tableViewCellListRowFinish(table, info);
  }
  wifi_manager_unlock();
  return cell;
}

HostTableViewCell *WifiTransportTablViewController::tableViewCellHeader(HostTableView *table) {
  bool made = false;
  HostTableViewCell *cell = _cell(table, "Wifi_Head_ID", "wifi_header_bg.png", 196, &made);
  if (made) _label(cell, HOST_RECTF{60, 143, 230, 30}, 2, host_bold_system_font(16));
  HostLabel *label = _tagged(cell, 2);
  if (isWifiEnabled_) {
    // A return to the foreground empties the address: fill it again rather than show nothing.
    if (wifi_manager_get_url()[0] == '\0') wifi_url_init();
    // Reached with an empty address only if the refill above produced none; the loopback address
    // then stands in.
    label->setText(wifi_manager_get_url()[0] != '\0' ? wifi_manager_get_url() : "127.0.0.1");
    label->setTextColor(0xFF000000u);
  } else {
    label->setText(WIFI_OFF_WARNING);
    label->setTextColor(WIFI_WARNING_COLOR);
  }
  return cell;
}

HostTableViewCell *WifiTransportTablViewController::tableViewCellListNoFile(HostTableView *table) {
  bool made = false;
  return _cell(table, "Wifi_NoFile_ID", "wifi_nofile_bg.png", 175, &made);
}

HostTableViewCell *WifiTransportTablViewController::tableViewCellListRowFinish(HostTableView *table, WifiFileInfo *info) {
  bool made = false;
  HostTableViewCell *cell = _cell(table, "Wifi_Finish_ID", "wifi_row_bg.png", 50, &made);
  if (made) {
    _label(cell, HOST_RECTF{18, 0, 140, 50}, 2, host_bold_system_font(15));
    _label(cell, HOST_RECTF{162, 0, 80, 50}, 3, host_system_font(13))->setTextColor(WIFI_SECONDARY_COLOR);
    _label(cell, HOST_RECTF{240, 0, 71, 50}, 4, host_bold_system_font(15))->setTextAlignment(HOST_ALIGN_RIGHT);
  }
  _tagged(cell, 2)->setText(info->getMovieName());
  _tagged(cell, 3)->setText(info->getMovieInfo());
  HostLabel *result = _tagged(cell, 4);
  // Text and colour are both set on each pass, since a reused cell may last have shown the other
  // result.
  const bool failed = info->getTransState() == WIFI_FAILED;
  result->setText(failed ? WIFI_UPLOAD_FAILED : WIFI_UPLOAD_DONE);
  result->setTextColor(failed ? WIFI_WARNING_COLOR : 0xFFFFFFFFu);
  return cell;
}

HostTableViewCell *WifiTransportTablViewController::tableViewCellListRowTransing(HostTableView *table, WifiFileInfo *info) {
  bool made = false;
  HostTableViewCell *cell = _cell(table, "Wifi_Transing_ID", "wifi_row_bg.png", 50, &made);
  if (made) {
    // The colours here never vary, so they are set once at building; only the three texts are
    // refreshed below.
    _label(cell, HOST_RECTF{18, 0, 150, 50}, 2, host_bold_system_font(15))->setTextColor(0xFFFFFFFFu);
    _label(cell, HOST_RECTF{162, 0, 80, 50}, 3, host_system_font(13))->setTextColor(WIFI_SECONDARY_COLOR);
    HostLabel *p = _label(cell, HOST_RECTF{235, 0, 48, 50}, 4, host_bold_system_font(15));
    p->setTextAlignment(HOST_ALIGN_RIGHT);
    p->setTextColor(0xFFFFFFFFu);
    // Centred in the 50-point row, (50 - 25) / 2 = 12.5, and starting at 283, where the progress
    // label ends (235 + 48).
    auto *icon = cell->adopt(std::make_unique<HostImageView>(HOST_RECTF{283, 12.5f, 25, 25}));
    icon->setImagePath(_image("wifi_uploading.png"));
    host_view_add_subview(cell->contentView(), icon->view());
  }
  _tagged(cell, 2)->setText(info->getMovieName());
  _tagged(cell, 3)->setText(info->getMovieInfo());
  _tagged(cell, 4)->setText(info->getTransProgress());
  return cell;
}

void WifiTransportTablViewController::wifiReloadCallbackSel() {
  ++reloads_;
  if (table_ != nullptr) table_->reloadData();
}

void WifiTransportTablViewController::corvaneNetworkChanged(void *observer, const struct tagHOST_NOTE *note) {
  auto *screen = static_cast<WifiTransportTablViewController *>(observer);
  // The observer is registered without a sender filter, so notes from other reachability objects
  // arrive too; only the one this screen owns counts.
  if (note == nullptr || screen->wifiReach_ == nullptr || note->sender != screen->wifiReach_.get()) return;
  screen->updateCorvaneNetworkState();
}

void WifiTransportTablViewController::updateCorvaneNetworkState() {
  isWifiEnabled_ = wifiReach_ != nullptr && wifiReach_->currentCorvaneNetworkStatus() != NOT_REACHABLE ? TRUE : FALSE;
  // Must come before the reload, because the header row reads the address while the table is being
  // refilled.
  if (isWifiEnabled_) wifi_url_init();
  wifiReloadCallbackSel();
}

void WifiTransportTablViewController::networkStateRegisterNotify() {
  host_nc_add_observer(this, &WifiTransportTablViewController::corvaneNetworkChanged,
                       kNetworkReachabilityChangedNotification, nullptr);
  // Created here but not started; networkStateStartNotify does that once the view exists.
  wifiReach_.reset(CorvaneNetwork::corvaneNetworkForLocalWiFi());
}

void WifiTransportTablViewController::networkStateStartNotify() {
  if (wifiReach_ != nullptr) wifiReach_->startNotifier();
  updateCorvaneNetworkState();
}

void WifiTransportTablViewController::networkStateStopNotify() {
  if (wifiReach_ != nullptr) wifiReach_->stopNotifier();
}

void WifiTransportTablViewController::networkStateUnregisterNotify() {
  host_nc_remove_observer(this, kNetworkReachabilityChangedNotification, nullptr);
}
