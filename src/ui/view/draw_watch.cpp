// Holds the test seam that hears of resource look-ups and of each widget about to be painted;
// the product leaves it unset.
#include "ui/view/draw_watch.h"

namespace {
const UI_DRAW_WATCH *g_watch = nullptr;  // main thread only, as the framework's drawing
}  // namespace

void set_ui_draw_watch(const UI_DRAW_WATCH *watch) { g_watch = watch; }

const UI_DRAW_WATCH *ui_draw_watch(void) { return g_watch; }
