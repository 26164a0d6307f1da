// What one dispatch round works on: the wanted list, the pipe classes and the download map, and
// the small steps the round variants share. Private to the dispatcher's files.
#pragma once

#include "engine/data_pipe.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

// Named only: dispatcher.cpp includes this header, so it may not include dispatcher.h back.
struct tagDISPATCHER;
struct tagCONNECT_MANAGER;
typedef struct tagDISPATCHER DISPATCHER;
typedef struct tagCONNECT_MANAGER CONNECT_MANAGER;

typedef enum {
  DS_BUSY_SERVER_SB = 0,  // seek and bounded
  DS_BUSY_SERVER_SEEK,
  DS_BUSY_SERVER_NOSEEK,
  DS_IDLE_SERVER_SB,
  DS_IDLE_SERVER_SEEK,
  DS_IDLE_SERVER_NOSEEK,
  DS_BUSY_PEER,
  DS_IDLE_PEER,
  DS_PARTIAL,
  DS_CLASS_COUNT,
} DS_PIPE_CLASS;

typedef struct tagDISPATCH_ITEM {
  uint32 _start_mark;
  uint32 _boundary_mark;
  uint32 _start_count;
  LIST _pipes;  // pipes whose assigned range ends at this unit
} DISPATCH_ITEM;

enum : uint32 { DS_ROUND_NORMAL = 0, DS_ROUND_VOD = 1, DS_ROUND_ORIGIN = 2 };

typedef struct tagDS_ROUND {
  DISPATCHER *_ds;
  uint32 _kind;
  uint32 _now_ms;
  uint32 _file_units;
  RANGE_LIST _wanted;
  BOOL _wanted_is_priority;
  RANGE_LIST _assigned;   // assigned ranges of busy pipes and this round's hand-outs
  RANGE_LIST _reserved;   // reserved ranges kept this round
  RANGE_LIST _given;      // every range given this round
  uint32 _last_piece;     // length of the last range given this round, 0 before any
  LIST _classes[DS_CLASS_COUNT];
  MAP _map;
  uint32 _usable;         // pipes that joined a class
} DS_ROUND;

int32 init_dispatch_item_slab(uint32 items_per_block);
int32 uninit_dispatch_item_slab(void);
// Map items taken from the slab and not yet returned.
uint32 ds_map_item_count(void);
int32 ds_round_init(DS_ROUND *round, DISPATCHER *ds, uint32 kind);
void ds_round_uninit(DS_ROUND *round);

// Fills the wanted list: priority ranges when there are any, else uncomplete ranges. Answers
// whether either source asked for an immediate round.
BOOL ds_get_wanted_list(DISPATCHER *ds, RANGE_LIST *wanted, BOOL *is_priority);
int32 ds_build_uncomplete_map(DS_ROUND *round);
// Classes the pipes of the connect manager and its sub managers. cdn_classed 0 leaves the CDN
// pipes out; origin_only keeps only server pipes of the origin resource, without partial class.
int32 ds_build_pipe_list_map(DS_ROUND *round, BOOL cdn_classed, BOOL origin_only);
void ds_adjust_pipe_list(LIST *pipes);
DATA_PIPE *ds_get_data_pipe(DS_ROUND *round);
uint32 ds_idle_pipe_count(const DS_ROUND *round);
void ds_map_remove_pipe(DS_ROUND *round, uint32 key, DATA_PIPE *pipe);
int32 ds_handle_error_blocks(DS_ROUND *round);

// Pipe lists of a connect manager: working and connecting server, working and connecting peer, CDN.
typedef void (*ds_pipe_visit)(DATA_PIPE *pipe, BOOL is_server, BOOL is_cdn, void *user);
void ds_for_each_pipe(CONNECT_MANAGER *cm, BOOL with_cdn, ds_pipe_visit visit, void *user);
LIST *ds_cdn_pipe_list(CONNECT_MANAGER *cm);

// Small range steps in 64-bit unit arithmetic.
uint64 ds_range_end(const RANGE &r);
RANGE ds_make_range(uint64 start, uint64 count);
RANGE ds_second_half(const RANGE &node);
uint32 ds_speed_limit(uint32 speed);
uint32 ds_now_ms(void);
BOOL ds_pipe_seek(const DATA_PIPE *pipe);
BOOL ds_pipe_bounded(const DATA_PIPE *pipe);
void ds_refresh_pipe_speed(DATA_PIPE *pipe);
void ds_add_unit(RANGE_LIST *list, uint32 unit);
void ds_set_head(DISPATCHER *ds, uint32 unit, int32 time_ms);
void ds_clear_head(DISPATCHER *ds);
BOOL ds_give(DS_ROUND *round, DATA_PIPE *pipe, const RANGE &range);
// The first units go to the first-unit list in VOD rounds, to the handed-out list otherwise.
void ds_record_first_unit(DS_ROUND *round, uint32 unit);
// The end of the wanted node holding unit, capped at limit; unit itself when it is not wanted.
uint64 ds_wanted_end_from(const DS_ROUND *round, uint64 unit, uint64 limit);
BOOL ds_is_origin_pipe(DISPATCHER *ds, DATA_PIPE *pipe);
// A failed block due from the origin goes to origin pipes only; any other, to pipes off its suspects.
BOOL ds_pipe_may_take_block(DISPATCHER *ds, DATA_PIPE *pipe, const struct tagERROR_BLOCK *block);
void ds_whole_file_to_no_seek(DS_ROUND *round);

// Steps the periodic variants share (the round's kind decides the VOD differences).
void ds_dispatch_partial_pipes(DS_ROUND *round, uint32 head);
// Pipes of the seek classes that count for the piece size.
uint32 ds_seek_pipe_count(const DS_ROUND *round);
void ds_walk_download_map(DS_ROUND *round, uint32 piece, uint32 head);
// Cuts ranges into pieces for idle pipes; 1 when the idle pipes ran out, with *double_piece twice
// the piece that found no pipe.
BOOL ds_cut_for_idle_pipes(DS_ROUND *round, const RANGE_LIST *ranges, uint32 piece, uint64 *double_piece);
void ds_duplicate_hand_out(DS_ROUND *round);

// Per-pipe steps 2-5: the wanted list, the error-block check, the lists cut to the wanted list
// and the continuation. 1 when the pipe's round ends there.
BOOL ds_pipe_prologue(DISPATCHER *ds, DATA_PIPE *pipe, RANGE_LIST *wanted, BOOL *is_priority, BOOL vod);
// The first wanted node, or its overlap with the can-download list when that starts with it.
RANGE ds_head_candidate(const DATA_PIPE *pipe, const RANGE &first);
