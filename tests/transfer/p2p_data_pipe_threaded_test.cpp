// The peer data pipe on the engine's loop against a seeder peer: the transfer test node in a
// process of its own on 127.0.0.1, serving a file over TCP or reliable UDP at a chosen version.
// The pipe's task side is the pipe test double; the engine around it runs on its doubles.
#include "engine/data_pipe.h"
#include "transfer/p2p/p2p_data_pipe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <semaphore>
#include <sstream>
#include <string>
#include <iterator>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "platform/codec/sd_sha1.h"
#include "platform/device/device_facts.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/sd_range.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/engine_doubles.h"
#include "support/on_engine.h"
#include "support/one_interface.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/peer_pipe_run.h"
#include "support/pipe_double.h"
#include "support/ports.h"
#include "support/python_ref.h"
#include "support/ptl_reference.h"
#include "support/scripted_ptl_device.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/seeder_peer.h"
#include "support/tcp_client.h"
#include "support/transfer_node.h"
#include "support/virtual_clock.h"
#include "transfer/p2p/p2p_internal.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::on_engine;
using lumeo_test::TransferNode;

// The engine's one task is made with this gcid, so pipes that name it find a task.
const uint8 kGcid[20] = {0x47, 0x43, 0x49, 0x44, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// It names the task's cid, and it also stands in tests as a gcid that no task has: a pipe or
// incoming handshake naming it must be turned away.
const uint8 kCid[20] = {0x43, 0x49, 0x44, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Passed as the peer's capability where a test wants the pipe to connect over UDT from the start.
// With capability 0 the pipe tries TCP first and turns to UDT when the TCP port does not answer.
constexpr uint8 kNewUdt = 0x40;

int32 engine_interfaces(SD_NET_INTERFACE *out, int32 room, int32 *count) {
  const uint8 mac[6] = {0x0a, 0, 0, 0, 0, 0x55};
  return lumeo_test::list_one_interface(mac, out, room, count);
}

// The digest comes back as 40 hex digits, so a failed comparison prints two short strings and not
// the whole content.
std::string sha1_of(const std::string &bytes) {
  SHA1_CTX ctx;
  sha1_initialize(&ctx);
  sha1_update(&ctx, bytes.data(), unsigned(bytes.size()));
  uint8 digest[20];
  sha1_finish(&ctx, digest);
  return lumeo_test::to_hex(digest, 20);
}

// The seeder in its process: started, serving `file` at `version`, listening for TCP.
struct Seeder : lumeo_test::SeederPeer {
  Seeder(const std::string &file, uint32 version) : SeederPeer(LUMEO_TRANSFER_NODE, file, version) {}
};

// Seeders for every case of a table, all forked while this process has no other thread.
std::vector<std::unique_ptr<Seeder>> fork_seeders(const std::string &file, const std::vector<uint32> &versions) {
  std::vector<std::unique_ptr<Seeder>> out;
  // The order of the versions is kept, so seeders[i] belongs to row i of the caller's table. Give
  // both the same length and order.
  for (uint32 v : versions) out.push_back(std::make_unique<Seeder>(file, v));
  return out;
}

// The tests run on their own thread while the pipe lives on the engine's loop, so whatever touches
// pipe_, res_ or the settings goes through on_engine. The order is: fork the seeders,
// start_engine, script the double d_, open the pipe, wait with eventually, then stop_engine. An
// ASSERT inside an on_engine lambda leaves only that lambda; the test body goes on after it.
class P2pPipe : public ::testing::Test {
 protected:
  // Read once per suite and then shared, since the clip is large. The derived fixtures inherit
  // this, so it runs for their suites too and fills the same statics again.
  static void SetUpTestSuite() {
    clip_ = lumeo_test::media_clip("transfer_25m.mp4");
    content_ = lumeo_test::read_file(clip_);
  }
  void SetUp() override {
    ASSERT_FALSE(content_.empty());
    SD_HOST_FACTS facts = {};
    sd_get_host_facts(&facts);
    // The copy is taken before the interface lister is swapped, because TearDown puts these facts
    // back for whatever runs next in this process.
    saved_facts_ = facts;
    facts._list_interfaces = engine_interfaces;
    sd_set_host_facts(&facts);
    // The caches are reset after each swap of the host facts, here and in TearDown, so that
    // answers gathered under the former facts are not carried over.
    sd_reset_net_caches();
    sd_set_net_type(NET_TYPE_WIFI);
    sd_set_local_ip(inet_addr("127.0.0.1"));
  }
  void TearDown() override {
    // The engine goes first: its loop must no longer run when the host facts it was started with
    // are changed back.
    stop_engine();
    sd_set_host_facts(&saved_facts_);
    sd_reset_net_caches();
  }

  // The engine starts after the seeders: their processes are forked while this one has no
  // other threads.
  void start_engine() {
    lumeo_test::EngineDoubles::install();
    ASSERT_EQ(0, ec_init(nullptr));
    int32 ret = -1;
    lumeo_test::PeerModules modules;
    // Read at this point alone, so a test that wants the real listener sets with_listener_ before
    // it calls start_engine.
    modules.connect_links = with_listener_;
    on_engine([&] { ret = lumeo_test::init_peer_modules(modules); });
    ASSERT_EQ(0, ret);
    // The 1 and the 5 are the lengths of "f" and "/tmp/". Size and gcid are those open() gives its
    // resource by default, which ties the pipe to this task.
    ASSERT_EQ(0, ec_create_task_by_tcid_file_size_gcid(kCid, content_.size(), kGcid, "f", 1, "/tmp/", 5, &task_id_));
    engine_up_ = true;
    // Counted with the engine up and no pipe open yet. close_pipe waits for the number to come
    // back down to this, so a descriptor opened later and kept for another purpose would hold it
    // up.
    fds_ = lumeo_test::open_descriptor_count();
  }
  void stop_engine() {
    // Tests that loop over cases stop the engine themselves, and TearDown calls this again. The
    // flag makes the second call do nothing.
    if (!engine_up_) return;
    engine_up_ = false;
    close_pipe();
    lumeo_test::stop_peer_engine();
    // A fresh double comes only after the engine has stopped, when no pipe can still call the old
    // one. The next case then starts without the ranges, puts and refusals of this one.
    d_ = std::make_unique<lumeo_test::PipeDouble>();
  }

  // A pipe to the seeder with the given capability, bound to the double and opened.
  void open(Seeder &seeder, uint8 capability, uint16 tcp_port = 0, const uint8 *gcid = kGcid) {
    on_engine([&] {
      ASSERT_EQ(0, p2p_resource_create(&res_, seeder.peer_id.c_str(), gcid, content_.size(), capability,
                                       inet_addr("127.0.0.1"), tcp_port ? tcp_port : seeder.tcp_port,
                                       seeder.udp_port, 0, P2P_FROM_PEER_HUB));
      d_->set_file_size(content_.size());
      // This is how the double gives the pipe new work. The FALSE means without a cancel; tests
      // that want a cancel call p2p_pipe_change_ranges themselves.
      d_->set_change_range([](DATA_PIPE *p, const RANGE *r) { return p2p_pipe_change_ranges(p, r, FALSE); });
      // The null device at the end leaves the connecting to the pipe, which uses the address and
      // ports of the resource. P2pStream passes a ready device here instead. The double is
      // attached before p2p_pipe_open, so it is in place for the first callback.
      ASSERT_EQ(0, p2p_pipe_create(nullptr, res_, &pipe_, nullptr));
      d_->attach(pipe_);
      ASSERT_EQ(0, p2p_pipe_open(pipe_));
    });
  }
  // A pipe to a seeder that holds its answers, once its first twelve requests are out.
  void open_stalled(Seeder &seeder, std::initializer_list<RANGE> ranges) {
    // Sent before the pipe exists, so that even the first request is held and the count of held
    // requests can settle at twelve.
    seeder.node.send("stall");
    ASSERT_NO_FATAL_FAILURE(start_engine());
    for (const RANGE &r : ranges) d_->script_range(r);
    open(seeder, 0);
    // As the tests use them, the seeder's stats are: [0] requests received, [1] the most that were
    // out at one time, [2] keepalives received, [3] requests now waiting for an answer.
    EXPECT_TRUE(eventually([&] { return seeder.stats()[3] == 12; }));
  }
  uint32 state() {
    uint32 s = 0;
    // The value is copied out on the loop, so the caller holds a snapshot that may already be old.
    // Tests poll it through wait_state or eventually when the change is still to come.
    on_engine([&] { s = pipe_->_pipe_state; });
    return s;
  }
  uint32 err() {
    uint32 e = 0;
    // The code is read from the resource, not from the pipe: a failing pipe leaves its reason
    // there.
    on_engine([&] { e = res_->_err_code; });
    return e;
  }
  // Waits until the pipe failed or the double has no range left to hand.
  void finish() {
    // Failure ends the wait as well, so a broken pipe shows up at once and not after a timeout.
    // Callers must therefore check the state afterwards.
    lumeo_test::wait_for_units(*d_, content_.size(), [&] { return state() == PIPE_FAILURE; });
  }
  void wait_state(uint32 want) {
    EXPECT_TRUE(eventually([&] { return state() == want; })) << "state " << state() << " err " << int32(err());
  }
  // Every unit handed to the double holds the file's bytes at its place.
  void expect_puts_match() {
    for (const auto &put : d_->puts()) {
      // A unit is 16384 bytes, so unit 3 starts at byte 49152. Only as many bytes as were put are
      // compared, which lets the short last unit pass; callers check the number of puts
      // themselves.
      const uint64 pos = uint64(put.range._index) * 16384;
      ASSERT_EQ(content_.substr(pos, put.bytes.size()), put.bytes) << "unit " << put.range._index;
    }
  }
  void expect_identical() {
    std::string got;
    ASSERT_TRUE(d_->reassemble(content_.size(), &got));
    // Digests are compared instead of the strings, because a mismatch would otherwise print both
    // copies of the whole file.
    EXPECT_EQ(sha1_of(content_), sha1_of(got));
  }
  void close_pipe() {
    // The pipe is gone once its device's last notice has come back, not when its socket shuts.
    lumeo_test::close_peer_pipe(*d_, &pipe_, &res_,
                                [&] { return lumeo_test::open_descriptor_count() <= fds_ + extra_fds_; });
  }

  static std::string clip_;
  static std::string content_;
  std::unique_ptr<lumeo_test::PipeDouble> d_ = std::make_unique<lumeo_test::PipeDouble>();
  SD_HOST_FACTS saved_facts_ = {};
  RESOURCE *res_ = nullptr;
  DATA_PIPE *pipe_ = nullptr;
  uint32 task_id_ = 0;
  // The number of open descriptors with the engine up and no pipe, set by start_engine and used by
  // close_pipe to tell that the pipe's socket is gone.
  int fds_ = 0;
  int extra_fds_ = 0;
  bool engine_up_ = false;
  // The transfer layer's own listener and ways of connecting, as the engine registers them.
  bool with_listener_ = false;
};

std::string P2pPipe::clip_;
std::string P2pPipe::content_;

TEST_F(P2pPipe, TcpDownloadIsIdenticalWithNeverMoreThanTwelveRequestsOut) {
  Seeder seeder(clip_, 62);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  d_->script_in_order(content_.size(), 200);
  open(seeder, 0);
  finish();
  EXPECT_NE(PIPE_FAILURE, state()) << int32(err()) << "\n" << seeder.node.log();
  expect_identical();
  const auto stats = seeder.stats();
  // The number of units rounded up: 16384 bytes make 1, 16385 make (16385 + 16383) / 16384 = 2.
  // Equality means that no unit was asked for twice.
  EXPECT_EQ((content_.size() + 16383) / 16384, stats[0]);
  EXPECT_LE(stats[1], 12u);
  EXPECT_EQ("got 100", seeder.node.wait_for("got 100"));
  EXPECT_EQ("got 102", seeder.node.wait_for("got 102"));
}

// A long download logs a line for every request served, far more than a pipe holds (65536
// bytes, 8192 requests) when the test reads none of it meanwhile: the seeder goes on serving.
TEST(SeederLog, TheSeederServesOnWhileItsLogGoesUnread) {
  lumeo_test::TempDir dir;
  const std::string file = dir.path() + "/unit.bin";
  // The file is exactly one unit long, so a single request fetches it whole.
  lumeo_test::write_random_file(file, 16384, 11);
  Seeder seeder(file, 62);
  // The answer expected from the seeder is the reference encoding with its 25 trailing bytes
  // replaced by Z, the filler the seeder sends there. The comparison below covers these bytes too.
  const auto bytes = lumeo_test::ptl_reference(
      {"bare(105)", "request(0, 16384)", "request_resp(0, open('" + file + "', 'rb').read())[:-25] + b'Z' * 25"}, "p2p_commands");
  ASSERT_EQ(3u, bytes.size());
  constexpr uint32 kKeepalives = 20000;
  std::string out;
  // At 8 bytes a line the keepalives alone make 160000 bytes of log, well over the 65536 a pipe
  // holds. The one request goes behind them, so its answer can only come if the seeder got through
  // them.
  for (uint32 i = 0; i < kKeepalives; ++i) out.append(bytes[0].begin(), bytes[0].end());
  out.append(bytes[1].begin(), bytes[1].end());
  const int fd = lumeo_test::connect_loopback(seeder.tcp_port);
  ASSERT_GE(fd, 0);
  // Only a guard against hanging on a seeder that stopped.
  const timeval guard = {60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof(guard));
  lumeo_test::write_all(fd, out);
  const std::string answer(bytes[2].begin(), bytes[2].end());
  // Wrapped in EXPECT_TRUE so that a mismatch does not print two answers of 16 KB of random bytes.
  EXPECT_TRUE(lumeo_test::read_exactly(fd, answer.size()) == answer);
  close(fd);
  EXPECT_EQ(kKeepalives, seeder.stats()[2]);
}

TEST_F(P2pPipe, VersionsDecideTheUnchokeTheDataLengthAndTheTrailingBytes) {
  struct Case {
    uint32 version;
    bool waits_for_unchoke;
  };
  // Peers from version 58 on must send an unchoke before the pipe requests anything; with older
  // ones it starts on its own. 57 and 58 are the two sides of that limit. The rows pair by index
  // with the seeders forked below.
  const Case cases[] = {{53, false}, {57, false}, {58, true}, {62, true}};
  auto seeders = fork_seeders(clip_, {53, 57, 58, 62});
  for (size_t i = 0; i < 4; ++i) {
    const Case c = cases[i];
    SCOPED_TRACE(c.version);
    Seeder &seeder = *seeders[i];
    // The seeder keeps its unchoke back in all four cases, so a download that starts anyway shows
    // that the pipe did not wait for one.
    seeder.node.send("no_unchoke");
    ASSERT_NO_FATAL_FAILURE(start_engine());
    // Units 3 to 42: starting away from 0 makes a wrong file position show up in
    // expect_puts_match.
    d_->script_range(RANGE{3, 40});
    open(seeder, 0);
    EXPECT_EQ("got 102", seeder.node.wait_for("got 102"));
    // The interested answer is in once the pipe knows what the peer has.
    EXPECT_TRUE(eventually([&] {
      uint32 n = 0;
      on_engine([&] { n = dp_get_can_download_ranges_list_size(pipe_); });
      return n > 0;
    }));
    if (c.waits_for_unchoke) {
      // These two checks need no waiting. The peer's ranges are known by now, so the missing
      // unchoke is the one thing left that holds the pipe back, and no request may have gone out.
      EXPECT_EQ(uint32(PIPE_CHOKED), state());
      EXPECT_EQ(0u, seeder.stats()[0]);
      seeder.node.send("unchoke");
    }
    // The state is part of the condition so that a failed pipe ends the wait early; the next check
    // then reports its error code.
    EXPECT_TRUE(eventually([&] { return d_->puts().size() == 40 || state() == PIPE_FAILURE; }));
    EXPECT_EQ(uint32(PIPE_DOWNLOADING), state()) << int32(err());
    expect_puts_match();
    EXPECT_EQ(40u, seeder.stats()[0]);
    stop_engine();
  }
}

TEST_F(P2pPipe, UdtDownloadIsIdentical) {
  Seeder seeder(clip_, 62);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  d_->script_in_order(content_.size(), 300);
  open(seeder, kNewUdt);
  finish();
  EXPECT_NE(uint32(PIPE_FAILURE), state()) << int32(err());
  expect_identical();
  EXPECT_LE(seeder.stats()[1], 12u);
}

TEST_F(P2pPipe, ClosedTcpPortFallsBackToUdt) {
  Seeder seeder(clip_, 62);
  // A port nobody listens on takes the place of the seeder's TCP port, while the resource keeps
  // the seeder's real UDP port. The first attempt fails and the second can succeed.
  const uint16 closed = lumeo_test::pick_free_port();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  d_->script_in_order(content_.size(), 300);
  open(seeder, 0, closed);
  finish();
  EXPECT_NE(uint32(PIPE_FAILURE), state()) << int32(err());
  expect_identical();
  uint32 type = 0;
  // Identical bytes do not tell which way they came, so the type is read from the device the pipe
  // ended up with.
  on_engine([&] { type = uint32(p2p_pipe_of(pipe_)->_device->_type); });
  EXPECT_EQ(uint32(PTL_DEVICE_UDT), type);
}

TEST_F(P2pPipe, TwelveRequestsAtMostAndOneMorePerCompletedUnit) {
  Seeder seeder(clip_, 62);
  ASSERT_NO_FATAL_FAILURE(open_stalled(seeder, {RANGE{0, 100}}));
  for (uint32 done = 1; done <= 5; ++done) {
    // One answer goes out, and the pipe should put one unit and send one new request. After the
    // first round the seeder has received 13 requests and still holds 12, and its maximum has
    // never passed 12.
    seeder.node.send("release 1");
    EXPECT_TRUE(eventually([&] { return d_->puts().size() == done; }));
    // Waited for separately from the put: the new request still has to travel to the seeder's
    // process after the unit has reached the double.
    EXPECT_TRUE(eventually([&] { return seeder.stats()[0] == 12 + done; }));
    const auto stats = seeder.stats();
    EXPECT_EQ(12u, stats[1]);
    EXPECT_EQ(12u, stats[3]);
  }
  // Normal answering resumes and the other 95 units come in. The maximum is checked again at the
  // end because the window must hold at full speed too.
  seeder.node.send("flow");
  EXPECT_TRUE(eventually([&] { return d_->puts().size() == 100; }));
  expect_puts_match();
  EXPECT_EQ(12u, seeder.stats()[1]);
}

TEST_F(P2pPipe, ChokeDropsTheDataSentBehindItAndUnchokeResumes) {
  Seeder seeder(clip_, 62);
  ASSERT_NO_FATAL_FAILURE(open_stalled(seeder, {RANGE{0, 60}, RANGE{100, 30}}));
  // This arms the seeder to send a choke ahead of its next answer, and the release then lets that
  // one answer go. The pipe thus meets data after it was told to stop.
  seeder.node.send("choke_with_data");
  seeder.node.send("release 1");
  wait_state(PIPE_CHOKED);
  // The answer that came behind the choke is read and dropped; the pipe goes on.
  EXPECT_TRUE(eventually([&] {
    bool idle = false;
    on_engine([&] { idle = p2p_pipe_of(pipe_)->_socket_device->_recv_stage == P2P_RECV_HEAD; });
    return idle;
  }));
  EXPECT_EQ(0u, d_->puts().size());
  EXPECT_EQ(uint32(PIPE_CHOKED), state());
  seeder.node.send("flow");
  seeder.node.send("unchoke");
  // The twelve units requested before the choke need not arrive, so they are left out of the
  // bound: 60 - 12 = 48 of the first range, plus the 30 of the second, makes at least 78.
  EXPECT_TRUE(eventually([&] { return d_->puts().size() >= 30 + 48; }));
  EXPECT_EQ(uint32(PIPE_DOWNLOADING), state()) << int32(err());
  expect_puts_match();
}

TEST_F(P2pPipe, RefusalsAndTheirCodes) {
  struct Case {
    const char *name;
    const char *setup;  // seeder command before the pipe opens
    const char *later;  // seeder command once requests are out
    int32 err;
  };
  // A code of 0 marks the row where the pipe must survive: it answers the fin with 116 and stays
  // in the downloading state. The others must fail with just the code given.
  const Case cases[] = {
      {"answer 106", "result 106", nullptr, P2P_ERR_HANDSHAKE_REFUSED_106},
      {"answer 1", "result 1", nullptr, P2P_ERR_HANDSHAKE_REFUSED},
      {"refusal command", "stall", "refuse", P2P_ERR_PEER_REFUSED},
      {"fin answered, then a close", "stall", "fin", 0},
  };
  auto seeders = fork_seeders(clip_, std::vector<uint32>(std::size(cases), 62));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    Seeder &seeder = *seeders[i];
    seeder.node.send(c.setup);
    ASSERT_NO_FATAL_FAILURE(start_engine());
    d_->script_range(RANGE{0, 50});
    open(seeder, 0);
    if (c.later != nullptr) {
      // The command must meet a pipe with a full window of requests out, not one that is still
      // shaking hands.
      EXPECT_TRUE(eventually([&] { return seeder.stats()[3] == 12; }));
      seeder.node.send(c.later);
    }
    if (c.err != 0) {
      wait_state(PIPE_FAILURE);
      EXPECT_EQ(c.err, int32(err()));
    } else {
      EXPECT_EQ("got 116", seeder.node.wait_for("got 116"));
      EXPECT_EQ(uint32(PIPE_DOWNLOADING), state());
    }
    int32 encap = -1;
    on_engine([&] { settings_get_int_item("p2p.http_encap_state", &encap); });
    // A peer that answered the handshake, even with a refusal, leaves this setting at 1. Peers
    // that close right after the handshake are counted instead, as
    // PeersClosingRightAfterTheHandshakeTurnOnTheDressing shows.
    EXPECT_EQ(1, encap);
    stop_engine();
  }
}

TEST_F(P2pPipe, ATaskGoneFailsThePipeWithoutInterested) {
  Seeder seeder(clip_, 62);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  // The peer holds a file no task of ours is after.
  open(seeder, 0, 0, kCid);
  wait_state(PIPE_FAILURE);
  EXPECT_EQ(-1, int32(err()));
  EXPECT_EQ("got 100", seeder.node.wait_for("got 100"));
  seeder.node.send("stats");
  // The pattern takes whichever line comes first. Had the pipe sent its interested command, "got
  // 102" would stand in the log ahead of the stats and the comparison would fail. That proves the
  // absence without waiting for a timeout.
  EXPECT_EQ("stats 0 0 0 0", seeder.node.wait_for("stats|got 102"));
}

TEST_F(P2pPipe, RefusedBuffersAreRetriedEachSecondWithTheFlagRaised) {
  // The first two codes make the pipe wait and ask again, the third one fails it. The loop tells
  // them apart by comparing with 1026.
  const int32 codes[] = {OUT_OF_MEMORY, 6146, 1026};
  auto seeders = fork_seeders(clip_, {62, 62, 62});
  for (size_t i = 0; i < 3; ++i) {
    const int32 code = codes[i];
    SCOPED_TRACE(code);
    Seeder &seeder = *seeders[i];
    // Made before the engine, so its timers run on this clock from the start. stop_engine at the
    // end of each round comes before the clock goes out of scope.
    lumeo_test::VirtualClock clock(5000000);
    ASSERT_NO_FATAL_FAILURE(start_engine());
    d_->refuse_buffers(code == 1026 ? 1 : 3, code);
    d_->script_range(RANGE{0, 8});
    open(seeder, 0);
    if (code == 1026) {
      // Any other refusal fails the pipe.
      wait_state(PIPE_FAILURE);
      EXPECT_EQ(1026, int32(err()));
      stop_engine();
      continue;
    }
    EXPECT_TRUE(eventually([&] { return d_->buffer_refusals() == 1; })) << int32(err());
    // The first refusal came at once, the next two are due 1000 and 2000 ms later. Each round
    // stops 1 ms short to show that the retry is not early, then moves that last millisecond.
    for (int refusals = 2; refusals <= 3; ++refusals) {
      on_engine([] { sd_clock_advance(999); });
      // An empty call that goes through the loop once more, so a timer that fired too early would
      // have had its chance to run before the count is read.
      on_engine([] {});
      EXPECT_EQ(refusals - 1, d_->buffer_refusals());
      on_engine([] { sd_clock_advance(1); });
      EXPECT_TRUE(eventually([&] { return d_->buffer_refusals() == refusals; }));
      bool flag = false;
      on_engine([&] { flag = pipe_is_err_get_buffer(pipe_); });
      EXPECT_TRUE(flag);
    }
    // The double refuses three times only, so the retry at 3000 ms gets its buffer. The download
    // then completes and the flag must drop.
    on_engine([] { sd_clock_advance(1000); });
    EXPECT_TRUE(eventually([&] { return d_->puts().size() == 8; }));
    bool flag = true;
    on_engine([&] { flag = pipe_is_err_get_buffer(pipe_); });
    EXPECT_FALSE(flag);
    expect_puts_match();
    stop_engine();
  }
}

// A buffer given back to the pool retries a waiting pipe without its second passing; refused
// again, the pipe waits on its timer as before, and a later free or the timer serves it.
TEST_F(P2pPipe, AFreedBufferRetriesTheWaitingPipeAtOnce) {
  Seeder seeder(clip_, 62);
  lumeo_test::VirtualClock clock(5000000);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  // Two refusals: one for the first attempt and one for the retry that the freed buffer sets off.
  // The third attempt, made by the timer, succeeds.
  d_->refuse_buffers(2, OUT_OF_MEMORY);
  d_->script_range(RANGE{0, 8});
  open(seeder, 0);
  EXPECT_TRUE(eventually([&] { return d_->buffer_refusals() == 1; })) << int32(err());
  // The virtual clock has not moved, so a second refusal can only come from this call and not from
  // the timer.
  on_engine([] { dp_buffers_freed(); });
  EXPECT_TRUE(eventually([&] { return d_->buffer_refusals() == 2; }));
  bool flag = false;
  on_engine([&] { flag = pipe_is_err_get_buffer(pipe_); });
  EXPECT_TRUE(flag);
  // The refused early retry must leave a timer running. It has to fire at 1000 ms, so after 999
  // there is still nothing put.
  on_engine([] { sd_clock_advance(999); });
  on_engine([] {});
  EXPECT_EQ(0u, d_->puts().size());
  on_engine([] { sd_clock_advance(1); });
  EXPECT_TRUE(eventually([&] { return d_->puts().size() == 8; }));
  on_engine([&] { flag = pipe_is_err_get_buffer(pipe_); });
  EXPECT_FALSE(flag);
  expect_puts_match();
  // Stopped here and not left to TearDown, because the clock is local to the test and would be
  // gone before TearDown stops the engine.
  stop_engine();
}

TEST_F(P2pPipe, PeersClosingRightAfterTheHandshakeTurnOnTheDressing) {
  Seeder seeder(clip_, 62);
  seeder.node.send("close_after_handshake");
  ASSERT_NO_FATAL_FAILURE(start_engine());
  auto settings = [&] {
    int32 state = -1;
    int32 count = -1;
    on_engine([&] {
      settings_get_int_item("p2p.http_encap_state", &state);
      settings_get_int_item("p2p.http_encap_test_count", &count);
    });
    return std::pair<int32, int32>(state, count);
  };
  // Ten failures only raise the count: the settings go from (0, 1) to (0, 10). The eleventh
  // switches the state to 2 and puts the count back to 0. The engine stays up throughout, so the
  // settings carry over from one pipe to the next.
  for (int32 failure = 1; failure <= 11; ++failure) {
    open(seeder, 0);
    wait_state(PIPE_FAILURE);
    EXPECT_EQ(int32(SOCKET_CLOSED_BY_PEER), int32(err()));
    close_pipe();
    // The seeder must be through with this connection before the next one opens, and the wait uses
    // up this round's log line.
    seeder.node.wait_for("closed");
    EXPECT_EQ(failure < 11 ? std::make_pair(0, failure) : std::make_pair(2, 0), settings()) << failure;
  }
  // With the dressing on, the count stays as it is.
  on_engine([] { settings_set_int_item("p2p.http_encap_test_count", 4); });
  on_engine([] { settings_set_int_item("p2p.http_encap_state", 1); });
  open(seeder, 0);
  wait_state(PIPE_FAILURE);
  EXPECT_EQ(std::make_pair(1, 4), settings());
}

TEST_F(P2pPipe, ChangedRangesKeepReplaceOrCancelTheWork) {
  Seeder seeder(clip_, 62);
  ASSERT_NO_FATAL_FAILURE(open_stalled(seeder, {RANGE{10, 20}}));
  // The range now requested from the peer, as start and length. The part of the work not yet
  // requested is kept apart from it, in the uncomplete list.
  auto requested = [&] {
    RANGE r = {0, 0};
    on_engine([&] { dp_get_download_range(pipe_, &r); });
    return std::make_pair(r._index, r._num);
  };
  // Of units 10 to 29 the window covers 10 to 21; the other eight, from 22 on, stay in the
  // uncomplete list.
  EXPECT_EQ(std::make_pair(10u, 12u), requested());
  int32 ret = -1;
  // Two units shorter from the same start: nothing changes.
  on_engine([&] {
    const RANGE r = {10, 10};
    ret = p2p_pipe_change_ranges(pipe_, &r, FALSE);
  });
  uint32 uncomplete = 0;
  on_engine([&] { uncomplete = dp_get_uncomplete_ranges_list_size(pipe_); });
  EXPECT_EQ(1u, uncomplete);
  RANGE head = {0, 0};
  on_engine([&] { dp_get_uncomplete_ranges_head_range(pipe_, &head); });
  EXPECT_EQ(22u, head._index);
  // Three shorter replaces the work; the head no longer continues the requests, so it waits.
  on_engine([&] {
    const RANGE r = {10, 9};
    ret = p2p_pipe_change_ranges(pipe_, &r, FALSE);
  });
  EXPECT_EQ(0, ret);
  on_engine([&] { dp_get_uncomplete_ranges_head_range(pipe_, &head); });
  EXPECT_EQ(std::make_pair(10u, 9u), std::make_pair(head._index, head._num));
  // Still the first twelve: the replaced work may not be requested while the old requests are
  // unanswered.
  EXPECT_EQ(12u, seeder.stats()[0]);
  // A cancel: 108 goes out, and once 109 is back the new range is requested.
  on_engine([&] {
    const RANGE r = {40, 4};
    ret = p2p_pipe_change_ranges(pipe_, &r, TRUE);
  });
  EXPECT_EQ(0, ret);
  EXPECT_EQ("got 108", seeder.node.wait_for("got 108"));
  seeder.node.send("flow");
  EXPECT_TRUE(eventually([&] { return d_->puts().size() == 4; }));
  expect_puts_match();
  // With four puts in total and the first at unit 40, none of the twelve cancelled units reached
  // the double.
  EXPECT_EQ(40u, d_->puts().front().range._index);
  // An empty range with the cancel stops the work.
  on_engine([&] {
    const RANGE r = {0, 0};
    ret = p2p_pipe_change_ranges(pipe_, &r, TRUE);
  });
  EXPECT_EQ("got 108", seeder.node.wait_for("got 108"));
  EXPECT_TRUE(eventually([&] { return requested() == std::make_pair(0u, 0u); }));
}

TEST_F(P2pPipe, ClosingInEveryStateLeavesNothingBehind) {
  struct Case {
    const char *name;
    const char *setup;
    uint8 capability;
    bool dead_udp;
    uint32 wait;  // the pipe's state before the close
  };
  // The close itself is the test: stop_engine waits until the descriptor count is back at its
  // start. Each row brings the pipe into another situation first.
  const Case cases[] = {
      {"connecting", "stall", kNewUdt, true, PIPE_CONNECTING},
      {"choked", "no_unchoke", 0, false, PIPE_CHOKED},
      {"requests out", "stall", 0, false, PIPE_DOWNLOADING},
      {"mid-unit", "close_mid_unit", 0, false, PIPE_FAILURE},
      {"failed", "result 1", 0, false, PIPE_FAILURE},
  };
  auto seeders = fork_seeders(clip_, std::vector<uint32>(std::size(cases), 62));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    Seeder &seeder = *seeders[i];
    seeder.node.send(c.setup);
    ASSERT_NO_FATAL_FAILURE(start_engine());
    d_->script_range(RANGE{0, 30});
    // Nobody answers on this port, and with the UDT capability the pipe goes there first, so it is
    // still connecting when it is closed.
    if (c.dead_udp) seeder.udp_port = lumeo_test::pick_free_port();
    open(seeder, c.capability);
    wait_state(c.wait);
    if (c.wait == PIPE_CHOKED) {
      // The pipe can count as choked before the seeder has read the interested command. Waiting
      // for it fixes the point in the conversation at which the close comes.
      EXPECT_EQ("got 102", seeder.node.wait_for("got 102"));
    }
    if (c.wait == PIPE_DOWNLOADING) {
      EXPECT_TRUE(eventually([&] { return seeder.stats()[3] == 12; }));
    }
    stop_engine();
  }
}

