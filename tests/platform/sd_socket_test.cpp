// The socket calls on real loopback sockets: reuse on stream binds only, -2 for would-block and
// connect-in-progress, peer close, datagram addresses, names, descriptor 0, and no SIGPIPE death.
#include "platform/net/sd_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/custom_fun.h"
#include "platform/sd_errcode.h"
#include "support/ports.h"

namespace {

// Already in network byte order, so it goes into _sin_addr unswapped and compares directly with an
// address a call returns.
const uint32 kLoopback = htonl(INADDR_LOOPBACK);

SD_SOCKADDR loopback(uint16 port) { return SD_SOCKADDR{SD_AF_INET, htons(port), kLoopback}; }

// Owns one descriptor and closes it at the end of the scope. A test that closes fd itself must set
// it back to INVALID_SOCKET, or the destructor closes the same number a second time.
struct Sock {
  SOCKET fd = INVALID_SOCKET;
  ~Sock() {
    if (fd != INVALID_SOCKET) sd_close_socket(fd);
  }
};

// A listening socket on a free loopback port.
uint16 listen_on(Sock *listener) {
  EXPECT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &listener->fd));
  // Port 0 makes the kernel choose a free port; sd_getsockname then reads back which one it was.
  SD_SOCKADDR any = loopback(0);
  EXPECT_EQ(SUCCESS, sd_socket_bind(listener->fd, &any));
  EXPECT_EQ(SUCCESS, sd_socket_listen(listener->fd, 16));
  SD_SOCKADDR name{};
  EXPECT_EQ(SUCCESS, sd_getsockname(listener->fd, &name));
  return ntohs(name._sin_port);
}

// False on a timeout of 5 seconds or a poll error. poll also reports errors and hang-ups that were
// not asked for, so true does not mean that a connect succeeded; get_socket_error tells that.
bool wait_ready(SOCKET fd, short events) {
  struct pollfd pfd = {static_cast<int>(fd), events, 0};
  return poll(&pfd, 1, 5000) == 1;
}

// A connected pair: client made by sd_connect, server by sd_accept.
void connect_pair(Sock *client, Sock *server) {
  // Closed when this function returns. The accepted connection has its own descriptor and outlives
  // the listener.
  Sock listener;
  uint16 port = listen_on(&listener);
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &client->fd));
  SD_SOCKADDR to = loopback(port);
  int32 ret = sd_connect(client->fd, &to);
  // A non-blocking connect may finish at once or still be in progress; both are fine here, because
  // the waits below cover the second case.
  ASSERT_TRUE(ret == SUCCESS || ret == SD_WOULD_BLOCK);
  ASSERT_TRUE(wait_ready(listener.fd, POLLIN));
  SD_SOCKADDR peer{};
  ASSERT_EQ(SUCCESS, sd_accept(listener.fd, &server->fd, &peer));
  // Writability marks the end of the connect attempt, and a socket error of 0 then shows that it
  // succeeded.
  ASSERT_TRUE(wait_ready(client->fd, POLLOUT));
  EXPECT_EQ(0, get_socket_error(client->fd));
}

struct ReuseCase {
  int32 type;
  int expect_reuse;
};

class SocketBindReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(SocketBindReuse, StreamBindsSetReuseDatagramBindsDoNot) {
  Sock s;
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, GetParam().type, 0, &s.fd));
  EXPECT_NE(0u, s.fd);
  // Non-blocking mode and close-on-exec must already be set when sd_create_socket returns, since
  // nothing in between sets them.
  int fl = fcntl(static_cast<int>(s.fd), F_GETFL);
  EXPECT_NE(0, fl & O_NONBLOCK);
  EXPECT_NE(0, fcntl(static_cast<int>(s.fd), F_GETFD) & FD_CLOEXEC);
  SD_SOCKADDR any = loopback(0);
  ASSERT_EQ(SUCCESS, sd_socket_bind(s.fd, &any));
  int reuse = -1;
  socklen_t len = sizeof(reuse);
  ASSERT_EQ(0, getsockopt(static_cast<int>(s.fd), SOL_SOCKET, SO_REUSEADDR, &reuse, &len));
  // Any non-zero option value counts as set, so the kernel's value is reduced to 0 or 1 before the
  // comparison.
  EXPECT_EQ(GetParam().expect_reuse, reuse != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SocketBindReuse,
                         ::testing::Values(ReuseCase{SD_SOCK_STREAM, 1}, ReuseCase{SD_SOCK_DGRAM, 0}));

TEST(Socket, BindToATakenPortFails) {
  Sock a, b;
  uint16 port = listen_on(&a);
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &b.fd));
  SD_SOCKADDR same = loopback(port);
  // Address reuse is set on stream binds, yet it does not let a second socket take a port on which
  // another one is listening.
  EXPECT_EQ(EADDRINUSE, sd_socket_bind(b.fd, &same));
}

