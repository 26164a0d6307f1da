// The host's audio session: state only, no device; the display backend feeds volume changes.
#include "host/core/host_audio.h"

#include <algorithm>
#include <vector>

#include "platform/sd_errcode.h"

namespace {

// Keeps the audio session as plain values that setters store and getters return. Only the volume
// reaches further: a changed value goes to the registered listeners, on the calling thread, before
// the setter returns.
struct Listener {
  HOST_VOLUME_LISTENER fn;
  void *arg;
};

BOOL g_active = FALSE;
uint32 g_category = 0;
int32 g_mixing = 0;
float g_volume = 1.0f;
std::vector<Listener> g_listeners;

}  // namespace

int32 host_audio_session_set_active(BOOL active) {
  g_active = active ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_audio_session_is_active(void) { return g_active; }

float host_audio_session_volume(void) { return g_volume; }

int32 host_audio_session_set_volume(float volume) {
  if (!(volume >= 0.0f)) volume = 0.0f;  // NaN too
  volume = std::min(volume, 1.0f);
  // The comparison follows the clamping, so asking for 1.5 while the volume is 1.0 notifies
  // nobody.
  if (volume == g_volume) return SUCCESS;
  g_volume = volume;
  // A copy is walked so that a listener may add or remove listeners during the round; one removed
  // meanwhile is still called this time.
  const std::vector<Listener> listeners = g_listeners;
  for (const Listener &l : listeners) l.fn(volume, l.arg);
  return SUCCESS;
}

int32 host_audio_session_add_listener(HOST_VOLUME_LISTENER listener, void *arg) {
  if (listener == nullptr) return INVALID_ARGUMENT;
  g_listeners.push_back({listener, arg});
  return SUCCESS;
}

int32 host_audio_session_remove_listener(HOST_VOLUME_LISTENER listener, void *arg) {
  // Drops every entry with this pair, so a pair added twice goes at once; no match still answers
  // SUCCESS.
  std::erase_if(g_listeners, [&](const Listener &l) { return l.fn == listener && l.arg == arg; });
  return SUCCESS;
}

int32 host_audio_session_set_category(uint32 category) {
  g_category = category;
  return SUCCESS;
}

uint32 host_audio_session_category(void) { return g_category; }

int32 host_audio_session_set_mixing(int32 mix) {
  g_mixing = mix ? 1 : 0;
  return SUCCESS;
}

int32 host_audio_session_mixing(void) { return g_mixing; }
