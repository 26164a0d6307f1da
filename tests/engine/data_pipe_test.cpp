/*
 * Checks the layer between a pipe and whoever supplies its buffers and ranges: the initial values
 * of RESOURCE and DATA_PIPE, and the pi_ and dp_ calls that go through the function table of the
 * pipe's interface. A pipe without an interface gets defaults and pool buffers, one with its own
 * table has its arguments passed on as given, and one on the common table reaches a handler in
 * g_engine_links chosen by pipe kind. Handlers log lines of text in a shared list, which the tests
 * compare with the calls they expect.
 */
#include <string>
#include <vector>

#include "engine/data/data_manager.h"
#include "engine/engine_links.h"
#include "support/engine_fixture.h"

namespace {

// Each test starts from reset links and a filled common table, so handlers that one test plugs in
// do not reach the next.
class DataPipeTest : public EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    engine_links_reset();
    build_globla_pipe_function_table();
    calls_.clear();
  }
  void TearDown() override {
    engine_links_reset();
    EngineDataTest::TearDown();
  }

 public:
  // Static because the handlers are plain function pointers with no fixture to refer to, and
  // public because they stand outside the class. It outlives a test, so SetUp() clears it.
  static std::vector<std::string> calls_;
};
std::vector<std::string> DataPipeTest::calls_;

// Writes a range as index+count. Null is spelled out, so a handler called without a range shows in
// the log.
std::string text(const RANGE *r) {
  return r ? std::to_string(r->_index) + "+" + std::to_string(r->_num) : "null";
}

TEST_F(DataPipeTest, BaseRecordsStartWithTheirInitialValues) {
  RESOURCE res;
  res._level = 255;  // owned by the resource kinds
  ASSERT_EQ(SUCCESS, init_resource_info(&res, HTTP_RESOURCE_TYPE));
  EXPECT_EQ(int32(HTTP_RESOURCE_TYPE), get_resource_type(&res));
  EXPECT_EQ(int32(RESOURCE_STATE_NEW), get_resource_state(&res));
  EXPECT_EQ(3u, res._max_retry_time);
  EXPECT_EQ(255u, get_resource_level(&res));
  EXPECT_EQ(0u, res._error_blocks + res._retry_times + res._pipe_num + res._err_code);
  EXPECT_EQ(1u, inc_resource_error_times(&res));
  set_resource_err_code(&res, 9262);
  set_resource_max_retry_time(&res, RESOURCE_UNLIMITED_RETRY);
  EXPECT_EQ(9262u, res._err_code);
  EXPECT_EQ(RESOURCE_UNLIMITED_RETRY, res._max_retry_time);

  DATA_PIPE pipe;
  // A non-zero pattern, so the zeros checked below can only come from init_pipe_info. It must not
  // rely on what the list heads held before.
  memset(&pipe, 0xA5, sizeof(pipe));
  DATA_MANAGER *dm = reinterpret_cast<DATA_MANAGER *>(&res);  // only stored
  ASSERT_EQ(SUCCESS, init_pipe_info(&pipe, HTTP_PIPE, &res, dm));
  EXPECT_EQ(uint32(HTTP_PIPE), pipe._data_pipe_type);
  EXPECT_EQ(-1, pipe._transfer_stamp);
  EXPECT_EQ(1u, pipe._is_support_range);
  EXPECT_EQ(1u, pipe._is_ftp_logined);
  EXPECT_EQ(uint32(PIPE_IDLE), pipe._pipe_state);
  EXPECT_EQ(0u, pipe._speed + pipe._score + pipe._max_speed + pipe._is_err_get_buffer + pipe._job_id);
  EXPECT_EQ(0u, pipe._connect_time);
  EXPECT_EQ(0, pipe._last_request_time);
  EXPECT_EQ(0, pipe._last_data_time);
  EXPECT_EQ(&res, pipe._res);
  EXPECT_EQ(dm, pipe._data_manager);
  EXPECT_EQ(nullptr, pipe._interface);
  EXPECT_EQ(0u, dp_get_can_download_ranges_list_size(&pipe));

  RANGE a{0, 4}, b{10, 2};
  dp_add_can_download_ranges(&pipe, &a);
  dp_add_uncomplete_ranges(&pipe, &a);
  dp_add_uncomplete_ranges(&pipe, &b);
  // Both lists hold nodes here. They must be emptied and still be readable, since their sizes are
  // asked for next.
  ASSERT_EQ(SUCCESS, uninit_pipe_info(&pipe));  // LSan checks the nodes went back
  EXPECT_EQ(0u, dp_get_uncomplete_ranges_list_size(&pipe));
  EXPECT_EQ(0u, dp_get_can_download_ranges_list_size(&pipe));
  pipe_set_err_get_buffer(&pipe, TRUE);
  EXPECT_TRUE(pipe_is_err_get_buffer(&pipe));
}

