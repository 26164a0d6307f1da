// One media type's head parser over arbitrary bytes: it answers one of its codes, and every index
// range it adds lies inside the file.
#pragma once

#include <cstdlib>

#include "../fuzz_input.h"
#include "engine/vod/index_parser.h"
#include "platform/platform_start.h"

namespace lumeo_fuzz {

inline void check_media_head(const uint8_t *data, size_t size, int32 media_type) {
  static const bool started = ec_os_init(nullptr) == 0;
  if (!started) abort();
  const auto held = exact_copy(data, size);
  const uint64 sizes[] = {size, uint64(size) * 3 + 1, uint64(1) << 40};
  for (uint64 file_size : sizes) {
    RANGE_LIST list;
    range_list_init(&list);
    uint32 bitrate = 0;
    int32 ret = ip_get_index_range_list_by_file_head(reinterpret_cast<const uint8 *>(held.get()), size, file_size,
                                                     media_type, &list, &bitrate);
    const bool known = ret == 0 || ret == -1 || ret == -2 || ret == -4 ||
                       (ret == IP_ERR_HEAD_SHORT && media_type == IP_MEDIA_FLV);
    if (!known) abort();
    const uint64 units = compute_unit_num(file_size);
    for (RANGE_LIST_NODE *n = list._head_node; n; n = n->_next_node) {
      if (n->_range._num == 0 || uint64(n->_range._index) + n->_range._num > units) abort();
    }
    range_list_clear(&list);
  }
}

}  // namespace lumeo_fuzz
