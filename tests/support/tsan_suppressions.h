// Race-finder suppressions for the libraries a test binary loads that are not instrumented: their
// threads' synchronisation is invisible to it. A binary names the groups it loads in its one
// __tsan_default_suppressions().
#pragma once

// Mesa with its LLVM; LLVM registers the unwind tables of freshly compiled shaders with libgcc.
#define LUMEO_TSAN_MESA                                                              \
  "called_from_lib:libEGL_mesa.so.0\ncalled_from_lib:libgallium\n"                   \
  "called_from_lib:swrast_dri.so\ncalled_from_lib:libglapi.so.0\n"                   \
  "race:swrast_dri.so\nrace:libgallium\nrace:libglapi.so.0\n"                        \
  "called_from_lib:libLLVM\nrace:libLLVM\ndeadlock:libLLVM\n"                        \
  "deadlock:__register_frame_info_bases\ndeadlock:__deregister_frame_info_bases\n" \
  "mutex:__register_frame_info_bases\nmutex:__deregister_frame_info_bases\n"

#define LUMEO_TSAN_OPENAL "called_from_lib:libopenal.so.1\nrace:libopenal.so.1\n"

// FFmpeg's frame threads.
#define LUMEO_TSAN_FFMPEG \
  "called_from_lib:libavcodec.so\ncalled_from_lib:libavutil.so\nrace:libavcodec.so\nrace:libavutil.so\n"
