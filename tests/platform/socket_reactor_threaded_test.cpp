// The socket reactor through the loop, with peers on 127.0.0.1: curl served end to end, partial
// and one-shot receives, ordered sends (also many posted at once) and reads, connects, peer close,
// cancellation (also of a socket's queued sends and receives and of an operation served at once),
// datagrams and byte totals, a full selector, an echo run from the loop's callbacks, and a poller
// that fails.
#include "platform/loop/socket_reactor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/loop/op_handlers.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/select/selector_epoll.h"
#include "support/loop_runner.h"
#include "support/ports.h"
#include "support/virtual_clock.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::LoopRunner;

// What one callback reported, copied out so the test thread can look at it after the callback has
// returned.
struct Done {
  int32 errcode;
  uint16 pending;
  // Bytes moved for reads and sends, the new descriptor for an accept, and 0 for a connect.
  uint32 operated;
};

// Guards both containers below: callbacks fill them on the loop thread while the tests look from
// their own.
std::mutex g_lock;
// A list for each id, so an operation called back twice shows as two entries.
std::map<uint32, std::vector<Done>> g_done;  // by message id
std::vector<uint32> g_order;                 // message ids in the order they were called back

// The operation type decides which record the parameter pointer refers to, so a new kind of
// operation needs its own branch before its size can be read. Result and order are stored under
// one lock, so a test that sees an operation finished also finds it in the order list.
int32 on_done(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  uint32 operated = 0;
  if (info->_operation_type == OP_RECV || info->_operation_type == OP_SEND) {
    operated = static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter)->_operated_size;
  } else if (info->_operation_type == OP_RECVFROM || info->_operation_type == OP_SENDTO) {
    operated = static_cast<OP_PARA_NOCONNSOCK_RW *>(info->_operation_parameter)->_operated_size;
  } else if (info->_operation_type == OP_ACCEPT) {
    operated = static_cast<OP_PARA_ACCEPT *>(info->_operation_parameter)->_socket;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_done[msgid].push_back({errcode, info->_pending_op_count, operated});
  g_order.push_back(msgid);
  return 0;
}

// Returns a copy, so the caller can use it after the lock is released. Looking up an unknown id
// adds an empty entry, which finished() then reads as not done yet.
std::vector<Done> done(uint32 id) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_done[id];
}

bool finished(uint32 id) { return !done(id).empty(); }

// A connected TCP pair: loop_side is non-blocking (the loop's), peer is a plain blocking socket.
struct Pair {
  int loop_side = -1;
  int peer = -1;
  // Closes only what is still open. A test that closes a side itself sets the field to -1, since a
  // second close could hit a descriptor that has meanwhile been given to another socket.
  ~Pair() {
    if (loop_side >= 0) close(loop_side);
    if (peer >= 0) close(peer);
  }
};

// The port is left at 0, so the kernel picks a free one and getsockname reads it back. The connect
// completes against the listen backlog, which lets one thread connect first and accept afterwards.
// It returns void because the ASSERT macros need that.
void make_pair(Pair *p) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(at);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof(at)));
  ASSERT_EQ(0, listen(listener, 4));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len));
  p->peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(p->peer, reinterpret_cast<sockaddr *>(&at), sizeof(at)));
  p->loop_side = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // The accepted connection does not depend on the listening socket, so that one is not needed
  // past this point.
  close(listener);
  ASSERT_GE(p->loop_side, 0);
}

// Small socket buffers, so that sends queue up: the loop side's send buffer, and the peer's receive
// buffer too when asked.
void shrink_buffers(const Pair &p, bool peer_too) {
  int small = 4096;
  setsockopt(p.loop_side, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  if (peer_too) setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
}

// Every stream read goes to the socket thread while one lives: tests of that thread's selector.
struct ReadsOnThread {
  // The switch is global and counts at the moment a read is posted. A read made inside the scope
  // stays with the socket thread after the destructor has turned loop reads on again.
  ReadsOnThread() { socket_reactor_set_loop_reads(FALSE); }
  ~ReadsOnThread() { socket_reactor_set_loop_reads(TRUE); }
};

class Reactor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records are global and would otherwise carry results over from the test before.
    std::lock_guard<std::mutex> guard(g_lock);
    g_done.clear();
    g_order.clear();
  }
  // Posts on the loop thread; the parameter record is copied by the loop.
  uint32 post(int fd, uint16 device, uint16 op, void *para, int32 timeout = -1) {
    uint32 id = 0;
    MSG_INFO info = {static_cast<uint32>(fd), 2, device, op, 0, para, nullptr};
    // The lambda refers to this function's locals, so run has to finish before they go out of
    // scope. Only the parameter record is copied: the data buffer it points to has to live until
    // the operation's callback.
    loop_.run([&] { EXPECT_EQ(SUCCESS, post_message(&info, on_done, 1, timeout, &id)); });
    return id;
  }
  // With oneshot 0 the read waits until len bytes have come; with 1 it returns as soon as some
  // have, so the caller must look at the operated size.
  uint32 recv(int fd, char *buf, uint32 len, int32 oneshot, int32 timeout = -1) {
    OP_PARA_CONNSOCK_RW para = {buf, len, 0, oneshot};
    return post(fd, DEVICE_SOCKET_TCP, OP_RECV, &para, timeout);
  }
  uint32 send(int fd, const char *buf, uint32 len) {
    OP_PARA_CONNSOCK_RW para = {const_cast<char *>(buf), len, 0, 0};
    return post(fd, DEVICE_SOCKET_TCP, OP_SEND, &para);
  }
  uint32 pending(int fd) {
    uint32 count = 0;
    // The count is asked for on the loop thread, where operations are posted and cancelled.
    loop_.run([&] { EXPECT_EQ(SUCCESS, peek_operation_count_by_device_id(fd, DEVICE_SOCKET_TCP, &count)); });
    return count;
  }
  // Declared before the loop, so it is built first and destroyed last and the loop runs under
  // virtual time throughout. Time-outs pass when a test advances this clock, not by waiting.
  lumeo_test::VirtualClock clock_{7000000};
  LoopRunner loop_;
};

