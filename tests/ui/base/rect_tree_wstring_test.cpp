// Rectangle edge rules, node-tree counting and wide-string helpers.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "ui/base/eui_mtree.h"
#include "ui/base/sd_rect.h"
#include "ui/base/sd_wstring.h"

namespace {

// Checks rectangles, node trees and wide strings with tables of expected results, and rectangles
// also against a slow model built from sets of cells. Two readings of a rectangle are in play:
// meeting and point hits include all four edges, while pixels leave out the right and bottom ones,
// so touching rectangles meet yet share no pixel. The tree tests keep all node work between the
// allocator's init and uninit, and a node must be either linked into a tree that is uninitialised
// or destroyed by hand.
bool same(const SD_RECT &a, const SD_RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Rect, IntersectUnionAndHits) {
  // The two answers run opposite ways: ret is 0 when the rectangles meet, whereas meets is 1.
  struct Case {
    SD_RECT a, b, want;
    int32 ret, meets;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, 0, 1},  // touching counts
      {{0, 0, 10, 10}, {11, 0, 20, 10}, {0, 0, 0, 0}, 1, 0},
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, 0, 1},
      {{0, 0, 10, 10}, {0, 11, 10, 20}, {0, 0, 0, 0}, 1, 0},
      {{-5, -5, 5, 5}, {-10, 0, 0, 10}, {-5, 0, 0, 5}, 0, 1},
  };
  for (const Case &c : cases) {
    // Filled with sevens so that a miss must be seen to write zeros, not merely leave the output
    // alone.
    SD_RECT out = {7, 7, 7, 7};
    EXPECT_EQ(intersect_rect(&out, &c.a, &c.b), c.ret);
    EXPECT_TRUE(same(out, c.want));
    EXPECT_EQ(is_rect_interset(&c.a, &c.b), c.meets);
    SD_RECT alias = c.a;
    intersect_rect(&alias, &alias, &c.b);  // output may be an input
    EXPECT_TRUE(same(alias, c.want));
  }
  // Skipping the empty a would give {5, 6, 7, 8}; its corner at the origin pulls left and top to 0
  // instead.
  SD_RECT u, a = {0, 0, 0, 0}, b = {5, 6, 7, 8};
  union_rect(&u, &a, &b);  // empty inputs are not skipped
  EXPECT_TRUE(same(u, SD_RECT{0, 0, 7, 8}));

  SD_RECT r = {0, 0, 10, 10};
  struct P {
    SD_POINT p;
    int32 in;
  } points[] = {{{10, 10}, 1}, {{0, 0}, 1}, {{11, 5}, 0}, {{5, -1}, 0}, {{10, 0}, 1}};
  for (const P &p : points) EXPECT_EQ(point_in_rect(&r, &p.p), p.in);
  // Zero width, zero height, and a right edge left of the left one all count as empty.
  SD_RECT empty_cases[] = {{0, 0, 0, 5}, {0, 5, 5, 5}, {3, 0, 2, 9}};
  for (const SD_RECT &e : empty_cases) EXPECT_EQ(is_rect_empty(&e), 1);
  EXPECT_EQ(is_rect_empty(&r), 0);
}