TEST_F(DataPipeTest, UnboundPipeFallsBack) {
  DATA_PIPE pipe;
  init_pipe_info(&pipe, HTTP_PIPE, nullptr, nullptr);
  // Preset to 7+7, so an answer of 0+0 proves that out was written. The download range 5+0 has no
  // units, and its index is dropped too.
  RANGE out{7, 7};
  pipe._download_range = RANGE{5, 0};
  EXPECT_EQ(SUCCESS, dp_get_download_range(&pipe, &out));
  EXPECT_EQ("0+0", text(&out));
  out = RANGE{7, 7};
  EXPECT_EQ(SUCCESS, dp_get_uncomplete_ranges_head_range(&pipe, &out));
  EXPECT_EQ("0+0", text(&out));
  EXPECT_EQ(uint32(PIPE_INTERFACE_NONE), pi_get_pipe_interface_type(&pipe));
  EXPECT_EQ(-1, dp_get_pipe_file_index(&pipe));
  EXPECT_EQ(-1, pi_get_file_index(nullptr));
  EXPECT_EQ(nullptr, dp_get_task_ptr(&pipe));
  EXPECT_EQ(0u, pi_get_file_size(&pipe));
  EXPECT_EQ(SUCCESS, pi_set_file_size(&pipe, 5));
  EXPECT_EQ(0, pi_get_file_type(&pipe));

  // Buffers come straight from the engine-wide pool in whole units.
  char *buffer = nullptr;
  uint32 length = 20000;
  // 20000 bytes need two units of 16384, so length comes back as 32768, and that is the value to
  // pass when freeing. Freeing also nulls the caller's pointer.
  ASSERT_EQ(SUCCESS, pi_get_data_buffer(&pipe, &buffer, &length));
  EXPECT_EQ(32768u, length);
  EXPECT_EQ(32768u, dm_data_buffer_pool()->_alloc_size);
  EXPECT_EQ(SUCCESS, pi_free_data_buffer(&pipe, &buffer, length));
  EXPECT_EQ(nullptr, buffer);
  length = 0;
  // A length of 0 is refused, not rounded up to one unit.
  EXPECT_EQ(int32(DATA_BUFFER_BAD_LENGTH), pi_get_data_buffer(&pipe, &buffer, &length));
  uninit_pipe_info(&pipe);
}

// The small HTTP client's kind of table: its own first eleven slots.
struct OwnTable {
  // The handlers whose answers are checked return different numbers, so a call that lands in the
  // wrong slot shows in its result.
  static int32 change(DATA_PIPE *, const RANGE *r, BOOL f) {
    DataPipeTest::calls_.push_back("change " + text(r) + " " + std::to_string(f));
    return 11;
  }
  // Turns the pipe's units into the caller's by adding 100; set_ds takes it off again. A missing
  // or doubled conversion is therefore visible in the index.
  static int32 get_ds(DATA_PIPE *, const RANGE *in, RANGE *out) {
    *out = RANGE{in->_index + 100, in->_num};
    return 0;
  }
  static int32 set_ds(DATA_PIPE *, const RANGE *in, RANGE *out) {
    *out = RANGE{in->_index - 100, in->_num};
    return 0;
  }
  // Needs more than 32 bits: cut to uint32 it would come back as 0.
  static uint64 get_size(DATA_PIPE *) { return 5ull << 32; }
  static int32 set_size(DATA_PIPE *, uint64 s) {
    DataPipeTest::calls_.push_back("size " + std::to_string(s));
    return 15;
  }
  static int32 get_buf(DATA_PIPE *, char **b, uint32 *l) {
    DataPipeTest::calls_.push_back("get " + std::to_string(*l));
    *b = nullptr;
    return 16;
  }
  static int32 free_buf(DATA_PIPE *, char **b, uint32 l) {
    // "holder" means that the address of the caller's pointer arrived, even if that pointer is
    // null, as it is in the test below.
    DataPipeTest::calls_.push_back("free " + std::to_string(l) + (b ? " holder" : ""));
    return 17;
  }
  static int32 put(DATA_PIPE *, const RANGE *r, char **b, uint32 dl, uint32 bl, RESOURCE *res) {
    DataPipeTest::calls_.push_back("put " + text(r) + " " + std::to_string(dl) + " " + std::to_string(bl) +
                                   (b ? " holder" : "") + (res ? " res" : ""));
    return 18;
  }
  static int32 finish(DATA_PIPE *) { return 20; }
  static int32 type(DATA_PIPE *) { return 2; }
};

