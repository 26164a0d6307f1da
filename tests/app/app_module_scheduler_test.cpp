// The module scheduler over scripted modules: which calls reach which module, in which order,
// what each switch and close answers, and which module is in front afterwards.
#include "app/shell/app_module_scheduler.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "app/player/app_player.h"
#include "app/player/player_overlays.h"
#include "app/player/player_headbar.h"
#include "support/app_support.h"
#include "player_support.h"
#include "app/base/app_trace.h"
#include "app/screens/root_view_controller.h"
#include "platform/sd_errcode.h"

namespace {

// Runs the scheduler against four scripted modules and compares the calls it makes, in order, with
// an expected log. A scripted call appends its name and id to this log, then answers from
// g_results. The scheduler's own trace steps land in the same log, so their order among the module
// calls is checked too. Most checks are rows of kCases: a row prepares the scheduler, clears the
// log, installs its failures, acts once, and compares result, module in front and log. The last
// test uses the launched application instead.
std::vector<std::string> g_log;
std::map<std::string, int32> g_results;  // "activate 3" -> scripted result
// Only the addresses matter: create hands out the slot of its module id, so a test can tell whose
// object it got. Ids run from 1 to 4, which leaves slot 0 unused.
int32 g_objects[5];

// The call is logged before its result is looked up, so a call scripted to fail still shows in the
// log. A call without an entry succeeds.
int32 _scripted(const std::string &call) {
  g_log.push_back(call);
  auto it = g_results.find(call);
  return it != g_results.end() ? it->second : SUCCESS;
}

// The id is a template argument because create receives nothing that identifies its module.
// Instantiating per id gives plain functions that know which name to log.
template <int ID>
struct Module {
  static std::string n(const char *call) { return std::string(call) + " " + std::to_string(ID); }
  static int32 create(void **out) {
    const int32 ret = _scripted(n("create"));
    // A failed create leaves the caller's pointer as it was.
    if (ret == SUCCESS) *out = &g_objects[ID];
    return ret;
  }
  static int32 init(void *) { return _scripted(n("init")); }
  static int32 activate(void *, void *) { return _scripted(n("activate")); }
  static int32 inactivate(void *, void *) { return _scripted(n("inactivate")); }
  static int32 uninit(void *) { return _scripted(n("uninit")); }
  static int32 destroy(void *) { return _scripted(n("destroy")); }
  // Without init the uninit entry is null as well, so such a module logs just create and destroy
  // around its activations. The last field is true for the loading page alone; the table's failing
  // init cases show module 1 undone by uninit and destroy, but module 3 by destroy alone.
  static APP_MODULE_CALLS calls(bool with_init) {
    return {create, with_init ? init : nullptr, activate, inactivate, with_init ? uninit : nullptr, destroy,
            ID == APP_MODULE_LOADING};
  }
};

// Steps such as show_root_view go into the module log, which fixes their place after an
// inactivation or a destroy.
void _trace(const char *step, void *) { g_log.push_back(step); }

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_results.clear();
    const APP_MODULE_CALLS calls[] = {Module<1>::calls(true), Module<2>::calls(false), Module<3>::calls(true),
                                      Module<4>::calls(true)};
    // Ids start at 1 and the array at 0, hence the shift. Module 2 is the one registered without
    // init and uninit.
    for (int32 id = 1; id <= 4; ++id) ASSERT_EQ(SUCCESS, app_module_scheduler_set_calls(id, &calls[id - 1]));
    // Start-up's registration, without a launch.
    ASSERT_EQ(SUCCESS, app_module_scheduler_set_root_view_call(show_root_view));
    ASSERT_EQ(SUCCESS, app_module_scheduler_create(&s));
    // Set after creation, so steps traced while registering and creating stay out of the log.
    app_set_trace(_trace, nullptr);
  }
  void TearDown() override {
    app_set_trace(nullptr, nullptr);
    // Scripted failures must go before the uninit below, which stops at the first failing call and
    // would leave later modules unfreed.
    g_results.clear();
    app_module_scheduler_uninit(s);
    app_module_scheduler_destroy(s);
    // The registrations are withdrawn last, since uninit still reaches the modules' uninit and
    // destroy through them.
    for (int32 id = 1; id <= 4; ++id) app_module_scheduler_set_calls(id, nullptr);
  }
  APP_MODULE_ID current() {
    // Starts at -1, which no row expects, so a getter that succeeds without writing is noticed.
    APP_MODULE_ID id = -1;
    EXPECT_EQ(SUCCESS, app_module_scheduler_get_current_module(s, &id));
    return id;
  }
  APP_MODULE_SCHEDULER *s = nullptr;
};

typedef std::vector<std::string> Log;

