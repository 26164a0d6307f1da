// The FTP data pipe against real servers on 127.0.0.1 (vsftpd and pyftpdlib), its task played by
// the pipe test double: whole files, ranges in order and at random, REST past 4 GiB, refused
// commands, odd replies and closing.
#include "transfer/ftp/ftp_data_pipe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/data_manager.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "platform/sd_errcode.h"
#include "support/ftp_server.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/pipe_double.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::FtpServer;
using lumeo_test::FtpServerKind;
using lumeo_test::FtpServerOptions;

// The same seed gives the same bytes, so a test can name its content by size and seed. The last
// copy is cut to what is left: of 49229 bytes the final step writes one.
std::string _pattern(size_t size, uint32 seed) {
  std::string out(size, '\0');
  std::mt19937 rng(seed);
  for (size_t i = 0; i < size; i += 4) {
    uint32 v = rng();
    std::memcpy(&out[i], &v, std::min<size_t>(4, size - i));
  }
  return out;
}

// The pattern of the sparse file's tail: every 8-byte word holds its own offset.
std::string _offset_words(uint64 from, size_t len) {
  // Works byte by byte, so it may start anywhere. The byte at 0x10000000C belongs to the word
  // 0x100000008 and is that word's fifth byte, 01; a read that lost the upper half of its position
  // would find 00 there.
  std::string out(len, '\0');
  for (size_t i = 0; i < len; ++i) {
    uint64 at = from + i;
    uint64 word = at & ~7ull;
    out[i] = char((word >> (8 * (at & 7))) & 0xFF);
  }
  return out;
}

// The double calls this when it gives the pipe its next range, so scripted ranges go through the
// same checks as ranges a test sets itself.
int32 _change(DATA_PIPE *pipe, const RANGE *range) { return ftp_pipe_change_ranges(pipe, range); }

// Runs one pipe at a time on a loop of its own, with the double in the place of the task that
// hands out ranges and buffers and takes sizes and data. The pipe lives on the loop, so tests
// touch its fields only inside loop_.run(). Timers follow clock_, which moves when a test advances
// it, while the sockets are real; hence the waiting through eventually().
class FtpPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.run([] { EXPECT_EQ(0, lumeo_test::start_transfer_modules("ftp_pipe")); });
    // Counted after the modules have started, so that their own descriptors belong to the baseline
    // the close is measured against.
    fds_before_ = lumeo_test::open_descriptor_count();
  }
  void TearDown() override {
    // The pipe has to go first: its close still needs the running modules to bring back cancelled
    // operations.
    close_pipe();
    loop_.run([] { lumeo_test::stop_transfer_modules("ftp_pipe"); });
  }

  // Creates the resource and pipe for url (origin), bound to the double, and opens it.
  int32 start(const std::string &url, bool open = true) {
    // Gives the first error met. What was created before it stays in res_ and pipe_ for
    // close_pipe() to clean up. With open false the pipe is left unopened, so that a test can act
    // before any traffic.
    int32 ret = 0;
    loop_.run([&] {
      ret = ftp_resource_create(url.data(), uint32(url.size()), TRUE, &res_);
      if (ret != 0) return;
      ret = ftp_pipe_create(fake_owner(), res_, &pipe_);
      if (ret != 0) return;
      // The double must be attached before the open, since the pipe turns to it for ranges and
      // buffers once it is running.
      double_->attach(pipe_);
      double_->set_change_range(_change);
      if (open) ret = ftp_pipe_open(pipe_);
    });
    return ret;
  }
  // An owner with no task behind it.
  static struct tagDATA_MANAGER *fake_owner() {
    // One zeroed object shared by the fixture's pipes; the double answers in the task's place.
    static DATA_MANAGER owner{};
    return &owner;
  }
  // Valid only while a pipe exists, and its fields are to be read on the loop.
  FTP_DATA_PIPE *ftp() { return reinterpret_cast<FTP_DATA_PIPE *>(pipe_); }
  int32 state() {
    int32 s = 0;
    loop_.run([&] { s = ftp()->_state; });
    return s;
  }
  // Waits until the pipe failed or rests with every range done; the control state then.
  int32 wait_settled() {
    // The ended state alone is not enough, because the pipe also passes through it between two
    // ranges; the list must be empty and no range pending. If the wait runs out, the last state
    // seen is returned, so callers have to compare it.
    int32 s = 0;
    eventually([&] {
      bool idle = false;
      loop_.run([&] {
        s = ftp()->_state;
        idle = s == FTP_PIPE_STATE_FAILED ||
               (s == FTP_PIPE_STATE_ENDED && dp_get_uncomplete_ranges_list_size(pipe_) == 0 && !ftp()->_range_pending);
      });
      return idle;
    });
    return s;
  }
  int32 last_err() {
    int32 e = 0;
    loop_.run([&] { e = ftp()->_last_err; });
    return e;
  }
  // A range past unit 0 from a server answering REST with 502: the pipe fails with 10256.
  void fail_at_refused_rest(const std::string &url) {
    // Unit 2 begins at byte 32768, so the pipe must send REST before it can fetch anything.
    double_->script_range(RANGE{2, 1});
    ASSERT_EQ(0, start(url));
    EXPECT_EQ(FTP_PIPE_STATE_FAILED, wait_settled());
    EXPECT_EQ(10256, last_err());
  }
  // Closes the pipe alone; its resource stays.
  void close_pipe_only() {
    // Tests may close the pipe themselves, and TearDown comes here again; clearing pipe_ keeps it
    // from being closed twice.
    if (pipe_) {
      loop_.run([&] { EXPECT_EQ(0, ftp_pipe_close(pipe_)); });
      pipe_ = nullptr;
      // The close ends once its cancelled operations came back.
      EXPECT_TRUE(eventually([&] { return lumeo_test::open_descriptor_count() <= fds_before_; }));
    }
  }
  // The pipe goes before the resource it was created on. The last check holds for each test:
  // whatever buffers the double lent out must have come back by now.
  void close_pipe() {
    close_pipe_only();
    // Destroying takes the pointer's address. A test that has called close_pipe() itself arrives
    // here again from TearDown and relies on res_ being null by then.
    if (res_) {
      loop_.run([&] { EXPECT_EQ(0, ftp_resource_destroy(&res_)); });
    }
    EXPECT_EQ(0, double_->buffers_out());
  }
  std::string reassembled(uint64 size) {
    std::string got;
    EXPECT_TRUE(double_->reassemble(size, &got));
    return got;
  }

  // Declared before the loop so that it is built first and destroyed last, as the loop's timers
  // read it.
  lumeo_test::VirtualClock clock_{5000000};
  lumeo_test::LoopRunner loop_;
  // Held by pointer so that a test with several cases can start each one with a fresh double, free
  // of earlier puts, sizes and scripts.
  std::unique_ptr<lumeo_test::PipeDouble> double_ = std::make_unique<lumeo_test::PipeDouble>();
  FTP_RESOURCE *res_ = nullptr;
  DATA_PIPE *pipe_ = nullptr;
  int fds_before_ = 0;
};