TEST(Rect, SettersScaleAndSubtract) {
  SD_RECT r;
  // Here right (4) is less than left (5). set_rect turns such input into all zeros, while
  // eui_set_rect_value stores it as given.
  set_rect(&r, 5, 5, 4, 9);
  EXPECT_TRUE(same(r, SD_RECT{0, 0, 0, 0}));
  eui_set_rect_value(&r, 5, 5, 4, 9);
  EXPECT_TRUE(same(r, SD_RECT{5, 5, 4, 9}));

  r = {10, 11, 21, -7};
  // A divisor of 0 leaves that axis unchanged, so 10 and 21 stay, while 11 / 2 gives 5 and -7 / 2
  // gives -3.
  scale_rect_div(&r, 0, 2);
  EXPECT_TRUE(same(r, SD_RECT{10, 5, 21, -3}));  // truncation toward zero
  scale_rect(&r, 2, 3);
  EXPECT_TRUE(same(r, SD_RECT{20, 15, 42, -9}));
  EXPECT_EQ(scale_rect(nullptr, 1, 1), 0);
  EXPECT_EQ(scale_rect_div(nullptr, 1, 1), 0);
  offset_rect(&r, -20, 9);
  EXPECT_TRUE(same(r, SD_RECT{0, 24, 22, 0}));

  struct Case {
    SD_RECT sub, want;
  };
  const SD_RECT src = {0, 0, 100, 100};
  // A cut happens only where sub spans the full width or height of src, so that what is left is
  // still one rectangle. A hole or a corner would leave another shape, and src comes back whole.
  const Case cases[] = {
      {{0, 0, 100, 30}, {0, 30, 100, 100}},    // top band
      {{-5, 70, 120, 200}, {0, 0, 100, 70}},   // bottom band
      {{0, 0, 40, 100}, {40, 0, 100, 100}},    // left band
      {{60, -1, 100, 101}, {0, 0, 60, 100}},   // right band
      {{20, 20, 40, 40}, {0, 0, 100, 100}},    // hole
      {{50, 50, 150, 150}, {0, 0, 100, 100}},  // corner
      {{200, 200, 300, 300}, {0, 0, 100, 100}},
  };
  for (const Case &c : cases) {
    SD_RECT out;
    subtract_rect(&out, &src, &c.sub);
    EXPECT_TRUE(same(out, c.want)) << c.sub.left << "," << c.sub.top;
  }
}

// Pixels of a rectangle: the lattice cells left <= x < right, top <= y < bottom.
using Pixels = std::set<std::pair<int, int>>;
// A rectangle with no width or height gives an empty set.
Pixels pixels_of(const SD_RECT &r) {
  Pixels p;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) p.insert({x, y});
  }
  return p;
}

// Closed point sets meet: the edge-inclusive rule of is_rect_interset and intersect's answer.
bool closed_meet(const SD_RECT &a, const SD_RECT &b) {
  // Random corners lie between -4 and 21, so this grid covers them all. Corners are whole numbers,
  // so two closed rectangles that meet share at least one grid point.
  for (int y = -6; y <= 24; ++y) {
    for (int x = -6; x <= 24; ++x) {
      if (x >= a.left && x <= a.right && y >= a.top && y <= a.bottom && x >= b.left && x <= b.right &&
          y >= b.top && y <= b.bottom)
        return true;
    }
  }
  return false;
}

TEST(Rect, RandomAgainstPixelSets) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> coord(-4, 12), extent(0, 9);
  // Extents start at 0, so empty rectangles turn up too, but inverted ones don't. The fixed seed
  // makes a failing index repeatable.
  auto random_rect = [&] {
    int l = coord(rng), t = coord(rng);
    return SD_RECT{l, t, l + extent(rng), t + extent(rng)};
  };
  for (int i = 0; i < 4000; ++i) {
    const SD_RECT a = random_rect(), b = random_rect();
    SCOPED_TRACE(i);
    const Pixels pa = pixels_of(a), pb = pixels_of(b);

    SD_RECT in;
    const int32 ret = intersect_rect(&in, &a, &b);
    const bool meet = closed_meet(a, b);
    ASSERT_EQ(ret, meet ? 0 : 1);
    ASSERT_EQ(is_rect_interset(&a, &b), meet ? 1 : 0);
    Pixels common;
    for (const auto &p : pa) {
      if (pb.count(p)) common.insert(p);
    }
    // Compared as pixels because rectangles that only touch give a zero-width or zero-height
    // result, which matches an empty common set.
    ASSERT_EQ(pixels_of(in), common);
    if (!meet) {
      ASSERT_TRUE(same(in, SD_RECT{0, 0, 0, 0}));
    }

    SD_RECT un;
    union_rect(&un, &a, &b);
    const Pixels pu = pixels_of(un);
    for (const auto &p : pa) ASSERT_TRUE(pu.count(p));
    for (const auto &p : pb) ASSERT_TRUE(pu.count(p));
    if (!pa.empty() && !pb.empty()) {  // the smallest rectangle holding both
      ASSERT_TRUE(same(un, SD_RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                                   std::max(a.bottom, b.bottom)}));
    }

    SD_RECT rest;
    subtract_rect(&rest, &a, &b);
    const Pixels pr = pixels_of(rest);
    // The result may keep pixels of b, as with a hole, so exact equality with the set difference
    // would be too strict.
    for (const auto &p : pr) ASSERT_TRUE(pa.count(p));  // never grows
    for (const auto &p : pa) {
      if (!pr.count(p)) {
        ASSERT_TRUE(pb.count(p));  // removes only pixels of sub
      }
    }
  }
}

