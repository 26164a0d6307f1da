// The framework's module record and display scale; the timer tables and animation list are kept
// because the framework has them, though nothing in this system drives either.
#include "ui/base/eui_module.h"

#include <cstring>

#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

// Keeps the UI framework's shared services and display scale in one heap record, and builds
// animation records for its list. A record passes through create_eui_module, init_eui_module, the
// setters, uninit_eui_module and destroy_eui_module. The resource manager and scale must be set
// after init, which resets them. Most accessors work on the record passed in, while the
// display-scale getters and add_ui_animation read _module, which no function here assigns. The
// timer tables are separate state with their own init and uninit pair.
EUI_MODULE *_module = nullptr;

namespace {

enum : uint32 {
  TIMER_SLIPS = 256,
  TIMER_SLIP_SIZE = 24,
  TIMER_TABLE_BYTES = 400,
};

// The slab pointer doubles as the set-up mark: eui_uninit_timer does nothing while it is null.
struct EuiTimerTables {
  SLAB *slab;
  uint8 table[TIMER_TABLE_BYTES];
  uint32 counters[2];
  uint32 start_ms;
  LIST pending;
};

EuiTimerTables g_timer_tables;

}  // namespace

EUI_MODULE *create_eui_module(void) {
  void *block = nullptr;
  // Zeroed memory matters because init_eui_module leaves custom_data, freetype_service,
  // drag_min_distance and use_entity_window alone; they read as null or 0 until their setters run.
  if (sd_calloc(sizeof(EUI_MODULE), &block) != SUCCESS) return nullptr;
  return static_cast<EUI_MODULE *>(block);
}

void destroy_eui_module(EUI_MODULE *module) {
  // Frees the record alone; the services it points at stay with their owners.
  if (module != nullptr) sd_free(module);
}

int32 init_eui_module(EUI_MODULE *module, void *window_manager, void *event_dispatcher,
                      void *event_translator, void *screen) {
  module->window_manager = window_manager;
  module->event_dispatcher = event_dispatcher;
  module->event_translator = event_translator;
  module->screen = screen;
  // While this is null, add_ui_animation returns null without allocating anything.
  module->animation_manager = nullptr;
  module->resource_manager = nullptr;
  // A scale of 1 maps a logical point to one pixel; the zero left by the allocation would shrink
  // every scaled length to nothing.
  module->display_x_scale = 1;
  module->display_y_scale = 1;
  return SUCCESS;
}

int32 uninit_eui_module(EUI_MODULE *module) {
  // Only these three services are dropped. The screen, resource manager, scales and custom data
  // keep their values until the record is destroyed or set again.
  module->window_manager = nullptr;
  module->event_dispatcher = nullptr;
  module->event_translator = nullptr;
  return SUCCESS;
}

int32 set_module_custom_data(EUI_MODULE *module, void *data) {
  module->custom_data = data;
  return SUCCESS;
}

int32 set_module_freetype_service(EUI_MODULE *module, void *service) {
  module->freetype_service = service;
  return SUCCESS;
}

int32 set_module_use_entity_window(EUI_MODULE *module) {
  // One-way: no call here sets it back to 0, not even init_eui_module.
  module->use_entity_window = 1;
  return SUCCESS;
}

int32 set_module_resource_manager(EUI_MODULE *module, void *manager) {
  module->resource_manager = manager;
  return SUCCESS;
}

int32 set_module_drag_min_distance(EUI_MODULE *module, int32 distance) {
  module->drag_min_distance = distance;
  return SUCCESS;
}

int32 set_module_display_scale(EUI_MODULE *module, int32 x_scale, int32 y_scale) {
  // Scales are whole numbers per axis: with x_scale 2, a width of 10 points becomes 20 pixels.
  module->display_x_scale = x_scale;
  module->display_y_scale = y_scale;
  return SUCCESS;
}

