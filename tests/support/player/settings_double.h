// The task manager's integer settings as the player sees them, kept for the process in place of
// the settings file.
#pragma once

namespace lumeo_test {

// Forgets every key.
void clear_settings();
// True once a getter added the key or a setter stored it.
bool setting_exists(const char *key);

}  // namespace lumeo_test
