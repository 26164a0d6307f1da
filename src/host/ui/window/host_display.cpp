// Composes the screen frame: the key window's views back to front into premultiplied BGRA pixels,
// the status bar on top, turned for landscape; headless, the frame can be saved as PNG.
#include "host/ui/window/host_display.h"

#include <immintrin.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/core/host_screen.h"
#include "host/core/host_screens.h"
#include "host/ui/window/host_keyboard.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/window/host_transition.h"
#include "host/ui/views/host_view.h"
#include "host/ui/views/host_view_internal.h"
#include "platform/sd_errcode.h"

namespace {

// The frames are the host's own memory, not the application's pool: they outlive a launch, and
// the pool goes with each application's shutdown.
struct FrameStore {
  SD_BITMAP bitmap{};
  std::vector<uint8> pixels;
};
FrameStore g_frame_store, g_content_store, g_external_store;
SD_BITMAP *g_frame = nullptr;
SD_BITMAP *g_content = nullptr;  // landscape only
SD_BITMAP *g_external = nullptr;
int32 g_orientation = 1;
uint32 g_composed_generation = 0;
// What the last composition saw besides the views; a frame may be patched only when these hold.
uint32 g_composed_tree = 0;
BOOL g_composed_status_bar_hidden = FALSE;
BOOL g_composed_keyboard = FALSE;
int32 g_scale = 2;
// Headless: nothing shows the frame, so it is composed only when read.
std::atomic<bool> g_on_demand{false};
// Landscape: the content is composed upright; the portrait frame gets it turned when read.
bool g_turn_pending = false;

bool _landscape() { return g_orientation == 3 || g_orientation == 4; }

// c x a / 255, rounded, without a division.
inline uint32 _mul(uint32 c, uint32 a) {
  const uint32 t = c * a + 128;
  return (t + (t >> 8)) >> 8;
}

inline uint32 _premultiply(uint32 argb) {
  const uint32 a = argb >> 24;
  return (a << 24) | (_mul((argb >> 16) & 0xFF, a) << 16) | (_mul((argb >> 8) & 0xFF, a) << 8) | _mul(argb & 0xFF, a);
}

// Two channels at a time (blue/red and green/alpha), each x a / 255 rounded.
inline uint32 _scale(uint32 p, uint32 a) {
  uint32 rb = (p & 0x00FF00FFu) * a + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32 ag = ((p >> 8) & 0x00FF00FFu) * a + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// Each channel of a + b, held at 255.
inline uint32 _add_saturated(uint32 a, uint32 b) {
  uint32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= std::min<uint32>(((a >> shift) & 0xFF) + ((b >> shift) & 0xFF), 255) << shift;
  }
  return out;
}

// Premultiplied source-over. A widget's canvas may hold colour over less alpha (a picture blended
// onto its transparent pixels keeps their alpha), so each channel sum is held at 255, as a
// graphics context does, and never carries into the next channel.
inline uint32 _over32(uint32 d, uint32 s) {
  const uint32 sa = s >> 24;
  if (sa == 255) return s;
  if (s == 0) return d;
  return _add_saturated(s, _scale(d, 255 - sa));
}

inline void _over(uint8 *d, uint32 s, uint32 alpha) {
  if (alpha != 255) s = _scale(s, alpha);
  uint32 v;
  std::memcpy(&v, d, 4);
  v = _over32(v, s);
  std::memcpy(d, &v, 4);
}

// Four pixels of _over32(d, s) in 16-bit lanes: c x a / 255 rounded as (t + (t >> 8)) >> 8 with
// t = c a + 128, which for these t is (t x 257) >> 16, one high multiply; the final sum is a
// saturated byte add as in the word form, so the bytes are the word form's for any source,
// premultiplied or not.
inline __m128i _scale16(__m128i c16, __m128i a16) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(c16, a16), _mm_set1_epi16(128));
  return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}

inline __m128i _alpha16(__m128i c16) { return _mm_shufflelo_epi16(_mm_shufflehi_epi16(c16, 0xFF), 0xFF); }

inline __m128i _scale4(__m128i p, __m128i a16) {
  const __m128i z = _mm_setzero_si128();
  return _mm_packus_epi16(_scale16(_mm_unpacklo_epi8(p, z), a16), _scale16(_mm_unpackhi_epi8(p, z), a16));
}

