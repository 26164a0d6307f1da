// The module scheduler. Every call into a module goes through its row of calls, looked up by
// module id, so the switch and close logic is written once for the four modules.
#include "app/shell/app_module_scheduler.h"

#include <cstring>

#include "catalogue/shell/catalogue_modules.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Module 2 has only create and destroy.
int32 _main_activate(void *m, void *param) { return app_main_activate(m, static_cast<APP_MAIN_PARAM_DATA *>(param)); }
int32 _main_inactivate(void *m, void *param) {
  return app_main_inactivate(m, static_cast<APP_MAIN_PARAM_DATA *>(param));
}
// These adapters give functions without a parameter the signature a row needs, and drop the
// argument. local_activate takes a parameter itself, so it stands in its row directly.
int32 _loading_activate(void *p, void *) { return page_loading_activate(p); }
int32 _loading_inactivate(void *p, void *) { return page_loading_inactivate(p); }
int32 _local_inactivate(void *l, void *) { return local_inactivate(l); }

// The player's row comes from the player itself, registered at start-up: it sits above the
// scheduler in this library, while the other modules are the catalogue's, below it.
APP_MODULE_CALLS g_own_calls[5] = {
    {},
    {page_loading_create, page_loading_init, _loading_activate, _loading_inactivate, page_loading_uninit,
     page_loading_destroy, 1},
    {app_main_create, nullptr, _main_activate, _main_inactivate, nullptr, app_main_destroy, 0},
    {},
    {local_create, local_init, local_activate, _local_inactivate, local_uninit, local_destroy, 0},
};

// The table that calls really go through, indexed by module id; entry 0 is there so that ids 1 to
// 4 need no offset. It holds copies, so a change to g_own_calls has to be copied over as well.
APP_MODULE_CALLS g_calls[5] = {g_own_calls[0], g_own_calls[1], g_own_calls[2], g_own_calls[3], g_own_calls[4]};
// Marks rows that app_module_scheduler_set_calls has replaced, so that a later registration of own
// calls does not overwrite the replacement.
bool g_replaced[5] = {};
APP_ROOT_VIEW_CALL g_show_root_view = nullptr;

// Guards the tables: an id outside this range must not be used as an index.
bool _valid(APP_MODULE_ID id) { return id >= APP_MODULE_LOADING && id <= APP_MODULE_LOCAL; }

// The module's slot and its entry record.
struct Entry {
  void **object;
  APP_MODULE_ID *from;
  APP_MODULE_ID *ret;
  int32 *data;  // null for modules 1 and 2
};

// The pointers lead into the scheduler, so writing through them changes it. The default branch
// stands for the local module but would also take a bad id, so callers check the id first.
Entry _entry(APP_MODULE_SCHEDULER *s, APP_MODULE_ID id) {
  switch (id) {
    case APP_MODULE_LOADING: return {&s->loading_page, &s->loading_from, &s->loading_return, nullptr};
    case APP_MODULE_MAIN: return {&s->main_window, &s->main_from, &s->main_return, nullptr};
    case APP_MODULE_PLAYER: return {&s->player, &s->player_from, &s->player_return, &s->player_data};
    default: return {&s->local, &s->local_from, &s->local_return, &s->local_data};
  }
}

// The main window always works on the scheduler's block; the others on the caller's parameter.
void *_param_for(APP_MODULE_SCHEDULER *s, APP_MODULE_ID id, void *param) {
  return id == APP_MODULE_MAIN ? &s->main_param : param;
}

// An empty entry counts as success, which lets module 2 go without init and uninit.
int32 _call(int32 (*fn)(void *), void *object) { return fn != nullptr ? fn(object) : SUCCESS; }

// Gives the module in the slot, or makes it first. The new object is held in a local and reaches
// the slot only after create and init both succeeded, so no half-made module is handed out.
int32 _get_module(APP_MODULE_SCHEDULER *s, APP_MODULE_ID id, void **out) {
  if (s == nullptr) return -1;
  void **slot = _entry(s, id).object;
  if (*slot == nullptr) {
    const APP_MODULE_CALLS &c = g_calls[id];
    void *object = nullptr;
    // A row without create, such as the player's before it is registered, fails with -1.
    int32 ret = c.create != nullptr ? c.create(&object) : -1;
    if (ret == SUCCESS) ret = _call(c.init, object);
    if (ret != SUCCESS) {
      // A module that cannot be made is not kept.
      if (object != nullptr) {
        // The loading page's row sets this flag and gets uninit before destroy; the rows without
        // it are only destroyed.
        if (c.uninit_after_failed_init) _call(c.uninit, object);
        _call(c.destroy, object);
      }
      *slot = nullptr;
      return sd_pass_err(ret);
    }
    *slot = object;
  }
  // out may be null, as in app_module_scheduler_close, which just needs the module to exist.
  if (out != nullptr) *out = *slot;
  return SUCCESS;
}

