// Binds ES2_CONTEXT_OPS to host_gl: each renderer gets a context of its own on the host display.
#include "graphics/output/es2_host_context.h"

#include "host/core/host_gl.h"
#include "platform/sd_errcode.h"

namespace {

// A failed host call becomes null, on which ES2Renderer::create gives up.
void *_create() {
  HOST_GL_CONTEXT *ctx = nullptr;
  return host_gl_context_create(&ctx) == SUCCESS ? ctx : nullptr;
}

// Zero means success here, as the renderer tests for it; _is_current answers 1 for yes instead.
int32 _make_current(void *ctx) {
  return host_gl_context_make_current(static_cast<HOST_GL_CONTEXT *>(ctx), nullptr) == SUCCESS ? 0 : 1;
}

void _release(void *ctx) { host_gl_context_release(static_cast<HOST_GL_CONTEXT *>(ctx)); }

int32 _is_current(void *ctx) { return host_gl_context_is_current(static_cast<HOST_GL_CONTEXT *>(ctx)) ? 1 : 0; }

void _destroy(void *ctx) { host_gl_context_destroy(static_cast<HOST_GL_CONTEXT *>(ctx)); }

// Filled by position, so the order must follow the struct's fields.
const ES2_CONTEXT_OPS kOps = {_create, _make_current, _release, _is_current, _destroy};

}  // namespace

const ES2_CONTEXT_OPS *es2_host_context_ops(void) { return &kOps; }

// Call before ES2Renderer::create, which returns null while no set is registered.
void es2_use_host_context(void) { es2_set_context_ops(&kOps); }