TEST_F(Reactor, ServesARealCurlRequest) {
  SOCKET listener = INVALID_SOCKET;
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &listener));
  SD_SOCKADDR at = {SD_AF_INET, 0, htonl(INADDR_LOOPBACK)};
  ASSERT_EQ(SUCCESS, sd_socket_bind(listener, &at));
  ASSERT_EQ(SUCCESS, sd_socket_listen(listener, 4));
  // The bind asked for port 0; this call brings back the port the kernel chose, which the curl
  // command needs.
  ASSERT_EQ(SUCCESS, sd_getsockname(listener, &at));
  OP_PARA_ACCEPT accept_para = {};
  uint32 accept_id = post(static_cast<int>(listener), DEVICE_SOCKET_TCP, OP_ACCEPT, &accept_para);

  std::string out;
  // Runs apart because reading from curl blocks until the reply is complete, and the reply is
  // produced by the test thread below.
  std::thread client([&] {
    std::string cmd = "curl -s --max-time 20 http://127.0.0.1:" + std::to_string(ntohs(at._sin_port)) + "/hello";
    FILE *pipe = popen(cmd.c_str(), "re");
    char buf[256];
    size_t n;
    while (pipe != nullptr && (n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    if (pipe != nullptr) pclose(pipe);
  });
  ASSERT_TRUE(eventually([&] { return finished(accept_id); }));
  ASSERT_EQ(SUCCESS, done(accept_id)[0].errcode);
  // For an accept, on_done stores the new connection's descriptor in the operated field.
  int conn = static_cast<int>(done(accept_id)[0].operated);

  std::string request;
  char buf[1024];
  // The request's length is not known in advance and TCP may split it, so one-shot reads are
  // joined until the blank line that ends the headers. A read for the full 1024 bytes would wait
  // for data curl does not send.
  while (request.find("\r\n\r\n") == std::string::npos) {
    uint32 id = recv(conn, buf, sizeof(buf), 1);
    ASSERT_TRUE(eventually([&] { return finished(id); }));
    ASSERT_EQ(SUCCESS, done(id)[0].errcode);
    request.append(buf, done(id)[0].operated);
  }
  EXPECT_EQ(0u, request.find("GET /hello HTTP/1.1\r\n"));
  // The announced length is the six bytes of "body!\n". The send leaves out the array's
  // terminating zero through sizeof - 1.
  static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nbody!\n";
  uint32 sent = send(conn, reply, sizeof(reply) - 1);
  ASSERT_TRUE(eventually([&] { return finished(sent); }));
  EXPECT_EQ(sizeof(reply) - 1, done(sent)[0].operated);
  loop_.run([&] { sd_close_socket(static_cast<SOCKET>(conn)); });
  // After the join nothing else touches out, so it can be read without a lock.
  client.join();
  EXPECT_EQ("body!\n", out);
  sd_close_socket(listener);
}

TEST_F(Reactor, PartialOneShotPeerCloseAndReset) {
  Pair a, b;
  make_pair(&a);
  make_pair(&b);
  char buf[100], buf2[100];
  std::string sixty(60, 'a'), forty(40, 'b');
  ASSERT_EQ(60, write(a.peer, sixty.data(), 60));
  // Sixty of the hundred bytes are already there. Without one-shot that is not enough, so the read
  // stays pending with a part of its buffer filled.
  uint32 whole = recv(a.loop_side, buf, 100, 0);
  EXPECT_EQ(1u, pending(a.loop_side));
  EXPECT_FALSE(finished(whole));
  ASSERT_EQ(40, write(a.peer, forty.data(), 40));
  ASSERT_TRUE(eventually([&] { return finished(whole); }));
  EXPECT_EQ(SUCCESS, done(whole)[0].errcode);
  EXPECT_EQ(100u, done(whole)[0].operated);
  // The finished read is no longer counted when its own callback runs.
  EXPECT_EQ(0, done(whole)[0].pending);
  EXPECT_EQ(sixty + forty, std::string(buf, 100));

  ASSERT_EQ(60, write(a.peer, sixty.data(), 60));
  // Gives the 60 bytes time to arrive, so the one-shot read finds them together and returns short
  // of its 100.
  sd_sleep(20);
  uint32 once = recv(a.loop_side, buf, 100, 1);
  ASSERT_TRUE(eventually([&] { return finished(once); }));
  EXPECT_EQ(60u, done(once)[0].operated);

  uint32 closed = recv(a.loop_side, buf, 100, 0);
  close(a.peer);
  a.peer = -1;
  ASSERT_TRUE(eventually([&] { return finished(closed); }));
  EXPECT_EQ(SOCKET_CLOSED_BY_PEER, done(closed)[0].errcode);

  uint32 reset = recv(b.loop_side, buf2, 100, 0);
  // Asking on the loop thread also shows that the read is registered before the connection is torn
  // down.
  EXPECT_EQ(1u, pending(b.loop_side));
  // Lingering on with a time of zero makes close send a reset instead of an orderly end, which is
  // what turns the result into ECONNRESET and not SOCKET_CLOSED_BY_PEER.
  struct linger hard = {1, 0};
  setsockopt(b.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(b.peer);
  b.peer = -1;
  ASSERT_TRUE(eventually([&] { return finished(reset); }));
  EXPECT_EQ(ECONNRESET, done(reset)[0].errcode);
  EXPECT_EQ(0u, pending(b.loop_side));
}

TEST_F(Reactor, CancelledReceivesComeBackOnceWithMinusTwo) {
  Pair p;
  make_pair(&p);
  char one[8], two[8], three[8];
  uint32 first = recv(p.loop_side, one, 8, 0);
  uint32 second = recv(p.loop_side, two, 8, 0);
  EXPECT_EQ(2u, pending(p.loop_side));
  // Cancels the read at the back of the queue; the one in front has to stay in place and still
  // receive all eight bytes.
  loop_.run([&] { cancel_message_by_msgid(second); });
  ASSERT_TRUE(eventually([&] { return finished(second); }));
  EXPECT_EQ(MSG_CANCELLED, done(second)[0].errcode);
  EXPECT_EQ(1u, pending(p.loop_side));
  ASSERT_EQ(8, write(p.peer, "12345678", 8));
  ASSERT_TRUE(eventually([&] { return finished(first); }));
  EXPECT_EQ(SUCCESS, done(first)[0].errcode);
  EXPECT_EQ("12345678", std::string(one, 8));

  uint32 a = recv(p.loop_side, two, 8, 0);
  uint32 b = recv(p.loop_side, three, 8, 0);
  EXPECT_EQ(2u, pending(p.loop_side));
  loop_.run([&] { cancel_message_by_device_id(p.loop_side, DEVICE_SOCKET_TCP); });
  ASSERT_TRUE(eventually([&] { return finished(a) && finished(b); }));
  EXPECT_EQ(MSG_CANCELLED, done(a)[0].errcode);
  EXPECT_EQ(MSG_CANCELLED, done(b)[0].errcode);
  EXPECT_EQ(0u, pending(p.loop_side));
  // One more turn through the loop, so that a wrongly repeated callback would have been recorded
  // before the sizes are checked.
  loop_.run([] {});
  EXPECT_EQ(1u, done(second).size());
  EXPECT_EQ(1u, done(a).size());
}

TEST_F(Reactor, OrderedSendsConnectsAndDatagramTotals) {
  Pair p;
  make_pair(&p);
  std::vector<char> data(1 << 20);
  // i * 7 alone repeats every 256 bytes. Adding the number of the 4096-byte block makes
  // neighbouring blocks differ, so a lost or swapped block shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 12));
  // The byte totals keep running across tests, so only differences are compared; unsigned
  // subtraction stays right even if a total wraps.
  uint32 tcp_sent = socket_tcp_device_send_bytes();
  uint32 s1 = send(p.loop_side, data.data(), 1 << 19);
  uint32 s2 = send(p.loop_side, data.data() + (1 << 19), 1 << 19);
  std::vector<char> got;
  std::thread reader([&] {
    char buf[4096];
    while (got.size() < data.size()) {
      ssize_t n = read(p.peer, buf, sizeof(buf));
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
      // Pauses about once per 64 KiB received. A slower reader lets the socket's buffers fill, so
      // the sends have to go out in parts.
      if (got.size() % 65536 < 4096) sd_sleep(1);
    }
  });
  reader.join();
  ASSERT_TRUE(eventually([&] { return finished(s1) && finished(s2); }));
  EXPECT_TRUE(got == data);
  EXPECT_EQ(static_cast<uint32>(1 << 20), socket_tcp_device_send_bytes() - tcp_sent);

  SOCKET c = INVALID_SOCKET, refused = INVALID_SOCKET;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(at);
  bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof(at));
  listen(listener, 4);
  getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len);
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &c));
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &refused));
  SD_SOCKADDR to = {SD_AF_INET, at.sin_port, at.sin_addr.s_addr};
  // A port that was just found free has no listener, so the connect is refused.
  SD_SOCKADDR nowhere = {SD_AF_INET, htons(lumeo_test::pick_free_port()), htonl(INADDR_LOOPBACK)};
  uint32 ok = post(static_cast<int>(c), DEVICE_SOCKET_TCP, OP_CONNECT, &to);
  uint32 bad = post(static_cast<int>(refused), DEVICE_SOCKET_TCP, OP_CONNECT, &nowhere);
  ASSERT_TRUE(eventually([&] { return finished(ok) && finished(bad); }));
  EXPECT_EQ(SUCCESS, done(ok)[0].errcode);
  EXPECT_EQ(ECONNREFUSED, done(bad)[0].errcode);
  close(listener);

  SOCKET u1 = INVALID_SOCKET, u2 = INVALID_SOCKET;
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_DGRAM, 0, &u1));
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_DGRAM, 0, &u2));
  SD_SOCKADDR any = {SD_AF_INET, 0, htonl(INADDR_LOOPBACK)}, n1{}, n2{};
  sd_socket_bind(u1, &any);
  sd_socket_bind(u2, &any);
  sd_getsockname(u1, &n1);
  sd_getsockname(u2, &n2);
  uint32 udp_in = socket_udp_device_recved_bytes(), udp_out = socket_udp_device_send_bytes();
  char in1[32], in2[32];
  OP_PARA_NOCONNSOCK_RW r1 = {in1, sizeof(in1), 0, {}}, r2 = {in2, sizeof(in2), 0, {}};
  OP_PARA_NOCONNSOCK_RW w1 = {const_cast<char *>("ping!"), 5, 0, n2}, w2 = {const_cast<char *>("pong"), 4, 0, n1};
  // Both receives are waiting before a datagram is sent. Each socket sends to the other's address:
  // u1 sends five bytes to u2 and u2 sends four back, so both totals grow by 9.
  uint32 rid2 = post(static_cast<int>(u2), DEVICE_SOCKET_UDP, OP_RECVFROM, &r2);
  uint32 rid1 = post(static_cast<int>(u1), DEVICE_SOCKET_UDP, OP_RECVFROM, &r1);
  uint32 wid1 = post(static_cast<int>(u1), DEVICE_SOCKET_UDP, OP_SENDTO, &w1);
  uint32 wid2 = post(static_cast<int>(u2), DEVICE_SOCKET_UDP, OP_SENDTO, &w2);
  ASSERT_TRUE(eventually([&] { return finished(rid1) && finished(rid2) && finished(wid1) && finished(wid2); }));
  EXPECT_EQ(5u, done(rid2)[0].operated);
  EXPECT_EQ(4u, done(rid1)[0].operated);
  EXPECT_EQ("ping!", std::string(in2, 5));
  EXPECT_EQ("pong", std::string(in1, 4));
  EXPECT_EQ(9u, socket_udp_device_recved_bytes() - udp_in);
  EXPECT_EQ(9u, socket_udp_device_send_bytes() - udp_out);
  loop_.run([&] {
    for (SOCKET s : {c, refused, u1, u2}) sd_close_socket(s);
  });
}