// One row of the table. The function pointers take the scheduler as argument, so the lambdas that
// fill them cannot capture anything.
struct Case {
  const char *name;
  void (*before)(APP_MODULE_SCHEDULER *);  // done before the log is cleared
  // Failures for act alone; before runs with all calls succeeding.
  std::map<std::string, int32> results;
  int32 (*act)(APP_MODULE_SCHEDULER *);
  int32 expected;
  APP_MODULE_ID current;
  // The complete log of act: an extra, missing or reordered call fails the row.
  Log log;
};

// Switches without data or parameter block. A nonzero free_from also frees the module left, and
// ret is the module that a later close of the target goes back to. For example sw(s, 4, 0, 0, 1)
// followed by closing 4 leaves 1 in front.
int32 sw(APP_MODULE_SCHEDULER *s, APP_MODULE_ID to, APP_MODULE_ID from, int32 free_from = 0, APP_MODULE_ID ret = 0) {
  return app_module_scheduler_switch(s, to, from, nullptr, nullptr, free_from, ret);
}

// Reading a row, with the second one: before opens the player with return 0 and its three calls
// are dropped from the log. Closing 3 then logs "inactivate 3" and "show_root_view", answers 0 and
// leaves 2 in front, so a return of 0 ends at the root view just as 2 does.
const Case kCases[] = {
    {"switch to the player from the tab screens inactivates nothing", nullptr, {},
     [](APP_MODULE_SCHEDULER *s) { return sw(s, 3, 0); }, 0, 3, {"create 3", "init 3", "activate 3"}},
    {"closing the player shows the root view and leaves 2 in front",
     [](APP_MODULE_SCHEDULER *s) { sw(s, 3, 0); }, {},
     [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 3, 0); }, 0, 2,
     {"inactivate 3", "show_root_view"}},
    {"closing a module never made makes it first", nullptr, {},
     [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 4, 0); }, 0, 2,
     {"create 4", "init 4", "inactivate 4", "show_root_view"}},
    {"close with free frees after the inactivation", [](APP_MODULE_SCHEDULER *s) { sw(s, 4, 0, 0, 2); }, {},
     [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 4, 1); }, 0, 2,
     {"inactivate 4", "uninit 4", "destroy 4", "show_root_view"}},
    {"switch with free frees the module left", [](APP_MODULE_SCHEDULER *s) { sw(s, 1, 0); }, {},
     [](APP_MODULE_SCHEDULER *s) { return sw(s, 2, 1, 1, 2); }, 0, 2,
     {"create 2", "activate 2", "inactivate 1", "uninit 1", "destroy 1"}},
    {"a freed module is made anew by the next switch", [](APP_MODULE_SCHEDULER *s) {
       sw(s, 1, 0);
       // Leaves 1 with free set, so the switch under test has to create and init it again instead
       // of only activating it.
       sw(s, 2, 1, 1, 2);
     }, {}, [](APP_MODULE_SCHEDULER *s) { return sw(s, 1, 2); }, 0, 1,
     {"create 1", "init 1", "activate 1", "inactivate 2"}},
    {"close 0 is refused", [](APP_MODULE_SCHEDULER *s) { sw(s, 3, 0); }, {},
     [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 0, 1); }, -1, 3, {}},
    {"target 0 is refused", nullptr, {}, [](APP_MODULE_SCHEDULER *s) { return sw(s, 0, 0); }, -1, 0, {}},
    {"target 5 is refused", nullptr, {}, [](APP_MODULE_SCHEDULER *s) { return sw(s, 5, 0); }, -1, 0, {}},
    {"a module left above 4 is refused after the activation", nullptr, {},
     [](APP_MODULE_SCHEDULER *s) { return sw(s, 3, 7); }, -1, 0, {"create 3", "init 3", "activate 3"}},
    {"a failing activation keeps the previous module in front", [](APP_MODULE_SCHEDULER *s) { sw(s, 2, 0); },
     {{"activate 3", 77}}, [](APP_MODULE_SCHEDULER *s) { return sw(s, 3, 2, 0, 2); }, 77, 2,
     {"create 3", "init 3", "activate 3"}},
    {"a failing inactivation keeps the new module active and the current one", [](APP_MODULE_SCHEDULER *s) {
       // Puts 2 in front so that there is something to inactivate. Its failure ends the switch:
       // although free is asked for, neither a destroy of 2 nor a change of the current module
       // follows.
       sw(s, 2, 0);
     }, {{"inactivate 2", 55}}, [](APP_MODULE_SCHEDULER *s) { return sw(s, 3, 2, 1, 2); }, 55, 2,
     {"create 3", "init 3", "activate 3", "inactivate 2"}},
    {"a failing init of the player destroys it only", nullptr, {{"init 3", 9}},
     [](APP_MODULE_SCHEDULER *s) { return sw(s, 3, 0); }, 9, 0, {"create 3", "init 3", "destroy 3"}},
    {"a failing init of the loading page undoes it whole", nullptr, {{"init 1", 9}},
     [](APP_MODULE_SCHEDULER *s) { return sw(s, 1, 0); }, 9, 0, {"create 1", "init 1", "uninit 1", "destroy 1"}},
    {"a failing create of the main window leaves the slot empty", nullptr, {{"create 2", 0x0FFFFFFF}},
     [](APP_MODULE_SCHEDULER *s) { return sw(s, 2, 0); }, -1, 0, {"create 2"}},
    {"a failing close inactivation changes nothing", [](APP_MODULE_SCHEDULER *s) { sw(s, 3, 0); },
     {{"inactivate 3", 31}}, [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 3, 1); }, 31, 3,
     {"inactivate 3"}},
    {"a close back to the local videos activates them", [](APP_MODULE_SCHEDULER *s) {
       // Builds a chain of returns, 4 to 2 and then 3 to 4. Closing the player therefore activates
       // 4, which is still made and needs no create, and does not show the root view.
       sw(s, 4, 2, 0, 2);
       sw(s, 3, 4, 0, 4);
     }, {}, [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 3, 0); }, 0, 4,
     {"inactivate 3", "activate 4"}},
    {"a close back to the loading page activates nothing", [](APP_MODULE_SCHEDULER *s) { sw(s, 4, 0, 0, 1); }, {},
     [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 4, 0); }, 0, 1, {"inactivate 4"}},
    {"a free's failure is the close's result when nothing else runs",
     [](APP_MODULE_SCHEDULER *s) { sw(s, 4, 0, 0, 1); }, {{"destroy 4", 12}},
     [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 4, 1); }, 12, 4,
     {"inactivate 4", "uninit 4", "destroy 4"}},
    {"a close of a module above 4 returns to the root view", [](APP_MODULE_SCHEDULER *s) { sw(s, 3, 0); }, {},
     [](APP_MODULE_SCHEDULER *s) { return app_module_scheduler_close(s, 6, 0); }, 0, 2, {"show_root_view"}},
    {"uninit frees 1, 2, 3, 4 in order", [](APP_MODULE_SCHEDULER *s) {
       // Made in descending order, so the ascending order of the frees cannot be mere creation
       // order. The last switch leaves 1 in front, and uninit does not change that. Module 2 has
       // no uninit entry and logs its destroy alone.
       for (APP_MODULE_ID id : {4, 3, 2, 1}) sw(s, id, 0);
     }, {}, app_module_scheduler_uninit, 0, 1,
     {"uninit 1", "destroy 1", "destroy 2", "uninit 3", "destroy 3", "uninit 4", "destroy 4"}},
    {"uninit stops at the first failure", [](APP_MODULE_SCHEDULER *s) {
       // The failing destroy of 2 ends the run, so nothing is logged for 3 and 4; TearDown frees
       // them once the scripted failure is cleared.
       for (APP_MODULE_ID id : {4, 3, 2, 1}) sw(s, id, 0);
     }, {{"destroy 2", 4}}, app_module_scheduler_uninit, 4, 1, {"uninit 1", "destroy 1", "destroy 2"}},
};