TEST(Socket, ConnectInProgressThenOutcomeFromTheSocketError) {
  Sock listener, ok, refused;
  uint16 port = listen_on(&listener);
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &ok.fd));
  SD_SOCKADDR to = loopback(port);
  // Even on loopback a non-blocking TCP connect reports that it is in progress; the result is read
  // from the socket error once the socket is writable.
  EXPECT_EQ(SD_WOULD_BLOCK, sd_connect(ok.fd, &to));
  ASSERT_TRUE(wait_ready(ok.fd, POLLOUT));
  EXPECT_EQ(0, get_socket_error(ok.fd));

  uint16 closed = lumeo_test::pick_free_port();
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &refused.fd));
  SD_SOCKADDR nowhere = loopback(closed);
  int32 ret = sd_connect(refused.fd, &nowhere);
  // A refusal may come straight from the call or later through the socket error. Both paths end in
  // ret, so one check covers them.
  if (ret == SD_WOULD_BLOCK) {
    ASSERT_TRUE(wait_ready(refused.fd, POLLOUT));
    ret = get_socket_error(refused.fd);
  }
  EXPECT_EQ(ECONNREFUSED, ret);
}

TEST(Socket, WouldBlockPeerCloseAndNames) {
  Sock client, server;
  connect_pair(&client, &server);
  char buf[64];
  int32 got = -1;
  // got starts at -1, so the 0 below shows that sd_recv resets the count even when it has nothing
  // to deliver.
  EXPECT_EQ(SD_WOULD_BLOCK, sd_recv(server.fd, buf, sizeof(buf), &got));
  EXPECT_EQ(0, got);

  SD_SOCKADDR peer{}, local{};
  ASSERT_EQ(SUCCESS, sd_getpeername(server.fd, &peer));
  ASSERT_EQ(SUCCESS, sd_getsockname(client.fd, &local));
  EXPECT_EQ(SD_AF_INET, peer._sin_family);
  // The server's peer is the client's own end. Both ports are in network order and need no swap.
  EXPECT_EQ(local._sin_port, peer._sin_port);
  EXPECT_EQ(kLoopback, peer._sin_addr);

  // fill the send path until it would block
  std::vector<char> chunk(65536, 'x');
  int32 sent = 0, ret = SUCCESS;
  // Nobody reads on the server side, so the buffers fill up and a send finally takes nothing. The
  // limit of 10000 rounds keeps the loop finite if that never happens.
  for (int i = 0; i < 10000 && ret == SUCCESS; ++i) ret = sd_send(client.fd, chunk.data(), 65536, &sent);
  EXPECT_EQ(SD_WOULD_BLOCK, ret);
  EXPECT_EQ(0, sent);

  // Bytes already queued are still delivered after the close, followed by the end of stream.
  // Resetting fd keeps the destructor from closing the number again.
  sd_close_socket(client.fd);
  client.fd = INVALID_SOCKET;
  int32 total = 0;
  for (;;) {  // drain what was sent, then the end of stream
    ASSERT_TRUE(wait_ready(server.fd, POLLIN));
    std::vector<char> sink(1 << 20);
    ret = sd_recv(server.fd, sink.data(), static_cast<int32>(sink.size()), &got);
    ASSERT_EQ(SUCCESS, ret);
    // End of stream is SUCCESS with a count of 0, which keeps it apart from SD_WOULD_BLOCK on an
    // open but empty connection.
    if (got == 0) break;
    total += got;
  }
  EXPECT_GT(total, 0);
}

TEST(Socket, DatagramsCarryTheirAddresses) {
  Sock a, b;
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_DGRAM, 0, &a.fd));
  ASSERT_EQ(SUCCESS, sd_create_socket(SD_AF_INET, SD_SOCK_DGRAM, 0, &b.fd));
  // The same port 0 address serves both binds; each socket gets its own port, read back through
  // sd_getsockname.
  SD_SOCKADDR any = loopback(0), a_name{}, b_name{};
  ASSERT_EQ(SUCCESS, sd_socket_bind(a.fd, &any));
  ASSERT_EQ(SUCCESS, sd_socket_bind(b.fd, &any));
  ASSERT_EQ(SUCCESS, sd_getsockname(a.fd, &a_name));
  ASSERT_EQ(SUCCESS, sd_getsockname(b.fd, &b_name));

  char buf[16];
  int32 got = -1;
  // The sender's address may be null when the caller does not want it.
  EXPECT_EQ(SD_WOULD_BLOCK, sd_recvfrom(b.fd, buf, sizeof(buf), nullptr, &got));
  int32 sent = 0;
  ASSERT_EQ(SUCCESS, sd_sendto(a.fd, "hello", 5, &b_name, &sent));
  EXPECT_EQ(5, sent);
  ASSERT_TRUE(wait_ready(b.fd, POLLIN));
  SD_SOCKADDR from{};
  ASSERT_EQ(SUCCESS, sd_recvfrom(b.fd, buf, sizeof(buf), &from, &got));
  EXPECT_EQ(5, got);
  EXPECT_EQ(0, memcmp(buf, "hello", 5));
  EXPECT_EQ(a_name._sin_port, from._sin_port);
  EXPECT_EQ(kLoopback, from._sin_addr);
  EXPECT_EQ(SD_AF_INET, from._sin_family);
}