inline __m128i _over4(__m128i d, __m128i s) {
  const __m128i z = _mm_setzero_si128(), c255 = _mm_set1_epi16(255);
  const __m128i ial = _mm_sub_epi16(c255, _alpha16(_mm_unpacklo_epi8(s, z)));
  const __m128i iah = _mm_sub_epi16(c255, _alpha16(_mm_unpackhi_epi8(s, z)));
  const __m128i dd = _mm_packus_epi16(_scale16(_mm_unpacklo_epi8(d, z), ial), _scale16(_mm_unpackhi_epi8(d, z), iah));
  return _mm_adds_epu8(s, dd);
}

// The same eight pixels a step; each 128-bit lane does what _over4 does.
__attribute__((target("avx2"))) inline __m256i _scale16x2(__m256i c16, __m256i a16) {
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(c16, a16), _mm256_set1_epi16(128));
  return _mm256_mulhi_epu16(t, _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) inline __m256i _scale8(__m256i p, __m256i a16) {
  const __m256i z = _mm256_setzero_si256();
  return _mm256_packus_epi16(_scale16x2(_mm256_unpacklo_epi8(p, z), a16), _scale16x2(_mm256_unpackhi_epi8(p, z), a16));
}

__attribute__((target("avx2"))) inline __m256i _over8(__m256i d, __m256i s) {
  const __m256i alpha_at = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3, -1,
                                            3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  const __m256i z = _mm256_setzero_si256(), c255 = _mm256_set1_epi16(255);
  const __m256i ial = _mm256_sub_epi16(c255, _mm256_shuffle_epi8(s, alpha_at));
  const __m256i iah = _mm256_sub_epi16(c255, _mm256_shuffle_epi8(_mm256_srli_si256(s, 8), alpha_at));
  return _mm256_adds_epu8(s, _mm256_packus_epi16(_scale16x2(_mm256_unpacklo_epi8(d, z), ial),
                                                 _scale16x2(_mm256_unpackhi_epi8(d, z), iah)));
}

// Runs of opaque or empty source pixels are stored or skipped, which is what the blend gives them.
// Returns how many pixels it did, a multiple of eight.
__attribute__((target("avx2"))) int32 _over_row8(uint8 *d, const uint8 *s, int32 n, uint32 alpha) {
  const __m256i a16 = _mm256_set1_epi16(static_cast<int16>(alpha));
  const __m256i amask = _mm256_set1_epi32(static_cast<int32>(0xFF000000u));
  int32 x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + static_cast<size_t>(x) * 4));
    if (alpha != 255) sv = _scale8(sv, a16);
    if (_mm256_testz_si256(sv, sv)) continue;
    __m256i *dp = reinterpret_cast<__m256i *>(d + static_cast<size_t>(x) * 4);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(sv, amask), amask)) == -1) {
      _mm256_storeu_si256(dp, sv);
    } else {
      _mm256_storeu_si256(dp, _over8(_mm256_loadu_si256(dp), sv));
    }
  }
  return x;
}

const bool g_avx2 = __builtin_cpu_supports("avx2");

// d[i] = _over32(d[i], _scale(s[i], alpha)) along a row.
void _over_row(uint8 *d, const uint8 *s, int32 n, uint32 alpha) {
  const __m128i a16 = _mm_set1_epi16(static_cast<int16>(alpha)), amask = _mm_set1_epi32(static_cast<int32>(0xFF000000u));
  int32 x = g_avx2 ? _over_row8(d, s, n, alpha) : 0;
  for (; x + 4 <= n; x += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + static_cast<size_t>(x) * 4));
    if (alpha != 255) sv = _scale4(sv, a16);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sv, _mm_setzero_si128())) == 0xFFFF) continue;
    __m128i *dp = reinterpret_cast<__m128i *>(d + static_cast<size_t>(x) * 4);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(sv, amask), amask)) == 0xFFFF) {
      _mm_storeu_si128(dp, sv);
    } else {
      _mm_storeu_si128(dp, _over4(_mm_loadu_si128(dp), sv));
    }
  }
  for (; x < n; ++x) {
    uint32 sv;
    std::memcpy(&sv, s + static_cast<size_t>(x) * 4, 4);
    _over(d + static_cast<size_t>(x) * 4, sv, alpha);
  }
}

