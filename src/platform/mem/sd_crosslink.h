// Grid of cells linked in four directions; whole rows are added at the top or bottom and removed
// anywhere.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/sd_types.h"

// Each cell carries one data pointer and a link for each of its four sides, while the grid record
// keeps two of the cells beside its row and column counts, so a cell is reached by following
// links.
typedef struct tagCROSSLINK_NODE {
  void *_data;
  struct tagCROSSLINK_NODE *_left;
  struct tagCROSSLINK_NODE *_right;
  struct tagCROSSLINK_NODE *_up;
  struct tagCROSSLINK_NODE *_down;
} CROSSLINK_NODE;

typedef struct tagCROSSLINK {
  CROSSLINK_NODE *_first_node;
  CROSSLINK_NODE *_last_node;
  int32 _rows;
  int32 _cols;
} CROSSLINK;

// Typed int32, so a value passes unchanged as the `where` of crosslink_add_row.
enum : int32 { CROSSLINK_ADD_TOP = 2, CROSSLINK_ADD_BOTTOM = 3, CROSSLINK_SLAB_CELLS = 512 };

extern SLAB *gp_crosslinkslab;

int32 crosslink_alloctor_init(void);
int32 crosslink_alloctor_uninit(void);

int32 crosslink_init(CROSSLINK *grid, int32 rows, int32 cols);
void crosslink_destroy(CROSSLINK *grid);
int32 crosslink_push(CROSSLINK *grid, void *data, int32 row, int32 col);
CROSSLINK_NODE *get_crosslink_cell(CROSSLINK *grid, int32 row, int32 col);
int32 crosslink_add_row(CROSSLINK *grid, int32 where);
int32 crosslink_delete_row(CROSSLINK *grid, int32 row);
