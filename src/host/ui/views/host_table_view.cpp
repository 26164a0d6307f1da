// Table view: rows laid out once per reload, cells made only for the rows in sight.
#include "host/ui/views/host_table_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graphics/pixels/drawing.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/window/host_transition.h"
#include "platform/console.h"

namespace {

// Shows sections of rows inside a scroll view, asking a data source for counts, heights, headers
// and cells. A reload sends the cells to pools and measures every row into sections_;
// layoutVisibleRows then fetches cells for just the rows within the scrolled range, and runs again
// on each did_scroll. Cells report taps and swipes to the table, which keeps the selection and the
// delete button. A batch of inserts and deletes is first checked against the source's new counts,
// and a mismatch ends in a full reload. visible_ and pools_ own the cells between them.
constexpr float kAccessoryWidth = 30.0f;
constexpr float kIndexWidth = 30.0f;

}  // namespace

// The strip of section index titles, one label per title from top to bottom.
class HostSectionIndex : public HostControl {
 public:
  // The table owns the strip and drops it first in its destructor, so the plain pointer stays
  // valid.
  HostSectionIndex(const HOST_RECTF &frame, HostTableView *table) : HostControl(frame), table_(table) {}
  const char *className() const override { return "UITableViewIndex"; }
  void setTitles(const std::vector<std::string> &titles) {
    // The views leave the strip before clear destroys the labels they belong to.
    for (auto &l : labels_) host_view_remove_from_superview(l->view());
    labels_.clear();
    HOST_RECTF f{};
    host_view_frame_f(view(), &f);
    // The height is shared out evenly: 26 titles on 416 points get 16 each. An empty list gives 0
    // and avoids the division.
    const float h = titles.empty() ? 0 : f.height / static_cast<float>(titles.size());
    for (size_t i = 0; i < titles.size(); ++i) {
      auto l = std::make_unique<HostLabel>(HOST_RECTF{0, static_cast<float>(i) * h, f.width, h});
      l->setText(titles[i]);
      // The font shrinks with the label, so many titles still fit their share of the height.
      l->setFont(host_bold_system_font(std::min(12.0f, h)));
      l->setTextAlignment(HOST_ALIGN_CENTER);
      l->setTextColor(0xFF5A6A8Au);
      host_view_add_subview(view(), l->view());
      labels_.push_back(std::move(l));
    }
  }
  ~HostSectionIndex() override {
    for (auto &l : labels_) host_view_remove_from_superview(l->view());
  }

 protected:
  void touches(int32 phase, float, float y) override {
    if (phase != HOST_TOUCH_ENDED || labels_.empty()) return;
    HOST_RECTF f{};
    host_view_frame_f(view(), &f);
    // The lower end is excluded, so the index stays below the label count. With labels 16 high, y
    // 40 gives 40 / 16 = 2.5, title 2.
    if (y < 0 || y >= f.height) return;
    table_->indexTapped(static_cast<int32>(y / (f.height / static_cast<float>(labels_.size()))));
  }

 private:
  HostTableView *table_;
  std::vector<std::unique_ptr<HostLabel>> labels_;
};

// Cell.

HostTableViewCell::HostTableViewCell(const std::string &reuseIdentifier)
    : HostControl(HOST_RECTF{0, 0, 320, HOST_TABLE_ROW_HEIGHT}), reuseIdentifier_(reuseIdentifier),
      textLabel_(HOST_RECTF{10, 0, 280, HOST_TABLE_ROW_HEIGHT}),
      accessoryMark_(HOST_RECTF{320 - kAccessoryWidth, 0, kAccessoryWidth, HOST_TABLE_ROW_HEIGHT}) {
  // The sizes here are starting values; the table sets the real frame and calls layoutCell before
  // showing the cell.
  host_view_set_background_color(view(), 0xFFFFFFFFu);
  const HOST_RECTF all{0, 0, 320, HOST_TABLE_ROW_HEIGHT};
  host_view_create_f(&all, &content_);
  HOST_VIEW_CALLBACKS cb{};
  // The content view spans the whole cell, so it gets touches of its own; this hands them on to
  // the cell.
  cb.touches = &HostTableViewCell::contentTouches;
  host_view_set_owner(content_, this, &cb);
  host_view_add_subview(view(), content_);
  host_view_add_subview(view(), accessoryMark_.view());
  accessoryMark_.setTextAlignment(HOST_ALIGN_CENTER);
  accessoryMark_.setTextColor(0xFF808080u);
  host_view_set_hidden(accessoryMark_.view(), TRUE);
}

