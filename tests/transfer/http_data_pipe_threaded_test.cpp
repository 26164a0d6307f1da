// The HTTP data pipe on the real loop and sockets, bound to the pipe test double: files from nginx
// and scripted replies from the loopback test server.
#include "transfer/http/http_data_pipe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "platform/device/device_facts.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/pipe_double.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"
#include "transfer/socket/socket_proxy.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::HttpTestReply;

std::string pattern(size_t n, uint32 seed) {
  std::string s(n, '\0');
  uint32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

class HttpPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_set_net_type(NET_TYPE_WIFI);
    fds_ = lumeo_test::open_descriptor_count();
    loop_.run([] { EXPECT_EQ(0, lumeo_test::start_transfer_modules("http_pipe")); });
  }
  void TearDown() override {
    close_pipe();
    loop_.run([] { lumeo_test::stop_transfer_modules("http_pipe"); });
  }

  // Creates the resource and the pipe on the loop and opens it.
  void open(const std::string &url, bool origin = true) {
    loop_.run([&] {
      ASSERT_EQ(0, http_resource_create(url.data(), uint32(url.size()), nullptr, 0, origin, &res_));
      d_->set_change_range([this](DATA_PIPE *p, const RANGE *r) {
        handed_.push_back(*r);
        return http_pipe_change_ranges(p, r);
      });
      ASSERT_EQ(0, http_pipe_create(nullptr, &res_->_base, &pipe_));
      d_->attach(pipe_);
      ASSERT_EQ(0, http_pipe_open(pipe_));
    });
  }
  int32 state() {
    int32 s = 0;
    loop_.run([&] { s = pipe_ ? http_pipe_get_state(pipe_) : 0; });
    return s;
  }
  int32 err() {
    int32 e = 0;
    loop_.run([&] { e = http_pipe_get_err_code(pipe_); });
    return e;
  }
  // Waits until the pipe failed or has done its ranges with nothing more handed.
  int32 finish() {
    int32 s = 0;
    EXPECT_TRUE(eventually([&] {
      s = state();
      return s == HTTP_PIPE_STATE_FAILED || s == HTTP_PIPE_STATE_RANGES_DONE ||
             (s == HTTP_PIPE_STATE_IDLE && d_->dispatch_finishes() > 0);
    })) << "state " << s;
    return s == HTTP_PIPE_STATE_FAILED ? err() : 0;
  }
  void close_pipe() {
    if (!pipe_) return;
    loop_.run([&] { http_pipe_close(pipe_); });
    // Cancelled operations come back on the loop; the pipe is gone once its socket is.
    EXPECT_TRUE(eventually([&] { return lumeo_test::open_descriptor_count() <= fds_; }));
    loop_.run([&] { http_resource_destroy(&res_); });
    pipe_ = nullptr;
    EXPECT_EQ(0, d_->buffers_out());
  }
  // A fresh double for the next case of a table.
  void renew_double() {
    d_ = std::make_unique<lumeo_test::PipeDouble>();
    handed_.clear();
  }
  std::vector<RANGE> handed() {
    std::vector<RANGE> out;
    loop_.run([&] { out = handed_; });
    return out;
  }

  lumeo_test::VirtualClock clock_{7000000};
  lumeo_test::LoopRunner loop_;
  std::unique_ptr<lumeo_test::PipeDouble> d_ = std::make_unique<lumeo_test::PipeDouble>();
  std::vector<RANGE> handed_;  // loop thread
  HTTP_RESOURCE *res_ = nullptr;
  DATA_PIPE *pipe_ = nullptr;
  int fds_ = 0;
};

// ---- nginx ----

class HttpPipeNginx : public HttpPipe {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    clip_ = lumeo_test::media_clip("transfer_20m.mkv");
    ASSERT_FALSE(clip_.empty());
    content_ = lumeo_test::read_file(clip_);
    lumeo_test::NginxOptions options;
    options.root = clip_.substr(0, clip_.rfind('/'));
    server_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    HttpPipe::SetUp();
  }
  std::string url() const { return server_->url(clip_.substr(clip_.rfind('/'))); }
  std::string clip_;
  std::string content_;
  std::unique_ptr<lumeo_test::NginxServer> server_;
};

std::string range_text(const RANGE &r, uint64 size) {
  const uint64 start = uint64(r._index) * 16384;
  const uint64 end = std::min<uint64>(start + uint64(r._num) * 16384, size);
  return "bytes=" + std::to_string(start) + "-" + (end == size ? "" : std::to_string(end - 1));
}

