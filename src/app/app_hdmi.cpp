/*
 * One call selects the host context and installs two video hooks: a control hook that does nothing
 * and the play window's logo setter.
 */
#include "app/app_hdmi.h"

#include "app/app_playwnd.h"
#include "graphics/output/es2_host_context.h"
#include "ui/video_view.h"

void hdmi_player_show_control_forever(int32) {}

void app_register_video_hooks(void) {
  es2_use_host_context();
  video_view_set_control_hook(hdmi_player_show_control_forever);
  vrn_set_video_logo_hook(player_playwnd_set_video_logo);
}
