// The subtitle renderer proxy: every call goes to the drawing platform's table.
#include "player/decode/dec_subtitle.h"

#include <atomic>

namespace {

// Forwards subtitle drawing to the platform table in force, looked up anew on each call, so a
// renderer must be closed through the table that created it; calls that take a renderer do nothing
// when it is null.
std::atomic<const DEC_SUBTITLE_PLATFORM *> g_platform{nullptr};
std::atomic<int32> g_initialised{0};

// The acquire load pairs with the release store in dec_subtitle_set_platform, so a table filled
// before it was set is seen complete here.
const DEC_SUBTITLE_PLATFORM *_platform() {
  const DEC_SUBTITLE_PLATFORM *p = g_platform.load(std::memory_order_acquire);
  return p ? p : subtitle_text_platform();
}

}  // namespace

void dec_subtitle_set_platform(const DEC_SUBTITLE_PLATFORM *platform) {
  g_platform.store(platform, std::memory_order_release);
}

void dec_subtitle_init() {
  _platform()->init();
  g_initialised.store(1, std::memory_order_release);
}

void *dec_subtitle_creat() { return _platform()->create(); }

void dec_subtitle_close(void *renderer) {
  if (renderer) _platform()->close(renderer);
}

void dec_set_attribute_subtitle(int32 width, int32 height, uint32 color, const char *font_name, int32 font_size,
                                void *renderer) {
  if (renderer) _platform()->set_attribute(width, height, color, font_name, font_size, renderer);
}

void dec_subtitle_to_bitmap(uint8 **out_bitmap, const char *text, void *renderer) {
  if (renderer) _platform()->to_bitmap(out_bitmap, text, renderer);
}

void dec_subtitle_get_empty_bitmap(uint8 **out_bitmap, void *renderer) {
  if (renderer) _platform()->get_empty_bitmap(out_bitmap, renderer);
}
