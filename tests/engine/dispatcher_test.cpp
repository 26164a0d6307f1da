/*
 * Drives the dispatcher with recording doubles in place of pipes, connection manager and data
 * source, and compares the unit ranges handed out with values worked out by hand. A test fills the
 * wanted lists of the source, adds pipes of a given kind, speed and assigned range, runs a
 * periodic round or one pipe's request, and reads back the hand-out record and the dispatcher's
 * own lists. The source, the manager and the dispatcher are shared through the fixture, so loops
 * over cases must renew or clear them. Later parts cover download limits on a virtual clock, error
 * blocks, origin-only and VOD rounds, and seeded random states checked against general rules.
 */
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dispatch/dispatch_internal.h"
#include "engine/dispatch/dispatcher.h"
#include "engine/dispatch/download_limit.h"
#include "support/dispatch_doubles.h"
#include "platform/files/settings.h"
#include "platform/text/sd_utility.h"
#include "support/dm_doubles.h"
#include "support/engine_fixture.h"
#include "support/virtual_clock.h"

namespace {

using ds_test::add;
using ds_test::given_to;
using ds_test::Manager;
using ds_test::Pipe;
using ds_test::record;
using ds_test::text;

// Writes ranges as index+count in the order given, neither sorted nor merged, so an expected
// string also fixes the order of hand-outs. Two ranges (0, 25) and (40, 1) become "0+25 40+1"; an
// empty vector becomes the empty string, which the tests read as "given nothing".
std::string ranges(const std::vector<RANGE> &list) {
  std::string out;
  for (const RANGE &r : list) out += (out.empty() ? "" : " ") + std::to_string(r._index) + "+" + std::to_string(r._num);
  return out;
}

// Holds one dispatcher wired to a test source and a test manager, with a file of 100 units unless
// a test changes it. The dispatcher is initialised with the address of table_, so the table and
// the source behind it have to outlive it; tests change the fields of src_ afterwards and the next
// round sees them.
class DispatcherTest : public EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    // The doubles go in before the pipe function table is built and before the dispatcher is
    // initialised; a test that installs other doubles later repeats the same order.
    ds_test::install();
    build_globla_pipe_function_table();
    src_ = std::make_unique<ds_test::Source>();
    mgr_ = std::make_unique<Manager>();
    src_->file_size = 100ull * DEFAULT_DATA_UNIT_SIZE;
    table_ = src_->table();
    ds_init_dispatcher(&ds_, &table_, mgr_->cm());
  }
  void TearDown() override {
    // Read before the dispatcher is torn down, so the rounds themselves must have given back every
    // map item they took; the teardown cannot hide one left over.
    EXPECT_EQ(0u, ds_map_item_count());
    // The dispatcher goes first, while the manager and the source it points to still exist.
    ds_unit_dispatcher(&ds_);
    mgr_.reset();
    src_.reset();
    engine_links_reset();
    EngineDataTest::TearDown();
  }
  // Adds to the ordinary wanted list, which a round works on when the priority list is empty.
  void want(uint32 index, uint32 num) { add(&src_->uncomplete, index, num); }
  // Adds to the priority list; while that holds anything, rounds serve it in place of the ordinary
  // list.
  void want_first(uint32 index, uint32 num) { add(&src_->priority, index, num); }
  // Makes a working server pipe with no assigned range that can download units 0 up to the given
  // count. The default of 100 matches the fixture's file size, so such a pipe can serve all of it.
  Pipe &idle(uint32 units = 100) { return mgr_->idle(units); }

  std::unique_ptr<ds_test::Source> src_;
  std::unique_ptr<Manager> mgr_;
  DS_DATA_SOURCE table_{};
  DISPATCHER ds_{};
};

// Checks the defaults twice, in the parsed configuration and as text in the settings store,
// because the module start is expected to write missing keys back as well as use them.
TEST_F(DispatcherTest, SettingsAreStoredWithTheirDefaults) {
  const DISPATCHER_CFG *cfg = get_dispatcher_cfg_parameter();
  EXPECT_EQ(2u, cfg->_time_interval_s);
  EXPECT_EQ(1u, cfg->_min_dispatch_block_num);
  EXPECT_EQ(128u, cfg->_min_alloc_dispatch_item_num);
  EXPECT_EQ(10u, cfg->_vod_once_alloc_time);
  EXPECT_EQ(3u, cfg->_vod_first_wait_time);
  EXPECT_EQ(15u, cfg->_max_wait_time);
  const char *keys[] = {"dispatcher.dispatcher_time_interval_s", "dispatcher.min_dispatch_block_num",
                        "dispatcher.min_alloc_dispatch_item_num", "dispatcher.vod_once_alloc_time",
                        "dispatcher.vod_first_wait_time", "dispatcher.max_wait_time"};
  const int32 defaults[] = {2, 1, 128, 10, 3, 15};
  for (int i = 0; i < 6; ++i) {
    // Starts from a word that is no number, so a key that was not stored cannot pass for one that
    // was.
    char value[SETTINGS_TEXT_SIZE] = "none";
    ASSERT_EQ(SUCCESS, settings_get_str_item(keys[i], value));
    EXPECT_EQ(std::to_string(defaults[i]), value) << keys[i];
  }
}

// The module has to be stopped first: stored values are read when it starts, so a changed setting
// has no effect on a running one.
TEST_F(DispatcherTest, StoredSettingsAreReadAtModuleStart) {
  uninit_dispatcher_module();
  settings_set_int_item("dispatcher.min_dispatch_block_num", 7);
  settings_set_int_item("dispatcher.vod_once_alloc_time", 20);
  ASSERT_EQ(SUCCESS, init_dispatcher_module());
  EXPECT_EQ(7u, get_dispatcher_cfg_parameter()->_min_dispatch_block_num);
  EXPECT_EQ(20u, get_dispatcher_cfg_parameter()->_vod_once_alloc_time);
  uninit_dispatcher_module();
  // Puts 1 and 10 back and starts the module once more, so the changed values do not outlive this
  // test.
  settings_set_int_item("dispatcher.min_dispatch_block_num", 1);
  settings_set_int_item("dispatcher.vod_once_alloc_time", 10);
  ASSERT_EQ(SUCCESS, init_dispatcher_module());
}

TEST_F(DispatcherTest, ModuleRowsAndTaskManagerEntriesReachTheDispatcher) {
  // Resets the links to look at the entries they hold by default; the doubles are installed again
  // at the end, as the rest of the fixture expects them.
  engine_links_reset();
  EXPECT_EQ(&init_dispatcher_module, g_engine_links.init_dispatcher_module);
  EXPECT_EQ(&uninit_dispatcher_module, g_engine_links.uninit_dispatcher_module);
  EXPECT_EQ(&ds_start_dispatcher, g_engine_links.ds_start_dispatcher);
  EXPECT_EQ(&ds_stop_dispatcher, g_engine_links.ds_stop_dispatcher);
  ds_test::install();
}

// ---- hand-out ----

TEST_F(DispatcherTest, HandOutRules) {
  // This pipe can download units 10 to 29.
  Pipe &p = idle(0).can(10, 20);
  // Nothing to hand out counts as success: a null range and a range of zero units both return
  // true, and neither reaches the pipe.
  EXPECT_TRUE(ds_assigned_range_to_pipe(nullptr, nullptr));
  const RANGE empty{12, 0};
  EXPECT_TRUE(ds_assigned_range_to_pipe(&p.dp, &empty));
  EXPECT_TRUE(record().hand_outs.empty());
  // Units 25 to 34 overlap what the pipe has but run past 29. A range must lie wholly inside a
  // can-download list that is not empty, or it is refused.
  const RANGE outside{25, 10};
  EXPECT_FALSE(ds_assigned_range_to_pipe(&p.dp, &outside));
  // A successful hand-out to a server pipe uses up the reassign flag.
  p.dp._reassign_flag = 1;
  const RANGE inside{12, 5};
  EXPECT_TRUE(ds_assigned_range_to_pipe(&p.dp, &inside));
  EXPECT_EQ(0u, p.dp._reassign_flag);
  // The peer's can-download list is empty, which refuses nothing, so 12+5 goes through. For a peer
  // the reassign flag also travels with the change, as the recorded flag shows.
  Pipe &peer = mgr_->pipe(Manager::WORKING_PEER, P2P_PIPE);
  peer.dp._reassign_flag = 1;
  EXPECT_TRUE(ds_assigned_range_to_pipe(&peer.dp, &inside));
  ASSERT_EQ(2u, record().hand_outs.size());
  EXPECT_TRUE(record().hand_outs[1].flag);
  // A kind that fails inside the change still counts as handed out; the next round retries.
  record().failing.push_back(&p.dp);
  EXPECT_TRUE(ds_assigned_range_to_pipe(&p.dp, &inside));
}

