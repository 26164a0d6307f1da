// The audio session: an active flag and the system output volume (0..1) with listeners that
// hear every change. Main thread only.
#pragma once

#include "platform/sd_types.h"

typedef void (*HOST_VOLUME_LISTENER)(float volume, void *arg);

int32 host_audio_session_set_active(BOOL active);
BOOL host_audio_session_is_active(void);
float host_audio_session_volume(void);
// Clamped to 0..1; listeners hear it when it differs from the current volume.
int32 host_audio_session_set_volume(float volume);
// The session's category (a four-character code, 0 when none was set) and whether it mixes with
// other audio; recorded only.
int32 host_audio_session_set_category(uint32 category);
uint32 host_audio_session_category(void);
int32 host_audio_session_set_mixing(int32 mix);
int32 host_audio_session_mixing(void);
int32 host_audio_session_add_listener(HOST_VOLUME_LISTENER listener, void *arg);
int32 host_audio_session_remove_listener(HOST_VOLUME_LISTENER listener, void *arg);
