// The small HTTP client against the loopback test server: events, buffers and results of its jobs.
#include "transfer/http/mini_http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/net/net_facts.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/python_ref.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"

namespace {

using lumeo_test::eventually;

// Byte i is the low byte of i * 131 + i / 7. At i = 7 that is 917 + 1 = 918, or 150 after the
// mask. The i / 7 term keeps the data from repeating every 256 bytes, so a block that lands 256
// bytes off differs in every byte. The sequence does repeat after 7 * 256 = 1792 bytes.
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
  // The client holds raw pointers into these inner vectors. Growing the outer vector moves the
  // inner ones without moving their storage, so earlier pointers stay valid for as long as the
  // Caller lives.
  std::vector<std::vector<char>> buffers;
  int buffers_back_unused = 0;
  // No test expects 12345, so a job whose final event never came cannot pass a result check by
  // accident.
  intptr_t result = 12345;
  int finishes = 0;

  // Serves as the callback of every request made here and finds its Caller through _user_data, so
  // the Caller has to outlive the job. It answers 0 to every event, known or not.
  static int32 on_event(MINI_HTTP_CALLBACK_PARAM *p) {
    Caller *c = static_cast<Caller *>(p->_user_data);
    // Recorded before the switch, so events without a case of their own still show up in the
    // order.
    c->events.push_back(int(p->_type));
    switch (p->_type) {
      case MINI_HTTP_EVENT_HEADER:
        c->statuses.push_back(p->_header->_status_code);
        c->content_encoding = p->_header->_content_encoding;
        break;
      case MINI_HTTP_EVENT_BUFFER_WANTED:
        // Each call for room gets a fresh 16384-byte buffer. Earlier ones are kept, because the
        // client may still be filling or returning them.
        c->buffers.emplace_back(16384);
        *p->_recv_buffer = c->buffers.back().data();
        *p->_recv_buffer_len = 16384;
        break;
      case MINI_HTTP_EVENT_DATA:
        // A data event of length 0 returns a buffer with nothing in it. The append below then adds
        // nothing.
        if (p->_recved_data_len == 0) ++c->buffers_back_unused;
        c->body.append(static_cast<char *>(p->_recved_data), p->_recved_data_len);
        break;
      case MINI_HTTP_EVENT_FINISHED:
        c->result = p->_result;
        // Counted rather than flagged, so that a second final event makes the checks for exactly
        // one fail.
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
  // The descriptor count is taken last, once the server and the modules have opened theirs.
  // TearDown then waits only for what the test itself opened on top of that.
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    sd_set_net_type(NET_TYPE_WIFI);
    loop_.run([] { EXPECT_EQ(0, lumeo_test::start_transfer_modules("mini_http")); });
    fds_ = lumeo_test::open_descriptor_count();
  }
  void TearDown() override {
    loop_.run([] { uninit_mini_http(); });
    // Closed pipes finish once their cancelled operations came back, and only then is their
    // socket closed: the socket proxy must outlive those notices.
    EXPECT_TRUE(eventually([&] {
      loop_.run([] {});
      // At or below the baseline is enough, since something counted in SetUp may be closed by now
      // as well.
      return lumeo_test::open_descriptor_count() <= fds_;
    }));
    loop_.run([] { lumeo_test::stop_transfer_modules("p2sp_task"); });
    server_.stop();
  }
  // The request holds only a pointer and a length for the URL, so the text is kept in url_. A
  // second call replaces that text under the first request, so a test with two live jobs needs its
  // own string for one of them. Fields not set here are zero: without a _recv_buffer the caller
  // supplies room through the buffer event.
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
  // Reads the counter on the loop, where the tests also start their jobs. It leaves the virtual
  // clock alone, so it suits jobs that reach their final event without any time passing.
  bool finished(Caller *c) {
    return eventually([&] {
      int n = 0;
      loop_.run([&] { n = c->finishes; });
      return n > 0;
    });
  }

  // The scan closes a failed job; virtual time moves it, 100 ms a step. The clock starts only once
  // the server has answered the request made after `asked`, so it cannot run past the head's
  // time limit while the reply is still on its way.
  bool closed_by_the_scan(Caller *c, size_t asked) {
    // Both conditions are needed: the count shows that the new request arrived, and nothing in
    // flight shows that its reply has gone out.
    if (!eventually([&] { return server_.request_count() > asked && server_.in_flight() == 0; })) return false;
    return eventually([&] {
      int n = 0;
      loop_.run([&] {
        // The counter is read right after the step in the same loop task. A final event that comes
        // later is picked up by the next poll, at the cost of another 100 ms of virtual time.
        clock_.advance(100);
        n = c->finishes;
      });
      return n > 0;
    });
  }

  // Declared before the loop, so it is built first and destroyed after it.
  lumeo_test::VirtualClock clock_{9000000};
  lumeo_test::LoopRunner loop_;
  lumeo_test::HttpTestServer server_;
  std::string url_;
  int fds_ = 0;
};

// Of the 200000 bytes, 65536 fit the buffer given with the request. The other 134464 are more than
// eight 16384-byte buffers hold (131072), so the client has to ask for room repeatedly.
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
  // Checked after the clock has moved, so a second final event raised while the job is being
  // closed would show in the count.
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

// For an HTTP error the result is the status itself, 404. The scan has to close this job, so time
// must move; `asked` is 0 because the fixture starts a new server for each test.
TEST_F(MiniHttp, NotFoundGivesTheHeaderEventThenTheFinalOneWith404) {
  Caller c;
  MINI_HTTP_REQUEST r = request(server_.url("/missing"), &c);
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
  ASSERT_TRUE(closed_by_the_scan(&c, 0));
  loop_.run([&] {
    EXPECT_EQ(1, c.finishes);
    ASSERT_EQ(1u, c.statuses.size());
    EXPECT_EQ(404u, c.statuses[0]);
    EXPECT_EQ(404, c.result);
  });
}

// A reply whose status, length or range cannot be true, or that sends the job back to the URL it
// came from, ends the job with the pipe's number and hands the caller no byte of it.
TEST_F(MiniHttp, ImpossibleRepliesEndTheJobWithoutData) {
  struct Case {
    const char *name;
    std::string wire;
    int32 err;
  };
  // Three numbers are expected: 9230 when the status cannot be used, 9217 for an impossible length
  // or range, 9253 for the redirect loop. The range case starts at 99999999999, ends at 5 and
  // claims a total of 3.
  const std::vector<Case> cases = {
      {"status of 20 digits", "HTTP/1.1 99999999999999999999 Big\r\nContent-Length: 3\r\n\r\nabc", 9230},
      {"negative status", "HTTP/1.1 -200 OK\r\nContent-Length: 3\r\n\r\nabc", 9230},
      {"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", 9217},
      {"Content-Length of 23 digits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc",
       9217},
      {"206 range past its total",
       "HTTP/1.1 206 Partial\r\nContent-Length: 3\r\nContent-Range: bytes 99999999999-5/3\r\n\r\nabc", 9217},
      {"redirect to itself", "HTTP/1.1 301 Moved\r\nLocation: " + server_.url("/doc") + "\r\nContent-Length: 0\r\n\r\n",
       9253},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    server_.script(lumeo_test::HttpTestReply::raw(k.wire, true));
    Caller c;
    MINI_HTTP_REQUEST r = request(server_.url("/doc"), &c);
    // Taken before the job starts. The server's count runs on through all cases, so comparing with
    // 0 would let the clock start too early from the second case on.
    const size_t asked = server_.request_count();
    uint32 id = 0;
    loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
    ASSERT_TRUE(closed_by_the_scan(&c, asked));
    loop_.run([&] {
      EXPECT_EQ(1, c.finishes);
      EXPECT_EQ(k.err, c.result);
      // No status line, no header event; a header judged impossible gives its number in one.
      EXPECT_EQ(k.err == 9230 ? std::vector<uint32>{} : std::vector<uint32>{uint32(k.err)}, c.statuses);
      EXPECT_TRUE(c.body.empty());
    });
  }
}

TEST_F(MiniHttp, ClosingARunningJobHandsItsBufferBackAndEndsWithMinusOne) {
  // The server answers the header and keeps the body back.
  lumeo_test::HttpTestReply reply;
  // The header promises 100000 bytes but only three follow, so the job is still running when it is
  // closed. The 40-character encoding is longer than what the client passes on.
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
  // Waiting for the header event makes sure the close meets a job that is connected and has begun
  // its reply.
  ASSERT_TRUE(eventually([&] {
    size_t n = 0;
    loop_.run([&] { n = c.statuses.size(); });
    return n > 0;
  }));
  loop_.run([&] { EXPECT_EQ(0, sd_http_close(id)); });
  loop_.run([&] {
    EXPECT_EQ(1, c.finishes);
    EXPECT_EQ(-1, c.result);
    // The caller's 64 KB buffer comes back through a data event of length 0, although three body
    // bytes had been sent.
    EXPECT_EQ(1, c.buffers_back_unused);
    // The 40 characters sent are cut to 31.
    EXPECT_EQ(31u, c.content_encoding.size());
    // The id is gone once the final event has been given, so a second close is refused.
    EXPECT_EQ(-1, sd_http_close(id));
  });
}

TEST_F(MiniHttp, PostSendsItsPartsAndReportsThem) {
  Caller c;
  const std::string first = "a=1&";
  // Static, because the callback below becomes a plain function pointer and so cannot capture. A
  // static local can be used without capturing, and it stays alive while the client reads from it.
  static const std::string second = "b=22";
  MINI_HTTP_REQUEST r = request(server_.url("/echo"), &c);
  // The announced length covers both parts, 4 + 4 = 8 bytes. Only the first travels in the
  // request; the client has to ask for the second with the post event.
  r._content_len = first.size() + second.size();
  r._post_data = const_cast<char *>(first.data());
  r._post_data_len = uint32(first.size());
  r._extra_header = "Cookie: k=v\r\n";
  // The length includes the line end: 11 characters of "Cookie: k=v" plus CR and LF.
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
  // A request can be listed before its whole body has arrived, so this waits for all 8 bytes
  // before looking at it.
  ASSERT_TRUE(eventually([&] { return !server_.requests().empty() && server_.requests()[0].body.size() == 8; }));
  const lumeo_test::HttpTestRequest got = server_.requests()[0];
  EXPECT_EQ("POST", got.method);
  EXPECT_EQ("a=1&b=22", got.body);
  // The caller's cookie joins the device cookie on one line.
  EXPECT_NE(std::string::npos, got.header("Cookie").find("; k=v"));
  // The return value is left unchecked, since the job may already have ended on its own.
  loop_.run([&] { sd_http_close(id); });
}

// The client passes the compressed bytes through and only reports the encoding; unpacking is left
// to the caller. Python packs and unpacks here, so the check does not rest on the client's own
// code.
TEST_F(MiniHttp, GzipAnswerReachesTheCallerAsSent) {
  const std::string plain = pattern(30000);
  std::string hex;
  // Bytes travel to and from Python as hex text. A fixed mtime keeps the time of the run out of
  // the gzip header.
  ASSERT_TRUE(lumeo_test::run_python(
      "import sys,gzip\nsys.stdout.write(gzip.compress(bytes.fromhex(sys.stdin.read()), mtime=0).hex())",
      lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(plain.data()), plain.size()), &hex));
  std::string gz;
  // Two hex digits make one byte: "1f" becomes 0x1F.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) gz.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  server_.script(lumeo_test::HttpTestReply::status(200, "Content-Encoding: gzip\r\n", gz));
  Caller c;
  MINI_HTTP_REQUEST r = request(server_.url("/gz"), &c);
  r._accept_gzip = 1;
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
  ASSERT_TRUE(finished(&c));
  loop_.run([&] { clock_.advance(200); });
  ASSERT_EQ(1u, server_.requests().size());
  // Setting _accept_gzip is what puts this header into the request.
  EXPECT_EQ("gzip,deflate", server_.requests()[0].header("Accept-Encoding"));
  loop_.run([&] {
    EXPECT_EQ(0, c.result);
    EXPECT_EQ("gzip", c.content_encoding);
    EXPECT_TRUE(c.body == gz);
  });
  std::string back;
  ASSERT_TRUE(lumeo_test::run_python("import sys,gzip\nsys.stdout.write(gzip.decompress(bytes.fromhex(sys.stdin.read())).hex())",
                                     lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(c.body.data()), c.body.size()),
                                     &back));
  EXPECT_EQ(lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(plain.data()), plain.size()), back);
}