TEST_F(DataPipeTest, OwnTableGetsEveryCallUnchanged) {
  PIPE_FUNCTION_TABLE table{};
  pft_register_change_range_handler(&table, OwnTable::change);
  pft_register_get_dispatcher_range_handler(&table, OwnTable::get_ds);
  pft_register_set_dispatcher_range_handler(&table, OwnTable::set_ds);
  pft_register_get_file_size_handler(&table, OwnTable::get_size);
  pft_register_set_file_size_handler(&table, OwnTable::set_size);
  pft_register_get_data_buffer_handler(&table, OwnTable::get_buf);
  pft_register_free_data_buffer_handler(&table, OwnTable::free_buf);
  pft_register_put_data_handler(&table, OwnTable::put);
  pft_register_notify_dispatch_data_finish_handler(&table, OwnTable::finish);
  EXPECT_EQ(&table, pft_register_get_file_type_handler(&table, OwnTable::type));
  PIPE_INTERFACE pi;
  ASSERT_EQ(SUCCESS, pi_init_pipe_interface(&pi, PIPE_INTERFACE_TASK_FILE, 3, 0, &table));
  DATA_PIPE pipe;
  RESOURCE res;
  init_resource_info(&res, HTTP_RESOURCE_TYPE);
  init_pipe_info(&pipe, HTTP_PIPE, &res, nullptr);
  dp_set_pipe_interface(&pipe, &pi);

  // Close to the uint32 limit of 4294967295, so an index treated as signed would show as negative
  // in the log.
  RANGE r{4294967290u, 5};
  char *holder = nullptr;
  uint32 length = 20000;
  EXPECT_EQ(11, pi_pipe_change_range(&pipe, &r, TRUE));
  EXPECT_EQ(5ull << 32, pi_get_file_size(&pipe));
  EXPECT_EQ(15, pi_set_file_size(&pipe, 6ull << 32));
  EXPECT_EQ(16, pi_get_data_buffer(&pipe, &holder, &length));
  EXPECT_EQ(17, pi_free_data_buffer(&pipe, &holder, 4096));
  EXPECT_EQ(18, pi_put_data(&pipe, &r, &holder, 70000, 81920, &res));
  EXPECT_EQ(20, pi_notify_dispatch_data_finish(&pipe));
  EXPECT_EQ(2, pi_get_file_type(&pipe));
  EXPECT_EQ(uint32(PIPE_INTERFACE_TASK_FILE), pi_get_pipe_interface_type(&pipe));
  EXPECT_EQ(3, dp_get_pipe_file_index(&pipe));
  EXPECT_EQ(nullptr, dp_get_task_ptr(&pipe));  // not a whole task's interface
  // 6 shifted left by 32 is 25769803776. The 20000 arrives unrounded, as rounding to units is left
  // to the handler, and 70000 and 81920 keep data length and buffer length apart.
  const std::vector<std::string> want = {"change 4294967290+5 1", "size 25769803776", "get 20000",
                                         "free 4096 holder", "put 4294967290+5 70000 81920 holder res"};
  EXPECT_EQ(want, calls_);

  // Slots 2 and 3 shift by 100 units: what goes in comes out again in the caller's units.
  RANGE a{110, 4}, b{130, 2}, out{};
  // The set slot converts before storing, so the list holds 10+4 and then 30+2.
  ASSERT_EQ(SUCCESS, dp_add_uncomplete_ranges(&pipe, &a));
  ASSERT_EQ(SUCCESS, dp_add_uncomplete_ranges(&pipe, &b));
  EXPECT_EQ(10u, pipe._uncomplete_ranges._head_node->_range._index);
  dp_get_uncomplete_ranges_head_range(&pipe, &out);
  EXPECT_EQ("110+4", text(&out));
  RANGE mid{111, 2};
  // In the pipe's units this removes 11+2, which cuts 10+4 into 10+1 and 13+1. With 30+2 that
  // makes three ranges.
  ASSERT_EQ(SUCCESS, dp_delete_uncomplete_ranges(&pipe, &mid));
  EXPECT_EQ(3u, dp_get_uncomplete_ranges_list_size(&pipe));
  dp_get_uncomplete_ranges_head_range(&pipe, &out);
  EXPECT_EQ("110+1", text(&out));
  dp_set_download_range(&pipe, &b);
  EXPECT_EQ("30+2", text(&pipe._download_range));
  dp_get_download_range(&pipe, &out);
  EXPECT_EQ("130+2", text(&out));
  // A cleared range must read as 0+0 and not 100+0, so the conversion may not show on an empty
  // range.
  dp_clear_download_range(&pipe);
  dp_get_download_range(&pipe, &out);
  EXPECT_EQ("0+0", text(&out));
  // Cut down to what the resource can deliver.
  RANGE can{100, 11};
  // Stored as 0+11, that is units 0 to 10. Of 10+1, 13+1 and 30+2 only the first lies inside, so
  // one range is left.
  dp_add_can_download_ranges(&pipe, &can);
  ASSERT_EQ(SUCCESS, dp_adjust_uncomplete_2_can_download_ranges(&pipe));
  EXPECT_EQ(1u, dp_get_uncomplete_ranges_list_size(&pipe));
  dp_clear_can_download_ranges_list(&pipe);
  EXPECT_EQ(0u, dp_get_can_download_ranges_list_size(&pipe));

  // An interface whose table lacks a slot answers the default; no buffer from the pool either.
  PIPE_FUNCTION_TABLE empty{};
  // The pipe still points to pi, so the swap takes effect at once. SUCCESS now comes with a null
  // holder, so a caller must look at the pointer as well as the code.
  pi._table = &empty;
  calls_.clear();
  length = 20000;
  holder = nullptr;
  EXPECT_EQ(SUCCESS, pi_get_data_buffer(&pipe, &holder, &length));
  EXPECT_EQ(nullptr, holder);
  EXPECT_EQ(0u, dm_data_buffer_pool()->_alloc_size);
  EXPECT_EQ(0u, pi_get_file_size(&pipe));
  EXPECT_EQ(SUCCESS, pi_pipe_change_range(&pipe, &r, FALSE));
  // Preset to 9+9, because a missing range slot must leave out untouched.
  out = RANGE{9, 9};
  EXPECT_EQ(SUCCESS, pi_pipe_get_dispatcher_range(&pipe, &r, &out));
  EXPECT_EQ("9+9", text(&out));
  EXPECT_TRUE(calls_.empty());
  uninit_pipe_info(&pipe);
}

