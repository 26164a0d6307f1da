// Arbitrary bytes as a GIF file through the GIF player's decoder: every frame is decoded until the
// animation ends or fails, as the player's timer would ask for them.
#include <cstdlib>

#include "graphics/pixels/gif_player.h"
#include "image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The logical screen: little-endian width and height after the signature.
  if (size >= 10 && !lumeo_fuzz::small_enough(data[6] | data[7] << 8, data[8] | data[9] << 8)) return 0;
  const std::string path = lumeo_fuzz::write_temp("image.gif", data, size);
  GIF_PLAYER *player = create_gif(path.c_str(), nullptr, nullptr, 1, 0);
  if (player != nullptr) {
    // Looping files rewind; the bound keeps one input's work finite.
    for (int frames = 0; frames < 64; ++frames) {
      GIF_FRAME *f = gif_get_next_frame(player);
      if (f == nullptr || f->delay < 0) break;
      if (f->width != player->width || f->height != player->height || f->bitmap == nullptr) abort();
    }
    destroy_gif(player);
  }
  lumeo_fuzz::clear_temp();
  return 0;
}