// Receives queued on a datagram socket: a burst fills the first ones from one readiness, in the
// order they were posted, and the last one keeps waiting until its own datagram comes.
TEST_F(Reactor, QueuedDatagramReceivesTakeABurstInOrderAndTheRestWait) {
  SOCKET u = INVALID_SOCKET;
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_DGRAM, 0, &u));
  SD_SOCKADDR any = {SD_AF_INET, 0, htonl(INADDR_LOOPBACK)}, at{};
  sd_socket_bind(u, &any);
  sd_getsockname(u, &at);
  char in[3][16] = {};
  std::vector<uint32> ids;
  // Taken by reference, so each receive writes into its own row of the array and not into a copy.
  for (auto &buf : in) {
    OP_PARA_NOCONNSOCK_RW para = {buf, sizeof(buf), 0, {}};
    ids.push_back(post(static_cast<int>(u), DEVICE_SOCKET_UDP, OP_RECVFROM, &para));
  }
  int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = at._sin_port;
  to.sin_addr.s_addr = at._sin_addr;
  auto send_one = [&](const char *text) {
    ASSERT_EQ(ssize_t(strlen(text)), sendto(peer, text, strlen(text), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
  };
  // A datagram ends the receive it lands in even when it is shorter than the buffer: 3 and 4 bytes
  // finish two receives of 16, and the third gets nothing.
  send_one("one");
  send_one("two!");
  ASSERT_TRUE(eventually([&] { return finished(ids[0]) && finished(ids[1]); }));
  // Lets the loop go round once more, so a third receive completed by mistake would be seen.
  loop_.run([] {});
  EXPECT_FALSE(finished(ids[2]));
  EXPECT_EQ("one", std::string(in[0], done(ids[0])[0].operated));
  EXPECT_EQ("two!", std::string(in[1], done(ids[1])[0].operated));
  send_one("three");
  ASSERT_TRUE(eventually([&] { return finished(ids[2]); }));
  EXPECT_EQ("three", std::string(in[2], done(ids[2])[0].operated));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(ids, g_order);
  }
  close(peer);
  loop_.run([&] { sd_close_socket(u); });
}

