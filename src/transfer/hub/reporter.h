// The reporter: three report connections (server-resource hub, statistics hub, embedded statistics
// server), each a queue of fire-and-forget commands sent one at a time with up to two sends each,
// the report timer that sends the network report and empties the user-action file, and the version
// and installation records. Engine thread, but for reporter_init/uninit and the action writer.
#pragma once

#include "platform/sd_types.h"

struct tagP2SP_TASK;

enum : uint32 {
  REPORT_KIND_SHUB = 1,
  REPORT_KIND_STAT_HUB = 2,
  REPORT_KIND_EMB = 3,
  REPORT_FIRST_TICK_MS = 5000,
  REPORT_IDLE_TICK_MS = 2000,
  REPORT_RETRY_WAIT_MS = 5000,
  REPORT_NETWORK_EVERY = 10,
  REPORT_VERSION_MAX = 63,
};

int32 init_reporter_module(void);
int32 uninit_reporter_module(void);
int32 force_close_report_module_res(void);

// Takes buffer (sd_malloc'd, head and packet) whatever the result.
int32 reporter_commit_cmd(uint32 kind, uint16 cmd_id, char *buffer, uint32 len, struct tagP2SP_TASK *task,
                          uint32 user_data);

// The same with the reporter's POST head put before a built packet (copied).
int32 reporter_commit_packet(uint32 kind, uint16 cmd_id, const char *packet, uint32 len, struct tagP2SP_TASK *task,
                             uint32 user_data);

int32 reporter_set_version(const char *version, int32 product, int32 partner_id);
int32 reporter_new_install(BOOL changed);
// The action file's folder (-1 beyond 492 characters) and its release, which records the exit.
// The task manager reaches them as reporter_init and reporter_uninit through the engine's links.
int32 reporter_init_action_file(const char *folder, uint32 len);
int32 reporter_uninit_action_file(void);

// The engine interface's posted handlers (EC_CALL_BLOCK).
void reporter_set_version_handle(void *block);
void reporter_new_install_handle(void *block);
void reporter_mobile_user_action_to_file_handle(void *block);

// The download reports a stopping task raises; each builds its packet and commits it. 2005 is
// not sent for files under 10240 bytes or of an unknown suffix, 5101 not for runs of 2 s or less.
int32 reporter_dw_stat(struct tagP2SP_TASK *task);
int32 reporter_dw_fail(struct tagP2SP_TASK *task);
int32 reporter_insertsres(struct tagP2SP_TASK *task);
int32 emb_reporter_common_task_download_stat(struct tagP2SP_TASK *task);
int32 emb_reporter_common_task_download_fail(struct tagP2SP_TASK *task);
// vod: the player's 18-word statistics record, or null when the task stops outside playback.
int32 emb_reporter_common_stop_task(struct tagP2SP_TASK *task, const uint32 *vod);

// The network report and the user actions, as the timer sends them.
int32 reporter_mobile_network(void);
int32 reporter_from_file(void);

// What a connection holds, for tests.
typedef struct tagREPORT_CONN_STATE {
  uint32 _queued;
  BOOL _in_flight;
  BOOL _retry_waiting;
  BOOL _connected;
  uint32 _report_interval;
  uint32 _next_tick_ms;  // the delay the report timer was last armed with
  uint32 _ticks;         // ticks that found a peer id and the network
} REPORT_CONN_STATE;
int32 reporter_peek(uint32 kind, REPORT_CONN_STATE *state);
