// The screens the host lists: the main screen, and a simulated external screen that tests and the
// SDL backend connect and disconnect. Connecting posts "UIScreenDidConnectNotification",
// disconnecting "UIScreenDidDisconnectNotification" (sender: the screen's index). Main thread only.
#pragma once

#include "platform/sd_types.h"

enum : int32 { HOST_SCREEN_MAIN = 0, HOST_SCREEN_EXTERNAL = 1, HOST_SCREEN_MAX_MODES = 8 };

extern const char *const HOST_SCREEN_DID_CONNECT;
extern const char *const HOST_SCREEN_DID_DISCONNECT;

typedef struct tagHOST_SCREEN_MODE {
  int32 width;
  int32 height;
} HOST_SCREEN_MODE;

// 1, or 2 while the external screen is connected.
int32 host_screens_count(void);
// Connects the external screen with its available modes (pixels, 1..HOST_SCREEN_MAX_MODES); its
// current mode starts as the first. HOST_SCREEN_CONNECTED when connected.
int32 host_screen_connect_external(const HOST_SCREEN_MODE *modes, int32 count);
int32 host_screen_disconnect_external(void);
// Modes of a listed screen; the main screen has one, its bounds.
int32 host_screen_mode_count(int32 screen);
int32 host_screen_mode_at(int32 screen, int32 index, HOST_SCREEN_MODE *out);
int32 host_screen_set_current_mode(int32 screen, int32 index);
int32 host_screen_current_mode(int32 screen, HOST_SCREEN_MODE *out);
