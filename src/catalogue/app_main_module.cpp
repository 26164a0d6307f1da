// The main-window module and its layout table. The module holds the page of its current sub-state;
// no catalogue page is built yet, so it keeps none and shows nothing.
#include "catalogue/app_main_module.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Provides the main-window module object and a table of layout rectangles. The object holds only a
// page pointer; the sub-state lives in the parameter block the caller passes in. The table is one
// array for the whole program, so pointers from app_main_get_table see whatever
// app_main_init_table last wrote.
typedef struct tagAPP_MAIN {
  void *page;
} APP_MAIN;

SD_RECT g_app_main_table[APP_MAIN_TABLE_ROWS];

struct TableRow {
  int32 row;
  SD_RECT rect;
};

// Rectangles hold edges, not sizes: {10, 6, 42, 39} is 32 wide and 33 high. Each row number must
// stay below APP_MAIN_TABLE_ROWS, as it indexes the table unchecked.
constexpr TableRow kMainRows[] = {
    {0, {0, 20, 320, 480}},    {1, {0, 0, 320, 44}},      {2, {10, 6, 42, 39}},      {3, {111, 7, 209, 45}},
    {4, {43, 6, 147, 39}},     {5, {278, 6, 310, 38}},    {6, {0, 44, 320, 102}},    {7, {0, 0, 80, 58}},
    {8, {80, 0, 160, 58}},     {9, {160, 0, 240, 58}},    {10, {240, 0, 320, 58}},   {16, {11, 89, 135, 131}},
    {17, {137, 89, 273, 131}}, {24, {0, 0, 320, 411}},    {25, {147, 227, 172, 252}}, {26, {0, 411, 320, 460}},
    {27, {0, 0, 64, 60}},      {28, {64, 0, 128, 60}},    {29, {128, 0, 192, 60}},   {30, {192, 0, 256, 60}},
    {31, {256, 0, 320, 60}},   {34, {32, 0, 64, 32}},     {155, {0, 20, 320, 480}},
};

bool _portrait_screen(const SD_SIZE *size) {
  // Both sizes share one set of 320x480 coordinates.
  return size != nullptr && ((size->x == 320 && size->y == 480) || (size->x == 640 && size->y == 960));
}

}  // namespace

int32 app_main_create(void **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  void *object = nullptr;
  SD_CHECK(sd_calloc(sizeof(APP_MAIN), &object));
  *out = object;
  return SUCCESS;
}

int32 app_main_destroy(void *object) { return object != nullptr ? sd_free(object) : SUCCESS; }

int32 app_main_activate(void *object, APP_MAIN_PARAM_DATA *param) {
  if (object == nullptr || param == nullptr) return -1;
  // A zero sub-state becomes 1 in the caller's own block.
  if (param->sub_state == 0) param->sub_state = 1;
  return SUCCESS;
}

int32 app_main_inactivate(void *object, APP_MAIN_PARAM_DATA *param) {
  if (object == nullptr || param == nullptr) return -1;
  static_cast<APP_MAIN *>(object)->page = nullptr;
  return SUCCESS;
}

int32 app_main_init_table(const SD_SIZE *portrait_size) {
  // Cleared first, so a second call with another size leaves no old rows behind.
  memset(g_app_main_table, 0, sizeof g_app_main_table);
  if (!_portrait_screen(portrait_size)) return SUCCESS;
  // Rows 173 to 180: a two-column grid of label and value boxes.
  constexpr int32 tops[] = {47, 67, 85, 106};
  for (int32 i = 0; i < 4; ++i) {
    // For i = 2 this fills row 177, and the next line row 178, both from 85 down to 103.
    g_app_main_table[173 + 2 * i] = SD_RECT{125, tops[i], 159, tops[i] + 18};
    g_app_main_table[174 + 2 * i] = SD_RECT{160, tops[i], 310, tops[i] + 18};
  }
  for (const TableRow &r : kMainRows) g_app_main_table[r.row] = r.rect;
  return SUCCESS;
}

SD_RECT *app_main_get_table(void) { return g_app_main_table; }