TEST_F(HttpPipeNginx, ScriptedRangesReassembleOverOneKeepAliveConnection) {
  const uint64 size = content_.size();
  const uint32 per = 97;  // ranges of odd lengths: the last one short of a unit
  struct Case {
    const char *name;
    bool random;
  };
  for (const Case &c : {Case{"in order", false}, Case{"random", true}}) {
    SCOPED_TRACE(c.name);
    const size_t before = server_->requests().size();
    d_->set_file_size(size);
    if (c.random) {
      d_->script_random(size, per, 7);
    } else {
      d_->script_in_order(size, per);
    }
    open(url());
    ASSERT_EQ(0, finish());
    std::string got;
    ASSERT_TRUE(d_->reassemble(size, &got));
    EXPECT_TRUE(got == content_);
    const uint32 ranges = uint32((size + per * 16384 - 1) / (per * 16384));
    std::vector<lumeo_test::NginxRequest> log = server_->wait_requests(before + ranges);
    ASSERT_EQ(before + ranges, log.size());
    for (size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[before].connection, log[i].connection);
      EXPECT_EQ(i - before + 1, log[i].connection_requests);
      EXPECT_EQ(206, log[i].status);
    }
    // Every handed range was asked exactly, in the order handed.
    std::vector<RANGE> given = handed();
    ASSERT_EQ(ranges, given.size());
    for (size_t i = 0; i < given.size(); ++i) EXPECT_EQ(range_text(given[i], size), log[before + i].range);
    close_pipe();
    renew_double();
  }
}

// The file on the origin got shorter than the task knew: a range past its end gets 416 "bytes */N".
// From the origin the pipe tells N and goes on with the ranges it is handed next; any other server
// is failed as before, telling nothing.
TEST_F(HttpPipeNginx, A416PastTheEndTellsTheLengthOnlyFromTheOrigin) {
  const uint64 size = content_.size();
  for (const bool origin : {true, false}) {
    SCOPED_TRACE(origin ? "origin" : "other server");
    const size_t before = server_->requests().size();
    d_->set_file_size(size + (1 << 20));
    d_->script_range(RANGE{uint32(size / 16384) + 8, 4});
    d_->script_in_order(size, 97);
    open(url(), origin);
    std::string got;
    if (origin) {
      // One hand-out at the connect, one after the 416, one at the end of each range.
      const int ranges = int((size + 97 * 16384 - 1) / (97 * 16384));
      ASSERT_TRUE(eventually([&] { return d_->dispatch_finishes() >= ranges + 2; }));
      ASSERT_TRUE(d_->reassemble(size, &got));
      EXPECT_TRUE(got == content_);
      EXPECT_EQ(std::vector<uint64>{size}, d_->reported_sizes());
      EXPECT_NE(HTTP_PIPE_STATE_FAILED, state());
    } else {
      EXPECT_EQ(9246, finish());
      EXPECT_TRUE(d_->puts().empty());
      EXPECT_TRUE(d_->reported_sizes().empty());
    }
    const std::vector<lumeo_test::NginxRequest> log = server_->wait_requests(before + 1);
    ASSERT_LT(before, log.size());
    EXPECT_EQ(416, log[before].status);
    for (size_t i = before + 1; i < log.size(); ++i) EXPECT_EQ(206, log[i].status) << log[i].range;
    close_pipe();
    renew_double();
  }
}

TEST_F(HttpPipeNginx, WholeFileWithUnknownSizeIsOneRequestWithoutRange) {
  open(url());
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(content_.size(), &got));
  EXPECT_TRUE(got == content_);
  std::vector<uint64> sizes = d_->reported_sizes();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(content_.size(), sizes.front());
  std::vector<lumeo_test::NginxRequest> log = server_->wait_requests(1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("", log[0].range);
  EXPECT_EQ(200, log[0].status);
}

TEST_F(HttpPipeNginx, WholeFileScriptWithKnownSizeAsksOnceWithoutRange) {
  const uint64 size = content_.size();
  d_->set_file_size(size);
  d_->script_whole_file();
  open(url());
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(size, &got));
  EXPECT_TRUE(got == content_);
  std::vector<RANGE> given = handed();
  ASSERT_EQ(1u, given.size());
  EXPECT_EQ(0u, given[0]._index);
  // A range from 0 to the end goes without a Range line: the whole file, one 200.
  std::vector<lumeo_test::NginxRequest> log = server_->wait_requests(1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("", log[0].range);
  EXPECT_EQ(200, log[0].status);
  EXPECT_EQ(1u, log[0].connection_requests);
}