HostTableViewCell::~HostTableViewCell() {
  // The fade holds this cell as its user pointer, so it must stop before anything is torn down.
  host_transition_cancel(view());
  for (auto &p : parts_) host_view_remove_from_superview(p->view());
  parts_.clear();
  host_view_remove_from_superview(textLabel_.view());
  host_view_remove_from_superview(accessoryMark_.view());
  // The owner is cleared before the view is destroyed, so that no callback can reach a cell half
  // gone.
  host_view_set_owner(content_, nullptr, nullptr);
  host_view_destroy(content_);
}

void HostTableViewCell::contentTouches(HOST_VIEW *, void *owner, int32 phase, const struct tagHOST_TOUCH_EVENT *event) {
  if (owner == nullptr || event == nullptr || event->changed_count < 1) return;
  auto *cell = static_cast<HostTableViewCell *>(owner);
  float x = 0, y = 0;
  // Taken relative to the cell's view, since touches compares the point with the cell's own
  // bounds. Just the first changed touch counts.
  host_touch_location(&event->changed[0], cell->view(), &x, &y);
  cell->touches(phase, x, y);
}

HostLabel *HostTableViewCell::textLabel() {
  // Attached on first request, so a cell that never asks for the label shows none. A label moved
  // elsewhere is brought back.
  if (host_view_superview(textLabel_.view()) != content_) host_view_add_subview(content_, textLabel_.view());
  return &textLabel_;
}

void HostTableViewCell::setAccessoryType(int32 type) {
  accessory_ = type;
  // A type that is neither of the two clears the text; HOST_CELL_ACCESSORY_NONE also hides the
  // mark.
  accessoryMark_.setText(type == HOST_CELL_ACCESSORY_CHECKMARK ? "\xE2\x9C\x93"
                         : type == HOST_CELL_ACCESSORY_DISCLOSURE ? ">" : "");
  host_view_set_hidden(accessoryMark_.view(), type == HOST_CELL_ACCESSORY_NONE ? TRUE : FALSE);
}

void HostTableViewCell::setSelected(BOOL selected, BOOL animated) {
  // A fade still running would otherwise overwrite the highlight set below.
  host_transition_cancel(view());
  // Judged by the highlight on show and not by selected_, which is already FALSE while a fade
  // runs.
  const BOOL was = highlight_ > 0 ? TRUE : FALSE;
  selected_ = selected ? TRUE : FALSE;
  // Just an animated deselect fades; selecting takes effect at once. selected_ is already FALSE
  // here while the highlight runs down.
  if (!selected_ && was && animated) {
    host_transition_run(view(), HOST_CELL_DESELECT_MS, &HostTableViewCell::fade, this);
    return;
  }
  highlight_ = selected_ ? 1.0f : 0.0f;
  setNeedsDisplay();
}

void HostTableViewCell::fade(HOST_VIEW *, float progress, void *user) {
  auto *cell = static_cast<HostTableViewCell *>(user);
  // The highlight falls as progress rises: at 0.25 it is 0.75.
  cell->highlight_ = 1.0f - progress;
  cell->setNeedsDisplay();
}

void HostTableViewCell::setBackgroundView(HOST_VIEW *view) {
  // The old view is detached only if it still sits in this cell, as it may have been given to
  // another one. It is not destroyed here.
  if (background_ != nullptr && host_view_superview(background_) == this->view()) host_view_remove_from_superview(background_);
  background_ = view;
  if (view != nullptr) {
    // Index 0 puts it behind the content and the accessory mark.
    host_view_insert_subview_at(this->view(), view, 0);
    layoutCell();
  }
}

// Fits the parts to the cell's current frame, so it has to follow every change of that frame.
void HostTableViewCell::layoutCell() {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  const HOST_RECTF all{0, 0, f.width, f.height};
  host_view_set_frame_f(content_, &all);
  if (background_ != nullptr) host_view_set_frame_f(background_, &all);
  // In a cell 320 wide the mark starts at 290.
  const HOST_RECTF mark{f.width - kAccessoryWidth, 0, kAccessoryWidth, f.height};
  host_view_set_frame_f(accessoryMark_.view(), &mark);
  HOST_RECTF label{};
  host_view_frame_f(textLabel_.view(), &label);
  // The label keeps its x and width and just takes the row's height, so a position set by the
  // cell's user survives.
  label.height = f.height;
  host_view_set_frame_f(textLabel_.view(), &label);
}

