// The media library's own log (decoder banners, warnings about damaged input) is diagnostics: its
// lines pass the console's gate, at the library's own level.
#pragma once

// Installs the gate for the whole process; FFmpeg's callback is global, so once is enough.
void ffmpeg_log_gate(void);
