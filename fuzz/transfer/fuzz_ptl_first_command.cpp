// An accept entry's first command on arbitrary bytes: the head check reads only the nine bytes
// of the head, takes exactly the versions and sizes the buffer allows, and a whole command then
// goes through the control reader without a fault.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_udp_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto held = lumeo_fuzz::exact_copy(data, size);
  uint32 total = 0;
  const uint32 head_len = size < PTL_CONTROL_HEAD_LEN ? uint32(size) : uint32(PTL_CONTROL_HEAD_LEN);
  const int32 ret = ptl_accept_first_command_size(held.get(), head_len, &total);
  if (size < PTL_CONTROL_HEAD_LEN) {
    if (ret == 0) abort();
    return 0;
  }
  uint32_t version = 0;
  uint32_t length = 0;
  memcpy(&version, data, 4);
  memcpy(&length, data + 4, 4);
  const uint64_t want = uint64_t(length) + 8;
  const bool fits = version >= 42 && version <= 255 && want >= 9 && want <= PTL_ACCEPT_BUFFER_SIZE;
  if ((ret == 0) != fits || (fits && total != want)) abort();
  if (fits && total <= size) {
    PTL_TRANSFER_LAYER_CONTROL_CMD cmd = {};
    ptl_extract_transfer_layer_control_cmd(held.get(), total, &cmd);
  }
  return 0;
}
