// Menu trees of three levels with real windows as bodies: the hit test and the active window
// follow the open chain, hiding closes it and clears the items that went with it, and
// destroying frees every node, text, buffer, canvas, item and body.
#include "ui/widgets/menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/mem/mempool.h"
#include "ui/ui_internal.h"
#include "ui/widgets/widget_snap.h"

namespace {

using lumeo_test::UiHost;

// Builds a closed node. The zeroed block leaves body, open, further and item empty, so a node
// counts as closed until open_body runs. The text is copied with its terminator, because strlen
// leaves that byte out.
MENU_NODE *make_node(const char *text, WIDGET *item_parent) {
  MENU_NODE *n = nullptr;
  if (sd_calloc(sizeof(MENU_NODE), reinterpret_cast<void **>(&n)) != 0) return nullptr;
  list_init(&n->children);
  sd_malloc(static_cast<uint32>(std::strlen(text) + 1), reinterpret_cast<void **>(&n->text));
  std::memcpy(n->text, text, std::strlen(text) + 1);
  sd_malloc(32, &n->buffer);
  const SD_RECT item{0, 0, 80, 20};
  // The item is a widget inside the parent's body window, so it lives no longer than that window.
  // A node made without a parent body, such as the root, has no item.
  if (item_parent != nullptr) n->item = create_widget(7, item_parent, &item, 1, 0, WIDGET_TYPE_PLAIN);
  const SD_SIZE size{4, 4};
  n->canvas = create_custom_canvas(&size, 32, CANVAS_FLAG_DRAWABLE);
  // Marks the canvas as the node's own, so destroying the tree frees it too.
  n->owns_canvas = 1;
  return n;
}

// The body is a window of its own, made without a parent. Open a node before adding children to
// it, since their items are created inside this body.
void open_body(MENU_NODE *n, SD_RECT r) {
  n->body = create_window(9, &r, 1, 0);
  n->open = 1;
}

// The parent must already be open: with a null body the child would be linked but get no item.
MENU_NODE *add_child(MENU_NODE *parent, const char *text) {
  MENU_NODE *c = make_node(text, parent->body);
  list_push(&parent->children, c);
  return c;
}

// Counts from 0 and does not check the end of the list, so i must be below the number of children.
MENU_NODE *nth(MENU_NODE *n, int32 i) {
  LIST_NODE *at = LIST_BEGIN(n->children);
  while (i-- > 0) at = LIST_NEXT(at);
  return static_cast<MENU_NODE *>(LIST_VALUE(at));
}

// root body B0 (0,0)-(100,100) with c1, c2; c2 open as B1 (90,50)-(190,150) with d1, d2; d1 open
// as B2 (180,100)-(280,200) with e1. A further node hangs off the root.
MENU_NODE *make_tree() {
  MENU_NODE *root = make_node("root", nullptr);
  open_body(root, {0, 0, 100, 100});
  add_child(root, "c1");
  MENU_NODE *c2 = add_child(root, "c2");
  open_body(c2, {90, 50, 190, 150});
  MENU_NODE *d1 = add_child(c2, "d1");
  add_child(c2, "d2");
  open_body(d1, {180, 100, 280, 200});
  add_child(d1, "e1");
  // The further node has neither item nor body, so it takes no part in the hit tests and is there
  // for destroy_menu_tree to free.
  root->further = make_node("further", nullptr);
  return root;
}

struct HitCase {
  int32 x, y;
  int32 level;  // -1: none
};

TEST(Menu, HitTestGivesTheDeepestOpenBodyHoldingThePoint) {
  UiHost host;
  MENU_NODE *root = make_tree();
  WIDGET *bodies[] = {root->body, nth(root, 1)->body, nth(nth(root, 1), 0)->body};
  // Edges count as inside and the deeper body wins where two overlap. (100,100) is the last corner
  // of B0 but also lies in B1, so level 1 is wanted; (280,200) is still B2 while x = 281 misses.
  // (150,20) is right of B0 and above B1, so it hits nothing.
  const HitCase cases[] = {{50, 50, 0},  {0, 0, 0},     {100, 100, 1}, {95, 60, 1},   {185, 110, 2},
                           {280, 200, 2}, {180, 100, 2}, {281, 200, -1}, {300, 300, -1}, {150, 20, -1}};
  for (const HitCase &c : cases) {
    EXPECT_EQ(c.level < 0 ? nullptr : bodies[c.level], get_hit_test_menu_body(root, c.x, c.y)) << c.x << "," << c.y;
  }
  EXPECT_EQ(bodies[2], get_menu_active_window(root));
  // The search may start at any node of the open chain; from c2 it still ends at B2, while the
  // closed c1 gives null.
  EXPECT_EQ(bodies[2], get_menu_active_window(nth(root, 1)));
  EXPECT_EQ(nullptr, get_menu_active_window(nth(root, 0)));
  EXPECT_EQ(nullptr, get_hit_test_menu_body(nth(root, 0), 10, 10));
  EXPECT_EQ(nullptr, get_hit_test_menu_body(nullptr, 10, 10));
  EXPECT_EQ(nullptr, get_menu_active_window(nullptr));
  EXPECT_EQ(0, destroy_menu_tree(root));
}

TEST(Menu, HideClosesTheChainAndClearsTheChildrensItems) {
  UiHost host;
  MENU_NODE *root = make_tree();
  MENU_NODE *c2 = nth(root, 1);
  MENU_NODE *d1 = nth(c2, 0);
  // Ids are taken while the widgets exist, because they can still be asked about after hiding,
  // when the pointers no longer may. The list holds three bodies and the five items of c1, c2, d1,
  // d2 and e1.
  const int32 gone[] = {get_widget_internal_id(root->body), get_widget_internal_id(c2->body),
                        get_widget_internal_id(d1->body), get_widget_internal_id(nth(root, 0)->item),
                        get_widget_internal_id(c2->item), get_widget_internal_id(d1->item),
                        get_widget_internal_id(nth(c2, 1)->item), get_widget_internal_id(nth(d1, 0)->item)};
  EXPECT_EQ(0, menu_hide_body(root));
  for (int32 id : gone) EXPECT_EQ(0, is_widget_internal_id_valid(id));
  // The nodes themselves survive hiding, so the tree can still be walked with nth; what goes is
  // each body, open flag and item.
  for (MENU_NODE *n : {root, c2, d1}) {
    EXPECT_EQ(nullptr, n->body);
    EXPECT_EQ(0, n->open);
  }
  for (MENU_NODE *n : {nth(root, 0), c2, d1, nth(c2, 1), nth(d1, 0)}) EXPECT_EQ(nullptr, n->item);
  EXPECT_EQ(nullptr, get_hit_test_menu_body(root, 50, 50));
  EXPECT_EQ(nullptr, get_menu_active_window(root));
  EXPECT_EQ(1, menu_hide_body(nullptr));
  EXPECT_EQ(0, destroy_menu_tree(root));
  EXPECT_EQ(1, destroy_menu_tree(nullptr));
}

// The window owns its tree: hiding frees it (LSan), and so does destroying the window.
TEST(Menu, WindowHidesItsMenuWithEvent1024AndDestroysItsTree) {
  UiHost host;
  WIDGET *win = lumeo_test::paper_window();
  connect_event(win, EVENT_MENU_HIDDEN, nullptr, lumeo_test::record_event, 0);
  MENU_NODE *menu = make_tree();
  const int32 body = get_widget_internal_id(menu->body);
  // Storing the tree in the window hands it over, so this test never calls destroy_menu_tree.
  // After hide_window_menu the local menu pointer must not be used, which is why the body's id was
  // read first.
  eui_as_window(win)->menu = menu;
  ASSERT_EQ(menu, get_window_menu(win));
  EXPECT_EQ(0, hide_window_menu(win));
  EXPECT_EQ(1, lumeo_test::count_events(win, EVENT_MENU_HIDDEN));
  EXPECT_EQ(nullptr, get_window_menu(win));
  EXPECT_EQ(0, is_widget_internal_id_valid(body));

  // This tree stays open, so destroying the window has to take the body windows along with the
  // nodes.
  eui_as_window(win)->menu = make_tree();
  destroy_window(win);
}

}  // namespace