// Nothing to free is a success, whether the id is out of range or the slot is empty. If uninit or
// destroy fails the slot keeps its object; once it is cleared, the next use makes a new module.
int32 _free_module(APP_MODULE_SCHEDULER *s, APP_MODULE_ID id) {
  if (s == nullptr) return -1;
  if (!_valid(id)) return SUCCESS;
  void **slot = _entry(s, id).object;
  if (*slot == nullptr) return SUCCESS;
  const APP_MODULE_CALLS &c = g_calls[id];
  SD_CHECK(_call(c.uninit, *slot));
  SD_CHECK(_call(c.destroy, *slot));
  *slot = nullptr;
  return SUCCESS;
}

int32 _inactivate(APP_MODULE_SCHEDULER *s, APP_MODULE_ID id) {
  void *object = *_entry(s, id).object;
  // Unlike _activate, this does not make a missing module: one that was not made has nothing to
  // put away.
  if (object == nullptr || g_calls[id].inactivate == nullptr) return SUCCESS;
  return g_calls[id].inactivate(object, _param_for(s, id, nullptr));
}

int32 _activate(APP_MODULE_SCHEDULER *s, APP_MODULE_ID id, void *param) {
  void *object = nullptr;
  SD_CHECK(_get_module(s, id, &object));
  if (g_calls[id].activate == nullptr) return SUCCESS;
  return g_calls[id].activate(object, _param_for(s, id, param));
}

}  // namespace

// The pointer leads into the live table, so later changes to the row show through it.
const APP_MODULE_CALLS *app_module_scheduler_get_calls(APP_MODULE_ID id) { return _valid(id) ? &g_calls[id] : nullptr; }

int32 app_module_scheduler_set_calls(APP_MODULE_ID id, const APP_MODULE_CALLS *calls) {
  if (!_valid(id)) return INVALID_ARGUMENT;
  // A null argument both lifts the mark and brings back the row from g_own_calls.
  g_replaced[id] = calls != nullptr;
  g_calls[id] = calls != nullptr ? *calls : g_own_calls[id];
  return SUCCESS;
}

int32 app_module_scheduler_set_own_calls(APP_MODULE_ID id, const APP_MODULE_CALLS *calls) {
  if (!_valid(id)) return INVALID_ARGUMENT;
  // Null empties the row. The new row is remembered even while a replacement is in use, and comes
  // into effect when that is lifted.
  g_own_calls[id] = calls != nullptr ? *calls : APP_MODULE_CALLS{};
  if (!g_replaced[id]) g_calls[id] = g_own_calls[id];
  return SUCCESS;
}

int32 app_module_scheduler_set_root_view_call(APP_ROOT_VIEW_CALL show) {
  g_show_root_view = show;
  return SUCCESS;
}

int32 app_module_scheduler_create(APP_MODULE_SCHEDULER **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  void *object = nullptr;
  // The memory comes zeroed, so the module slots start null, which _get_module takes as not made
  // yet.
  SD_CHECK(sd_calloc(sizeof(APP_MODULE_SCHEDULER), &object));
  *out = static_cast<APP_MODULE_SCHEDULER *>(object);
  return SUCCESS;
}

// Releases just the scheduler's own block. Modules still in its slots have to be freed by
// app_module_scheduler_uninit beforehand.
int32 app_module_scheduler_destroy(APP_MODULE_SCHEDULER *scheduler) {
  return scheduler != nullptr ? sd_free(scheduler) : SUCCESS;
}

int32 app_module_scheduler_init(APP_MODULE_SCHEDULER *, void *) { return SUCCESS; }

int32 app_module_scheduler_uninit(APP_MODULE_SCHEDULER *scheduler) {
  for (APP_MODULE_ID id = APP_MODULE_LOADING; id <= APP_MODULE_LOCAL; ++id) {
    // A null scheduler gives -1 here. After a failure the modules already freed have empty slots,
    // so a repeated call passes over them and resumes at the one that failed.
    SD_CHECK(_free_module(scheduler, id));
  }
  return SUCCESS;
}

