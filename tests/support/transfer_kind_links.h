// The HTTP and FTP resource and pipe kinds in the engine's link table, for tests that run a real
// connect manager on them; the transfer library's own registration does not fill these entries.
#pragma once

#include "engine/engine_links.h"
#include "transfer/ftp_data_pipe.h"
#include "transfer/ftp_resource.h"
#include "transfer/http_data_pipe.h"
#include "transfer/http_resource.h"

namespace lumeo_test {

// Fills the table in place, so a reset of g_engine_links made afterwards drops these entries. The
// table deals in RESOURCE pointers while the transfer functions take their own resource types.
// Captureless lambdas, which convert to plain function pointers, bridge the two.
inline void register_transfer_kind_links() {
  ENGINE_LINKS &l = g_engine_links;
  l.http_resource_create = [](const char *url, uint32 len, const char *ref, uint32 ref_len, BOOL origin,
                              RESOURCE **out) -> int32 {
    // The typed local is needed because http_resource_create writes through an HTTP_RESOURCE **.
    // When it leaves res null, *out becomes null too, and the test avoids taking a member's
    // address through a null pointer.
    HTTP_RESOURCE *res = nullptr;
    const int32 ret = http_resource_create(url, len, ref, ref_len, origin, &res);
    *out = res ? &res->_base : nullptr;
    return ret;
  };
  l.http_resource_destroy = [](RESOURCE **res) -> int32 {
    // Casting the base pointer back is right only while _base is the first member of
    // HTTP_RESOURCE.
    HTTP_RESOURCE *h = reinterpret_cast<HTTP_RESOURCE *>(*res);
    *res = nullptr;
    // The caller's pointer is already null here, whatever the result; the destroy works on the
    // local copy.
    return http_resource_destroy(&h);
  };
  l.http_resource_is_support_range = [](RESOURCE *res) -> BOOL {
    return http_resource_is_support_range(reinterpret_cast<HTTP_RESOURCE *>(res));
  };
  l.http_resource_get_file_name = [](RESOURCE *res, char *buffer, uint32 size, BOOL force) -> BOOL {
    return http_resource_get_file_name(reinterpret_cast<HTTP_RESOURCE *>(res), buffer, size, force);
  };
  l.http_resource_set_cookies = [](RESOURCE *res, const char *text, uint32 len) -> int32 {
    return http_resource_set_cookies(reinterpret_cast<HTTP_RESOURCE *>(res), text, len);
  };
  l.http_resource_set_quarn = [](RESOURCE *res, BOOL on) -> int32 {
    return http_resource_set_quarn(reinterpret_cast<HTTP_RESOURCE *>(res), on);
  };
  // The pipe functions already have the table's signatures and need no wrapper.
  l.http_pipe_create = http_pipe_create;
  l.http_pipe_open = http_pipe_open;
  l.http_pipe_close = http_pipe_close;
  l.http_pipe_get_speed = http_pipe_get_speed;
  l.http_pipe_change_ranges = http_pipe_change_ranges;
  l.ftp_resource_create = [](const char *url, uint32 len, BOOL origin, RESOURCE **out) -> int32 {
    FTP_RESOURCE *res = nullptr;
    const int32 ret = ftp_resource_create(url, len, origin, &res);
    *out = reinterpret_cast<RESOURCE *>(res);
    return ret;
  };
  l.ftp_resource_destroy = [](RESOURCE **res) -> int32 {
    // As with HTTP, the handle is copied out before the caller's pointer is cleared.
    FTP_RESOURCE *f = reinterpret_cast<FTP_RESOURCE *>(*res);
    *res = nullptr;
    return ftp_resource_destroy(&f);
  };
  l.ftp_resource_is_support_range = [](RESOURCE *res) -> BOOL {
    return ftp_resource_is_support_range(reinterpret_cast<FTP_RESOURCE *>(res));
  };
  l.ftp_resource_get_file_name = [](RESOURCE *res, char *buffer, uint32 size, BOOL force) -> BOOL {
    return ftp_resource_get_file_name(reinterpret_cast<FTP_RESOURCE *>(res), buffer, size, force);
  };
  // Unlike http_pipe_create, this one takes the concrete resource type, so the argument has to be
  // cast.
  l.ftp_pipe_create = [](DATA_MANAGER *dm, RESOURCE *res, DATA_PIPE **out) -> int32 {
    return ftp_pipe_create(dm, reinterpret_cast<FTP_RESOURCE *>(res), out);
  };
  l.ftp_pipe_open = ftp_pipe_open;
  l.ftp_pipe_close = ftp_pipe_close;
  l.ftp_pipe_get_speed = ftp_pipe_get_speed;
  l.ftp_pipe_change_ranges = ftp_pipe_change_ranges;
}

}  // namespace lumeo_test