// The stream reader against a scripted far end: the bytes of each case arrive as the case says,
// and the pipe's sends are reported done once the bytes are in.
class P2pStream : public P2pPipe {
 protected:
  // Short enough for the scripted cases to send whole units, and the single unit is therefore also
  // a short last one.
  static constexpr uint64 kFile = 300;  // one unit
  void SetUp() override {
    P2pPipe::SetUp();
    ASSERT_NO_FATAL_FAILURE(start_engine());
  }
  void TearDown() override {
    P2pPipe::TearDown();
    // The device outlives the engine on purpose: closing the pipe in the base TearDown still goes
    // through it.
    dev_.reset();
  }

  // A pipe on a fresh scripted device; its handshake is out.
  void connect() {
    // Everything happens in one call on the loop, so no callback can run between making the pipe,
    // attaching the double and reporting the connection. An earlier pipe must be closed first,
    // since its device is destroyed here.
    on_engine([&] {
      dev_.reset();
      dev_ = std::make_unique<lumeo_test::ScriptedPtlDevice>();
      // The address and the ports of 1 are never dialled, because the pipe is given a device that
      // already counts as its connection.
      ASSERT_EQ(0, p2p_resource_create(&res_, "0123456789abcdef", kGcid, kFile, 0, inet_addr("127.0.0.1"), 1, 1, 0,
                                       P2P_FROM_PEER_HUB));
      d_->set_file_size(kFile);
      d_->set_change_range([](DATA_PIPE *p, const RANGE *r) { return p2p_pipe_change_ranges(p, r, FALSE); });
      d_->script_range(RANGE{0, 1});
      ASSERT_EQ(0, p2p_pipe_create(nullptr, res_, &pipe_, dev_->hand_over()));
      d_->attach(pipe_);
      dev_->report_connected();
      dev_->complete_sends();
    });
  }
  void reconnect() {
    // Also the way loops make their first connection, when pipe_ is still null, so closing has to
    // work with no pipe there.
    close_pipe();
    d_ = std::make_unique<lumeo_test::PipeDouble>();
    connect();
  }
  // The pieces arrive one after the other, the sends reported done after each unless held.
  void arrive(const std::vector<std::string> &pieces, bool end = false, bool hold_sends = false) {
    // The bytes are delivered and handled inside this call. That is why the stream tests check the
    // state right after it and mostly do without eventually.
    on_engine([&] {
      for (const auto &piece : pieces) {
        dev_->arrive(piece);
        if (!hold_sends) dev_->complete_sends();
      }
      if (end) dev_->end(SOCKET_CLOSED_BY_PEER);
    });
  }
  std::vector<int> sent() {
    std::vector<int> ids;
    on_engine([&] { ids = dev_->sent_commands(); });
    return ids;
  }
  bool sent_one(int id) {
    const auto ids = sent();
    // Exactly once: the result is false for a command that was never sent and also for one sent
    // twice.
    return std::count(ids.begin(), ids.end(), id) == 1;
  }
  // Each expression of the peer commands' python reference, as bytes.
  static std::vector<std::string> peer_bytes(const std::vector<std::string> &exprs) {
    std::vector<std::string> out;
    // One result per expression, in the same order, so callers may index or join them.
    for (const auto &b : lumeo_test::ptl_reference(exprs, "p2p_commands")) out.emplace_back(b.begin(), b.end());
    return out;
  }
  static std::string joined(const std::vector<std::string> &parts) {
    std::string all;
    for (const auto &p : parts) all += p;
    return all;
  }

