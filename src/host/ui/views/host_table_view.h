// The toolkit's table view over a host scroll view: plain or grouped, sections of rows with their
// heights, header views or titles, cells asked from the data source only for the rows on screen,
// a pool of cells per reuse identifier, tap selection with highlight, and reload. The data
// source and delegate answer as the phone does by default. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/ui/views/host_controls.h"

enum : int32 {
  HOST_TABLE_PLAIN = 0,
  HOST_TABLE_GROUPED = 1,
  HOST_CELL_ACCESSORY_NONE = 0,
  HOST_CELL_ACCESSORY_DISCLOSURE = 1,
  HOST_CELL_ACCESSORY_CHECKMARK = 3,
  HOST_CELL_SELECTION_NONE = 0,
  HOST_CELL_SELECTION_BLUE = 1,
  HOST_CELL_SELECTION_GRAY = 2,
  HOST_SEPARATOR_NONE = 0,
  HOST_SEPARATOR_SINGLE_LINE = 1,
};

#define HOST_TABLE_ROW_HEIGHT 44.0f
#define HOST_TABLE_PLAIN_HEADER_HEIGHT 22.0f
#define HOST_TABLE_GROUPED_HEADER_HEIGHT 10.0f
#define HOST_CELL_DESELECT_MS 300  // the highlight's fade on a deselect animated

typedef struct tagHOST_INDEX_PATH {
  int32 section;
  int32 row;
} HOST_INDEX_PATH;

class HostTableView;

// A cell: its content view holds what the screens add; the text label sits in it. Touches on the
// content view count as touches on the cell.
class HostTableViewCell : public HostControl {
 public:
  explicit HostTableViewCell(const std::string &reuseIdentifier);
  ~HostTableViewCell() override;
  const char *className() const override { return "UITableViewCell"; }
  const std::string &reuseIdentifier() const { return reuseIdentifier_; }
  HOST_VIEW *contentView() const { return content_; }
  // Joins the content view on first use, as the phone's does.
  HostLabel *textLabel();
  int32 accessoryType() const { return accessory_; }
  void setAccessoryType(int32 type);
  int32 selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(int32 style) { selectionStyle_ = style; }
  BOOL isSelected() const { return selected_; }
  // Selected or not at once; a highlight taken off animated fades where the display animates
  // (at once headless). A new call ends a fade first.
  void setSelected(BOOL selected, BOOL animated = FALSE);
  // Shown behind the content; the cell takes no ownership.
  void setBackgroundView(HOST_VIEW *view);
  HOST_VIEW *backgroundView() const { return background_; }
  // The cell keeps a control of what it shows and destroys it with itself.
  template <class T>
  T *adopt(std::unique_ptr<T> part) {
    T *raw = part.get();
    parts_.push_back(std::move(part));
    return raw;
  }

 protected:
  void draw(SD_BITMAP *store, float scale) override;
  void touches(int32 phase, float x, float y) override;

 private:
  friend class HostTableView;
  static void contentTouches(HOST_VIEW *view, void *owner, int32 phase, const struct tagHOST_TOUCH_EVENT *event);
  void layoutCell();
  static void fade(HOST_VIEW *view, float progress, void *user);
  std::string reuseIdentifier_;
  HOST_VIEW *content_ = nullptr;
  HostLabel textLabel_;
  HostLabel accessoryMark_;
  HOST_VIEW *background_ = nullptr;
  int32 accessory_ = HOST_CELL_ACCESSORY_NONE;
  int32 selectionStyle_ = HOST_CELL_SELECTION_BLUE;
  BOOL selected_ = FALSE;
  float highlight_ = 0;  // the highlight's opacity
  BOOL down_ = FALSE;
  BOOL swiped_ = FALSE;
  float downX_ = 0, downY_ = 0;
  HostTableView *table_ = nullptr;
  HOST_INDEX_PATH path_{-1, -1};
  std::vector<std::unique_ptr<HostControl>> parts_;
};

// Data source and delegate in one, with the phone's default answers. A cell handed back from
// cellForRowAtIndexPath passes to the table (NULL gives an empty cell and a logged error).
class HostTableViewDataSource {
 public:
  virtual ~HostTableViewDataSource() = default;
  virtual int32 numberOfSectionsInTableView(HostTableView *) { return 1; }
  virtual int32 numberOfRowsInSection(HostTableView *, int32) = 0;
  virtual HostTableViewCell *cellForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) = 0;
  // Below 0 means "not answered": the table's row height (the grouped or plain default).
  virtual float heightForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) { return -1.0f; }
  virtual float heightForHeaderInSection(HostTableView *, int32) { return -1.0f; }
  // NULL for no title.
  virtual const char *titleForHeaderInSection(HostTableView *, int32) { return nullptr; }
  // The table shows and, when takeOwnership is set, destroys the view; NULL for none.
  virtual HOST_VIEW *viewForHeaderInSection(HostTableView *, int32, BOOL *) { return nullptr; }
  virtual void willDisplayCell(HostTableView *, HostTableViewCell *, HOST_INDEX_PATH) {}
  virtual void didSelectRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) {}
  // Swipe-to-delete: a row that can be edited shows the button on a sideways swipe; a tap on it
  // commits.
  virtual BOOL canEditRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) { return FALSE; }
  virtual const char *titleForDeleteConfirmationButtonForRowAtIndexPath(HostTableView *, HOST_INDEX_PATH) {
    return "Delete";
  }
  virtual void commitEditingStyleDelete(HostTableView *, HOST_INDEX_PATH) {}
  // The section index strip at the right edge; empty for none. A tap on a title asks its section
  // (by default the title's own index) and scrolls that section's header to the top.
  virtual std::vector<std::string> sectionIndexTitlesForTableView(HostTableView *) { return {}; }
  virtual int32 sectionForSectionIndexTitle(HostTableView *, const std::string &, int32 index) { return index; }
};

