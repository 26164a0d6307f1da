// A GLES2 context provider for the video renderer outside the host: Mesa's surfaceless EGL
// platform, or a 1x1 pbuffer on the default display when that is missing. Header-only so that
// tests and benchmarks share it.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "graphics/output/es2_renderer.h"

namespace lumeo_test {

// Supplies a function table that creates, binds, releases, checks and destroys off-screen GLES2
// contexts. Each callback fetches the display and config from one lookup that keeps them in static
// variables, so contexts made here share a display that is initialised once and stays initialised.
// The opaque pointer passed between callbacks is a heap record of context and surface, made by
// create and freed by destroy.
struct GlTestContext {
  EGLContext context;
  EGLSurface surface;  // EGL_NO_SURFACE when surfaceless
};

// The statics are filled only after the whole setup succeeds, so a failed attempt returns
// EGL_NO_DISPLAY, leaves both outputs unwritten and is tried again on the next call.
inline EGLDisplay gl_test_display(EGLConfig *config, bool *surfaceless) {
  static EGLDisplay display = EGL_NO_DISPLAY;
  static EGLConfig chosen = nullptr;
  static bool no_surface = false;
  if (display == EGL_NO_DISPLAY) {
    auto get_platform = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay d = EGL_NO_DISPLAY;
    if (get_platform != nullptr)
      d = get_platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    no_surface = d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr);
    if (!no_surface) {
      d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
      if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) return EGL_NO_DISPLAY;
    }
    // EGL asks for window support when the surface type is left out; a mask of 0 lifts that demand
    // for the surfaceless case.
    const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                            no_surface ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
    EGLint n = 0;
    if (!eglChooseConfig(d, attrs, &chosen, 1, &n) || n < 1) return EGL_NO_DISPLAY;
    eglBindAPI(EGL_OPENGL_ES_API);
    display = d;
  }
  *config = chosen;
  *surfaceless = no_surface;
  return display;
}

inline void *gl_test_create() {
  EGLConfig config;
  bool surfaceless;
  EGLDisplay d = gl_test_display(&config, &surfaceless);
  if (d == EGL_NO_DISPLAY) return nullptr;
  const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext ctx = eglCreateContext(d, config, EGL_NO_CONTEXT, ctx_attrs);
  if (ctx == EGL_NO_CONTEXT) return nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  if (!surfaceless) {
    const EGLint pb[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(d, config, pb);
  }
  return new GlTestContext{ctx, surface};
}

// Returns 0 for success and 1 for failure, the reverse sense of gl_test_is_current.
inline int32 gl_test_make_current(void *c) {
  EGLConfig config;
  bool surfaceless;
  auto *g = static_cast<GlTestContext *>(c);
  EGLDisplay d = gl_test_display(&config, &surfaceless);
  return eglMakeCurrent(d, g->surface, g->surface, g->context) ? 0 : 1;
}

// Unbinds whatever context the calling thread holds; the context itself lives on until
// gl_test_destroy.
inline void gl_test_release(void *) {
  EGLConfig config;
  bool surfaceless;
  eglMakeCurrent(gl_test_display(&config, &surfaceless), EGL_NO_SURFACE, EGL_NO_SURFACE,
                 EGL_NO_CONTEXT);
}

inline int32 gl_test_is_current(void *c) {
  return eglGetCurrentContext() == static_cast<GlTestContext *>(c)->context ? 1 : 0;
}

// The shared display is not terminated, since other contexts may still use it.
inline void gl_test_destroy(void *c) {
  EGLConfig config;
  bool surfaceless;
  auto *g = static_cast<GlTestContext *>(c);
  EGLDisplay d = gl_test_display(&config, &surfaceless);
  if (g->surface != EGL_NO_SURFACE) eglDestroySurface(d, g->surface);
  eglDestroyContext(d, g->context);
  delete g;
}

inline const ES2_CONTEXT_OPS *gl_test_ops() {
  static const ES2_CONTEXT_OPS ops = {gl_test_create, gl_test_make_current, gl_test_release,
                                      gl_test_is_current, gl_test_destroy};
  return &ops;
}

}  // namespace lumeo_test