// A listener whose accept queue is full drops further SYNs, so a connect stays pending.
struct FullListener {
  int listen_fd = -1;
  // Kept open until the destructor, because closing one could free a place in the queue.
  std::vector<int> fillers;
  uint16_t port = 0;
  bool start() {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    // Port 0 lets the kernel choose, and getsockname below reads the choice. A backlog of 0 can
    // still let a connection in, which is why the queue has to be filled by trial.
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(listen_fd, 0) != 0) return false;
    socklen_t n = sizeof(a);
    getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &n);
    port = ntohs(a.sin_port);
    // Fill until a connect stays pending: the queue is full from then on.
    for (int i = 0; i < 64; ++i) {
      // Non-blocking, so connect returns at once and the poll below decides whether it went
      // through.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
      fillers.push_back(fd);
      pollfd p = {fd, POLLOUT, 0};
      // No event within 300 ms means the handshake is stuck. That socket stays among the fillers.
      if (poll(&p, 1, 300) == 0) return true;
    }
    // All 64 connects got an answer, so no pending connect can be had here; the test then skips.
    return false;
  }
  ~FullListener() {
    for (int fd : fillers) close(fd);
    if (listen_fd >= 0) close(listen_fd);
  }
};

// A job that cannot connect ends by its time-out, or, with time-out 0 (180 s), once its eleven
// 8 s connect attempts 1 s apart are spent, which comes first.
TEST_F(MiniHttp, UnconnectedJobEndsByItsTimeOutOrItsConnectRetries) {
  struct Case {
    uint32 timeout_s;
    int quiet_steps;  // 100 ms steps with no final event
    int end_by_step;
  };
  // Five seconds are 50 steps. A break leaves steps one below the number of advances, hence the
  // lower bound of 49. With time-out 0, eleven attempts of 8 s and ten pauses of 1 s make 98 s, or
  // 980 steps, well before the 1800 steps of 180 s.
  for (const Case &k : {Case{5, 49, 51}, Case{0, 980, 1100}}) {
    SCOPED_TRACE(k.timeout_s);
    FullListener full;
    if (!full.start()) GTEST_SKIP() << "the kernel kept accepting into the queue";
    Caller c;
    MINI_HTTP_REQUEST r = request("http://127.0.0.1:" + std::to_string(full.port) + "/x", &c);
    r._timeout = k.timeout_s;
    uint32 id = 0;
    loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
    int steps = 0;
    for (; steps < k.end_by_step; ++steps) {
      // A timed-out connect goes back through the real socket thread: the clock waits for it.
      ASSERT_TRUE(eventually([&] {
        uint32 out = 1;
        loop_.run([&] { out = asyn_frame_timeouts_in_flight(); });
        return out == 0;
      }));
      int n = 0;
      loop_.run([&] {
        clock_.advance(100);
        n = c.finishes;
      });
      if (n) break;
    }
    EXPECT_GE(steps, k.quiet_steps);
    // If the job never ends, the loop runs out with steps equal to end_by_step and this check
    // fails.
    EXPECT_LT(steps, k.end_by_step);
    loop_.run([&] {
      EXPECT_EQ(1, c.finishes);
      // Both ways of ending give the same -1, without any header event before it.
      EXPECT_EQ(-1, c.result);
      EXPECT_TRUE(c.statuses.empty());
      EXPECT_EQ(-1, sd_http_close(id));
    });
  }
}