inline uint32 _pixel(const SD_BITMAP *b, int32 x, int32 y) {
  uint32 p;
  std::memcpy(&p, b->pixels + static_cast<size_t>(y) * static_cast<size_t>(b->pitch) + static_cast<size_t>(x) * 4, 4);
  return p;
}

inline uint8 *_at(SD_BITMAP *b, int32 x, int32 y) {
  return b->pixels + static_cast<size_t>(y) * static_cast<size_t>(b->pitch) + static_cast<size_t>(x) * 4;
}

struct Box {
  int32 l, t, r, b;
};

// What a scroll view lets its subviews show, in target pixels; everything outside scroll views.
Box g_limit{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};

// The part of the frame being composed; the whole of it but when only some stores were redrawn.
Box g_damage{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};

Box _clip(Box box, const SD_BITMAP *to) {
  return Box{std::max({box.l, 0, g_limit.l, g_damage.l}), std::max({box.t, 0, g_limit.t, g_damage.t}),
             std::min({box.r, to->width, g_limit.r, g_damage.r}), std::min({box.b, to->height, g_limit.b, g_damage.b})};
}

void _fill(SD_BITMAP *dst, Box box, uint32 premultiplied, uint32 alpha) {
  box = _clip(box, dst);
  const uint32 s = alpha == 255 ? premultiplied : _scale(premultiplied, alpha);
  if (s == 0) return;
  const __m128i sv = _mm_set1_epi32(static_cast<int32>(s));
  for (int32 y = box.t; y < box.b; ++y) {
    uint8 *row = _at(dst, box.l, y);
    const int32 n = box.r - box.l;
    int32 x = 0;
    for (; x + 4 <= n; x += 4) {
      __m128i *p = reinterpret_cast<__m128i *>(row + static_cast<size_t>(x) * 4);
      _mm_storeu_si128(p, (s >> 24) == 255 ? sv : _over4(_mm_loadu_si128(p), sv));
    }
    for (; x < n; ++x) _over(row + static_cast<size_t>(x) * 4, s, 255);
  }
}

// The picture repeats from the view's top-left; its pixels land one to one on the frame's.
void _tile(SD_BITMAP *dst, Box view, const SD_BITMAP *pic, uint32 alpha) {
  if (pic->width <= 0 || pic->height <= 0 || pic->pixels == nullptr) return;
  const Box box = _clip(view, dst);
  for (int32 y = box.t; y < box.b; ++y) {
    const int32 py = (y - view.t) % pic->height;
    for (int32 x = box.l; x < box.r;) {
      const int32 px = (x - view.l) % pic->width;
      const int32 n = std::min(box.r - x, pic->width - px);
      _over_row(_at(dst, x, y), pic->pixels + static_cast<size_t>(py) * static_cast<size_t>(pic->pitch) +
                                    static_cast<size_t>(px) * 4, n, alpha);
      x += n;
    }
  }
}

void _blit(SD_BITMAP *dst, int32 ox, int32 oy, const SD_BITMAP *src, uint32 alpha) {
  const Box box = _clip(Box{ox, oy, ox + src->width, oy + src->height}, dst);
  for (int32 y = box.t; y < box.b; ++y) {
    _over_row(_at(dst, box.l, y), src->pixels + static_cast<size_t>(y - oy) * static_cast<size_t>(src->pitch) +
                                      static_cast<size_t>(box.l - ox) * 4, box.r - box.l, alpha);
  }
}

// The content frame fills the view's box, opaque (its alpha is ignored); nearest pixel when the
// sizes differ, as they do for a frame of the view's previous size.
void _content(SD_BITMAP *dst, Box view, const SD_BITMAP *src, uint32 alpha) {
  const int32 vw = view.r - view.l, vh = view.b - view.t;
  if (vw <= 0 || vh <= 0 || src->width <= 0 || src->height <= 0 || src->pixels == nullptr) return;
  const Box box = _clip(view, dst);
  if (src->width == vw && src->height == vh && alpha == 255) {
    // One to one, as a video picture at its layer's size is: a copy.
    for (int32 y = box.t; y < box.b; ++y) {
      const uint8 *s = src->pixels + static_cast<size_t>(y - view.t) * static_cast<size_t>(src->pitch) +
                       static_cast<size_t>(box.l - view.l) * 4;
      uint8 *d = _at(dst, box.l, y);
      for (int32 x = 0; x < box.r - box.l; ++x) {
        uint32 p;
        std::memcpy(&p, s + static_cast<size_t>(x) * 4, 4);
        p |= 0xFF000000u;
        std::memcpy(d + static_cast<size_t>(x) * 4, &p, 4);
      }
    }
    return;
  }
  for (int32 y = box.t; y < box.b; ++y) {
    const int32 sy = static_cast<int32>(static_cast<int64>(y - view.t) * src->height / vh);
    for (int32 x = box.l; x < box.r; ++x) {
      const int32 sx = static_cast<int32>(static_cast<int64>(x - view.l) * src->width / vw);
      _over(_at(dst, x, y), _pixel(src, sx, sy) | 0xFF000000u, alpha);
    }
  }
}

