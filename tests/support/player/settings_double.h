// The task manager's integer settings as the player sees them, kept for the process in place of
// the settings file.
#pragma once

namespace lumeo_test {

// Forgets every key.
void clear_settings();

}  // namespace lumeo_test
