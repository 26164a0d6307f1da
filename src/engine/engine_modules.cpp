// The product module list: the platform's settings store and range lists, then every engine and
// transfer module through the link table, so a module that registers late is still called.
#include "engine/engine_modules.h"

#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "platform/sd_errcode.h"

namespace {

// A module not linked in has no step in the table: it has nothing to start or stop.
#define ENGINE_LINK_STEP(name) \
  int32 name##_step(void) { return g_engine_links.name ? g_engine_links.name() : SUCCESS; }

// Each generated function tests and calls its slot at run time, so the constant table below can
// hold a fixed address while the slot itself is still null. An init and its uninit look at their
// own slots separately: a module that fills just one of the two gets SUCCESS for the other.
ENGINE_LINK_STEP(init_dispatcher_module)
ENGINE_LINK_STEP(uninit_dispatcher_module)
ENGINE_LINK_STEP(init_connect_manager_module)
ENGINE_LINK_STEP(uninit_connect_manager_module)
ENGINE_LINK_STEP(init_data_manager_module)
ENGINE_LINK_STEP(uninit_data_manager_module)
ENGINE_LINK_STEP(init_file_manager_module)
ENGINE_LINK_STEP(uninit_file_manager_module)
ENGINE_LINK_STEP(init_socket_proxy_module)
ENGINE_LINK_STEP(uninit_socket_proxy_module)
ENGINE_LINK_STEP(init_p2p_module)
ENGINE_LINK_STEP(uninit_p2p_module)
ENGINE_LINK_STEP(init_res_query_module)
ENGINE_LINK_STEP(uninit_res_query_module)
ENGINE_LINK_STEP(init_ptl_modular)
ENGINE_LINK_STEP(uninit_ptl_modular)
ENGINE_LINK_STEP(init_http_pipe_module)
ENGINE_LINK_STEP(uninit_http_pipe_module)
ENGINE_LINK_STEP(init_ftp_pipe_module)
ENGINE_LINK_STEP(uninit_ftp_pipe_module)
ENGINE_LINK_STEP(init_reporter_module)
ENGINE_LINK_STEP(uninit_reporter_module)
ENGINE_LINK_STEP(init_p2sp_task_module)
ENGINE_LINK_STEP(uninit_p2sp_task_module)
ENGINE_LINK_STEP(init_mini_http)
ENGINE_LINK_STEP(uninit_mini_http)
ENGINE_LINK_STEP(init_vod_data_manager_module)
ENGINE_LINK_STEP(uninit_vod_data_manager_module)
ENGINE_LINK_STEP(init_cmd_proxy_module)
ENGINE_LINK_STEP(uninit_cmd_proxy_module)

#undef ENGINE_LINK_STEP

const ENGINE_MODULE *g_rows = g_engine_product_modules;
// Belongs with g_rows: the count is the bound of whichever list g_rows points at, so the two must
// change together.
uint32 g_count = ENGINE_PRODUCT_MODULE_COUNT;

}  // namespace

// Pastes _step onto both names, so each row needs an ENGINE_LINK_STEP line for its init and its
// uninit; without one the row does not compile.
#define ENGINE_LINK_ROW(name, init, uninit) {name, init##_step, uninit##_step}

// Settings and range are called directly, the 15 rows after them through their link steps, which
// makes the 17 of ENGINE_PRODUCT_MODULE_COUNT. Row order is start order, and stop order in
// reverse. Raising the constant without adding a row would leave a last row of null pointers.
const ENGINE_MODULE g_engine_product_modules[ENGINE_PRODUCT_MODULE_COUNT] = {
    {"settings", settings_initialize, settings_uninitialize},
    {"range", init_range_module, uninit_range_module},
    ENGINE_LINK_ROW("dispatcher", init_dispatcher_module, uninit_dispatcher_module),
    ENGINE_LINK_ROW("connect_manager", init_connect_manager_module, uninit_connect_manager_module),
    ENGINE_LINK_ROW("data_manager", init_data_manager_module, uninit_data_manager_module),
    ENGINE_LINK_ROW("file_manager", init_file_manager_module, uninit_file_manager_module),
    ENGINE_LINK_ROW("socket_proxy", init_socket_proxy_module, uninit_socket_proxy_module),
    ENGINE_LINK_ROW("p2p", init_p2p_module, uninit_p2p_module),
    ENGINE_LINK_ROW("res_query", init_res_query_module, uninit_res_query_module),
    ENGINE_LINK_ROW("ptl", init_ptl_modular, uninit_ptl_modular),
    ENGINE_LINK_ROW("http_pipe", init_http_pipe_module, uninit_http_pipe_module),
    ENGINE_LINK_ROW("ftp_pipe", init_ftp_pipe_module, uninit_ftp_pipe_module),
    ENGINE_LINK_ROW("reporter", init_reporter_module, uninit_reporter_module),
    ENGINE_LINK_ROW("p2sp_task", init_p2sp_task_module, uninit_p2sp_task_module),
    ENGINE_LINK_ROW("mini_http", init_mini_http, uninit_mini_http),
    ENGINE_LINK_ROW("vod_data_manager", init_vod_data_manager_module, uninit_vod_data_manager_module),
    ENGINE_LINK_ROW("cmd_proxy", init_cmd_proxy_module, uninit_cmd_proxy_module),
};

#undef ENGINE_LINK_ROW

void engine_modules_set(const ENGINE_MODULE *rows, uint32 count) {
  // Either a null list or a zero count is enough to go back to the product rows, so
  // engine_modules_get does not hand out an empty list.
  if (rows == nullptr || count == 0) {
    g_rows = g_engine_product_modules;
    g_count = ENGINE_PRODUCT_MODULE_COUNT;
    return;
  }
  // Just the pointer is kept, so later edits to the caller's array show through.
  g_rows = rows;
  g_count = count;
}

// Both out pointers are written without a check and must not be null. The pair is a snapshot: a
// later engine_modules_set does not change what the caller already holds.
void engine_modules_get(const ENGINE_MODULE **rows, uint32 *count) {
  *rows = g_rows;
  *count = g_count;
}
