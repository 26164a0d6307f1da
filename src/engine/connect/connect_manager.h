// A download task's connect manager: every resource the task knows of (origin, hub-named servers
// and peers, CDN and offline-cloud copies, peers that connected to us), the pipes opened on them
// within the settings' limits at each 2 s tick, their retries, discards and scores, and the
// task's speed, count and idle answers. Engine thread only.
#pragma once

#include "engine/data_pipe.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/sd_types.h"

// Describes a task's connect manager as one plain record that is set up by cm_init_connect_manager
// and taken down by cm_uninit_connect_manager. Calls with a file index act on the manager itself
// for -1 and otherwise on the sub manager for that file. Resources enter through the cm_add calls,
// and the remaining functions steer the pipes or read state back from the record. Field order
// matters in two places: the runs of lists in the record and the words of the report are reached
// by position.
struct tagDATA_MANAGER;
typedef struct tagDATA_MANAGER DATA_MANAGER;

// Results of the add and lookup calls. The two "exist" codes also cover resources that were
// discarded and remembered, so they do not promise that the resource is in use.
enum : int32 {
  CM_PASSIVE_PEER_REFUSED = 7169,
  CM_ALREADY_CONNECTED = 7170,
  CM_NO_CONNECT_MANAGER = 7171,
  CM_SERVER_RES_EXIST = 7172,
  CM_PEER_RES_EXIST = 7173,
};

// Holds several separate sets of numbers: a resource type, peer sources, errors and levels. Values
// repeat between the sets, so 2 is both a peer source and a level, and one must not be compared
// with another.
enum : uint32 {
  CM_SERVER_RES_TYPE_CDN = 106,
  CM_PEER_FROM_TRACKER = 0,
  CM_PEER_FROM_HUB = 1,
  CM_PEER_FROM_CDN_MANAGER = 2,
  CM_PEER_FROM_PARTNER_CDN = 3,
  CM_PEER_FROM_VIP_HUB = 6,
  CM_PEER_FROM_LIXIAN = 7,
  CM_ERR_SERVER_BUSY = 9262,
  CM_ERR_PEER_REFUSED = 11269,   // handshake answered with a failure other than 'j'
  CM_ERR_PEER_RETRY = 11271,     // handshake answered with 'j'
  CM_GLOBAL_LEVEL_NONE = 0,
  CM_GLOBAL_LEVEL_MEASURED = 1,
  CM_GLOBAL_LEVEL_SLOW = 2,
  CM_GLOBAL_LEVEL_NORMAL = 3,
  CM_GLOBAL_LEVEL_FAST = 4,
};

// A slow-pipe filter's reference: the speed it judged against and when.
typedef struct tagCM_FILTER {
  uint32 _total_speed;
  uint32 _threshold;
  uint32 _time_ms;
  uint32 _count;  // the global record's ticks in a row with no speed
} CM_FILTER;

// Read as an array of words from _res_server_total, with each "total" directly followed by its
// "valid". The pairs start at words 0, 2, 4 and then at the even words from 8 to 20. Words 6 and 7
// are single values and not a pair.
typedef struct tagCM_REPORT_PARA {
  uint32 _res_server_total;
  uint32 _res_server_valid;
  uint32 _res_cdn_total;
  uint32 _res_cdn_valid;
  uint32 _res_partner_cdn_total;
  uint32 _res_partner_cdn_valid;
  uint32 _cdn_res_max_num;
  uint32 _cdn_connect_failed_times;
  // Word 8, the first of the NAT pairs. In these names the first letter is our side and the last
  // one the peer's.
  uint32 _res_n2i_total;  // we behind NAT, the peer public
  uint32 _res_n2i_valid;
  uint32 _res_n2n_total;
  uint32 _res_n2n_valid;
  uint32 _res_n2s_total;  // behind the same NAT
  uint32 _res_n2s_valid;
  uint32 _res_i2i_total;
  uint32 _res_i2i_valid;
  uint32 _res_i2n_total;
  uint32 _res_i2n_valid;
  uint32 _res_hub_total;
  uint32 _res_hub_valid;
  uint32 _res_tracker_total;
  uint32 _res_tracker_valid;
} CM_REPORT_PARA;
// Catches an added or removed field, but not two fields swapped, which would shift counts
// silently.
static_assert(sizeof(CM_REPORT_PARA) == 22 * 4, "the reporter copies 22 words");

// Nonzero when the resource may be destroyed now.
typedef BOOL (*cm_abandon_callback)(DATA_MANAGER *dm, RESOURCE *res);

