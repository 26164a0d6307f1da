// The tree store in memory: open trees of named nodes, one file each, kept on the task-manager
// thread. Gives trees and nodes their ids, keeps parent and sibling links, hashes names and data
// for finding, and writes changes back through the tree store file.
#pragma once

#include "platform/sd_errcode.h"
#include "platform/sd_types.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/tree/tree_internal.h"

// Module.
int32 init_tree_manager_module(void);
int32 uninit_tree_manager_module(void);
int32 trm_clear(void);
int32 trm_scheduler(void);
int32 trm_load_default_tree(void);

// Operations on the task-manager thread.
int32 trm_open_tree_impl(const char *path, int32 flags, uint32 *out_id);
int32 trm_close_tree_by_id(uint32 id);
int32 trm_destroy_tree_impl(const char *path);
int32 trm_tree_exist_impl(const char *path);
int32 trm_create_node_impl(uint32 tree, uint32 parent, const char *name, uint32 name_len, const void *data,
                           uint32 data_len, uint32 *out_id);
int32 trm_delete_node_impl(uint32 tree, uint32 node);
int32 trm_delete_all_children(uint32 tree, uint32 node);
int32 trm_set_name_impl(uint32 tree, uint32 node, const char *name, uint32 length);
// buffer holds TRM_NAME_SLOT bytes; it gets the name and a NUL.
int32 trm_get_name_impl(uint32 tree, uint32 node, char *buffer);
int32 trm_set_data_impl(uint32 tree, uint32 node, const void *data, uint32 length);
int32 trm_get_data_impl(uint32 tree, uint32 node, void *buffer, uint32 *length);
int32 trm_set_parent_impl(uint32 tree, uint32 node, uint32 new_parent);
int32 trm_move_up_impl(uint32 tree, uint32 node, uint32 steps);
int32 trm_move_down_impl(uint32 tree, uint32 node, uint32 steps);
int32 trm_get_parent_impl(uint32 tree, uint32 node, uint32 *out_id);
int32 trm_get_first_child_impl(uint32 tree, uint32 node, uint32 *out_id);
int32 trm_get_last_child_impl(uint32 tree, uint32 node, uint32 *out_id);
int32 trm_get_next_brother_impl(uint32 tree, uint32 node, uint32 *out_id);
int32 trm_get_prev_brother_impl(uint32 tree, uint32 node, uint32 *out_id);
int32 trm_get_children_impl(uint32 tree, uint32 node, uint32 *ids, uint32 *count);
int32 trm_find_first_node_impl(uint32 tree, uint32 parent, const char *name, uint32 name_len, const void *data,
                               uint32 data_len, uint32 *out_id);
int32 trm_find_next_node_impl(uint32 tree, uint32 parent, uint32 after, const char *name, uint32 name_len,
                              const void *data, uint32 data_len, uint32 *out_id);

// Saves the changed nodes and checks the file; 103436 (and the critical error) when the check fails.
int32 trm_save_nodes(TRM_TREE *tree);
// Closes the tree, compacts its file and loads the nodes again.
int32 trm_clear_up_tree_file(TRM_TREE *tree);
// The open tree with this id, or null.
TRM_TREE *trm_find_tree(uint32 id);
// Test seam: the next tree id given out follows this one.
void _trm_set_last_tree_id(uint32 id);

// Blocks of the posted handlers.
typedef struct tagTRM_OPEN_BLOCK {
  EM_CALL_BLOCK head;
  const char *path;
  int32 flags;
  uint32 *out_id;
} TRM_OPEN_BLOCK;

typedef struct tagTRM_PATH_BLOCK {
  EM_CALL_BLOCK head;
  const char *path;
  int32 *out_flag;
} TRM_PATH_BLOCK;

typedef struct tagTRM_NODE_BLOCK {
  EM_CALL_BLOCK head;
  uint32 tree;
  uint32 node;
  uint32 parent;
  const char *name;
  uint32 name_len;
  const void *data;
  uint32 data_len;
  void *buffer;
  uint32 *inout;
  uint32 *out_id;
} TRM_NODE_BLOCK;

int32 trm_open_tree(void *block);
int32 trm_close_tree(void *block);
int32 trm_destroy_tree(void *block);
int32 trm_tree_exist(void *block);
int32 trm_create_node(void *block);
int32 trm_delete_node(void *block);
int32 trm_get_name(void *block);
int32 trm_set_data(void *block);
int32 trm_get_data(void *block);
int32 trm_get_children(void *block);