void HostTableViewCell::draw(SD_BITMAP *store, float scale) {
  if (highlight_ > 0 && selectionStyle_ != HOST_CELL_SELECTION_NONE) {
    // The store holds premultiplied pixels: each channel goes with the opacity.
    const uint32 rgb = selectionStyle_ == HOST_CELL_SELECTION_BLUE ? 0x3478F6u : 0xBBBBBBu;
    // With highlight 0.5, a is 128 and a grey channel of 187 becomes 187 * 128 / 255 = 93, so the
    // pixel is 0x805D5D5D.
    const uint32 a = static_cast<uint32>(std::lround(highlight_ * 255.0f));
    uint32 color = a << 24;
    for (int32 shift = 0; shift < 24; shift += 8) color |= (((rgb >> shift) & 0xFFu) * a / 255u) << shift;
    const SD_RECT all{0, 0, store->width, store->height};
    graphic_fill_bitmap(store, color, &all);
  }
  // Drawn after the highlight, so the line stays visible on a selected row. A cell that was never
  // laid out has no table and draws none.
  if (table_ != nullptr && table_->separatorStyle_ != HOST_SEPARATOR_NONE) {
    // At least one pixel: scale 2 gives two, and a scale below 1 still gives one.
    const int32 line = std::max(1, static_cast<int32>(scale));
    const SD_RECT bottom{0, store->height - line, store->width, store->height};
    graphic_fill_bitmap(store, table_->separatorColor_, &bottom);
  }
}

void HostTableViewCell::touches(int32 phase, float x, float y) {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  // Left and top edges are inside, right and bottom are not, so a point on a shared border belongs
  // to one cell.
  const BOOL inside = x >= 0 && y >= 0 && x < f.width && y < f.height ? TRUE : FALSE;
  if (phase == HOST_TOUCH_BEGAN) {
    down_ = TRUE;
    swiped_ = FALSE;
    downX_ = x;
    downY_ = y;
  }
  // An end that follows a cancel finds down_ FALSE and is not a tap.
  if (phase == HOST_TOUCH_CANCELLED) down_ = FALSE;
  if (phase == HOST_TOUCH_MOVED && down_ && !swiped_) {
    const float dx = x - downX_, dy = y - downY_;
    // A swipe needs 10 points sideways and more sideways than vertical travel: 12 by 5 counts, 12
    // by 15 does not. Either direction will do, and swiped_ limits it to one report per touch.
    if ((dx > 0 ? dx : -dx) >= 10.0f && (dx > 0 ? dx : -dx) > (dy > 0 ? dy : -dy)) {
      swiped_ = TRUE;
      if (table_ != nullptr) table_->cellSwiped(this);
    }
  }
  if (phase == HOST_TOUCH_ENDED) {
    const BOOL tap = down_ && inside && !swiped_;
    down_ = FALSE;
    // Last step on purpose: the tap may lead the source to release the table and this cell with
    // it, so no member is used afterwards.
    if (tap && table_ != nullptr) table_->cellTapped(this);
  }
}

// Table.

HostTableView::HostTableView(const HOST_RECTF &frame, int32 style) : HostControl(frame), style_(style) {
  // Must come first: the scroll setters below refuse a view that is not yet a scroll view.
  host_scroll_view_enable(view());
  // Lets a table shorter than its frame still be pulled.
  host_scroll_view_set_always_bounce_vertical(view(), TRUE);
  host_view_set_background_color(view(), style == HOST_TABLE_GROUPED ? 0xFFD8DCE2u : 0xFFFFFFFFu);
  HOST_SCROLL_DELEGATE d{};
  d.did_scroll = &HostTableView::didScroll;
  host_scroll_view_set_delegate(view(), &d, this);
  const HOST_RECTF all{0, 0, frame.width, 0};
  host_view_create_f(&all, &rows_);
  // Fully transparent, so the table's background shows between the rows.
  host_view_set_background_color(rows_, 0);
  host_view_add_subview(view(), rows_);
}

HostTableView::~HostTableView() {
  index_.reset();
  deleteButton_.reset();
  spentButton_.reset();
  // Cleared before the cells and sections go, so that a late did_scroll cannot lay out a table
  // half torn down.
  host_scroll_view_set_delegate(view(), nullptr, nullptr);
  visible_.clear();
  pools_.clear();
  clearSections();
  if (background_ != nullptr) host_view_remove_from_superview(background_);
  // Goes after the cells and headers that were placed in it.
  host_view_destroy(rows_);
}

void HostTableView::didScroll(HOST_VIEW *, void *user) {
  auto *table = static_cast<HostTableView *>(user);
  if (table->background_ != nullptr) {
    float ox = 0, oy = 0;
    host_scroll_view_content_offset(table->view(), &ox, &oy);
    HOST_RECTF f{};
    host_view_frame_f(table->view(), &f);
    // Moving the background by the offset makes it stand still on screen. At offset 500 its frame
    // starts at y 500.
    const HOST_RECTF b{ox, oy, f.width, f.height};
    host_view_set_frame_f(table->background_, &b);
  }
  table->placeIndex();
  table->layoutVisibleRows();
}

