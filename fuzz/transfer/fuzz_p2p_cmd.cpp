// Every peer command extractor on arbitrary bytes at an arbitrary peer version: each ends in its
// own codes, reads nothing past the bytes (an exact heap copy) and keeps what it read in bounds.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "transfer/p2p/p2p_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  uint32 version = 0;
  memcpy(&version, data, 4);
  const uint8 which = data[4] % 5;
  const auto held = lumeo_fuzz::exact_copy(data + 5, size - 5);
  const char *bytes = held.get();
  const uint32 len = uint32(size - 5);
  int32 ret = 0;
  switch (which) {
    case 0: {
      HANDSHAKE_CMD cmd;
      ret = extract_handshake_cmd(bytes, len, version, &cmd);
      if (ret == 0 && (cmd._ip_len > P2P_IP_TEXT_MAX || cmd._tail_len > P2P_TAIL_MAX)) abort();
      break;
    }
    case 1: {
      HANDSHAKE_RESP_CMD cmd;
      ret = extract_handshake_resp_cmd(bytes, len, version, &cmd);
      if (ret == 0 && cmd._tail_len > P2P_TAIL_MAX) abort();
      break;
    }
    case 2: {
      INTERESTED_RESP_CMD cmd;
      ret = extract_interested_resp_cmd(bytes, len, version, &cmd);
      if (ret != 0) break;
      // A command that was taken walks to its last entry without a failure.
      const char *cur = cmd._entries;
      uint32 remain = cmd._entries_len;
      for (uint32 i = 0; i < cmd._entry_count; ++i) {
        uint64 pos = 0;
        uint64 length = 0;
        if (p2p_next_range_entry(&cur, &remain, &pos, &length) != 0) abort();
      }
      break;
    }
    case 3: {
      REQUEST_RESP_CMD cmd;
      ret = extract_request_resp_cmd(bytes, len, version, &cmd);
      if (ret == P2P_ERR_DATA_RESULT) ret = 0;
      break;
    }
    default: {
      P2P_HEAD_CMD cmd;
      ret = extract_cancel_resp_cmd(bytes, len, version, &cmd);
      break;
    }
  }
  if (ret != 0 && ret != P2P_ERR_BAD_CMD) abort();
  return 0;
}