struct tagCM_HASH_MAP;
typedef struct tagCM_HASH_MAP CM_HASH_MAP;
struct tagCM_RES_NOTES;

// The record is cleared with memset, so its members must stay plain data; anything with a
// constructor has to be held by pointer, as the maps and notes are.
typedef struct tagCONNECT_MANAGER {
  DATA_MANAGER *_data_manager;
  // First of ten resource lists that are walked as an array up to _discard_peer_res_list. A field
  // put between them would break setup and teardown.
  LIST _idle_server_res_list;
  LIST _idle_peer_res_list;
  LIST _using_server_res_list;
  LIST _using_peer_res_list;
  LIST _candidate_server_res_list;
  LIST _candidate_peer_res_list;
  LIST _retry_server_res_list;
  LIST _retry_peer_res_list;
  LIST _discard_server_res_list;
  LIST _discard_peer_res_list;
  // First of four pipe lists under the same rule, ending with _working_peer_pipe_list.
  LIST _connecting_server_pipe_list;
  LIST _connecting_peer_pipe_list;
  LIST _working_server_pipe_list;
  LIST _working_peer_pipe_list;
  CM_FILTER _filter;
  // Leaves out the CDN copies, which have their own limit.
  uint32 _cur_res_num;
  uint32 _cur_pipe_num;
  uint32 _origin_mode;
  uint32 _is_idle;
  // Borrowed from the lists, and null once that resource is destroyed.
  RESOURCE *_origin_res;
  uint32 _idle_ticks;
  uint32 _round;
  CM_HASH_MAP *_server_hash_map;
  CM_HASH_MAP *_peer_hash_map;
  // Keys of resources that were given up, stored with a null value. They are there to recognise a
  // repeat, not to find a resource.
  CM_HASH_MAP *_discard_server_hash_map;
  CM_HASH_MAP *_discard_peer_hash_map;
  uint32 _global_level;
  // Both "need more" flags start at 1, so a fresh manager asks for resources straight away.
  uint32 _need_more_server;
  uint32 _need_more_peer;
  uint32 _refuse_more_res;
  uint32 _server_speed;
  uint32 _peer_speed;
  uint32 _upload_speed;
  uint32 _max_server_speed;
  uint32 _max_peer_speed;
  uint32 _server_low_speed_ticks;
  uint32 _peer_low_speed_ticks;
  uint32 _global_idle_quota;
  uint32 _global_retry_quota;
  uint32 _create_time;
  uint32 _buffer_stall;
  MAP _sub_managers;  // file index -> CONNECT_MANAGER *, owned
  PIPE_INTERFACE _interface;
  cm_abandon_callback _abandon;
  // Kept outside the run of ten, so setup and teardown handle both CDN lists separately.
  LIST _cdn_res_list;
  LIST _cdn_pipe_list;
  uint32 _cdn_mode;
  uint32 _max_cdn_speed;
  uint32 _cdn_only;
  CM_REPORT_PARA _report;
  uint32 _paused;
  uint32 _vip_cdn;
  uint32 _busy;  // inside a tick: a kind's close that comes back finds nothing to do
  // Allocated during setup and null after teardown, which is how a dead record is recognised.
  struct tagCM_RES_NOTES *_res_notes;
} CONNECT_MANAGER;

// cm_get_quarn_info sets word 0 to 1, adds the number of matching CDN copies to word 1 and puts
// their speed in word 4. It leaves the other words alone, so zero the structure first.
typedef struct tagCM_QUARN_INFO {
  uint32 _words[6];
} CM_QUARN_INFO;

int32 init_connect_manager_module(void);
int32 uninit_connect_manager_module(void);

int32 cm_init_connect_manager(CONNECT_MANAGER *cm, DATA_MANAGER *dm, cm_abandon_callback abandon);
// Frees what the record holds but not the record itself, which stays with the caller.
int32 cm_uninit_connect_manager(CONNECT_MANAGER *cm);
int32 cm_get_sub_connect_manager(CONNECT_MANAGER *cm, int32 file_index, CONNECT_MANAGER **out);

int32 cm_add_server_resource(CONNECT_MANAGER *cm, int32 file_index, const char *url, uint32 url_len,
                             const char *ref_url, uint32 ref_len, uint32 res_type);
int32 cm_add_origin_server_resource(CONNECT_MANAGER *cm, int32 file_index, const char *url, uint32 url_len,
                                    const char *ref_url, uint32 ref_len, RESOURCE **out);
