/*
 * Feeds failed blocks to the correct manager and checks its answers: retry, fetch from the origin,
 * or give up. The answer depends on the block's own failure history, on how many resources are
 * suspected and on whether the origin is still alive, while blame adds up per resource across
 * blocks until the resource is abandoned. The last test covers the range manager, which records
 * which resource delivered which range and so can name the suspects for a block.
 */
#include <vector>

#include "engine/data_pipe.h"
#include "engine/data/range_manager.h"
#include "support/engine_fixture.h"

namespace {

RESOURCE valid_res(uint32 type) {
  RESOURCE r{};
  init_resource_info(&r, type);
  set_resource_state(&r, RESOURCE_STATE_VALID);
  return r;
}

// Holds one correct manager and four valid resources. The manager is set up after the base fixture
// and taken down before it, so it lives entirely inside the base's lifetime.
class CorrectManagerTest : public EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    init_correct_manager(&cm_);
  }
  void TearDown() override {
    unit_correct_manager(&cm_);
    EngineDataTest::TearDown();
  }
  // Reports one failure of the block. The suspect list exists only for the call and is cleared
  // afterwards; the resources themselves stay with the test.
  int32 fail(RANGE block, std::vector<RESOURCE *> suspects) {
    LIST list;
    list_init(&list);
    for (RESOURCE *r : suspects) list_push(&list, r);
    int32 answer = correct_manager_add_error_block(&cm_, &block, &list);
    list_clear(&list);
    return answer;
  }
  CORRECT_MANAGER cm_;
  RESOURCE origin_ = valid_res(102), peer_a_ = valid_res(101), peer_b_ = valid_res(101), server_ = valid_res(103);
};

TEST_F(CorrectManagerTest, AnswersFollowFailureHistory) {
  correct_manager_set_origin_res(&cm_, &origin_);
  const RANGE b0 = {0, 16}, b1 = {16, 16}, b2 = {32, 16};
  struct Step {
    RANGE block;
    std::vector<RESOURCE *> suspects;
    int32 answer;
  };
  const std::vector<Step> steps = {
      {b0, {&peer_a_, &peer_b_}, CORRECT_SEVERAL_SUSPECTS},  // new block, two suspects
      {b1, {&origin_}, CORRECT_FROM_ORIGIN},                  // origin alone
      {b2, {&server_}, CORRECT_RETRY},                        // another single suspect: blamed
      {b2, {&server_}, CORRECT_RETRY},                        // 2nd
      {b2, {}, CORRECT_RETRY},                                // 3rd, no suspect
      {b2, {&server_}, CORRECT_RETRY},                        // 4th: state 1 -> 2, origin alive
      {b2, {&server_}, CORRECT_FROM_ORIGIN},                  // 5th: state 2
      {b2, {&server_}, CORRECT_GIVE_UP},                      // 6th
      {b2, {&server_}, CORRECT_RETRY},                        // a new history
  };
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(steps[i].answer, fail(steps[i].block, steps[i].suspects)) << "step " << i;
  EXPECT_EQ(0u, origin_._error_blocks);  // the origin is never blamed
  // Two suspects for one block leave the guilty one unknown, so neither is blamed.
  EXPECT_EQ(0u, peer_a_._error_blocks + peer_b_._error_blocks);
  // Of the seven failures of b2, one had no suspect and one gave up; the remaining five each blame
  // the server, and the fifth abandons it.
  EXPECT_EQ(5u, server_._error_blocks);  // the give-up step blames nobody
  EXPECT_EQ(int32(RESOURCE_STATE_ABANDONED), get_resource_state(&server_));

  RANGE_LIST ranges;
  range_list_init(&ranges);
  get_error_block_range_list(&cm_._error_block_list, &ranges);
  // Three blocks of 16. Giving up had dropped b2, and its next failure entered it again.
  EXPECT_EQ(48u, range_list_get_total_num(&ranges));  // b0, b1 and b2's new history, in order
  range_list_clear(&ranges);
  correct_manager_erase_error_block(&cm_, &b1);
  EXPECT_EQ(2u, list_size(&cm_._error_block_list));
}

