// The player module as the scheduler sees it, recording what its activation was given.
#pragma once

#include <string>

#include "app/shell/app_module_scheduler.h"
#include "platform/sd_errcode.h"

namespace lumeo_test {

struct PlayerRecord {
  int32 activations = 0;
  int32 source = 0;
  int32 flag = -1;
  std::string path, name;
};
inline PlayerRecord g_player;
inline int32 g_player_object;

// The player module as the scheduler sees it: it keeps what its activation was given.
inline APP_MODULE_CALLS recording_player() {
  APP_MODULE_CALLS calls{};
  calls.create = [](void **out) {
    *out = &g_player_object;
    return int32(SUCCESS);
  };
  calls.activate = [](void *, void *param) {
    const PLAYER_PARAM *p = static_cast<const PLAYER_PARAM *>(param);
    ++g_player.activations;
    g_player.source = p->source;
    g_player.flag = p->flag;
    g_player.path = p->data.file.path != nullptr ? p->data.file.path : "";
    g_player.name = p->data.file.name != nullptr ? p->data.file.name : "";
    return int32(SUCCESS);
  };
  calls.inactivate = [](void *, void *) { return int32(SUCCESS); };
  calls.destroy = [](void *) { return int32(SUCCESS); };
  return calls;
}

}  // namespace lumeo_test
