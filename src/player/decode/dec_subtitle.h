// Subtitle renderer proxy: text drawn into a bitmap of R, G, B and an unused fourth byte, behind a
// table of the drawing platform's calls so the platform can be exchanged.
#pragma once

#include "platform/sd_types.h"

struct DEC_SUBTITLE_PLATFORM {
  void (*init)();
  void *(*create)();
  void (*close)(void *renderer);
  void (*set_attribute)(int32 width, int32 height, uint32 color, const char *font_name, int32 font_size,
                        void *renderer);
  void (*to_bitmap)(uint8 **out_bitmap, const char *text, void *renderer);
  void (*get_empty_bitmap)(uint8 **out_bitmap, void *renderer);
};

// The text engine's implementation (the default table).
const DEC_SUBTITLE_PLATFORM *subtitle_text_platform();
// Null returns to the default table.
void dec_subtitle_set_platform(const DEC_SUBTITLE_PLATFORM *platform);

void dec_subtitle_init();
void *dec_subtitle_creat();
void dec_subtitle_close(void *renderer);
// color is 0xRRGGBBAA; a null font name keeps the current one.
void dec_set_attribute_subtitle(int32 width, int32 height, uint32 color, const char *font_name, int32 font_size,
                                void *renderer);
// The bitmap stays owned by the renderer; the next drawing overwrites it.
void dec_subtitle_to_bitmap(uint8 **out_bitmap, const char *text, void *renderer);
void dec_subtitle_get_empty_bitmap(uint8 **out_bitmap, void *renderer);