std::string _lines(const std::vector<std::string> &log) {
  std::string out;
  for (const std::string &line : log) out += line + "\n";
  return out;
}

// Matches the start of the line only. "REST" finds the command with or without an argument, "REST
// " only lines where an argument can follow.
std::vector<std::string> _starting(const std::vector<std::string> &log, const std::string &word) {
  std::vector<std::string> out;
  for (const auto &l : log) {
    if (l.compare(0, word.size(), word) == 0) out.push_back(l);
  }
  return out;
}

// vsftpd serving one file "a.bin" of size pattern bytes.
struct VsftpdFile {
  // The folder is declared before the server, so the server is destroyed while its root still
  // exists. The constructor does not check the start; each test asserts ok() itself.
  lumeo_test::TempDir dir;
  const std::string content;
  std::unique_ptr<FtpServer> server;
  VsftpdFile(size_t size, uint32 seed) : content(_pattern(size, seed)) {
    dir.write("a.bin", content);
    FtpServerOptions o;
    o.kind = FtpServerKind::Vsftpd;
    o.root = dir.path();
    server = std::make_unique<FtpServer>(o);
  }
};

TEST_F(FtpPipe, WholeFileFromVsftpdAnonymousWithTheSettingsAddress) {
  // 50152 bytes: three full units and a last one of 1000, so the short end of the file is covered
  // too.
  VsftpdFile file(3 * 16384 + 1000, 1);
  const std::string &content = file.content;
  FtpServer &server = *file.server;
  ASSERT_TRUE(server.ok()) << server.error();
  // Has to be in the settings before start(), as opening the pipe begins the login that sends it.
  settings_set_str_item("ftp_data_pipe.anonymous_password", "viewer@example.invalid");
  double_->script_whole_file();
  ASSERT_EQ(0, start(server.url("/a.bin")));
  EXPECT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(content == reassembled(content.size()));
  auto log = server.commands();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ("USER anonymous", log[0]);
  EXPECT_EQ(std::vector<std::string>{"viewer@example.invalid"}, server.anonymous_passwords());
  // A range that begins at byte 0 needs no restart position, even on a server that offers one.
  EXPECT_TRUE(_starting(log, "REST").empty());
  EXPECT_EQ(1u, _starting(log, "RETR a.bin").size());
  std::vector<uint64> sizes = double_->reported_sizes();
  // The size goes to the task once, not once per unit.
  ASSERT_EQ(1u, sizes.size());
  EXPECT_EQ(content.size(), sizes[0]);
  // vsftpd's FEAT lists "REST STREAM" on a body line.
  loop_.run([&] { EXPECT_TRUE(ftp_resource_is_support_range(res_)); });
  settings_set_str_item("ftp_data_pipe.anonymous_password", "");
}

