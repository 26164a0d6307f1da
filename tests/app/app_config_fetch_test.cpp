// The configuration fetch against the scriptable loopback server: a 200 replaces the saved file
// and its record and is read at the owner's event; a 304 and every failure leave both alone.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/app_main.h"
#include "app/shell/app_setting.h"
#include "support/app_support.h"
#include "catalogue/data/last_modify.h"
#include "catalogue/data/movie_data.h"
#include "platform/files/sd_file.h"
#include "host/core/host_loop.h"
#include "support/app_get_file_double.h"
#include "support/fault_table.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/task_manager_poll.h"
#include "support/temp_dir.h"
#include "taskman/ecm_interface.h"
#include "ui/view/widget.h"

namespace {

using lumeo_test::AppScope;
using lumeo_test::HttpTestReply;

// Scripts replies on a local HTTP server, points the configuration fetch at its port and compares
// the saved text, the recorded Last-Modified stamp and the minimum loading time read from the
// setting. In the fixture's tests a get-file double carries the transfer: a reply is scripted, the
// update is started, the double is waited for, and the host loop is then drained so that the owner
// widget's event runs. A loading time of 2 means no file has been read yet, and 4 means kFirst
// has. The last test uses the launched application's own get-file binding instead and has to poll
// for the result.
const char kFirst[] = "<c><loading_min_timeout v=\"4\"/></c>";
const char kStamp[] = "Tue, 01 Jan 2013 10:00:00 GMT";

class ConfigFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    // Bound after the launch, so that the double and not the application's own get-file call
    // serves these tests.
    files.bind();
    ASSERT_EQ(SUCCESS, app_setting_set_catalogue_host(("127.0.0.1:" + std::to_string(server.port())).c_str()));
    ASSERT_EQ(SUCCESS, app_module_get_setting(&setting));
    owner = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);
    ASSERT_NE(nullptr, owner);
  }
  // Runs even when SetUp stopped early or a test destroyed the owner itself, hence the null check.
  // The host override belongs to no fixture object, so it is cleared here to keep it from reaching
  // the next test.
  void TearDown() override {
    if (owner != nullptr) destroy_widget(owner);
    app_setting_set_catalogue_host(nullptr);
  }
  // One fetch to its end: the request answered, the owner's event handled.
  void fetch() {
    // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
    ASSERT_EQ(SUCCESS, app_setting_update(owner));
    // Waiting first means the transfer has ended before the loop is drained; drained too early,
    // the loop could go idle without the owner's event.
    files.wait_done();
    int32 passes = 0;
    ASSERT_EQ(SUCCESS, host_run_until_idle(&passes));
  }
  std::string saved() const { return lumeo_test::read_file(app.config("app_config.xml")); }
  std::string stamp() const {
    LAST_MODIFY_RECORD r{};
    return last_modify_get_modify_time("app_config.xml", &r) == SUCCESS ? r.last_modify : "<none>";
  }
  void fetch_first() {
    server.script(HttpTestReply::status(200, std::string("Last-Modified: ") + kStamp + "\r\n", kFirst));
    fetch();
    ASSERT_EQ(kFirst, saved());
    ASSERT_EQ(kStamp, stamp());
  }

  // Members are destroyed in reverse order, so the application goes down before the double and the
  // server it talks to.
  lumeo_test::HttpTestServer server;
  lumeo_test::AppGetFileDouble files;
  AppScope app;
  APP_SETTING *setting = nullptr;
  WIDGET *owner = nullptr;
};

TEST_F(ConfigFetch, A200StoresFileAndRecordAndIsReadAtTheOwnersEvent) {
  server.script(HttpTestReply::status(200, std::string("Last-Modified: ") + kStamp + "\r\n", kFirst));
  ASSERT_EQ(SUCCESS, app_setting_update(owner));
  files.wait_done();
  EXPECT_EQ(2, get_load_min_timeout(setting));  // not before the event
  int32 passes = 0;
  ASSERT_EQ(SUCCESS, host_run_until_idle(&passes));
  EXPECT_EQ(4, get_load_min_timeout(setting));
  EXPECT_EQ(kFirst, saved());
  EXPECT_EQ(kStamp, stamp());
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("/app_config.xml", server.requests()[0].target);
  EXPECT_FALSE(server.requests()[0].has_header("If-Modified-Since"));
  EXPECT_FALSE(sd_file_exist(app.config("app_config.xml.part").c_str()));
}

TEST_F(ConfigFetch, TheNextFetchIsConditionalAndA304ChangesNothing) {
  fetch_first();
  server.script(HttpTestReply::status(304));
  fetch();
  ASSERT_EQ(2u, server.requests().size());
  // The stamp goes back exactly as the server sent it, as text.
  EXPECT_EQ(kStamp, server.requests()[1].header("If-Modified-Since"));
  EXPECT_EQ(kFirst, saved());
  EXPECT_EQ(kStamp, stamp());
}

