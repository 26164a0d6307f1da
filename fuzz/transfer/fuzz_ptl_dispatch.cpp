// The transfer layer's dispatcher on arbitrary datagrams from arbitrary senders: every reader
// behind it runs on the exact bytes, rows get what their reader made, and a datagram ends in a
// code, never a fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "../fuzz_input.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/ptl/ptl_udp_cmd.h"

namespace {

int32 row(const void *, char **buffer, uint32 len, uint32, uint16) {
  if (buffer == nullptr || *buffer == nullptr || len < 5) abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool linked = [] {
    ptl_links_reset();
    PTL_LINKS &l = g_ptl_links;
    l._someonecallyou = l._punch_hole = l._syn = l._reset = l._nat_keepalive = row;
    l._ack = l._data = l._broker2 = l._udp_broker = l._icallsomeone_resp = row;
    return true;
  }();
  (void)linked;
  FuzzedDataProvider in(data, size);
  const uint32 ip = in.ConsumeIntegral<uint32>();
  const uint16 port = in.ConsumeIntegral<uint16>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  auto held = lumeo_fuzz::exact_copy(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  char *buffer = held.get();
  const int32 ret = ptl_handle_recv_cmd(&buffer, uint32(bytes.size()), ip, port);
  if (buffer != held.get()) abort();
  if (ret != 0 && ret != -1 && ret != PTL_ERR_OLD_VERSION && ret != PTL_ERR_UNKNOWN_CMD) abort();
  return 0;
}