// A pipe is left on its range when it is faster than 2048, has an assigned range, and the new one
// starts at the same unit or one after it. With 10+5 assigned at speed 4096, starts 10 and 11
// change nothing while 12 does; at 2048, or with no assigned units, even 11 is taken.
TEST_F(DispatcherTest, ShouldChangeRangeTable) {
  struct Row {
    uint32 speed, assigned_index, assigned_num, new_index;
    BOOL expect;
  } rows[] = {
      {4096, 10, 5, 11, FALSE},  // fast pipe, one unit after its start
      {2048, 10, 5, 11, TRUE},   // not faster than 2048
      {4096, 10, 5, 10, FALSE},  // same start
      {4096, 10, 5, 12, TRUE},
      {4096, 10, 0, 10, TRUE},   // no assigned range
      {0, 10, 0, 11, TRUE},
  };
  for (const Row &r : rows) {
    Pipe &p = idle().speed(r.speed).assigned(r.assigned_index, r.assigned_num);
    const RANGE range{r.new_index, 1};
    EXPECT_EQ(r.expect, ds_is_pipe_should_change_range(&p.dp, &range))
        << r.speed << " " << r.assigned_index << "+" << r.assigned_num << " -> " << r.new_index;
  }
}

// ---- no size ----

TEST_F(DispatcherTest, NoSizeGivesOneServerPipeTheOpenRange) {
  struct PipeShape {
    // Which of the manager's lists the pipe joins: the rows use 0 for working servers and 1 for
    // connecting ones, and from 2 on the pipe is made a peer pipe.
    int list;
    uint32 state;
    // Gives the pipe units 0 to 2 still to receive, which makes it the one the round has to wait
    // for.
    bool uncomplete;
  };
  struct Row {
    const char *name;
    std::vector<PipeShape> pipes;
    int receiver;  // index, -1 for none
  } rows[] = {
      {"working before connecting", {{1, PIPE_CONNECTING, false}, {0, PIPE_DOWNLOADING, false}}, 1},
      {"connecting when none works", {{1, PIPE_CONNECTING, false}, {1, PIPE_CONNECTING, false}}, 0},
      {"failed one skipped", {{0, PIPE_FAILURE, false}, {0, PIPE_DOWNLOADING, false}}, 1},
      {"none while one still receives", {{0, PIPE_DOWNLOADING, false}, {0, PIPE_DOWNLOADING, true}}, -1},
      {"peers take no part", {{2, PIPE_DOWNLOADING, false}}, -1},
  };
  for (const Row &row : rows) {
    mgr_ = std::make_unique<Manager>();
    // The old manager is destroyed by the line above, so the dispatcher must be pointed at the new
    // one before the next round.
    ds_._connect_manager = mgr_->cm();
    record().hand_outs.clear();
    src_->file_size = 0;
    std::vector<Pipe *> pipes;
    for (const PipeShape &s : row.pipes) {
      Pipe &p = mgr_->pipe(s.list, s.list >= 2 ? P2P_PIPE : HTTP_PIPE, s.state);
      if (s.uncomplete) add(&p.dp._uncomplete_ranges, 0, 3);
      pipes.push_back(&p);
    }
    ds_do_dispatch(&ds_);
    if (row.receiver < 0) {
      EXPECT_TRUE(record().hand_outs.empty()) << row.name;
      continue;
    }
    ASSERT_EQ(1u, record().hand_outs.size()) << row.name;
    EXPECT_EQ(&pipes[row.receiver]->dp, record().hand_outs[0].pipe) << row.name;
    EXPECT_EQ(0u, record().hand_outs[0].range._index);
    EXPECT_EQ(0xFFFFFFFFu, record().hand_outs[0].range._num);
  }
  // Summed over all rows: the rounds also asked for more pipes at least once.
  EXPECT_GT(record().create_pipes, 0);
}

// ---- normal periodic ----

TEST_F(DispatcherTest, IdlePipesShareTheWantedUnitsInTakingOrder) {
  want(0, 100);
  // The first flag says whether the pipe can seek, the second whether it can take a range with an
  // end. So (1, 0) is a seek-only server and (0, 1) one that cannot seek.
  Pipe &seek_only = idle().flags(1, 0);
  Pipe &stopped = idle();
  stopped.speed(0);
  Pipe &fast = idle().speed(5000);
  Pipe &peer = mgr_->pipe(Manager::WORKING_PEER, P2P_PIPE).can(0, 100).speed(100);
  ds_do_dispatch(&ds_);
  // Seek-and-bounded servers (speed 0 last), then peers, then seek-only servers.
  EXPECT_EQ("0+25", ranges(given_to(&fast.dp)));
  EXPECT_EQ("25+25", ranges(given_to(&stopped.dp)));
  EXPECT_EQ("50+25", ranges(given_to(&peer.dp)));
  EXPECT_EQ("75+25", ranges(given_to(&seek_only.dp)));
  // A normal round notes just the first unit of each piece here, not the whole piece. VOD rounds
  // note whole pieces instead.
  EXPECT_EQ("0+1 25+1 50+1 75+1", text(&ds_._overalloc_range_list));
}

// One unit shared by two pipes would give a piece of 1 / 2 = 0; the piece is held at one unit at
// least. The second pipe may get a duplicate, but it too must be a single unit.
TEST_F(DispatcherTest, OneWantedUnitIsAPieceOfOne) {
  want(40, 1);
  Pipe &a = idle();
  idle();
  ds_do_dispatch(&ds_);
  EXPECT_EQ("40+1", ranges(given_to(&a.dp)));
  for (const ds_test::HandOut &h : record().hand_outs) EXPECT_EQ(1u, h.range._num);
}

// The busy pipe counts towards the share, so a piece is 100 / 3 = 33. It goes on from the end of
// its range at unit 10 to 42, the first idle pipe takes 43 to 75, and the last gets the 24 units
// that remain.
TEST_F(DispatcherTest, BusyPipeContinuesAndIdlePipesTakeTheRest) {
  want(0, 100);
  Pipe &busy = idle().assigned(0, 10);
  Pipe &a = idle();
  Pipe &b = idle();
  ds_do_dispatch(&ds_);
  EXPECT_EQ("10+33", ranges(given_to(&busy.dp)));
  EXPECT_EQ("43+33", ranges(given_to(&a.dp)));
  EXPECT_EQ("76+24", ranges(given_to(&b.dp)));
  // The busy pipe is noted by unit 0, where its present range starts, not by unit 10, where its
  // new one does.
  EXPECT_EQ("0+1 43+1 76+1", text(&ds_._overalloc_range_list));
  EXPECT_EQ(0, ds_._head_unit);
}

// Of 20+9 and 50+3 the larger node wins, and its second half is 9 / 2 = 4 units, starting at 29 -
// 4 = 25. A node of one unit is given whole, and a pipe with nothing it can download gets nothing.
TEST_F(DispatcherTest, PartialPipesTakeTheSecondHalfOfTheirLargestNode) {
  want(0, 100);
  Pipe &gap = mgr_->pipe(Manager::WORKING_SERVER).can(20, 9).can(50, 3);
  Pipe &one = mgr_->pipe(Manager::WORKING_SERVER).can(60, 1);
  Pipe &none = mgr_->pipe(Manager::WORKING_SERVER);
  ds_do_dispatch(&ds_);
  EXPECT_EQ("25+4", ranges(given_to(&gap.dp)));
  EXPECT_EQ("60+1", ranges(given_to(&one.dp)));
  EXPECT_TRUE(given_to(&none.dp).empty());
}

// A server that cannot seek has to read from unit 0, so it gets the whole file or nothing. It gets
// it while fewer than four seeking pipes are there and no other such server is already busy.
TEST_F(DispatcherTest, IdleNoSeekServerGetsTheWholeFile) {
  struct Row {
    const char *name;
    int seek_pipes;
    bool busy_no_seek;
    bool whole;
  } rows[] = {
      {"no seek pipe at all", 0, false, true},
      {"three seek pipes", 3, false, true},
      {"four seek pipes", 4, false, false},
      {"a busy no-seek server", 1, true, false},
  };
  for (const Row &row : rows) {
    mgr_ = std::make_unique<Manager>();
    ds_._connect_manager = mgr_->cm();
    record().hand_outs.clear();
    // The source outlives the rows, so its wanted list is emptied before it is filled again.
    range_list_clear(&src_->uncomplete);
    want(0, 100);
    Pipe &ftp = idle().flags(0, 1);
    for (int i = 0; i < row.seek_pipes; ++i) idle();
    if (row.busy_no_seek) idle().flags(0, 1).assigned(90, 5);
    ds_do_dispatch(&ds_);
    EXPECT_EQ(row.whole ? "0+100" : "", ranges(given_to(&ftp.dp))) << row.name;
  }
}

