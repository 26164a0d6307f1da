// The floor of the list benchmarks: a list view filled with plain widgets, one a row.
#pragma once

#include "ui/widgets/listview.h"
#include "ui/view/widget.h"

namespace bench_ui {

inline WIDGET *plain_list(WIDGET *parent, const SD_RECT &rect, int rows, int32 row_height) {
  WIDGET *list = create_listviewex(31, parent, &rect, 1, 0, 0, 1);
  for (int i = 0; i < rows; ++i) {
    const SD_RECT cell{0, 0, rect.right - rect.left, row_height};
    WIDGET *row = create_widget(0, list, &cell, 1, 0, 256);
    listviewex_add_row_cell(list, listviewex_add_row(list, LISTVIEWEX_ADD_BOTTOM), row, 0, nullptr);
  }
  listviewex_add_cell_finish_func(list);
  return list;
}

}  // namespace bench_ui