// The data connection may be read ahead of the buffers, in batches that cross units and ranges:
// the data still goes on one unit per put, in file order, every byte counted once.
TEST_F(FtpPipe, ReadAheadStillPutsUnitByUnitInOrder) {
  // 40 full units and 77 bytes more, which makes the 41 puts expected below.
  VsftpdFile file(40 * 16384 + 77, 9);
  const std::string &content = file.content;
  FtpServer &server = *file.server;
  ASSERT_TRUE(server.ok()) << server.error();
  double_->script_whole_file();
  ASSERT_EQ(0, start(server.url("/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  const std::vector<lumeo_test::PipeDoublePut> puts = double_->puts();
  ASSERT_EQ(41u, puts.size());
  for (size_t i = 0; i < puts.size(); ++i) {
    EXPECT_EQ(uint32(i), puts[i].range._index) << i;
    EXPECT_EQ(1u, puts[i].range._num) << i;
    // substr() stops at the end of the content, so the last put is compared as 77 bytes and the
    // others as 16384.
    EXPECT_TRUE(puts[i].bytes == content.substr(i * 16384, 16384)) << i;
  }
  uint64 total = 0;
  loop_.run([&] { total = ftp()->_total_recv; });
  EXPECT_EQ(content.size(), total);
  // The units of the one range go on over the one data connection.
  EXPECT_EQ(1u, _starting(server.commands(), "RETR").size());
}

// Jumps between ranges are where a leftover of the earlier transfer could slip into the next one.
// Comparing the whole file catches that, and the command counts show that each range had its own
// transfer.
TEST_F(FtpPipe, RangesInOrderAndAtRandomReassembleFromBothServers) {
  std::string clip = lumeo_test::media_clip("transfer_20m.mkv");
  ASSERT_FALSE(clip.empty());
  const std::string content = lumeo_test::read_file(clip);
  std::string root = clip.substr(0, clip.rfind('/'));
  std::string name = clip.substr(clip.rfind('/'));
  struct {
    FtpServerKind kind;
    bool random;
  } runs[] = {{FtpServerKind::Vsftpd, false}, {FtpServerKind::Pyftpdlib, true}, {FtpServerKind::Vsftpd, true}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.kind == FtpServerKind::Vsftpd ? "vsftpd" : "pyftpdlib");
    FtpServerOptions o;
    o.kind = run.kind;
    o.root = root;
    if (run.kind == FtpServerKind::Pyftpdlib) {
      o.user = "alice";
      o.password = "s3cret";
    }
    FtpServer server(o);
    ASSERT_TRUE(server.ok()) << server.error();
    double_ = std::make_unique<lumeo_test::PipeDouble>();
    // Ranges of 64 units: a random order makes most of them jumps.
    if (run.random) {
      double_->script_random(content.size(), 64, 7);
    } else {
      double_->script_in_order(content.size(), 64);
    }
    // The account travels in the URL. Without a user the pipe logs in anonymously.
    ASSERT_EQ(0, start(server.url(name, o.user.empty() ? "" : o.user + ":" + o.password)));
    ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
    EXPECT_TRUE(content == reassembled(content.size()));
    auto log = server.commands();
    if (!o.user.empty()) {
      EXPECT_EQ("USER alice", log[0]);
      EXPECT_EQ("PASS s3cret", log[1]);
    }
    // Rounded up, so a shorter last range counts: with 1048576 bytes to a range, 20971521 bytes
    // would make 21. Each range costs one RETR and one ABOR, the last one included.
    size_t ranges = (content.size() + 64 * 16384 - 1) / (64 * 16384);
    EXPECT_EQ(ranges, _starting(log, "RETR").size());
    EXPECT_EQ(ranges, _starting(log, "ABOR").size());
    // Every REST names the first byte of a range; the range at 0 sends none.
    for (const auto &rest : _starting(log, "REST ")) {
      uint64 at = std::stoull(rest.substr(5));
      EXPECT_EQ(0u, at % (64 * 16384)) << rest;
      EXPECT_NE(0u, at);
    }
    EXPECT_EQ(ranges - 1, _starting(log, "REST ").size());
    // The next start() overwrites res_ and pipe_, so both have to be released within the turn.
    close_pipe();
  }
}


// A pyftpdlib server with a scripted handler serving one file "a.bin" (and "real/dir/a.bin").
const char kRefuseRest[] = "class Handler(Base):\n def ftp_REST(self, line): self.respond('502 No REST.')\n";

// The handler text is Python that refines the server's Base class; an empty text leaves the
// server's normal behaviour. The same content lies at the root and in real/dir, so a test can
// choose whether its path needs a CWD. The default size, 49229 bytes, is also written into a reply
// by one of the tests.
struct Scripted {
  lumeo_test::TempDir dir;
  std::string content;
  std::unique_ptr<FtpServer> server;
  Scripted(const std::string &handler, size_t size = 3 * 16384 + 77, const std::string &user = "") {
    content = _pattern(size, 3);
    dir.write("a.bin", content);
    std::filesystem::create_directories(dir.file("real/dir"));
    dir.write("real/dir/a.bin", content);
    FtpServerOptions o;
    o.root = dir.path();
    o.handler_code = handler;
    o.user = user;
    // A server without a user is given no password either and takes anonymous logins.
    o.password = user.empty() ? "" : "pw";
    server = std::make_unique<FtpServer>(o);
  }
};

TEST_F(FtpPipe, RefusedAndOddRepliesEndInTheirCodes) {
  struct {
    const char *what;
    std::string handler;
    const char *path;
    int32 err;
  } cases[] = {
      {"530 to USER", "class Handler(Base):\n def ftp_USER(self, line): self.respond('530 Not allowed.')\n",
       "/a.bin", 10261},
      {"550 to USER", "class Handler(Base):\n def ftp_USER(self, line): self.respond('550 No.')\n", "/a.bin",
       10261},
      {"530 to PASS",
       "class Handler(Base):\n def ftp_PASS(self, line): self.respond('530 Login incorrect.')\n", "/a.bin",
       10261},
      {"502 to USER", "class Handler(Base):\n def ftp_USER(self, line): self.respond('502 No USER.')\n",
       "/a.bin", 10264},
      {"502 to PASS", "class Handler(Base):\n def ftp_PASS(self, line): self.respond('502 No PASS.')\n",
       "/a.bin", 10264},
      {"unexpected reply", "class Handler(Base):\n def ftp_TYPE(self, line): self.respond('299 Odd.')\n",
       "/a.bin", 10265},
      {"502 to CWD", "class Handler(Base):\n def ftp_CWD(self, path): self.respond('502 Not here.')\n",
       "/real/dir/a.bin", 10264},
      {"no complete reply in 4096 bytes",
       "class Handler(Base):\n def ftp_USER(self, line): self.push('3' * 5000)\n", "/a.bin", 10241},
      {"closed after the greeting",
       "class Handler(Base):\n def handle(self):\n  Base.handle(self)\n  self.close_when_done()\n", "/a.bin",
       10258},
      {"SIZE not digits", "class Handler(Base):\n def ftp_SIZE(self, path): self.respond('213 12a4')\n",
       "/a.bin", 10267},
      {"SIZE of 21 digits",
       "class Handler(Base):\n def ftp_SIZE(self, path): self.respond('213 123456789012345678901')\n", "/a.bin",
       10267},
      {"SIZE refused, no size in 150",
       "class Handler(Base):\n def ftp_SIZE(self, path): self.respond('550 No size.')\n", "/a.bin", 10271},
      {"directory refused, no variant",
       "class Handler(Base):\n def ftp_CWD(self, path): self.respond('550 No such directory.')\n",
       "/real/dir/a.bin", 10255},
      {"file refused, no variant",
       "class Handler(Base):\n def ftp_RETR(self, path): self.respond('550 No such file.')\n", "/a.bin", 10260},
      // The server names a size larger than the file: its data connection ends early.
      {"data connection dropped", "class Handler(Base):\n def ftp_SIZE(self, path): self.respond('213 99999')\n",
       "/a.bin", 10258},
  };
  // Each case gets a new server, double, pipe and resource, so an error kept in one of them cannot
  // pass for the next case's.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s(c.handler);
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    double_ = std::make_unique<lumeo_test::PipeDouble>();
    double_->script_whole_file();
    std::string url = s.server->url(c.path);
    // The only case that logs in with a name and password from the URL, so the refused PASS is the
    // one of a named account.
    if (std::string(c.what) == "530 to PASS") url = s.server->url(c.path, "bob:pw");
    ASSERT_EQ(0, start(url));
    EXPECT_EQ(FTP_PIPE_STATE_FAILED, wait_settled());
    EXPECT_EQ(c.err, last_err());
    // The failure has to show in three places: the pipe's own last error, the general pipe state
    // its owner looks at, and the error kept with the resource, which outlives the pipe.
    loop_.run([&] {
      EXPECT_EQ(uint32(PIPE_FAILURE), pipe_->_pipe_state);
      EXPECT_EQ(uint32(c.err), res_->_base._err_code);
    });
    close_pipe();
  }
}

TEST_F(FtpPipe, MultiLineAndCrOnlyRepliesAreRead) {
  // Only a line with the code followed by a space ends a reply. "331-second" and the line without
  // a code must both be read past, and "331 end" is complete with a bare carriage return. The FEAT
  // answer has no line feed at all.
  Scripted s(
      "class Handler(Base):\n"
      " def ftp_USER(self, line):\n"
      "  self.username = line\n"
      "  self.push('331-first\\r\\n331-second\\r\\n just text\\r\\n331 end\\r')\n"
      " def ftp_FEAT(self, line):\n"
      "  self.push('211-Features:\\r MDTM\\r SIZE\\r211 End\\r')\n");
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  double_->script_whole_file();
  ASSERT_EQ(0, start(s.server->url("/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(s.content == reassembled(s.content.size()));
  // No REST listed: the resource does not claim ranges.
  loop_.run([&] { EXPECT_FALSE(ftp_resource_is_support_range(res_)); });
}

TEST_F(FtpPipe, SizeFrom150WhenSizeIsRefused) {
  // The handler also rewrites the reply that opens the transfer, so that the only size the pipe
  // can learn is the one in brackets there.
  Scripted s(
      "class Handler(Base):\n"
      " def ftp_SIZE(self, path): self.respond('502 No SIZE.')\n"
      " def respond(self, resp, *args, **kw):\n"
      "  if resp.startswith('125 ') or resp.startswith('150 '):\n"
      "   resp = '150 Opening BINARY mode data connection for a.bin (49229 bytes).'\n"
      "  Base.respond(self, resp, *args, **kw)\n");
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  // Ties the number written into the handler to the real content; a new default size in Scripted
  // would fail here and not as a puzzling transfer error.
  ASSERT_EQ(49229u, s.content.size());
  double_->script_whole_file();
  ASSERT_EQ(0, start(s.server->url("/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(s.content == reassembled(s.content.size()));
  EXPECT_EQ(std::vector<uint64>{49229u}, double_->reported_sizes());
}

TEST_F(FtpPipe, RefusedSizeReportWaitsOneVirtualSecondThenAnotherRefusalAbandons) {
  Scripted s("");
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  double_->script_whole_file();
  // The first two reports are refused with 6160, the code that asks the pipe to wait, and the
  // third is taken.
  double_->refuse_sizes(2, 6160);
  ASSERT_EQ(0, start(s.server->url("/a.bin")));
  // Asks for the timer as well as the flag. Moving the clock before the timer is armed would only
  // make it fall due later.
  auto waiting = [&] {
    bool w = false;
    loop_.run([&] { w = ftp()->_waiting_size && ftp()->_size_timer != 0; });
    return w;
  };
  ASSERT_TRUE(eventually(waiting));
  EXPECT_EQ(1u, double_->reported_sizes().size());
  // 999 ms and then 1 ms pin the wait at exactly one second. The empty turn of the loop lets a
  // timer that is due too early fire before the count is checked.
  clock_.advance(999);
  loop_.run([] {});
  EXPECT_EQ(1u, double_->reported_sizes().size());
  clock_.advance(1);
  ASSERT_TRUE(eventually([&] { return double_->reported_sizes().size() == 2; }));
  ASSERT_TRUE(eventually(waiting));
  clock_.advance(1000);
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  // Two refused reports and the accepted one.
  EXPECT_EQ(3u, double_->reported_sizes().size());
  EXPECT_TRUE(s.content == reassembled(s.content.size()));
  close_pipe();

  // Any other refusal abandons the resource.
  double_ = std::make_unique<lumeo_test::PipeDouble>();
  double_->script_whole_file();
  // 1025 does not ask for a wait, so a single refusal is enough and the clock need not move.
  double_->refuse_sizes(1, 1025);
  ASSERT_EQ(0, start(s.server->url("/a.bin")));
  EXPECT_EQ(FTP_PIPE_STATE_FAILED, wait_settled());
  EXPECT_EQ(10271, last_err());
  loop_.run([&] { EXPECT_EQ(2, get_resource_state(&res_->_base)); });
}

// A buffer freed while the pipe waits moves it on at once; refused again, it keeps the wait's one
// timer, which still retries when it falls due.
TEST_F(FtpPipe, ABufferFreedDuringAWaitMovesThePipeOnBeforeItsTimer) {
  Scripted s("");
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  // With one refusal the freed buffer must be enough to finish, as the clock stands still. With
  // two, the second refusal puts the pipe back to waiting and only the timer can end that.
  for (int refusals : {1, 2}) {
    SCOPED_TRACE(refusals);
    double_ = std::make_unique<lumeo_test::PipeDouble>();
    double_->script_whole_file();
    double_->refuse_buffers(refusals, 6146);
    ASSERT_EQ(0, start(s.server->url("/a.bin")));
    uint32 timer = 0;
    auto waiting = [&] {
      bool w = false;
      loop_.run([&] {
        // Keeps the timer's number too, so that it can be compared after the second refusal.
        w = ftp()->_waiting_buffer && ftp()->_buffer_timer != 0;
        timer = ftp()->_buffer_timer;
      });
      return w;
    };
    ASSERT_TRUE(eventually(waiting));
    const uint32 first_timer = timer;
    // Names no pipe: the call tells whichever pipes wait for a buffer to try again.
    loop_.run([] { dp_buffers_freed(); });
    if (refusals == 2) {
      ASSERT_TRUE(eventually([&] { return double_->buffer_refusals() == 2; }));
      ASSERT_TRUE(eventually(waiting));
      // A second timer started beside the first would show here as another number.
      EXPECT_EQ(first_timer, timer);
      // Enough for the first timer to fall due and ask for the buffer a third time.
      clock_.advance(300);
    }
    ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
    EXPECT_TRUE(s.content == reassembled(s.content.size()));
    close_pipe();
  }
}

TEST_F(FtpPipe, DirectoryRebuiltOnceFromA550Text) {
  // Only a path with "wrong" in it is refused, and the refusal's text names a directory that does
  // exist. The pipe must take the path from that text, keep the file name and try again.
  Scripted s(
      "class Handler(Base):\n"
      " def ftp_CWD(self, path):\n"
      "  if 'wrong' in path: self.respond('550 /real/dir/: No such directory.')\n"
      "  else: Base.ftp_CWD(self, path)\n");
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  double_->script_whole_file();
  ASSERT_EQ(0, start(s.server->url("/wrong/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(s.content == reassembled(s.content.size()));
  auto cwd = _starting(s.server->commands(), "CWD");
  // Exactly two commands: the path from the reply is used at once, with no other spelling tried in
  // between.
  EXPECT_EQ((std::vector<std::string>{"CWD /wrong/", "CWD /real/dir/"}), cwd);
  loop_.run([&] {
    // The new path replaces the old one in the resource, and the flag records that the one rebuild
    // has been used up.
    EXPECT_TRUE(res_->_is_path_rebuilt);
    EXPECT_STREQ("/real/dir/a.bin", res_->_url.path);
  });
}

TEST_F(FtpPipe, Utf8DirectoryReachedFromItsGbkEscapedUrl) {
  lumeo_test::TempDir dir;
  const std::string content = _pattern(20000, 9);
  // "中文" in UTF-8 on the server; the URL names it in GBK, escaped.
  std::filesystem::create_directories(dir.file("\xE4\xB8\xAD\xE6\x96\x87"));
  dir.write("\xE4\xB8\xAD\xE6\x96\x87/a.bin", content);
  FtpServerOptions o;
  o.root = dir.path();
  FtpServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  double_->script_whole_file();
  // The escapes are the GBK bytes of the two characters, which match no directory on the server
  // until the pipe converts them to UTF-8.
  ASSERT_EQ(0, start(server.url("/%D6%D0%CE%C4/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(content == reassembled(content.size()));
  auto cwd = _starting(server.commands(), "CWD");
  ASSERT_GE(cwd.size(), 2u);
  // The URL's own spelling goes first, with the escapes unresolved. The other spellings follow
  // until the server takes one, and that is the last CWD in the log.
  EXPECT_EQ("CWD /%D6%D0%CE%C4/", cwd[0]);
  EXPECT_EQ("CWD /\xE4\xB8\xAD\xE6\x96\x87/", cwd.back());
  // The resource remembers which spelling worked; 0 would mean the one written in the URL.
  int32 step = 0;
  loop_.run([&] { step = res_->_dir_working_step; });
  EXPECT_NE(0, step);
  EXPECT_NE(9, step);
}

// A server that lacks a command the pipe can do without, or refuses the file name as the URL
// spells it, still gives the whole file.
TEST_F(FtpPipe, RefusalsThePipeGoesAround) {
  // The size then comes with the transfer, as SIZE is asked only in the URL's own spelling.
  const std::string size_in_150 =
      " def respond(self, resp, *args, **kw):\n"
      "  if resp.startswith('125 ') or resp.startswith('150 '):\n"
      "   resp = '150 Opening BINARY mode data connection (20000 bytes).'\n"
      "  Base.respond(self, resp, *args, **kw)\n";
  // The first two cases must succeed with the name as given. The third is refused until the name
  // is converted, and because its size then comes only with the transfer, its handler writes the
  // size into the 150 reply.
  struct {
    const char *what;
    std::string handler;
    const char *name;  // on the server
    const char *path;  // in the URL
    const char *last_retr;
    bool renamed;  // the name the server took is another variant than the URL's
    bool ranges;   // FEAT listed REST
  } cases[] = {
      {"502 to FEAT", "class Handler(Base):\n def ftp_FEAT(self, line): self.respond('502 No FEAT.')\n", "a.bin",
       "/a.bin", "RETR a.bin", false, false},
      {"502 to MDTM", "class Handler(Base):\n def ftp_MDTM(self, path): self.respond('502 No MDTM.')\n", "a.bin",
       "/a.bin", "RETR a.bin", false, true},
      // "中文" in UTF-8 on the server; the URL names it in GBK, escaped.
      {"file name in another encoding", "class Handler(Base):\n" + size_in_150, "\xE4\xB8\xAD\xE6\x96\x87.bin",
       "/%D6%D0%CE%C4.bin", "RETR \xE4\xB8\xAD\xE6\x96\x87.bin", true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    lumeo_test::TempDir dir;
    // The length must equal the 20000 written into size_in_150, since the pipe reports that number
    // as the file's size.
    const std::string content = _pattern(20000, 4);
    dir.write(c.name, content);
    FtpServerOptions o;
    o.root = dir.path();
    o.handler_code = c.handler;
    FtpServer server(o);
    ASSERT_TRUE(server.ok()) << server.error();
    double_ = std::make_unique<lumeo_test::PipeDouble>();
    double_->script_whole_file();
    ASSERT_EQ(0, start(server.url(c.path)));
    ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err() << ", the server's commands:\n" << _lines(server.commands());
    EXPECT_TRUE(content == reassembled(content.size()));
    auto retrs = _starting(server.commands(), "RETR");
    ASSERT_FALSE(retrs.empty());
    EXPECT_EQ(c.last_retr, retrs.back());
    EXPECT_EQ(std::vector<uint64>{content.size()}, double_->reported_sizes());
    int32 step = 0;
    bool ranges = false;
    loop_.run([&] {
      step = res_->_file_working_step;
      ranges = ftp_resource_is_support_range(res_);
    });
    EXPECT_EQ(c.ranges, ranges);
    if (c.renamed) {
      // More than one RETR shows that the first name was really refused. That first one is the
      // URL's text without its slash, escapes included, and the resource then remembers a spelling
      // other than step 0.
      ASSERT_GT(retrs.size(), 1u);
      EXPECT_EQ("RETR " + std::string(c.path + 1), retrs.front());
      EXPECT_NE(0, step);
      EXPECT_NE(URL_STEP_NONE, step);
    } else {
      EXPECT_EQ(1u, retrs.size());
      // Step 0 stands for the URL's own spelling, taken at the first try.
      EXPECT_EQ(0, step);
    }
    close_pipe();
  }
}

TEST_F(FtpPipe, PasvAddressIsIgnoredForTheControlPeer) {
  // A decoy where the PASV answer points: it must see nothing.
  uint16_t pasv_port = lumeo_test::pick_free_port();
  // Non-blocking, so that the accept at the end returns at once when no connection is waiting.
  int decoy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(decoy, 0);
  int one = 1;
  setsockopt(decoy, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(pasv_port);
  addr.sin_addr.s_addr = inet_addr("127.0.0.9");
  ASSERT_EQ(0, bind(decoy, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
  // Once it listens, the system queues connections without an accept, so one accept at the end
  // finds an attempt made at any time during the download.
  ASSERT_EQ(0, listen(decoy, 4));
  lumeo_test::TempDir dir;
  const std::string content = _pattern(40000, 5);
  dir.write("a.bin", content);
  FtpServerOptions o;
  o.root = dir.path();
  // The PASV answer now names the decoy's address with the real passive port. A pipe that followed
  // the address would reach the decoy and get no data.
  o.masquerade_address = "127.0.0.9";
  o.passive_port = pasv_port;
  FtpServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  double_->script_whole_file();
  ASSERT_EQ(0, start(server.url("/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(content == reassembled(content.size()));
  // The announced address is still parsed and kept, which proves that the answer did carry the
  // decoy's address; only the port is used to connect.
  loop_.run([&] {
    EXPECT_STREQ("127.0.0.9", ftp()->_data_host);
    EXPECT_EQ(pasv_port, ftp()->_data_port);
  });
  // Failure is the wanted result: nothing was queued at the decoy.
  EXPECT_LT(accept4(decoy, nullptr, nullptr, SOCK_CLOEXEC), 0);
  close(decoy);
}

TEST_F(FtpPipe, RangesPast4GiBRestartAtTheirFullPosition) {
  lumeo_test::TempDir dir;
  const uint64 size = 5ull << 30;
  // 262144 + 10 = 262154, so the first range begins at byte 4295131136. Cut to 32 bits that would
  // be 163840, a place inside the file's empty part.
  const uint32 first = uint32((4ull << 30) / 16384) + 10;
  const uint64 at = uint64(first) * 16384;
  {
    int fd = open(dir.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Gives the file its 5 GiB without storing them. Only the 200 units written next hold data,
    // and they cover both ranges, at units 0 to 3 and 100 to 102 of the written part.
    ASSERT_EQ(0, ftruncate(fd, off_t(size)));
    std::string words = _offset_words(at, 200 * 16384);
    ASSERT_EQ(ssize_t(words.size()), pwrite(fd, words.data(), words.size(), off_t(at)));
    close(fd);
  }
  FtpServerOptions o;
  o.kind = FtpServerKind::Vsftpd;
  o.root = dir.path();
  FtpServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  double_->script_range(RANGE{first, 4});
  double_->script_range(RANGE{first + 100, 3});
  ASSERT_EQ(0, start(server.url("/big.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  auto puts = double_->puts();
  ASSERT_EQ(7u, puts.size());
  for (const auto &put : puts) {
    // Each word holds its own offset, so data fetched from any other position cannot match.
    EXPECT_TRUE(put.bytes == _offset_words(uint64(put.range._index) * 16384, put.bytes.size())) << put.range._index;
    EXPECT_EQ(16384u, put.bytes.size());
  }
  auto rests = _starting(server.commands(), "REST ");
  // 4295131136 and 4296769536: the positions go out in full.
  EXPECT_EQ((std::vector<std::string>{"REST " + std::to_string(at), "REST " + std::to_string(at + 100 * 16384)}),
            rests);
  EXPECT_EQ(std::vector<uint64>{size}, double_->reported_sizes());
}

TEST_F(FtpPipe, RestRefusedTurnsRangesOffAndRestAcceptedTurnsThemOn) {
  Scripted refusing(kRefuseRest);
  ASSERT_TRUE(refusing.server->ok()) << refusing.server->error();
  fail_at_refused_rest(refusing.server->url("/a.bin"));
  loop_.run([&] {
    EXPECT_EQ(0u, pipe_->_is_support_range);
    EXPECT_FALSE(ftp_resource_is_support_range(res_));
    RANGE r{0, 1};
    // A failed pipe takes no more ranges, not even one at unit 0 that would need no REST.
    EXPECT_EQ(10249, ftp_pipe_change_ranges(pipe_, &r));
  });
  close_pipe();

  // A pipe that cannot seek takes only ranges from unit 0.
  double_ = std::make_unique<lumeo_test::PipeDouble>();
  // Not opened, so no login can set the flag that is cleared by hand below.
  ASSERT_EQ(0, start(refusing.server->url("/a.bin"), false));
  loop_.run([&] {
    pipe_->_is_support_range = 0;
    RANGE later{1, 1};
    // Two different refusals: a start past unit 0 on a pipe that cannot seek, and a range of no
    // units.
    EXPECT_EQ(10273, ftp_pipe_change_ranges(pipe_, &later));
    RANGE empty{0, 0};
    EXPECT_EQ(10251, ftp_pipe_change_ranges(pipe_, &empty));
  });
  close_pipe();

  // FEAT without REST leaves the resource's flag off until a REST gets 350.
  Scripted accepting("class Handler(Base):\n def ftp_FEAT(self, line): self.push('211-Features:\\r\\n SIZE\\r\\n211 End\\r\\n')\n");
  ASSERT_TRUE(accepting.server->ok()) << accepting.server->error();
  double_ = std::make_unique<lumeo_test::PipeDouble>();
  // Begins at byte 0, so no REST goes out and the flag stays as the FEAT answer left it.
  double_->script_range(RANGE{0, 1});
  ASSERT_EQ(0, start(accepting.server->url("/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  loop_.run([&] { EXPECT_FALSE(ftp_resource_is_support_range(res_)); });
  loop_.run([&] {
    // Begins at byte 32768. The pipe accepts it although the resource's flag is still off, and the
    // server's answer to the REST it now sends turns that flag on.
    RANGE r{2, 1};
    EXPECT_EQ(0, ftp_pipe_change_ranges(pipe_, &r));
  });
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  loop_.run([&] { EXPECT_TRUE(ftp_resource_is_support_range(res_)); });
  EXPECT_EQ(2u, double_->puts().size());
}

// A later pipe on a server that refused REST logs in without ranges though FEAT still lists REST,
// so it is only given ranges from unit 0 and reads the file from its start.
TEST_F(FtpPipe, LaterPipeOnAServerThatRefusedRestLogsInWithoutRanges) {
  Scripted refusing(kRefuseRest);
  ASSERT_TRUE(refusing.server->ok()) << refusing.server->error();
  fail_at_refused_rest(refusing.server->url("/a.bin"));
  // The resource has to survive, as it carries the knowledge that REST was refused over to the
  // second pipe.
  close_pipe_only();
  EXPECT_EQ(0, double_->buffers_out());
  double_ = std::make_unique<lumeo_test::PipeDouble>();
  // Done by hand because start() would create a new resource. No range is scripted, so the pipe
  // logs in and then waits for one.
  loop_.run([&] {
    ASSERT_EQ(0, ftp_pipe_create(fake_owner(), res_, &pipe_));
    double_->attach(pipe_);
    double_->set_change_range(_change);
    ASSERT_EQ(0, ftp_pipe_open(pipe_));
  });
  // Whether the pipe may seek is checked only after the login, since FEAT still lists REST and
  // must not turn ranges on again.
  ASSERT_TRUE(eventually([&] {
    BOOL in = FALSE;
    loop_.run([&] { in = pipe_->_is_ftp_logined; });
    return in == TRUE;
  }));
  loop_.run([&] {
    EXPECT_EQ(0u, pipe_->_is_support_range);
    EXPECT_FALSE(ftp_resource_is_support_range(res_));
    RANGE later{1, 1};
    EXPECT_EQ(10273, ftp_pipe_change_ranges(pipe_, &later));
    // Four units hold the whole file, three full ones and the last 77 bytes, and need no REST.
    RANGE whole{0, 4};
    EXPECT_EQ(0, ftp_pipe_change_ranges(pipe_, &whole));
  });
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(refusing.content == reassembled(refusing.content.size()));
  // Only the first pipe's REST went out.
  EXPECT_EQ(1u, _starting(refusing.server->commands(), "REST").size());
}

TEST_F(FtpPipe, AborRefusedQuitsAndTheControlConnectionOpensAgain) {
  // 13 units in ranges of 3 make five ranges, the last with a single unit, so four changes of
  // range lie between them.
  Scripted s("class Handler(Base):\n def ftp_ABOR(self, line): self.respond('502 No ABOR.')\n", 12 * 16384 + 5);
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  double_->script_random(s.content.size(), 3, 11);
  ASSERT_EQ(0, start(s.server->url("/a.bin")));
  ASSERT_EQ(FTP_PIPE_STATE_ENDED, wait_settled()) << last_err();
  EXPECT_TRUE(s.content == reassembled(s.content.size()));
  auto log = s.server->commands();
  // One login per range: after each 502 to ABOR the pipe quits and logs in again.
  EXPECT_EQ(5u, _starting(log, "USER").size());
  EXPECT_EQ(4u, _starting(log, "QUIT").size());
}

TEST_F(FtpPipe, ClosingInEveryStateLeavesNothingBehind) {
  // Each case names a moment in the pipe's life and a test that recognises it; the pipe is closed
  // at that moment with something still outstanding.
  struct {
    const char *what;
    std::string handler;
    int refuse_buffers;
    int refuse_sizes;
    std::function<bool(FTP_DATA_PIPE *)> reached;
  } cases[] = {
      {"connecting", "", 0, 0, [](FTP_DATA_PIPE *p) { return p->_state == FTP_PIPE_STATE_CONNECTING; }},
      {"waiting for a reply", "class Handler(Base):\n def ftp_TYPE(self, line): pass\n", 0, 0,
       [](FTP_DATA_PIPE *p) { return p->_last_cmd == FTP_CMD_TYPE && p->_reply_recv_pending; }},
      {"waiting for the size report", "", 0, 100, [](FTP_DATA_PIPE *p) { return p->_size_timer != 0; }},
      {"waiting for a buffer", "", 1000, 0, [](FTP_DATA_PIPE *p) { return p->_buffer_timer != 0; }},
      // The server sends at 16 KB/s: the pipe sits with a data read out.
      {"receiving data",
       "from pyftpdlib.handlers import ThrottledDTPHandler\n"
       "class Slow(ThrottledDTPHandler):\n write_limit = 16384\n"
       "class Handler(Base):\n dtp_handler = Slow\n",
       0, 0, [](FTP_DATA_PIPE *p) { return p->_pasv_state == 5 && p->_retr_open; }},
      {"connecting the data connection", "class Handler(Base):\n def ftp_PASV(self, line): self.respond('227 Entering (127,0,0,1,0,9)')\n",
       0, 0, [](FTP_DATA_PIPE *p) { return p->_data_sock != INVALID_SOCKET; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Scripted s(c.handler);
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    double_ = std::make_unique<lumeo_test::PipeDouble>();
    double_->script_whole_file();
    // The counts in the table are far more than the pipe can use up while the clock stands still,
    // so it stays in its wait until it is closed.
    if (c.refuse_buffers) double_->refuse_buffers(c.refuse_buffers, 6146);
    if (c.refuse_sizes) double_->refuse_sizes(c.refuse_sizes, 6160);
    if (std::string(c.what) == "connecting") {
      // Closed in the same turn of the loop as the open, before the connect can end.
      ASSERT_EQ(0, start(s.server->url("/a.bin"), false));
      // Open, check and close share one call on the loop, so no connect result can be handled in
      // between. Looked at from outside, the state might already have passed.
      loop_.run([&] {
        EXPECT_EQ(0, ftp_pipe_open(pipe_));
        EXPECT_TRUE(c.reached(ftp()));
        EXPECT_EQ(0, ftp_pipe_close(pipe_));
      });
      // Closed directly above, so the pointer is cleared here to keep close_pipe() from closing
      // the pipe again.
      pipe_ = nullptr;
      close_pipe();
      continue;
    }
    ASSERT_EQ(0, start(s.server->url("/a.bin")));
    EXPECT_TRUE(eventually([&] {
      bool r = false;
      loop_.run([&] { r = c.reached(ftp()); });
      return r;
    }));
    // Carries the real checks: the descriptors fall back to the count from SetUp, and no buffer is
    // left with the pipe.
    close_pipe();
  }
}

// A transfer the server broke off is asked for again, but not without end: a server that breaks
// off every transfer of a range ends the pipe at the third.
TEST_F(FtpPipe, TransferBrokenOffBy426IsFetchedAgainAFewTimes) {
  struct Case {
    const char *name;
    int breaks;  // RETRs answered by a break before the file is sent; -1 for every one
    int32 state;
    int32 err;
    size_t retrs;
  };
  const Case cases[] = {
      {"broken off once", 1, FTP_PIPE_STATE_ENDED, 0, 2},
      {"broken off every time", -1, FTP_PIPE_STATE_FAILED, 10258, FTP_MAX_BROKEN_TRANSFERS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The counter sits in a list on the class, since each connection has its own handler object
    // and the count has to hold across them. From -1 it only moves further from 0, so each RETR is
    // broken off.
    Scripted s(
        "class Handler(Base):\n"
        " breaks = [" + std::to_string(c.breaks) + "]\n"
        " def ftp_RETR(self, path):\n"
        "  if Handler.breaks[0] != 0:\n"
        "   Handler.breaks[0] -= 1\n"
        "   self.push('125 Go.\\r\\n426 Broken off.\\r\\n')\n"
        "   return\n"
        "  Base.ftp_RETR(self, path)\n");
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    double_ = std::make_unique<lumeo_test::PipeDouble>();
    double_->script_whole_file();
    ASSERT_EQ(0, start(s.server->url("/a.bin")));
    ASSERT_EQ(c.state, wait_settled()) << last_err();
    if (c.err == 0) {
      EXPECT_TRUE(s.content == reassembled(s.content.size()));
    } else {
      EXPECT_EQ(c.err, last_err());
      // The break came before any data, so nothing may have reached the task.
      EXPECT_TRUE(double_->puts().empty());
    }
    // In the failing case the count is the limit itself: the pipe gives up after that many tries
    // and sends no further RETR.
    EXPECT_EQ(c.retrs, _starting(s.server->commands(), "RETR").size());
    close_pipe();
  }
}

// A server that opens the transfer and then sends nothing: the data read's 20 s time-out ends the
// pipe, with the time-out as its error, while the quiet control connection's 10 s reads are only
// asked again.
TEST_F(FtpPipe, TransferWithoutDataEndsByTheReadTimeOut) {
  // Announces a transfer and sends neither data nor an end, so nothing but a time-out can finish
  // the pipe.
  Scripted s(
      "class Handler(Base):\n"
      " def ftp_RETR(self, path): self.respond('150 Opening data connection.')\n");
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  double_->script_whole_file();
  ASSERT_EQ(0, start(s.server->url("/a.bin")));
  // The clock may move only once the transfer is open; before that it would use up the time-outs
  // of the login and its replies.
  ASSERT_TRUE(eventually([&] {
    bool receiving = false;
    loop_.run([&] { receiving = ftp()->_state == FTP_PIPE_STATE_TRANSFER && ftp()->_retr_open; });
    return receiving;
  }));
  // One virtual second at a time; a timed-out read goes back through the real socket thread first.
  auto settled = [&] {
    ASSERT_TRUE(eventually([&] {
      uint32 out = 1;
      loop_.run([&] { out = asyn_frame_timeouts_in_flight(); });
      return out == 0;
    }));
  };
  // Nineteen seconds are long enough for a 10 s control read to run out, and the pipe must still
  // be in its transfer afterwards.
  for (int i = 0; i < 19; ++i) {
    settled();
    loop_.run([&] { clock_.advance(1000); });
  }
  settled();
  EXPECT_EQ(FTP_PIPE_STATE_TRANSFER, state());
  // The twentieth second, at which the data read itself falls due.
  loop_.run([&] { clock_.advance(1000); });
  EXPECT_EQ(FTP_PIPE_STATE_FAILED, wait_settled());
  // The error is the read's own time-out, passed on as it is and not turned into one of the pipe's
  // codes.
  EXPECT_EQ(int32(MSG_TIMEOUT), last_err());
  EXPECT_TRUE(double_->puts().empty());
}
}  // namespace
