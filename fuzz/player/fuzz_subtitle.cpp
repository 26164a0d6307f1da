// Subtitle files as users and the subtitle search give them: the first byte picks the format
// (SRT, SSA/ASS, SMI, PSB), the rest is the file, which goes through the loader as the player
// runs it (encoding to UTF-8, the parser, the line split); every cue is then looked up at its
// start and its end, as playback would.
#include <cstdlib>

#include "../fuzz_input.h"
#include "player/base/oxa_base.h"
#include "player/subtitle/oxa_subtitle.h"

namespace {

// One subtitle object for the process (some 230 KB, zeroed when made): each input leaves it as
// a fresh one, its texts freed.
OXA_SUBTITLE *g_subtitle;

void _empty(OXA_SUBTITLE *s) {
  for (int32 i = 0; i < s->parsed; ++i) oxa_free(s->entries[i].text);
  s->parsed = 0;
  s->count.store(0);
  s->cursor = s->shown = s->cleared = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The loader converts into <home>/tmp.
  oxa_set_home_dir(lumeo_fuzz::temp_folder());
  g_subtitle = oxa_subtitle_create();
  if (g_subtitle == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const kExtensions[] = {"srt", "ass", "smi", "psb"};
  if (size == 0) return 0;
  const std::string path = lumeo_fuzz::write_temp("cues", data + 1, size - 1);
  OXA_SUBTITLE *s = g_subtitle;
  const int32 loaded = oxa_subtitle_load_from_out_file(s, path.c_str(), kExtensions[data[0] % 4]);
  const int32 count = s->count.load();
  if (count < 0 || count > OXA_SUBTITLE_MAX_ENTRIES || (loaded > 0 && loaded != count)) abort();
  for (int32 i = 0; i < count; ++i) {
    const OXA_SUBTITLE_ENTRY &e = s->entries[i];
    if (e.text == nullptr) abort();
    char *text = nullptr;
    // Microseconds; times past what fits are not looked up.
    if (e.start > -9000000000000LL && e.start < 9000000000000LL) oxa_subtitle_get_text_at_time(s, e.start * 1000, &text);
    if (e.end > -9000000000000LL && e.end < 9000000000000LL) oxa_subtitle_get_text_at_time(s, e.end * 1000, &text);
  }
  _empty(s);
  lumeo_fuzz::clear_temp();
  return 0;
}