  // Buffer retries wait for the test; members are made before SetUp starts the engine.
  lumeo_test::VirtualClock clock_{5000000};
  std::unique_ptr<lumeo_test::ScriptedPtlDevice> dev_;
};

// What the peer says first: accepted, and it holds the whole file.
const char *const kPeerOpening[] = {
    "handshake_resp(0, 'PEERPEERPEERPEER', 7, 1)",
    "interested_resp([(0x21, 0, 300)])",
};

TEST_F(P2pStream, FramingEdgesFailThePipeOrLetItGoOn) {
  struct Case {
    const char *name;
    std::vector<std::string> exprs;  // after the opening, all in one piece
    bool ends;                       // the far end closes after the bytes
    int32 err;                       // 0: the pipe goes on and answers a fin
  };
  // The head is 9 bytes: version, length field and command. The length field counts from the
  // command on, so the total is the field plus 8. A body of 65527 gives 65536, which passes, and
  // one more byte fails. 0xFFFFFFF8 plus 8 would wrap to 0 in 32 bits and must fail too. For
  // version 53 the longest data is 65536 - 10 = 65526.
  const Case cases[] = {
      {"head of version 51", {"bare(113, 51)"}, false, 0},
      {"head of version 50", {"bare(113, 50)"}, false, -1},
      {"head of version 0", {"bare(113, 0)"}, false, -1},
      {"head of version 0xFFFFFFFF", {"bare(113, 0xFFFFFFFF)"}, false, 0},
      {"unknown commands, one past 256 bytes", {"head(99, b'abc')", "bare(110)", "head(255, b'x' * 300)"}, false, 0},
      {"a total of 65536", {"head(150, b'\\0' * 65527)"}, false, 0},
      {"a total of 65537", {"head(150, b'\\0' * 65528)"}, false, -1},
      {"length field 0", {"struct.pack('<IIB', 62, 0, 113)"}, false, -1},
      {"length field 0xFFFFFFF8", {"struct.pack('<IIB', 62, 0xFFFFFFF8, 113)"}, false, -1},
      {"a length field short of the command", {"struct.pack('<IIB', 62, 1, 103) + bytes(5)"}, false, P2P_ERR_BAD_CMD},
      // The data length field alone decides; the length field is not checked against it.
      {"data of 65536 bytes nobody asked for",
       {"struct.pack('<IIBBQI', 62, 14, 107, 0, 0, 65536) + b'd' * 65536 + bytes(25)"},
       false,
       0},
      {"data of 65537 bytes",
       {"struct.pack('<IIBBQI', 62, 14, 107, 0, 0, 65537) + b'd' * 65537 + bytes(25)"},
       false,
       -1},
      {"a data answer past the total of 65536", {"request_resp(0, b'd' * 65536)"}, false, -1},
      {"the longest data from version 53", {"request_resp(0, b'd' * 65526, 53)"}, false, 0},
      {"data of 0 bytes", {"request_resp(0, b'')"}, false, -1},
      {"data of 0 bytes from version 53", {"struct.pack('<IIBB', 53, 1, 107, 0)"}, false, -1},
      {"a data answer with result 2", {"request_resp(0, b'd' * 10, result=2)"}, false, P2P_ERR_DATA_RESULT},
      {"a head cut by the close", {"bare(113)[:5]"}, true, SOCKET_CLOSED_BY_PEER},
      {"a command cut by the close", {"interested_resp([(0x21, 0, 300)])[:-2]"}, true, SOCKET_CLOSED_BY_PEER},
      {"data cut by the close", {"request_resp(0, b'd' * 100)[:-40]"}, true, SOCKET_CLOSED_BY_PEER},
      {"trailing bytes cut by the close", {"request_resp(0, b'd' * 100)[:-5]"}, true, SOCKET_CLOSED_BY_PEER},
  };
  std::vector<std::string> opening = peer_bytes({std::begin(kPeerOpening), std::end(kPeerOpening)});
  const std::string fin = peer_bytes({"bare(115)"}).at(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(reconnect());
    arrive({joined(opening)});
    // The opening has no unchoke, so the pipe has requested nothing when the case's bytes come.
    // Data answers in the table are therefore unasked for, and nothing may be put.
    ASSERT_EQ(uint32(PIPE_CHOKED), state()) << int32(err());
    std::string bytes = joined(peer_bytes(c.exprs));
    // The fin behind the case's bytes is the probe: the pipe answers it only if the reader stopped
    // at the exact end of what came before. One byte too many or too few would garble its head.
    if (c.err == 0) bytes += fin;
    arrive({bytes}, c.ends);
    if (c.err == 0) {
      EXPECT_EQ(uint32(PIPE_CHOKED), state()) << int32(err());
      EXPECT_TRUE(sent_one(P2P_CMD_FIN_RESP));
      // Starts at 1 so that the check cannot pass unless the value was really read on the loop.
      size_t unread = 1;
      on_engine([&] { unread = dev_->unread(); });
      EXPECT_EQ(0u, unread);
    } else {
      EXPECT_EQ(uint32(PIPE_FAILURE), state());
      EXPECT_EQ(c.err, int32(err()));
      EXPECT_FALSE(sent_one(P2P_CMD_FIN_RESP));
    }
    EXPECT_TRUE(d_->puts().empty());
  }
}