TEST_F(Reactor, AFullSelectorStillServesTimeoutsAndLaterRegistrations) {
  // Sends the reads to the socket thread, whose selector is the one to be filled.
  ReadsOnThread on_thread;
  std::vector<Pair> pairs(SOCKET_REACTOR_CHANNELS);  // 255 fill the selector, one more waits
  for (Pair &p : pairs) make_pair(&p);
  std::vector<char> bufs(pairs.size() * 4);
  std::vector<uint32> ids;
  // Stops one short of the end: the last pair is the one that must find no channel.
  for (size_t i = 0; i + 1 < pairs.size(); ++i) ids.push_back(recv(pairs[i].loop_side, &bufs[i * 4], 4, 0));
  Pair &extra = pairs.back();
  uint32 waiting = recv(extra.loop_side, &bufs[(pairs.size() - 1) * 4], 4, 0, 500);
  // The bytes are there before the channel is, so readiness is not what holds this read back.
  ASSERT_EQ(4, write(extra.peer, "data", 4));
  sd_sleep(20);
  EXPECT_FALSE(finished(waiting));  // no channel for it yet

  clock_.advance(500);  // its time-out comes back while the selector is full
  ASSERT_TRUE(eventually([&] { return finished(waiting); }));
  EXPECT_EQ(MSG_TIMEOUT, done(waiting)[0].errcode);

  // Made while the selector is still full. The bytes the timed-out read left behind are served
  // only once the first pair's read finishes and gives up its channel.
  uint32 later = recv(extra.loop_side, &bufs[(pairs.size() - 1) * 4], 4, 0);
  ASSERT_EQ(4, write(pairs[0].peer, "free", 4));
  ASSERT_TRUE(eventually([&] { return finished(ids[0]) && finished(later); }));
  EXPECT_EQ(SUCCESS, done(later)[0].errcode);
  EXPECT_EQ("data", std::string(&bufs[(pairs.size() - 1) * 4], 4));
  // The remaining reads point into bufs, so they are cancelled and waited for before it is
  // destroyed.
  loop_.run([&] {
    for (Pair &p : pairs) cancel_message_by_device_id(p.loop_side, DEVICE_SOCKET_TCP);
  });
  ASSERT_TRUE(eventually([&] {
    for (uint32 id : ids)
      if (!finished(id)) return false;
    return true;
  }));
}

TEST_F(Reactor, ASocketInErrorGivesBothHeadsTheWriteSidesCode) {
  Pair p;
  make_pair(&p);
  shrink_buffers(p, true);
  char in[100];
  // Four MiB against shrunken buffers and a peer that does not read, so the send stays at the head
  // of its queue.
  std::vector<char> big(4 << 20, 'z');
  uint32 r = recv(p.loop_side, in, 100, 0);
  uint32 w = send(p.loop_side, big.data(), static_cast<uint32>(big.size()));
  EXPECT_EQ(2u, pending(p.loop_side));
  std::string hundred(100, 'r');
  ASSERT_EQ(60, write(p.peer, hundred.data(), 60));
  sd_sleep(20);
  // the rest and the end of stream together, so the read head is still queued when both show
  ASSERT_EQ(40, write(p.peer, hundred.data(), 40));
  shutdown(p.peer, SHUT_WR);
  ASSERT_TRUE(eventually([&] { return finished(r); }));
  // True on either path: the last 40 bytes are read whether or not the end of stream was noticed
  // with them.
  EXPECT_EQ(100u, done(r)[0].operated);
  if (done(r)[0].errcode == SUCCESS) {
    // The last bytes were read before the end of stream showed: no error path was taken.
    loop_.run([&] { cancel_message_by_device_id(p.loop_side, DEVICE_SOCKET_TCP); });
    // The cancelled send must have come back before the return destroys the buffer it points to.
    ASSERT_TRUE(eventually([&] { return finished(w); }));
    return;
  }
  ASSERT_TRUE(eventually([&] { return finished(w); }));
  // The read has all its bytes and still ends with the code shared by both queue heads.
  EXPECT_EQ(SOCKET_CLOSED_BY_PEER, done(r)[0].errcode);
  EXPECT_EQ(SOCKET_CLOSED_BY_PEER, done(w)[0].errcode);
}

