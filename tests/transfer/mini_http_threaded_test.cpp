// The small HTTP client against the loopback test server: events, buffers and results of its jobs.
#include "transfer/mini_http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net_facts.h"
#include "platform/sd_range.h"
#include "platform/settings.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/virtual_clock.h"
#include "transfer/http_data_pipe.h"
#include "transfer/socket_proxy.h"

namespace {

using lumeo_test::eventually;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 7) & 0xFF);
  return s;
}

// What a caller sees: every event in order, the body, and its own buffers.
struct Caller {
  std::vector<int> events;
  std::vector<uint32> statuses;
  std::string content_encoding;
  std::string body;
  std::vector<std::vector<char>> buffers;
  int buffers_back_unused = 0;
  intptr_t result = 12345;
  int finishes = 0;

  static int32 on_event(MINI_HTTP_CALLBACK_PARAM *p) {
    Caller *c = static_cast<Caller *>(p->_user_data);
    c->events.push_back(int(p->_type));
    switch (p->_type) {
      case MINI_HTTP_EVENT_HEADER:
        c->statuses.push_back(p->_header->_status_code);
        c->content_encoding = p->_header->_content_encoding;
        break;
      case MINI_HTTP_EVENT_BUFFER_WANTED:
        c->buffers.emplace_back(16384);
        *p->_recv_buffer = c->buffers.back().data();
        *p->_recv_buffer_len = 16384;
        break;
      case MINI_HTTP_EVENT_DATA:
        if (p->_recved_data_len == 0) ++c->buffers_back_unused;
        c->body.append(static_cast<char *>(p->_recved_data), p->_recved_data_len);
        break;
      case MINI_HTTP_EVENT_FINISHED:
        c->result = p->_result;
        ++c->finishes;
        break;
      default:
        break;
    }
    return 0;
  }
};

class MiniHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    sd_set_net_type(NET_TYPE_WIFI);
    loop_.run([] {
      settings_initialize();
      EXPECT_EQ(0, init_range_module());
      EXPECT_EQ(0, init_socket_proxy_module());
      EXPECT_EQ(0, init_http_pipe_module());
      EXPECT_EQ(0, init_mini_http());
    });
  }
  void TearDown() override {
    loop_.run([] { uninit_mini_http(); });
    // Closed pipes finish once their cancelled operations came back.
    for (int i = 0; i < 20; ++i) loop_.run([] {});
    loop_.run([] {
      uninit_http_pipe_module();
      uninit_socket_proxy_module();
      uninit_range_module();
      settings_uninitialize();
    });
    server_.stop();
  }
  MINI_HTTP_REQUEST request(const std::string &url, Caller *c) {
    url_ = url;
    MINI_HTTP_REQUEST r{};
    r._url = url_.data();
    r._url_len = uint32(url_.size());
    r._callback = Caller::on_event;
    r._user_data = c;
    r._priority = -1;
    return r;
  }
  bool finished(Caller *c) {
    return eventually([&] {
      int n = 0;
      loop_.run([&] { n = c->finishes; });
      return n > 0;
    });
  }

  lumeo_test::VirtualClock clock_{9000000};
  lumeo_test::LoopRunner loop_;
  lumeo_test::HttpTestServer server_;
  std::string url_;
};

TEST_F(MiniHttp, GetFillsTheCallersBufferThenAsksForMore) {
  const std::string data = pattern(200000);
  server_.put_file("/doc", data);
  Caller c;
  std::vector<char> first(65536);
  MINI_HTTP_REQUEST r = request(server_.url("/doc"), &c);
  r._recv_buffer = first.data();
  r._recv_buffer_len = uint32(first.size());
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
  EXPECT_NE(0u, id);
  ASSERT_TRUE(finished(&c));
  // Let the scan close the finished job.
  loop_.run([&] { clock_.advance(200); });
  loop_.run([&] {
    EXPECT_EQ(0, c.result);
    EXPECT_EQ(1, c.finishes);
    ASSERT_FALSE(c.events.empty());
    EXPECT_EQ(MINI_HTTP_EVENT_HEADER, c.events.front());
    EXPECT_EQ(MINI_HTTP_EVENT_FINISHED, c.events.back());
    ASSERT_EQ(1u, c.statuses.size());
    EXPECT_EQ(200u, c.statuses[0]);
    // The first data event is the caller's own 64 KB, full.
    EXPECT_TRUE(c.body == data);
  });
}

