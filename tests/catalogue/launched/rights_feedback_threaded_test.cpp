// The feedback post on the application launched in-process: the request text and its escapes, the
// body the service receives (undone as a form reader would), the reply on the main thread and the
// message it shows, against a loopback feedback service.
#include "catalogue/pages/rights_feedback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/pages/page_rightsinfo.h"
#include "host/ui/window/host_touch.h"
#include "ui/widgets/checkbox.h"
#include "ui/widgets/edit.h"
#include "host/core/host_loop.h"
#include "platform/codec/sd_base64.h"
#include "platform/net/net_facts.h"
#include "support/app_support.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/python_ref.h"
#include "support/virtual_clock.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_engine.h"
#include "transfer/http/mini_http.h"
#include "ui/event/event_router.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"

// The framework's window registry and dispatcher locks are taken in both orders when a handler
// opens or closes a window (the form's buttons, the reply's message); both are recursive and
// main-thread only, so the orders never meet across threads (as in the browser page's tests).
extern "C" const char *__tsan_default_suppressions() { return "deadlock:_send_activate\n"; }

namespace {

using lumeo_test::AppScope;
using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestServer;

const char kEmptyContacts[] = "request=userreport&&&desc=";

// The body as the service reads it: "c=", the escapes undone, then Base64.
std::string decoded(const std::string &body) {
  if (body.compare(0, 2, "c=") != 0) return "<no c=>";
  std::string text = body.substr(2);
  for (const auto &[from, to] : {std::pair<std::string, std::string>{"%2B", "+"}, {"%26", "&"}}) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  const std::string script = "import base64,sys\nsys.stdout.buffer.write(base64.b64decode(sys.stdin.read()))";
  std::string bytes;
  EXPECT_TRUE(lumeo_test::run_python(script, text, &bytes));
  return bytes;
}

// The shown message windows' texts.
std::vector<std::string> messages() {
  std::vector<std::string> out;
  std::set<WIDGET *> seen;
  WINDOW_MANAGER *m = eui_window_manager();
  for (LIST *list : {&m->zorder_list, &m->modal_stack}) {
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      if (get_widget_id(w) != CATALOGUE_MSG_WND_ID || !is_widget_visible(w) || !seen.insert(w).second) continue;
      char text[512] = {0};
      text_get_content(get_sub_widget_by_id(w, CATALOGUE_MSG_TEXT_ID), text, sizeof text - 1);
      out.push_back(text);
    }
  }
  return out;
}

void close_messages() {
  WINDOW_MANAGER *m = eui_window_manager();
  for (bool again = true; again;) {
    again = false;
    for (LIST_NODE *n = LIST_BEGIN(m->modal_stack); n != LIST_END(m->modal_stack); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      if (get_widget_id(w) == CATALOGUE_MSG_WND_ID) {
        destroy_window(w);
        again = true;
        break;
      }
    }
  }
}

TEST(FeedbackRequest, TheTextAndItsCapacity) {
  const std::string fits(988, 'x');  // 36 bytes of names, separators and type around it: 1024
  const std::string amp_fits(329, '&'), amp_over(330, '&');
  const struct {
    const char *what;
    std::string qq, mail, desc;
    int32 type;
    std::string text;  // empty: nothing to send
  } cases[] = {
      {"contacts empty", "", "", "hello", 4000, std::string(kEmptyContacts) + "hello&type=4000"},
      {"all fields", "12345", "a@b.c", "x y", 4003, "request=userreport&qq=12345&mail=a@b.c&desc=x y&type=4003"},
      {"escapes", "1&2", "m=n", "a&b=c+d%", 4000,
       "request=userreport&qq=1%262&mail=m%3Dn&desc=a%26b%3Dc%2Bd%25&type=4000"},
      {"UTF-8 as typed", "", "", "画面卡顿", 4001, std::string(kEmptyContacts) + "画面卡顿&type=4001"},
      {"just fits", "", "", fits, 4000, std::string(kEmptyContacts) + fits + "&type=4000"},
      {"one over", "", "", fits + "x", 4000, ""},
      {"thousand bytes", "", "", std::string(1000, 'y'), 4000, ""},
      {"escaped just fits", "", "", amp_fits, 4000,
       std::string(kEmptyContacts) + [&] {
         std::string e;
         for (size_t i = 0; i < amp_fits.size(); ++i) e += "%26";
         return e;
       }() + "&type=4000"},
      {"escaped value counted", "", "", amp_over, 4000, ""},
  };
  for (const auto &c : cases) {
    char request[RIGHTS_REQUEST_BUFFER];
    std::memset(request, 'Z', sizeof request);
    int32 used = -1;
    const int32 ret = rights_feedback_make_request(c.qq.c_str(), c.mail.c_str(), c.desc.c_str(), c.type, request, &used);
    if (c.text.empty()) {
      EXPECT_EQ(1, ret) << c.what;
      continue;
    }
    ASSERT_EQ(SUCCESS, ret) << c.what;
    EXPECT_EQ(c.text, std::string(request)) << c.what;
    EXPECT_EQ(int32(c.text.size()) + 100, used) << c.what << ": the text and 100 zero bytes";
    EXPECT_EQ(std::string(size_t(RIGHTS_REQUEST_BUFFER) - c.text.size(), '\0'), std::string(request + c.text.size(), RIGHTS_REQUEST_BUFFER - c.text.size()))
        << c.what;
  }
}

