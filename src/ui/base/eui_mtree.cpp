// Node tree on its slab.
#include "ui/base/eui_mtree.h"

#include <cstring>

#include "platform/sd_errcode.h"

// Builds, edits and frees n-ary trees whose nodes all come from this one slab.
// eui_mtree_alloctor_init must run before a node is created, and the slab must outlive the trees.
// A node starts detached, is linked by eui_mtree_addchild, and is unlinked with its subtree intact
// by eui_mtree_remove. Both adjust the tree's count by the size of the whole subtree.
SLAB *eui_gp_mtreeslab = nullptr;

int32 eui_mtree_alloctor_init(void) {
  if (eui_gp_mtreeslab != nullptr) return SUCCESS;
  return sd_pass_err(
      mpool_create_slab(sizeof(EUI_MTREE_NODE), EUI_MTREE_SLAB_SLIPS, 0, &eui_gp_mtreeslab));
}

int32 eui_mtree_alloctor_uninit(void) {
  if (eui_gp_mtreeslab == nullptr) return SUCCESS;
  int32 ret = mpool_destory_slab(eui_gp_mtreeslab);
  // The pointer is kept when the destroy fails, so a later call can try again.
  if (ret != SUCCESS) return sd_pass_err(ret);
  eui_gp_mtreeslab = nullptr;
  return SUCCESS;
}

EUI_MTREE_NODE *eui_mtree_create_node(void *data) {
  if (eui_gp_mtreeslab == nullptr) return nullptr;
  void *slip = nullptr;
  if (mpool_get_slip(eui_gp_mtreeslab, &slip) != SUCCESS || slip == nullptr) return nullptr;
  EUI_MTREE_NODE *node = static_cast<EUI_MTREE_NODE *>(slip);
  // Clears all links, so the new node counts as a detached subtree of one.
  std::memset(node, 0, sizeof(*node));
  node->data = data;
  return node;
}

void eui_mtree_destroy_node(EUI_MTREE_NODE *node) {
  // Returns only the node's slip; its data and children are not touched, so unlink it first.
  if (node != nullptr && eui_gp_mtreeslab != nullptr) mpool_free_slip(eui_gp_mtreeslab, node);
}

int32 eui_mtree_init(EUI_MTREE *tree) {
  tree->root = eui_mtree_create_node(nullptr);
  tree->count = 0;
  return SUCCESS;
}

// Pre-order walk of a detached subtree (its top has no parent or next link): the count includes
// the top node.
static int32 _mtree_subtree_count(EUI_MTREE_NODE *top) {
  int32 count = 0;
  EUI_MTREE_NODE *node = top;
  while (node != nullptr) {
    ++count;
    if (node->first_child != nullptr) {
      node = node->first_child;
      continue;
    }
    while (node != top && node->next == nullptr) node = node->parent;
    // For A with children B and C, and D under B, the walk visits A, B, D, climbs to B, steps to
    // C, climbs to A and stops with 4.
    if (node == top) break;
    node = node->next;
  }
  return count;
}

EUI_MTREE_NODE *eui_mtree_addchild(EUI_MTREE *tree, EUI_MTREE_NODE *parent, EUI_MTREE_NODE *child) {
  // The child must already be detached: its old parent and siblings are not updated here. To move
  // a node, call eui_mtree_remove first.
  child->parent = nullptr;
  child->next = nullptr;
  int32 count = _mtree_subtree_count(child);
  child->parent = parent;
  child->prev = parent->last_child;
  if (parent->last_child != nullptr) {
    parent->last_child->next = child;
  } else {
    parent->first_child = child;
  }
  parent->last_child = child;
  // The child may bring descendants: a node with two leaves adds 3.
  tree->count += count;
  return child;
}

int32 eui_mtree_remove(EUI_MTREE *tree, EUI_MTREE_NODE *node) {
  // The root stays until eui_mtree_uninit, so removing it is a no-op.
  if (node == nullptr || node == tree->root) return 0;
  EUI_MTREE_NODE *parent = node->parent;
  if (node->prev != nullptr) node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  if (parent != nullptr) {
    if (parent->first_child == node) parent->first_child = node->next;
    if (parent->last_child == node) parent->last_child = node->prev;
  }
  node->parent = nullptr;
  node->prev = nullptr;
  node->next = nullptr;
  // The node keeps its children and is not freed; the caller links it again or destroys it.
  tree->count -= _mtree_subtree_count(node);
  return 0;
}

// Post-order: children before parents, later children before earlier ones.
static void _mtree_free_subtree(EUI_MTREE_NODE *node) {
  EUI_MTREE_NODE *child = node->last_child;
  while (child != nullptr) {
    // Read before the recursive call, which returns the child's slip to the slab.
    EUI_MTREE_NODE *prev = child->prev;
    _mtree_free_subtree(child);
    child = prev;
  }
  eui_mtree_destroy_node(node);
}

int32 eui_mtree_uninit(EUI_MTREE *tree) {
  if (tree == nullptr || tree->root == nullptr) return 0;
  // Frees nodes, not their data, so callers must release data beforehand.
  _mtree_free_subtree(tree->root);
  tree->root = nullptr;
  tree->count = 0;
  return 0;
}

void *eui_mtree_set_data(EUI_MTREE_NODE *node, void *data) {
  // The old pointer is returned so that the caller can release it.
  void *old = node->data;
  node->data = data;
  return old;
}

void *eui_mtree_get_data(EUI_MTREE_NODE *node) { return node ? node->data : nullptr; }
EUI_MTREE_NODE *eui_mtree_parent(EUI_MTREE_NODE *node) { return node ? node->parent : nullptr; }
EUI_MTREE_NODE *eui_mtree_rightsibiling(EUI_MTREE_NODE *node) { return node ? node->next : nullptr; }
EUI_MTREE_NODE *eui_mtree_firstsub(EUI_MTREE_NODE *node) { return node ? node->first_child : nullptr; }

EUI_MTREE_NODE *eui_mtree_root(EUI_MTREE_NODE *node) {
  if (node == nullptr) return nullptr;
  while (node->parent != nullptr) node = node->parent;
  // For a detached subtree this is its own top, not the root of the tree it came from.
  return node;
}
