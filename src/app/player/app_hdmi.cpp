// Keeps the player's controls on the phone's screen while the picture plays on the external one,
// and lets them hide again when it comes back.
#include "app/player/app_hdmi.h"

#include "app/player/app_playwnd.h"
#include "app/player/player_logic.h"
#include "app/player/player_overlays.h"
#include "graphics/output/es2_host_context.h"
#include "ui/video/video_view.h"

void hdmi_player_show_control_forever(int32 mode) {
  PLAYER *player = player_playwnd_current_player();
  if (player == nullptr || player->background == nullptr) return;
  if (mode == 1) {
    player_set_control_visible(player, 1);
    player_background_remove_timer(player->background);
    player_background_enable_control(player, 0);
  } else if (mode == 0) {
    player_background_add_timer(player->background);
    player_background_enable_control(player, 1);
  }
}

void app_register_video_hooks(void) {
  es2_use_host_context();
  video_view_set_control_hook(hdmi_player_show_control_forever);
  vrn_set_video_logo_hook(player_playwnd_set_video_logo);
}