// Detaches each header and destroys just those handed over by the source. A title label belongs to
// its Section and goes with the clear below.
void HostTableView::clearSections() {
  for (Section &s : sections_) {
    if (s.header == nullptr) continue;
    host_view_remove_from_superview(s.header);
    if (s.ownsHeader) host_view_destroy(s.header);
  }
  sections_.clear();
}

void HostTableView::setSeparatorStyle(int32 style) {
  separatorStyle_ = style;
  // Pooled cells need no redraw here, as setSelected asks for one when they are laid out again.
  for (auto &c : visible_) c->setNeedsDisplay();
}

void HostTableView::setSeparatorColor(uint32 argb) {
  separatorColor_ = argb;
  for (auto &c : visible_) c->setNeedsDisplay();
}

void HostTableView::setBackgroundView(HOST_VIEW *view) {
  if (background_ != nullptr) host_view_remove_from_superview(background_);
  background_ = view;
  if (view == nullptr) return;
  host_view_insert_subview_at(this->view(), view, 0);
  // Run by hand to give the new view its place at once, without waiting for a scroll.
  didScroll(this->view(), this);
}

void HostTableView::draw(SD_BITMAP *, float) {}

int32 HostTableView::numberOfRowsInSection(int32 section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  // Answers from the last rebuild and not from the source. updateBlock relies on this to learn the
  // counts from before a change.
  return static_cast<int32>(sections_[static_cast<size_t>(section)].rowY.size());
}

void HostTableView::enqueue(HostTableViewCell *cell) {
  host_view_remove_from_superview(cell->view());
  // A list that keeps a cell per row would otherwise hold every row's pixels.
  host_view_release_backing_stores(cell->view());
  // Ends a running fade and clears the highlight, so the next row does not inherit it.
  cell->setSelected(FALSE);
  // A path of -1 makes cellTapped ignore the cell while it is pooled.
  cell->path_ = HOST_INDEX_PATH{-1, -1};
  for (auto it = visible_.begin(); it != visible_.end(); ++it) {
    if (it->get() != cell) continue;
    // Moved out before the erase, which would otherwise delete the cell. As this shrinks visible_,
    // callers must not loop over visible_ itself while calling it.
    std::unique_ptr<HostTableViewCell> own = std::move(*it);
    visible_.erase(it);
    pools_[cell->reuseIdentifier()].push_back(std::move(own));
    return;
  }
}

void HostTableView::reloadData() {
  hideDeleteButton();
  // Walks a copied list, since enqueue erases from visible_.
  for (HostTableViewCell *c : [this] {
         std::vector<HostTableViewCell *> all;
         for (auto &v : visible_) all.push_back(v.get());
         return all;
       }())
    enqueue(c);
  selected_ = HOST_INDEX_PATH{-1, -1};
  rebuild();
  layoutVisibleRows();
}

// Measures all sections afresh and leaves visible_ alone: the caller must first pool the cells or
// give them their new paths.
void HostTableView::rebuild() {
  clearSections();
  // Running top edge in content coordinates. A header of 22 and two rows of 44 put the rows at 22
  // and 66 and the next section at 110.
  float y = 0;
  const int32 count = source_ != nullptr ? std::max(0, source_->numberOfSectionsInTableView(this)) : 0;
  for (int32 s = 0; s < count; ++s) {
    Section sec;
    BOOL owns = FALSE;
    // A view from the source comes first; the title is asked for just when there is none. owns
    // says whether the table must destroy the view.
    HOST_VIEW *header = source_->viewForHeaderInSection(this, s, &owns);
    const char *title = header == nullptr ? source_->titleForHeaderInSection(this, s) : nullptr;
    if (header == nullptr && title != nullptr) {
      sec.titleLabel = std::make_unique<HostLabel>(HOST_RECTF{10, 0, 300, HOST_TABLE_PLAIN_HEADER_HEIGHT});
      sec.titleLabel->setText(title);
      sec.titleLabel->setFont(host_bold_system_font(style_ == HOST_TABLE_GROUPED ? 17 : 16));
      header = sec.titleLabel->view();
      // The view belongs to titleLabel, so clearSections must not destroy it as well.
      owns = FALSE;
    }
    float hh = source_->heightForHeaderInSection(this, s);
    // A negative height asks for the default, while 0 is taken as a real height.
    if (hh < 0) {
      hh = header != nullptr ? (style_ == HOST_TABLE_GROUPED ? 44.0f : HOST_TABLE_PLAIN_HEADER_HEIGHT)
                             : (style_ == HOST_TABLE_GROUPED ? HOST_TABLE_GROUPED_HEADER_HEIGHT : 0.0f);
    }
    sec.headerY = y;
    sec.headerHeight = hh;
    sec.header = header;
    sec.ownsHeader = owns;
    if (header != nullptr) {
      HOST_RECTF hf{};
      host_view_frame_f(header, &hf);
      // Just y is set; x, width and height stay as the header's maker chose them, even where the
      // height differs from hh.
      hf.y = y;
      host_view_set_frame_f(header, &hf);
      host_view_add_subview(rows_, header);
    }
    y += hh;
    const int32 rows = std::max(0, source_->numberOfRowsInSection(this, s));
    for (int32 r = 0; r < rows; ++r) {
      float h = source_->heightForRowAtIndexPath(this, HOST_INDEX_PATH{s, r});
      // Here too a negative answer means the table's own row height.
      if (h < 0) h = rowHeight_;
      sec.rowY.push_back(y);
      sec.rowHeight.push_back(h);
      y += h;
    }
    // Moves just the pointer to the title label; the label stays where it is, so the header view
    // remains valid.
    sections_.push_back(std::move(sec));
  }
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  const HOST_RECTF rf{0, 0, f.width, y};
  host_view_set_frame_f(rows_, &rf);
  host_scroll_view_set_content_size(view(), f.width, y);
  reloadSectionIndexTitles();
}

