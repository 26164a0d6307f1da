// An engine object's external subtitles: the matching and loading threads, the lookup at the
// picture time and their end at tear-down, kept in a record the engine object derives from.
#pragma once

#include <atomic>

#include "platform/sd_types.h"
#include "player/base/oxa_base.h"
#include "player/subtitle/oxa_subtitle.h"

struct OXA_OBJ_SUBTITLES {
  // The subtitle the lookups use; the loading thread stores it (atomic_ref), the UI thread reads it.
  OXA_SUBTITLE *external_subtitle;
  // Every subtitle loaded for this object, newest first, freed at tear-down: the timer may still
  // hold a text of one that was replaced.
  OXA_SUBTITLE *loaded_subtitles;
  OXA_THREAD *subtitle_match_thread;
  OXA_THREAD *subtitle_load_thread;
  std::atomic<int32> subtitle_match_running;
  std::atomic<int32> subtitle_load_running;
  void *picture_subtitle_decoder;
};

// The record of the object now open under a handle, or null: a job whose object was closed and
// its handle reused does nothing.
typedef OXA_OBJ_SUBTITLES *(*OXA_OBJ_SUBTITLES_FIND)(int32 handle);

void oxa_obj_subtitle_start_matching(OXA_OBJ_SUBTITLES *subs, int32 handle, OXA_OBJ_SUBTITLES_FIND find,
                                     const char *url, void *user, OXA_SUBTITLE_MATCH_CALLBACK callback);
void oxa_obj_subtitle_start_loading(OXA_OBJ_SUBTITLES *subs, int32 handle, OXA_OBJ_SUBTITLES_FIND find,
                                    int32 kind, const char *path, void *user, OXA_SUBTITLE_LOAD_CALLBACK callback);
// The picture-subtitle renderer is set under the object's mutex, which guards it.
void oxa_obj_subtitle_set_attribute(OXA_OBJ_SUBTITLES *subs, void *object_mutex,
                                    const VRN_SUBTITLE_ATTRIBUTE *attribute);
// The external subtitle's answer at the picture time (0 to 3) and its text, owned by the subtitle.
int32 oxa_obj_subtitle_text_at(OXA_OBJ_SUBTITLES *subs, int64 picture_time, char **text);
void oxa_obj_subtitle_cancel();
// Ends both threads (cancelling them), frees the loaded subtitles and the picture-subtitle renderer.
void oxa_obj_subtitle_tear_down(OXA_OBJ_SUBTITLES *subs);