TEST_F(P2pStream, TheCommandBufferGrowsForALongCommandAndKeepsItsBytes) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // An interested answer of 91 entries is 288 bytes long; the last entry is the one that counts.
  std::string entries = "[";
  for (int i = 0; i < 90; ++i) entries += "(0x11, 0, 0), ";
  entries += "(0x21, 0, 300)]";
  arrive({peer_bytes({kPeerOpening[0], "interested_resp(" + entries + ")"})});
  uint32 capacity = 0;
  uint32 ranges = 0;
  on_engine([&] {
    capacity = p2p_pipe_of(pipe_)->_socket_device->_cmd_buffer_len;
    ranges = dp_get_can_download_ranges_list_size(pipe_);
  });
  // The sum is 9 + 5 + 270 + 4 = 288: ninety empty entries of 3 bytes and one of 4, as its length
  // needs two bytes. The buffer grows to just the size of the command.
  EXPECT_EQ(uint32(P2P_CMD_HEAD_LEN + 5 + 90 * 3 + 4), capacity);
  // The empty entries add no range. Finding the last one shows that the bytes read before the
  // buffer grew were kept.
  EXPECT_EQ(1u, ranges);
  EXPECT_EQ(uint32(PIPE_CHOKED), state()) << int32(err());
}

TEST_F(P2pStream, DataWaitingForABufferWhenACancelTakesItsRequestIsDropped) {
  ASSERT_NO_FATAL_FAILURE(connect());
  d_->refuse_buffers(1, OUT_OF_MEMORY);
  // The 114 is the unchoke that lets the pipe send its request, and the data answer follows in the
  // same piece. It meets the one refusal, so the pipe now waits with the answer unread.
  arrive({joined(peer_bytes({kPeerOpening[0], kPeerOpening[1], "bare(114)", "request_resp(0, b'd' * 300)"}))});
  EXPECT_EQ(1, d_->buffer_refusals());
  EXPECT_TRUE(sent_one(P2P_CMD_REQUEST));
  // The dispatcher takes the pipe's work away while the retry waits (an empty range not at the
  // requested unit, so the change is not ignored).
  int32 ret = -1;
  on_engine([&] {
    const RANGE none = {1, 0};
    ret = p2p_pipe_change_ranges(pipe_, &none, TRUE);
  });
  EXPECT_EQ(0, ret);
  auto receiving = [&] {
    bool r = false;
    on_engine([&] { r = dev_->receiving(); });
    return r;
  };
  // While it waits for a buffer the pipe has no read open on its device. The cancel must not start
  // one either, since the data still lies unread in the stream.
  EXPECT_FALSE(receiving());
  // The retry finds its request gone. It drops the data and returns to reading, which is what
  // makes the device receive again.
  on_engine([&] { clock_.advance(1000); });
  EXPECT_TRUE(eventually(receiving));
  // The empty piece is there for the complete_sends after it: the cancel is reported as sent
  // before its answer 109 comes in. The fin at the end shows that the stream is still in step.
  arrive({"", joined(peer_bytes({"bare(109)", "bare(115)"}))});
  EXPECT_EQ(uint32(PIPE_DOWNLOADING), state()) << int32(err());
  EXPECT_TRUE(sent_one(P2P_CMD_CANCEL)) << testing::PrintToString(sent());
  EXPECT_TRUE(sent_one(P2P_CMD_FIN_RESP));
  EXPECT_EQ(1, d_->buffer_refusals());
  EXPECT_TRUE(d_->puts().empty());
  // No buffer may stay with the pipe after the data it was meant for has been dropped.
  EXPECT_EQ(0, d_->buffers_out());
}