TEST_F(DispatcherTest, NoSeekServerGetsTheWholeFileWhenFewUnitsAreLeftForTooFewPipes) {
  want(0, 4);
  want(10, 5);
  Pipe &ftp = idle().flags(0, 1);
  // The busy server without seek rules out the early whole-file step, so the idle one can get the
  // file just through the later check on the units left. Its range 0+2 also cuts the first wanted
  // node down to (2, 2).
  idle().flags(0, 1).assigned(0, 2);  // busy, no seek
  Pipe &seek = idle();
  ds_do_dispatch(&ds_);
  // Piece 9: (2, 2) finds the seek pipe, (10, 5) none; 9 wanted units < 2 x 5.
  EXPECT_EQ("2+2", ranges(given_to(&seek.dp)));
  EXPECT_EQ("0+100", ranges(given_to(&ftp.dp)));
}

// Three busy pipes start at unit 0 with different lengths, so that unit is held by more than one
// pipe and is listed as crowded. Six idle pipes then have to be supplied in a single round.
TEST_F(DispatcherTest, CrowdedUnitsAndTheDuplicateHandOut) {
  want(0, 100);
  Pipe &a = idle().assigned(0, 10);
  idle().assigned(0, 5);
  idle().assigned(0, 20);
  std::vector<Pipe *> spare;
  for (int i = 0; i < 6; ++i) spare.push_back(&idle());
  ds_do_dispatch(&ds_);
  EXPECT_EQ("0+1", text(&ds_._crowded_range_list));
  EXPECT_FALSE(given_to(&a.dp).empty());
  // Every idle pipe got something, none got the first piece of a shared node twice.
  for (Pipe *p : spare) EXPECT_EQ(1u, given_to(&p->dp).size());
}

// Three pipes that fetch at once whatever they are given ask, together, for the bucket's share of
// the limit: the dispatcher's rounds, every limited period of virtual time over 20 s, hand out
// that share within 5%, and nothing twice.
TEST_F(DispatcherTest, UnderADownloadLimitThePipesTogetherAreGivenTheLimit) {
  for (uint32 kbps : {100u, 1000u, 10240u}) {
    // Drops the hand-outs of the earlier limit, since the totals below are taken over the whole
    // record.
    record() = ds_test::Record{};
    const uint32 kUnits = 1u << 18;
    src_->file_size = uint64(kUnits) * DEFAULT_DATA_UNIT_SIZE;
    range_list_clear(&src_->uncomplete);
    want(0, kUnits);
    std::vector<Pipe *> pipes = {&idle(kUnits), &idle(kUnits), &idle(kUnits)};
    // Created anew for each limit, before the limit is set, so the bucket's time runs on virtual
    // time from its start.
    lumeo_test::VirtualClock clock;
    dl_set_limit(kbps * 1024);
    const int rounds = 20000 / DS_LIMITED_ROUND_MS;
    // Runs one dispatch more than there are periods: the clock stands still after the last one, so
    // the rounds span exactly 20 seconds from first to last.
    for (int round = 0; round <= rounds; ++round) {
      ds_do_dispatch(&ds_);
      for (Pipe *p : pipes) {
        // Plays the part of an instant download. The record still holds earlier rounds, so old
        // ranges are deleted again too, which changes nothing.
        for (const RANGE &r : given_to(&p->dp)) range_list_delete_range(&src_->uncomplete, &r, nullptr, nullptr);
        // Both steps are needed to make the pipe idle again: with an assigned range or ranges
        // still to receive it would count as busy, and under a limit as being behind.
        p->assigned(0, 0);
        dp_clear_uncomplete_ranges_list(&p->dp);
      }
      if (round < rounds) clock.advance(DS_LIMITED_ROUND_MS);
    }
    // The limit belongs to no fixture object, so it has to be lifted by hand before other work
    // runs.
    dl_set_limit(DL_NO_LIMIT);
    RANGE_LIST all;
    range_list_init(&all);
    uint64 units = 0;
    for (const ds_test::HandOut &h : record().hand_outs) {
      units += h.range._num;
      range_list_add_range(&all, &h.range, nullptr, nullptr);
    }
    // The list merges overlapping ranges while the sum does not, so the two agree just when no
    // unit was handed out twice. Ranges 0+4 and 2+4 would sum to 8 but merge to 6.
    EXPECT_EQ(units, range_list_get_total_num(&all)) << kbps;
    range_list_clear(&all);
    // What the bucket lets through in 20 seconds: the limit in bytes, reduced to its fill rate in
    // thousandths, then turned into units.
    const double limit_units = kbps * 1024.0 * 20 * double(DL_FILL_PER_MILLE) / 1000 / double(DEFAULT_DATA_UNIT_SIZE);
    EXPECT_NEAR(limit_units, double(units), limit_units * 0.05) << kbps;
    // The dispatcher is released while its manager still exists, then set up afresh on the new
    // one, so no list carries over to the next limit.
    ds_unit_dispatcher(&ds_);
    mgr_ = std::make_unique<Manager>();
    ds_init_dispatcher(&ds_, &table_, mgr_->cm());
  }
}

// A task's first rounds take little, while its file's size is not known, and so do rounds that
// follow a pause; what the bucket kept then goes out with the rounds after them. No second of
// those rounds may ask for more than the limit, nor may the socket limiter's measure (six rounds)
// come near it: once that measure reaches the limit the next second gets nothing.
TEST_F(DispatcherTest, UnderADownloadLimitRoundsAfterSmallOnesKeepUnderTheLimit) {
  struct Case {
    uint32 kbps;
    // Rounds that want a single unit before the full demand starts; they leave most of the
    // bucket's share unspent.
    int small_rounds;
  };
  const int per_second = 1000 / DS_LIMITED_ROUND_MS;
  // The span the socket limiter measures over, three seconds, counted in rounds.
  const int per_measure = 3 * per_second;
  for (const Case c : {Case{100, 2}, Case{1000, 2}, Case{10240, 1}, Case{10240, 2}, Case{10240, 6}}) {
    const uint32 kUnits = 1u << 18;
    src_->file_size = uint64(kUnits) * DEFAULT_DATA_UNIT_SIZE;
    Pipe &pipe = idle(kUnits);
    lumeo_test::VirtualClock clock;
    dl_set_limit(c.kbps * 1024);
    std::vector<uint64> asked;  // bytes per round
    for (int round = 0; round < c.small_rounds + 4 * per_measure; ++round) {
      // A small round wants one unit, as the bounded probe of a file of unknown size does.
      if (round <= c.small_rounds) range_list_clear(&src_->uncomplete);
      if (round < c.small_rounds) want(uint32(round), 1);
      // From this round on everything left is wanted at once. With two small rounds, units 0 and 1
      // went first and the demand now starts at unit 2.
      if (round == c.small_rounds) want(uint32(round), kUnits - uint32(round));
      // Remembers how long the record was, so that just the hand-outs of this round are added up.
      const size_t seen = record().hand_outs.size();
      ds_do_dispatch(&ds_);
      uint64 units = 0;
      for (size_t i = seen; i < record().hand_outs.size(); ++i) units += record().hand_outs[i].range._num;
      asked.push_back(units * DEFAULT_DATA_UNIT_SIZE);
      // The pipe fetched it all before the next round.
      for (const RANGE &r : given_to(&pipe.dp)) range_list_delete_range(&src_->uncomplete, &r, nullptr, nullptr);
      // The pipe must look idle and caught up at the next round, or it would hold back what the
      // bucket can give.
      pipe.assigned(0, 0);
      dp_clear_uncomplete_ranges_list(&pipe.dp);
      clock.advance(DS_LIMITED_ROUND_MS);
    }
    dl_set_limit(DL_NO_LIMIT);
    const double limit = c.kbps * 1024.0;
    // Halfway between the bucket's fill and the limit: the room the measure needs for heads.
    const double measure_room = 3 * limit * (1000 + DL_FILL_PER_MILLE) / 2000;
    // Adds the bytes of a run of rounds; the caller must keep from + rounds within the list.
    auto sum = [&](size_t from, int rounds) {
      uint64 bytes = 0;
      for (size_t i = from; i < from + size_t(rounds); ++i) bytes += asked[i];
      return double(bytes);
    };
    // Slides both windows over each possible start, so a burst that straddles two whole seconds is
    // caught as well. The bound for the longer window keeps the shorter one inside too.
    for (size_t from = 0; from + per_measure <= asked.size(); ++from) {
      EXPECT_LE(sum(from, per_second), limit) << c.kbps << " KB/s, round " << from;
      EXPECT_LE(sum(from, per_measure), measure_room) << c.kbps << " KB/s, round " << from;
    }
    record() = ds_test::Record{};
    ds_unit_dispatcher(&ds_);
    mgr_ = std::make_unique<Manager>();
    ds_init_dispatcher(&ds_, &table_, mgr_->cm());
  }
}

