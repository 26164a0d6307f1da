// Hands the GIF player, which lives below the framework, the widget timer and redraw calls.
#pragma once

void eui_link_gif_player(void);