class HostSectionIndex;

class HostTableView : public HostControl {
 public:
  HostTableView(const HOST_RECTF &frame, int32 style);
  ~HostTableView() override;
  const char *className() const override { return "UITableView"; }
  int32 style() const { return style_; }
  void setDataSource(HostTableViewDataSource *source) { source_ = source; }
  HostTableViewDataSource *dataSource() const { return source_; }

  void reloadData();
  // A cell waiting in the identifier's pool (its ownership passes to the caller), or NULL.
  HostTableViewCell *dequeueReusableCellWithIdentifier(const std::string &identifier);
  // The cell on screen at the path, or NULL.
  HostTableViewCell *cellForRowAtIndexPath(HOST_INDEX_PATH path) const;
  // FALSE when the point (table points, content offset included) is on no row.
  BOOL indexPathForRowAtPoint(float x, float y, HOST_INDEX_PATH *out) const;
  HOST_RECTF rectForRowAtIndexPath(HOST_INDEX_PATH path) const;
  HOST_RECTF rectForHeaderInSection(int32 section) const;
  void deselectRowAtIndexPath(HOST_INDEX_PATH path, BOOL animated);
  BOOL indexPathForSelectedRow(HOST_INDEX_PATH *out) const;
  void scrollToRowAtIndexPath(HOST_INDEX_PATH path);
  // Row changes, checked as the phone checks them: each section's count after must be its count
  // before, less the deleted rows, plus the inserted ones (sections likewise), else the block is
  // refused with one logged error and a reload. Answers FALSE when refused. The fade ends at once.
  BOOL updateRows(const std::vector<HOST_INDEX_PATH> &deleted, const std::vector<HOST_INDEX_PATH> &inserted);
  // One block of section deletes and row deletes (paths before) and row inserts (paths after),
  // checked as above. Cells of the rows that stay are kept, not asked again.
  BOOL updateBlock(const std::vector<int32> &deletedSections, const std::vector<HOST_INDEX_PATH> &deleted,
                   const std::vector<HOST_INDEX_PATH> &inserted);
  // Asks the index strip's titles again, leaving the rows as they are.
  void reloadSectionIndexTitles();
  BOOL deleteRowsAtIndexPaths(const std::vector<HOST_INDEX_PATH> &paths, int32 animation);
  BOOL insertRowsAtIndexPaths(const std::vector<HOST_INDEX_PATH> &paths, int32 animation);
  BOOL deleteSections(const std::vector<int32> &sections, int32 animation);
  // Refused update blocks since start.
  static int32 refusedUpdates();
  // The index strip shown, or NULL.
  HostControl *sectionIndexView() const;
  const std::vector<std::string> &sectionIndexTitles() const { return indexTitles_; }
  // The delete button shown on a swiped row, or NULL.
  HostButton *deleteConfirmationButton() const { return deleteButton_.get(); }

  int32 numberOfSections() const { return static_cast<int32>(sections_.size()); }
  int32 numberOfRowsInSection(int32 section) const;
  float rowHeight() const { return rowHeight_; }
  void setRowHeight(float height) { rowHeight_ = height; }
  int32 separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(int32 style);
  uint32 separatorColor() const { return separatorColor_; }
  void setSeparatorColor(uint32 argb);
  // Fills the table's bounds behind the rows; the table takes no ownership.
  void setBackgroundView(HOST_VIEW *view);
  HOST_VIEW *backgroundView() const { return background_; }
  // The header view shown for the section, or NULL.
  HOST_VIEW *headerViewForSection(int32 section) const;
  // Cells waiting in every pool.
  int32 pooledCellCount() const;

 protected:
  void draw(SD_BITMAP *store, float scale) override;

 private:
  friend class HostTableViewCell;
  struct Section {
    float headerY = 0, headerHeight = 0;
    HOST_VIEW *header = nullptr;
    BOOL ownsHeader = FALSE;
    std::unique_ptr<HostLabel> titleLabel;
    std::vector<float> rowY, rowHeight;
  };
  static void didScroll(HOST_VIEW *view, void *user);
  void clearSections();
  void layoutVisibleRows();
  void enqueue(HostTableViewCell *cell);
  void cellTapped(HostTableViewCell *cell);
  void cellSwiped(HostTableViewCell *cell);
  void hideDeleteButton();
  void rebuild();
  std::unique_ptr<HostButton> deleteButton_, spentButton_;
  friend class HostSectionIndex;
  void placeIndex();
  void indexTapped(int32 index);
  std::unique_ptr<HostSectionIndex> index_;
  std::vector<std::string> indexTitles_;
  HOST_INDEX_PATH deletePath_{-1, -1};
  int32 style_;
  HostTableViewDataSource *source_ = nullptr;
  std::vector<Section> sections_;
  std::map<std::string, std::vector<std::unique_ptr<HostTableViewCell>>> pools_;
  std::vector<std::unique_ptr<HostTableViewCell>> visible_;
  HOST_VIEW *background_ = nullptr;
  HOST_VIEW *rows_ = nullptr;
  float rowHeight_ = HOST_TABLE_ROW_HEIGHT;
  int32 separatorStyle_ = HOST_SEPARATOR_SINGLE_LINE;
  uint32 separatorColor_ = 0xFFE0E0E0u;
  HOST_INDEX_PATH selected_{-1, -1};
  BOOL laying_ = FALSE;
};