// Rounds come a few milliseconds early or late. A limit whose round is a whole number of units
// leaves a part of a unit after an early round; the next round must still get its own fill, or a
// unit is lost every few rounds.
TEST(DownloadLimitBucket, RoundsThatComeEarlyOrLateLoseNothingOfTheFill) {
  for (uint32 kbps : {100u, 150u, 1000u, 10240u}) {
    dl_set_limit(kbps * 1024);
    const uint32 per_round = 1u << 20;  // more than any round's share
    uint64 units = 0;
    uint32 now = 7;
    // The first call starts the bucket's clock and its result is left out, so the sum below covers
    // elapsed time alone.
    dl_take_units(now, per_round);
    const uint32 jitter[] = {0, 9, 0, 11, 0, 7, 0, 13};  // ms early, then as much late
    const int rounds = 20000 / DS_LIMITED_ROUND_MS;
    for (int round = 0; round < rounds; ++round) {
      // One shift serves two rounds: the even one comes early and the odd one late by the same
      // amount. Rounds 2 and 3 are 9 ms early and 9 ms late, so after each pair the time is back
      // on the beat and the total is an exact number of periods.
      const uint32 shift = jitter[(round / 2) % 8];
      now += DS_LIMITED_ROUND_MS + (round % 2 == 0 ? -int32(shift) : int32(shift));
      units += dl_take_units(now, per_round);
    }
    dl_set_limit(DL_NO_LIMIT);
    const double fill = kbps * 1024.0 * 20 * DL_FILL_PER_MILLE / 1000;
    // The allowance is one unit over the whole 20 seconds, not per round, so a fraction lost again
    // and again would soon exceed it.
    EXPECT_NEAR(fill, double(units * DEFAULT_DATA_UNIT_SIZE), DEFAULT_DATA_UNIT_SIZE) << kbps;
  }
}

// Under a limit what a busy pipe has asked the server for is on its way however slowly it comes
// in: the round leaves it the whole of it rather than cutting it to a piece for the idle pipes.
// A pipe that far behind also tells that the socket limiter has stopped: nobody gets more for a
// while, lest the bytes pile up.
TEST_F(DispatcherTest, UnderADownloadLimitABusyPipeKeepsWhatItAskedFor) {
  want(0, 100);
  Pipe &busy = idle().assigned(0, 80);
  // All 80 units are both assigned and still to be received, which is what makes this pipe count
  // as far behind.
  add(&busy.dp._uncomplete_ranges, 0, 80);
  Pipe &a = idle();
  Pipe &b = idle();
  lumeo_test::VirtualClock clock;
  dl_set_limit(1024 * 1024);
  // Time passes under the limit first, so the bucket has something to give and the idle pipes'
  // empty hands come from the hold.
  clock.advance(DL_BURST_MS);
  ds_do_dispatch(&ds_);
  for (Pipe *p : {&busy, &a, &b}) {
    for (const RANGE &r : given_to(&p->dp)) EXPECT_TRUE(p == &busy || r._index >= 80) << ranges(given_to(&p->dp));
  }
  // Stricter than the loop above: units 80 to 99 are wanted and nobody holds them, yet the idle
  // pipes get none of them in this round.
  EXPECT_TRUE(given_to(&a.dp).empty() && given_to(&b.dp).empty());
  // Caught up a round later, the rest goes out, once.
  range_list_clear(&busy.dp._uncomplete_ranges);
  // Must come before the assigned range is cleared, since that range says which units to take off
  // the wanted list.
  range_list_delete_range(&src_->uncomplete, &busy.dp._download_range, nullptr, nullptr);
  busy.assigned(0, 0);
  // Lets the hold run out; without this step the pipes would still be refused.
  clock.advance(DL_HOLD_MS);
  ds_do_dispatch(&ds_);
  RANGE_LIST all;
  range_list_init(&all);
  uint64 units = 0;
  // The record covers both rounds, so this also shows that none of the busy pipe's units 0 to 79
  // went out in the first one.
  for (const ds_test::HandOut &h : record().hand_outs) {
    EXPECT_GE(h.range._index, 80u);
    units += h.range._num;
    range_list_add_range(&all, &h.range, nullptr, nullptr);
  }
  EXPECT_GT(units, 0u);
  EXPECT_EQ(units, range_list_get_total_num(&all));
  range_list_clear(&all);
  dl_set_limit(DL_NO_LIMIT);
}

TEST_F(DispatcherTest, DuplicateHandOutSkipsTheFirstPieceAndEndsWithTheIdlePipes) {
  want(0, 40);
  Pipe &a = idle();
  Pipe &b = idle();
  std::vector<Pipe *> spare;
  for (int i = 0; i < 2; ++i) spare.push_back(&idle());
  ds_do_dispatch(&ds_);
  // 4 idle pipes over 40 units: 10 each, nothing left for duplicates.
  EXPECT_EQ("0+10", ranges(given_to(&a.dp)));
  EXPECT_EQ("10+10", ranges(given_to(&b.dp)));
  EXPECT_EQ(4u, record().hand_outs.size());

  // One busy pipe holds everything: the spare pipes duplicate past its first piece.
  mgr_ = std::make_unique<Manager>();
  ds_._connect_manager = mgr_->cm();
  record().hand_outs.clear();
  Pipe &holder = idle().assigned(0, 40);
  Pipe &x = idle();
  Pipe &y = idle();
  ds_do_dispatch(&ds_);
  // The holder's range reaches to the end of the wanted list, so there is nothing for it to go on
  // with.
  EXPECT_TRUE(given_to(&holder.dp).empty());
  // The piece counts all three pipes, the holder included. The first piece (1, 13) is passed over,
  // so the idle pipes start at 1 + 13 = 14 and 14 + 13 = 27.
  ASSERT_EQ(1u, given_to(&x.dp).size());
  ASSERT_EQ(1u, given_to(&y.dp).size());
  // Handed out: unit 0. Source: the pipe's 40 units less unit 0 = (1, 39); piece 39 / 3 = 13.
  EXPECT_EQ(14u, given_to(&x.dp)[0]._index);
  EXPECT_EQ(27u, given_to(&y.dp)[0]._index);
}

// ---- error blocks ----

struct Block {
  ERROR_BLOCK block{};
  explicit Block(uint32 index, uint32 num, uint32 state) {
    block._range = RANGE{index, num};
    block._state = state;
    list_init(&block._suspects);
  }
  ~Block() { list_clear(&block._suspects); }
};

// A block marked for the origin may go to a pipe of an origin resource and to no other. Both
// origin pipes could take 30+4; the idle seek-only one is chosen over the busy one that can do
// more.
TEST_F(DispatcherTest, OriginBlocksGoToOriginPipesInClassOrder) {
  want(0, 100);
  Block blk(30, 4, ERROR_BLOCK_FROM_ORIGIN);
  list_push(&src_->errors, &blk.block);
  src_->has_errors = TRUE;
  Pipe &other = idle();
  Pipe &busy_origin = idle().assigned(0, 10);
  Pipe &seek_only_origin = idle().flags(1, 0);
  src_->origin = {&busy_origin.res, &seek_only_origin.res};
  ds_do_dispatch(&ds_);
  // Idle seek-only comes before the busy classes.
  EXPECT_EQ("30+4", ranges(given_to(&seek_only_origin.dp)));
  // The block is also kept as the pipe's reserved range, which later rounds use to let the pipe
  // finish it undisturbed.
  EXPECT_EQ(30u, seek_only_origin.dp._reserve_range._index);
  EXPECT_EQ(4u, seek_only_origin.dp._reserve_range._num);
  // Two ranges overlap when each starts before the other ends; here the block covers units 30 to
  // 33.
  for (const RANGE &r : given_to(&other.dp)) EXPECT_FALSE(r._index < 34 && r._index + r._num > 30);
}