// The three handlers below are plain functions, so they find the list through this pointer, which
// the test sets before plugging them in.
std::vector<std::string> *g_routes;
int32 p2p_change(DATA_PIPE *, const RANGE *r, BOOL f) {
  g_routes->push_back("p2p " + text(r) + " " + std::to_string(f));
  return 1;
}
int32 http_change(DATA_PIPE *, const RANGE *r) {
  g_routes->push_back("http " + text(r));
  return 2;
}
int32 ftp_change(DATA_PIPE *, const RANGE *r) {
  g_routes->push_back("ftp " + text(r));
  return 3;
}

TEST_F(DataPipeTest, CommonTableRoutesChangeRangeByPipeKind) {
  g_routes = &calls_;
  g_engine_links.p2p_pipe_change_ranges = p2p_change;
  g_engine_links.http_pipe_change_ranges = http_change;
  g_engine_links.ftp_pipe_change_ranges = ftp_change;
  PIPE_INTERFACE pi;
  pi_init_pipe_interface(&pi, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
  // TRUE is passed each time, but only the P2P handler takes the flag, hence the trailing 1 in its
  // entry alone. Kind 204 matches none of the three: the answer is 0 and no handler runs.
  struct Case {
    uint32 kind;
    int32 answer;
    const char *call;
  } cases[] = {{P2P_PIPE, 1, "p2p 7+3 1"}, {HTTP_PIPE, 2, "http 7+3"}, {FTP_PIPE, 3, "ftp 7+3"}, {204, 0, ""}};
  for (const Case &c : cases) {
    calls_.clear();
    DATA_PIPE pipe;
    init_pipe_info(&pipe, c.kind, nullptr, nullptr);
    dp_set_pipe_interface(&pipe, &pi);
    RANGE r{7, 3};
    EXPECT_EQ(c.answer, pi_pipe_change_range(&pipe, &r, TRUE)) << c.kind;
    EXPECT_EQ(c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{}, calls_) << c.kind;
    // The common range slots copy.
    RANGE out{};
    pi_pipe_get_dispatcher_range(&pipe, &r, &out);
    EXPECT_EQ("7+3", text(&out));
  }
  // The module end empties the first three slots; a new start fills all twelve.
  clear_globla_pipe_function_table();
  EXPECT_EQ(nullptr, pft_get_common_pipe_function_table()->_change_range);
  EXPECT_NE(nullptr, pft_get_common_pipe_function_table()->_put_data);
  build_globla_pipe_function_table();
  EXPECT_NE(nullptr, pft_get_common_pipe_function_table()->_change_range);
}

}  // namespace
