// The selector's channel table and readiness mapping on real pipes and sockets, and its handling
// of a poller that fails.
#include "platform/select/selector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/ports.h"

namespace {

// Owns the selector and the descriptors of a test. The helpers are public because the lambdas in
// readiness_cases reach them through a pointer.
class SelectorTest : public ::testing::Test {
 public:
  void TearDown() override {
    // The selector goes first, while the descriptors its channels refer to are still open.
    if (sel_) destory_selector(sel_);
    for (int fd : fds_) close(fd);
  }
  void make(int32 count) { ASSERT_EQ(SUCCESS, create_selector(count, &sel_)); }
  int keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  // {read end, write end}
  std::pair<int, int> pipe_pair() {
    int p[2];
    EXPECT_EQ(0, pipe2(p, O_CLOEXEC | O_NONBLOCK));
    return {keep(p[0]), keep(p[1])};
  }
  std::pair<int, int> socket_pair() {
    int s[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s));
    return {keep(s[0]), keep(s[1])};
  }
  void close_kept(int fd) {
    close(fd);
    // Forgetting the number keeps TearDown from closing it again, when it might already belong to
    // another descriptor.
    std::erase(fds_, fd);
  }

  SELECTOR *sel_ = nullptr;
  std::vector<int> fds_;
};

// One row of the mapping from a descriptor's state and the interest in it to the flags the
// selector reports.
struct Readiness {
  const char *name;
  int32 interest;
  // Makes the descriptor to watch; may close the far end.
  std::function<int(SelectorTest *)> make;
  uint16 expect;  // CHANNEL_* flags, 0 for nothing ready
};

// The parameter is an index into readiness_cases(), which builds a fresh list on each call. The
// instantiation takes its range from the size of that list, so a new row is picked up without
// further changes.
class ReadinessTest : public SelectorTest, public ::testing::WithParamInterface<int> {};

// A closed peer shows as an error under read interest, even with unread data left. Under
// write-only interest it shows as writable, so the owner learns of it from its next write. Room to
// write is reported only if it was asked for.
std::vector<Readiness> readiness_cases() {
  return {
      {"pipe holding a byte", CHANNEL_READ,
       [](SelectorTest *t) {
         auto [r, w] = t->pipe_pair();
         EXPECT_EQ(1, write(w, "x", 1));
         return r;
       },
       CHANNEL_READ},
      {"empty pipe", CHANNEL_READ, [](SelectorTest *t) { return t->pipe_pair().first; }, 0},
      {"peer closed under read interest", CHANNEL_READ,
       [](SelectorTest *t) {
         auto [a, b] = t->socket_pair();
         t->close_kept(b);
         return a;
       },
       CHANNEL_ERROR},
      {"peer closed with data left under read interest", CHANNEL_READ,
       [](SelectorTest *t) {
         auto [a, b] = t->socket_pair();
         EXPECT_EQ(1, write(b, "x", 1));
         t->close_kept(b);
         return a;
       },
       CHANNEL_ERROR},
      {"peer closed under write-only interest", CHANNEL_WRITE,
       [](SelectorTest *t) {
         auto [a, b] = t->socket_pair();
         t->close_kept(b);
         return a;
       },
       CHANNEL_WRITE},
      {"socket with room under both interests", CHANNEL_READ | CHANNEL_WRITE,
       [](SelectorTest *t) { return t->socket_pair().first; }, CHANNEL_WRITE},
      {"socket with data and room under both interests", CHANNEL_READ | CHANNEL_WRITE,
       [](SelectorTest *t) {
         auto [a, b] = t->socket_pair();
         EXPECT_EQ(1, write(b, "x", 1));
         return a;
       },
       CHANNEL_READ | CHANNEL_WRITE},
  };
}