// Three pipes could be asked for 30+4: one is a suspect, one is still fetching a reserved range,
// and the third can download units 28 to 37, which hold the whole block.
TEST_F(DispatcherTest, OtherBlocksAvoidSuspectsAndReservedPipes) {
  want(0, 100);
  Block blk(30, 4, ERROR_BLOCK_ONE_SUSPECT);
  list_push(&src_->errors, &blk.block);
  src_->has_errors = TRUE;
  Pipe &suspect = idle();
  Pipe &reserved = idle().assigned(60, 2);
  reserved.dp._reserve_range = RANGE{60, 5};
  Pipe &partial = mgr_->pipe(Manager::WORKING_SERVER).can(28, 10);
  list_push(&blk.block._suspects, &suspect.res);
  ds_do_dispatch(&ds_);
  EXPECT_EQ("30+4", ranges(given_to(&partial.dp)));
  // The reserved pipe keeps its range while it holds the assigned one: (62, 3) follows its end.
  EXPECT_EQ("62+3", ranges(given_to(&reserved.dp)));
  EXPECT_EQ(60u, reserved.dp._reserve_range._index);
  for (const RANGE &r : given_to(&suspect.dp)) EXPECT_FALSE(r._index < 34 && r._index + r._num > 30);
}

// The reserved range covers units 40 to 51 and the assigned one 50 to 59. The assigned range
// sticks out at the end, so the reservation no longer applies and its count is set to 0.
TEST_F(DispatcherTest, ReservedRangeIsDroppedWhenItNoLongerHoldsTheAssignedRange) {
  want(0, 100);
  Pipe &p = idle().assigned(50, 10);
  p.dp._reserve_range = RANGE{40, 12};
  ds_do_dispatch(&ds_);
  EXPECT_EQ(0u, p.dp._reserve_range._num);
}

// Every pipe is a suspect, so the block cannot be placed. With no reserved pipe it is given up,
// shown by an error count of 6; with one at work the count stays 0, and the block waits for a
// later round.
TEST_F(DispatcherTest, UnplacedBlocksAreGivenUpOnlyWhenNothingWasReservedOrHandled) {
  for (bool with_reserved : {false, true}) {
    mgr_ = std::make_unique<Manager>();
    ds_._connect_manager = mgr_->cm();
    want(0, 100);
    Block blk(30, 4, ERROR_BLOCK_ONE_SUSPECT);
    list_init(&src_->errors);
    list_push(&src_->errors, &blk.block);
    src_->has_errors = TRUE;
    Pipe &only = idle();
    list_push(&blk.block._suspects, &only.res);
    if (with_reserved) {
      Pipe &r = idle().assigned(60, 2);
      list_push(&blk.block._suspects, &r.res);
      r.dp._reserve_range = RANGE{60, 5};
    }
    ds_do_dispatch(&ds_);
    EXPECT_EQ(with_reserved ? 0u : 6u, blk.block._error_count) << with_reserved;
    // The list points at a block local to this pass, so it is emptied before that block goes out
    // of scope.
    list_clear(&src_->errors);
  }
}

// ---- origin ----

TEST_F(DispatcherTest, OriginRoundUsesOnlyOriginServerPipesAndSampleUnitsFirst) {
  src_->only_origin = TRUE;
  want(0, 100);
  want_first(0, 2);
  want_first(20, 2);
  want_first(59, 3);
  Pipe &o1 = idle();
  Pipe &o2 = idle();
  Pipe &o3 = idle();
  Pipe &other = idle();
  Pipe &peer = mgr_->pipe(Manager::WORKING_PEER, P2P_PIPE).can(0, 100);
  src_->origin = {&o1.res, &o2.res, &o3.res, &peer.res};
  ds_do_dispatch(&ds_);
  EXPECT_EQ("0+2", ranges(given_to(&o1.dp)));
  EXPECT_EQ("20+2", ranges(given_to(&o2.dp)));
  EXPECT_EQ("59+2", ranges(given_to(&o3.dp)));
  EXPECT_TRUE(given_to(&other.dp).empty());
  EXPECT_TRUE(given_to(&peer.dp).empty());
}

// In an origin round the server without seek takes the whole file even though a seeking origin
// pipe is free, and that pipe is then given nothing.
TEST_F(DispatcherTest, OriginNoSeekPipeTakesTheWholeFile) {
  src_->only_origin = TRUE;
  want(0, 100);
  Pipe &ftp = idle().flags(0, 1);
  Pipe &seek = idle();
  src_->origin = {&ftp.res, &seek.res};
  ds_do_dispatch(&ds_);
  EXPECT_EQ("0+100", ranges(given_to(&ftp.dp)));
  EXPECT_TRUE(given_to(&seek.dp).empty());
}

TEST_F(DispatcherTest, OriginRoundOfARealDataManagerSendsTheContentIdSamplesFirst) {
  dm_test::install();
  ds_test::install();
  build_globla_pipe_function_table();
  DATA_MANAGER dm;
  ASSERT_EQ(SUCCESS, dm_init_data_manager(&dm, nullptr));
  // A second, different size turns the data manager to the origin alone.
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, 2000000));
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, 1000000));
  ASSERT_TRUE(dm_only_use_origin(&dm));
  DS_DATA_SOURCE source{};
  dm_get_dispatcher_data_info(&dm, &source);
  // A second dispatcher, local to this test, reads its data from the real data manager through its
  // own table; the fixture's one is not used.
  DISPATCHER ds{};
  ds_init_dispatcher(&ds, &source, mgr_->cm());
  std::vector<Pipe *> origin;
  // A file of 1,000,000 bytes has units 0 to 61, hence 62 units per pipe.
  for (int i = 0; i < 4; ++i) origin.push_back(&idle(62));
  Pipe &other = idle(62);
  Pipe &peer = mgr_->pipe(Manager::WORKING_PEER, P2P_PIPE).can(0, 62);
  dm_set_origin_resource(&dm, &origin[0]->res);
  // The data manager is given a single origin resource, so all four pipes are put on it; a pipe's
  // resource decides whether it belongs to the origin.
  for (Pipe *p : origin) p->dp._res = &origin[0]->res;
  peer.dp._res = &origin[0]->res;  // a peer pipe takes no part even on the origin
  ds_do_dispatch(&ds);
  EXPECT_TRUE(given_to(&other.dp).empty());
  EXPECT_TRUE(given_to(&peer.dp).empty());
  std::vector<RANGE> first;
  for (const ds_test::HandOut &h : record().hand_outs) first.push_back(h.range);
  // The samples of 1,000,000 bytes (0-1, 20-21, 59-61) alone, the earlier size's dropped: seven
  // priority units in pieces of 7 / 4 = 1, to the four origin pipes.
  EXPECT_EQ("0+1 1+1 20+1 21+1", ranges(first));
  // These objects are local, so the fixture's teardown does not reach them: the dispatcher is
  // released first, then the data manager's parts.
  ds_unit_dispatcher(&ds);
  unit_correct_manager(&dm._correct_manager);
  unit_range_manager(&dm._range_manager);
  range_list_clear(&dm._cid_range_list);
  unit_file_info(&dm._file_info);
}

// ---- VOD periodic ----

TEST_F(DispatcherTest, VodPiecesAreLimitedBySpeed) {
  src_->vod = TRUE;
  want(0, 100);
  Pipe &fast = idle().speed(100 * 1024);
  Pipe &still = idle().speed(0);
  ds_do_dispatch(&ds_);
  // 100 KB/s x 10 s = 62 units; speed 0 still takes one unit.
  EXPECT_EQ("0+50", ranges(given_to(&fast.dp)));
  EXPECT_EQ("50+1", ranges(given_to(&still.dp)));

  // With 1000 units wanted the even share is far above 62, so now the speed sets the size.
  src_->file_size = 1000ull * DEFAULT_DATA_UNIT_SIZE;
  range_list_clear(&src_->uncomplete);
  want(0, 1000);
  record().hand_outs.clear();
  ds_do_dispatch(&ds_);
  EXPECT_EQ(62u, given_to(&fast.dp).at(0)._num);
}