TEST_F(P2pStream, AHandshakeOnAnOpenPipeIsAnsweredUnlessASendIsOut) {
  struct Case {
    const char *name;
    bool hold_sends;  // the interested command is still going out when the handshake comes
    int32 err;
  };
  const Case cases[] = {
      {"nothing in flight", false, 0},
      {"the interested command in flight", true, -1},
  };
  const std::string handshake =
      peer_bytes({"handshake(0x80000001, bytes(20), 300, 'PEERPEERPEERPEER', '127.0.0.1', 1, 7, 1)"}).at(0);
  const std::string fin = peer_bytes({"bare(115)"}).at(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(reconnect());
    arrive({peer_bytes({kPeerOpening[0]}).at(0)}, false, c.hold_sends);
    ASSERT_TRUE(sent_one(P2P_CMD_INTERESTED));
    // With the sends held, the interested command still occupies the pipe, so it cannot answer the
    // handshake and fails with -1. Otherwise it answers and goes on to the fin.
    arrive({handshake + fin}, false, c.hold_sends);
    if (c.err != 0) {
      EXPECT_EQ(uint32(PIPE_FAILURE), state());
      EXPECT_EQ(c.err, int32(err()));
      EXPECT_FALSE(sent_one(P2P_CMD_HANDSHAKE_RESP));
      continue;
    }
    EXPECT_EQ(uint32(PIPE_CHOKED), state()) << int32(err());
    std::string answer;
    on_engine([&] {
      for (const auto &s : dev_->sent()) {
        // The command byte comes after the two 4 byte fields for version and length, at offset 8.
        // The result byte follows it at 9.
        if (uint8_t(s.at(8)) == P2P_CMD_HANDSHAKE_RESP) answer = s;
      }
    });
    ASSERT_GT(answer.size(), 9u);
    EXPECT_EQ(P2P_HANDSHAKE_ALREADY_OPEN, uint8_t(answer[9]));
    EXPECT_TRUE(sent_one(P2P_CMD_FIN_RESP));
  }
}