// While a scroll view with indicators moves, a thin bar at its right edge shows the visible part
// of a taller content.
void _indicator(SD_BITMAP *dst, HOST_VIEW *view, Box box, float offset_y, uint32 alpha, int32 scale) {
  float cw = 0, ch = 0;
  host_scroll_view_content_size(view, &cw, &ch);
  const float h = static_cast<float>(box.b - box.t) / static_cast<float>(scale);
  if (!host_scroll_view_indicators(view) || host_scroll_view_state(view) == HOST_SCROLL_IDLE || ch <= h || h <= 0) {
    return;
  }
  const float length = std::max(8.0f, h * h / ch);
  const float top = std::clamp(offset_y / (ch - h), 0.0f, 1.0f) * (h - length);
  const Box bar{box.r - 5 * scale, box.t + static_cast<int32>(top * static_cast<float>(scale)), box.r - 2 * scale,
                box.t + static_cast<int32>((top + length) * static_cast<float>(scale))};
  _fill(dst, bar, _premultiply(HOST_SCROLL_INDICATOR_COLOR), alpha);
}

void _compose_view(SD_BITMAP *dst, HOST_VIEW *view, float ox, float oy, float alpha, int32 scale) {
  if (host_view_is_hidden(view)) return;
  alpha *= host_view_alpha(view);
  const uint32 a8 = static_cast<uint32>(std::lround(alpha * 255.0f));
  if (a8 == 0) return;
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  const float s = static_cast<float>(scale);
  const Box box{static_cast<int32>(std::lround(ox * s)), static_cast<int32>(std::lround(oy * s)),
                static_cast<int32>(std::lround((ox + f.width) * s)), static_cast<int32>(std::lround((oy + f.height) * s))};
  if (const SD_BITMAP *pic = host_view_background_pattern(view); pic != nullptr) {
    _tile(dst, box, pic, a8);
  } else if (uint32 bg = host_view_background_color(view); (bg >> 24) != 0) {
    _fill(dst, box, _premultiply(bg), a8);
  }
  if (const SD_BITMAP *store = host_view_backing_store(view); store != nullptr) {
    const int32 above = static_cast<int32>(std::ceil(host_view_ink_overflow(view) * s));
    _blit(dst, box.l, box.t - above, store, a8);
  }
  if (const HOST_VIEW_CONTENT *c = host_view_content(view); c != nullptr) {
    if (const SD_BITMAP *frame = c->acquire(c->user); frame != nullptr) _content(dst, box, frame, a8);
    if (c->release != nullptr) c->release(c->user);
  }
  const Box saved = g_limit;
  float sx = 0, sy = 0;
  if (host_view_is_scroll_view(view)) {
    host_scroll_view_content_offset(view, &sx, &sy);
    g_limit = Box{std::max(box.l, g_limit.l), std::max(box.t, g_limit.t), std::min(box.r, g_limit.r),
                  std::min(box.b, g_limit.b)};
  }
  for (int32 i = 0; i < host_view_subview_count(view); ++i) {
    HOST_VIEW *c = host_view_subview_at(view, i);
    HOST_RECTF cf{};
    host_view_frame_f(c, &cf);
    _compose_view(dst, c, ox + cf.x - sx, oy + cf.y - sy, alpha, scale);
  }
  if (host_view_is_scroll_view(view)) _indicator(dst, view, box, sy, a8, scale);
  g_limit = saved;
}

void _clear(SD_BITMAP *b, uint32 color) {
  const Box box = _clip(Box{0, 0, b->width, b->height}, b);
  for (int32 y = box.t; y < box.b; ++y) {
    uint8 *row = _at(b, box.l, y);
    for (int32 x = 0; x < box.r - box.l; ++x) std::memcpy(row + static_cast<size_t>(x) * 4, &color, 4);
  }
}

