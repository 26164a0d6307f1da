// The renderer's contexts from the host's EGL calls: what the application registers at start-up.
#pragma once

#include "graphics/output/es2_renderer.h"

const ES2_CONTEXT_OPS *es2_host_context_ops(void);
// es2_set_context_ops with the host's set.
void es2_use_host_context(void);