TEST_P(ReadinessTest, FlagsFollowInterest) {
  const Readiness c = readiness_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  make(8);
  int fd = c.make(this);
  // Only its address is used, to check that the channel hands back the caller's pointer; the value
  // is never read.
  int marker;
  ASSERT_EQ(SUCCESS, add_a_channel(sel_, fd, c.interest, &marker));
  // A timeout of 0 looks once without waiting, so the state must be in place before this call.
  int32 n = selector_wait(sel_, 0);
  // The walk starts from -1 and moves index to the next ready channel.
  int32 index = -1;
  if (c.expect == 0) {
    EXPECT_EQ(0, n);
    EXPECT_EQ(SELECTOR_NO_NEXT_CHANNEL, get_next_channel(sel_, &index));
    return;
  }
  EXPECT_EQ(1, n);
  ASSERT_EQ(SUCCESS, get_next_channel(sel_, &index));
  // The table was empty, so the first channel added takes slot 0.
  EXPECT_EQ(0, index);
  EXPECT_EQ(&marker, get_channel_data(sel_, index));
  EXPECT_EQ(bool(c.expect & CHANNEL_READ), bool(is_channel_readable(sel_, index)));
  EXPECT_EQ(bool(c.expect & CHANNEL_WRITE), bool(is_channel_writable(sel_, index)));
  EXPECT_EQ(bool(c.expect & CHANNEL_ERROR), bool(is_channel_error(sel_, index)));
  // A channel ready for both reading and writing is still visited only once.
  EXPECT_EQ(SELECTOR_NO_NEXT_CHANNEL, get_next_channel(sel_, &index));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadinessTest,
                         ::testing::Range(0, int(readiness_cases().size())));

TEST_F(SelectorTest, RefusedConnectWakesItsWriter) {
  make(4);
  uint16_t port = lumeo_test::pick_free_port();
  int fd = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int r = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  // The test needs a connect that is still pending, so an immediate result is skipped, not failed.
  if (r == 0 || errno != EINPROGRESS) GTEST_SKIP() << "connect finished at once";
  ASSERT_EQ(SUCCESS, add_a_channel(sel_, fd, CHANNEL_WRITE, nullptr));
  ASSERT_EQ(1, selector_wait(sel_, 10000));
  int32 index = -1;
  ASSERT_EQ(SUCCESS, get_next_channel(sel_, &index));
  // The refusal reaches the channel as writable, because only write interest was given; the reason
  // is then read from SO_ERROR.
  EXPECT_TRUE(is_channel_writable(sel_, index));
  int err = 0;
  socklen_t len = sizeof(err);
  ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len));
  EXPECT_EQ(ECONNREFUSED, err);
}

// Channels 0..3 over pipes; 1 and 3 hold a byte. The walk visits exactly those, in order.
TEST_F(SelectorTest, NextChannelWalksReadyChannelsInOrder) {
  make(4);
  std::vector<int> writers;
  for (int i = 0; i < 4; ++i) {
    auto [r, w] = pipe_pair();
    writers.push_back(w);
    ASSERT_EQ(SUCCESS, add_a_channel(sel_, r, CHANNEL_READ, nullptr));
  }
  // Channel 3 gets its byte before channel 1, so the expected order 1, 3 comes from the table and
  // not from the order of the writes.
  ASSERT_EQ(1, write(writers[3], "x", 1));
  ASSERT_EQ(1, write(writers[1], "x", 1));
  EXPECT_EQ(2, selector_wait(sel_, 0));
  std::vector<int32> seen;
  int32 index = -1;
  while (get_next_channel(sel_, &index) == SUCCESS) seen.push_back(index);
  EXPECT_EQ((std::vector<int32>{1, 3}), seen);
  // Once the walk has run out, asking again with the same index still finds nothing.
  EXPECT_EQ(SELECTOR_NO_NEXT_CHANNEL, get_next_channel(sel_, &index));
}

// _first_free is the lowest free slot and _highest the last slot in use. Both are followed through
// a full table, deletes in the middle and at the end, and a reused slot.
TEST_F(SelectorTest, ChannelTableKeepsFirstFreeAndHighest) {
  make(3);
  int fd[4];
  for (int &f : fd) f = pipe_pair().first;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SUCCESS, add_a_channel(sel_, fd[i], CHANNEL_READ, nullptr));
  EXPECT_TRUE(is_channel_full(sel_));
  EXPECT_EQ(SELECTOR_NO_FREE_CHANNEL, add_a_channel(sel_, fd[3], CHANNEL_READ, nullptr));
  EXPECT_EQ(2, sel_->_highest);

  // An index of -1 makes the call look the channel up by its descriptor. Slot 1 is not the last
  // one, so _highest stays at 2.
  ASSERT_EQ(SUCCESS, del_a_channel(sel_, -1, fd[1]));
  EXPECT_EQ(1, sel_->_first_free);
  EXPECT_EQ(2, sel_->_highest);
  ASSERT_EQ(SUCCESS, del_a_channel(sel_, 2, fd[2]));
  EXPECT_EQ(1, sel_->_first_free);
  EXPECT_EQ(0, sel_->_highest);  // moved down past the free channel 1

  // The new channel fills the gap at 1, which is now also the highest slot in use, and 2 becomes
  // the lowest free one.
  ASSERT_EQ(SUCCESS, add_a_channel(sel_, fd[3], CHANNEL_READ, nullptr));
  EXPECT_EQ(1, sel_->_highest);
  EXPECT_EQ(2, sel_->_first_free);
  EXPECT_EQ(SUCCESS, del_a_channel(sel_, 0, fd[0]));
  EXPECT_EQ(0, sel_->_first_free);
  EXPECT_EQ(1, sel_->_highest);
}

