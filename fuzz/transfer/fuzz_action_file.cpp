// The user-action sender on arbitrary files: a packet never passes its 512 bytes, and a file it
// finds damaged is started again with an empty head.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "transfer/hub/action_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  static const bool folder_set = [] {
    const char *folder = lumeo_fuzz::temp_folder();
    return action_file_set_folder(folder, uint32(std::strlen(folder))) == 0;
  }();
  if (!folder_set) abort();
  lumeo_fuzz::write_temp("uac", data, size);
  for (int round = 0; round < 3; ++round) {
    char packet[ACTION_RECORD_BUFFER];
    uint32 len = 0;
    if (action_file_pack(uint32(round), packet, &len) != 0 || len > ACTION_RECORD_BUFFER) abort();
    if (len == 0) break;
    action_file_advance();
  }
  // A file of records (more than its head) always leaves with a head inside it.
  uint64 first = 0, end = 0;
  std::error_code error;
  const uintmax_t left = std::filesystem::file_size(lumeo_fuzz::temp_path("uac"), error);
  if (!error && left > ACTION_HEAD_SIZE && action_file_read_head(&first, &end) == 0 &&
      (first < ACTION_HEAD_SIZE || first > left))
    abort();
  lumeo_fuzz::clear_temp();
  return 0;
}
