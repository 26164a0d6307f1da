// EGL contexts on one process-wide display. The display is never terminated: other code in the
// process may hold contexts on the same Mesa display, and termination would pull them away.
#include "host/core/host_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

// Creates, binds and destroys GLES2 contexts that share one EGL display, opened on first need
// under g_gl.mutex, either by a create or by the warm-up thread. A context record owns its EGL
// context and, on the pbuffer path, a surface that is bound along with it. Binding belongs to the
// calling thread, so destroying a context first makes sure that no other thread still has it
// current.
struct tagHOST_GL_CONTEXT {
  EGLContext context;
  EGLSurface surface;  // EGL_NO_SURFACE when bound without one
};

namespace {

struct GlDisplay {
  std::mutex mutex;
  EGLDisplay display = EGL_NO_DISPLAY;
  // Read from the display's extensions once, when it opens; without it each context gets its own
  // pbuffer.
  bool surfaceless_context = false;
};

GlDisplay g_gl;
// The warm-up's thread; g_warm_mutex guards starting and joining it.
std::mutex g_warm_mutex;
// Stays joinable after its work is done, until host_gl_warm_up_end joins it.
std::thread g_warm;
std::atomic<bool> g_pbuffer_only{false};

// Matches whole words of a space-separated list. A bare strstr would also accept a name that is
// only the beginning of a longer extension name.
bool _has_extension(const char *list, const char *name) {
  if (list == nullptr) return false;
  const size_t len = strlen(name);
  for (const char *p = list; (p = strstr(p, name)) != nullptr; p += len) {
    const bool starts = p == list || p[-1] == ' ';
    const bool ends = p[len] == '\0' || p[len] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

EGLDisplay _open_display() {
  // Without a window system the default display would guess a platform; ask for surfaceless.
  const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (_has_extension(client, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                         reinterpret_cast<void *>(EGL_DEFAULT_DISPLAY), nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  }
  // Reached when the surfaceless platform is not offered or fails to initialize.
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

// Caller holds g_gl.mutex.
int32 _display_up() {
  // A failed opening leaves the display unset, so the next caller tries again.
  if (g_gl.display != EGL_NO_DISPLAY) return SUCCESS;
  EGLDisplay d = _open_display();
  if (d == EGL_NO_DISPLAY) return HOST_GL_NO_DISPLAY;
  g_gl.display = d;
  g_gl.surfaceless_context =
      _has_extension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  return SUCCESS;
}

EGLDisplay _display() {
  std::lock_guard<std::mutex> lock(g_gl.mutex);
  return g_gl.display;
}

}  // namespace

int32 host_gl_context_create(HOST_GL_CONTEXT **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  *out = nullptr;
  // Held through the whole creation, so a create that meets a running warm-up waits for the
  // display instead of opening it twice.
  std::lock_guard<std::mutex> lock(g_gl.mutex);
  SD_CHECK(_display_up());
  EGLDisplay d = g_gl.display;
  const bool pbuffer = g_pbuffer_only.load() || !g_gl.surfaceless_context;
  // Surface type 0 asks for no surface support. Leaving the attribute out would mean EGL's
  // default, window support, which a display without windows need not offer.
  const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                 pbuffer ? EGL_PBUFFER_BIT : 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  if (!eglChooseConfig(d, config_attrs, &config, 1, &n) || n < 1) return HOST_GL_NO_CONFIG;
  // The bound API is per-thread state in EGL, so it is set at each create and not once for the
  // display.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return HOST_GL_CONTEXT_FAILED;
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(d, config, EGL_NO_CONTEXT, context_attrs);
  if (context == EGL_NO_CONTEXT) return HOST_GL_CONTEXT_FAILED;
  EGLSurface surface = EGL_NO_SURFACE;
  if (pbuffer) {
    const EGLint pbuffer_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(d, config, pbuffer_attrs);
    // From here on each failure undoes what was made before it, surface first and then context.
    if (surface == EGL_NO_SURFACE) {
      eglDestroyContext(d, context);
      return HOST_GL_CONTEXT_FAILED;
    }
  }
  void *mem = nullptr;
  if (sd_malloc(sizeof(HOST_GL_CONTEXT), &mem) != SUCCESS) {
    if (surface != EGL_NO_SURFACE) eglDestroySurface(d, surface);
    eglDestroyContext(d, context);
    return OUT_OF_MEMORY;
  }
  auto *ctx = static_cast<HOST_GL_CONTEXT *>(mem);
  ctx->context = context;
  ctx->surface = surface;
  *out = ctx;
  return SUCCESS;
}

int32 host_gl_context_make_current(HOST_GL_CONTEXT *ctx, int32 *egl_error) {
  if (egl_error != nullptr) *egl_error = EGL_SUCCESS;
  if (ctx == nullptr) return INVALID_ARGUMENT;
  if (!eglMakeCurrent(_display(), ctx->surface, ctx->surface, ctx->context)) {
    const EGLint err = eglGetError();
    if (egl_error != nullptr) *egl_error = err;
    return HOST_GL_CURRENT_FAILED;
  }
  return SUCCESS;
}

int32 host_gl_context_release(HOST_GL_CONTEXT *ctx) {
  if (ctx == nullptr) return INVALID_ARGUMENT;
  // Another context, or none, being current is no error: the thread's binding is left alone.
  if (eglGetCurrentContext() != ctx->context) return SUCCESS;
  if (!eglMakeCurrent(_display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
    return HOST_GL_CURRENT_FAILED;
  }
  return SUCCESS;
}

BOOL host_gl_context_is_current(const HOST_GL_CONTEXT *ctx) {
  return ctx != nullptr && eglGetCurrentContext() == ctx->context;
}

BOOL host_gl_context_uses_pbuffer(const HOST_GL_CONTEXT *ctx) {
  return ctx != nullptr && ctx->surface != EGL_NO_SURFACE;
}

int32 host_gl_context_destroy(HOST_GL_CONTEXT *ctx) {
  if (ctx == nullptr) return INVALID_ARGUMENT;
  EGLDisplay d = _display();
  if (eglGetCurrentContext() == ctx->context) {
    eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  } else {
    // EGL would only defer the deletion of a context bound elsewhere, leaving that thread with a
    // record we freed. Binding it here for a moment tells whether another thread holds it.
    EGLContext prev = eglGetCurrentContext();
    EGLSurface prev_draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface prev_read = eglGetCurrentSurface(EGL_READ);
    // On refusal the record is untouched and still the caller's, who can destroy it again once the
    // other thread has released it.
    if (!eglMakeCurrent(d, ctx->surface, ctx->surface, ctx->context)) {
      return eglGetError() == EGL_BAD_ACCESS ? HOST_GL_CONTEXT_BUSY : HOST_GL_CURRENT_FAILED;
    }
    // Puts back what the calling thread had bound, which may be nothing.
    eglMakeCurrent(d, prev_draw, prev_read, prev);
  }
  if (ctx->surface != EGL_NO_SURFACE) eglDestroySurface(d, ctx->surface);
  eglDestroyContext(d, ctx->context);
  sd_free(ctx);
  return SUCCESS;
}

int32 host_gl_warm_up(void) {
  std::lock_guard<std::mutex> lock(g_warm_mutex);
  // The joinable test also covers a warm-up that has finished but was not joined; assigning over a
  // joinable std::thread would end the process.
  if (g_warm.joinable() || _display() != EGL_NO_DISPLAY) return SUCCESS;
  try {
    g_warm = std::thread([] {
      std::lock_guard<std::mutex> gl(g_gl.mutex);
      // A failure shows again, and is answered, at the first context.
      _display_up();
    });
  } catch (const std::system_error &) {
    return OUT_OF_MEMORY;
  }
  return SUCCESS;
}

void host_gl_warm_up_end(void) {
  std::lock_guard<std::mutex> lock(g_warm_mutex);
  // Joining under g_warm_mutex cannot deadlock, because the thread takes only g_gl.mutex.
  if (g_warm.joinable()) g_warm.join();
}

void host_gl_set_pbuffer_only(BOOL on) { g_pbuffer_only.store(on != FALSE); }