TEST(FeedbackRequest, TheBodyCarriesTheUsedBytesWhateverItsLength) {
  // '>' runs make Base64 "Pj4+": a body far over 1024 characters holding "+".
  const struct {
    std::string desc;
  } cases[] = {{"a&b=c+d%"}, {std::string(880, '>')}, {std::string(3, '?')}};
  for (const auto &c : cases) {
    char request[RIGHTS_REQUEST_BUFFER];
    int32 used = 0;
    ASSERT_EQ(SUCCESS, rights_feedback_make_request("", "", c.desc.c_str(), 4000, request, &used));
    std::vector<char> body(RIGHTS_BODY_BUFFER);
    ASSERT_EQ(SUCCESS, rights_feedback_make_body(request, used, body.data())) << c.desc.size();
    const std::string text(body.data());
    EXPECT_EQ(std::string::npos, text.find('+'));
    EXPECT_EQ(std::string::npos, text.find('&'));
    EXPECT_EQ(std::string(request, size_t(used)), decoded(text)) << c.desc.size();
  }
}

TEST(FeedbackReply, ResultAndResponseNumber) {
  const std::string long_no(5000, '7');
  const struct {
    const char *what;
    std::string reply;
    int32 ret, result;
    std::string respno;
  } cases[] = {
      {"thanks", "<r><Result value=\"1\"/><Respno value=\"A-17\"/></r>", 0, 1, "A-17"},
      {"any case", "<R><RESULT v=\"0\"/><MemberRegisterReturnValue v=\"9\"/></R>", 0, 0, ""},
      {"long number cut", "<r><Respno v=\"" + long_no + "\"/><Result v=\"3\"/></r>", 0, 3, long_no.substr(0, 63)},
      {"not XML", "Thank you", -1, 0, ""},
      {"empty", "", -1, 0, ""},
  };
  for (const auto &c : cases) {
    RIGHTS_FEEDBACK_REPLY reply;
    std::memset(&reply, 'Q', sizeof reply);
    EXPECT_EQ(c.ret, parse_customer_request_callback(c.reply.data(), int32(c.reply.size()), &reply)) << c.what;
    if (c.ret != 0) continue;
    EXPECT_EQ(c.result, reply.result) << c.what;
    EXPECT_EQ(c.respno, std::string(reply.respno)) << c.what;
  }
}