// Content pixel (cx, cy) lands on the portrait frame turned a quarter: 3 one way, 4 the other.
void _turn(const SD_BITMAP *content, SD_BITMAP *frame) {
  const int32 W = frame->width, H = frame->height;
  for (int32 cy = 0; cy < content->height; ++cy) {
    for (int32 cx = 0; cx < content->width; ++cx) {
      const int32 dx = g_orientation == 3 ? W - 1 - cy : cy;
      const int32 dy = g_orientation == 3 ? cx : H - 1 - cx;
      if (dx < 0 || dy < 0 || dx >= W || dy >= H) continue;
      const uint32 p = _pixel(content, cx, cy);
      std::memcpy(_at(frame, dx, dy), &p, 4);
    }
  }
}

// An opaque black frame of w x h in the store, b pointing at it.
bool _ensure(SD_BITMAP *&b, FrameStore &store, int32 w, int32 h) {
  if (b != nullptr && b->width == w && b->height == h) return true;
  b = nullptr;
  const int64 bytes = int64(w) * h * 4;
  if (w <= 0 || h <= 0 || bytes > INT32_MAX) return false;
  try {
    store.pixels.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  store.bitmap = SD_BITMAP{};
  store.bitmap.width = w;
  store.bitmap.height = h;
  store.bitmap.pitch = w * 4;
  store.bitmap.color_type = BITMAP_ORDER_BGRA;
  store.bitmap.has_alpha = 1;
  store.bitmap.buffer_size = int32(bytes);
  store.bitmap.pixels = store.pixels.data();
  b = &store.bitmap;
  set_bitmap_alpha(b, 255);
  return true;
}

void _drop(SD_BITMAP *&b, FrameStore &store) {
  b = nullptr;
  store.bitmap = SD_BITMAP{};
  std::vector<uint8>().swap(store.pixels);
}

}  // namespace

int32 host_display_init(void) {
  HOST_FRAME bounds{};
  host_screen_bounds(&bounds);
  g_scale = std::max(1, host_screen_scale());
  if (bounds.width <= 0 || bounds.height <= 0) return INVALID_ARGUMENT;
  if (!_ensure(g_frame, g_frame_store, bounds.width * g_scale, bounds.height * g_scale)) return OUT_OF_MEMORY;
  _clear(g_frame, HOST_DISPLAY_CLEAR_COLOR);
  g_composed_generation = 0;
  return SUCCESS;
}

int32 host_display_uninit(void) {
  _drop(g_frame, g_frame_store);
  _drop(g_content, g_content_store);
  _drop(g_external, g_external_store);
  g_orientation = 1;
  return SUCCESS;
}

namespace {

void _status_bar() {
  if (!host_status_bar_hidden()) {
    _fill(g_frame, Box{0, 0, g_frame->width, HOST_STATUS_BAR_PT * g_scale}, HOST_STATUS_BAR_COLOR, 255);
  }
}

// The key window's frame within g_damage.
void _compose_frame(SD_BITMAP *target) {
  // Taken before drawing: a change made while the views draw (a video frame from its thread)
  // leaves the frame stale, so the next look composes again.
  const uint32 generation = host_view_generation();
  const uint32 tree = host_view_tree_generation();
  _clear(target, HOST_DISPLAY_CLEAR_COLOR);
  if (HOST_VIEW *root = host_view_key_window(); root != nullptr) _compose_view(target, root, 0, 0, 1.0f, g_scale);
  if (host_keyboard_shown()) {
    _fill(target, Box{0, target->height - HOST_KEYBOARD_HEIGHT_PT * g_scale, target->width, target->height},
          _premultiply(HOST_KEYBOARD_PANEL_COLOR), 255);
  }
  g_turn_pending = _landscape();
  if (!_landscape()) _status_bar();
  g_composed_generation = generation;
  g_composed_tree = tree;
  g_composed_status_bar_hidden = host_status_bar_hidden();
  g_composed_keyboard = host_keyboard_shown();
  host_view_redrawn_clear();
}

// The frame box of a view in the key window's tree, reached as the compositor reaches it; false
// for a view outside that tree.
bool _frame_box(HOST_VIEW *view, Box *out) {
  std::vector<HOST_VIEW *> chain;
  HOST_VIEW *root = host_view_key_window();
  for (HOST_VIEW *v = view; v != root; v = host_view_superview(v)) {
    if (v == nullptr) return false;
    chain.push_back(v);
  }
  float ox = 0, oy = 0;
  HOST_VIEW *parent = root;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    float sx = 0, sy = 0;
    if (host_view_is_scroll_view(parent)) host_scroll_view_content_offset(parent, &sx, &sy);
    HOST_RECTF cf{};
    host_view_frame_f(*it, &cf);
    ox = ox + cf.x - sx;
    oy = oy + cf.y - sy;
    parent = *it;
  }
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  const float s = static_cast<float>(g_scale);
  // One pixel more each side: the box is rounded as the compositor rounds it, the margin only guards.
  // Ink the store holds above and below the bounds is part of the box.
  const int32 ink = static_cast<int32>(std::ceil(host_view_ink_overflow(view) * s));
  *out = Box{static_cast<int32>(std::lround(ox * s)) - 1, static_cast<int32>(std::lround(oy * s)) - 1 - ink,
             static_cast<int32>(std::lround((ox + f.width) * s)) + 1,
             static_cast<int32>(std::lround((oy + f.height) * s)) + 1 + ink};
  return true;
}

