// The save-for-download flow and its dialogs.
#include "catalogue/save_task.h"

#include "catalogue/layout_tables.h"
#include "platform/sd_errcode.h"

namespace {

// Keeps the save dialogs' rectangles in one table, which save_init_table fills from kSaveRows and
// save_get_table hands out for use afterwards.
SD_RECT g_save_table[SAVE_TABLE_ROWS];

// The player and plain windows are both 284 by 147 and differ only in position, so one set of
// button and text rows fits either.
constexpr LAYOUT_ROW kSaveRows[] = {
    {SAVE_ROW_SPACE_WND_PLAYER, {98, 86, 382, 233}},  {SAVE_ROW_SPACE_WND, {18, 156, 302, 303}},
    {SAVE_ROW_SPACE_CANCEL_BUTTON, {35, 90, 123, 134}}, {SAVE_ROW_SPACE_TITLE, {0, 15, 257, 30}},
    {SAVE_ROW_SPACE_NEEDED, {0, 50, 257, 65}},        {SAVE_ROW_SPACE_OK_BUTTON, {161, 90, 249, 134}},
    {SAVE_ROW_MSG_WND_PLAYER, {98, 86, 382, 233}},    {SAVE_ROW_MSG_WND, {18, 156, 302, 303}},
    {SAVE_ROW_MSG_FIRST_BUTTON, {35, 90, 123, 134}},  {SAVE_ROW_MSG_SECOND_BUTTON, {161, 90, 249, 134}},
    {SAVE_ROW_MSG_TITLE, {20, 15, 264, 30}},          {SAVE_ROW_MSG_TEXT, {20, 40, 264, 80}},
};

}  // namespace

SD_RECT *save_get_table(void) { return g_save_table; }

int32 save_init_table(const SD_SIZE *portrait_size) {
  layout_table_fill(g_save_table, SAVE_TABLE_ROWS, kSaveRows, int32(sizeof(kSaveRows) / sizeof(kSaveRows[0])),
                    portrait_size);
  return SUCCESS;
}
