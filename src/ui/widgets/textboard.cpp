// The text board. A run is measured into a head (the rest of the current line), a block (full
// lines) and a tail (the last, partial line); a run that needs more than one part is replaced by
// one run per part. A layout stopped by a lack of memory keeps the runs it finished and reports
// its status to the caller.
#include "ui/widgets/textboard.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/view/container_view.h"
#include "ui/event/event_router.h"
#include "ui/widgets/container.h"

namespace {

struct Line {
  int32 width;
  int32 height;
  // Points into the text being measured, so it holds only as long as that text does.
  const char *next;  // where the rest starts; NULL when this is the last line
  // Bytes at the end of the line that belong to the break. A caller subtracts them from the start
  // of the following line to find where the visible text ends.
  int32 break_length;
  bool failed;  // a text that could not be measured (no memory for its conversion)
};

// Measures one line of at most limit pixels. Every layout step goes through here, so the rule that
// a line must move forward or be the last one is kept in one place.
Line _measure(QV_TEXTENV *env, const char *text, int32 length, int32 limit) {
  int32 extent[2] = {limit, 0};
  int32 size[2] = {0, 0};
  const char *next = nullptr;
  int32 kind = 0;
  if (get_single_line_text_extent_ex(env, text, length, extent, &next, size, &kind) != 0) {
    // An error on zero bytes is taken as an empty last line of no size; with bytes left to measure
    // it counts as a failure and stops the layout.
    return Line{0, 0, nullptr, 0, length > 0};
  }
  // A measurement that does not move on ends the run, so every layout terminates.
  if (next != nullptr && next <= text) next = nullptr;
  return Line{size[0], size[1], next, next != nullptr ? kind : 0, false};
}

// The validity check comes before the type is read. The cast relies on widget being the first
// member of BOARD.
BOARD *_board_of(WIDGET *w) {
  return w != nullptr && is_widget_valid(w) && w->type == WIDGET_TYPE_BOARD ? reinterpret_cast<BOARD *>(w) : nullptr;
}

// Accepts a partly built run: logfont and font stay NULL in runs made by set_textboard_content, so
// every handle is tested first.
void _free_run(BOARD_RUN *run) {
  if (run == nullptr) return;
  if (run->logfont != nullptr) destroy_logfont(run->logfont);
  if (run->font != nullptr) destroy_font(run->font);
  if (run->env != nullptr) destroy_textenv(run->env);
  sd_free(run->text);
  sd_free(run);
}

// Frees the runs before their nodes, because the nodes hold the pointers to them. The LIST itself
// stays usable for new runs.
void _clear_runs(LIST *runs) {
  for (LIST_NODE *n = LIST_BEGIN(*runs); n != LIST_END(*runs); n = LIST_NEXT(n)) {
    _free_run(static_cast<BOARD_RUN *>(LIST_VALUE(n)));
  }
  list_clear(runs);
}

// A count of 0 still gives an allocated empty string, so code that calls strlen on a run's text
// needs no NULL test.
int32 _copy_bytes(const char *from, int32 count, char **out) {
  *out = nullptr;
  if (sd_malloc(static_cast<uint32>(count + 1), reinterpret_cast<void **>(out)) != 0) return OUT_OF_MEMORY;
  if (count > 0) std::memcpy(*out, from, static_cast<size_t>(count));
  (*out)[count] = '\0';
  return 0;
}

// A run copied from `run` for one of its parts, inserted before `at`.
int32 _insert_part(LIST *runs, LIST_NODE *at, const BOARD_RUN *run, const SD_RECT &rect, int32 start, int32 end) {
  BOARD_RUN *part = nullptr;
  if (sd_calloc(sizeof(BOARD_RUN), reinterpret_cast<void **>(&part)) != 0) return -1;
  // A part can be empty: with start 0, the next part at 1 and a break of 1 byte, end is 0. Its
  // rect is still kept, so a blank line keeps its height.
  if (_copy_bytes(run->text + start, end > start ? end - start : 0, &part->text) != 0) {
    sd_free(part);
    return OUT_OF_MEMORY;
  }
  // The part gets its own clones, since _calc_board frees the original run once it has been split.
  if (run->logfont != nullptr) part->logfont = clone_logfont(run->logfont);
  if (run->font != nullptr) part->font = clone_font(run->font);
  part->env = clone_textenv(run->env);
  std::memcpy(part->values, run->values, sizeof(part->values));
  part->line_end = run->line_end;
  part->rect = rect;
  if (list_insert(runs, part, at) != 0) {
    _free_run(part);
    return -1;
  }
  return 0;
}

// Cuts the break bytes off in place, for a run that stays whole: "ab\n" with a break of 1 has
// length 3 and becomes "ab". A break of 0 or one longer than the text changes nothing.
void _trim(BOARD_RUN *run, int32 break_length) {
  const int32 length = static_cast<int32>(std::strlen(run->text));
  if (break_length > 0 && break_length <= length) run->text[length - break_length] = '\0';
}

// Earlier runs on the head's line are moved down so that their bottoms meet the head's.
void _align_line(LIST *runs, LIST_NODE *n, const SD_RECT &head) {
  for (LIST_NODE *m = LIST_PRE(n); m != LIST_END(*runs); m = LIST_PRE(m)) {
    BOARD_RUN *e = static_cast<BOARD_RUN *>(LIST_VALUE(m));
    // A run that starts above the head's top is on an earlier line, so the walk back ends there.
    // Runs moved down before have a larger top and still pass.
    if (e->rect.top < head.top) break;
    // With a head from 0 to 20, an earlier run from 0 to 16 is moved by 4 and ends up at 4 to 20.
    if (e->rect.bottom < head.bottom) offset_rect(&e->rect, 0, head.bottom - e->rect.bottom);
  }
}

int32 _board_render(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  BOARD *b = reinterpret_cast<BOARD *>(w);
  for (LIST_NODE *n = LIST_BEGIN(*b->runs); n != LIST_END(*b->runs); n = LIST_NEXT(n)) {
    BOARD_RUN *run = static_cast<BOARD_RUN *>(LIST_VALUE(n));
    draw_multi_line_text(canvas, run->env, run->text, static_cast<int32>(std::strlen(run->text)), &run->rect, 0);
  }
  return 0;
}

int32 _board_on_destroy(WIDGET *w, int32, void *, int32 *) {
  BOARD *b = reinterpret_cast<BOARD *>(w);
  if (b->runs != nullptr) {
    _clear_runs(b->runs);
    sd_free(b->runs);
    // With runs NULL, _calc_board and set_textboard_content return -1 instead of using the freed
    // list.
    b->runs = nullptr;
  }
  return 1;
}

struct Layout {
  // Left and right bound the text column; top is where a run that opens a new line starts, and
  // bottom becomes the content height.
  SD_RECT area;
  // The space taken on a line that is still open. When it is empty, the next run starts a new
  // line.
  SD_RECT previous;
};

// Lays one run out; *split tells that it was replaced by its parts.
int32 _lay_run(LIST *runs, LIST_NODE *n, Layout *l, bool *split) {
  BOARD_RUN *run = static_cast<BOARD_RUN *>(LIST_VALUE(n));
  BOARD_PARTS p;
  const int32 measured = _calc_multi_line_text_rect(run->env, run->text, &l->area, &l->previous, &p);
  *split = false;
  // Nothing has been changed yet, so a run that could not be measured stays in the list as it was.
  if (measured != 0) return measured;
  const int32 length = static_cast<int32>(std::strlen(run->text));
  int32 status = 0;
  if (p.head.present) {
    _align_line(runs, n, p.head.rect);
    if (p.block.present || p.tail.present) {
      // The head's text stops where the next part starts, less the break. For "ab\ncd" with the
      // tail at 3 and a break of 1, the head is bytes 0 to 2, "ab".
      const int32 end = (p.block.present ? p.block.start : p.tail.start) - p.head.break_length;
      // Parts go in before the original in the order head, block, tail, which keeps the list in
      // display order.
      if ((status = _insert_part(runs, n, run, p.head.rect, p.head.start, end)) != 0) return status;
      *split = true;
    } else {
      run->rect = p.head.rect;
      // The open line grows to cover this run too: 8 to 50 joined with 50 to 90 gives 8 to 90, so
      // the next run starts at x 90.
      union_rect(&l->previous, &l->previous, &p.head.rect);
      if (run->line_end == 1) set_rect_empty(&l->previous);
      _trim(run, p.head.break_length);
    }
  }
  if (p.block.present) {
    if (p.tail.present || p.head.present) {
      // Only the break of the block's last line is cut. Breaks between its lines stay in the text,
      // which is drawn as multi-line text in one rect.
      const int32 end = (p.tail.present ? p.tail.start : length) - p.block.break_length;
      if ((status = _insert_part(runs, n, run, p.block.rect, p.block.start, end)) != 0) return status;
      *split = true;
    } else {
      run->rect = p.block.rect;
      _trim(run, p.block.break_length);
    }
    if (!p.tail.present) {
      l->area.top = l->area.bottom = p.block.rect.bottom;
      set_rect_empty(&l->previous);
    }
  }
  if (p.tail.present) {
    if (p.head.present || p.block.present) {
      if ((status = _insert_part(runs, n, run, p.tail.rect, p.tail.start, length)) != 0) return status;
      *split = true;
    } else {
      run->rect = p.tail.rect;
    }
    // The tail leaves its line open, so the next run is measured as a head to its right, at the
    // same top.
    l->previous = p.tail.rect;
    l->area.top = p.tail.rect.top;
    l->area.bottom = p.tail.rect.bottom;
    // A run that ends its line closes it: the next run starts at the left edge, below the tail.
    if (run->line_end == 1) {
      l->area.top = p.tail.rect.bottom;
      set_rect_empty(&l->previous);
    }
  }
  return 0;
}

}  // namespace

