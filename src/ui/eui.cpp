// Framework start and stop. init_eui builds the services in a fixed order and publishes them in
// the module record; any failure tears down what was built and answers NULL.
#include "ui/eui.h"

#include "graphics/text/font.h"
#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/os_adapter.h"
#include "ui/ui_internal.h"
#include "ui/view/gif_widget_link.h"

namespace {

// Starts and stops the framework and keeps the screen's canvas and OS window in step with the
// display. init_eui fills an EUI record with the services, then hands them to the global _module,
// through which the screen and timer functions find the OS delegate, that is, the custom data
// given at the start. Without a module or delegate the screen sizing does nothing and the timer
// calls answer 1. uninit_eui serves both as the normal stop and as the cleanup of a half-finished
// start, so it checks each member before taking it down.
void *_delegate() { return _module ? get_module_custom_data(_module) : nullptr; }

}  // namespace

SCREEN *create_screen(void) {
  SCREEN *s = nullptr;
  if (sd_malloc(sizeof(SCREEN), reinterpret_cast<void **>(&s)) != 0) return nullptr;
  *s = SCREEN{};
  return s;
}

int32 destroy_screen(SCREEN *screen) {
  if (screen != nullptr) sd_free(screen);
  return 0;
}

int32 init_screen(SCREEN *screen, int32 value, WINDOW_MANAGER *window_manager) {
  if (screen == nullptr) return 1;
  screen->value = value;
  // The pointer is only borrowed: uninit_screen leaves the window manager alone, and uninit_eui
  // takes it down separately.
  screen->window_manager = window_manager;
  return 0;
}

int32 uninit_screen(SCREEN *screen) {
  if (screen == nullptr) return 0;
  // The OS window can be closed only through the delegate, so this must run while _module still
  // exists. The canvas below needs no delegate and is destroyed either way.
  if (screen->os_window != 0 && _delegate() != nullptr) {
    os_destroy_window(_delegate(), screen->os_window, screen->os_window_second);
    screen->os_window = 0;
  }
  destroy_canvas(screen->canvas);
  screen->canvas = nullptr;
  return 0;
}

int32 init_screen_size_and_button_mode(SCREEN *screen) {
  void *delegate = _delegate();
  if (screen == nullptr || delegate == nullptr) return 0;
  SD_SIZE size{0, 0};
  sd_get_screen_size(&size.x, &size.y);
  screen->button_mode = os_get_screen_button_mode(delegate);
  int32 sx = get_module_display_x_scale(_module);
  int32 sy = get_module_display_y_scale(_module);
  // The screen record keeps the size divided by the display scale, while the canvas keeps the
  // undivided size: 640 at scale 2 gives a width of 320 and a canvas 640 wide. A scale of 0 is
  // taken as no scaling.
  screen->width = sx != 0 ? size.x / sx : size.x;
  screen->height = sy != 0 ? size.y / sy : size.y;
  // An existing canvas is resized in place, so calling this again after a size change does not
  // make a second one.
  if (screen->canvas != nullptr) {
    resize_canvas(screen->canvas, &size);
  } else {
    screen->canvas = create_custom_canvas(&size, 32, CANVAS_FLAG_BLEND_SOURCE | CANVAS_FLAG_DRAWABLE);
  }
  // In entity window mode the screen keeps no OS window of its own, so one made before the mode
  // was switched on is closed here.
  if (get_module_use_entity_window(_module)) {
    if (screen->os_window != 0) {
      os_destroy_window(delegate, screen->os_window, screen->os_window_second);
      screen->os_window = 0;
    }
  } else if (screen->os_window != 0) {
    os_set_window_size(delegate, 0, screen->os_window_second, &size);
  } else {
    SD_RECT zero{0, 0, 0, 0};
    screen->os_window = os_create_window(delegate, 0, 0, &zero);
    os_show_window(delegate, 0, screen->os_window_second, 1);
  }
  return 0;
}

int32 update_screen_size_and_button_mode(SCREEN *screen) {
  if (screen == nullptr) return 0;
  init_screen_size_and_button_mode(screen);
  // The callback runs last, when the canvas and the logical size already match the new display,
  // and gets a local copy of the size that is valid only during the call.
  if (screen->size_callback != nullptr) {
    SD_SIZE logical{screen->width, screen->height};
    screen->size_callback(&logical, screen->button_mode);
  }
  return 0;
}

CANVAS *get_screen_canvas_by_screen(SCREEN *screen) { return screen ? screen->canvas : nullptr; }

CANVAS *get_screen_canvas(void) {
  if (_module == nullptr) return nullptr;
  return get_screen_canvas_by_screen(static_cast<SCREEN *>(get_module_screen(_module)));
}