// Runs body in a child process and gives its exit status (or 128 + signal).
template <typename Body>
int in_child(Body body) {
  pid_t pid = fork();
  // _exit skips the exit handlers and stream flushing inherited from the test process, which would
  // otherwise run in the child too.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGPIPE, signal 13, gives 141, which no body here returns.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(Socket, DescriptorZeroIsNeverHandedOutAndIsClosedAgain) {
  int code = in_child([] {
    // A new descriptor takes the lowest free number, so the next socket would be 0. The child
    // process keeps the test runner's own standard input untouched.
    close(0);
    SOCKET s = INVALID_SOCKET;
    if (sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &s) != SUCCESS) return 1;
    if (s == 0) return 2;
    // EBADF proves that 0 is closed again and was not left open behind the socket handed out.
    if (fcntl(0, F_GETFD) != -1 || errno != EBADF) return 3;
    return 0;
  });
  EXPECT_EQ(0, code);
}

TEST(Socket, SendingToAClosedPeerGivesEpipeAndTheProcessLives) {
  int code = in_child([] {
    // The default action kills the process, so survival cannot come from a disposition inherited
    // from the runner.
    signal(SIGPIPE, SIG_DFL);
    Sock client, server;
    connect_pair(&client, &server);
    // A failed ASSERT in connect_pair only leaves that function, and the parent cannot see the
    // child's failures, so they become an exit status.
    if (::testing::Test::HasFailure()) return 1;
    sd_close_socket(server.fd);
    server.fd = INVALID_SOCKET;
    int32 sent = 0, ret = SUCCESS;
    // The first sends can still succeed, because the closed peer answers only after data arrives;
    // the loop goes on until EPIPE shows up.
    for (int i = 0; i < 100 && ret != EPIPE; ++i) ret = sd_send(client.fd, "data", 4, &sent);
    return ret == EPIPE ? 0 : 4;
  });
  EXPECT_EQ(0, code);
}

}  // namespace

namespace {

std::vector<int> g_closed;

int close_and_record(int fd) {
  g_closed.push_back(fd);
  // Descriptor 0 is recorded but not closed: the replaced socket call only pretends to return it,
  // and a real close would hit the runner's standard input.
  return fd == 0 ? 0 : close(fd);
}

// Starts a test with an empty record and clears the three slots afterwards, also when an assertion
// leaves early, so no later test runs with these replacements.
struct SocketSlots {
  SocketSlots() { g_closed.clear(); }
  ~SocketSlots() {
    g_custom_fun.socket = nullptr;
    g_custom_fun.socket_close = nullptr;
    g_custom_fun.socket_hook = nullptr;
  }
};

TEST(SocketSlots, DescriptorZeroTwiceGives1734AndGivesZeroBack) {
  SocketSlots slots;
  g_custom_fun.socket = [](int, int, int) { return 0; };
  g_custom_fun.socket_close = close_and_record;
  // Any value but INVALID_SOCKET will do; it shows that the failing call overwrites the output.
  SOCKET s = 7;
  EXPECT_EQ(SOCKET_CREATE_FAILED, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &s));
  EXPECT_EQ(INVALID_SOCKET, s);
  // Exactly one close of 0 is expected, although the replaced call returned 0 each time.
  EXPECT_EQ(std::vector<int>{0}, g_closed);
}

TEST(SocketSlots, ARefusingAfterCreateHookClosesTheSocket) {
  SocketSlots slots;
  g_custom_fun.socket_close = close_and_record;
  // The hook refuses kind 0 with 5, and that same value must come back from sd_create_socket.
  g_custom_fun.socket_hook = [](int, int kind) { return kind == 0 ? 5 : 0; };
  SOCKET s = 7;
  EXPECT_EQ(5, sd_create_socket(SD_AF_INET, SD_SOCK_STREAM, 0, &s));
  EXPECT_EQ(INVALID_SOCKET, s);
  ASSERT_EQ(1u, g_closed.size());
  // close_and_record closes non-zero descriptors for real, so a failing fcntl confirms that the
  // socket is gone.
  EXPECT_EQ(-1, fcntl(g_closed[0], F_GETFD));
}

}  // namespace
