// Reading the composed screen for the widget-kind tests: ink found by colour in a pixel box,
// taps and presses in root points, and events recorded per widget.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/core/host_loop.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "support/ui_host.h"
#include "ui/event/event_router.h"
#include "ui/view/widget.h"
#include "ui/window/window.h"

namespace lumeo_test {

struct Ink {
  int32 left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int32 count = 0;
  uint32 darkest = 0xFFFFFFFFu;
};

inline int32 luma(uint32 p) { return int32(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)); }

// Pixels in [x0, x1) x [y0, y1) that differ from `paper`.
inline Ink find_ink(int32 x0, int32 y0, int32 x1, int32 y1, uint32 paper) {
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  Ink ink;
  ink.left = x1;
  ink.top = y1;
  for (int32 y = y0; y < y1; ++y) {
    for (int32 x = x0; x < x1; ++x) {
      const uint32 p = UiHost::at(f, x, y);
      if (p == paper) continue;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x + 1);
      ink.bottom = std::max(ink.bottom, y + 1);
      if (luma(p) < luma(ink.darkest)) ink.darkest = p;
    }
  }
  return ink;
}

inline std::vector<std::pair<WIDGET *, int32>> &seen_events() {
  static std::vector<std::pair<WIDGET *, int32>> seen;
  return seen;
}

inline int32 record_event(WIDGET *w, int32 id, void *, int32 *) {
  seen_events().push_back({w, id});
  return 1;
}

inline int32 count_events(WIDGET *w, int32 id) {
  int32 n = 0;
  for (auto &s : seen_events()) n += (s.first == w && s.second == id) ? 1 : 0;
  return n;
}

inline void tap(float x, float y) {
  host_touch_tap(x, y);
  host_run_until_idle(nullptr);
}

inline void touch(int32 phase, float x, float y) {
  const HOST_TOUCH_POINT p{1, x, y, 0};
  host_touch_send(phase, &p, 1);
  host_run_until_idle(nullptr);
}

inline void send_to(WIDGET *w, int32 id, void *param = nullptr) {
  EVENT *e = create_event(w, id, param, nullptr);
  if (e != nullptr) send_event(e);
}

inline void key_to(WIDGET *w, int32 event_id, int32 virtual_key) {
  OS_KEY_PAYLOAD k{w, event_id, virtual_key, 0};
  process_os_event(&k, static_cast<int32>(sizeof(k)), event_id);
}

// Whether a widget made by these tests is still registered, read without touching its record
// (which is freed once it is destroyed).
inline std::map<const WIDGET *, int32> &made_ids() {
  static std::map<const WIDGET *, int32> ids;
  return ids;
}
inline WIDGET *remember(WIDGET *w) {
  if (w != nullptr) made_ids()[w] = get_widget_internal_id(w);
  return w;
}
inline bool alive(const WIDGET *w) {
  auto it = made_ids().find(w);
  return it != made_ids().end() && is_widget_internal_id_valid(it->second);
}

// A full-screen window that paints one colour.
inline uint32 &paper_colour() {
  static uint32 c = 0xFFFFFFFFu;
  return c;
}

inline int32 paint_paper(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT all{};
  get_widget_client_rect(w, &all);
  return fill_canvas(canvas, paper_colour(), &all);
}

inline WIDGET *paper_window(uint32 colour = 0xFFFFFFFFu) {
  paper_colour() = colour;
  const SD_RECT r{0, 0, 320, 480};
  WIDGET *w = create_window(1, &r, 1, 0);
  if (w != nullptr) set_window_render_handler(w, paint_paper);
  seen_events().clear();
  return remember(w);
}

}  // namespace lumeo_test
