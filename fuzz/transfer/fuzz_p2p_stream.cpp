// The peer pipe's stream reader fed arbitrary bytes in arbitrary pieces through a scripted device,
// on the engine loop: with or without requests out, with sends reported done or held, buffers
// refused and retried in virtual time, ranges changed and the far end closing. Every pipe is
// closed and freed at the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "../../tests/support/known_peer_id.h"
#include "../../tests/support/loop_call.h"
#include "../../tests/support/pipe_double.h"
#include "../../tests/support/scripted_ptl_device.h"
#include "../../tests/support/virtual_clock.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/sd_range.h"
#include "platform/platform_start.h"
#include "transfer/p2p/p2p_data_pipe.h"
#include "transfer/p2p/p2p_resource.h"

namespace {

const uint8 kGcid[20] = {0x47, 0x43, 0x49, 0x44};

void on_loop(const std::function<void()> &fn) {
  if (!lumeo_test::call_on_loop(fn)) abort();
}

bool started() {
  // The handshake carries this side's peer id, made from a hardware address.
  static lumeo_test::KnownPeerId peer_id;
  static lumeo_test::VirtualClock clock;
  if (ec_os_init(nullptr) != 0 || start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0) abort();
  int32 ret = -1;
  on_loop([&] {
    ret = settings_initialize();
    if (ret == 0) ret = init_range_module();
    if (ret == 0) ret = init_p2p_module();
  });
  if (ret != 0) abort();
  return true;
}

// A peer that holds [0, size): its interested answer, then an unchoke.
std::string opening(uint64 size) {
  std::string b;
  auto put = [&](uint64 v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(char(v >> (8 * i)));
  };
  put(62, 4), put(1 + 5 + 1 + 8 + 8, 4), put(103, 1), put(0, 1), put(1, 4), put(0x88, 1), put(0, 8), put(size, 8);
  put(62, 4), put(1, 4), put(114, 1);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool up = started();
  (void)up;
  FuzzedDataProvider in(data, size);
  const uint64 file_size = in.ConsumeIntegralInRange<uint64>(1, 1 << 20);
  const bool unchoked = in.ConsumeBool();
  const int refusals = in.ConsumeIntegralInRange<int>(0, 2);
  const int32 refusal_code = in.PickValueInArray({1025, 6146, 1026});
  const uint32 units_per_range = in.ConsumeIntegralInRange<uint32>(1, 64);
  auto d = std::make_unique<lumeo_test::PipeDouble>();
  std::unique_ptr<lumeo_test::ScriptedPtlDevice> dev;
  RESOURCE *res = nullptr;
  DATA_PIPE *pipe = nullptr;
  on_loop([&] {
    dev = std::make_unique<lumeo_test::ScriptedPtlDevice>();
    if (p2p_resource_create(&res, "0123456789abcdef", kGcid, file_size, 0, 0x0100007f, 1, 1, 0, P2P_FROM_PEER_HUB) !=
        0) {
      abort();
    }
    d->set_file_size(file_size);
    d->set_change_range([](DATA_PIPE *p, const RANGE *r) { return p2p_pipe_change_ranges(p, r, FALSE); });
    d->script_in_order(file_size, units_per_range);
    if (refusals > 0) d->refuse_buffers(refusals, refusal_code);
    if (p2p_pipe_create(nullptr, res, &pipe, dev->hand_over()) != 0) abort();
    d->attach(pipe);
    dev->report_connected();
    dev->complete_sends();
    if (unchoked) dev->arrive(opening(file_size));
    dev->complete_sends();
  });
  // The steps run on the loop in one call each up to a step that moves the clock: a round of the
  // loop costs far more than a step, and only a timer needs the loop to come round.
  while (in.remaining_bytes() > 0) {
    on_loop([&] {
      while (in.remaining_bytes() > 0) {
        const int what = in.ConsumeIntegralInRange<int>(0, 9);
        const std::string piece = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 2048));
        const RANGE range = {in.ConsumeIntegralInRange<uint32>(0, 70), in.ConsumeIntegralInRange<uint32>(0, 20)};
        dev->arrive(piece);
        // Sends held now and then leave a command in flight when the next one comes.
        if (what != 0) dev->complete_sends();
        if (what == 1) p2p_pipe_change_ranges(pipe, &range, FALSE);
        if (what == 2) p2p_pipe_change_ranges(pipe, &range, TRUE);
        // The buffer retry is due on the next round.
        if (what == 3) {
          sd_clock_advance(1000);
          return;
        }
      }
    });
  }
  on_loop([&] {
    dev->end(2249);
    p2p_pipe_close(pipe);
  });
  // The cancelled timers come back on a later round; the pipe is freed then.
  on_loop([] {});
  on_loop([&] {
    if (d->buffers_out() != 0) abort();
    p2p_resource_destroy(&res);
    dev.reset();
  });
  return 0;
}
