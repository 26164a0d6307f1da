// Arbitrary bytes as the data of a node of the local-videos list file, as the list's load reads
// it: the first byte chooses a download record, a staged-file record or a part task's user-data
// block. What a record reading takes is written back to the same bytes and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "catalogue/local/local_task_records.h"

namespace {

void _download(const uint8_t *data, size_t size) {
  LOCAL_DOWNLOAD_TASK_INFO *info = local_parse_download_record(data, uint32(size));
  if (info == nullptr) return;
  if (info->parts.empty() || info->title.size() > size) abort();
  const std::vector<uint8> again = local_download_record(*info);
  if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0) abort();
  LOCAL_TASK_NODE *node = new LOCAL_TASK_NODE{LOCAL_TASK_KIND_DOWNLOAD, 1, info, nullptr};
  local_free_task_node(node);
}

void _wifi(const uint8_t *data, size_t size) {
  LOCAL_WIFI_TASK_INFO *info = local_parse_wifi_record(data, uint32(size));
  if (info == nullptr) return;
  if (info->name.empty() || info->name.find('/') != std::string::npos || info->name.find('\0') != std::string::npos) {
    abort();
  }
  const std::vector<uint8> again = local_wifi_record(*info);
  if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0) abort();
  LOCAL_TASK_NODE *node = new LOCAL_TASK_NODE{LOCAL_TASK_KIND_WIFI, 1, nullptr, info};
  local_free_task_node(node);
}

// The block as the task manager hands it over, whole; the input's bytes from the title on.
void _user_data(const uint8_t *data, size_t size) {
  std::vector<uint8> block(LOCAL_TASK_USER_DATA_SIZE, 0);
  const size_t room = block.size() - LOCAL_TASK_USER_DATA_TITLE;
  std::memcpy(block.data() + LOCAL_TASK_USER_DATA_TITLE, data, size < room ? size : room);
  std::string title;
  int32 movie = 0, episode = 0;
  local_read_user_data(block.data(), &title, &movie, &episode);
  if (title.size() > 3 * (LOCAL_TASK_USER_DATA_MOVIE_ID - LOCAL_TASK_USER_DATA_TITLE)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const auto held = lumeo_fuzz::exact_copy(data + 1, size - 1);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(held.get());
  switch (data[0] % 3) {
    case 0: _download(bytes, size - 1); break;
    case 1: _wifi(bytes, size - 1); break;
    default: _user_data(bytes, size - 1); break;
  }
  return 0;
}