TEST_F(SelectorTest, ChannelLookupFailures) {
  make(4);
  auto [r, w] = pipe_pair();
  int other = pipe_pair().first;
  ASSERT_EQ(SUCCESS, add_a_channel(sel_, r, CHANNEL_READ, nullptr));
  // The calls run in order against the same table with one channel in slot 0. Each must be refused
  // without changing it, or the later rows would start from another state.
  struct {
    const char *name;
    std::function<int32()> call;
    int32 expect;
  } cases[] = {
      {"second add of one descriptor",
       [&] { return add_a_channel(sel_, r, CHANNEL_WRITE, nullptr); }, EEXIST},
      {"modify unknown descriptor",
       [&] { return modify_a_channel(sel_, -1, other, CHANNEL_READ, nullptr); },
       SELECTOR_NO_SUCH_CHANNEL},
      {"modify with an index of another descriptor",
       [&] { return modify_a_channel(sel_, 0, other, CHANNEL_READ, nullptr); },
       SELECTOR_NO_SUCH_CHANNEL},
      {"delete unknown descriptor", [&] { return del_a_channel(sel_, -1, other); },
       SELECTOR_NO_SUCH_CHANNEL},
      {"delete past the highest index", [&] { return del_a_channel(sel_, 3, r); },
       SELECTOR_NO_SUCH_CHANNEL},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expect, c.call());
  }
  // None of the five refusals above leaves an error behind here.
  EXPECT_EQ(0, get_channel_error());
}