// One launch for the suite: the task manager's network comes up once per process.
class FeedbackPost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new AppScope();
    ASSERT_EQ(SUCCESS, app_->launch()) << app_->failure;
    AppScope::uncover_portable_screens();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(service.start());
    // The task manager's network comes up after the launch.
    ASSERT_TRUE(lumeo_test::eventually([&] {
      app.loop.stall(100);
      host_run_pass(FALSE, nullptr);
      return em_is_started() && em_is_net_ok(TRUE) == 1;
    }));
    const std::string host = "127.0.0.1:" + std::to_string(service.port());
    ASSERT_EQ(0, ecm_settings_set_str_item(RIGHTS_FEEDBACK_HOST_KEY, host.c_str()));
    const SD_RECT r{0, 0, 320, 480};
    owner = create_window(55, &r, 1, 0);
    ASSERT_NE(nullptr, owner);
    owner_id = get_widget_internal_id(owner);
    arrived = 0;
  }
  void TearDown() override {
    close_messages();
    if (is_widget_internal_id_valid(owner_id)) destroy_window(owner);
    // Every post of the test ended and was freed before the next begins.
    lumeo_test::RealTimePace pace(MINI_HTTP_SCAN_MS);
    EXPECT_TRUE(lumeo_test::eventually([&] {
      pace.step();
      host_run_pass(FALSE, nullptr);
      return rights_feedback_jobs_alive() == 0;
    }));
    host_run_until_idle(nullptr);
  }
  static int32 note_arrival(WIDGET *, int32, void *, int32 *) {
    ++arrived;
    return 0;
  }
  // Commits and waits for the reply to reach the main thread.
  void commit_and_wait(const std::string &desc) {
    ASSERT_EQ(SUCCESS, rights_feedback_commit(owner, "", "", desc.c_str(), RIGHTS_FEEDBACK_PROBLEM));
    connect_event(owner, RIGHTS_POST_EVENT, nullptr, note_arrival, 1);
    // A dropped or refused reply ends by the engine's clock: time moves while waiting, with real
    // time, as the service answers in real time.
    lumeo_test::RealTimePace pace(MINI_HTTP_SCAN_MS);
    ASSERT_TRUE(lumeo_test::eventually([&] {
      pace.step();
      host_run_pass(FALSE, nullptr);
      return arrived > 0;
    }));
    host_run_until_idle(nullptr);
  }

  static inline AppScope *app_ = nullptr;
  AppScope &app = *app_;
  HttpTestServer service;
  WIDGET *owner = nullptr;
  int32 owner_id = 0;
  static inline int32 arrived = 0;
};

TEST_F(FeedbackPost, TheServiceGetsTheEscapedRequestAndTheReplyDecidesTheMessage) {
  const std::string xml_big = "<r><Result v=\"1\"/><pad>" + std::string(20 * 1024, 'p') + "</pad></r>";
  const struct {
    const char *what;
    HttpTestReply reply;
    std::vector<std::string> shown;
  } cases[] = {
      {"thanks", HttpTestReply::status(200, "", "<Reply><Result value=\"1\"/></Reply>"), {RIGHTS_FEEDBACK_THANKS_TEXT}},
      {"refused", HttpTestReply::status(200, "", "<Reply><RESULT value=\"0\"/></Reply>"), {RIGHTS_FEEDBACK_FAILED_TEXT}},
      {"long number", HttpTestReply::status(200, "", "<r><Result v=\"1\"/><Respno v=\"" + std::string(5000, '9') + "\"/></r>"),
       {RIGHTS_FEEDBACK_THANKS_TEXT}},
      {"not XML", HttpTestReply::status(200, "", "thanks!"), {}},
      {"404", HttpTestReply::status(404, "", "<r><Result v=\"1\"/></r>"), {}},
      {"dropped", HttpTestReply::close_now(), {}},
      {"20 KB", HttpTestReply::status(200, "", xml_big), {}},
  };
  size_t posted = 0;
  for (const auto &c : cases) {
    arrived = 0;
    service.script_for("/accordServer", c.reply);
    commit_and_wait("a&b=c+d%");
    EXPECT_EQ(c.shown, messages()) << c.what;
    close_messages();
    const auto requests = service.requests();
    ASSERT_EQ(++posted, requests.size()) << c.what;
    EXPECT_EQ("POST", requests.back().method);
    const std::string &target = requests.back().target;
    EXPECT_EQ("/accordServer", target.substr(target.size() - std::min<size_t>(target.size(), 13))) << target;
    const std::string request = decoded(requests.back().body);
    EXPECT_EQ(std::string(kEmptyContacts) + "a%26b%3Dc%2Bd%25&type=4000" + std::string(100, '\0'), request) << c.what;
  }
}

TEST_F(FeedbackPost, BlankOrTooLongSendsNothing) {
  const struct {
    const char *what;
    std::string desc;
    int32 ret;
    std::vector<std::string> shown;
  } cases[] = {
      {"empty", "", 1, {RIGHTS_FEEDBACK_EMPTY_TEXT}},
      {"spaces", "     ", 1, {RIGHTS_FEEDBACK_EMPTY_TEXT}},
      {"thousand bytes", std::string(1000, 'd'), 2, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.ret, rights_feedback_commit(owner, "", "", c.desc.c_str(), RIGHTS_FEEDBACK_PROBLEM)) << c.what;
    host_run_until_idle(nullptr);
    EXPECT_EQ(c.shown, messages()) << c.what;
    close_messages();
  }
  // A long request whose Base64 holds "+" is sent whole.
  service.script_for("/accordServer", HttpTestReply::status(200, "", "<r><Result v=\"1\"/></r>"));
  commit_and_wait(std::string(880, '>'));
  ASSERT_EQ(1u, service.request_count());
  EXPECT_EQ(std::string(kEmptyContacts) + std::string(880, '>') + "&type=4000" + std::string(100, '\0'),
            decoded(service.requests()[0].body));
}