// When nothing but backing stores changed since the last frame, composes only their boxes;
// false when the whole frame is needed.
bool _compose_redrawn(void) {
  if (g_frame == nullptr || g_composed_generation == 0 || _landscape() || g_external != nullptr ||
      host_screens_count() > 1 || host_view_tree_generation() != g_composed_tree ||
      host_status_bar_hidden() != g_composed_status_bar_hidden || host_keyboard_shown() != g_composed_keyboard ||
      host_view_redrawn_count() == 0) {
    return false;
  }
  Box damage{INT32_MAX / 2, INT32_MAX / 2, INT32_MIN / 2, INT32_MIN / 2};
  for (int32 i = 0; i < host_view_redrawn_count(); ++i) {
    Box b{};
    if (!_frame_box(host_view_redrawn_at(i), &b)) return false;
    damage = Box{std::min(damage.l, b.l), std::min(damage.t, b.t), std::max(damage.r, b.r), std::max(damage.b, b.b)};
  }
  g_damage = damage;
  _compose_frame(g_frame);
  g_damage = Box{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  return true;
}

// A screen connected or gone changes what is composed without touching a view.
bool _external_changed() { return (host_screens_count() > 1) != (g_external != nullptr); }

bool _stale() { return host_view_generation() != g_composed_generation || _external_changed(); }

// Reading the frame composes it first when it waits for a reader.
void _bring_up_to_date() {
  if (g_on_demand.load(std::memory_order_relaxed) && g_frame != nullptr && _stale()) host_display_compose();
}

}  // namespace

int32 host_display_compose(void) {
  if (g_frame == nullptr) {
    const int32 r = host_display_init();
    if (r != SUCCESS) return r;
  }
  SD_BITMAP *target = g_frame;
  if (_landscape()) {
    if (!_ensure(g_content, g_content_store, g_frame->height, g_frame->width)) return OUT_OF_MEMORY;
    target = g_content;
  }
  _compose_frame(target);
  return host_display_compose_external();
}

int32 host_display_compose_external(void) {
  HOST_SCREEN_MODE mode{};
  if (host_screens_count() < 2 || host_screen_current_mode(HOST_SCREEN_EXTERNAL, &mode) != SUCCESS) {
    _drop(g_external, g_external_store);
    return SUCCESS;
  }
  if (!_ensure(g_external, g_external_store, mode.width, mode.height)) return OUT_OF_MEMORY;
  _clear(g_external, HOST_DISPLAY_CLEAR_COLOR);
  if (HOST_VIEW *w = host_view_external_window(); w != nullptr) _compose_view(g_external, w, 0, 0, 1.0f, 1);
  return SUCCESS;
}

const SD_BITMAP *host_display_external_frame(void) {
  _bring_up_to_date();
  return g_external;
}


int32 host_display_draw(void) {
  if (g_frame == nullptr) {
    const int32 r = host_display_init();
    if (r != SUCCESS) return r;
  }
  host_transition_step();
  host_view_display_tree(host_view_key_window(), g_scale);
  host_view_display_tree(host_view_external_window(), 1);
  return SUCCESS;
}

