// What the catalogue's pages share for their film data: texts copied out of a document, pictures
// of cached files fitted to the points they are shown in, and the watched mark of the history.
#pragma once

#include "catalogue/data/vstring.h"
#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"

// A copy from the pool ("" for an empty text); NULL without memory.
char *catalogue_dup_vstring(const vstring *text);
// The picture of a file at width x height points times the display scale, stretched when its size
// differs; NULL when the file is missing or does not load.
CANVAS *catalogue_load_picture(const char *path, int32 width_pt, int32 height_pt);
// True when the play history holds a record of the film with a nonzero state.
bool catalogue_film_watched(int32 movie_id);