class SchedulerCases : public Scheduler, public ::testing::WithParamInterface<Case> {};

TEST_P(SchedulerCases, CallsResultAndModuleInFront) {
  const Case &c = GetParam();
  if (c.before != nullptr) c.before(s);
  // Drops the calls made by the preparation. The failures are installed after it for the same
  // reason: they must hit act and not before.
  g_log.clear();
  g_results = c.results;
  EXPECT_EQ(c.expected, c.act(s));
  EXPECT_EQ(c.current, current());
  EXPECT_EQ(c.log, g_log);
}

INSTANTIATE_TEST_SUITE_P(Table, SchedulerCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so "close 0
                           // is refused" becomes close_0_is_refused. Row names must stay distinct
                           // after this replacement.
                           for (const char *p = info.param.name; *p != '\0'; ++p) name += isalnum(*p) ? *p : '_';
                           return name;
                         });

// A getter makes its module on demand without activating it. When init fails the slot stays null,
// and the next getter starts over from create.
TEST_F(Scheduler, AFailedModuleIsTriedAgainByTheNextGetter) {
  g_results = {{"init 4", 3}};
  void *local = nullptr;
  EXPECT_EQ(3, app_module_scheduler_get_local(s, &local));
  EXPECT_EQ(nullptr, s->local);
  g_results.clear();
  g_log.clear();
  EXPECT_EQ(SUCCESS, app_module_scheduler_get_local(s, &local));
  EXPECT_EQ(&g_objects[4], local);
  EXPECT_EQ((Log{"create 4", "init 4"}), g_log);
  g_log.clear();
  EXPECT_EQ(SUCCESS, app_module_scheduler_get_local(s, &local));  // kept: no second create
  EXPECT_TRUE(g_log.empty());
}