// Splits a text by measuring it line by line. "aa\nbb\ncc" on a fresh line, with 1-byte breaks,
// gives a block at 0 covering two lines and a tail at 6; the block's text then ends at 5. Parts
// filled before a failure are not complete and must not be used.
int32 _calc_multi_line_text_rect(QV_TEXTENV *env, const char *text, const SD_RECT *area, const SD_RECT *previous,
                                 BOARD_PARTS *parts) {
  if (parts == nullptr) return 1;
  *parts = BOARD_PARTS{};
  if (text == nullptr || area == nullptr || previous == nullptr) return 1;
  const int32 length = static_cast<int32>(std::strlen(text));
  const int32 width = area->right - area->left;
  const bool continues = !is_rect_empty(previous);
  const int32 x = continues ? previous->right : area->left, y = continues ? previous->top : area->top;
  // On an open line only the rest of the width is free: a column of 304 with 60 taken leaves 240.
  const Line first = _measure(env, text, length, continues ? width - (previous->right - previous->left) : width);
  if (first.failed) return OUT_OF_MEMORY;
  SD_RECT line{x, y, x + first.width, y + first.height};
  // A first line that continues an open one is a head. On a fresh line it is the tail if the text
  // ends there, otherwise the start of the block.
  if (continues) {
    parts->head = BOARD_PART{1, line, 0, first.break_length};
    if (first.next == nullptr) return 0;
  } else if (first.next == nullptr) {
    parts->tail = BOARD_PART{1, line, 0, 0};
    return 0;
  } else {
    parts->block = BOARD_PART{1, line, 0, first.break_length};
  }
  for (const char *at = first.next;;) {
    const int32 start = static_cast<int32>(at - text);
    const Line l = _measure(env, at, length - start, width);
    if (l.failed) return OUT_OF_MEMORY;
    const SD_RECT r{area->left, line.bottom, area->left + l.width, line.bottom + l.height};
    if (l.next == nullptr) {
      parts->tail = BOARD_PART{1, r, start, 0};
      return 0;
    }
    if (!parts->block.present) {
      parts->block = BOARD_PART{1, r, start, l.break_length};
    } else {
      union_rect(&parts->block.rect, &parts->block.rect, &r);
      // The break of the latest line replaces the earlier one, while start stays at the block's
      // first line.
      parts->block.break_length = l.break_length;
    }
    line = r;
    at = l.next;
  }
}

