// The transfer modules' own start and stop, by their row names in the engine's module list, for
// tests and benchmarks that start them without registering the transfer side's links.
#pragma once

#include "engine/data_pipe.h"
#include "support/dm_doubles.h"
#include "support/engine_loop.h"
#include "support/engine_start.h"
#include "transfer/socket/cmd_proxy.h"
#include "transfer/ftp/ftp_data_pipe.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/mini_http.h"
#include "transfer/socket/socket_proxy.h"

namespace lumeo_test {

inline constexpr ENGINE_MODULE kTransferModules[] = {
    {"socket_proxy", init_socket_proxy_module, uninit_socket_proxy_module},
    {"http_pipe", init_http_pipe_module, uninit_http_pipe_module},
    {"ftp_pipe", init_ftp_pipe_module, uninit_ftp_pipe_module},
    {"mini_http", init_mini_http, uninit_mini_http},
    {"cmd_proxy", init_cmd_proxy_module, uninit_cmd_proxy_module},
};

inline int32 start_transfer_modules(const char *last) { return start_engine_modules(last, kTransferModules); }
inline void stop_transfer_modules(const char *last) { stop_engine_modules(last, kTransferModules); }

// The loop of a test that downloads through the real data manager: its doubles in the link
// table, the common pipe functions, and the modules through `last` started on the loop thread.
class DataManagerLoop : public EngineLoop {
 public:
  explicit DataManagerLoop(const char *last)
      : EngineLoop(
            [last] {
              dm_test::install();
              build_globla_pipe_function_table();
              start_transfer_modules(last);
            },
            [last] {
              stop_transfer_modules(last);
              engine_links_reset();
            }) {}
};

}  // namespace lumeo_test