// The limit is the longest wait of 15 seconds: a stamp 15001 ms old drops the busy pipe from the
// round, while one exactly 15000 ms old still counts. The dropped pipe is missing from the total
// and from the first units as well.
TEST_F(DispatcherTest, VodLeavesOutBusyPipesWithAnOldTransferStamp) {
  lumeo_test::VirtualClock clock(100000);
  src_->vod = TRUE;
  want(0, 100);
  Pipe &stale = idle().assigned(0, 10).speed(100000);
  stale.dp._transfer_stamp = 100000 - 15001;
  Pipe &fresh = idle().assigned(20, 10).speed(100000);
  fresh.dp._transfer_stamp = 100000 - 15000;
  ds_do_dispatch(&ds_);
  EXPECT_TRUE(given_to(&stale.dp).empty());
  EXPECT_FALSE(given_to(&fresh.dp).empty());
  EXPECT_EQ(1u, ds_._pipe_total);
  EXPECT_EQ("20+1", text(&ds_._vod_first_range_list).substr(0, 4));
}

// A single CDN pipe is sent for the first wanted unit, 5, unless it is already fetching it. Ranges
// 4+3 and 5+3 contain unit 5, so nothing changes; 9+3 does not, so the pipe is moved to 5+1.
TEST_F(DispatcherTest, VodSingleCdnPipeTakesTheFirstWantedUnit) {
  src_->vod = TRUE;
  want_first(5, 10);
  struct Row {
    uint32 speed, assigned_index, assigned_num;
    bool given;
  } rows[] = {{0, 0, 0, true}, {4096, 4, 3, false}, {4096, 5, 3, false}, {4096, 9, 3, true}};
  for (const Row &row : rows) {
    mgr_ = std::make_unique<Manager>();
    ds_._connect_manager = mgr_->cm();
    record().hand_outs.clear();
    Pipe &cdn = mgr_->pipe(Manager::CDN, P2P_PIPE).can(0, 100).speed(row.speed).assigned(row.assigned_index, row.assigned_num);
    ds_do_dispatch(&ds_);
    if (!row.given) {
      EXPECT_TRUE(given_to(&cdn.dp).empty()) << row.assigned_index << " " << ranges(given_to(&cdn.dp));
      continue;
    }
    ASSERT_EQ(1u, record().hand_outs.size());
    EXPECT_EQ("5+1", ranges(given_to(&cdn.dp)));
    // The reassign flag goes along, so the pipe is told to drop its present range for this unit.
    EXPECT_TRUE(record().hand_outs[0].flag);
  }
}

TEST_F(DispatcherTest, VodListsAndHeadTime) {
  lumeo_test::VirtualClock clock(200000);
  src_->vod = TRUE;
  want(0, 100);
  Pipe &busy = idle().assigned(0, 10).speed(100000);
  busy.dp._transfer_stamp = 195000;
  Pipe &a = idle().speed(100000);
  ds_do_dispatch(&ds_);
  EXPECT_EQ(0, ds_._head_unit);
  // The head is already being fetched by the busy pipe, so its time is that pipe's last transfer
  // stamp, 195000, not the current 200000.
  EXPECT_EQ(195000, ds_._head_time_ms);
  // Holds the first unit of the busy pipe's range and of the piece given to the idle pipe.
  EXPECT_EQ("0+1 " + std::to_string(given_to(&a.dp).at(0)._index) + "+1", text(&ds_._vod_first_range_list));
  RANGE_LIST expect;
  range_list_init(&expect);
  // Merges all hand-outs to show that a VOD round notes whole pieces as handed out, where a normal
  // round notes first units alone.
  for (const ds_test::HandOut &h : record().hand_outs) range_list_add_range(&expect, &h.range, nullptr, nullptr);
  EXPECT_EQ(text(&expect), text(&ds_._overalloc_range_list));
  range_list_clear(&expect);
}

// The one idle pipe cannot seek and the seeking pipe is busy, so there are no idle seeking pipes
// to divide the units by. The round must still reach the step that gives the whole file.
TEST_F(DispatcherTest, VodRoundWithoutIdlePipesDoesNotDivideByZero) {
  src_->vod = TRUE;
  want(0, 100);
  idle().assigned(0, 10).speed(100000);
  Pipe &ftp = idle().flags(0, 1);
  idle().flags(0, 1).assigned(90, 5);  // busy no-seek: the early whole-file step is off
  ds_do_dispatch(&ds_);
  EXPECT_EQ("0+100", ranges(given_to(&ftp.dp)));
}

// ---- per pipe, normal ----

TEST_F(DispatcherTest, PerPipeNothingWithoutSizeForFailedOrNoSeekOrBoundedHolders) {
  want(0, 100);
  // Marks the head at unit 0 as already handed out, so the pipes are not refused or served because
  // of the head rule.
  ds_._head_unit = 0;
  Pipe &failed = idle();
  failed.dp._pipe_state = PIPE_FAILURE;
  Pipe &no_seek = idle().flags(0, 1);
  // This pipe takes ranges with an end and still holds one, so it has to finish 10+5 before it can
  // ask for more.
  Pipe &holder = idle().assigned(10, 5);
  for (Pipe *p : {&failed, &no_seek, &holder}) ds_dispatch_at_pipe(&ds_, &p->dp);
  // Cleared after the first three requests, so the last pipe, which could otherwise be served, is
  // refused for the missing size alone.
  src_->file_size = 0;
  Pipe &fine = idle();
  ds_dispatch_at_pipe(&ds_, &fine.dp);
  EXPECT_TRUE(record().hand_outs.empty());
}

// The pipe reads 10 to 19 with no end set, so its connection goes on at unit 20. It may go on into
// a node that starts at 20 or one unit later, at the price of reading unit 20 again; a node at 22
// is too far.
TEST_F(DispatcherTest, PerPipeUnboundedPipeContinuesIntoTheNextNode) {
  struct Row {
    uint32 node_start;
    const char *expect;
  } rows[] = {{20, "20+10"}, {21, "20+10"}, {22, ""}};
  for (const Row &row : rows) {
    range_list_clear(&src_->uncomplete);
    // The node ends at unit 30 in each row, so just the gap in front of it changes.
    want(row.node_start, 30 - row.node_start);
    record().hand_outs.clear();
    Pipe &p = mgr_->pipe(Manager::WORKING_SERVER).flags(1, 0).assigned(10, 10);
    // With the head set to the node's start the head rule has nothing to give, which leaves the
    // continuation to be tested.
    ds_._head_unit = int32(row.node_start);
    ds_dispatch_at_pipe(&ds_, &p.dp);
    if (*row.expect) {
      EXPECT_EQ(row.expect, ranges(given_to(&p.dp))) << row.node_start;
    } else {
      // No continuation and an empty can-download list: nothing.
      EXPECT_TRUE(given_to(&p.dp).empty()) << row.node_start;
    }
  }
}

// Shows the order of the rules for a single pipe: the first wanted node whole, then the second
// half of the largest node, then a random unit. The hand-out double leaves the pipe idle, so the
// same pipe can ask again each time.
TEST_F(DispatcherTest, PerPipeHeadRuleSecondHalfAndRandomUnit) {
  want(10, 20);
  want(50, 6);
  Pipe &p = idle();
  ds_dispatch_at_pipe(&ds_, &p.dp);
  EXPECT_EQ("10+20", ranges(given_to(&p.dp)));
  EXPECT_EQ(10, ds_._head_unit);

  record().hand_outs.clear();
  ds_dispatch_at_pipe(&ds_, &p.dp);
  EXPECT_EQ("20+10", ranges(given_to(&p.dp)));  // largest node's second half
  // The head's hand-out is remembered in the head unit and not in this list, so just the second
  // piece's first unit shows up.
  EXPECT_EQ("20+1", text(&ds_._overalloc_range_list));

  // Everything handed out: one seeded random unit of the handed-out units less the crowded.
  range_list_clear(&ds_._overalloc_range_list);
  add(&ds_._overalloc_range_list, 10, 20);
  add(&ds_._overalloc_range_list, 50, 6);
  add(&ds_._crowded_range_list, 10, 20);
  for (unsigned seed : {1u, 7u, 42u}) {
    record().hand_outs.clear();
    sd_srand(seed);
    ds_dispatch_at_pipe(&ds_, &p.dp);
    ASSERT_EQ(1u, given_to(&p.dp).size());
    const RANGE r = given_to(&p.dp)[0];
    EXPECT_EQ(1u, r._num);
    // Units 10 to 29 are crowded, which leaves 50 to 55 to pick from, whatever the seed.
    EXPECT_TRUE(r._index >= 50 && r._index < 56) << r._index;
  }
  EXPECT_EQ("10+20 50+6", text(&ds_._overalloc_range_list));  // random units are not recorded

  // Crowded everywhere: nothing to pick, nothing handed out.
  add(&ds_._crowded_range_list, 50, 6);
  record().hand_outs.clear();
  ds_dispatch_at_pipe(&ds_, &p.dp);
  EXPECT_TRUE(record().hand_outs.empty());
}

