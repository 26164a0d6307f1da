#include "transfer/transfer_links.h"

#include "engine/engine_links.h"
#include "platform/sd_errcode.h"
#include "transfer/cmd_proxy.h"
#include "transfer/ftp_data_pipe.h"
#include "transfer/http_data_pipe.h"
#include "transfer/http_resource.h"
#include "transfer/mini_http.h"
#include "transfer/ptl_modular.h"
#include "transfer/socket_proxy.h"
#include "transfer/speed_limit.h"
#include "transfer/udt_modular.h"

namespace {

BOOL _resource_is_quarn(RESOURCE *res) {
  if (!res || get_resource_type(res) != int32(HTTP_RESOURCE_TYPE)) return FALSE;
  return http_resource_is_quarn(reinterpret_cast<HTTP_RESOURCE *>(res));
}

}  // namespace

int32 pt_register_engine_links(void) {
  ENGINE_LINKS *links = &g_engine_links;
  links->init_socket_proxy_module = init_socket_proxy_module;
  links->uninit_socket_proxy_module = uninit_socket_proxy_module;
  links->init_cmd_proxy_module = init_cmd_proxy_module;
  links->uninit_cmd_proxy_module = uninit_cmd_proxy_module;
  links->sl_set_speed_limit = sl_set_speed_limit;
  links->http_resource_is_quarn = _resource_is_quarn;
  links->init_ftp_pipe_module = init_ftp_pipe_module;
  links->uninit_ftp_pipe_module = uninit_ftp_pipe_module;
  links->ftp_pipe_change_ranges = ftp_pipe_change_ranges;
  links->ftp_pipe_get_speed = ftp_pipe_get_speed;
  links->force_close_http_server_module_res = force_close_http_server_module_res;
  links->init_http_pipe_module = init_http_pipe_module;
  links->uninit_http_pipe_module = uninit_http_pipe_module;
  links->http_pipe_change_ranges = http_pipe_change_ranges;
  links->http_pipe_get_speed = http_pipe_get_speed;
  links->init_mini_http = init_mini_http;
  links->uninit_mini_http = uninit_mini_http;
  links->sd_http_get = sd_http_get;
  links->sd_http_post = sd_http_post;
  links->sd_http_close = sd_http_close;
  links->sd_http_clear = sd_http_clear;
  links->sd_http_request_fields = sd_http_request_fields;
  links->init_ptl_modular = init_ptl_modular;
  links->uninit_ptl_modular = uninit_ptl_modular;
  links->force_close_ptl_modular_res = force_close_ptl_modular_res;
  udt_register_ptl_links();
  return SUCCESS;
}