TEST_F(Reactor, ClosedDescriptorsAndClosedPeersCompleteWithTheirErrors) {
  int pipe_fds[2];
  ASSERT_EQ(0, pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK));
  // Duplicates a descriptor and closes the copy at once, which yields a number that was valid and
  // no longer refers to anything.
  int gone = fcntl(pipe_fds[0], F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(gone, 0);
  close(gone);
  char buf[16] = "0123456789abcde";
  struct Case {
    const char *name;
    int fd;
    uint16 op;
    int32 want;
  } cases[] = {{"receive on a pipe", pipe_fds[0], OP_RECV, ENOTSOCK},
               {"send on a pipe", pipe_fds[1], OP_SEND, ENOTSOCK},
               {"receive on a closed descriptor", gone, OP_RECV, EBADF},
               {"send on a closed descriptor", gone, OP_SEND, EBADF}};
  for (const Case &c : cases) {
    OP_PARA_CONNSOCK_RW para = {buf, sizeof(buf), 0, 0};
    // These errors arrive through the callback: posting itself succeeds even for a closed
    // descriptor, as post checks.
    uint32 id = post(c.fd, DEVICE_SOCKET_TCP, c.op, &para);
    ASSERT_TRUE(eventually([&] { return finished(id); })) << c.name;
    EXPECT_EQ(c.want, done(id)[0].errcode) << c.name;
    EXPECT_EQ(0u, pending(c.fd)) << c.name;
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  Pair p;
  make_pair(&p);
  uint32 tcp_in = socket_tcp_device_recved_bytes();
  ASSERT_EQ(5, write(p.peer, "hello", 5));
  uint32 r = recv(p.loop_side, buf, 5, 0);
  ASSERT_TRUE(eventually([&] { return finished(r); }));
  EXPECT_EQ(5u, socket_tcp_device_recved_bytes() - tcp_in);
  close(p.peer);
  p.peer = -1;
  // With SIGPIPE at its default a send without MSG_NOSIGNAL would end this process.
  sighandler_t before = signal(SIGPIPE, SIG_DFL);
  std::vector<char> chunk(65536, 'x');
  int32 code = SUCCESS;
  // The first sends after the peer's close can still succeed, because the kernel accepts the bytes
  // before the peer's reset comes back. The loop goes on until EPIPE shows, and the limit of 50
  // keeps it from running on if it does not.
  for (int i = 0; i < 50 && code != EPIPE; ++i) {
    uint32 id = send(p.loop_side, chunk.data(), static_cast<uint32>(chunk.size()));
    ASSERT_TRUE(eventually([&] { return finished(id); }));
    code = done(id)[0].errcode;
  }
  // The signal setting belongs to the whole process, so it is put back for the tests that follow.
  signal(SIGPIPE, before);
  EXPECT_EQ(EPIPE, code);
}

// A block of sends posted in one pass, most of them queued behind a full send buffer.
TEST_F(Reactor, ManySendsPostedAtOnceCompleteInOrderExactlyOnce) {
  Pair p;
  make_pair(&p);
  shrink_buffers(p, false);
  const uint32 kSends = 64, kSize = 16384;
  std::vector<char> data(kSends * kSize);
  // The first term sets each 16384-byte block off from its neighbour and the second varies within
  // a block, so blocks sent out of order would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i / kSize * 3 + i % 251);
  std::vector<uint32> ids(kSends);
  // The 64 sends, 1 MiB together, are posted in a single call on the loop thread, so no turn of
  // the loop comes between them.
  loop_.run([&] {
    for (uint32 i = 0; i < kSends; ++i) {
      OP_PARA_CONNSOCK_RW para = {&data[i * kSize], kSize, 0, 0};
      MSG_INFO info = {static_cast<uint32>(p.loop_side), 2, DEVICE_SOCKET_TCP, OP_SEND, 0, &para, nullptr};
      ASSERT_EQ(SUCCESS, post_message(&info, on_done, 1, -1, &ids[i]));
    }
  });
  std::vector<char> got(data.size());
  size_t at = 0;
  // Reads on this thread, which frees buffer space for the queued sends. It stops when all bytes
  // are there, or at an error or end of stream, and the comparison below then fails.
  for (ssize_t n; at < got.size() && (n = read(p.peer, &got[at], got.size() - at)) > 0;) at += static_cast<size_t>(n);
  ASSERT_TRUE(eventually([&] { return finished(ids.back()); }));
  loop_.run([] {});
  EXPECT_TRUE(got == data);
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ(ids, g_order);
  for (uint32 id : ids) {
    // More than one entry would mean a send that was both served at once and completed again from
    // the queue.
    ASSERT_EQ(1u, g_done[id].size()) << id;
    EXPECT_EQ(SUCCESS, g_done[id][0].errcode);
    EXPECT_EQ(kSize, g_done[id][0].operated);
  }
}

// One-shot reads posted in one pass while only some of their data waits: the first are served at
// once, those behind them as the rest arrives; they come back in the order they were made.
TEST_F(Reactor, OneShotReadsPostedTogetherComeBackInOrderAsTheirBytesArrive) {
  Pair p;
  make_pair(&p);
  ASSERT_EQ(2, write(p.peer, "ab", 2));
  pollfd readable = {p.loop_side, POLLIN, 0};
  // Waits until "ab" has reached the loop's side, so that the first two of the six one-byte reads
  // can be served when they are posted and the other four cannot.
  ASSERT_EQ(1, poll(&readable, 1, -1));
  const uint32 kReads = 6;
  char bytes[kReads] = {};
  std::vector<uint32> ids(kReads);
  loop_.run([&] {
    for (uint32 i = 0; i < kReads; ++i) {
      OP_PARA_CONNSOCK_RW para = {&bytes[i], 1, 0, 1};
      MSG_INFO info = {static_cast<uint32>(p.loop_side), 2, DEVICE_SOCKET_TCP, OP_RECV, 0, &para, nullptr};
      ASSERT_EQ(SUCCESS, post_message(&info, on_done, 1, -1, &ids[i]));
    }
  });
  ASSERT_EQ(4, write(p.peer, "cdef", 4));
  ASSERT_TRUE(eventually([&] { return finished(ids.back()); }));
  loop_.run([] {});
  EXPECT_EQ("abcdef", std::string(bytes, kReads));
  std::lock_guard<std::mutex> guard(g_lock);
  EXPECT_EQ(ids, g_order);
  for (uint32 id : ids) {
    ASSERT_EQ(1u, g_done[id].size()) << id;
    EXPECT_EQ(SUCCESS, g_done[id][0].errcode);
  }
}

// The id the next cancelling callback is to cancel; 0 means none.
std::atomic<uint32> g_cancel_from_callback{0};

int32 on_done_cancelling(const MSG_INFO *info, int32 errcode, int16 left, uint32 elapsed, uint32 msgid) {
  // The exchange takes the id out, so one callback cancels it once. The cancel comes before the
  // recording, so a finished canceller means the victim has been cancelled too.
  if (uint32 victim = g_cancel_from_callback.exchange(0); victim != 0) cancel_message_by_msgid(victim);
  return on_done(info, errcode, left, elapsed, msgid);
}

// An operation the socket could serve at once, cancelled by the callback of a send served at once
// before it: it comes back once, cancelled.
TEST_F(Reactor, AnOperationServedAtOnceThenCancelledComesBackOnce) {
  for (uint16 op : {OP_RECV, OP_SEND}) {
    SCOPED_TRACE(op == OP_RECV ? "receive" : "send");
    Pair first, second;
    make_pair(&first);
    make_pair(&second);
    // One waiting byte makes a receive on this socket servable at once; a one-byte send is so
    // anyway, as its send buffer is empty.
    ASSERT_EQ(1, write(second.peer, "y", 1));
    pollfd readable = {second.loop_side, POLLIN, 0};
    ASSERT_EQ(1, poll(&readable, 1, -1));
    char in[4] = {}, out[1] = {'z'};
    uint32 canceller = 0, victim = 0;
    loop_.run([&] {
      OP_PARA_CONNSOCK_RW a = {out, 1, 0, 0};
      MSG_INFO ia = {static_cast<uint32>(first.loop_side), 2, DEVICE_SOCKET_TCP, OP_SEND, 0, &a, nullptr};
      ASSERT_EQ(SUCCESS, post_message(&ia, on_done_cancelling, 1, -1, &canceller));
      OP_PARA_CONNSOCK_RW b = {op == OP_RECV ? in : out, op == OP_RECV ? 4u : 1u, 0, 1};
      MSG_INFO ib = {static_cast<uint32>(second.loop_side), 2, DEVICE_SOCKET_TCP, op, 0, &b, nullptr};
      ASSERT_EQ(SUCCESS, post_message(&ib, on_done, 1, -1, &victim));
      // The victim's id is known only after it is posted. This relies on the first send's callback
      // not running inside post_message but after this lambda has returned.
      g_cancel_from_callback = victim;
    });
    ASSERT_TRUE(eventually([&] { return finished(canceller) && finished(victim); }));
    loop_.run([] {});
    EXPECT_EQ(SUCCESS, done(canceller)[0].errcode);
    ASSERT_EQ(1u, done(victim).size());
    EXPECT_EQ(MSG_CANCELLED, done(victim)[0].errcode);
    EXPECT_EQ(0u, pending(second.loop_side));
  }
}

// Sends and receives queued on a socket whose peer neither reads nor writes, then the socket's
// operations cancelled as before a close: each comes back once, cancelled, and what went out is
// the sends' bytes in order.
TEST_F(Reactor, CancellingASocketWithQueuedOperationsGivesEachBackOnce) {
  Pair p;
  make_pair(&p);
  shrink_buffers(p, true);
  // Sixteen sends of 1 MiB are far more than the shrunken buffers take, so the last ones cannot
  // have gone out when the cancel comes.
  const uint32 kSends = 16, kSize = 1 << 20;
  std::vector<char> data(kSends * kSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + (i >> 14));
  char in[3][64];
  std::vector<uint32> ids;
  for (uint32 i = 0; i < kSends; ++i) ids.push_back(send(p.loop_side, &data[i * kSize], kSize));
  for (auto &buf : in) ids.push_back(recv(p.loop_side, buf, sizeof(buf), 0));
  // The 16 sends and 3 receives share one count for the socket.
  EXPECT_EQ(kSends + 3, pending(p.loop_side));
  loop_.run([&] { cancel_message_by_device_id(p.loop_side, DEVICE_SOCKET_TCP); });
  ASSERT_TRUE(eventually([&] {
    for (uint32 id : ids)
      if (!finished(id)) return false;
    return true;
  }));
  EXPECT_EQ(0u, pending(p.loop_side));
  // Closing gives the peer its end of stream, without which the read loop below would block. The
  // field is then set to -1 so that the destructor leaves the descriptor alone.
  loop_.run([&] { sd_close_socket(static_cast<SOCKET>(p.loop_side)); });
  p.loop_side = -1;
  std::vector<char> got;
  char buf[65536];
  for (ssize_t n; (n = read(p.peer, buf, sizeof(buf))) > 0;) got.insert(got.end(), buf, buf + n);
  // Less than everything must have arrived, and what did has to be an unbroken prefix of the data.
  ASSERT_LT(got.size(), data.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  loop_.run([] {});
  for (uint32 id : ids) {
    ASSERT_EQ(1u, done(id).size()) << id;
    EXPECT_EQ(MSG_CANCELLED, done(id)[0].errcode) << id;
  }
}

// The loop echoes every message back from its callbacks, a receive after each send and a send
// after each receive, so each hand-off meets the other thread awake or asleep by turns.
struct Echo {
  int fd;
  // One buffer serves both directions, because the next receive is posted only after the send from
  // it has completed.
  char buffer[256];
  std::atomic<uint32> echoed{0};  // bytes
};

int32 echo_post_recv(Echo *echo);

int32 echo_sent(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  auto *echo = static_cast<Echo *>(info->_user_data);
  echo->echoed.fetch_add(static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter)->_operated_size);
  // An error ends the chain by posting nothing more; returning 0 reports the callback itself as
  // done.
  return errcode == SUCCESS ? echo_post_recv(echo) : 0;
}

int32 echo_received(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  auto *got = static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter);
  // This is also where the echo stops when the test cancels the waiting receive.
  if (errcode != SUCCESS || got->_operated_size == 0) return 0;
  auto *echo = static_cast<Echo *>(info->_user_data);
  // Sends exactly the bytes that came, from the same buffer. The record may live on this stack
  // since the loop copies it.
  OP_PARA_CONNSOCK_RW para = {echo->buffer, got->_operated_size, 0, 0};
  MSG_INFO send = {static_cast<uint32>(echo->fd), 2, DEVICE_SOCKET_TCP, OP_SEND, 0, &para, echo};
  return post_message(&send, echo_sent, 1, -1, nullptr);
}