TEST_F(CorrectManagerTest, DeadOriginKeepsStateOne) {
  set_resource_state(&origin_, RESOURCE_STATE_ABANDONED);
  correct_manager_set_origin_res(&cm_, &origin_);
  const RANGE b = {0, 16};
  // With a live origin the 5th failure would be answered with CORRECT_FROM_ORIGIN. An abandoned
  // one cannot help, so the block is retried until the 6th failure gives up.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(CORRECT_RETRY, fail(b, {&server_})) << i;
  EXPECT_EQ(CORRECT_GIVE_UP, fail(b, {&server_}));
}

TEST_F(CorrectManagerTest, PeerAbandonedAtFourthBlameServerAtFifth) {
  struct Case {
    RESOURCE res;
    uint32 abandoned_at;
  } cases[] = {{valid_res(101), 4}, {valid_res(102), 5}, {valid_res(103), 5}};
  for (Case &c : cases) {
    for (uint32 i = 1; i <= 6; ++i) {
      // A different block each time, so every failure is a first one and only the resource's blame
      // count grows.
      RANGE block = {i * 16, 16};
      fail(block, {&c.res});
      EXPECT_EQ(i >= c.abandoned_at ? int32(RESOURCE_STATE_ABANDONED) : 1, get_resource_state(&c.res))
          << c.res._resource_type << " blame " << i;
    }
    // The next case uses the same ranges and must not inherit their history.
    clear_error_block_list(&cm_);
  }
}

TEST_F(CorrectManagerTest, CannotCorrectMarksBlocksInsideRanges) {
  for (uint32 i = 0; i < 4; ++i) fail(RANGE{i * 16, 16}, {&peer_a_, &peer_b_});
  RANGE_LIST ranges;
  range_list_init(&ranges);
  // Covers 16 to 47, exactly blocks 1 and 2.
  RANGE r = {16, 32};
  range_list_add_range(&ranges, &r, nullptr, nullptr);
  set_cannot_correct_error_block_list(&cm_._error_block_list, &ranges);
  range_list_clear(&ranges);
  // Blocks 1 and 2 give up at their next failure; 0 and 3 do not.
  const int32 want[4] = {CORRECT_RETRY, CORRECT_GIVE_UP, CORRECT_GIVE_UP, CORRECT_RETRY};
  for (uint32 i = 0; i < 4; ++i) EXPECT_EQ(want[i], fail(RANGE{i * 16, 16}, {&peer_a_, &peer_b_})) << i;
}

TEST_F(CorrectManagerTest, RangeManagerKeepsOriginOnErase) {
  RANGE_MANAGER rm;
  init_range_manager(&rm);
  const RANGE whole = {0, 100};
  put_range_record(&rm, &origin_, &whole);
  put_range_record(&rm, &peer_a_, &whole);
  RANGE part = {10, 5};
  put_range_record(&rm, &peer_b_, &part);

  LIST found;
  list_init(&found);
  // Position 12 lies in both whole records and in peer b's 10 to 14, hence three resources.
  RANGE probe = {12, 1};
  get_res_from_range(&rm, &probe, &found);
  EXPECT_EQ(3u, list_size(&found));
  list_clear(&found);

  RANGE cut = {0, 50};
  // Erases 0 to 49 for everyone but the origin. Peer a keeps 50 to 99, while peer b's record lies
  // wholly inside the cut and disappears.
  range_manager_erase_range(&rm, &cut, &origin_);
  EXPECT_EQ(1, range_is_all_from_res(&rm, &origin_, &whole));
  EXPECT_EQ(0, range_is_all_from_res(&rm, &peer_a_, &whole));
  RANGE rest = {50, 50};
  EXPECT_EQ(1, range_is_all_from_res(&rm, &peer_a_, &rest));
  // An empty range counts as not delivered, even at a position the peer does hold.
  const RANGE empty = {50, 0};
  EXPECT_EQ(0, range_is_all_from_res(&rm, &peer_a_, &empty));
  EXPECT_EQ(2u, map_size(&rm._range_map));  // peer b's entry emptied and freed

  get_res_from_range(&rm, &probe, &found);
  ASSERT_EQ(1u, list_size(&found));
  EXPECT_EQ(&origin_, LIST_VALUE(LIST_BEGIN(found)));
  list_clear(&found);

  // Without a resource to keep, the origin's record goes as well and the map ends up empty.
  range_manager_erase_range(&rm, &whole, nullptr);
  EXPECT_EQ(0u, map_size(&rm._range_map));
  unit_range_manager(&rm);
}

}  // namespace