// Descriptor 0 is a descriptor like any other (a process started without standard input hands it
// to its first pipe): its channel is found by the walk and freed by a delete.
TEST_F(SelectorTest, ChannelOnDescriptorZero) {
  bool had_stdin = fcntl(0, F_GETFD) != -1;
  if (!had_stdin) {
    // With 0 free, open takes it as the lowest number. This keeps the pipes below off 0 and gives
    // the save step something to copy.
    ASSERT_EQ(0, open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  make(4);
  int saved = fcntl(0, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(saved, 0);
  auto [r, w] = pipe_pair();
  // Puts the read end of the pipe on descriptor 0, so that the channel under test really has that
  // number.
  ASSERT_EQ(0, dup3(r, 0, O_CLOEXEC));
  ASSERT_EQ(1, write(w, "x", 1));
  // The results are kept in variables and checked only after standard input is restored, so a
  // failed check cannot leave the pipe in its place.
  int32 ret = add_a_channel(sel_, 0, CHANNEL_READ, nullptr);
  int32 n = selector_wait(sel_, 0);
  int32 index = -1;
  int32 next = get_next_channel(sel_, &index);
  int32 del = del_a_channel(sel_, -1, 0);
  dup2(saved, 0);
  close(saved);
  // A process that started without standard input gets that state back.
  if (!had_stdin) close(0);
  EXPECT_EQ(SUCCESS, ret);
  EXPECT_EQ(1, n);
  EXPECT_EQ(SUCCESS, next);
  EXPECT_EQ(0, index);
  EXPECT_EQ(SUCCESS, del);
  // A highest index of -1 means that no channel is left.
  EXPECT_EQ(-1, sel_->_highest);
}

// epoll keeps reporting a hang-up on a registration with an empty mask; a channel without
// interest must not wake its waiter.
TEST_F(SelectorTest, ChannelWithoutInterestStaysQuiet) {
  make(4);
  auto [a, b] = socket_pair();
  ASSERT_EQ(SUCCESS, add_a_channel(sel_, a, CHANNEL_READ, nullptr));
  close_kept(b);
  ASSERT_EQ(SUCCESS, modify_a_channel(sel_, -1, a, 0, nullptr));
  // Anything the wait prints is captured and dropped.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, selector_wait(sel_, 0));
  testing::internal::GetCapturedStdout();
  // The channel kept slot 0 while it had no interest. With write interest back, the lasting
  // hang-up wakes it as writable.
  ASSERT_EQ(SUCCESS, modify_a_channel(sel_, 0, a, CHANNEL_WRITE, nullptr));
  EXPECT_EQ(1, selector_wait(sel_, 0));
  EXPECT_TRUE(is_channel_writable(sel_, 0));
}

TEST_F(SelectorTest, DeletingClosedDescriptorIsNotAnError) {
  make(4);
  auto [r, w] = pipe_pair();
  ASSERT_EQ(SUCCESS, add_a_channel(sel_, r, CHANNEL_READ, nullptr));
  // Closing the last reference to a descriptor removes it from epoll, so the delete finds nothing
  // to unregister. It must still free the slot and report success.
  close_kept(r);
  EXPECT_EQ(SUCCESS, del_a_channel(sel_, -1, r));
  EXPECT_EQ(-1, sel_->_highest);
  EXPECT_EQ(0, sel_->_first_free);
}

// A poller that fails on demand: the epoll one with chosen calls replaced.
int32 g_fail_create = 0, g_fail_set = 0, g_fail_poll = 0;

int32 failing_create(int32 *fd) {
  return g_fail_create ? g_fail_create : selector_epoll_backend()->create(fd);
}
int32 failing_set(int32 p, int32 fd, uint16 want, uint64 key, BOOL is_new) {
  return g_fail_set ? g_fail_set : selector_epoll_backend()->set_interest(p, fd, want, key, is_new);
}
int32 failing_poll(int32 p, SELECTOR_IO_EVENT *ev, int32 max, int32 timeout) {
  // The poller returns a count when it succeeds, so a failure comes back as a negated error code.
  return g_fail_poll ? -g_fail_poll : selector_epoll_backend()->poll(p, ev, max, timeout);
}

class FailingBackendTest : public SelectorTest {
 protected:
  void SetUp() override {
    // The whole table is copied first, so calls that are not replaced keep working as in the epoll
    // poller.
    backend_ = *selector_epoll_backend();
    backend_.create = failing_create;
    backend_.set_interest = failing_set;
    backend_.poll = failing_poll;
    selector_set_backend(&backend_);
  }
  void TearDown() override {
    // The selector is destroyed while backend_ is still installed. Only then is the replacement
    // withdrawn, before the fixture and its member go away.
    SelectorTest::TearDown();
    selector_set_backend(nullptr);
    g_fail_create = g_fail_set = g_fail_poll = 0;
  }
  // Handed to selector_set_backend by address, so it has to live as long as it is installed.
  SELECTOR_BACKEND backend_;
};

TEST_F(FailingBackendTest, FailuresLeaveTheTableUnchanged) {
  g_fail_create = EMFILE;
  SELECTOR *s = nullptr;
  EXPECT_EQ(EMFILE, create_selector(4, &s));
  // A failed create leaves the caller's pointer null, with nothing to destroy.
  EXPECT_EQ(nullptr, s);
  g_fail_create = 0;

  make(4);
  auto [r, w] = pipe_pair();
  g_fail_set = ENOMEM;
  EXPECT_EQ(ENOMEM, add_a_channel(sel_, r, CHANNEL_READ, nullptr));
  // The refused add must not use up a slot: the table still looks empty, and the next add gets
  // slot 0.
  EXPECT_EQ(-1, sel_->_highest);
  EXPECT_EQ(0, sel_->_first_free);
  g_fail_set = 0;
  ASSERT_EQ(SUCCESS, add_a_channel(sel_, r, CHANNEL_READ, nullptr));
  g_fail_set = ENOMEM;
  EXPECT_EQ(ENOMEM, modify_a_channel(sel_, -1, r, CHANNEL_WRITE, nullptr));
  // The stored interest still matches what the poller has registered; had it changed before the
  // failure, the two would disagree.
  EXPECT_EQ(CHANNEL_READ, sel_->_channels[0]._interest);
  g_fail_set = 0;

  // The channel really has data, so an empty walk below can only come from the failed poll and not
  // from an idle pipe.
  ASSERT_EQ(1, write(w, "x", 1));
  g_fail_poll = EBADF;
  EXPECT_LT(selector_wait(sel_, 0), 0);
  int32 index = -1;
  EXPECT_EQ(SELECTOR_NO_NEXT_CHANNEL, get_next_channel(sel_, &index));
}

}  // namespace
