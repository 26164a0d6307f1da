// What the catalogue's painters share: pictures of a resource group, the named fonts, and the
// pressed look of buttons.
#pragma once

#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/resource/resource_manager.h"
#include "ui/view/widget.h"

// Loads "<resource folder><file>"; releases a group by its name.
int32 catalogue_load_resource_file(const char *file);
int32 catalogue_release_resource_group(const char *group);

// Draws the picture resource (a canvas entity) into the rectangle; 1 when it is missing.
int32 catalogue_paint_picture(CANVAS *canvas, UI_RESOURCE *picture, const SD_RECT *rect, int32 mode);
// Tiles the picture over the rectangle from its top left corner, the last tiles cut; 1 when it is
// missing.
int32 catalogue_paint_tiled_picture(CANVAS *canvas, UI_RESOURCE *picture, const SD_RECT *rect);
// Draws the picture over the widget's whole client rectangle.
int32 catalogue_paint_widget_picture(WIDGET *widget, CANVAS *canvas, UI_RESOURCE *picture, int32 mode);
// Draws one line in a named font of the shared font group ("20_white_center_bold"); 1 when the
// font is missing.
int32 catalogue_paint_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect);
// The same, wrapped over as many lines as the rectangle holds.
int32 catalogue_paint_wrapped_text(CANVAS *canvas, const char *font, const char *text, const SD_RECT *rect);
// The width in points of one line in a named font; 0 for a missing font or an empty text.
int32 catalogue_text_width(const char *font, const char *text);
// A text widget's text (at most 255 bytes) over its client rectangle, on one line or wrapped.
int32 catalogue_paint_widget_text(WIDGET *text, CANVAS *canvas, const char *font, int32 wrapped);
// A named font of the shared group, or NULL.
QV_TEXTENV *catalogue_font(const char *font);
// "down" while the widget is pressed, else "normal".
const char *catalogue_button_look(WIDGET *button);