// ---- scripted replies ----

class HttpPipeScript : public HttpPipe {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    HttpPipe::SetUp();
  }
  void TearDown() override {
    HttpPipe::TearDown();
    server_.stop();
  }
  std::string body(const std::string &name) {
    std::string got;
    EXPECT_TRUE(d_->reassemble(name.size(), &got));
    return got;
  }
  lumeo_test::HttpTestServer server_;
};

TEST_F(HttpPipeScript, ChunkedBodySplitAnywhereDecodes) {
  const std::string data = pattern(40000, 3);
  std::string wire = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n\r\n";
  wire += "1000;e=1\r\n" + data.substr(0, 4096) + "\r\n";
  wire += "5b38 \r\n" + data.substr(4096, 23352) + "\r\n";
  wire += "3108\r\n" + data.substr(27448) + "\r\n0\r\n\r\n";  // 12552 bytes
  HttpTestReply reply;
  // Cuts inside the header, inside size lines and inside the CRLF after data.
  size_t cuts[] = {30, 83, 85, 4190, 4193, 4196, 27460, 27466, 40020, wire.size() - 3};
  size_t prev = 0;
  for (size_t c : cuts) {
    reply.pieces.push_back(wire.substr(prev, c - prev));
    prev = c;
  }
  reply.pieces.push_back(wire.substr(prev));
  server_.script(reply);
  open(server_.url("/c.mp4"));
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(data.size(), &got));
  EXPECT_TRUE(got == data);
  ASSERT_FALSE(d_->reported_sizes().empty());
  EXPECT_EQ(data.size(), d_->reported_sizes().back());
}

TEST_F(HttpPipeScript, ReadToCloseBodyGivesSizeOfBytesReceived) {
  const std::string data = pattern(30000, 5);
  HttpTestReply reply;
  reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n" + data.substr(0, 100),
                  data.substr(100, 20000), data.substr(20100)};
  reply.close_after = true;
  server_.script(reply);
  open(server_.url("/r.mp4"));
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(data.size(), &got));
  EXPECT_TRUE(got == data);
  ASSERT_FALSE(d_->reported_sizes().empty());
  EXPECT_EQ(data.size(), d_->reported_sizes().back());
}