int32 _calc_board(WIDGET *w) {
  BOARD *b = _board_of(w);
  if (b == nullptr || b->runs == nullptr) return -1;
  WIDGET *container = w->parent;
  SD_RECT client{};
  get_widget_client_rect(container, &client);
  const int32 width = client.right - client.left, s = BOARD_SCROLLBAR_WIDTH;
  // The column leaves the scrollbar width free on both sides: a client width of 320 gives 8 to
  // 312, so 304 for text.
  Layout l{SD_RECT{s, 0, width - s, 0}, SD_RECT{0, 0, 0, 0}};
  int32 status = 0;
  for (LIST_NODE *n = LIST_BEGIN(*b->runs); n != LIST_END(*b->runs) && status == 0;) {
    // Taken before the layout, because the node may be erased. Parts are inserted before it, so
    // they are not laid out again.
    LIST_NODE *next = LIST_NEXT(n);
    bool split = false;
    status = _lay_run(b->runs, n, &l, &split);
    // Also done when a later part failed: the original has to go once a part stands in for some of
    // its text, or that text would be drawn twice.
    if (split) {
      _free_run(static_cast<BOARD_RUN *>(LIST_VALUE(n)));
      list_erase(b->runs, n);
    }
    n = next;
  }
  const SD_RECT board{0, 0, width - s, l.area.bottom};
  set_widget_rect(w, &board);
  set_container_rect(container, &board);
  return status;
}