void *get_module_window_manager(EUI_MODULE *module) { return module->window_manager; }
void *get_module_event_dispatcher(EUI_MODULE *module) { return module->event_dispatcher; }
void *get_module_event_translator(EUI_MODULE *module) { return module->event_translator; }
void *get_module_screen(EUI_MODULE *module) { return module->screen; }
void *get_module_custom_data(EUI_MODULE *module) { return module->custom_data; }
LIST *get_module_animation_manager(EUI_MODULE *module) { return module->animation_manager; }
void *get_module_freetype_service(EUI_MODULE *module) { return module->freetype_service; }
int32 get_module_use_entity_window(EUI_MODULE *module) { return module->use_entity_window; }
void *get_module_resource_manager(EUI_MODULE *module) { return module->resource_manager; }
int32 get_module_drag_min_distance(EUI_MODULE *module) { return module->drag_min_distance; }
int32 get_module_display_x_scale(EUI_MODULE *module) { return module->display_x_scale; }
int32 get_module_display_y_scale(EUI_MODULE *module) { return module->display_y_scale; }

int32 get_display_x_scale(void) { return _module != nullptr ? _module->display_x_scale : 1; }
int32 get_display_y_scale(void) { return _module != nullptr ? _module->display_y_scale : 1; }

int32 eui_init_timer(void) {
  SLAB *slab = nullptr;
  int32 ret = mpool_create_slab(TIMER_SLIP_SIZE, TIMER_SLIPS, 0, &slab);
  if (ret != SUCCESS) return sd_pass_err(ret);
  // Stored only after the slab exists, so a failed call leaves the tables as they were.
  g_timer_tables.slab = slab;
  std::memset(g_timer_tables.table, 0, sizeof(g_timer_tables.table));
  g_timer_tables.counters[0] = 0;
  g_timer_tables.counters[1] = 0;
  sd_time_ms(&g_timer_tables.start_ms);
  list_init(&g_timer_tables.pending);
  return SUCCESS;
}

int32 eui_uninit_timer(void) {
  if (g_timer_tables.slab == nullptr) return SUCCESS;
  int32 ret = mpool_destory_slab(g_timer_tables.slab);
  // Cleared whatever the destroy returned, so a second call cannot destroy the same slab again;
  // the error still reaches the caller.
  g_timer_tables.slab = nullptr;
  return sd_pass_err(ret);
}

UI_ANIMATION *add_ui_animation(void *widget, int32 duration_ms, int32 start_x, int32 start_y,
                               int32 start_width, int32 start_height, int32 start_alpha, int32 end_x,
                               int32 end_y, int32 end_width, int32 end_height, int32 end_alpha) {
  if (_module == nullptr || _module->animation_manager == nullptr) return nullptr;
  void *block = nullptr;
  if (sd_calloc(sizeof(UI_ANIMATION), &block) != SUCCESS) return nullptr;
  UI_ANIMATION *animation = static_cast<UI_ANIMATION *>(block);
  animation->widget = widget;
  // Both arrays use the order x, y, width, height, alpha, so start_state[4] and end_state[4] hold
  // alpha. Each must keep five entries to match the copies below.
  const int32 start[5] = {start_x, start_y, start_width, start_height, start_alpha};
  const int32 end[5] = {end_x, end_y, end_width, end_height, end_alpha};
  std::memcpy(animation->start_state, start, sizeof(start));
  std::memcpy(animation->end_state, end, sizeof(end));
  // Short, zero and negative durations are raised to the minimum: 40 becomes 100, while 250 stays
  // 250.
  animation->duration_ms = duration_ms < UI_ANIMATION_MIN_DURATION ? UI_ANIMATION_MIN_DURATION : duration_ms;
  animation->state = UI_ANIMATION_MADE;
  animation->alpha = 255;
  animation->word_a = 2;
  animation->word_b = 17;
  // On success the list holds the same pointer the caller gets, so the caller must not free it
  // while it is listed. If the push fails, the record is freed here, since nothing else refers to
  // it.
  if (list_push(_module->animation_manager, animation) != SUCCESS) {
    sd_free(animation);
    return nullptr;
  }
  return animation;
}

UI_ANIMATION *set_animation_start(UI_ANIMATION *animation) {
  // Marks the state only. Null passes through, so the result of add_ui_animation can be handed in
  // directly.
  if (animation != nullptr) animation->state = UI_ANIMATION_STARTED;
  return animation;
}