void HostTableView::reloadSectionIndexTitles() {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  indexTitles_ = source_ != nullptr ? source_->sectionIndexTitlesForTableView(this) : std::vector<std::string>{};
  if (indexTitles_.empty()) {
    index_.reset();
  } else {
    // Made once and kept over later reloads; an empty list of titles drops it.
    if (index_ == nullptr) index_ = std::make_unique<HostSectionIndex>(HOST_RECTF{f.width - kIndexWidth, 0, kIndexWidth, f.height}, this);
    index_->setTitles(indexTitles_);
    placeIndex();
  }
}

HostControl *HostTableView::sectionIndexView() const { return index_.get(); }

void HostTableView::placeIndex() {
  if (index_ == nullptr) return;
  // The strip stays put while the rows scroll under it.
  float ox = 0, oy = 0;
  host_scroll_view_content_offset(view(), &ox, &oy);
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  // Added to the offset like the background: in a table 320 wide scrolled to 500 the strip lies at
  // 290, 500.
  const HOST_RECTF at{ox + f.width - kIndexWidth, oy, kIndexWidth, f.height};
  host_view_set_frame_f(index_->view(), &at);
  host_view_add_subview(view(), index_->view());
}

void HostTableView::indexTapped(int32 index) {
  if (index < 0 || static_cast<size_t>(index) >= indexTitles_.size() || source_ == nullptr) return;
  // A title's position need not equal a section number, so the source translates it, and its
  // answer is range-checked below.
  const int32 section = source_->sectionForSectionIndexTitle(this, indexTitles_[static_cast<size_t>(index)], index);
  if (section < 0 || section >= numberOfSections()) return;
  host_scroll_view_set_content_offset(view(), 0, rectForHeaderInSection(section).y);
}

void HostTableView::layoutVisibleRows() {
  // A source callback that scrolls comes back here through didScroll; the flag turns that inner
  // call away while visible_ is being filled.
  if (laying_ || source_ == nullptr) return;
  laying_ = TRUE;
  float ox = 0, oy = 0;
  host_scroll_view_content_offset(view(), &ox, &oy);
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  const float top = oy, bottom = oy + f.height;
  // Rows gone from sight give their cells to the pools first, so that new rows can take them.
  std::vector<HostTableViewCell *> leaving;
  for (auto &c : visible_) {
    // A path that no longer exists gives a rectangle of height 0 and so counts as out of sight.
    const HOST_RECTF r = rectForRowAtIndexPath(c->path_);
    if (r.height <= 0 || r.y + r.height <= top || r.y >= bottom) leaving.push_back(c.get());
  }
  for (HostTableViewCell *c : leaving) enqueue(c);
  for (int32 s = 0; s < numberOfSections(); ++s) {
    const Section &sec = sections_[static_cast<size_t>(s)];
    for (size_t r = 0; r < sec.rowY.size(); ++r) {
      // Touching an edge is not enough: at offset 100 a row from 56 to 100 gets no cell. Every row
      // is tested, so the cost of a pass grows with the row count.
      if (sec.rowHeight[r] <= 0 || sec.rowY[r] + sec.rowHeight[r] <= top || sec.rowY[r] >= bottom) continue;
      const HOST_INDEX_PATH path{s, static_cast<int32>(r)};
      // A row already on show keeps its cell and its state.
      if (cellForRowAtIndexPath(path) != nullptr) continue;
      HostTableViewCell *cell = source_->cellForRowAtIndexPath(this, path);
      if (cell == nullptr) {
        sd_console("table: no cell for section %d row %d; an empty one stands in\n", s, path.row);
        cell = new HostTableViewCell("");
      }
      cell->table_ = this;
      cell->path_ = path;
      const HOST_RECTF cf{0, sec.rowY[r], f.width, sec.rowHeight[r]};
      host_view_set_frame_f(cell->view(), &cf);
      cell->layoutCell();
      // Brings the highlight back when a selected row scrolls into sight again.
      cell->setSelected(selected_.section == s && selected_.row == path.row ? TRUE : FALSE);
      // visible_ owns the cell from here on, whether it was new or came from a pool.
      visible_.emplace_back(cell);
      // Told after the cell is in visible_, so the source can find it by path, but before its view
      // joins the rows.
      source_->willDisplayCell(this, cell, path);
      host_view_add_subview(rows_, cell->view());
    }
  }
  laying_ = FALSE;
}

