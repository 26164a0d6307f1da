// A trace of the shell's steps for whoever listens (tests, the start-up benchmark): each step of
// start-up, shut-down and the modules' calls is named once as it is taken.
#pragma once

typedef void (*APP_TRACE_FN)(const char *step, void *user);

// Null stops the trace.
void app_set_trace(APP_TRACE_FN fn, void *user);
void app_trace(const char *step);
