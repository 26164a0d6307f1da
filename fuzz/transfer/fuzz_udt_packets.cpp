// The reliable UDP handlers on arbitrary packets, from either side, against devices in every
// state (idle, opening, answering, established with data moving, closed by a reset), with time
// passing between packets and buffers going low; every device is closed at the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "../../tests/support/udt_carrier.h"

namespace {

using udt_test::Carrier;
using udt_test::Owner;

// A packet with a well-formed head for one of the known connections, the rest from the input.
std::vector<char> shaped(FuzzedDataProvider &in, uint16 src, uint16 dst, uint32 hash) {
  static const uint8 kCmds[] = {PTL_CMD_SYN, PTL_CMD_RESET, PTL_CMD_NAT_KEEPALIVE, PTL_CMD_ACK, PTL_CMD_DATA};
  const uint8 cmd = in.PickValueInArray(kCmds);
  std::vector<char> b = {59, 0, 0, 0, char(cmd)};
  auto put = [&](uint32 v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(char(v >> (8 * i)));
  };
  if (cmd == PTL_CMD_SYN) put(in.ConsumeIntegralInRange<uint32>(0, 1), 4);
  put(src, 2);
  put(dst, 2);
  put(hash, 4);
  std::string rest = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 1500));
  b.insert(b.end(), rest.begin(), rest.end());
  // Data and ack lengths that add up get further in.
  if (cmd == PTL_CMD_DATA && b.size() >= 33 && in.ConsumeBool()) {
    const uint32 len = uint32(b.size() - 33);
    for (int i = 0; i < 4; ++i) b[size_t(25 + i)] = char(len >> (8 * i));
  }
  if (cmd == PTL_CMD_ACK && b.size() >= 37 && in.ConsumeBool()) {
    const uint32 bits = uint32(b.size() - 37) * 8 - in.ConsumeIntegralInRange<uint32>(0, 7);
    for (int i = 0; i < 4; ++i) b[size_t(33 + i)] = char(bits >> (8 * i));
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  Carrier c(in.ConsumeIntegral<uint32>(), in.ConsumeIntegral<uint32>());
  c.logging = false;
  c.module(0)->_init_seq = in.ConsumeIntegral<uint32>();
  c.module(1)->_init_seq = in.ConsumeIntegral<uint32>();
  Owner a, b, idle, opening, answering;
  if (!c.open(&a, &b)) return 0;
  UDT_DEVICE *d = nullptr;
  if (udt_device_create(c.module(1), &d, 7, 8, 0x1111, idle.dev) == 0) {
    idle.attach(d);
    udt_add_device(d);
  }
  if (udt_device_create(c.module(1), &d, 9, 10, 0x1111, opening.dev) == 0) {
    opening.attach(d);
    udt_add_device(d);
    udt_device_connect(d, c.ip(0), c.port(0));
  }
  c.listener[1] = &answering;
  std::vector<char> syn(UDT_SYN_LEN);
  const UDT_SYN_CMD open_syn = {0, 11, 12, 0x1111, in.ConsumeIntegral<uint32>(), 0, 327680, 0};
  udt_build_syn(&open_syn, syn.data(), UDT_SYN_LEN);
  c.inject(1, syn);
  std::vector<char> sink(4096);
  // A few sends keep data moving while packets come in.
  int sends_left = 20;
  a.on_send = [&](uint32) {
    if (a.dev->_device == nullptr || sends_left-- <= 0) return;
    void *m = nullptr;
    sd_calloc(3000, &m);
    if (udt_device_send(a.udt(), static_cast<char *>(m), 3000) != 0) sd_free(m);
  };
  b.on_recv = [&](const Owner::Recv &r) {
    if (r.err == 0 && b.dev->_device != nullptr) udt_device_recv(b.udt(), PTL_RECV_DATA, sink.data(), 1000);
  };
  void *first = nullptr;
  sd_calloc(5000, &first);
  if (udt_device_send(a.udt(), static_cast<char *>(first), 5000) != 0) sd_free(first);
  udt_device_recv(b.udt(), PTL_RECV_DATA, sink.data(), 1000);
  struct Id {
    uint16 src, dst;
    uint32 hash;
  };
  const Id ids[] = {{0, 100, 0x2222}, {100, 0, 0x1111}, {8, 7, 0x1111}, {10, 9, 0x1111}, {12, 11, 0x1111}};
  while (in.remaining_bytes() > 0) {
    const int to = in.ConsumeBool() ? 1 : 0;
    std::vector<char> packet;
    if (in.ConsumeBool()) {
      const std::string raw = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 1600));
      packet.assign(raw.begin(), raw.end());
    } else {
      const Id id = in.PickValueInArray(ids);
      packet = shaped(in, id.src, id.dst, id.hash);
    }
    if (packet.size() > 1600) packet.resize(1600);
    if (packet.size() > 4) c.inject(to, packet);
    c.module(to)->_buffers_low = in.ConsumeBool() ? TRUE : FALSE;
    // A few ticks, or a pause of up to past the dead-peer time that runs only the ticks due after
    // it: stepping every 30 ms tick through minutes of time would make a run last a second.
    const uint32 wait = in.ConsumeIntegralInRange<uint32>(0, 7);
    if (wait >= 4) c.skip((wait - 3) * 50000);
    c.run_for(wait < 4 ? wait * 100 : 100);
  }
  return 0;
}