TEST_F(DispatcherTest, PerPipeStopsWhenErrorBlocksCoverTheWantedList) {
  // The wanted list and the error block are the same four units. Once the block is taken off
  // nothing is left, so the pipe gets nothing although it is no suspect.
  want(30, 4);
  Block blk(30, 4, ERROR_BLOCK_ONE_SUSPECT);
  list_push(&src_->errors, &blk.block);
  src_->has_errors = TRUE;
  Pipe &p = idle();
  ds_dispatch_at_pipe(&ds_, &p.dp);
  EXPECT_TRUE(record().hand_outs.empty());
}

// A pipe asking alone, in either kind of round, never takes back a failed block from its suspect
// nor a block due from the origin on another resource; other pipes still may.
TEST_F(DispatcherTest, PerPipeLeavesAFailedBlockToThePipesItMayGoTo) {
  struct Row {
    BOOL vod;
    uint32 state;
    // The last flag tells whether the hand-out may overlap the block. An origin pipe gets a block
    // due from the origin even when it is also a suspect.
    bool suspect, origin, takes_block;
  } rows[] = {
      {FALSE, ERROR_BLOCK_ONE_SUSPECT, true, false, false},  {TRUE, ERROR_BLOCK_ONE_SUSPECT, true, false, false},
      {FALSE, ERROR_BLOCK_ONE_SUSPECT, false, false, true},  {TRUE, ERROR_BLOCK_ONE_SUSPECT, false, false, true},
      {FALSE, ERROR_BLOCK_FROM_ORIGIN, false, false, false}, {TRUE, ERROR_BLOCK_FROM_ORIGIN, false, false, false},
      {FALSE, ERROR_BLOCK_FROM_ORIGIN, true, true, true},    {TRUE, ERROR_BLOCK_FROM_ORIGIN, true, true, true},
  };
  // The block covers 30 to 33 of the wanted 30 to 39, so a pipe barred from it can still be given
  // something from 34 on; that is why an empty result fails in each row.
  want(30, 10);
  for (const Row &row : rows) {
    const std::string what = std::string(row.vod ? "vod" : "normal") + " state " + std::to_string(row.state) +
                             (row.suspect ? " suspect" : "") + (row.origin ? " origin" : "");
    src_->vod = row.vod;
    // The head and both lists would otherwise remember the previous row's hand-outs and steer this
    // pipe to other units.
    ds_clear_head(&ds_);
    range_list_clear(&ds_._overalloc_range_list);
    range_list_clear(&ds_._vod_first_range_list);
    record().hand_outs.clear();
    Block blk(30, 4, row.state);
    list_init(&src_->errors);
    list_push(&src_->errors, &blk.block);
    src_->has_errors = TRUE;
    Pipe &p = idle();
    if (row.suspect) list_push(&blk.block._suspects, &p.res);
    src_->origin.clear();
    if (row.origin) src_->origin.push_back(&p.res);
    ds_dispatch_at_pipe(&ds_, &p.dp);
    const std::vector<RANGE> given = given_to(&p.dp);
    ASSERT_FALSE(given.empty()) << what;
    bool block_given = false;
    for (const RANGE &r : given) block_given = block_given || (r._index < 34 && r._index + r._num > 30);
    EXPECT_EQ(row.takes_block, block_given) << what << ": " << ranges(given);
    list_clear(&src_->errors);
  }
}

// ---- per pipe, VOD ----

TEST_F(DispatcherTest, PerPipeVodStrongPipeOnPriorityList) {
  src_->vod = TRUE;
  struct Row {
    uint32 num;
    const char *expect;
  } rows[] = {{10, "5+5"}, {4, "5+2"}, {3, "5+1"}, {1, "5+1"}};
  for (const Row &row : rows) {
    range_list_clear(&src_->priority);
    want_first(5, row.num);
    record().hand_outs.clear();
    Pipe &p = idle().speed(1000);
    ds_dispatch_at_pipe(&ds_, &p.dp);
    EXPECT_EQ(row.expect, ranges(given_to(&p.dp))) << row.num;
  }
  EXPECT_EQ("5+1", text(&ds_._vod_first_range_list));
}

// The steps build on one another: just the record of hand-outs is cleared in between, while the
// dispatcher keeps what it has already given.
TEST_F(DispatcherTest, PerPipeVodSpeedLimitsAndSlowPipes) {
  lumeo_test::VirtualClock clock(500000);
  src_->vod = TRUE;
  src_->file_size = 1000ull * DEFAULT_DATA_UNIT_SIZE;
  want(0, 1000);
  Pipe &fast = mgr_->pipe(Manager::WORKING_PEER, P2P_PIPE).can(0, 1000);
  // A pipe asking alone is judged by a freshly measured speed, so the double's value counts, not
  // one set on the pipe.
  record().refreshed_speed = 100 * 1024;
  ds_dispatch_at_pipe(&ds_, &fast.dp);
  EXPECT_EQ("0+62", ranges(given_to(&fast.dp)));  // head, speed-limited
  EXPECT_EQ(0, ds_._head_unit);

  record().hand_outs.clear();
  ds_dispatch_at_pipe(&ds_, &fast.dp);
  // The head 0+62 is out, so the next piece starts right behind it.
  EXPECT_EQ("62+62", ranges(given_to(&fast.dp)));

  // A slow peer takes from the end of the node.
  record().refreshed_speed = 1000;
  // At 1000 B/s ten seconds do not fill a unit, so the piece is the minimum of one, taken from the
  // far end where it does not hold up the units needed soon.
  Pipe &slow = mgr_->pipe(Manager::WORKING_PEER, P2P_PIPE).can(0, 1000);
  record().hand_outs.clear();
  ds_dispatch_at_pipe(&ds_, &slow.dp);
  EXPECT_EQ("999+1", ranges(given_to(&slow.dp)));

  // A strong pipe at 2048 B/s or less counts 4096: 2 units.
  record().refreshed_speed = 2048;
  // Units 0 to 123 went out in the first two steps, so this server pipe starts at 124.
  Pipe &server = idle(1000);
  record().hand_outs.clear();
  ds_dispatch_at_pipe(&ds_, &server.dp);
  EXPECT_EQ("124+2", ranges(given_to(&server.dp)));

  // The head goes out again after interval x 3 seconds.
  record().refreshed_speed = 100 * 1024;
  // The interval is 2 seconds, so the head is due again after 6000 ms; 6001 is just past it.
  clock.advance(6001);
  record().hand_outs.clear();
  ds_dispatch_at_pipe(&ds_, &fast.dp);
  EXPECT_EQ("0+62", ranges(given_to(&fast.dp)));
}

TEST_F(DispatcherTest, PerPipeVodDuplicatesLandInTheDuplicateList) {
  lumeo_test::VirtualClock clock(500000);
  src_->vod = TRUE;
  want(0, 4);
  record().refreshed_speed = 4096;
  // Everything handed out and crowded: a duplicate of the first first unit, or nothing without one.
  for (bool first_units : {true, false}) {
    // The head is marked as sent at the clock's present time, so it is not yet due again and
    // cannot hide the duplicate rule.
    ds_._head_unit = 0;
    ds_._head_time_ms = 500000;
    range_list_clear(&ds_._vod_dup_range_list);
    range_list_clear(&ds_._vod_first_range_list);
    add(&ds_._overalloc_range_list, 0, 4);
    add(&ds_._crowded_range_list, 0, 4);
    if (first_units) add(&ds_._vod_first_range_list, 2, 1);
    record().hand_outs.clear();
    Pipe &p = mgr_->pipe(Manager::WORKING_PEER, P2P_PIPE).can(0, 100);
    ds_dispatch_at_pipe(&ds_, &p.dp);
    EXPECT_EQ(first_units ? "2+1" : "", ranges(given_to(&p.dp)));
    EXPECT_EQ(first_units ? "2+1" : "", text(&ds_._vod_dup_range_list));
  }
}

// ---- invariants over seeded random states ----