int32 echo_post_recv(Echo *echo) {
  // One-shot, because messages are at most 64 bytes and a read waiting for all 256 would not
  // return for a single one.
  OP_PARA_CONNSOCK_RW para = {echo->buffer, sizeof(echo->buffer), 0, 1};
  MSG_INFO recv = {static_cast<uint32>(echo->fd), 2, DEVICE_SOCKET_TCP, OP_RECV, 0, &para, echo};
  return post_message(&recv, echo_received, 1, -1, nullptr);
}

TEST_F(Reactor, AnEchoFromCallbacksAnswersEveryRoundTrip) {
  Pair p;
  make_pair(&p);
  // A lost wake-up leaves the peer waiting: its reads give up after a while instead of hanging.
  timeval bound = {30, 0};
  setsockopt(p.peer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  Echo echo;
  echo.fd = p.loop_side;
  loop_.run([&] { ASSERT_EQ(SUCCESS, echo_post_recv(&echo)); });
  const uint32 kRounds = 3000;
  uint32 total = 0;
  for (uint32 round = 0; round < kRounds; ++round) {
    char out[64], back[64];
    // Sizes cycle through 1 to 64: round 0 sends 1 byte, round 63 sends 64 and round 64 starts
    // again at 1.
    const size_t size = 1 + round % sizeof(out);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(round + i);
    ASSERT_EQ(ssize_t(size), write(p.peer, out, size));
    size_t at = 0;
    // The stream may deliver the reply in pieces. A short count also covers a read that gave up at
    // its time limit, and the size check then names the round.
    for (ssize_t n; at < size && (n = read(p.peer, back + at, size - at)) > 0;) at += static_cast<size_t>(n);
    ASSERT_EQ(size, at) << "round " << round;
    ASSERT_EQ(0, memcmp(out, back, size)) << "round " << round;
    total += static_cast<uint32>(size);
  }
  // The peer can have read the last bytes before the loop runs the send's callback, so the count
  // is waited for.
  ASSERT_TRUE(eventually([&] { return echo.echoed.load() == total; }));
  loop_.run([&] { cancel_message_by_device_id(p.loop_side, DEVICE_SOCKET_TCP); });
  // The last echo left a receive that points into echo, so it has to be gone before echo leaves
  // scope.
  ASSERT_TRUE(eventually([&] { return pending(p.loop_side) == 0; }));
  EXPECT_EQ(total, echo.echoed.load());
}

// The real epoll poller until told to fail.
std::atomic<bool> g_poll_fails{false};

// Errors are returned as negative errno values, and the tests then see the positive EIO as the
// operations' result.
int32 failing_poll(int32 fd, SELECTOR_IO_EVENT *events, int32 max, int32 timeout) {
  if (g_poll_fails.load()) return -EIO;
  return selector_epoll_backend()->poll(fd, events, max, timeout);
}

// The socket thread's selector gets the failing poller; the loop's own keeps epoll.
struct FailingPoller {
  FailingPoller() {
    // Static, so its address stays valid after this constructor returns. It is a copy of the epoll
    // table with only poll replaced.
    static SELECTOR_BACKEND backend;
    backend = *selector_epoll_backend();
    backend.poll = failing_poll;
    // An earlier test may have left the flag set, which would make the new poller fail before the
    // test asks for it.
    g_poll_fails = false;
    socket_reactor_set_backend(&backend);
    std::lock_guard<std::mutex> guard(g_lock);
    g_done.clear();
  }
};

// A loop whose socket thread fails once told to, and two connected pairs with a 4-byte read each.
struct LoopWithFailingPoller : FailingPoller {
  // The base class sets the failing backend before the loop member is built, so this loop's socket
  // thread picks it up.
  LoopWithFailingPoller() {
    // Runs after the loop member has started, so the default backend is back for loops made later
    // while this one keeps the failing poller.
    socket_reactor_set_backend(nullptr);
    make_pair(&a);
    make_pair(&b);
    ia = {static_cast<uint32>(a.loop_side), 2, DEVICE_SOCKET_TCP, OP_RECV, 0, &pa, nullptr};
    ib = {static_cast<uint32>(b.loop_side), 2, DEVICE_SOCKET_TCP, OP_RECV, 0, &pb, nullptr};
  }
  LoopRunner loop;
  Pair a, b;
  char x[4] = {}, y[4] = {};
  OP_PARA_CONNSOCK_RW pa = {x, 4, 0, 0}, pb = {y, 4, 0, 0};
  // Both records point to pa and pb in the same object, so it has to stay where it was built.
  MSG_INFO ia = {}, ib = {};
};

TEST(ReactorFatal, AFailingPollerCompletesEveryPendingOperationWithItsError) {
  ReadsOnThread on_thread;
  LoopWithFailingPoller f;
  uint32 ra = 0, rb = 0, late = 0;
  f.loop.run([&] {
    post_message(&f.ia, on_done, 1, -1, &ra);
    // Has a time-out while the first read has none; the failure must end both kinds, and this one
    // with EIO and not as timed out.
    post_message(&f.ib, on_done, 1, 100000, &rb);
  });
  g_poll_fails = true;
  ASSERT_EQ(1, write(f.a.peer, "!", 1));  // wakes the poller, whose next wait fails
  ASSERT_TRUE(eventually([&] { return finished(ra) && finished(rb); }));
  EXPECT_EQ(EIO, done(ra)[0].errcode);
  EXPECT_EQ(EIO, done(rb)[0].errcode);
  EXPECT_EQ(EIO, get_critical_error());
  EXPECT_EQ(EIO, socket_reactor_error());
  // a registration made afterwards completes with the stored error as well
  f.loop.run([&] { EXPECT_EQ(SUCCESS, post_message(&f.ia, on_done, 1, -1, &late)); });
  ASSERT_TRUE(eventually([&] { return finished(late); }));
  EXPECT_EQ(EIO, done(late)[0].errcode);
}

// A read made while an earlier read of the same socket is with the socket thread queues behind it
// there: the two never race for the socket's bytes.
TEST_F(Reactor, AReadBehindOneWithTheSocketThreadKeepsItsOrder) {
  // Repeated because two threads racing for the bytes might still happen to keep the order in a
  // single round.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_order.clear();
    }
    Pair p;
    make_pair(&p);
    char first[2] = {}, second[2] = {};
    uint32 a = 0;
    {
      // The scope covers only the first read. The second is posted with loop reads on again, when
      // the loop could otherwise wait for the socket itself and take "12" before the thread does.
      ReadsOnThread on_thread;
      a = recv(p.loop_side, first, 2, 0);
    }
    uint32 b = recv(p.loop_side, second, 2, 0);
    ASSERT_EQ(4, write(p.peer, "1234", 4));
    ASSERT_TRUE(eventually([&] { return finished(a) && finished(b); }));
    EXPECT_EQ("12", std::string(first, 2));
    EXPECT_EQ("34", std::string(second, 2));
    std::lock_guard<std::mutex> guard(g_lock);
    // The bytes alone do not settle it: the callbacks must also come in the order the reads were
    // made.
    EXPECT_EQ((std::vector<uint32>{a, b}), g_order);
  }
}