int32 host_display_pass(BOOL *composed) {
  if (composed != nullptr) *composed = FALSE;
  const int32 drawn = host_display_draw();
  if (drawn != SUCCESS) return drawn;
  if (!_stale()) return SUCCESS;
  const int32 r = !_external_changed() && _compose_redrawn() ? SUCCESS : host_display_compose();
  if (r == SUCCESS && composed != nullptr) *composed = TRUE;
  return r;
}

int32 host_display_set_on_demand(BOOL on) {
  g_on_demand.store(on != FALSE, std::memory_order_relaxed);
  return SUCCESS;
}

BOOL host_display_on_demand(void) { return g_on_demand.load(std::memory_order_relaxed) ? TRUE : FALSE; }

const SD_BITMAP *host_display_frame(void) {
  _bring_up_to_date();
  if (g_turn_pending && g_frame != nullptr && g_content != nullptr) {
    _turn(g_content, g_frame);
    _status_bar();
  }
  g_turn_pending = false;
  return g_frame;
}

const SD_BITMAP *host_display_upright_frame(void) {
  _bring_up_to_date();
  return _landscape() && g_content != nullptr ? g_content : host_display_frame();
}

int32 host_display_set_interface_orientation(int32 orientation) {
  if (orientation < 1 || orientation > 4) return INVALID_ARGUMENT;
  if (orientation != g_orientation) g_composed_generation = 0;
  g_orientation = orientation;
  return SUCCESS;
}

int32 host_display_interface_orientation(void) { return g_orientation; }

int32 host_display_content_size(float *width, float *height) {
  if (width == nullptr || height == nullptr) return INVALID_ARGUMENT;
  HOST_FRAME bounds{};
  host_screen_bounds(&bounds);
  *width = static_cast<float>(_landscape() ? bounds.height : bounds.width);
  *height = static_cast<float>(_landscape() ? bounds.width : bounds.height);
  return SUCCESS;
}

int32 host_display_application_frame(HOST_FRAME *out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  float w = 0, h = 0;
  host_display_content_size(&w, &h);
  const int32 bar = host_status_bar_hidden() ? 0 : HOST_STATUS_BAR_PT;
  *out = HOST_FRAME{0, bar, static_cast<int32>(w), static_cast<int32>(h) - bar};
  return SUCCESS;
}

int32 host_display_screen_to_content(float x, float y, float *cx, float *cy) {
  if (cx == nullptr || cy == nullptr) return INVALID_ARGUMENT;
  HOST_FRAME bounds{};
  host_screen_bounds(&bounds);
  const float W = static_cast<float>(bounds.width), H = static_cast<float>(bounds.height);
  switch (g_orientation) {
    case 3: *cx = y; *cy = W - x; break;
    case 4: *cx = H - y; *cy = x; break;
    default: *cx = x; *cy = y; break;
  }
  return SUCCESS;
}

namespace {
int32 _save_png(const SD_BITMAP *bmp, const char *path) {
  if (path == nullptr || bmp == nullptr) return INVALID_ARGUMENT;
  FILE *f = std::fopen(path, "wbe");
  if (f == nullptr) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<uint8> row(static_cast<size_t>(bmp->width) * 4);
  int32 result = -1;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bmp->width), static_cast<png_uint_32>(bmp->height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32 y = 0; y < bmp->height; ++y) {
      const uint8 *src = bmp->pixels + static_cast<size_t>(y) * static_cast<size_t>(bmp->pitch);
      for (int32 x = 0; x < bmp->width; ++x) {
        const uint8 *p = src + static_cast<size_t>(x) * 4;
        const uint32 a = p[3];
        // Back from premultiplied; the frame is opaque in practice.
        auto un = [a](uint8 c) { return static_cast<uint8>(a == 0 ? 0 : std::min<uint32>(255, (c * 255u + a / 2) / a)); };
        row[static_cast<size_t>(x) * 4 + 0] = un(p[2]);
        row[static_cast<size_t>(x) * 4 + 1] = un(p[1]);
        row[static_cast<size_t>(x) * 4 + 2] = un(p[0]);
        row[static_cast<size_t>(x) * 4 + 3] = p[3];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    result = SUCCESS;
  }
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (std::fclose(f) != 0) result = -1;
  return result;
}
}  // namespace

int32 host_display_save_png(const char *path) { return _save_png(host_display_frame(), path); }

int32 host_display_save_external_png(const char *path) { return _save_png(host_display_external_frame(), path); }