TEST(MTree, SubtreeCountTable) {
  ASSERT_EQ(eui_mtree_alloctor_init(), 0);
  // A shape lists each node's parent index (-1: the subtree's top), parents before children.
  struct Case {
    const char *name;
    std::vector<int> parents;
  };
  const Case cases[] = {
      {"single node", {-1}},
      {"chain of five", {-1, 0, 1, 2, 3}},
      {"wide fan", {-1, 0, 0, 0, 0, 0, 0}},
      {"mixed", {-1, 0, 0, 1, 1, 2, 5, 5, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EUI_MTREE tree;
    ASSERT_EQ(eui_mtree_init(&tree), 0);
    EUI_MTREE_NODE *anchor = eui_mtree_create_node(nullptr);
    eui_mtree_addchild(&tree, tree.root, anchor);
    // The root is not counted, so the anchor alone makes 1.
    ASSERT_EQ(tree.count, 1);

    // A bare tree without a root, used only to link the shape together; its nodes are freed later
    // through the real tree.
    EUI_MTREE scratch = {nullptr, 0};
    std::vector<EUI_MTREE_NODE *> nodes;
    for (int parent : c.parents) {
      nodes.push_back(eui_mtree_create_node(nullptr));
      if (parent >= 0) eui_mtree_addchild(&scratch, nodes[parent], nodes.back());
    }
    const int32 n = static_cast<int32>(nodes.size());
    // Adding the top node must bring in everything below it: "mixed" has nine nodes, so the count
    // goes from 1 to 10, and removal takes it back to 1.
    eui_mtree_addchild(&tree, anchor, nodes[0]);
    EXPECT_EQ(tree.count, 1 + n);
    eui_mtree_remove(&tree, nodes[0]);
    EXPECT_EQ(tree.count, 1);
    EXPECT_EQ(eui_mtree_firstsub(anchor), nullptr);
    // Linked again under the root itself, then freed with the whole tree.
    eui_mtree_addchild(&tree, tree.root, nodes[0]);
    EXPECT_EQ(tree.count, 1 + n);
    EXPECT_EQ(eui_mtree_uninit(&tree), 0);
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.count, 0);
  }
  EXPECT_EQ(eui_mtree_alloctor_uninit(), 0);
}

TEST(MTree, SubtreeCountsMoveWithTheirRoot) {
  ASSERT_EQ(eui_mtree_alloctor_init(), 0);
  EUI_MTREE tree;
  ASSERT_EQ(eui_mtree_init(&tree), 0);
  ASSERT_NE(tree.root, nullptr);
  int tags[8];
  std::vector<EUI_MTREE_NODE *> n;
  for (int &t : tags) n.push_back(eui_mtree_create_node(&t));

  // A subtree built in a scratch tree: n1 -> (n2 -> n4, n3).
  EUI_MTREE scratch = {nullptr, 0};
  eui_mtree_addchild(&scratch, n[1], n[2]);
  eui_mtree_addchild(&scratch, n[1], n[3]);
  eui_mtree_addchild(&scratch, n[2], n[4]);
  // Counts n2, n3 and n4; n1 was only used as a parent and never added itself.
  EXPECT_EQ(scratch.count, 3);

  eui_mtree_addchild(&tree, tree.root, n[0]);
  eui_mtree_addchild(&tree, tree.root, n[1]);
  eui_mtree_addchild(&tree, tree.root, n[5]);
  // n0 and n5 add one each, and n1 adds four with its descendants.
  EXPECT_EQ(tree.count, 6);
  EXPECT_EQ(eui_mtree_firstsub(tree.root), n[0]);
  EXPECT_EQ(eui_mtree_rightsibiling(n[0]), n[1]);
  EXPECT_EQ(eui_mtree_rightsibiling(n[1]), n[5]);
  EXPECT_EQ(eui_mtree_root(n[4]), tree.root);
  EXPECT_EQ(eui_mtree_get_data(n[4]), &tags[4]);

  // Removal takes four off the count and must join n0 and n5 in both directions. n1 keeps its own
  // children, which is why adding it again below brings the count from 1 to 5.
  eui_mtree_remove(&tree, n[1]);  // middle child with three below it
  EXPECT_EQ(tree.count, 2);
  EXPECT_EQ(eui_mtree_rightsibiling(n[0]), n[5]);
  EXPECT_EQ(n[5]->prev, n[0]);
  EXPECT_EQ(eui_mtree_parent(n[1]), nullptr);
  eui_mtree_remove(&tree, n[5]);  // last child moves the parent's last link
  EXPECT_EQ(tree.root->last_child, n[0]);
  eui_mtree_remove(&tree, tree.root);  // the root is never removed
  EXPECT_EQ(tree.count, 1);

  eui_mtree_addchild(&tree, n[0], n[1]);
  EXPECT_EQ(tree.count, 5);
  eui_mtree_addchild(&tree, tree.root, n[5]);
  eui_mtree_addchild(&tree, n[5], n[6]);
  EXPECT_EQ(tree.count, 7);
  // n7 was never linked, so the tree's uninit would not reach it.
  eui_mtree_destroy_node(n[7]);
  EXPECT_EQ(eui_mtree_uninit(&tree), 0);  // frees every linked node
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(eui_mtree_uninit(nullptr), 0);
  EXPECT_EQ(eui_mtree_alloctor_uninit(), 0);
}

TEST(WideString, Helpers) {
  // cmp is only a sign, while ncmp is the difference between the first unequal units within n. For
  // "ab" against "abc" that is the terminator minus 'c', or -99, and a difference beyond n gives
  // 0.
  struct Cmp {
    const char16_t *a, *b;
    int32 n, cmp, ncmp;
  };
  const Cmp cmps[] = {
      {u"abc", u"abc", 3, 0, 0},
      {u"abc", u"abd", 3, -1, -1},
      {u"abd", u"abc", 2, 1, 0},
      {u"ab", u"abc", 5, -1, -u'c'},
      {u"\xFFFF", u"a", 1, 1, 0xFFFF - u'a'},  // units are unsigned
      {nullptr, u"a", 1, 1, 1},
      {u"x", u"y", 0, -1, 0},
  };
  for (const Cmp &c : cmps) {
    EXPECT_EQ(sd_wcscmp(c.a, c.b), c.cmp);
    EXPECT_EQ(sd_wcsncmp(c.a, c.b, c.n), c.ncmp);
  }

  char16_t buf[6];
  // The '#' filler shows which slots were written: with n of 5, two letters and three zeros go in
  // and the sixth slot stays.
  std::fill(std::begin(buf), std::end(buf), u'#');
  sd_wcsncpy(buf, u"ab", 5);
  EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"ab\0\0\0#", 6));
  std::fill(std::begin(buf), std::end(buf), u'#');
  sd_wcsncpy(buf, u"abcdef", 3);
  EXPECT_EQ(std::u16string(buf, 4), u"abc#");  // no terminator added
  sd_wcscpy(buf, u"hi");
  EXPECT_EQ(sd_wcslen(buf), 2);
  EXPECT_EQ(sd_wcslen(nullptr), 0);

  const char16_t *hay = u"hello world";
  EXPECT_EQ(sd_wcsstr(hay, u"world"), hay + 6);
  EXPECT_EQ(sd_wcsstr(hay, u""), hay);
  EXPECT_EQ(sd_wcsstr(hay, u"worlds"), nullptr);
  EXPECT_EQ(sd_wcsstr(nullptr, u"a"), nullptr);

  // Units aren't tested for being digits: in "12a" the 'a' adds 97 - 48 = 49 to 12 * 10, giving
  // 169. Null, empty and a lone minus sign give 0.
  struct Atoi {
    const char16_t *s;
    int32 v;
  } atois[] = {{u"-12", -12}, {u"12a", 169}, {u"7", 7}, {u"", 0}, {nullptr, 0}, {u"-", 0}};
  for (const Atoi &a : atois) EXPECT_EQ(sd_wtoi(a.s), a.v);
}

}  // namespace
