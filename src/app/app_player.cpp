// The player module's record, its activation copy and the landscape screen while it plays.
#include "app/app_player.h"

#include <cstdio>

#include "app/app_trace.h"
#include "app/system_event.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Holds the player's state in one zeroed heap record and fills it anew from the caller's block at
// each activation. The texts are copied into the record's own arrays, cut to fit and empty for a
// null, so the record keeps no pointer into the block. Activation and inactivation flip the active
// mark and can repeat on the same record until it is destroyed.
void _copy_text(char *dst, size_t size, const char *text) { snprintf(dst, size, "%s", text != nullptr ? text : ""); }

// The texts the block points to live only until the switch returns.
void _copy_block(PLAYER *player, const PLAYER_PARAM *param) {
  player->source = param->source;
  player->online = param->flag;
  // Not every source fills both texts: a download sets only the name, so without this the path of
  // the play before would remain.
  player->path[0] = '\0';
  player->name[0] = '\0';
  switch (param->source) {
    case PLAYER_SOURCE_DOWNLOAD: _copy_text(player->name, sizeof player->name, param->data.download.name); break;
    case PLAYER_SOURCE_FILE_OR_URL:
      _copy_text(player->path, sizeof player->path, param->data.file.path);
      _copy_text(player->name, sizeof player->name, param->data.file.name);
      break;
    case PLAYER_SOURCE_ENGINE_TASK:
      _copy_text(player->name, sizeof player->name, param->data.engine_task.name);
      break;
    case PLAYER_SOURCE_DIRECT_URL:
      // The precision ends the read at the size of the source field, so a text that fills it
      // without a terminating null is not overrun.
      snprintf(player->path, sizeof player->path, "%.*s", int(sizeof param->data.direct.url), param->data.direct.url);
      snprintf(player->name, sizeof player->name, "%.*s", int(sizeof param->data.direct.title),
               param->data.direct.title);
      break;
    default: break;
  }
}

}  // namespace

int32 player_create(PLAYER **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  void *object = nullptr;
  SD_CHECK(sd_calloc(sizeof(PLAYER), &object));
  *out = static_cast<PLAYER *>(object);
  app_trace("player_create");
  return SUCCESS;
}

int32 player_destroy(PLAYER *player) {
  app_trace("player_destroy");
  // Null counts as already destroyed and gives SUCCESS, where the calls below answer -1.
  return player != nullptr ? sd_free(player) : SUCCESS;
}

int32 player_init(PLAYER *player) {
  if (player == nullptr) return -1;
  player->initialised = 1;
  return SUCCESS;
}

PLAYER *player_uninit(PLAYER *player) { return player; }

int32 player_activate(PLAYER *player, const PLAYER_PARAM *param) {
  if (player == nullptr || param == nullptr) return -1;
  app_trace("player_activate");
  _copy_block(player, param);
  player->active = 1;
  return SUCCESS;
}

int32 player_inactivate(PLAYER *player, int32) {
  if (player == nullptr) return -1;
  app_trace("player_inactivate");
  // Source, path and name stay readable until the next activation overwrites them.
  player->active = 0;
  return SUCCESS;
}