TEST_F(P2pStream, ADataAnswerWithANonZeroResultFailsThePipeAndReadsNoFurther) {
  ASSERT_NO_FATAL_FAILURE(connect());
  arrive({joined(peer_bytes({kPeerOpening[0], kPeerOpening[1], "bare(114)"}))});
  ASSERT_TRUE(sent_one(P2P_CMD_REQUEST));
  const std::string answer = peer_bytes({"request_resp(0, b'd' * 300, result=1)"}).at(0);
  arrive({answer});
  EXPECT_EQ(uint32(PIPE_FAILURE), state());
  EXPECT_EQ(int32(P2P_ERR_DATA_RESULT), int32(err()));
  size_t unread = 0;
  on_engine([&] { unread = dev_->unread(); });
  // The pipe stops after the 9 bytes of the head and the result byte. Position, length and data
  // stay in the device.
  EXPECT_EQ(answer.size() - P2P_CMD_HEAD_LEN - 1, unread);
  EXPECT_TRUE(d_->puts().empty());
  EXPECT_EQ(0, d_->buffers_out());
}

TEST_F(P2pStream, AConversationSplitAtEveryByteEndsAsInOnePiece) {
  const std::string content = content_.substr(0, kFile);
  // One unit of 300 bytes is answered in two parts, 200 at position 0 and 100 at 200. The pipe
  // must join them into a single put, and the fin checks the framing after the last part.
  const std::string all = joined(peer_bytes({
      kPeerOpening[0],
      kPeerOpening[1],
      "bare(114)",
      "request_resp(0, bytes.fromhex('" + lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(content.data()), 200) +
          "'))",
      "request_resp(200, bytes.fromhex('" +
          lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(content.data()) + 200, 100) + "'))",
      "bare(115)",
  }));
  // What can be seen of a run from outside: state, commands sent in order, and units put. The
  // split runs are compared with the unsplit one through this.
  struct Outcome {
    uint32 state;
    std::vector<int> sent;
    std::vector<std::pair<uint32, std::string>> puts;
    bool operator==(const Outcome &) const = default;
  };
  auto outcome = [&] {
    Outcome o{state(), sent(), {}};
    for (const auto &p : d_->puts()) o.puts.emplace_back(p.range._index, p.bytes);
    return o;
  };
  ASSERT_NO_FATAL_FAILURE(connect());
  arrive({all});
  const Outcome whole = outcome();
  EXPECT_EQ(uint32(PIPE_DOWNLOADING), whole.state) << int32(err());
  const std::vector<int> sends = {P2P_CMD_HANDSHAKE, P2P_CMD_INTERESTED, P2P_CMD_REQUEST, P2P_CMD_FIN_RESP};
  EXPECT_EQ(sends, whole.sent);
  ASSERT_EQ(1u, whole.puts.size());
  EXPECT_EQ(0u, whole.puts[0].first);
  EXPECT_EQ(content, whole.puts[0].second);

  // Each cut falls at another byte, so heads, fixed fields, data and trailing bytes are all torn
  // once. A cut at 0 or at the end would be the unsplit case again.
  for (size_t at = 1; at < all.size(); ++at) {
    ASSERT_NO_FATAL_FAILURE(reconnect());
    arrive({all.substr(0, at), all.substr(at)});
    ASSERT_TRUE(outcome() == whole) << "split at " << at;
  }
  ASSERT_NO_FATAL_FAILURE(reconnect());
  std::vector<std::string> bytes;
  // Here every read comes up short, which a single cut cannot show.
  for (char c : all) bytes.emplace_back(1, c);
  arrive(bytes);
  EXPECT_TRUE(outcome() == whole) << "a byte at a time";
}