struct RandomState {
  std::mt19937 rng;
  explicit RandomState(uint32 seed) : rng(seed) {}
  // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would divide by zero.
  uint32 below(uint32 n) { return n ? uint32(rng() % n) : 0; }
  // True about once in the given number of calls.
  bool coin(uint32 in = 2) { return below(in) == 0; }
  // Adds the given number of ranges, which may overlap and merge. For 100 units and 3 ranges each
  // is 1 to 100 / 4 = 25 units long.
  void fragments(RANGE_LIST *list, uint32 units, uint32 count) {
    for (uint32 i = 0; i < count; ++i) add(list, below(units), 1 + below(std::max(1u, units / (count + 1))));
    // Cuts off what runs past the end of the file: a range of 25 units from 99 keeps just unit 99.
    // The count stops at the largest 32-bit value, so the end does not wrap.
    const RANGE beyond{units, 0xFFFFFFFFu - units};
    range_list_delete_range(list, &beyond, nullptr, nullptr);
  }
};

// Builds random but repeatable states and checks rules that hold for any hand-out, rather than
// exact ranges. The blocks and reserved ranges are kept aside because they may be handed out
// although the wanted list does not hold them.
class DispatcherInvariantTest : public DispatcherTest {
 protected:
  // Held by pointer, so a block stays at its address when the vector grows; the source's error
  // list points straight at it.
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<RANGE> reserved_;  // reserved ranges are error blocks being fetched again

  void build(RandomState &r, uint32 units, uint32 wanted_fragments) {
    // Takes less than one unit off the end, so the last unit may be partial but holds at least one
    // byte and the unit count stays the same.
    src_->file_size = uint64(units) * DEFAULT_DATA_UNIT_SIZE - r.below(DEFAULT_DATA_UNIT_SIZE);
    src_->vod = r.coin();
    src_->only_origin = r.coin(5);
    range_list_clear(&src_->priority);
    range_list_clear(&src_->uncomplete);
    if (!r.coin(8)) r.fragments(&src_->uncomplete, units, wanted_fragments);
    if (r.coin(3)) r.fragments(&src_->priority, units, 3);
    const uint32 pipes = r.below(24);
    for (uint32 i = 0; i < pipes; ++i) {
      const int list = int(r.below(5));
      const uint32 states[] = {PIPE_DOWNLOADING, PIPE_DOWNLOADING, PIPE_DOWNLOADING, PIPE_CONNECTING, PIPE_CHOKED, PIPE_FAILURE};
      Pipe &p = mgr_->pipe(list, list >= 2 && r.coin() ? P2P_PIPE : HTTP_PIPE, states[r.below(6)]);
      p.flags(r.coin(4) ? 0 : 1, r.coin(3) ? 0 : 1);
      const uint32 speeds[] = {0, 1000, 2048, 4096, 100 * 1024, 10u << 20};
      p.speed(speeds[r.below(6)]);
      // A quarter of the pipes have no stamp; the others are up to 30 seconds old, on both sides
      // of the 15-second wait.
      p.dp._transfer_stamp = r.coin(4) ? -1 : int32(1000000 - r.below(30000));
      switch (r.below(4)) {
        case 0: break;  // empty: refuses nothing
        case 1: p.can(0, units); break;
        default: r.fragments(&p.dp._can_download_ranges, units, 1 + r.below(6));
      }
      if (r.coin()) r.fragments(&p.dp._uncomplete_ranges, units, 2);
      if (r.coin()) {
        const uint32 at = r.below(units);
        // One range in twenty is open-ended; its count is chosen so that start plus count still
        // fits in 32 bits.
        p.assigned(at, r.coin(20) ? 0xFFFFFFFFu - at : 1 + r.below(64));
      }
      if (r.coin(4)) {
        p.dp._reserve_range = RANGE{r.below(units), 1 + r.below(16)};
        reserved_.push_back(p.dp._reserve_range);
      }
      if (r.coin(3)) src_->origin.push_back(&p.res);
    }
    // Empties the list before new blocks are linked in. The error flag below is drawn apart from
    // the list, so the two need not agree.
    list_clear(&src_->errors);
    src_->has_errors = r.coin();
    for (uint32 b = r.below(5); b > 0; --b) {
      blocks_.push_back(std::make_unique<Block>(r.below(units), 1 + r.below(8), r.below(3)));
      if (!mgr_->pipes.empty() && r.coin()) {
        list_push(&blocks_.back()->block._suspects, &mgr_->pipes[r.below(uint32(mgr_->pipes.size()))]->res);
      }
      list_push(&src_->errors, &blocks_.back()->block);
    }
  }

  // What the round works on: the priority ranges when there are any, else the uncomplete ones.
  void wanted(RANGE_LIST *out) {
    range_list_cp_range_list(src_->priority._node_size ? &src_->priority : &src_->uncomplete, out);
  }

  // Checks each recorded hand-out against the data wanted when the round ran. Whole-file hand-outs
  // and those touching an error block or a reserved range are let through, after the test that the
  // pipe can download them.
  void check(const char *what, uint32 units, bool per_pipe) {
    RANGE_LIST allowed, blocks;
    range_list_init(&allowed);
    range_list_init(&blocks);
    wanted(&allowed);
    for (auto &b : blocks_) range_list_add_range(&blocks, &b->block._range, nullptr, nullptr);
    for (const RANGE &r : reserved_) range_list_add_range(&blocks, &r, nullptr, nullptr);
    for (const ds_test::HandOut &h : record().hand_outs) {
      const RANGE &r = h.range;
      SCOPED_TRACE(std::string(what) + " " + std::to_string(r._index) + "+" + std::to_string(r._num));
      if (r._num == 0) {
        EXPECT_EQ(P2P_PIPE, h.pipe->_data_pipe_type);  // an idle peer told to drop its requests
        continue;
      }
      // An empty can-download list refuses nothing, so it is not held against the pipe.
      if (range_list_size(&h.pipe->_can_download_ranges) != 0) {
        EXPECT_TRUE(range_list_is_include(&h.pipe->_can_download_ranges, &r));
      }
      const bool whole = r._index == 0 && r._num == units;
      const bool open = r._index == 0 && r._num == 0xFFFFFFFFu && src_->file_size == 0;
      const bool block = range_list_is_include(&blocks, &r) || range_list_is_relevant(&blocks, &r);
      if (whole || open || block) continue;
      RANGE within = r;
      // The per-pipe continuation may start one unit before the next wanted node.
      if (per_pipe && !range_list_is_include(&allowed, &within) && within._num > 1) {
        // For a node 21+9 the continuation may be 20+10; with its first unit dropped it is 21+9
        // and has to lie inside the wanted data.
        ++within._index;
        --within._num;
      }
      EXPECT_TRUE(range_list_is_include(&allowed, &within));
      // Added in 64 bits, so a huge count cannot wrap round to a small end and pass.
      EXPECT_LE(uint64(r._index) + r._num, uint64(units));
      // Just the periodic VOD round cuts pieces by the speed stored on the pipe; a pipe asking
      // alone is measured again, so it is not held to this value.
      if (src_->vod && !src_->only_origin && !per_pipe) {
        EXPECT_LE(r._num, ds_speed_limit(h.pipe->_speed));
      }
    }
    EXPECT_EQ(0u, ds_map_item_count());
    range_list_clear(&allowed);
    range_list_clear(&blocks);
  }
};

TEST_F(DispatcherInvariantTest, RoundsKeepTheirHandOutsInsideTheWantedData) {
  lumeo_test::VirtualClock clock(1000000);
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomState r(seed);
    // The dispatcher draws its random units from its own generator, so that one is seeded too;
    // otherwise the state would repeat but the hand-outs might not.
    sd_srand(seed);
    mgr_ = std::make_unique<Manager>();
    ds_._connect_manager = mgr_->cm();
    // The origin list points at resources of the manager just replaced, so it is emptied before
    // new pipes are added.
    src_->origin.clear();
    // Every fiftieth seed may use a much larger file, and every hundredth breaks its wanted list
    // into up to 10,000 ranges, to load the lists heavily.
    const uint32 units = 1 + r.below(seed % 50 == 0 ? 20000 : 3000);
    build(r, units, seed % 100 == 0 ? 10000 : 1 + r.below(200));
    record().hand_outs.clear();
    ds_do_dispatch(&ds_);
    check("round", units, false);
    // Up to three single requests follow on the lists and the head that the round left behind; the
    // record is cleared before each, so a check sees that request alone.
    for (int i = 0; i < 3 && !mgr_->pipes.empty(); ++i) {
      record().hand_outs.clear();
      Pipe &p = *mgr_->pipes[r.below(uint32(mgr_->pipes.size()))];
      ds_dispatch_at_pipe(&ds_, &p.dp);
      check("pipe", units, true);
    }
    // The list is emptied before the blocks it points to are freed.
    list_clear(&src_->errors);
    blocks_.clear();
    reserved_.clear();
  }
}

}  // namespace