int32 app_module_scheduler_get_app_loading(APP_MODULE_SCHEDULER *s, void **out) {
  return _get_module(s, APP_MODULE_LOADING, out);
}
int32 app_module_scheduler_get_app_main(APP_MODULE_SCHEDULER *s, void **out) {
  return _get_module(s, APP_MODULE_MAIN, out);
}
int32 app_module_scheduler_get_player(APP_MODULE_SCHEDULER *s, void **out) {
  return _get_module(s, APP_MODULE_PLAYER, out);
}
int32 app_module_scheduler_get_local(APP_MODULE_SCHEDULER *s, void **out) {
  return _get_module(s, APP_MODULE_LOCAL, out);
}

int32 app_module_scheduler_get_current_module(APP_MODULE_SCHEDULER *scheduler, APP_MODULE_ID *out) {
  if (scheduler == nullptr || out == nullptr) return INVALID_ARGUMENT;
  *out = scheduler->current_module;
  return SUCCESS;
}

int32 app_module_scheduler_get_app_main_param_data(APP_MODULE_SCHEDULER *scheduler, void *dst) {
  if (scheduler != nullptr && dst != nullptr) memcpy(dst, &scheduler->main_param, sizeof scheduler->main_param);
  return SUCCESS;
}

int32 app_module_scheduler_set_app_main_param_data(APP_MODULE_SCHEDULER *scheduler, const void *src) {
  // Copies a whole APP_MAIN_PARAM_DATA, so src has to be one. The main window gets this block at
  // its next activation, whatever parameter the switch passes. A null argument is skipped and
  // still reported as success.
  if (scheduler != nullptr && src != nullptr) memcpy(&scheduler->main_param, src, sizeof scheduler->main_param);
  return SUCCESS;
}

int32 app_module_scheduler_switch(APP_MODULE_SCHEDULER *s, APP_MODULE_ID to, APP_MODULE_ID from, const void *data,
                                  void *param, int32 free_from, APP_MODULE_ID return_to) {
  if (s == nullptr || !_valid(to)) return -1;
  // The target is made and activated before the old module is put away, so a target that fails
  // leaves the old one active and current_module unchanged.
  SD_CHECK(_activate(s, to, param));
  Entry e = _entry(s, to);
  *e.from = from;
  *e.ret = return_to;
  if (e.data != nullptr) {
    int32 value = 0;
    // data points at one int32; null stores 0. For example, a switch to the player with data
    // pointing at 5 sets player_data to 5, while the loading page and the main window have no such
    // field and ignore it.
    if (data != nullptr) memcpy(&value, data, sizeof value);
    *e.data = value;
  }
  if (from != APP_MODULE_NONE) {
    if (!_valid(from)) return -1;
    SD_CHECK(_inactivate(s, from));
  }
  // The result is not used: the target is already active, so the switch still counts as done. With
  // from set to APP_MODULE_NONE nothing is freed.
  if (free_from) _free_module(s, from);
  s->current_module = to;
  return SUCCESS;
}

int32 app_module_scheduler_close(APP_MODULE_SCHEDULER *s, APP_MODULE_ID module, int32 free_it) {
  if (s == nullptr || module == APP_MODULE_NONE) return -1;
  APP_MODULE_ID back = APP_MODULE_NONE;
  if (_valid(module)) {
    SD_CHECK(_get_module(s, module, nullptr));
    SD_CHECK(_inactivate(s, module));
    // Taken from the scheduler's entry record, which the last switch to this module wrote through
    // return_to.
    back = *_entry(s, module).ret;
  }
  int32 ret = free_it ? _free_module(s, module) : SUCCESS;
  // A module entered without a return target goes back to the main window.
  if (back == APP_MODULE_NONE) back = APP_MODULE_MAIN;
  switch (back) {
    // The root view's result replaces that of the free; without a registered call the free's
    // result stands.
    case APP_MODULE_MAIN: ret = g_show_root_view != nullptr ? g_show_root_view() : ret; break;
    // No caller keeps a block for a return to the player, which refuses to start without one.
    case APP_MODULE_PLAYER: ret = _activate(s, APP_MODULE_PLAYER, nullptr); break;
    case APP_MODULE_LOCAL: ret = _activate(s, APP_MODULE_LOCAL, nullptr); break;
    default: break;
  }
  // On a failure current_module keeps its value, for instance when the player refuses to start
  // again.
  if (ret == SUCCESS) s->current_module = back;
  return ret;
}