TEST_F(ConfigFetch, FailuresKeepTheSavedFileAndItsRecord) {
  fetch_first();
  // The first three carry bodies that would show up in the saved file if stored. The last has a
  // success status but delivers 3 of its promised 100 bytes, so only the length gives it away.
  const HttpTestReply failures[] = {
      HttpTestReply::status(403, "", "<html>forbidden</html>"),
      HttpTestReply::status(404, "", "<html><body>not found</body></html>"),
      HttpTestReply::status(500, "", "<html>oops</html>"),
      HttpTestReply::close_now(),
      HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<c>", true),  // cut short
  };
  for (const HttpTestReply &reply : failures) {
    server.script(reply);
    fetch();
    EXPECT_EQ(kFirst, saved());
    EXPECT_EQ(kStamp, stamp());
    EXPECT_EQ(4, get_load_min_timeout(setting));
    EXPECT_FALSE(sd_file_exist(app.config("app_config.xml.part").c_str()));
  }
}

TEST_F(ConfigFetch, AReplaceThatFailsKeepsTheSavedFile) {
  fetch_first();
  // Both the stamp and the value 8 differ from the first fetch, so a partial update would show. A
  // record moved to 2 January beside the old file could draw a 304 next time, and the new text
  // would never arrive.
  server.script(HttpTestReply::status(200, "Last-Modified: Wed, 02 Jan 2013 10:00:00 GMT\r\n",
                                      "<c><loading_min_timeout v=\"8\"/></c>"));
  {
    lumeo_test::Faults faults;
    faults.fail_rename(EIO);
    fetch();
  }
  EXPECT_EQ(kFirst, saved());
  EXPECT_EQ(kStamp, stamp());
  EXPECT_EQ(4, get_load_min_timeout(setting));
}

TEST_F(ConfigFetch, WithoutAHostOfItsOwnTheFileComesFromTheCatalogueHostSetting) {
  ASSERT_EQ(SUCCESS, app_setting_set_catalogue_host(nullptr));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(0, ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, host.c_str()));
  fetch_first();
  ASSERT_EQ(1u, server.requests().size());
  // The port is part of the header because it is not the default one.
  EXPECT_EQ(host, server.requests()[0].header("Host"));
  // A setting that is no host name makes no request.
  ASSERT_EQ(0, ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, "a.invalid/x?"));
  // Refused before anything is sent, so the request count can be checked at once and stays at 1.
  EXPECT_EQ(-1, app_setting_update(owner));
  EXPECT_EQ(1u, server.requests().size());
}

TEST_F(ConfigFetch, AnOwnerGoneBeforeTheEventFreesTheRequest) {
  server.script(HttpTestReply::status(200, "", kFirst));
  ASSERT_EQ(SUCCESS, app_setting_update(owner));
  destroy_widget(owner);
  // Keeps TearDown from destroying the widget a second time.
  owner = nullptr;
  files.wait_done();
  int32 passes = 0;
  ASSERT_EQ(SUCCESS, host_run_until_idle(&passes));
  EXPECT_EQ(2, get_load_min_timeout(setting));  // nobody read it; the leak checker sees the rest
}

TEST(ConfigFetchRefused, WithoutAGetFileCallOrOwnerNothingStarts) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  app_setting_set_get_file(nullptr);
  WIDGET *owner = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);
  EXPECT_EQ(-1, app_setting_update(owner));
  EXPECT_EQ(-1, app_setting_update(nullptr));
  EXPECT_EQ(-1, app_setting_set_catalogue_host("a.invalid/x"));
  // Every character is acceptable in a host name, so the length of 300 alone causes the refusal.
  EXPECT_EQ(-1, app_setting_set_catalogue_host(std::string(300, 'h').c_str()));
  destroy_widget(owner);
}

// The launched application's own binding: the fetch is a task manager get-file job over the
// engine's small HTTP client, and its end reaches the owner's event on the main thread.
TEST(ConfigFetchOverTheTaskManager, A200ReachesTheFileAndItsRecord) {
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  ASSERT_EQ(SUCCESS, app_setting_set_catalogue_host(("127.0.0.1:" + std::to_string(server.port())).c_str()));
  server.script(HttpTestReply::status(200, std::string("Last-Modified: ") + kStamp + "\r\n", kFirst));
  WIDGET *owner = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);
  ASSERT_NE(nullptr, owner);
  // Start-up brings the network up on its own time; until it is up the task manager refuses jobs.
  ASSERT_TRUE(lumeo_test::eventually([owner] { return app_setting_update(owner) == SUCCESS; }));
  LAST_MODIFY_RECORD r{};
  // Each pass drains the main loop and steps the task manager's poll on this thread, since the job
  // needs both to reach the owner's event.
  EXPECT_TRUE(lumeo_test::eventually([&] {
    int32 passes = 0;
    host_run_until_idle(&passes);
    lumeo_test::step_task_manager_poll();
    return last_modify_get_modify_time("app_config.xml", &r) == SUCCESS;
  }));
  EXPECT_STREQ(kStamp, r.last_modify);
  EXPECT_EQ(kFirst, lumeo_test::read_file(app.config("app_config.xml")));
  // Updates refused while the network was coming up sent nothing, so the retries above still add
  // up to one request.
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("/app_config.xml", server.requests()[0].target);
  destroy_widget(owner);
  app_setting_set_catalogue_host(nullptr);
}

}  // namespace