// The owner gone before the reply arrives: the event finds no widget and its destructor frees the
// job (the leak checker watches).
TEST_F(FeedbackPost, AnOwnerGoneBeforeTheReplyFreesTheJob) {
  service.hold_replies(true);
  service.script_for("/accordServer", HttpTestReply::status(200, "", "<r><Result v=\"1\"/></r>"));
  ASSERT_EQ(SUCCESS, rights_feedback_commit(owner, "", "", "late", RIGHTS_FEEDBACK_PROBLEM));
  ASSERT_TRUE(lumeo_test::eventually([&] { return service.request_count() == 1; }));
  destroy_window(owner);
  service.hold_replies(false);
  lumeo_test::RealTimePace pace(MINI_HTTP_SCAN_MS);
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pace.step();
    host_run_pass(FALSE, nullptr);
    return rights_feedback_jobs_alive() == 0;
  }));
  host_run_until_idle(nullptr);
  EXPECT_TRUE(messages().empty());
}

// The form on the about page: it opens with "问题反馈" selected, the boxes are exclusive, and the
// commit posts the typed texts with the selected type.
TEST_F(FeedbackPost, TheFormPostsWhatWasTypedWithTheSelectedType) {
  ASSERT_EQ(SUCCESS, page_rightsinfo_open(owner));
  host_run_until_idle(nullptr);
  auto tap = [&](float x, float y) {
    app.loop.stall(1000);  // a second apart: never a double tap
    host_touch_tap(x, y);
    host_run_until_idle(nullptr);
  };
  tap(150, 281);  // "意见反馈"
  WIDGET *form = nullptr;
  WINDOW_MANAGER *m = eui_window_manager();
  for (LIST_NODE *n = LIST_BEGIN(m->modal_stack); n != LIST_END(m->modal_stack); n = LIST_NEXT(n)) {
    WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
    if (get_sub_widget_by_id(w, RIGHTS_CONTAINER_ID) != nullptr) form = w;
  }
  ASSERT_NE(nullptr, form);
  WIDGET *content = get_sub_widget_by_id(get_sub_widget_by_id(form, RIGHTS_CONTAINER_ID), RIGHTS_CONTENT_ID);
  ASSERT_NE(nullptr, content);
  auto selected = [&] {
    std::vector<int32> out;
    for (int32 id : {4000, 4001, 4002, 4003}) {
      if (checkbox_get_value(get_sub_widget_by_id(content, id)) != 0) out.push_back(id);
    }
    return out;
  };
  EXPECT_EQ(std::vector<int32>{4000}, selected());
  tap(60, 167);  // "新手咨询"
  EXPECT_EQ(std::vector<int32>{4002}, selected());
  tap(60, 167);  // again: it stays the one
  EXPECT_EQ(std::vector<int32>{4002}, selected());
  edit_set_content(get_sub_widget_by_id(content, RIGHTS_DESC_EDIT_ID), "闪退 & 卡顿");
  edit_set_content(get_sub_widget_by_id(content, RIGHTS_QQ_EDIT_ID), "12345");
  service.script_for("/accordServer", HttpTestReply::status(200, "", "<r><Result v=\"1\"/></r>"));
  tap(160, 437);  // commit
  lumeo_test::RealTimePace pace(MINI_HTTP_SCAN_MS);
  ASSERT_TRUE(lumeo_test::eventually([&] {
    pace.step();
    host_run_pass(FALSE, nullptr);
    return rights_feedback_jobs_alive() == 0 && service.request_count() == 1;
  }));
  host_run_until_idle(nullptr);
  EXPECT_EQ("request=userreport&qq=12345&&desc=闪退 %26 卡顿&type=4002" + std::string(100, '\0'),
            decoded(service.requests()[0].body));
  EXPECT_EQ(std::vector<std::string>{RIGHTS_FEEDBACK_THANKS_TEXT}, messages());
  close_messages();
  tap(38, 41);  // the form's return
  tap(38, 41);  // the page's
  EXPECT_EQ(nullptr, page_rightsinfo_current());
}

}  // namespace