HostTableViewCell *HostTableView::dequeueReusableCellWithIdentifier(const std::string &identifier) {
  auto it = pools_.find(identifier);
  if (it == pools_.end() || it->second.empty()) return nullptr;
  // Ownership passes to the caller. It returns to the table when the source hands the cell back
  // from cellForRowAtIndexPath.
  HostTableViewCell *cell = it->second.back().release();
  it->second.pop_back();
  return cell;
}

// Searches just the cells on show, so a valid row out of sight gives nullptr.
HostTableViewCell *HostTableView::cellForRowAtIndexPath(HOST_INDEX_PATH path) const {
  for (const auto &c : visible_)
    if (c->path_.section == path.section && c->path_.row == path.row) return c.get();
  return nullptr;
}

// In content coordinates, not shifted by the offset. Callers read a height of 0 as no such row.
HOST_RECTF HostTableView::rectForRowAtIndexPath(HOST_INDEX_PATH path) const {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  if (path.section < 0 || path.section >= numberOfSections()) return HOST_RECTF{0, 0, 0, 0};
  const Section &sec = sections_[static_cast<size_t>(path.section)];
  if (path.row < 0 || path.row >= static_cast<int32>(sec.rowY.size())) return HOST_RECTF{0, 0, 0, 0};
  return HOST_RECTF{0, sec.rowY[static_cast<size_t>(path.row)], f.width, sec.rowHeight[static_cast<size_t>(path.row)]};
}

HOST_RECTF HostTableView::rectForHeaderInSection(int32 section) const {
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  if (section < 0 || section >= numberOfSections()) return HOST_RECTF{0, 0, 0, 0};
  const Section &sec = sections_[static_cast<size_t>(section)];
  return HOST_RECTF{0, sec.headerY, f.width, sec.headerHeight};
}

HOST_VIEW *HostTableView::headerViewForSection(int32 section) const {
  if (section < 0 || section >= numberOfSections()) return nullptr;
  return sections_[static_cast<size_t>(section)].header;
}

BOOL HostTableView::indexPathForRowAtPoint(float x, float y, HOST_INDEX_PATH *out) const {
  (void)x;
  for (int32 s = 0; s < numberOfSections(); ++s) {
    const Section &sec = sections_[static_cast<size_t>(s)];
    for (size_t r = 0; r < sec.rowY.size(); ++r) {
      // A y on the border of two rows belongs to the lower one: rows of 44 at 22 and 66 give the
      // second for 66. A point on a header finds no row.
      if (y >= sec.rowY[r] && y < sec.rowY[r] + sec.rowHeight[r]) {
        if (out != nullptr) *out = HOST_INDEX_PATH{s, static_cast<int32>(r)};
        return TRUE;
      }
    }
  }
  return FALSE;
}

void HostTableView::deselectRowAtIndexPath(HOST_INDEX_PATH path, BOOL animated) {
  if (selected_.section == path.section && selected_.row == path.row) selected_ = HOST_INDEX_PATH{-1, -1};
  HostTableViewCell *cell = cellForRowAtIndexPath(path);
  // A selected row out of sight has no cell; clearing selected_ is then enough, as layout reads it
  // when the row returns.
  if (cell != nullptr) cell->setSelected(FALSE, animated);
}

BOOL HostTableView::indexPathForSelectedRow(HOST_INDEX_PATH *out) const {
  if (selected_.section < 0) return FALSE;
  if (out != nullptr) *out = selected_;
  return TRUE;
}