// The transfer layer's hand-over of an incoming connection, as its listener makes it: the first
// command read off an accepted socket, then the socket under a TCP device.
class P2pPassive : public P2pPipe {
 protected:
  // The seeder connects and sends its handshake naming gcid; the engine's side takes it.
  int32 accept_from(Seeder &seeder, const uint8 *gcid, bool *taken) {
    uint16 port = 0;
    // The test plays the listener, so the hand-over can be called directly and its return value
    // seen.
    const int listener = lumeo_test::listen_loopback(4, &port);
    seeder.node.send("tcp_connect 127.0.0.1 " + std::to_string(port) + " " + lumeo_test::to_hex(gcid, 20) + " " +
                     std::to_string(content_.size()));
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    std::string first(9, '\0');
    // Nine bytes are the shortest command there is and already contain the length field at offset
    // 4.
    EXPECT_EQ(9, read(fd, first.data(), 9));
    uint32 len = 0;
    std::memcpy(&len, first.data() + 4, 4);
    // The field does not count itself or the version, hence the 8: a length of 14 makes a command
    // of 22 bytes.
    first.resize(len + 8);
    // TCP may deliver the handshake in pieces, so the reading goes on until the whole command is
    // there.
    for (size_t got = 9; got < first.size();) got += size_t(read(fd, first.data() + got, first.size() - got));
    // Set only now, because the reads above rely on blocking. From here on the socket belongs to
    // the engine's loop, which must not block on it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int32 ret = -1;
    on_engine([&] {
      PTL_DEVICE *device = nullptr;
      TCP_DEVICE *tcp = nullptr;
      ASSERT_EQ(0, ptl_create_device(&device, nullptr, nullptr));
      ASSERT_EQ(0, tcp_device_create(&tcp, fd, device));
      device->_type = PTL_DEVICE_TCP;
      device->_device = tcp;
      device->_connect_type = 2;
      // The return value is 0 even when the connection is not wanted. Whether the pipe module took
      // the device shows in _user_data.
      ret = p2p_handle_passive_accept(device, first.data(), uint32(first.size()));
      *taken = device->_user_data != nullptr;
      // A connection the pipe module did not take is dropped by the transfer layer.
      if (!*taken && ptl_close_device(device) != PTL_CLOSE_PENDING) ptl_destroy_device(device);
    });
    return ret;
  }
};