TEST_F(Scheduler, SwitchDataIsStoredForThePlayerAndLocalVideosOnly) {
  const int32 word = 0x1234;
  EXPECT_EQ(SUCCESS, app_module_scheduler_switch(s, 3, 0, &word, nullptr, 0, 2));
  EXPECT_EQ(0x1234, s->player_data);
  EXPECT_EQ(0, s->player_from);
  EXPECT_EQ(2, s->player_return);
  // A null data pointer stores 0, so the 0x1234 of the previous switch does not linger.
  EXPECT_EQ(SUCCESS, app_module_scheduler_switch(s, 3, 0, nullptr, nullptr, 0, 4));
  EXPECT_EQ(0, s->player_data);
  EXPECT_EQ(SUCCESS, app_module_scheduler_switch(s, 4, 3, &word, nullptr, 0, 3));
  EXPECT_EQ(0x1234, s->local_data);
  EXPECT_EQ(3, s->local_from);
}

TEST_F(Scheduler, MainParameterBlockIsCopiedWholeAndSurvivesSwitches) {
  APP_MAIN_PARAM_DATA in{};
  // The fill reaches padding bytes too, and the memcmp at the end compares them, so the block has
  // to come back byte for byte after two switches and a close.
  memset(&in, 0xA5, sizeof in);
  in.sub_state = 3;
  ASSERT_EQ(SUCCESS, app_module_scheduler_set_app_main_param_data(s, &in));
  ASSERT_EQ(SUCCESS, sw(s, 2, 0));
  ASSERT_EQ(SUCCESS, sw(s, 3, 2, 0, 2));
  ASSERT_EQ(SUCCESS, app_module_scheduler_close(s, 3, 0));
  APP_MAIN_PARAM_DATA out{};
  ASSERT_EQ(SUCCESS, app_module_scheduler_get_app_main_param_data(s, &out));
  EXPECT_EQ(0, memcmp(&in, &out, sizeof in));
}

TEST_F(Scheduler, NullArgumentsAnswerTheirCodes) {
  APP_MODULE_ID id = 0;
  void *object = nullptr;
  EXPECT_EQ(INVALID_ARGUMENT, app_module_scheduler_get_current_module(nullptr, &id));
  EXPECT_EQ(INVALID_ARGUMENT, app_module_scheduler_get_current_module(s, nullptr));
  EXPECT_EQ(-1, app_module_scheduler_get_player(nullptr, &object));
  EXPECT_EQ(-1, app_module_scheduler_switch(nullptr, 3, 0, nullptr, nullptr, 0, 0));
  EXPECT_EQ(-1, app_module_scheduler_close(nullptr, 3, 0));
  EXPECT_EQ(SUCCESS, app_module_scheduler_destroy(nullptr));
  // None of the refused calls above moved the scheduler from its initial module 0.
  EXPECT_EQ(0, current());
}

// The real player and local-videos modules in the launched application: a close back to the
// player has no block to give it.
TEST(SchedulerRealModules, CloseBackToThePlayerIsRefusedAndKeepsTheModule) {
  lumeo_test::AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  APP_MODULE_SCHEDULER *s = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  PLAYER_PARAM param{};
  param.source = PLAYER_SOURCE_FILE_OR_URL;
  std::string path = "/media/a b.mp4";
  param.data.file.path = path.c_str();
  param.data.file.name = "a b.mp4";
  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, 3, 0, nullptr, &param, 0, 0));
  // Overwrites the 14 characters in place with the same length, so a player still pointing at the
  // caller's buffer would read x's here.
  path.assign(path.size(), 'x');  // the player keeps its own copy
  const PLAYER *player = static_cast<const PLAYER *>(s->player);
  EXPECT_STREQ("/media/a b.mp4", player->path);
  ASSERT_NE(nullptr, player->head_bar);
  EXPECT_STREQ("a b.mp4", player->head_bar->title);
  // Leaves the player made but inactive, and names it as the module to return to. The close below
  // would have to activate it without a parameter block, so it answers -1 and 4 stays in front.
  ASSERT_EQ(SUCCESS, app_module_scheduler_switch(s, 4, 3, nullptr, nullptr, 0, 3));
  EXPECT_EQ(0, player->active);
  EXPECT_EQ(nullptr, player->play_window);
  EXPECT_EQ(-1, app_module_scheduler_close(s, 4, 0));
  APP_MODULE_ID id = 0;
  app_module_scheduler_get_current_module(s, &id);
  EXPECT_EQ(4, id);
  // Frees the player object, so the player pointer taken above must not be read after this line.
  EXPECT_EQ(SUCCESS, app_module_scheduler_uninit(s));
  EXPECT_EQ(nullptr, s->player);
  EXPECT_EQ(nullptr, s->local);
  lumeo_test::settle_core();
}

}  // namespace
