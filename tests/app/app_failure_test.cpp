// Start-up failures, each with its code and what remains afterwards, and the bundles and homes
// that start-up must survive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app/shell/app_main.h"
#include "support/app_support.h"
#include "catalogue/shell/catalogue_modules.h"
#include "catalogue/data/movie_data.h"
#include "platform/platform_start.h"
#include "support/fault_table.h"
#include "support/process.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_call.h"
#include "ui/resource/resource_manager.h"
#include "ui/resource/resource_path.h"

namespace {

using lumeo_test::AppScope;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

// A folder path of at least `length` characters below base, made on disk.
std::string deep_folder(const std::string &base, size_t length) {
  std::string path = base;
  while (path.size() < length) path += "/" + std::string(std::min<size_t>(200, length - path.size() + 1), 'd');
  EXPECT_EQ(0, lumeo_test::run_command("mkdir -p " + shell_quote(path)));
  return path;
}

struct FailureCase {
  const char *name;
  void (*prepare)(AppScope &);
  const char *failed_step;
};

void block_config(AppScope &app) {
  ASSERT_EQ(0, mkdir((app.home.path() + "/Documents").c_str(), 0755));
  app.home.write("Documents/.config", "a file");
}

void block_download(AppScope &app) {
  ASSERT_EQ(0, lumeo_test::run_command("mkdir -p " + shell_quote(app.config(""))));
  app.home.write("Documents/.config/ZRDownload", "a file");
}

void fontless(AppScope &app) {
  const std::string empty = app.home.path() + "/no-fonts/";
  ASSERT_EQ(0, mkdir(empty.c_str(), 0755));
  host_set_font_folder(empty.c_str());
}

const FailureCase kFailures[] = {
    {"config_blocked_by_a_file", block_config, "preparationInit"},
    {"framework_without_fonts", fontless, "preparationInit"},
    {"download_folder_blocked_by_a_file", block_download, "initApplication"},
};

class AppFailures : public ::testing::TestWithParam<FailureCase> {};

// A failed launch keeps what its earlier steps made until the process ends, as the failed steps
// leave them: each runs in a child of its own, outside the leak check.
std::string failed_launch(void *arg) {
  const FailureCase *c = static_cast<const FailureCase *>(arg);
  AppScope app;
  c->prepare(app);
  const int32 ret = app.launch();
  return std::to_string(ret != SUCCESS) + "|" + app.failure + "|" + std::to_string(em_is_started()) + "|" +
         std::to_string(host_app_is_running());
}

// Every failed start leaves the task manager stopped and the application not running.
TEST_P(AppFailures, LaunchFailsNamingTheStepWithNothingLeftRunning) {
  FailureCase c = GetParam();
  EXPECT_EQ(std::string("1|launch failed in ") + c.failed_step + "|0|0",
            lumeo_test::run_in_child(failed_launch, &c));
}

INSTANTIATE_TEST_SUITE_P(Table, AppFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

TEST(AppFailure, CreateReportsAPlatformThatDidNotStartAndMakesNoRecord) {
  AppScope app;
  block_config(app);
  APP_INSTANCE *instance = nullptr;
  EXPECT_NE(SUCCESS, app_create(&instance));
  EXPECT_EQ(nullptr, instance);
  EXPECT_FALSE(ec_os_is_initialized());
}

TEST(AppFailure, FrameworkThatDoesNotStartUndoesThePlatform) {
  AppScope app;
  fontless(app);
  APP_INSTANCE *instance = nullptr;
  ASSERT_EQ(SUCCESS, app_create(&instance));
  EXPECT_TRUE(ec_os_is_initialized());
  EXPECT_EQ(1, app_pre_init(instance, nullptr));
  EXPECT_FALSE(ec_os_is_initialized());
  EXPECT_EQ(nullptr, get_resource_path());
  app_destroy(instance);
  host_set_font_folder(nullptr);
}

TEST(AppFailure, HomeTooLongForTheTaskManagerStopsIt) {
  TempDir base;
  static std::string home;
  home = deep_folder(base.path(), 600);
  FailureCase c{"home_too_long", [](AppScope &app) { app.set_home(home); }, "initApplication"};
  EXPECT_EQ("1|launch failed in initApplication|0|0", lumeo_test::run_in_child(failed_launch, &c));
}

TEST(AppFailure, NullRecordsAnswerTheirCodes) {
  EXPECT_EQ(INVALID_ARGUMENT, app_create(nullptr));
  EXPECT_EQ(1, app_pre_init(nullptr, nullptr));
  EXPECT_EQ(-1, app_init(nullptr));
  EXPECT_EQ(SUCCESS, app_destroy(nullptr));
  EXPECT_EQ(APP_NO_OBJECT, app_module_init());
  EXPECT_EQ(APP_NO_OBJECT, app_module_uninit());
  EXPECT_EQ(APP_NO_OBJECT, app_uninit(nullptr));
  EXPECT_EQ(1, app_common_init());
  EXPECT_EQ(1, app_common_uninit());
  EXPECT_EQ(1, app_common_destroy());
}

// Getters: a null out pointer, then no record, then a record without the member.
TEST(AppFailure, GettersAnswer1624Or3673WithTheOutCleared) {
  EXPECT_EQ(INVALID_ARGUMENT, app_module_get_module_scheduler(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, app_module_get_system_event(nullptr));
  HISTORY *history = reinterpret_cast<HISTORY *>(0x1);
  EXPECT_EQ(APP_NO_OBJECT, app_module_get_history(&history));
  EXPECT_EQ(nullptr, history);
  ASSERT_EQ(SUCCESS, app_module_create());
  EXPECT_EQ(SUCCESS, app_module_create());  // the record exists: nothing done
  APP_SETTING *setting = reinterpret_cast<APP_SETTING *>(0x1);
  EXPECT_EQ(APP_NO_OBJECT, app_module_get_setting(&setting));
  EXPECT_EQ(nullptr, setting);
  EXPECT_EQ(SUCCESS, app_module_destroy());
}

// A step of the module set-up that fails returns its code and keeps what was made before it.
TEST(AppFailure, ModuleSetUpStopsAtTheFailingStepKeepingEarlierObjects) {
  AppScope app;
  APP_INSTANCE *instance = nullptr;
  ASSERT_EQ(SUCCESS, app_create(&instance));
  ASSERT_EQ(SUCCESS, app_pre_init(instance, nullptr));
  ASSERT_EQ(SUCCESS, app_module_create());
  {
    lumeo_test::Faults faults;
    // The scheduler, made after the configuration, may be larger: the set-up stops before it.
    static_assert(sizeof(APP_SETTING) > sizeof(SYSTEM_EVENT), "the configuration is larger than what comes before it");
    faults.fail_heap_from(sizeof(APP_SETTING));
    EXPECT_EQ(OUT_OF_MEMORY, app_module_init());
  }
  SYSTEM_EVENT *hub = nullptr;
  APP_SETTING *setting = nullptr;
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  HISTORY *history = nullptr;
  EXPECT_EQ(SUCCESS, app_module_get_system_event(&hub));
  EXPECT_EQ(APP_NO_OBJECT, app_module_get_setting(&setting));
  EXPECT_EQ(APP_NO_OBJECT, app_module_get_module_scheduler(&scheduler));
  EXPECT_EQ(APP_NO_OBJECT, app_module_get_history(&history));
  // Shut-down stops at the first step that finds its object missing, keeping the record.
  EXPECT_EQ(-1, app_uninit(instance));
  EXPECT_EQ(SUCCESS, app_module_get_system_event(&hub));
  system_event_uninit(hub);
  system_event_destroy(hub);
  app_common_uninit();
  app_common_destroy();
  app_module_destroy();
  uninit_eui(instance->entity_window);
  _app_uninit_interface_engine();
  app_destroy(instance);
}

TEST(AppBundle, MissingResourceFilesDoNotStopTheStart) {
  TempDir bundle;
  ASSERT_EQ(0, lumeo_test::run_command("mkdir -p " + shell_quote(bundle.path() + "/Resource/640")));
  AppScope app(640, 960, bundle.path());
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  struct stat st;
  EXPECT_NE(0, stat(app.config("tmp/main_frame.cxml").c_str(), &st));
  EXPECT_EQ(nullptr, get_resource1("common"));
}

// The bundle lies deeper than any phone's: its shared resources still load.
TEST(AppBundle, DeepBundleLoadsTheSharedResources) {
  TempDir base;
  const std::string bundle = deep_folder(base.path(), 300);
  ASSERT_EQ(0, lumeo_test::run_command("cp -r " + shell_quote(std::string(LUMEO_BUNDLE) + "/Resource") + " " +
                                       shell_quote(bundle)));
  AppScope app(640, 960, bundle);
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  EXPECT_GT(strlen(get_resource_path()), 300u);
  EXPECT_NE(nullptr, get_resource2("common", "loading"));
}

TEST(AppPaths, JoinRefusesWhatDoesNotFitWithoutWritingPastTheBuffer) {
  struct Case {
    std::string folder, name;
    int32 size, expected;
    std::string out;
  };
  const std::string long_folder(300, 'f');
  const Case cases[] = {
      {"/a/", "b.xml", 9, SUCCESS, "/a/b.xml"},
      {"/a/", "b.xml", 8, INVALID_ARGUMENT, ""},  // no room for the terminating zero
      {long_folder, "common_res.xml", 256, INVALID_ARGUMENT, ""},
      {long_folder, "common_res.xml", 4096, SUCCESS, long_folder + "common_res.xml"},
  };
  for (const Case &c : cases) {
    // Exactly the size given, so a write past it is caught by ASan.
    std::unique_ptr<char[]> out(new char[size_t(c.size)]);
    EXPECT_EQ(c.expected, app_path_join(out.get(), c.size, c.folder.c_str(), c.name.c_str())) << c.size;
    EXPECT_EQ(c.out, std::string(out.get()));
  }
}

}  // namespace

namespace {

// The build makes the bundle's help video: a playable FLV with picture and sound.
TEST(AppBundle, HelpVideoIsMadeByTheBuild) {
  std::string out;
  ASSERT_EQ(0, lumeo_test::run_command("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                           shell_quote(std::string(LUMEO_BUNDLE) + "/Resource/help.flv"),
                                       &out));
  EXPECT_EQ("audio\nvideo\n", out);
}

}  // namespace

namespace {

int32 refuse_destroy(void *) { return 7; }

// A shut-down step that fails: its code, initialised and the records stay (in a child: what a
// failed shut-down keeps is kept until the process ends).
std::string failing_shut_down(void *) {
  AppScope app;
  if (app.launch() != SUCCESS) return "launch failed: " + app.failure;
  APP_MODULE_CALLS loading = *app_module_scheduler_get_calls(APP_MODULE_LOADING);
  loading.destroy = refuse_destroy;
  app_module_scheduler_set_calls(APP_MODULE_LOADING, &loading);
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  void *page = nullptr;
  app_module_get_module_scheduler(&scheduler);
  app_module_scheduler_get_app_loading(scheduler, &page);
  APP_INSTANCE *instance = app.delegate()->instance();
  const int32 ret = app_uninit(instance);
  SYSTEM_EVENT *hub = nullptr;
  const int32 got = app_module_get_system_event(&hub);
  return std::to_string(ret) + " " + std::to_string(instance->initialised) + " " + std::to_string(got) + " " +
         std::to_string(hub != nullptr);
}

TEST(AppFailure, FailingShutDownStepKeepsInitialisedAndTheRecords) {
  EXPECT_EQ("7 1 0 1", lumeo_test::run_in_child(failing_shut_down, nullptr));
}

}  // namespace
