// Menu trees. Only the first child with an open body is followed: a menu shows one open chain.
#include "ui/widgets/menu.h"

#include "platform/mem/mempool.h"
#include "ui/ui_internal.h"
#include "ui/window/window.h"

namespace {

// Closes, frees and hit-tests a tree of popup menus. A non-null body is what marks a node as open,
// and hiding, hit-testing and finding the active window all recurse along the open chain towards
// its deepest menu. Hiding keeps the nodes themselves, while destroying the tree frees them
// together with their widgets.
MENU_NODE *_child(LIST_NODE *n) { return static_cast<MENU_NODE *>(LIST_VALUE(n)); }

MENU_NODE *_first_open_child(MENU_NODE *node) {
  for (LIST_NODE *n = LIST_BEGIN(node->children); n != LIST_END(node->children); n = LIST_NEXT(n)) {
    if (_child(n) != nullptr && _child(n)->body != nullptr) return _child(n);
  }
  return nullptr;
}

}  // namespace

int32 destroy_menu_tree(MENU_NODE *node) {
  if (node == nullptr) return 1;
  for (LIST_NODE *n = LIST_BEGIN(node->children); n != LIST_END(node->children); n = LIST_NEXT(n)) {
    destroy_menu_tree(_child(n));
  }
  list_clear(&node->children);
  // The node owns what hangs from further just as it owns its children.
  destroy_menu_tree(node->further);
  sd_free(node->text);
  if (node->item != nullptr) destroy_widget(node->item);
  if (node->body != nullptr) destroy_window(node->body);
  // Any value other than 1 leaves the canvas to its owner.
  if (node->owns_canvas == 1 && node->canvas != nullptr) destroy_canvas(node->canvas);
  sd_free(node->buffer);
  sd_free(node);
  return 0;
}

int32 menu_hide_body(MENU_NODE *node) {
  if (node == nullptr) return 1;
  MENU_NODE *open = _first_open_child(node);
  // The deeper menu closes first, while this node's body window still exists.
  if (open != nullptr) menu_hide_body(open);
  if (node->body != nullptr) destroy_window(node->body);
  node->body = nullptr;
  // The children's items lived in the body window and went with it.
  for (LIST_NODE *n = LIST_BEGIN(node->children); n != LIST_END(node->children); n = LIST_NEXT(n)) {
    if (_child(n) != nullptr) _child(n)->item = nullptr;
  }
  node->open = 0;
  return 0;
}

WIDGET *get_hit_test_menu_body(MENU_NODE *node, int32 x, int32 y) {
  if (node == nullptr || node->body == nullptr) return nullptr;
  MENU_NODE *open = _first_open_child(node);
  WIDGET *deeper = open != nullptr ? get_hit_test_menu_body(open, x, y) : nullptr;
  // Where popups overlap the deeper one wins; this body is tested only when nothing further down
  // the chain was hit.
  if (deeper != nullptr) return deeper;
  SD_RECT r{};
  get_widget_rect(node->body, &r);
  const SD_POINT p{x, y};
  return point_in_rect(&r, &p) ? node->body : nullptr;
}

WIDGET *get_menu_active_window(MENU_NODE *node) {
  if (node == nullptr || node->body == nullptr) return nullptr;
  MENU_NODE *open = _first_open_child(node);
  return open != nullptr ? get_menu_active_window(open) : node->body;
}