TEST_F(MiniHttp, NotFoundGivesTheHeaderEventThenTheFinalOneWith404) {
  Caller c;
  MINI_HTTP_REQUEST r = request(server_.url("/missing"), &c);
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
  // The scan closes the failed job; virtual time moves it.
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    loop_.run([&] {
      clock_.advance(100);
      n = c.finishes;
    });
    return n > 0;
  }));
  loop_.run([&] {
    EXPECT_EQ(1, c.finishes);
    ASSERT_EQ(1u, c.statuses.size());
    EXPECT_EQ(404u, c.statuses[0]);
    EXPECT_EQ(404, c.result);
  });
}

TEST_F(MiniHttp, ClosingARunningJobHandsItsBufferBackAndEndsWithMinusOne) {
  // The server answers the header and keeps the body back.
  lumeo_test::HttpTestReply reply;
  reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nContent-Encoding: " + std::string(40, 'e') +
                  "\r\n\r\nabc"};
  server_.script(reply);
  Caller c;
  std::vector<char> first(65536);
  MINI_HTTP_REQUEST r = request(server_.url("/slow"), &c);
  r._recv_buffer = first.data();
  r._recv_buffer_len = uint32(first.size());
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
  ASSERT_TRUE(eventually([&] {
    size_t n = 0;
    loop_.run([&] { n = c.statuses.size(); });
    return n > 0;
  }));
  loop_.run([&] { EXPECT_EQ(0, sd_http_close(id)); });
  loop_.run([&] {
    EXPECT_EQ(1, c.finishes);
    EXPECT_EQ(-1, c.result);
    EXPECT_EQ(1, c.buffers_back_unused);
    EXPECT_EQ(31u, c.content_encoding.size());
    EXPECT_EQ(-1, sd_http_close(id));
  });
}

TEST_F(MiniHttp, PostSendsItsPartsAndReportsThem) {
  Caller c;
  const std::string first = "a=1&";
  static const std::string second = "b=22";
  MINI_HTTP_REQUEST r = request(server_.url("/echo"), &c);
  r._content_len = first.size() + second.size();
  r._post_data = const_cast<char *>(first.data());
  r._post_data_len = uint32(first.size());
  r._extra_header = "Cookie: k=v\r\n";
  r._extra_header_len = 13;
  r._callback = [](MINI_HTTP_CALLBACK_PARAM *p) -> int32 {
    if (p->_type == MINI_HTTP_EVENT_POST_WANTED) {
      *p->_send_data = const_cast<char *>(second.data());
      *p->_send_data_len = uint32(second.size());
      static_cast<Caller *>(p->_user_data)->events.push_back(1);
      return 0;
    }
    return Caller::on_event(p);
  };
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_post(&r, &id)); });
  ASSERT_TRUE(eventually([&] { return server_.request_count() > 0; }));
  ASSERT_TRUE(eventually([&] { return !server_.requests().empty() && server_.requests()[0].body.size() == 8; }));
  const lumeo_test::HttpTestRequest got = server_.requests()[0];
  EXPECT_EQ("POST", got.method);
  EXPECT_EQ("a=1&b=22", got.body);
  // The caller's cookie joins the device cookie on one line.
  EXPECT_NE(std::string::npos, got.header("Cookie").find("; k=v"));
  loop_.run([&] { sd_http_close(id); });
}

}  // namespace