void HostTableView::scrollToRowAtIndexPath(HOST_INDEX_PATH path) {
  const HOST_RECTF r = rectForRowAtIndexPath(path);
  if (r.height <= 0) return;
  // Brings the top of the row to the top of the table at once, without animation.
  host_scroll_view_set_content_offset(view(), 0, r.y);
}

int32 HostTableView::pooledCellCount() const {
  int32 n = 0;
  for (const auto &p : pools_) n += static_cast<int32>(p.second.size());
  return n;
}

void HostTableView::cellTapped(HostTableViewCell *cell) {
  // Copied, because deselecting and the source's calls may change the cell's path.
  const HOST_INDEX_PATH path = cell->path_;
  if (path.section < 0) return;
  // A tap elsewhere while a delete button shows only hides it.
  if (deleteButton_ != nullptr) {
    hideDeleteButton();
    return;
  }
  // The old selection goes without a fade. Tapping the selected row deselects it, selects it again
  // and tells the source once more.
  if (selected_.section >= 0) deselectRowAtIndexPath(selected_, FALSE);
  // A cell with no selection style is not recorded as selected, but the source still hears of the
  // tap.
  if (cell->selectionStyle() != HOST_CELL_SELECTION_NONE) {
    selected_ = path;
    cell->setSelected(TRUE);
  }
  // The delegate may reload or release the table: nothing of ours is touched after it.
  if (source_ != nullptr) source_->didSelectRowAtIndexPath(this, path);
}

namespace {

// Shared by all tables and raised for each update that ends in a reload.
int32 g_refused_updates = 0;

}  // namespace

int32 HostTableView::refusedUpdates() { return g_refused_updates; }

void HostTableView::cellSwiped(HostTableViewCell *cell) {
  const HOST_INDEX_PATH path = cell->path_;
  if (source_ == nullptr || path.section < 0 || !source_->canEditRowAtIndexPath(this, path)) return;
  // Before the new button is made, as it clears deleteButton_ and deletePath_, which are set
  // below.
  hideDeleteButton();
  HOST_RECTF f{};
  host_view_frame_f(cell->view(), &f);
  // Left of the index strip, which lies over the rows' right edge.
  const float right = f.width - (index_ != nullptr ? kIndexWidth : 0.0f);
  // In a row of 320 by 44 the button lies at 250, 6 and leaves 6 points on its right; with the
  // index strip it starts at 220.
  deleteButton_ = std::make_unique<HostButton>(HOST_RECTF{right - 70, (f.height - 32) / 2, 64, 32});
  host_view_set_background_color(deleteButton_->view(), 0xFFD93A2Fu);
  const char *title = source_->titleForDeleteConfirmationButtonForRowAtIndexPath(this, path);
  deleteButton_->setTitle(title != nullptr ? title : "");
  deletePath_ = path;
  deleteButton_->onTouchUpInside = [this](HostButton *) {
    // Copied first, since hideDeleteButton resets deletePath_.
    const HOST_INDEX_PATH at = deletePath_;
    hideDeleteButton();
    // The data source may delete rows, reload or release the table: nothing of ours after it.
    if (source_ != nullptr) source_->commitEditingStyleDelete(this, at);
  };
  // Placed in the cell, so it scrolls along with its row.
  host_view_add_subview(cell->view(), deleteButton_->view());
}

void HostTableView::hideDeleteButton() {
  if (deleteButton_ == nullptr) return;
  // Inside the button's own callback the button must outlive the call: it goes with the next
  // button or the table.
  host_view_remove_from_superview(deleteButton_->view());
  spentButton_ = std::move(deleteButton_);
  deletePath_ = HOST_INDEX_PATH{-1, -1};
}

