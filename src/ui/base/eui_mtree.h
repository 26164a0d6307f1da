// The n-ary node tree that holds the resource manager's named resources. Nodes come from one
// process-wide slab so that many small nodes cost no heap allocation each.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/sd_types.h"

typedef struct tagEUI_MTREE_NODE {
  void *data;  // owned by the caller
  struct tagEUI_MTREE_NODE *parent;
  struct tagEUI_MTREE_NODE *prev;
  struct tagEUI_MTREE_NODE *next;
  struct tagEUI_MTREE_NODE *first_child;
  struct tagEUI_MTREE_NODE *last_child;
} EUI_MTREE_NODE;

typedef struct tagEUI_MTREE {
  EUI_MTREE_NODE *root;
  int32 count;  // nodes linked below the root, the root not counted
} EUI_MTREE;

enum : uint32 { EUI_MTREE_SLAB_SLIPS = 4096 };

extern SLAB *eui_gp_mtreeslab;

int32 eui_mtree_alloctor_init(void);
int32 eui_mtree_alloctor_uninit(void);

int32 eui_mtree_init(EUI_MTREE *tree);
int32 eui_mtree_uninit(EUI_MTREE *tree);
EUI_MTREE_NODE *eui_mtree_create_node(void *data);
void eui_mtree_destroy_node(EUI_MTREE_NODE *node);
EUI_MTREE_NODE *eui_mtree_addchild(EUI_MTREE *tree, EUI_MTREE_NODE *parent, EUI_MTREE_NODE *child);
int32 eui_mtree_remove(EUI_MTREE *tree, EUI_MTREE_NODE *node);

void *eui_mtree_set_data(EUI_MTREE_NODE *node, void *data);
void *eui_mtree_get_data(EUI_MTREE_NODE *node);
EUI_MTREE_NODE *eui_mtree_parent(EUI_MTREE_NODE *node);
EUI_MTREE_NODE *eui_mtree_rightsibiling(EUI_MTREE_NODE *node);
EUI_MTREE_NODE *eui_mtree_firstsub(EUI_MTREE_NODE *node);
EUI_MTREE_NODE *eui_mtree_root(EUI_MTREE_NODE *node);