// A body of known length may reach the pipe in any splits; the pipe may take more of it from the
// socket than one buffer holds. Whatever the splits, the data goes on one unit per put, in order,
// every byte counted once.
TEST_F(HttpPipeScript, KnownLengthBodyInOddSplitsGoesOnUnitByUnitInOrder) {
  struct Case {
    const char *name;
    size_t size;
    std::vector<size_t> cuts;  // body offsets where the server starts a new write
  };
  const Case cases[] = {
      {"one write, many units", 10 * 16384 + 1234, {}},
      {"odd cuts across units", 10 * 16384 + 1234, {3, 16383, 16385, 50001, 50002, 131071, 163839}},
      {"past one batch", 40 * 16384 + 77, {1, 300000, 600000}},
      {"whole units only", 6 * 16384, {16384, 3 * 16384}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = pattern(c.size, uint32(c.size));
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n";
    HttpTestReply reply;
    size_t prev = 0;
    for (size_t cut : c.cuts) {
      reply.pieces.push_back((prev == 0 ? head : "") + data.substr(prev, cut - prev));
      prev = cut;
    }
    reply.pieces.push_back((prev == 0 ? head : "") + data.substr(prev));
    server_.script(reply);
    open(server_.url("/k.mp4"));
    ASSERT_EQ(0, finish());
    const std::vector<lumeo_test::PipeDoublePut> puts = d_->puts();
    ASSERT_EQ((c.size + 16383) / 16384, puts.size());
    for (size_t i = 0; i < puts.size(); ++i) {
      EXPECT_EQ(uint32(i), puts[i].range._index) << i;
      EXPECT_EQ(1u, puts[i].range._num) << i;
      EXPECT_TRUE(puts[i].bytes == data.substr(i * 16384, 16384)) << i;
    }
    uint64 total = 0;
    loop_.run([&] { total = reinterpret_cast<HTTP_DATA_PIPE *>(pipe_)->_total_recv; });
    EXPECT_EQ(head.size() + c.size, total);
    close_pipe();
    renew_double();
  }
}

TEST_F(HttpPipeScript, FailuresEndWithTheirNumbers) {
  struct Case {
    const char *name;
    std::string wire;
    int32 err;
    bool close_after = false;  // a lie the server then ends by closing: read to the close, it would pass
  };
  const std::string mp4 = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n";
  const std::string part = "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nContent-Length: 3\r\n";
  const std::string html = "<!DOCTYPE html><html><body>login</body></html>";
  const std::vector<Case> cases = {
      {"202", "HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\nok", 202},
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", 304},
      {"407", "HTTP/1.1 407 Proxy\r\nContent-Length: 0\r\n\r\n", 9245},
      {"416", "HTTP/1.1 416 Range\r\nContent-Length: 0\r\n\r\n", 9246},
      {"502", "HTTP/1.1 502 Bad\r\nContent-Length: 0\r\n\r\n", 9262},
      {"503", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", 9262},
      {"500", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 500},
      {"404 plain URL", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404},
      {"301 without Location", "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n", 9237},
      {"302 to ftp", "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/a.mp4\r\nContent-Length: 0\r\n\r\n", 9252},
      {"Content-Length 0", "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 0\r\n\r\n", 9247},
      {"HTML for a binary", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(html.size()) + "\r\n\r\n" + html, 9247},
      {"bad size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 9251},
      {"header over 1023 bytes", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(1100, 'p') + "\r\n\r\n", 9217},
      {"bad status line", "HTTP/1.1\r\n\r\n", 9230},
      {"status of 20 digits", "HTTP/1.1 99999999999999999999 Big\r\nContent-Length: 0\r\n\r\n", 9230},
      {"status of 10 digits", "HTTP/1.1 2000000000\r\nContent-Length: 0\r\n\r\n", 9230},
      {"negative status", "HTTP/1.1 -200 OK\r\nContent-Length: 3\r\n\r\nabc", 9230},
      {"Content-Length of 23 digits", mp4 + "Content-Length: 99999999999999999999999\r\n\r\nabc", 9217, true},
      {"Content-Length of 2^63", mp4 + "Content-Length: 9223372036854775808\r\n\r\nabc", 9217, true},
      {"negative Content-Length", mp4 + "Content-Length: -1\r\n\r\nabc", 9217, true},
      {"206 range past its total", part + "Content-Range: bytes 99999999999-5/3\r\n\r\nabc", 9217, true},
      {"206 range ending before it starts", part + "Content-Range: bytes 5-2/100\r\n\r\nabc", 9217, true},
      {"206 range of no bytes", part + "Content-Range: bytes */100\r\n\r\nabc", 9217, true},
      {"206 bytes not the ones asked", part + "Content-Range: bytes 16384-16386/100000\r\n\r\nabc", 9217, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(HttpTestReply::raw(c.wire, c.close_after));
    open(server_.url("/f.mp4"));
    EXPECT_EQ(c.err, finish());
    EXPECT_TRUE(d_->puts().empty());
    EXPECT_TRUE(d_->reported_sizes().empty());
    if (c.err == 9247 || c.err == 9252) {
      int32 rs = 0;
      loop_.run([&] { rs = get_resource_state(&res_->_base); });
      EXPECT_EQ(2, rs);
    }
    close_pipe();
    renew_double();
  }
}

// Servers that would keep one pipe asking or waiting for ever: redirects that loop or never end,
// and a head sent a byte a virtual second. Each ends the pipe with its code after the requests
// the limits allow, and not one more.
TEST_F(HttpPipeScript, HostileServersEndThePipeWithinBoundedRequests) {
  struct Case {
    const char *name;
    std::string path;
    // The Location a request's target is sent to; empty: the files answer.
    std::function<std::string(const std::string &target)> location;
    int32 err;
    size_t requests;
    bool drip_head = false;
  };
  const std::string data = pattern(20000, 12);
  server_.put_file("/m20.mp4", data);
  auto numbered = [](const std::string &target, char letter) {
    return "/" + std::string(1, letter) + std::to_string(std::stoi(target.substr(2)) + 1) + ".mp4";
  };
  const std::vector<Case> cases = {
      {"301 to itself", "/self.mp4", [&](const std::string &t) { return server_.url(t); }, 9253, 1},
      {"two URLs sending to each other", "/a.mp4",
       [&](const std::string &t) { return t == "/a.mp4" ? std::string("/b.mp4") : server_.url("/a.mp4"); }, 9253,
       2},
      {"a chain of new URLs without end", "/n0.mp4", [&](const std::string &t) { return numbered(t, 'n'); }, 9253,
       1 + HTTP_MAX_REDIRECTS},
      {"20 redirects, then the file", "/m0.mp4",
       [&](const std::string &t) { return t == "/m20.mp4" ? std::string() : numbered(t, 'm'); }, 0,
       1 + HTTP_MAX_REDIRECTS},
      {"head a byte a second", "/drip.mp4", nullptr, int32(MSG_TIMEOUT), 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_responder([&c](const lumeo_test::HttpTestRequest &r, HttpTestReply *reply) {
      const std::string to = c.location ? c.location(r.target) : std::string();
      if (to.empty()) return false;
      *reply = HttpTestReply::status(301, "Location: " + to + "\r\n");
      return true;
    });
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 3\r\n\r\n";
    std::counting_semaphore<> drip(0);
    if (c.drip_head) {
      HttpTestReply reply;
      for (char b : head + "abc") reply.pieces.push_back(std::string(1, b));
      reply.between_pieces = [&drip] { drip.acquire(); };
      server_.script(reply);
    }
    const size_t before = server_.request_count();
    open(server_.url(c.path));
    if (c.drip_head) {
      auto head_bytes = [&] {
        uint32 n = 0;
        loop_.run([&] { n = reinterpret_cast<HTTP_DATA_PIPE *>(pipe_)->_header._header_buffer_end_pos; });
        return n;
      };
      ASSERT_TRUE(eventually([&] { return head_bytes() == 1; }));
      // Each byte would start the 10 s read time-out again; the head's own limit runs from the
      // request's end.
      for (uint32 second = 1; second < uint32(HTTP_HEAD_TIME_LIMIT_MS / 1000); ++second) {
        loop_.run([&] { clock_.advance(1000); });
        drip.release();
        ASSERT_TRUE(eventually([&] { return head_bytes() == second + 1; }));
        EXPECT_EQ(HTTP_PIPE_STATE_READING, state());
      }
      loop_.run([&] { clock_.advance(1000); });
    }
    EXPECT_EQ(c.err, finish());
    EXPECT_EQ(c.requests, server_.request_count() - before);
    if (c.err == 0) {
      std::string got;
      ASSERT_TRUE(d_->reassemble(data.size(), &got));
      EXPECT_TRUE(got == data);
    } else {
      EXPECT_TRUE(d_->puts().empty());
    }
    if (c.err == 9253) {
      int32 rs = 0;
      loop_.run([&] { rs = get_resource_state(&res_->_base); });
      EXPECT_EQ(2, rs);
    }
    // The server's writer goes on to its end; the failed pipe asks nothing more.
    drip.release(std::ptrdiff_t(head.size() + 3));
    ASSERT_TRUE(eventually([&] { return server_.in_flight() == 0; }));
    close_pipe();
    EXPECT_EQ(c.requests, server_.request_count() - before);
    renew_double();
  }
  server_.set_responder(nullptr);
}

TEST_F(HttpPipeScript, ServerIgnoringTheRangeFailsAndLosesRangeSupport) {
  const std::string data = pattern(20 * 16384, 9);
  server_.script(HttpTestReply::status(200, "Content-Type: video/mp4\r\n", data));
  d_->set_file_size(data.size());
  d_->script_range(RANGE{10, 2});
  open(server_.url("/g.mp4"));
  EXPECT_EQ(9250, finish());
  BOOL support = TRUE;
  loop_.run([&] { support = http_resource_is_support_range(res_); });
  EXPECT_FALSE(support);
  ASSERT_EQ(1u, server_.request_count());
  EXPECT_EQ("bytes=163840-196607", server_.requests()[0].header("Range"));
}

TEST_F(HttpPipeScript, RedirectCookieGoesOnlyToItsOwnHost) {
  lumeo_test::HttpTestServer other;
  ASSERT_TRUE(other.start(0x7F000002));
  fds_ = lumeo_test::open_descriptor_count();
  const std::string data = pattern(5000, 1);
  other.put_file("/b.mp4", data);
  server_.put_file("/b.mp4", data);
  struct Case {
    const char *name;
    std::string location;
    bool same_host;
  };
  for (const Case &c : {Case{"same host", server_.url("/b.mp4"), true},
                        Case{"other host", other.url("/b.mp4"), false},
                        Case{"relative", "b.mp4", true}}) {
    SCOPED_TRACE(c.name);
    server_.script(HttpTestReply::status(302, "Location: " + c.location + "\r\nSet-Cookie: sid=42; Path=/\r\n"));
    open(server_.url("/dir/../a.mp4"));
    ASSERT_EQ(0, finish());
    std::string got;
    ASSERT_TRUE(d_->reassemble(data.size(), &got));
    EXPECT_TRUE(got == data);
    lumeo_test::HttpTestServer &target = c.same_host ? server_ : other;
    std::vector<lumeo_test::HttpTestRequest> log = target.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("/b.mp4", log.back().target);
    const std::string cookie = log.back().header("Cookie");
    if (c.same_host) {
      EXPECT_EQ("sid=42", cookie);
    } else {
      EXPECT_EQ("", cookie);
    }
    close_pipe();
    renew_double();
  }
  other.stop();
}

TEST_F(HttpPipeScript, RefusedBuffersWaitOnTheTimerThenTheBodyGoesOn) {
  const std::string data = pattern(3 * 16384 + 10, 4);
  server_.put_file("/w.mp4", data);
  d_->refuse_buffers(3, 1025);
  open(server_.url("/w.mp4"));
  // The pipe now waits on its 300 ms timer (a slow pipe); virtual time moves it.
  for (int i = 0; i < 20 && d_->buffer_refusals() < 3; ++i) {
    EXPECT_TRUE(eventually([&] { return d_->buffer_refusals() > i || d_->buffer_refusals() >= 3; }));
    loop_.run([&] { clock_.advance(300); });
  }
  ASSERT_EQ(3, d_->buffer_refusals());
  loop_.run([&] { clock_.advance(300); });
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(data.size(), &got));
  EXPECT_TRUE(got == data);
}

// A buffer freed while the pipe waits moves it on at once; refused again, it keeps the wait's one
// timer, which still retries when it falls due.
TEST_F(HttpPipeScript, ABufferFreedDuringAWaitMovesThePipeOnBeforeItsTimer) {
  for (int refusals : {1, 2}) {
    SCOPED_TRACE(refusals);
    renew_double();
    const std::string data = pattern(3 * 16384 + 10, 5);
    server_.put_file("/f.mp4", data);
    d_->refuse_buffers(refusals, 6146);
    open(server_.url("/f.mp4"));
    uint32 timer = 0;
    auto waiting = [&] {
      bool w = false;
      loop_.run([&] {
        const HTTP_DATA_PIPE *p = reinterpret_cast<HTTP_DATA_PIPE *>(pipe_);
        w = p->_wait_buffer && p->_buffer_timer != 0;
        timer = p->_buffer_timer;
      });
      return w;
    };
    ASSERT_TRUE(eventually(waiting));
    const uint32 first_timer = timer;
    loop_.run([] { dp_buffers_freed(); });
    if (refusals == 2) {
      ASSERT_TRUE(eventually([&] { return d_->buffer_refusals() == 2; }));
      ASSERT_TRUE(eventually(waiting));
      EXPECT_EQ(first_timer, timer);
      loop_.run([&] { clock_.advance(300); });
    }
    ASSERT_EQ(0, finish());
    std::string got;
    ASSERT_TRUE(d_->reassemble(data.size(), &got));
    EXPECT_TRUE(got == data);
    close_pipe();
  }
}

TEST_F(HttpPipeScript, ClosingDuringABufferWaitLeavesNothingBehind) {
  server_.put_file("/w.mp4", pattern(40000, 2));
  d_->refuse_buffers(100, 6146);
  open(server_.url("/w.mp4"));
  ASSERT_TRUE(eventually([&] { return d_->buffer_refusals() >= 1; }));
  close_pipe();
  EXPECT_TRUE(d_->puts().empty());
}

TEST_F(HttpPipeScript, PathWithLineBreaksIsRefused) {
  const std::string url = server_.url("/a%0D%0AX-Evil:%201.mp4");
  int32 ret = 0;
  loop_.run([&] {
    ASSERT_EQ(0, http_resource_create(url.data(), uint32(url.size()), nullptr, 0, TRUE, &res_));
    ret = http_pipe_create(nullptr, &res_->_base, &pipe_);
    if (ret == 0) d_->attach(pipe_);
  });
  if (ret == 0) {
    loop_.run([&] { http_pipe_open(pipe_); });
    finish();
  }
  // Answered 404, the pipe tries other encodings of the path; a decoded line break is never one.
  ASSERT_FALSE(server_.requests().empty());
  for (const auto &r : server_.requests()) {
    EXPECT_EQ(std::string::npos, r.head.find("\nX-Evil")) << r.head;
    const std::string line = r.head.substr(0, r.head.find('\n'));
    EXPECT_EQ(" HTTP/1.1\r", line.substr(line.size() - 10)) << line;
  }
}

TEST_F(HttpPipeScript, GbkEscapedNameFindsItsUtf8FileThroughEncodingVariants) {
  // "\xd6\xd0\xce\xc4" is GBK for the name the server keeps in UTF-8.
  const std::string data = pattern(20000, 8);
  server_.put_file("/%E4%B8%AD%E6%96%87.mp4", data);
  open(server_.url("/%D6%D0%CE%C4.mp4"));
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(data.size(), &got));
  EXPECT_TRUE(got == data);
  std::vector<lumeo_test::HttpTestRequest> log = server_.requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ("/%D6%D0%CE%C4.mp4", log.front().target);
  EXPECT_EQ("/%E4%B8%AD%E6%96%87.mp4", log.back().target);
  int32 step = 0;
  loop_.run([&] { step = res_->_url.working_step; });
  EXPECT_NE(0, step);
  EXPECT_NE(URL_STEP_NONE, step);
}

TEST_F(HttpPipeScript, NoVariantLeftThe404FailsThePipe) {
  open(server_.url("/%D6%D0%CE%C4.mp4"));
  EXPECT_EQ(404, finish());
  EXPECT_GE(server_.request_count(), 2u);
}

TEST_F(HttpPipeScript, RefusedSizeIsReportedAgainEverySecondUntilTaken) {
  const std::string data = pattern(50000, 6);
  server_.put_file("/s.mp4", data);
  d_->refuse_sizes(2, 6160);
  open(server_.url("/s.mp4"));
  ASSERT_TRUE(eventually([&] { return d_->reported_sizes().size() >= 1; }));
  EXPECT_TRUE(d_->puts().empty());
  for (size_t i = 1; i <= 2; ++i) {
    loop_.run([&] { clock_.advance(1000); });
    ASSERT_TRUE(eventually([&] { return d_->reported_sizes().size() > i; }));
  }
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(data.size(), &got));
  EXPECT_TRUE(got == data);
  EXPECT_EQ(data.size(), d_->file_size());
}

TEST_F(HttpPipeScript, TinyOriginBodyForALargeTaskIsWrongContent) {
  server_.put_file("/t.mp4", pattern(500, 1));
  d_->set_file_size(20000);
  d_->script_whole_file();
  open(server_.url("/t.mp4"));
  EXPECT_EQ(9247, finish());
}

// ---- WAP gateway ----

// The test server as the WAP gateway: the socket proxy connects there for every host.
class HttpPipeGateway : public HttpPipeScript {
 protected:
  void SetUp() override {
    HttpPipeScript::SetUp();
    server_.set_gateway(true);
    sd_get_host_facts(&saved_);
    SD_HOST_FACTS facts = saved_;
    facts._wap_probe_ip = htonl(INADDR_LOOPBACK);
    facts._wap_default_ip = htonl(INADDR_LOOPBACK);
    facts._wap_port = server_.port();
    sd_set_host_facts(&facts);
    sd_reset_net_caches();
    sd_set_net_type(NET_TYPE_WAP);
    set_critical_error(SUCCESS);
  }
  void TearDown() override {
    HttpPipeScript::TearDown();
    sd_set_host_facts(&saved_);
    sd_reset_net_caches();
    sd_set_net_type(NET_TYPE_WIFI);
    set_critical_error(SUCCESS);
  }
  // One pipe run to its end; the next run gets a fresh pipe and double.
  int32 run_once(const std::string &url) {
    open(url);
    const int32 e = finish();
    close_pipe();
    renew_double();
    return e;
  }
  static HttpTestReply gateway_page(int code) {
    return HttpTestReply::status(code, "Content-Type: text/vnd.wap.wml\r\n", "<wml><card>notice</card></wml>");
  }
  SD_HOST_FACTS saved_ = {};
};

TEST_F(HttpPipeGateway, RequestsGoInAbsoluteFormAndNeverSpanMoreThan18Units) {
  const uint64 size = 50 * 16384 + 1000;
  const std::string data = pattern(size, 11);
  server_.put_file("/w.bin", data);
  d_->set_file_size(size);
  d_->script_whole_file();
  open("http://media.example.test/w.bin");
  // The stand-in closes after each answer without saying so: the pipe, having asked for close,
  // must not send on that connection again.
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(size, &got));
  EXPECT_TRUE(got == data);
  std::vector<lumeo_test::HttpTestRequest> log = server_.requests();
  ASSERT_GE(log.size(), 3u);
  uint64 next = 0;
  for (const lumeo_test::HttpTestRequest &r : log) {
    EXPECT_EQ("http://media.example.test/w.bin", r.target);
    EXPECT_EQ("media.example.test", r.header("X-Online-Host"));
    EXPECT_FALSE(r.has_header("Host"));
    EXPECT_EQ("close", r.header("Connection"));
    EXPECT_EQ(1, r.index_on_connection);
    const std::string range = r.header("Range");
    ASSERT_EQ(0u, range.rfind("bytes=", 0)) << range;
    const uint64 first = std::stoull(range.substr(6));
    const uint64 last = std::stoull(range.substr(range.find('-') + 1));
    EXPECT_EQ(next, first);
    EXPECT_LE(last + 1 - first, 18u * 16384);
    next = last + 1;
  }
  EXPECT_EQ(size, next);
}

TEST_F(HttpPipeGateway, NoticePageMakesTheRequestGoAgain) {
  const std::string data = pattern(5 * 16384, 12);
  server_.put_file("/n.bin", data);
  // The notice page keeps its connection, where the request goes again.
  HttpTestReply notice = gateway_page(200);
  notice.keep_open = true;
  server_.script(notice);
  d_->set_file_size(data.size());
  d_->script_whole_file();
  open("http://media.example.test/n.bin");
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(data.size(), &got));
  EXPECT_TRUE(got == data);
  std::vector<lumeo_test::HttpTestRequest> log = server_.requests();
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(log[0].target, log[1].target);
  EXPECT_EQ(log[0].header("Range"), log[1].header("Range"));
}