// Deleted sections and rows use the numbering before the update, inserted rows the section numbers
// after it. The source must already hold the new data when this is called.
BOOL HostTableView::updateBlock(const std::vector<int32> &deletedSections, const std::vector<HOST_INDEX_PATH> &deleted,
                                const std::vector<HOST_INDEX_PATH> &inserted) {
  const int32 before = numberOfSections();
  std::vector<int32> counts;
  for (int32 s = 0; s < before; ++s) counts.push_back(numberOfRowsInSection(s));
  BOOL bad = FALSE;
  // Maps old section numbers to new ones, -1 for deleted. With four sections and section 1 deleted
  // it ends as 0, -1, 1, 2.
  std::vector<int32> newSection(static_cast<size_t>(before), 0);
  for (int32 s : deletedSections) {
    if (s < 0 || s >= before) bad = TRUE;
    else newSection[static_cast<size_t>(s)] = -1;
  }
  for (const HOST_INDEX_PATH &p : deleted) {
    // Checked against the old counts. A row listed twice is subtracted twice, so the totals no
    // longer match a source that removed it once.
    if (p.section < 0 || p.section >= before || p.row < 0 || p.row >= numberOfRowsInSection(p.section)) bad = TRUE;
    else --counts[static_cast<size_t>(p.section)];
  }
  std::vector<int32> expected;
  for (int32 s = 0; s < before; ++s) {
    if (newSection[static_cast<size_t>(s)] < 0) continue;
    newSection[static_cast<size_t>(s)] = static_cast<int32>(expected.size());
    expected.push_back(counts[static_cast<size_t>(s)]);
  }
  for (const HOST_INDEX_PATH &p : inserted) {
    if (p.section < 0 || p.section >= static_cast<int32>(expected.size())) bad = TRUE;
    else ++expected[static_cast<size_t>(p.section)];
  }
  const int32 sections = source_ != nullptr ? std::max(0, source_->numberOfSectionsInTableView(this)) : 0;
  BOOL ok = !bad && sections == static_cast<int32>(expected.size()) ? TRUE : FALSE;
  // A section of 3 rows with one deleted and two inserted must now report 4.
  for (int32 s = 0; ok && s < sections; ++s)
    if (std::max(0, source_->numberOfRowsInSection(this, s)) != expected[static_cast<size_t>(s)]) ok = FALSE;
  if (!ok) {
    ++g_refused_updates;
    sd_console("table: invalid update: the counts after the update do not match the counts before "
                         "plus or minus the changes; reloading\n");
    // The reload brings the table in line with the source anyway; FALSE tells the caller that the
    // update itself was not applied.
    reloadData();
    return FALSE;
  }
  hideDeleteButton();
  // Cells of rows that stay keep them (a field being edited in one stays the first responder);
  // the others go to their pools.
  std::vector<HostTableViewCell *> leaving;
  for (auto &c : visible_) {
    const HOST_INDEX_PATH at = c->path_;
    const int32 ns = at.section >= 0 && at.section < before ? newSection[static_cast<size_t>(at.section)] : -1;
    BOOL gone = ns < 0 ? TRUE : FALSE;
    int32 row = at.row;
    for (const HOST_INDEX_PATH &p : deleted) {
      if (p.section != at.section) continue;
      // Each deleted row above moves this one up by one: with rows 1 and 3 gone, row 5 becomes 3.
      if (p.row == at.row) gone = TRUE;
      else if (p.row < at.row) --row;
    }
    if (gone) {
      leaving.push_back(c.get());
      continue;
    }
    std::vector<int32> added;
    for (const HOST_INDEX_PATH &p : inserted)
      if (p.section == ns) added.push_back(p.row);
    // The order matters, as each insert can push the row past the next one. Row 3 with inserts at
    // 2 and 4 goes to 4 and then 5; taken in reverse it would stop at 4.
    std::sort(added.begin(), added.end());
    for (int32 r : added)
      if (r <= row) ++row;
    c->path_ = HOST_INDEX_PATH{ns, row};
    // An update drops the selection, so cells that stay lose their highlight too.
    c->setSelected(FALSE);
  }
  for (HostTableViewCell *c : leaving) enqueue(c);
  selected_ = HOST_INDEX_PATH{-1, -1};
  // After the paths are renumbered, so that the rectangles looked up below belong to the new rows.
  rebuild();
  HOST_RECTF f{};
  host_view_frame_f(view(), &f);
  for (auto &c : visible_) {
    const HOST_RECTF r = rectForRowAtIndexPath(c->path_);
    const HOST_RECTF cf{0, r.y, f.width, r.height};
    host_view_set_frame_f(c->view(), &cf);
    c->layoutCell();
  }
  // Fills rows that came into sight and pools kept cells that the new layout pushed out of it.
  layoutVisibleRows();
  return TRUE;
}

BOOL HostTableView::updateRows(const std::vector<HOST_INDEX_PATH> &deleted, const std::vector<HOST_INDEX_PATH> &inserted) {
  return updateBlock({}, deleted, inserted);
}

// The last argument is ignored here and in the two calls below; changes show at once.
BOOL HostTableView::deleteRowsAtIndexPaths(const std::vector<HOST_INDEX_PATH> &paths, int32) { return updateRows(paths, {}); }

BOOL HostTableView::insertRowsAtIndexPaths(const std::vector<HOST_INDEX_PATH> &paths, int32) { return updateRows({}, paths); }

// A deleted section takes its rows along, so they need no entries of their own.
BOOL HostTableView::deleteSections(const std::vector<int32> &sections, int32) { return updateBlock(sections, {}, {}); }