TEST_F(P2pPassive, NoTaskOrPausedPipesDropTheConnection) {
  auto seeders = fork_seeders(clip_, {62, 62});
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    Seeder &seeder = *seeders[paused ? 1 : 0];
    ASSERT_NO_FATAL_FAILURE(start_engine());
    on_engine([&] {
      for (auto *task : lumeo_test::EngineDoubles::tasks()) task->pipes_paused = paused ? TRUE : FALSE;
    });
    bool taken = true;
    // Each round has one reason only to be dropped: kCid has no task, while kGcid has one whose
    // pipes are paused.
    EXPECT_EQ(0, accept_from(seeder, paused ? kGcid : kCid, &taken));
    EXPECT_FALSE(taken);
    EXPECT_EQ("connect 0", seeder.node.wait_for("connect"));
    // Closed or reset, as the unread bytes decide; never answered.
    EXPECT_EQ("error", lumeo_test::node_words(seeder.node.wait_for("error|got")).at(0));
    stop_engine();
  }
}

TEST_F(P2pPassive, TheListenerHandsTheHandshakeToThePipeModuleWhichDropsItForNoTaskOrPausedPipes) {
  auto seeders = fork_seeders(clip_, {62, 62});
  // Must be set before start_engine, which reads it when it registers the connect links.
  with_listener_ = true;
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    Seeder &seeder = *seeders[paused ? 1 : 0];
    ASSERT_NO_FATAL_FAILURE(start_engine());
    uint16 port = 0;
    on_engine([&] {
      for (auto *task : lumeo_test::EngineDoubles::tasks()) task->pipes_paused = paused ? TRUE : FALSE;
      // The port is asked for on the loop, after the start, since the seeder has to dial the
      // listener's real port.
      port = ptl_get_local_tcp_port();
    });
    seeder.node.send("tcp_connect 127.0.0.1 " + std::to_string(port) + " " +
                     lumeo_test::to_hex(paused ? kGcid : kCid, 20) + " " + std::to_string(content_.size()));
    EXPECT_EQ("connect 0", seeder.node.wait_for("connect"));
    EXPECT_EQ("error", lumeo_test::node_words(seeder.node.wait_for("error|got")).at(0));
    uint32 entries = 1;
    // The listener keeps an entry for a connection it is still reading from. None may be left once
    // the pipe module has turned the handshake down. Starting at 1 keeps an unread value from
    // passing.
    on_engine([&] { entries = ptl_accept_entry_count(); });
    EXPECT_EQ(0u, entries);
    stop_engine();
  }
}

TEST_F(P2pPassive, AMalformedHandshakeIsRefused) {
  Seeder seeder(clip_, 62);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  int32 ret = 0;
  on_engine([&] {
    PTL_DEVICE device = {};
    // Version 62, length 1 and command 100: a handshake head with no body. Unlike an unwanted
    // connection, which returns 0, this gives an error code.
    const char shortcmd[9] = {62, 0, 0, 0, 1, 0, 0, 0, 100};
    ret = p2p_handle_passive_accept(&device, shortcmd, 9);
  });
  EXPECT_EQ(P2P_ERR_BAD_CMD, ret);
}

}  // namespace
