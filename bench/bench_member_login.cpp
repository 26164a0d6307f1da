// A whole member login (login, VIP login, user information, avatar) through the task manager, the
// engine's small HTTP client and the main-thread hand-over, against loopback endpoints; beside it
// the same four HTTP exchanges made with libcurl on fresh connections, the transport's floor.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "member/member_fake.h"

namespace member_test {
std::vector<std::pair<int32_t, int32_t>> g_events;
}

namespace {

using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestRequest;
using lumeo_test::HttpTestServer;

const std::string kAvatar(2048, 'j');

// Endpoints answering every request by its command.
struct Endpoints {
  HttpTestServer main, vip;
  std::string login, info, vip_login;
  bool start() {
    if (!main.start() || !vip.start()) return false;
    member_test::LoginReplyFields f;
    f.avatar_url = main.url("/face.jpg");
    login = member_test::login_reply(f);
    info = member_test::user_info_reply(0, "nick", 1500, 7, 99);
    vip_login = member_test::vip_reply(0, 1, 3);
    main.put_file("/face.jpg", kAvatar);
    main.set_responder([this](const HttpTestRequest &r, HttpTestReply *reply) {
      if (r.method != "POST") return false;
      const int command = member_test::command_of(r.body);
      *reply = member_test::ok(command == MEMBER_CMD_LOGIN ? login : command == MEMBER_CMD_USER_INFO ? info : "");
      return true;
    });
    vip.set_responder([this](const HttpTestRequest &, HttpTestReply *reply) {
      *reply = member_test::ok(vip_login);
      return true;
    });
    return true;
  }
};

void BM_member_whole_login(benchmark::State &state) {
  member_test::MemberStack stack(false);
  Endpoints e;
  if (!stack.prepare() || !e.start()) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"member.main_server_host", "127.0.0.1"},
      {"member.main_server_port", std::to_string(e.main.port())},
      {"member.vip_main_server_host", "127.0.0.1"},
      {"member.vip_main_server_port", std::to_string(e.vip.port())},
  };
  if (!stack.start_stack(settings, 9, member_test::on_member_event)) {
    state.SkipWithError("start failed");
    stack.stop_stack();
    return;
  }
  auto &events = member_test::g_events;
  auto login = [&] {
    events.clear();
    member_login_by_utf8("tester", 6, "secret", 0);
    stack.pump_until([&] { return events.size() >= 2; });
  };
  // The first small job of a run starts the engine (about 150 ms); untimed here, as the libcurl
  // row makes its handle before it times, so that every timed login meets the engine running.
  login();
  member_logout();
  for (auto _ : state) {
    login();
    state.PauseTiming();
    member_logout();
    state.ResumeTiming();
  }
  stack.stop_stack();
  state.SetItemsProcessed(int64_t(state.iterations()));
}

size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

void BM_curl_four_exchanges(benchmark::State &state) {
  Endpoints e;
  if (!e.start()) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::string body(200, 'b');
  const std::string main_url = "http://127.0.0.1:" + std::to_string(e.main.port()) + "/";
  const std::string vip_url = "http://127.0.0.1:" + std::to_string(e.vip.port()) + "/";
  const std::string avatar_url = e.main.url("/face.jpg");
  // The fake answers by command, so each POST body carries the command it stands for.
  member_test::Wire login_body, info_body;
  login_body.i32(100).i32(1).i32(6).i32(0).i16(0).i16(MEMBER_CMD_LOGIN);
  info_body.i32(100).i32(1).i32(6).i32(0).i16(0).i16(MEMBER_CMD_USER_INFO);
  CURL *curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  auto post = [&](const std::string &url, const std::string &data) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(data.size()));
    return curl_easy_perform(curl);
  };
  for (auto _ : state) {
    bool good = post(main_url, login_body.b + body) == CURLE_OK && post(vip_url, body) == CURLE_OK &&
                post(main_url, info_body.b + body) == CURLE_OK;
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, avatar_url.c_str());
    good = good && curl_easy_perform(curl) == CURLE_OK;
    if (!good) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_member_whole_login)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl_four_exchanges)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
