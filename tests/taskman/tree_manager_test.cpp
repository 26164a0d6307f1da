// Tree and node operations on the task-manager side: ids, links, moves, find, names and data.
#include <gtest/gtest.h>

#include <string>

#include "tree_fixture.h"

namespace {

// These tests drive the node calls and check the result through the fixture's readers, through the
// in-memory TRM_TREE and TRM_NODE, and by closing and reopening the file. A tree's id also stands
// for its root node, which is why many calls pass the same id twice. A TRM_NODE pointer belongs to
// one opening of the tree and is looked up again after a reopen, while node ids stay the same.
class TreeOps : public tree_test::TreeTest {};

TEST_F(TreeOps, SameFileSharesOneTreeAndCaseMakesTwo) {
  uint32 a = open("same.dat");
  uint32 b = 0;
  // The doubled slash must not make a second tree of the same file.
  ASSERT_EQ(trm_open_tree_impl((dir_.path() + "//same.dat").c_str(), 1, &b), SUCCESS);
  EXPECT_EQ(a, b);
  ASSERT_EQ(trm_open_tree_impl("same.dat", 1, &b), SUCCESS);  // a bare name lives in the home folder
  EXPECT_EQ(a, b);
  uint32 upper = open("SAME.dat");
  EXPECT_NE(a, upper);
  // A node put in one tree must not show in the other, which proves that the two ids do not share
  // their content.
  create(upper, upper, "only here");
  EXPECT_TRUE(children(a, a).empty());
  EXPECT_EQ(trm_close_tree_by_id(a), SUCCESS);
  // a and b are the same id, and one close ends it however many opens returned it.
  EXPECT_EQ(trm_close_tree_by_id(b), TRM_ERR_NO_TREE);
  EXPECT_EQ(trm_close_tree_by_id(upper), SUCCESS);
}

TEST_F(TreeOps, TreeIdsWrapAfterTheTop) {
  // The last id is set two below the wrap: the next open gets 0xFFFFFFFF, and the one after starts
  // again at TRM_FIRST_TREE_ID instead of 0.
  _trm_set_last_tree_id(0xFFFFFFFEu);
  EXPECT_EQ(open("t1.dat"), 0xFFFFFFFFu);
  EXPECT_EQ(open("t2.dat"), TRM_FIRST_TREE_ID);
}

TEST_F(TreeOps, DeleteRemovesTheSubtreeAndFixesTheParent) {
  uint32 t = open("d.dat");
  uint32 a = create(t, t, "a"), b = create(t, t, "b"), c = create(t, t, "c");
  uint32 b1 = create(t, b, "b1");
  create(t, b1, "b11");
  struct Case {
    uint32 del;
    std::vector<uint32> left;
    uint32 first, last;
  };
  // The deletes run in turn on the same list: the middle one leaves {a, c}, the first leaves {c},
  // and the last one empties it, where first and last child both read 0.
  const Case cases[] = {{b, {a, c}, a, c}, {a, {c}, c, c}, {c, {}, 0, 0}};
  for (const Case &k : cases) {
    ASSERT_EQ(trm_delete_node_impl(t, k.del), SUCCESS);
    EXPECT_EQ(children(t, t), k.left);
    // 9 is no expected answer, so a getter that leaves its output untouched fails the comparison.
    uint32 first = 9, last = 9;
    trm_get_first_child_impl(t, t, &first);
    trm_get_last_child_impl(t, t, &last);
    EXPECT_EQ(first, k.first);
    EXPECT_EQ(last, k.last);
  }
  // b1 was never deleted itself; it went with its parent b.
  EXPECT_EQ(trm_get_name_impl(t, b1, nullptr), TRM_ERR_NO_NODE);
  EXPECT_EQ(trm_find_tree(t)->_root._child_count, 0u);
  // Only the root is left in the map, so b11, two levels below the deleted b, is gone as well.
  EXPECT_EQ(map_size(&trm_find_tree(t)->_node_map), 1u);
  // The root cannot be deleted; the call answers as if there were no such node.
  EXPECT_EQ(trm_delete_node_impl(t, t), TRM_ERR_NO_NODE);
}

TEST_F(TreeOps, RootNameIsThePathAndParentAboveTheFloorIsTheRoot) {
  uint32 t = open("r.dat");
  EXPECT_EQ(name(t, t), path("r.dat"));
  // This id names no open tree, yet as a parent it is taken as the root of t. The small id 77
  // further down gets no such treatment and is refused.
  uint32 n = create(t, 0x80000999u, "under root");
  uint32 parent = 9;
  ASSERT_EQ(trm_get_parent_impl(t, n, &parent), SUCCESS);
  EXPECT_EQ(parent, t);
  // The root's parent reads as 0, and the call still succeeds.
  ASSERT_EQ(trm_get_parent_impl(t, t, &parent), SUCCESS);
  EXPECT_EQ(parent, 0u);
  EXPECT_EQ(trm_create_node_impl(t, 77, "x", 1, nullptr, 0, &n), TRM_ERR_NO_PARENT);
  EXPECT_EQ(trm_create_node_impl(0x80000777u, t, "x", 1, nullptr, 0, &n), TRM_ERR_NO_TREE);
}

TEST_F(TreeOps, SameLengthDataMovesALoadedRecordAndRewritesANewOneInPlace) {
  uint32 t = open("m.dat");
  uint32 n = create(t, t, "n", "abcd");
  TRM_NODE *node = trm_find_node(trm_find_tree(t), n);
  // The file offset shows whether a change rewrote the record in place or appended a new one.
  uint64 first = node->_offset;
  ASSERT_EQ(trm_set_data_impl(t, n, "wxyz", 4), SUCCESS);
  // The node was created during this opening of the tree, so data of equal length goes over the
  // old bytes.
  EXPECT_EQ(node->_offset, first);
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  t = open("m.dat");
  // The reopen built new node objects, so the old pointer must not be used any more.
  node = trm_find_node(trm_find_tree(t), n);
  EXPECT_EQ(node->_offset, first);
  size_t size = file("m.dat").size();
  ASSERT_EQ(trm_set_data_impl(t, n, "1234", 4), SUCCESS);
  // A record loaded from the file is not overwritten: the new one is appended, so it starts where
  // the file ended before the change.
  EXPECT_EQ(node->_offset, size);
  EXPECT_EQ(file("m.dat")[first], 0);  // the old record is dead
  EXPECT_EQ(data(t, n), "1234");
}

TEST_F(TreeOps, FindByNameDataAndWildcard) {
  uint32 t = open("f.dat");
  uint32 xyz = create(t, t, "xyz", "1");
  uint32 xy = create(t, t, "xy", "2");
  uint32 other = create(t, t, "other", "2");
  // Same name and data as xy, but under xyz, the first child. A depth-first walk would meet it
  // before xy, so the cases below also pin the search order.
  uint32 nested = create(t, xyz, "xy", "2");
  struct Case {
    const char *name;
    uint32 name_len;
    const char *data;
    uint32 expect;
    int32 ret;
  };
  // A star does not match just any text: "xy*" gives xy although xyz was created earlier, and "x*"
  // finds nothing although two names under the root start with x. An empty name leaves the data
  // alone to decide.
  const Case cases[] = {
      {"xyz", 3, nullptr, xyz, SUCCESS},  {"xy*", 3, nullptr, xy, SUCCESS},
      {"*xy", 3, nullptr, xy, SUCCESS},   {"", 0, "2", xy, SUCCESS},
      {"x*", 2, nullptr, 0, TRM_ERR_NOT_FOUND}, {"nope", 4, nullptr, 0, TRM_ERR_NOT_FOUND},
      {"*", 1, nullptr, 0, TRM_ERR_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32 id = 0;
    EXPECT_EQ(trm_find_first_node_impl(t, t, c.name, c.name_len, c.data, c.data ? 1 : 0, &id), c.ret);
    if (c.ret == SUCCESS) {
      EXPECT_EQ(id, c.expect);
    }
  }
  uint32 id = 0;
  ASSERT_EQ(trm_find_next_node_impl(t, t, xy, nullptr, 0, "2", 1, &id), SUCCESS);
  EXPECT_EQ(id, other);
  // The node to continue from must lie below the node searched: xy is a sibling of xyz, not its
  // descendant.
  EXPECT_EQ(trm_find_next_node_impl(t, xyz, xy, nullptr, 0, "2", 1, &id), TRM_ERR_NOT_DESCENDANT);
  EXPECT_EQ(trm_find_next_node_impl(t, t, 55, nullptr, 0, "2", 1, &id), TRM_ERR_NO_NODE);
  // nested is a valid place to continue from, being below the root, but nothing after it matches.
  EXPECT_EQ(trm_find_next_node_impl(t, t, nested, nullptr, 0, "2", 1, &id), TRM_ERR_NOT_FOUND);
  // Names still in the file are read for the exact test.
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  t = open("f.dat");
  ASSERT_EQ(trm_find_first_node_impl(t, t, "xy*", 3, nullptr, 0, &id), SUCCESS);
  EXPECT_EQ(id, xy);
}

TEST_F(TreeOps, SetParentAndMoves) {
  uint32 t = open("p.dat");
  uint32 a = create(t, t, "a"), b = create(t, t, "b"), c = create(t, t, "c"), d = create(t, t, "d");
  uint32 a1 = create(t, a, "a1");
  // A node may not go under its own descendant or under itself, as either would cut the branch off
  // from the root in a loop.
  EXPECT_EQ(trm_set_parent_impl(t, a, a1), TRM_ERR_NO_PARENT);
  EXPECT_EQ(trm_set_parent_impl(t, a, a), TRM_ERR_NO_PARENT);
  EXPECT_EQ(trm_set_parent_impl(t, a, 99), TRM_ERR_NO_PARENT);
  EXPECT_EQ(trm_set_parent_impl(t, 99, a), TRM_ERR_NO_NODE);
  struct Move {
    bool up;
    uint32 node, steps;
    std::vector<uint32> order;
  };
  // Each move starts from the order the one before left. Zero steps change nothing, and too many
  // stop at the end of the list: c moved up 9 from third place becomes first, and moving it up
  // again still succeeds.
  const Move moves[] = {
      {true, c, 0, {a, b, c, d}},  {true, c, 1, {a, c, b, d}},  {true, c, 9, {c, a, b, d}},
      {true, c, 1, {c, a, b, d}},  {false, c, 0, {c, a, b, d}}, {false, c, 1, {a, c, b, d}},
      {false, a, 9, {c, b, d, a}}, {false, a, 1, {c, b, d, a}},
  };
  for (const Move &m : moves) {
    ASSERT_EQ(m.up ? trm_move_up_impl(t, m.node, m.steps) : trm_move_down_impl(t, m.node, m.steps), SUCCESS);
    EXPECT_EQ(children(t, t), m.order);
  }
  uint32 prev = 0, next = 0;
  trm_get_prev_brother_impl(t, b, &prev);
  trm_get_next_brother_impl(t, b, &next);
  EXPECT_EQ(prev, c);
  EXPECT_EQ(next, d);
  ASSERT_EQ(trm_set_parent_impl(t, b, a1), SUCCESS);
  // b left from between c and d, so those two must now be linked to each other.
  EXPECT_EQ(children(t, t), (std::vector<uint32>{c, d, a}));
  EXPECT_EQ(children(t, a1), (std::vector<uint32>{b}));
  // Saves the changed links before the close, so the reopened tree must show the same order from
  // the file alone.
  ASSERT_EQ(trm_save_nodes(trm_find_tree(t)), SUCCESS);
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  t = open("p.dat");
  EXPECT_EQ(children(t, t), (std::vector<uint32>{c, d, a}));
  EXPECT_EQ(children(t, a1), (std::vector<uint32>{b}));

  uint32 ids[2];
  uint32 count = 2;
  // Three children do not fit in two slots: the call returns 102411 and sets count to the 3
  // needed.
  EXPECT_EQ(trm_get_children_impl(t, t, ids, &count), 102411);
  EXPECT_EQ(count, 3u);
  count = 0;
  // A null array with count 0 asks for the number in the same way.
  EXPECT_EQ(trm_get_children_impl(t, t, nullptr, &count), 102411);
  EXPECT_EQ(count, 3u);
  count = 5;
  // With no children there is nothing to copy, so a null array is accepted and count drops from 5
  // to 0.
  EXPECT_EQ(trm_get_children_impl(t, b, nullptr, &count), SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(TreeOps, NamesAndDataRoundTripAnyBytes) {
  uint32 t = open("n.dat");
  // 511 bytes is the longest name accepted; both create and rename refuse 512.
  std::string name511(511, 'n'), name512(512, 'n');
  // The explicit lengths keep the zero bytes, where a plain literal would end at the first one.
  std::string odd("a\0b\x80\xff", 5), blob("\0\x01\x80\xfe\xff\0", 6);
  uint32 n511 = create(t, t, name511);
  uint32 id = 0;
  EXPECT_EQ(trm_create_node_impl(t, t, name512.data(), 512, nullptr, 0, &id), INVALID_ARGUMENT);
  uint32 o = create(t, t, odd, blob);
  EXPECT_EQ(trm_set_name_impl(t, o, name512.data(), 512), INVALID_ARGUMENT);
  // The refused rename must leave the old name in place.
  EXPECT_EQ(name(t, o), odd);
  uint32 empty = create(t, t, "");
  EXPECT_EQ(trm_get_name_impl(t, empty, nullptr) == SUCCESS, false);
  char buf[TRM_NAME_SLOT];
  // A node may be created with an empty name, but reading that name back is an error, not an empty
  // string.
  EXPECT_EQ(trm_get_name_impl(t, empty, buf), TRM_ERR_NO_NAME);
  uint32 len = 2;
  // Two bytes are too few for the 6-byte blob, so the call fails and len reports the size needed.
  EXPECT_EQ(trm_get_data_impl(t, o, buf, &len), 102411);
  EXPECT_EQ(len, 6u);
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  t = open("n.dat");
  EXPECT_EQ(name(t, n511), name511);
  EXPECT_EQ(name(t, o), odd);
  EXPECT_EQ(data(t, o), blob);
  ASSERT_EQ(trm_set_name_impl(t, o, "c", 1), SUCCESS);
  // Null data of length 0 clears the node's data; reading it after the reopen succeeds with length
  // 0.
  ASSERT_EQ(trm_set_data_impl(t, o, nullptr, 0), SUCCESS);
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  t = open("n.dat");
  EXPECT_EQ(name(t, o), "c");
  EXPECT_EQ(data(t, o), "");
}

TEST_F(TreeOps, CreateMakesTheMissingFolders) {
  std::string deep = dir_.path() + "/movie/7/history.dat";
  uint32 t = 0;
  ASSERT_EQ(trm_open_tree_impl(deep.c_str(), 1, &t), SUCCESS);
  EXPECT_TRUE(sd_file_exist(deep.c_str()));
  EXPECT_EQ(trm_tree_exist_impl(deep.c_str()), 1);
  ASSERT_EQ(trm_destroy_tree_impl(deep.c_str()), SUCCESS);
  EXPECT_EQ(trm_tree_exist_impl(deep.c_str()), 0);
  // Destroying by path also ends the open tree, so its id no longer finds anything.
  EXPECT_EQ(trm_find_tree(t), nullptr);
  // Without the create flag a missing file is an error.
  EXPECT_NE(trm_open_tree_impl((dir_.path() + "/none/x.dat").c_str(), 0, &t), SUCCESS);
}

// A create whose parent link never reached the file, and a parent whose chain names a dead child:
// the parent id decides, and the mended links are saved.
TEST_F(TreeOps, LoadMendsLinksLeftBehindByAKill) {
  using tree_test::bytes_of;
  // The root's chain runs 2, 5, but 5 is dead and 6 is linked from nowhere. Node 3 names 2 as its
  // parent, while 2 lists no children. Going by the parent ids, the root must get 2 and 6, and
  // node 2 must get 3.
  dir_.write("k.dat", bytes_of(tree_test::py(
                          "write",
                          "{\"counter\": 6, \"records\": ["
                          "{\"id\": 2147483650, \"root\": 1, \"first\": 2, \"last\": 5, \"count\": 2},"
                          "{\"id\": 2, \"parent\": 2147483650, \"next\": 5, \"name\": \"61\"},"
                          "{\"valid\": 0, \"id\": 5, \"parent\": 2147483650, \"prev\": 2},"
                          "{\"id\": 6, \"parent\": 2147483650, \"name\": \"62\"},"
                          "{\"id\": 3, \"parent\": 2, \"name\": \"63\"}]}")));
  uint32 t = open("k.dat");
  EXPECT_EQ(children(t, t), (std::vector<uint32>{2, 6}));
  EXPECT_EQ(children(t, 2), (std::vector<uint32>{3}));
  EXPECT_EQ(em_get_critical_error(), SUCCESS);
  // No save is requested here: the open itself must have written the mended links.
  std::string parsed = tree_test::py("read", tree_test::hex_of(file("k.dat")));
  EXPECT_NE(parsed.find("\"first\": 2, \"last\": 6, \"count\": 2, \"root\": 1"), std::string::npos) << parsed;
}

// A counter below the ids the file holds (a damaged header, or one that wrapped) must not make the
// next id one in use: every create would fail on it for good.
TEST_F(TreeOps, CreateSkipsIdsTheFileAlreadyHolds) {
  using tree_test::bytes_of;
  dir_.write("c.dat", bytes_of(tree_test::py(
                          "write",
                          "{\"counter\": 1, \"records\": ["
                          "{\"id\": 2147483650, \"root\": 1, \"first\": 2, \"last\": 3, \"count\": 2},"
                          "{\"id\": 2, \"parent\": 2147483650, \"next\": 3, \"name\": \"61\"},"
                          "{\"id\": 3, \"parent\": 2147483650, \"prev\": 2, \"name\": \"62\"}]}")));
  uint32 t = open("c.dat");
  // Counting on from 1 would give 2 and then 3, both taken, so the first free id is 4.
  EXPECT_EQ(create(t, t, "new"), 4u);
  EXPECT_EQ(create(t, 2, "newer"), 5u);
  EXPECT_EQ(children(t, t), (std::vector<uint32>{2, 3, 4}));
  EXPECT_EQ(children(t, 2), (std::vector<uint32>{5}));
  EXPECT_EQ(name(t, 3), "b");
  ASSERT_EQ(trm_close_tree_by_id(t), SUCCESS);
  t = open("c.dat");
  // The ids go on after 5, so the corrected counter also holds across a reopen.
  EXPECT_EQ(create(t, t, "after reopening"), 6u);
  EXPECT_EQ(em_get_critical_error(), SUCCESS);
}

}  // namespace
