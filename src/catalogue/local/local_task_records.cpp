// Writing and reading the local-videos records: list entries, node records and the user-data
// block of each part task, all little-endian, checked field by field as they are read.
#include "catalogue/local/local_task_records.h"

#include <cstring>

#include "catalogue/shell/text_copy.h"
#include "platform/text/sd_encoding.h"
#include "upload/tarn_upload.h"

namespace {

// Shifting the value, rather than copying its memory, fixes the byte order on any host: 0x12345678
// is written as 78 56 34 12.
void _put32(std::vector<uint8> *out, uint32 v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8(v >> (8 * i)));
}

uint32 _get32(const uint8 *p) { return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }

void _set32(uint8 *p, uint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8(v >> (8 * i));
}

// A reader that refuses any field the remaining bytes cannot hold.
struct Reader {
  const uint8 *p;
  uint32 left;
  // A refused read leaves p, left and the output as they were, so a caller can stop at the first
  // false.
  bool word(uint32 *v) {
    if (left < 4) return false;
    *v = _get32(p);
    p += 4;
    left -= 4;
    return true;
  }
  bool bytes(uint32 n, const uint8 **out) {
    // The length is compared with the bytes left, not by adding it to p, so a huge n cannot wrap
    // the pointer past the check. The result points into the input and must be copied before that
    // buffer goes.
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
};

}  // namespace

std::vector<uint8> local_download_record(const LOCAL_DOWNLOAD_TASK_INFO &info) {
  std::vector<uint8> out;
  // The 24 fixed bytes are six words. A 5-byte title with 2 parts gives 24 + 5 + 8 = 37 bytes;
  // nothing is padded, so the parts may start at an odd offset.
  out.reserve(24 + info.title.size() + 4 * info.parts.size());
  _put32(&out, info.key);
  _put32(&out, uint32(info.title.size()));
  out.insert(out.end(), info.title.begin(), info.title.end());
  _put32(&out, uint32(info.movie_id));
  _put32(&out, uint32(info.episode_index));
  _put32(&out, uint32(info.state));
  _put32(&out, uint32(info.parts.size()));
  for (uint32 id : info.parts) _put32(&out, id);
  return out;
}

LOCAL_DOWNLOAD_TASK_INFO *local_parse_download_record(const uint8 *data, uint32 length) {
  if (data == nullptr) return nullptr;
  Reader r{data, length};
  uint32 key = 0, n = 0, movie = 0, episode = 0, state = 0, p = 0;
  const uint8 *title = nullptr, *parts = nullptr;
  // The fields are read in the order local_download_record writes them; a change to one function
  // must be made in the other. An empty title, n = 0, is accepted.
  if (!r.word(&key) || !r.word(&n) || int32(n) < 0 || !r.bytes(n, &title)) return nullptr;
  if (!r.word(&movie) || !r.word(&episode) || !r.word(&state) || !r.word(&p)) return nullptr;
  // The part count is checked against the bytes left before it is multiplied.
  if (int32(p) <= 0 || p > r.left / 4 || !r.bytes(4 * p, &parts)) return nullptr;
  // Allocation waits until every length has passed, so no refused record leaves anything to free.
  // The caller owns the result.
  auto *info = new LOCAL_DOWNLOAD_TASK_INFO{};
  info->key = key;
  info->title.assign(reinterpret_cast<const char *>(title), n);
  info->movie_id = int32(movie);
  info->episode_index = int32(episode);
  info->state = int32(state);
  for (uint32 i = 0; i < p; ++i) info->parts.push_back(_get32(parts + 4 * i));
  return info;
}

std::vector<uint8> local_wifi_record(const LOCAL_WIFI_TASK_INFO &info) {
  std::vector<uint8> out;
  // The low word goes first: 5 GiB is 0x140000000, stored as 0x40000000 and then 1.
  _put32(&out, uint32(info.size));
  _put32(&out, uint32(info.size >> 32));
  _put32(&out, uint32(info.name.size()));
  out.insert(out.end(), info.name.begin(), info.name.end());
  return out;
}

LOCAL_WIFI_TASK_INFO *local_parse_wifi_record(const uint8 *data, uint32 length) {
  if (data == nullptr) return nullptr;
  Reader r{data, length};
  uint32 low = 0, high = 0, n = 0;
  const uint8 *name = nullptr;
  if (!r.word(&low) || !r.word(&high) || !r.word(&n) || int32(n) < 0 || !r.bytes(n, &name)) return nullptr;
  // The name is joined to the staging folder and deleted on removal: only a name a staged file
  // may carry, given back unchanged, is taken.
  std::string text(reinterpret_cast<const char *>(name), n);
  char staged[256] = {};
  // The strlen comparison refuses a name with a NUL inside it, which the later C-string calls
  // would see cut short.
  if (text.size() != strlen(text.c_str()) || tarn_staged_name(text.c_str(), n, staged) <= 0 || text != staged) {
    return nullptr;
  }
  auto *info = new LOCAL_WIFI_TASK_INFO{};
  // The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  info->size = uint64(high) << 32 | low;
  info->name = text;
  return info;
}

void local_fill_user_data(uint8 *block, const char *title, int32 movie_id, int32 episode_index) {
  // 2312 - 2052 = 260 bytes, so the title has 259 bytes and its NUL before the movie id begins.
  constexpr int32 kTitleField = int32(LOCAL_TASK_USER_DATA_MOVIE_ID - LOCAL_TASK_USER_DATA_TITLE);
  catalogue_copy_text(reinterpret_cast<char *>(block + LOCAL_TASK_USER_DATA_TITLE), kTitleField, title);
  // The two ids are written after the title at fixed offsets, so the block must reach at least
  // byte 2320.
  _set32(block + LOCAL_TASK_USER_DATA_MOVIE_ID, uint32(movie_id));
  _set32(block + LOCAL_TASK_USER_DATA_EPISODE, uint32(episode_index));
}

void local_read_user_data(const uint8 *block, std::string *title, int32 *movie_id, int32 *episode_index) {
  const uint8 *text = block + LOCAL_TASK_USER_DATA_TITLE;
  // The scan is bounded by the field, because a block filled elsewhere may have no NUL before the
  // movie id.
  const uint32 limit = LOCAL_TASK_USER_DATA_MOVIE_ID - LOCAL_TASK_USER_DATA_TITLE;
  uint32 len = 0;
  while (len < limit && text[len] != 0) ++len;
  title->clear();
  if (len > 0) {
    std::string raw(reinterpret_cast<const char *>(text), len);
    // The buffer allows three output bytes for each input byte plus a NUL. out_len goes in as the
    // capacity and comes back as the length used.
    std::vector<char> out(3 * len + 1, 0);
    uint32 out_len = uint32(out.size() - 1);
    // When the conversion fails the title stays empty, and both ids are still read.
    if (sd_any_format_to_utf8(reinterpret_cast<const uint8 *>(raw.c_str()), len, out.data(), &out_len) == 0) {
      title->assign(out.data(), out_len);
    }
  }
  *movie_id = int32(_get32(block + LOCAL_TASK_USER_DATA_MOVIE_ID));
  *episode_index = int32(_get32(block + LOCAL_TASK_USER_DATA_EPISODE));
}

// Frees the node with whichever entry it owns; the other pointer is null and deleting it does
// nothing. The caller must take the node out of any list itself.
void local_free_task_node(LOCAL_TASK_NODE *node) {
  if (node == nullptr) return;
  delete node->download;
  delete node->wifi;
  delete node;
}
