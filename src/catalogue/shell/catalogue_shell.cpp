// The one table of shell calls and its small helpers.
#include "catalogue/shell/catalogue_shell.h"

namespace {

// Keeps one copy of the shell's calls and fetches the scheduler, the main-window module and the
// play history through it. The helpers go through catalogue_shell_call, so while their rows are
// empty they answer NULL.
CATALOGUE_SHELL_CALLS g_shell_calls{};

}  // namespace

void catalogue_set_shell_calls(const CATALOGUE_SHELL_CALLS *calls) {
  // The rows are copied, so the caller's table may go away afterwards.
  g_shell_calls = calls != nullptr ? *calls : CATALOGUE_SHELL_CALLS{};
}

const CATALOGUE_SHELL_CALLS *catalogue_get_shell_calls(void) { return &g_shell_calls; }

void *catalogue_shell_scheduler(void) {
  void *scheduler = nullptr;
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_module_scheduler, &scheduler) != 0) return nullptr;
  return scheduler;
}

void *catalogue_shell_app_main(void) {
  void *main = nullptr;
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_app_main, catalogue_shell_scheduler(),
                           &main) != 0) {
    return nullptr;
  }
  return main;
}

void *catalogue_shell_history(void) {
  void *history = nullptr;
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_history, &history) != 0) return nullptr;
  return history;
}
