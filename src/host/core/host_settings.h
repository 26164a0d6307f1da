// The few host facts the framework's paths read: bundle and Documents folders, the system font
// folder, the screen's pixel size and the system version. Filled with defaults; tests set them.
// The version, OS text and screen are read from and written to the platform's device record.
#pragma once

#include "platform/sd_types.h"

// Each getter returns the set value or its default: the bundle is the repository's resources/,
// Documents is $LUMEO_HOME/Documents (~/.local/share/lumeo by default), the font folder the
// project's folder of symlinks (ending in "/"), the screen 640 x 960 pixels and the version "5.1".
const char *host_bundle_path(void);
const char *host_documents_path(void);
const char *host_font_folder(void);
const char *host_system_version(void);
void host_screen_pixels(int32 *width, int32 *height);

// NULL restores the default. A NULL system version makes the version unavailable until reset.
void host_set_bundle_path(const char *path);
void host_set_documents_path(const char *path);
void host_set_font_folder(const char *path);
void host_set_system_version(const char *version, BOOL available);
void host_set_screen_pixels(int32 width, int32 height);

// The OS text the font settings compare against ("<model>_<version>" on the phone). Setting it
// splits it at its last '_' into the record's model and version; NULL restores both defaults.
const char *host_os_text(void);
void host_set_os_text(const char *text);