// More sockets reading at once than the loop's own poller holds: the reads beyond it go to the
// socket thread, and every one gets its own bytes.
TEST_F(Reactor, ReadsBeyondTheLoopsPollerGoToTheSocketThread) {
  // Eight more than the channel count. Loop reads are left on, so the loop's own poller takes what
  // it can before the rest goes over.
  std::vector<Pair> pairs(SOCKET_REACTOR_CHANNELS + 8);
  for (Pair &p : pairs) make_pair(&p);
  std::vector<char> got(pairs.size());
  std::vector<uint32> ids;
  for (size_t i = 0; i < pairs.size(); ++i) ids.push_back(recv(pairs[i].loop_side, &got[i], 1, 0));
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Each byte depends on the pair's index, so a byte delivered to a neighbour's read shows.
    const char c = static_cast<char>('a' + i % 26);
    ASSERT_EQ(1, write(pairs[i].peer, &c, 1));
  }
  ASSERT_TRUE(eventually([&] {
    return std::all_of(ids.begin(), ids.end(), [](uint32 id) { return finished(id); });
  }));
  for (size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_EQ(SUCCESS, done(ids[i])[0].errcode) << i;
    EXPECT_EQ(static_cast<char>('a' + i % 26), got[i]) << i;
    EXPECT_EQ(0u, pending(pairs[i].loop_side)) << i;
  }
}

