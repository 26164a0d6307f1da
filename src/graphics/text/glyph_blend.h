// Glyph bitmaps, underline and strike-out lines, and the border and glow effects put into a
// 32-bit bitmap with a text colour, optionally through the hint's mask.
#pragma once

#include "graphics/text/text_env.h"
#include "graphics/text/text_records.h"

int32 FreeTypeDrawBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, int32 x, int32 y, const SD_RECT *clip,
                         uint32 color, int32 subpixel, const QV_GRAPHIC_HINT *hint);
int32 FreeTypeDrawMonoBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, const SD_POINT *src,
                             const SD_RECT *dst, uint32 color, const QV_GRAPHIC_HINT *hint);
int32 FreeTypeDrawGrayBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, const SD_POINT *src,
                             const SD_RECT *dst, uint32 color, const QV_GRAPHIC_HINT *hint);
int32 FreeTypeDrawLCDBitmap(SD_BITMAP *bitmap, const FT_Bitmap *glyph, const SD_POINT *src,
                            const SD_RECT *dst, uint32 color, int32 order, const QV_GRAPHIC_HINT *hint);
int32 DrawHorizontalLine(SD_BITMAP *bitmap, int32 x0, int32 x1, int32 top, int32 thickness,
                         const SD_RECT *clip, uint32 color, const QV_GRAPHIC_HINT *hint);
int32 FreeTypeDrawBorder(TEXT_WALK *walk, FT_BitmapGlyph glyph);
int32 FreeTypeDrawLight(TEXT_WALK *walk, FT_BitmapGlyph glyph);

// Blends every pixel of `rect` like a mono glyph pixel (or stores the word at alpha 255),
// leaving out `excluded`; masked as glyphs are when the hint carries a mask.
int32 FreeTypeFillSolidRect(SD_BITMAP *bitmap, const SD_RECT *rect, const SD_RECT *excluded, uint32 color,
                            const QV_GRAPHIC_HINT *hint);