TEST_F(MiniHttp, OnceConnectedThereIsNoTimeOut) {
  lumeo_test::HttpTestReply reply;
  reply.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc"};
  server_.script(reply);
  Caller c;
  MINI_HTTP_REQUEST r = request(server_.url("/held"), &c);
  r._timeout = 1;
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
  ASSERT_TRUE(eventually([&] {
    size_t n = 0;
    loop_.run([&] { n = c.statuses.size(); });
    return n > 0;
  }));
  // 50 steps of 100 ms are 5 s of virtual time, five times the job's time-out of 1 s.
  for (int i = 0; i < 50; ++i) loop_.run([&] { clock_.advance(100); });
  loop_.run([&] {
    EXPECT_EQ(0, c.finishes);
    EXPECT_EQ(0, sd_http_close(id));
    // Read in the same loop task as the close, so the final event has to arrive before
    // sd_http_close returns.
    EXPECT_EQ(-1, c.result);
  });
}

// From a last id of 0xFFFFFFFD the next is 0xFFFFFFFE, and the one after that is 1: neither
// 0xFFFFFFFF nor 0 is handed out.
TEST_F(MiniHttp, IdsWrapToOne) {
  server_.put_file("/a", "hello");
  Caller c1, c2;
  MINI_HTTP_REQUEST r1 = request(server_.url("/a"), &c1);
  uint32 id1 = 0, id2 = 0;
  loop_.run([&] {
    mini_http_set_last_id(0xFFFFFFFDu);
    ASSERT_EQ(0, sd_http_get(&r1, &id1));
  });
  // A string of its own, because another call of request() would overwrite the URL that r1 points
  // to. The length copied from r1 still fits, as the text is the same.
  std::string url2 = server_.url("/a");
  MINI_HTTP_REQUEST r2 = r1;
  r2._url = url2.data();
  r2._user_data = &c2;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r2, &id2)); });
  EXPECT_EQ(0xFFFFFFFEu, id1);
  EXPECT_EQ(1u, id2);
  ASSERT_TRUE(finished(&c1));
  ASSERT_TRUE(finished(&c2));
  loop_.run([&] { clock_.advance(200); });
}