// A read the loop waits for itself times out, and one made after it on the same socket gets the
// bytes; the end of the stream and a reset come back with their codes.
TEST_F(Reactor, ALoopReadTimesOutOnceAndTheStreamsEndsComeBack) {
  Pair p;
  make_pair(&p);
  char buf[8] = {};
  uint32 slow = recv(p.loop_side, buf, 4, 0, 300);
  clock_.advance(300);
  ASSERT_TRUE(eventually([&] { return finished(slow); }));
  EXPECT_EQ(MSG_TIMEOUT, done(slow)[0].errcode);
  // Uses the same socket and buffer as the read that timed out; were that one still queued, it
  // would take the bytes first.
  uint32 next = recv(p.loop_side, buf, 4, 0);
  ASSERT_EQ(4, write(p.peer, "wxyz", 4));
  ASSERT_TRUE(eventually([&] { return finished(next); }));
  EXPECT_EQ(SUCCESS, done(next)[0].errcode);
  EXPECT_EQ("wxyz", std::string(buf, 4));
  uint32 ended = recv(p.loop_side, buf, 4, 0);
  // Ends only the peer's sending side: the loop sees an orderly end of stream, unlike the reset
  // further down.
  shutdown(p.peer, SHUT_WR);
  ASSERT_TRUE(eventually([&] { return finished(ended); }));
  EXPECT_EQ(SOCKET_CLOSED_BY_PEER, done(ended)[0].errcode);
  loop_.run([] {});
  EXPECT_EQ(1u, done(slow).size());
  EXPECT_EQ(0u, pending(p.loop_side));

  Pair q;
  make_pair(&q);
  uint32 reset = recv(q.loop_side, buf, 4, 0);
  linger hard = {1, 0};
  ASSERT_EQ(0, setsockopt(q.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard));
  close(q.peer);
  q.peer = -1;
  ASSERT_TRUE(eventually([&] { return finished(reset); }));
  EXPECT_EQ(ECONNRESET, done(reset)[0].errcode);
}

// The socket thread failing while the loop waits for a read itself: that read ends with the
// thread's error as well, beside what the thread held.
TEST(ReactorFatal, AReadTheLoopWaitsForEndsWithTheSocketThreadsError) {
  LoopWithFailingPoller f;
  uint32 own = 0, held = 0;
  // No ReadsOnThread is in scope, so the loop waits for this read with its own poller, which the
  // failure flag does not reach. Its error can only come from the socket thread.
  f.loop.run([&] { post_message(&f.ia, on_done, 1, -1, &own); });
  g_poll_fails = true;
  {
    ReadsOnThread on_thread;
    // Its registration wakes the poller, whose next wait fails.
    f.loop.run([&] { post_message(&f.ib, on_done, 1, -1, &held); });
  }
  ASSERT_TRUE(eventually([&] { return finished(own) && finished(held); }));
  EXPECT_EQ(EIO, done(held)[0].errcode);
  EXPECT_EQ(EIO, done(own)[0].errcode);
  // A further turn of the loop would bring out a second callback for the loop's own read before
  // its entries are counted.
  f.loop.run([] {});
  EXPECT_EQ(1u, done(own).size());
}

}  // namespace