int32 cm_add_quarn_server_resource(CONNECT_MANAGER *cm, int32 file_index, const char *url, uint32 url_len,
                                   const char *ref_url, uint32 ref_len, const char *cookie, uint32 cookie_len);
int32 cm_add_active_peer_resource(CONNECT_MANAGER *cm, int32 file_index, const char *peer_id, const uint8 *gcid,
                                  uint64 file_size, uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port,
                                  uint8 level, uint8 from);
int32 cm_add_cdn_peer_resource(CONNECT_MANAGER *cm, int32 file_index, const char *peer_id, const uint8 *gcid,
                               uint64 file_size, uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port,
                               uint8 level, uint8 from);
int32 cm_add_passive_peer(CONNECT_MANAGER *cm, int32 file_index, RESOURCE *res, DATA_PIPE *pipe);

int32 cm_create_pipes(CONNECT_MANAGER *cm);
int32 cm_update_connect_status(CONNECT_MANAGER *cm);
int32 cm_update_cdn_pipes(CONNECT_MANAGER *cm);
int32 cm_pause_pipes(CONNECT_MANAGER *cm);
int32 cm_resume_pipes(CONNECT_MANAGER *cm);
BOOL cm_is_pause_pipes(CONNECT_MANAGER *cm);
int32 cm_set_origin_mode(CONNECT_MANAGER *cm, BOOL on);
BOOL cm_get_origin_mode(CONNECT_MANAGER *cm);
int32 cm_set_origin_download_mode(CONNECT_MANAGER *cm, RESOURCE *origin);
int32 cm_set_cdn_mode(CONNECT_MANAGER *cm, int32 file_index, BOOL on);

BOOL cm_is_need_more_server_res(CONNECT_MANAGER *cm, int32 file_index);
BOOL cm_is_need_more_peer_res(CONNECT_MANAGER *cm, int32 file_index);
BOOL cm_is_global_need_more_res(void);
BOOL cm_is_need_more_cdn_res(CONNECT_MANAGER *cm, int32 file_index);
BOOL cm_is_idle_status(CONNECT_MANAGER *cm, int32 file_index);
int32 cm_set_not_idle_status(CONNECT_MANAGER *cm, int32 file_index);

// Measures before it adds up, so call it ahead of the server and peer speeds if those should be
// current.
uint32 cm_get_current_task_speed(CONNECT_MANAGER *cm);
uint32 cm_get_current_task_server_speed(CONNECT_MANAGER *cm);
uint32 cm_get_current_task_peer_speed(CONNECT_MANAGER *cm);
uint32 cm_get_cdn_speed(CONNECT_MANAGER *cm);
uint32 cm_get_upload_speed(CONNECT_MANAGER *cm);
uint32 cm_get_connecting_server_pipe_num(CONNECT_MANAGER *cm);
uint32 cm_get_working_server_pipe_num(CONNECT_MANAGER *cm);
uint32 cm_get_connecting_peer_pipe_num(CONNECT_MANAGER *cm);
uint32 cm_get_working_peer_pipe_num(CONNECT_MANAGER *cm);
uint32 cm_get_working_cdn_pipe_num(CONNECT_MANAGER *cm);
// The list getters hand out the manager's own live list, without those of its sub managers. *out
// is null when cm is null.
int32 cm_get_connecting_server_pipe_list(CONNECT_MANAGER *cm, LIST **out);
int32 cm_get_working_server_pipe_list(CONNECT_MANAGER *cm, LIST **out);
int32 cm_get_connecting_peer_pipe_list(CONNECT_MANAGER *cm, LIST **out);
int32 cm_get_working_peer_pipe_list(CONNECT_MANAGER *cm, LIST **out);
int32 cm_get_cdn_pipe_list(CONNECT_MANAGER *cm, LIST **out);
int32 cm_get_connect_manager_list(CONNECT_MANAGER *cm, LIST *out);
BOOL cm_get_excellent_filename(CONNECT_MANAGER *cm, char *buffer, uint32 size);
int32 cm_get_quarn_info(CONNECT_MANAGER *cm, int32 file_index, CM_QUARN_INFO *out);
CM_REPORT_PARA *cm_get_report_para(CONNECT_MANAGER *cm, int32 file_index);

int32 cm_set_task_max_pipe(uint32 count);
int32 cm_pause_global_pipes(void);
int32 cm_resume_global_pipes(void);
int32 cm_do_global_connect_dispatch(void);