TEST_F(HttpPipeGateway, The32ndGateway403InARowIsCritical) {
  const std::string url = "http://media.example.test/f.bin";
  server_.put_file("/f.bin", pattern(1000, 13));
  // A 200 first sets the count to zero whatever ran before.
  ASSERT_EQ(0, run_once(url));
  for (int i = 0; i < 31; ++i) server_.script(gateway_page(403));
  for (int i = 0; i < 31; ++i) ASSERT_EQ(403, run_once(url)) << i;
  EXPECT_EQ(SUCCESS, get_critical_error());
  // Another status between starts the count again.
  server_.script(HttpTestReply::status(404, "Content-Type: text/vnd.wap.wml\r\n", "<wml/>"));
  EXPECT_EQ(404, run_once(url));
  for (int i = 0; i < 31; ++i) server_.script(gateway_page(403));
  for (int i = 0; i < 31; ++i) ASSERT_EQ(403, run_once(url)) << i;
  EXPECT_EQ(SUCCESS, get_critical_error());
  server_.script(gateway_page(403));
  EXPECT_EQ(403, run_once(url));
  EXPECT_EQ(HTTP_CRITICAL_GATEWAY, get_critical_error());
}

TEST_F(HttpPipeGateway, GatewayForwardingToNginxDeliversTheFile) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  lumeo_test::TempDir root;
  const std::string data = pattern(40 * 16384 + 77, 14);
  root.write("g.bin", data);
  lumeo_test::NginxOptions options;
  options.root = root.path();
  lumeo_test::NginxServer nginx(options);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  server_.set_gateway(true, nginx.port());
  d_->set_file_size(data.size());
  d_->script_whole_file();
  open("http://media.example.test/g.bin");
  ASSERT_EQ(0, finish());
  std::string got;
  ASSERT_TRUE(d_->reassemble(data.size(), &got));
  EXPECT_TRUE(got == data);
  // nginx saw the origin-form requests, each capped at 18 units.
  std::vector<lumeo_test::NginxRequest> log = nginx.wait_requests(3);
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("GET /g.bin HTTP/1.1", log[0].request);
  EXPECT_EQ("bytes=0-294911", log[0].range);
  EXPECT_EQ("bytes=294912-589823", log[1].range);
  EXPECT_EQ("bytes=589824-655436", log[2].range);
}

TEST_F(HttpPipe, TaskPipeToAClosedPortFailsAtOnce) {
  const uint16_t port = lumeo_test::pick_free_port();
  open("http://127.0.0.1:" + std::to_string(port) + "/x.mp4");
  EXPECT_NE(0, finish());
  EXPECT_EQ(HTTP_PIPE_STATE_FAILED, state());
}

}  // namespace