EUI *init_eui(void *custom_data, int32 use_entity_window) {
  EUI *eui = nullptr;
  if (sd_malloc(sizeof(EUI), reinterpret_cast<void **>(&eui)) != 0) return nullptr;
  *eui = EUI{};
  eui->custom_data = custom_data;
  // The calling thread is recorded as the main thread, so init_eui has to be called on the thread
  // meant for that role.
  eui_set_main_thread_id(eui_get_thread_id());
  eui_link_gif_player();

  eui->dispatcher = create_event_dispatcher();
  if (eui->dispatcher == nullptr) goto fail;
  // A service whose init failed is destroyed here and its member cleared; otherwise uninit_eui
  // would run the matching uninit on something that was never initialised.
  if (init_event_dispatcher(eui->dispatcher) != 0) {
    destroy_event_dispatcher(eui->dispatcher);
    eui->dispatcher = nullptr;
    goto fail;
  }
  eui->window_manager = create_window_manager();
  if (eui->window_manager == nullptr) goto fail;
  if (init_window_manager(eui->window_manager) != 0) {
    destroy_window_manager(eui->window_manager);
    eui->window_manager = nullptr;
    goto fail;
  }
  eui->translator = create_event_translator();
  if (eui->translator == nullptr) goto fail;
  // The translator is given the window manager, which is why that one is built first.
  init_event_translator(eui->translator, eui->window_manager);
  eui->screen = create_screen();
  if (eui->screen == nullptr) goto fail;
  init_screen(eui->screen, 0, eui->window_manager);
  eui->freetype_service = create_freetype_service();
  if (eui->freetype_service == nullptr) goto fail;

  // The module comes after the services because init_eui_module takes them as arguments. Until it
  // exists _delegate answers NULL, and a failure before this point skips the OS window step in
  // uninit_screen.
  _module = create_eui_module();
  if (_module == nullptr) goto fail;
  init_eui_module(_module, eui->window_manager, eui->dispatcher, eui->translator, eui->screen);
  if (use_entity_window) set_module_use_entity_window(_module);
  set_module_custom_data(_module, custom_data);
  set_module_freetype_service(_module, eui->freetype_service);
  // A font folder without fonts leaves text nothing to draw with: the start fails.
  if (init_freetype_service(static_cast<FONT_SERVICE *>(eui->freetype_service)) != 0) goto fail;
  // This has to follow set_module_custom_data, since the delegate it works with is read back from
  // the module.
  init_screen_size_and_button_mode(eui->screen);
  // A missing canvas fails the start only when custom_data was given; a start without a delegate
  // may go on with no canvas.
  if (custom_data != nullptr && eui->screen->canvas == nullptr) goto fail;
  return eui;

fail:
  uninit_eui(eui);
  return nullptr;
}

int32 uninit_eui(EUI *eui) {
  if (eui == nullptr) return 0;
  // The screen goes first because uninit_screen reaches the delegate through _module, which is
  // dropped last. The translator goes before the window manager it was given.
  if (eui->screen != nullptr) {
    uninit_screen(eui->screen);
    destroy_screen(eui->screen);
    eui->screen = nullptr;
  }
  if (eui->translator != nullptr) {
    uninit_event_translagor(eui->translator);
    destroy_event_translator(eui->translator);
    eui->translator = nullptr;
  }
  if (eui->window_manager != nullptr) {
    uninit_window_manager(eui->window_manager);
    destroy_window_manager(eui->window_manager);
    eui->window_manager = nullptr;
  }
  if (eui->dispatcher != nullptr) {
    uninit_event_dispatcher(eui->dispatcher);
    destroy_event_dispatcher(eui->dispatcher);
    eui->dispatcher = nullptr;
  }
  if (eui->freetype_service != nullptr) {
    uninit_freetype_service();
    destroy_freetype_service(static_cast<FONT_SERVICE *>(eui->freetype_service));
    eui->freetype_service = nullptr;
  }
  if (_module != nullptr) {
    uninit_eui_module(_module);
    destroy_eui_module(_module);
    _module = nullptr;
  }
  sd_free(eui);
  return 0;
}

int32 set_eui_display_scale(EUI *eui, int32 x_scale, int32 y_scale) {
  if (_module == nullptr) return 1;
  set_module_display_scale(_module, x_scale, y_scale);
  if (eui != nullptr && eui->screen != nullptr) update_screen_size_and_button_mode(eui->screen);
  return 1;
}

int32 set_eui_use_entity_window(EUI *) {
  if (_module == nullptr) return 1;
  // This only sets the mode in the module; the screen's own window changes at the next
  // init_screen_size_and_button_mode.
  set_module_use_entity_window(_module);
  return 0;
}

int32 set_eui_drag_min_distance(EUI *, int32 distance) {
  if (_module == nullptr) return 1;
  set_module_drag_min_distance(_module, distance);
  return 0;
}

int32 add_timer(WIDGET *widget, int32 timer_id, int32 period_ms) {
  // The timers belong to the OS side, so without a delegate nothing can be started and the answer
  // is 1.
  if (_delegate() == nullptr) return 1;
  return os_add_timer(_delegate(), widget, timer_id, period_ms);
}

int32 remove_timer(WIDGET *widget, int32 timer_id) {
  if (_delegate() == nullptr) return 1;
  return os_remove_timer(_delegate(), widget, timer_id);
}

int32 remove_widget_timer(WIDGET *widget) {
  if (_delegate() == nullptr) return 1;
  return os_remove_widget_timer(_delegate(), widget);
}
