// The cloud-storage client's mirror of the member's directories: one tree-store file per user,
// each node named by one path component and carrying a KS_NODE_DATA block.
#pragma once

#include "platform/sd_types.h"
#include "taskman/cloud/kestor_internal.h"

enum : uint32 { KS_NODE_DATA_SIZE = 2856 };

// A node's data as read; ks_node_data_pack gives the 2856-byte little-endian form the tree file holds.
typedef struct tagKS_NODE_DATA {
  int32 handle;
  int32 is_dir;
  int32 file_kind;
  int32 revision;
  uint64 size;
  int32 last_modified;
  int32 num_files;
  int32 num_dirs;
  int32 local_revision;
  uint64 local_size;
  int32 local_time;
  int32 has_thumbnail;
  char local_path[KS_PATH_SIZE];
  char dcid[KS_ID_SIZE];
  uint8 cid[KS_ID20];
  uint8 gcid[KS_ID20];
  char url[KS_PATH_SIZE];
  char node_id[KS_ID_SIZE];
  char transaction_id[KS_ID_SIZE];
  char section[KS_SECTION_SIZE];
  char thumbnail_url[KS_THUMB_URL_SIZE];
} KS_NODE_DATA;

void ks_node_data_pack(const KS_NODE_DATA *data, uint8 out[KS_NODE_DATA_SIZE]);
void ks_node_data_unpack(const uint8 in[KS_NODE_DATA_SIZE], KS_NODE_DATA *data);

typedef struct tagKS_LIST_ITEM : KS_NODE_FACTS {
  int32 fetchable;
  int32 action_kind;
  int32 action_state;
} KS_LIST_ITEM;

typedef struct tagKS_LISTING {
  void *user_data;
  int32 result;
  int32 total;
  int32 count;
  KS_LIST_ITEM *items;  // sd_malloc block; ks_free_listing
} KS_LISTING;

void ks_free_listing(KS_LISTING *listing);

// Opens (creating when missing) "kestor_<user id>.dat" in the system folder.
int32 ks_open_tree(uint64 user_id);
int32 ks_close_tree(void);
// The open tree's handle, 0 when none.
uint32 ks_get_tree(void);

int32 ks_read_node(uint32 node, KS_NODE_DATA *data);
int32 ks_write_node(uint32 node, const KS_NODE_DATA *data);

int32 ks_get_tree_node_id(const char *path, int32 is_dir, uint32 *node);
int32 ks_is_dir_node(uint32 node);
int32 ks_set_dcid(uint32 node, const char *dcid);
int32 ks_set_file_list_resp_to_tree(KS_ACTION *action);
int32 ks_delete_all_nodes_in_dir(uint32 dir);
int32 ks_sort_nodes(uint32 dir, int32 sort_type);
int32 ks_get_child_dir_num(uint32 first_child);
uint32 ks_get_right_node_id(uint32 dir, int32 start, int32 sort_type, int32 reverse);
int32 ks_get_file_list_in_tree(const char *dir_path, uint32 dir, int32 start, int32 max_count, int32 sort_type,
                               int32 reverse, KS_LISTING *listing);
// Sets an entry's fetchable flag and its first pending action; the other fields are set.
void ks_finish_list_item(const char *dir_path, const char *url, KS_LIST_ITEM *item);
int32 ks_get_first_action(const char *dir_path, const char *name, int32 *kind, int32 *state);

int32 ks_add_node_to_tree(KS_ACTION *action);
int32 ks_copy_node_in_tree(KS_ACTION *action);
int32 ks_copy_all_nodes_in_dir(uint32 from_dir, uint32 to_dir);
int32 ks_move_node_in_tree(KS_ACTION *action);
int32 ks_delete_node(uint32 node, int32 is_dir);
int32 ks_increase_sub_num_of_parent(uint32 parent, int32 is_dir);
int32 ks_decrease_sub_num_of_parent(uint32 parent, int32 is_dir);
int32 ks_set_node_upload_info(KS_ACTION *action);
int32 ks_set_node_download_info(KS_ACTION *action);
