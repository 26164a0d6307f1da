// Arbitrary bytes as a torrent file through the seed reader, in the encoding mode the input's
// length picks: every file item it gives holds names terminated at their lengths and sizes that add up.
#include <cstdlib>
#include <cstring>

#include "../fuzz_input.h"
#include "taskman/runtime/em_torrent_parser.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  em_init_tp_module();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = lumeo_fuzz::write_temp("in.torrent", data, size);
  EM_TP_SEED_INFO *info = nullptr;
  if (em_tp_get_seed_info(path.c_str(), uint32(size % 3), &info) == 0) {
    if (info == nullptr || info->_title_name_len >= sizeof info->_title_name) abort();
    if (info->_title_name[info->_title_name_len] != '\0') abort();
    uint64 total = 0;
    for (uint32 i = 0; i < info->_file_num; ++i) {
      const EM_TP_FILE_ITEM &f = info->_file_item_array[i];
      if (f._file_name[f._file_name_len] != '\0' || f._file_path[f._file_path_len] != '\0') abort();
      if (f._file_offset != total) abort();
      total += f._file_size;
    }
    if (total != info->_file_total_size) abort();
    em_tp_release_seed_info(info);
  }
  lumeo_fuzz::clear_temp();
  return 0;
}
