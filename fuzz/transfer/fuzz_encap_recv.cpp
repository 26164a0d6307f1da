// The HTTP-dressed receive path fed arbitrary response streams in arbitrary pieces: a dressed
// socket on the loop, connected to a listener of this process on 127.0.0.1 that writes the
// input's bytes as they come, while whole and one-shot receives and POSTed blocks go out. A
// receive never reports more than it asked for nor writes past its buffer (an exact heap block),
// and each input ends with the socket closed by the close rule.
#include <fuzzer/FuzzedDataProvider.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "../../tests/support/loop_call.h"
#include "../../tests/support/virtual_clock.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/platform_start.h"
#include "transfer/socket/socket_encap_http.h"
#include "transfer/socket/socket_proxy.h"

namespace {

int g_listener = -1;
uint16 g_port = 0;
// Loop thread only.
bool g_connected = false;
int32 g_connect_err = 0;
int g_recvs_out = 0;
int g_sends_out = 0;

struct Block {
  char *bytes;
  uint32 len;
};

void on_loop(const std::function<void()> &fn) {
  if (!lumeo_test::call_on_loop(fn)) abort();
}

int32 on_connect(int32 err, uint32, void *) {
  g_connected = true;
  g_connect_err = err;
  return 0;
}

int32 on_recv(int32 err, uint32, char *, uint32 had, void *user) {
  Block *b = static_cast<Block *>(user);
  if (err == 0 && had > b->len) abort();
  delete[] b->bytes;
  delete b;
  --g_recvs_out;
  return 0;
}

int32 on_send(int32, uint32, const char *, uint32, void *user) {
  Block *b = static_cast<Block *>(user);
  delete[] b->bytes;
  delete b;
  --g_sends_out;
  return 0;
}

bool started() {
  static lumeo_test::VirtualClock clock;
  if (ec_os_init(nullptr) != 0 || start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0) abort();
  int32 ret = -1;
  on_loop([&] {
    ret = init_socket_proxy_module();
    socket_encap_http_register();
  });
  if (ret != 0) abort();
  g_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof(addr);
  if (bind(g_listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(g_listener, 4) != 0 ||
      getsockname(g_listener, reinterpret_cast<sockaddr *>(&addr), &alen) != 0) {
    abort();
  }
  g_port = ntohs(addr.sin_port);
  return true;
}

// What the dressed client wrote (its GETs and POSTs) is read and dropped.
void drain(int fd) {
  char sink[4096];
  while (read(fd, sink, sizeof(sink)) > 0) {
  }
}

void write_all(int fd, const std::string &bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      at += size_t(n);
    } else {
      drain(fd);
      on_loop([] {});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = started();
  (void)up;
  FuzzedDataProvider in(data, size);
  SOCKET sock = INVALID_SOCKET;
  on_loop([&] {
    g_connected = false;
    if (socket_proxy_create_http_client(&sock, SOCKET_KIND_TCP) != 0) abort();
    const SD_SOCKADDR addr = {SD_AF_INET, htons(g_port), htonl(INADDR_LOOPBACK)};
    if (socket_proxy_connect(sock, &addr, on_connect, nullptr) != 0) abort();
  });
  const int server = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (server < 0) abort();
  for (bool connected = false; !connected;) on_loop([&] { connected = g_connected; });
  if (g_connect_err != 0) abort();
  while (in.remaining_bytes() > 0) {
    const int what = in.ConsumeIntegralInRange<int>(0, 5);
    if (what <= 1) {
      write_all(server, in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 512)));
      // A round of the loop reads what came; the other steps are calls on the loop already.
      on_loop([] {});
    } else if (what <= 3) {
      const uint32 len = in.ConsumeIntegralInRange<uint32>(1, 70000);
      on_loop([&] {
        if (g_recvs_out > 0) return;
        Block *b = new Block{new char[len], len};
        const int32 ret = what == 2 ? socket_proxy_recv(sock, b->bytes, len, on_recv, b)
                                    : socket_proxy_uncomplete_recv(sock, b->bytes, len, on_recv, b);
        if (ret == 0) {
          ++g_recvs_out;
        } else {
          delete[] b->bytes;
          delete b;
        }
      });
    } else if (what == 4) {
      const uint32 len = in.ConsumeIntegralInRange<uint32>(1, 20000);
      on_loop([&] {
        if (g_sends_out > 0) return;
        Block *b = new Block{new char[len](), len};
        if (socket_proxy_send(sock, b->bytes, len, on_send, b) == 0) {
          ++g_sends_out;
        } else {
          delete[] b->bytes;
          delete b;
        }
      });
    } else {
      // A second less a tick: a step of a hundred ticks or more makes the timer wheel look through
      // every cell it has, which would cost more than the receive path itself.
      on_loop([] { sd_clock_advance(990); });
    }
    drain(server);
  }
  // The far end goes; the close rule then runs until the socket is shut.
  close(server);
  for (BOOL closed = FALSE; !closed;) {
    on_loop([&] {
      socket_proxy_close_when_idle(sock, DEVICE_SOCKET_TCP, &closed);
      if (!closed) sd_clock_advance(100);
    });
  }
  for (bool idle = false; !idle;) on_loop([&] { idle = g_recvs_out == 0 && g_sends_out == 0; });
  return 0;
}
