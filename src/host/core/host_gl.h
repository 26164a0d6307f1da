// GLES2 contexts for the renderer: Mesa's surfaceless EGL platform, chosen explicitly, with a
// 1x1 pbuffer where the display cannot bind a context without a surface. Mesa answers a 2.0
// request with a newer ES version; callers keep to ES 2 calls.
#pragma once

#include "platform/sd_types.h"

typedef struct tagHOST_GL_CONTEXT HOST_GL_CONTEXT;

// Any thread. The process keeps one EGL display, opened by the first create.
int32 host_gl_context_create(HOST_GL_CONTEXT **out);
// Binds the context to the calling thread. A context current on another thread is refused with
// HOST_GL_CURRENT_FAILED and *egl_error (may be NULL) EGL_BAD_ACCESS.
int32 host_gl_context_make_current(HOST_GL_CONTEXT *ctx, int32 *egl_error);
// Unbinds the calling thread's context if it is ctx.
int32 host_gl_context_release(HOST_GL_CONTEXT *ctx);
BOOL host_gl_context_is_current(const HOST_GL_CONTEXT *ctx);
BOOL host_gl_context_uses_pbuffer(const HOST_GL_CONTEXT *ctx);
// Refused with HOST_GL_CONTEXT_BUSY while the context is current on another thread.
int32 host_gl_context_destroy(HOST_GL_CONTEXT *ctx);

// Opens the process's EGL display on a thread of its own, so that loading the GL driver overlaps
// what the caller does next; a context created meanwhile waits for it. Does nothing when the
// display is open or being opened. OUT_OF_MEMORY when no thread could be started.
int32 host_gl_warm_up(void);
// Waits for a warm-up to end; call it before the process ends.
void host_gl_warm_up_end(void);

// Tests: contexts created while set take the pbuffer path even where surfaceless works.
void host_gl_set_pbuffer_only(BOOL on);
