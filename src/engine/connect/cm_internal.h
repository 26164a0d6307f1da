// What the connect manager, its slow-pipe filter and the global dispatcher share inside the
// engine: list moves, pipe creation and destruction, the status update, and the global
// dispatcher's calls the connect manager makes.
#pragma once

#include <string>

#include "engine/data_pipe.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

// Named only: connect_manager.cpp and global_connect_manager.cpp include this header, so it may
// include neither of their headers back.
struct tagCONNECT_MANAGER;
struct tagCM_FILTER;
typedef struct tagCONNECT_MANAGER CONNECT_MANAGER;
typedef struct tagCM_FILTER CM_FILTER;

// Server or peer, by the record's kind.
BOOL cm_is_server_pipe(const DATA_PIPE *pipe);
BOOL cm_is_peer_res(const RESOURCE *res);
uint32 cm_now_ms(void);
// now - then, 0 when then lies ahead (wrap-safe).
uint32 cm_age_ms(uint32 now, uint32 then);

// Destroys a pipe of this manager (counts, global entry, the kind's close); the caller has
// taken it off its list.
int32 cm_destroy_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe);
// Moves a resource between two resource lists; the node is found by walking from.
int32 cm_move_res(LIST *from, LIST *to, RESOURCE *res);
// Destroys the pipe at node of a working list, and moves its resource to the candidate list when
// it has no pipe left.
int32 cm_drop_working_pipe(CONNECT_MANAGER *cm, LIST *list, LIST_NODE *node);
int32 cm_destroy_all_pipes_except_lan(CONNECT_MANAGER *cm);
// The round's order: 0 servers first when the server idle list is the longer.
void cm_reset_round(CONNECT_MANAGER *cm);
// The global dispatcher's creation: pipes from the idle lists within the idle quota, on every
// selected candidate, and from the retry lists within the retry quota.
int32 cm_create_pipes_by_quota(CONNECT_MANAGER *cm, uint32 idle_quota, uint32 retry_quota);
int32 cm_order_using_pipes(CONNECT_MANAGER *cm);
uint32 cm_idle_res_num(CONNECT_MANAGER *cm);
uint32 cm_retry_res_num(CONNECT_MANAGER *cm);

// The resource and pipe kinds, through the link table by record type.
int32 cm_kind_res_destroy(RESOURCE *res);
int32 cm_kind_pipe_close(DATA_PIPE *pipe);
BOOL cm_kind_file_name(RESOURCE *res, char *buffer, uint32 size);
BOOL cm_is_quarn_res(RESOURCE *res);

// Resources: validity (state 1 and its report words) and destruction; `remember` keeps the key in
// the discarded map, `counted` for resources of the ten lists.
void cm_mark_res_valid(CONNECT_MANAGER *cm, RESOURCE *res);
int32 cm_destroy_resource(CONNECT_MANAGER *cm, RESOURCE *res, BOOL remember, BOOL counted);
// The key the manager noted for a resource it created (a server's URL text), else null.
const std::string *cm_res_key(CONNECT_MANAGER *cm, RESOURCE *res);

// CDN pipes: open one on a CDN resource, close all, and the summed speed of the transferring ones
// (all, or those whose resource passes `only`).
int32 cm_open_cdn_pipe(CONNECT_MANAGER *cm, RESOURCE *res);
void cm_close_cdn_pipes(CONNECT_MANAGER *cm);
uint32 cm_refresh_cdn_speed(CONNECT_MANAGER *cm, BOOL (*only)(RESOURCE *));
// Refreshes the speeds of a working list; *stall 1 when every pipe waits for a buffer.
uint32 cm_update_list_pipe_speed(LIST *list, BOOL *stall);

// The slow-pipe filter (cm_pipe_filter).
int32 cm_filter_pipes(CONNECT_MANAGER *cm);
BOOL cm_is_lower_speed_pipe(const CM_FILTER *filter, DATA_PIPE *pipe);
int32 cm_get_order_list(LIST *list);
// Orders a list of records by a key, highest first.
int32 cm_order_list_by(LIST *list, uint32 (*key)(void *));

// The global dispatcher (global_connect_manager): its record's life, the registry of managers,
// the resource budget, the pause of all pipes and the global round.
int32 gcm_init_struct(void);
int32 gcm_uninit_struct(void);
int32 gcm_register_connect_manager(CONNECT_MANAGER *cm);
int32 gcm_unregister_connect_manager(CONNECT_MANAGER *cm);
BOOL gcm_is_need_more_res(void);
int32 gcm_add_res_num(void);
int32 gcm_sub_res_num(void);
BOOL gcm_is_global_strategy(void);
int32 gcm_set_max_pipe_num(uint32 count);
int32 pause_global_pipes(void);
int32 resume_global_pipes(void);
int32 gcm_do_connect_dispatch(void);
// Marks a pipe's or resource's entry dead and unlinks it; nothing when it has none.
void gcm_release_wrap(void **wrap);