WIDGET *create_board(int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes, int32 visible) {
  BOARD *b = nullptr;
  if (sd_calloc(sizeof(BOARD), reinterpret_cast<void **>(&b)) != 0) return nullptr;
  if (sd_malloc(sizeof(LIST), reinterpret_cast<void **>(&b->runs)) != 0) {
    sd_free(b);
    return nullptr;
  }
  // The list must be initialised before the destroy handler or a layout can walk it.
  list_init(b->runs);
  WIDGET *w = &b->widget;
  construct_widget(w, id, parent, rect, visible, attributes, WIDGET_TYPE_BOARD);
  w->render = _board_render;
  connect_event(w, EVENT_DESTROY, nullptr, _board_on_destroy, 1);
  final_init_widget(w, parent, rect, visible, attributes);
  return w;
}

WIDGET *create_textboard(int32 id, WIDGET *parent, const SD_RECT *rect, int32 attributes, int32 visible) {
  WIDGET *c = create_container(id, parent, rect, attributes, visible);
  if (c == nullptr) return nullptr;
  const SD_RECT empty{0, 0, 0, 0};
  // The empty rect is provisional; _calc_board sets the real size once there is content.
  create_board(0, c, &empty, 0, 1);
  return c;
}

int32 set_textboard_content(WIDGET *tb, const char *text, QV_TEXTENV *env) {
  if (tb == nullptr || text == nullptr || env == nullptr || !is_widget_valid(tb)) return -1;
  LIST_NODE *first = get_first_sub_widget(tb);
  if (first == get_end_sub_widget(tb)) return -1;
  BOARD *b = _board_of(static_cast<WIDGET *>(LIST_VALUE(first)));
  if (b == nullptr || b->runs == nullptr) return -1;
  // The old text is dropped before the new run is allocated, so a lack of memory leaves the board
  // empty.
  _clear_runs(b->runs);
  BOARD_RUN *run = nullptr;
  if (sd_calloc(sizeof(BOARD_RUN), reinterpret_cast<void **>(&run)) != 0) return OUT_OF_MEMORY;
  if (_copy_bytes(text, static_cast<int32>(std::strlen(text)), &run->text) != 0) {
    sd_free(run);
    return OUT_OF_MEMORY;
  }
  run->env = clone_textenv(env);
  if (list_push(b->runs, run) != 0) {
    _free_run(run);
    return -1;
  }
  const int32 status = _calc_board(&b->widget);
  // Redraws after a layout that stopped early too, since the runs and the size have changed by
  // then.
  update_widget(&b->widget);
  return status;
}

int32 set_textboard_vertical_scrollbar_visible(WIDGET *tb, int32 flag) {
  return set_container_vertical_scrollbar_visible(tb, flag);
}

int32 set_textboard_horizon_scrollbar_visible(WIDGET *tb, int32 flag) {
  return set_container_horizon_scrollbar_visible(tb, flag);
}

int32 set_textboard_always_bounce_vertical(WIDGET *tb, int32 flag) {
  return set_container_always_bounce_vertical(tb, flag);
}
