// The ordered list of engine modules the task manager brings up at engine start and down again in
// reverse. Tests put their own list in place.
#pragma once

#include "engine/engine_links_internal.h"
#include "platform/sd_types.h"

typedef struct tagENGINE_MODULE {
  const char *_name;
  engine_module_fn _init;
  engine_module_fn _uninit;
} ENGINE_MODULE;

enum : uint32 { ENGINE_PRODUCT_MODULE_COUNT = 17 };

extern const ENGINE_MODULE g_engine_product_modules[ENGINE_PRODUCT_MODULE_COUNT];

// Null (or count 0) restores the product list. The rows must outlive their use.
void engine_modules_set(const ENGINE_MODULE *rows, uint32 count);
void engine_modules_get(const ENGINE_MODULE **rows, uint32 *count);
