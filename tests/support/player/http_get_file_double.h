// The task manager's small HTTP file download in place of the real one: a real HTTP/1.0 GET on a
// thread of its own to a loopback server, the body written to folder/file name, and the calls
// back the task manager makes (event 0 with the header, then event 5 with the result, -2 when
// cancelled).
#pragma once

#include <cstddef>

namespace lumeo_test {

// Downloads started so far, and those whose thread still runs.
size_t http_get_file_started();
size_t http_get_file_running();
// Waits for every download thread to end.
void http_get_file_join_all();

}  // namespace lumeo_test