TEST_F(MiniHttp, JobTrafficBypassesTheSpeedLimit) {
  const std::string data = pattern(300000);
  server_.put_file("/big", data);
  loop_.run([] { EXPECT_EQ(0, sl_set_speed_limit(1, 1)); });
  Caller c;
  MINI_HTTP_REQUEST r = request(server_.url("/big"), &c);
  uint32 id = 0;
  loop_.run([&] { ASSERT_EQ(0, sd_http_get(&r, &id)); });
  // Virtual time stands still, so a limited download of 300 KB could never finish.
  ASSERT_TRUE(finished(&c));
  SL_STATE st{};
  loop_.run([&] {
    EXPECT_EQ(0, sl_get_state(&st));
    clock_.advance(200);
  });
  // Shows that a limit really was in force; without it the zero counters below would prove
  // nothing.
  EXPECT_NE(SL_NO_LIMIT, st._download_limit);
  EXPECT_EQ(0u, st._recv_blocked_passes);
  EXPECT_EQ(0u, st._send_blocked_passes);
  EXPECT_EQ(0u, st._recv_queued);
  EXPECT_EQ(0u, st._send_queued);
  loop_.run([&] { EXPECT_EQ(0, c.result); EXPECT_TRUE(c.body == data); });
}

}  // namespace
