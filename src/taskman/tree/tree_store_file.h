// The tree file: a 76-byte header and node records appended back to back. Changes of size append a
// new record and mark the old one dead; compaction drops the dead ones; every replacement of the
// whole file (creation, compaction, conversion, backup, recovery) is an atomic rename.
#pragma once

#include "taskman/tree/tree_internal.h"

enum : int32 {
  TRM_ERR_SHORT_WRITE = 102413,
  TRM_ERR_SHORT_READ = 102414,
};

enum : uint32 {
  TRM_FILE_HEADER_SIZE = 76,
  TRM_NEW_FILE_SIZE = 77,
  TRM_RECORD_HEADER_SIZE = 8,
  TRM_NODE_RECORD_SIZE = 84,
  TRM_FILE_VERSION = 2,
  TRM_V1_RECORD_SIZE = 44,
  TRM_V1_HEADER_SIZE = 12,
  TRM_BACKUP_EVERY = 11,
  TRM_DEAD_FOR_CLEAR = 50,
};

int32 trm_create_tree_file(TRM_TREE *tree);
int32 trm_get_total_node_num(TRM_TREE *tree, uint32 *out);
int32 trm_save_total_node_num(TRM_TREE *tree, uint32 value);
// Loads every live record into the node map and links them; falls back to ".bak" or an empty file.
int32 trm_load_nodes_from_file(TRM_TREE *tree);
int32 trm_add_root_to_file(TRM_TREE *tree);
int32 trm_add_node_to_file(TRM_TREE *tree, TRM_NODE *node);
int32 trm_disable_node_in_file(TRM_TREE *tree, TRM_NODE *node);
int32 trm_save_node_to_file(TRM_TREE *tree, TRM_NODE *node);
// A save pass over one tree: its file writes between begin and end reach the disk with one sync
// at the end. A record moved in the pass loses its old place only after that sync, so a crash
// before it leaves both and the load keeps the later. The end gives the sync's result.
void trm_begin_save_pass(TRM_TREE *tree);
int32 trm_end_save_pass(TRM_TREE *tree);
int32 trm_get_data_from_file(TRM_TREE *tree, TRM_NODE *node, void *buffer, uint32 *length);
// Reads the name into out (TRM_NAME_SLOT bytes, NUL-terminated).
int32 trm_get_name_from_file(TRM_TREE *tree, TRM_NODE *node, char *out);
// Reads length bytes of the node's record from `from` bytes after its fixed part.
int32 trm_read_node_part(TRM_TREE *tree, TRM_NODE *node, uint32 from, uint32 length, void *out);
int32 trm_check_node_file(TRM_TREE *tree, uint32 node_count);
int32 trm_backup_file(TRM_TREE *tree);
// 1 when ".bak" replaced the tree file, 0 without a backup.
int32 trm_recover_file(TRM_TREE *tree);
int32 trm_clear_file_impl(TRM_TREE *tree);
int32 trm_convert_old_ver_to_current(TRM_TREE *tree);
int32 trm_close_file(TRM_TREE *tree, int32 force);
int32 trm_is_tree_file_need_clear_up(TRM_TREE *tree);
void trm_stop_clear_file(TRM_TREE *tree);
// Companion file name: "<tree path><suffix>".
int32 trm_companion_path(const TRM_TREE *tree, const char *suffix, char *out, uint32 size);
