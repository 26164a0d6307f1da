// What the tree store in memory and its file share: the codes, the node and tree records, and the
// node memory and map calls both sides use.
#pragma once

#include "platform/mem/sd_map.h"
#include "platform/sd_types.h"

enum : int32 {
  TRM_ERR_NO_NODE = 103425,
  TRM_ERR_NO_PARENT = 103426,
  TRM_ERR_NOT_DESCENDANT = 103427,
  TRM_ERR_NO_TREE = 103430,
  TRM_ERR_NO_NAME = 103431,
  TRM_ERR_NOT_FOUND = 103435,
  TRM_ERR_CHECK_FAILED = 103436,
  TRM_ERR_BAD_RECORD = 103437,
};

enum : uint32 {
  TRM_NAME_SLOT = 512,
  TRM_PATH_MAX = 1023,
  TRM_FIRST_TREE_ID = 0x80000001u,
  TRM_ROOT_ID_FLOOR = 0x80000000u,  // any id above means a tree's root
  TRM_MAX_NODE_ID = 0x7FFFFFFFu,
  TRM_IDLE_CLOSE_MS = 600000,
  TRM_IDLE_CLEAR_MS = 300000,
};

// Change flags: what a save has to write.
enum : uint32 {
  TRM_CHG_PARENT = 0x1,
  TRM_CHG_PREV = 0x2,
  TRM_CHG_NEXT = 0x4,
  TRM_CHG_FIRST = 0x8,
  TRM_CHG_LAST = 0x10,
  TRM_CHG_COUNT = 0x20,
  TRM_CHG_DATA = 0x40,
  TRM_CHG_NAME = 0x80,
  TRM_CHG_EXTRA = 0x100,
  TRM_CHG_LENGTH = 0x1000,
};

struct tagTRM_TREE;

typedef struct tagTRM_NODE {
  uint32 _id;
  uint32 _change_flag;
  struct tagTRM_NODE *_parent;
  struct tagTRM_NODE *_prev;
  struct tagTRM_NODE *_next;
  struct tagTRM_NODE *_first_child;
  struct tagTRM_NODE *_last_child;
  uint32 _child_count;
  uint32 _data_len;
  uint8 *_data;
  uint32 _name_len;
  char *_name;
  uint64 _offset;
  uint32 _root_flag;
  uint64 _data_hash;
  uint64 _name_hash;
  uint32 _create_time;
  uint32 _modify_time;
  uint32 _reserved[3];
  uint32 _extra_flag;
  uint32 _extra_len;
  uint8 *_extra;
  uint32 _in_memory;
  struct tagTRM_TREE *_tree;
  // Link ids as read from the file, turned into pointers once the load ends.
  uint32 _link_ids[5];
} TRM_NODE;

typedef struct tagTRM_TREE {
  TRM_NODE _root;
  int32 _open_flags;
  MAP _node_map;
  uint32 _node_counter;
  char _path[TRM_PATH_MAX + 1];
  int32 _fd;
  int32 _file_open;
  uint32 _last_access;
  uint64 _data_end;
  uint32 _dead_count;
  int32 _need_clear;
  int32 _clearing;
  int32 _changed;
  uint32 _backup_counter;
} TRM_TREE;

// Node lookup inside a tree: an id above 0x80000000 is the root.
TRM_NODE *trm_find_node(TRM_TREE *tree, uint32 id);

// Shared with the tree file: node memory and the node map.
TRM_NODE *_trm_alloc_node(TRM_TREE *tree);
void _trm_free_node(TRM_NODE *node);
void _trm_free_parts(TRM_NODE *node);
int32 _trm_map_insert(TRM_TREE *tree, TRM_NODE *node);
void _trm_map_remove(TRM_TREE *tree, uint32 id);
// Frees every node but the root and empties the map down to the root.
void _trm_free_nodes(TRM_TREE *tree);
uint32 _trm_now(void);
