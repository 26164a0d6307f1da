// The head moves from {first, 0} to {first, end of packet} when a packet is packed and to
// {end, 0} when it is acknowledged; the advance checks and deletes under the lock, so a record
// appended while the packet was out survives.
#include "transfer/hub/action_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/device/device_facts.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/text/sd_string.h"
#include "transfer/hub/hub_link.h"
#include "transfer/ptl/ptl_wire.h"
#include "transfer/hub/reporter_cmd.h"

namespace {

using ptl_wire::Writer;

std::mutex g_lock;
char g_folder[ACTION_FOLDER_MAX + 1] = {0};
char g_record[ACTION_RECORD_BUFFER];
// Atomic because the setter writes it without g_lock while a record may be being built under that
// lock.
std::atomic<int32> g_partner{0};

enum : uint32 {
  // Eleven 32-bit words plus the 16-byte peer id: 44 + 16 = 60.
  RECORD_FIXED = 60,  // every field but the version text and the data
  RECORD_SKIP = 8,    // the leading {1, 0} a packet leaves out
  // The words 1 and 0, then a length that counts only the bytes after these twelve.
  RECORD_HEAD = 12,
};

uint64 _get_u64(const char *at) { return hub_link::get_u32(at) | (uint64(hub_link::get_u32(at + 4)) << 32); }

// g_lock held.
void _path_locked(char *out, uint32 size) { std::snprintf(out, size, "%s\\uac", g_folder); }

// Gives -1 while no folder is set, so nothing is opened before action_file_set_folder or after the
// clear.
int32 _open_locked(BOOL create, int32 *fd) {
  if (!g_folder[0]) return -1;
  char path[ACTION_FOLDER_MAX + 8];
  _path_locked(path, sizeof(path));
  return sd_open_ex(path, create ? 1 : 0, fd);
}

int32 _write_head(int32 fd, uint64 first, uint64 end) {
  char head[ACTION_HEAD_SIZE];
  hub_link::put_u32(head, uint32(first));
  hub_link::put_u32(head + 4, uint32(first >> 32));
  hub_link::put_u32(head + 8, uint32(end));
  hub_link::put_u32(head + 12, uint32(end >> 32));
  uint32 n = 0;
  return sd_pwrite(fd, head, ACTION_HEAD_SIZE, 0, &n);
}

// A short read counts as a failure, so callers never parse bytes the file did not hold.
bool _read_all(int32 fd, void *out, uint32 size, uint64 offset) {
  uint32 n = 0;
  return sd_pread(fd, out, size, offset, &n) == 0 && n == size;
}

// Deletes the file and starts it again with the head {16, 0}.
void _restart_locked(int32 fd) {
  // Takes over fd: a caller must not close it again after a restart.
  if (fd >= 0) sd_close_ex(fd);
  char path[ACTION_FOLDER_MAX + 8];
  _path_locked(path, sizeof(path));
  sd_delete_file(path);
  int32 nfd = -1;
  if (sd_open_ex(path, 1, &nfd) != 0) return;
  _write_head(nfd, ACTION_HEAD_SIZE, 0);
  sd_close_ex(nfd);
}

// Builds the record in the shared g_record and returns its length, or 0 when it does not fit or a
// field failed. The lock must stay held until the bytes are written out.
uint32 _build_record_locked(int32 subtype, int32 action, const void *data, uint32 data_len) {
  char version[SD_FACT_TEXT_SIZE] = {0};
  get_version(version, sizeof(version));
  char peer_id[PEERID_SIZE] = {0};
  if (get_peerid(peer_id, PEERID_SIZE) != 0) std::memset(peer_id, 0, sizeof(peer_id));
  const uint32 v = uint32(sd_strlen(version));
  // Summed in 64 bits so that a data_len near the 32-bit limit cannot wrap and pass the check
  // below. A 3-byte version and no data give a total of 63 and a length word of 51.
  const uint64 total = uint64(RECORD_FIXED) + v + data_len;
  if (total >= ACTION_RECORD_BUFFER) return 0;
  uint32 now = 0;
  sd_time(&now);
  Writer w = {g_record, int32(total), false};
  w.u32(1);
  w.u32(0);
  w.u32(uint32(total) - RECORD_HEAD);
  w.u32(USER_ACTION_CMD);
  w.u32(v);
  w.failed |= sd_set_bytes(&w.cur, &w.remain, version, int32(v)) != 0;
  w.u32(16);
  w.failed |= sd_set_bytes(&w.cur, &w.remain, peer_id, 16) != 0;
  w.u32(now);
  w.u32(uint32(action));
  w.u32(uint32(subtype));
  w.u32(data_len);
  if (data_len) w.failed |= sd_set_bytes(&w.cur, &w.remain, static_cast<const char *>(data), int32(data_len)) != 0;
  w.u32(uint32(g_partner.load()));
  // Space left over means that RECORD_FIXED and the fields written disagree; a new field has to be
  // added to both.
  return (w.failed || w.remain != 0) ? 0 : uint32(total);
}

}  // namespace

int32 action_file_set_folder(const char *folder, uint32 len) {
  // The folder comes with its length and needs no terminator. Length 0 leaves the same state as a
  // cleared folder.
  if (!folder || len > ACTION_FOLDER_MAX) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  std::memcpy(g_folder, folder, len);
  g_folder[len] = '\0';
  return 0;
}

void action_file_clear_folder(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_folder[0] = '\0';
}

BOOL action_file_has_folder(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_folder[0] != '\0';
}

BOOL action_file_exists(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_folder[0]) return FALSE;
  char path[ACTION_FOLDER_MAX + 8];
  _path_locked(path, sizeof(path));
  return sd_file_exist(path);
}

void action_file_set_partner_number(int32 number) { g_partner.store(number); }

int32 action_file_path(char *out, uint32 size) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!out || !g_folder[0]) return -1;
  _path_locked(out, size);
  return 0;
}

int32 reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, uint32 data_len) {
  if (data_len && !data) return -1;
  std::lock_guard<std::mutex> guard(g_lock);
  const uint32 len = _build_record_locked(subtype, action, data, data_len);
  if (len == 0) return -1;
  int32 fd = -1;
  int32 ret = _open_locked(TRUE, &fd);
  if (ret != 0) return ret;
  uint64 size = 0;
  ret = sd_filesize(fd, &size);
  // Tested before the append, so the last record accepted may carry the file past the cap.
  if (ret == 0 && size >= ACTION_FILE_CAP) ret = ACTION_FILE_FULL;
  // A new file, or one too short for a head, is brought to exactly 16 bytes; the next step then
  // writes its head, since no record follows yet.
  if (ret == 0 && size < ACTION_HEAD_SIZE) {
    ret = sd_truncate_file(fd, ACTION_HEAD_SIZE);
    size = ACTION_HEAD_SIZE;
  }
  if (ret == 0 && size == ACTION_HEAD_SIZE) ret = _write_head(fd, ACTION_HEAD_SIZE, 0);
  uint32 n = 0;
  // Appending at the old size leaves the head alone, so a packet already out keeps its recorded
  // end.
  if (ret == 0) ret = sd_pwrite(fd, g_record, len, size, &n);
  sd_close_ex(fd);
  return ret;
}

namespace {

// One packing run: first is where the head will start, pos the next record in the file, out the
// packet bytes used so far, count the records copied.
struct Packing {
  uint64 first;
  uint64 pos;
  uint32 out;
  uint32 count;
  bool damaged;
};

// Takes the record at p.pos into the packet; false when the packet is done.
bool _take_record(int32 fd, uint64 size, char *packet, Packing &p) {
  char head[RECORD_HEAD];
  // The loop in action_file_pack ensures pos < size, so the subtraction cannot wrap. A record
  // needs its 12 head bytes and at least one more.
  if (size - p.pos < RECORD_HEAD + 1 || !_read_all(fd, head, RECORD_HEAD, p.pos) || hub_link::get_u32(head) != 1 ||
      hub_link::get_u32(head + 4) != 0) {
    p.damaged = true;
    return false;
  }
  const uint64 total = RECORD_HEAD + uint64(hub_link::get_u32(head + 8));
  // The packet keeps a record from its length word on, so 63 bytes in the file take 55 here.
  const uint64 piece = total - RECORD_SKIP;
  if (p.pos + total > size) {
    p.damaged = true;
    return false;
  }
  // A record no packet can hold is passed over, so the records behind it still go.
  if (piece > ACTION_RECORD_BUFFER - ACTION_PACKET_HEAD) {
    p.pos += total;
    if (p.count == 0) p.first = p.pos;
    return true;
  }
  // This is not damage: the record stays in the file and opens the next packet.
  if (p.out + piece > ACTION_RECORD_BUFFER) return false;
  char *at = packet + p.out;
  if (!_read_all(fd, at, uint32(piece), p.pos + RECORD_SKIP) || piece < 16) {
    p.damaged = true;
    return false;
  }
  // The id follows three words, the version text and its own length word: a 3-byte version puts it
  // at 12 + 3 + 4 = 19.
  const uint64 peer_at = 12 + uint64(hub_link::get_u32(at + 8)) + 4;
  if (peer_at + 16 > piece) {
    p.damaged = true;
    return false;
  }
  // The id is taken anew at packing time, because a record written while none was available holds
  // zeros.
  char peer_id[PEERID_SIZE] = {0};
  if (get_peerid(peer_id, PEERID_SIZE) != 0) std::memset(peer_id, 0, sizeof(peer_id));
  std::memcpy(at + peer_at, peer_id, 16);
  p.out += uint32(piece);
  p.pos += total;
  ++p.count;
  return true;
}

}  // namespace

int32 action_file_pack(uint32 seq, char *packet, uint32 *len) {
  if (!packet || !len) return -1;
  *len = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  int32 fd = -1;
  if (_open_locked(FALSE, &fd) != 0) return 0;
  uint64 size = 0;
  char head[ACTION_HEAD_SIZE];
  if (sd_filesize(fd, &size) != 0 || size <= ACTION_HEAD_SIZE) {
    sd_close_ex(fd);
    return 0;
  }
  Packing p = {0, 0, ACTION_PACKET_HEAD, 0, false};
  if (!_read_all(fd, head, ACTION_HEAD_SIZE, 0)) p.damaged = true;
  p.first = p.damaged ? 0 : _get_u64(head);
  if (p.first < ACTION_HEAD_SIZE || p.first > size) p.damaged = true;
  p.pos = p.first;
  while (!p.damaged && p.count < ACTION_PACKET_MAX_RECORDS && p.pos < size && _take_record(fd, size, packet, p)) {
  }
  // Past a damaged record the next border is unknown, so the whole file is dropped. Records copied
  // before it are still sent in this packet.
  if (p.damaged) {
    _restart_locked(fd);
  } else {
    // The head is rewritten only when skipping moved the start or a packet was made; an end of 0
    // means that no packet is out.
    if (p.first != _get_u64(head) || p.count > 0) _write_head(fd, p.first, p.count > 0 ? p.pos : 0);
    sd_close_ex(fd);
  }
  if (p.count == 0) return 0;
  hub_link::put_u32(packet, EMB_PROTOCOL_VERSION);
  hub_link::put_u32(packet + 4, seq);
  hub_link::put_u32(packet + 8, p.out - 12);
  hub_link::put_u32(packet + 12, p.count);
  hub_link::put_u32(packet + 16, 0);
  *len = p.out;
  return emb_reporter_package_stat_cmd(packet, len, ACTION_RECORD_BUFFER);
}

BOOL action_file_advance(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  int32 fd = -1;
  if (_open_locked(FALSE, &fd) != 0) return FALSE;
  uint64 size = 0;
  char head[ACTION_HEAD_SIZE];
  if (sd_filesize(fd, &size) == 0 && _read_all(fd, head, ACTION_HEAD_SIZE, 0)) {
    const uint64 first = _get_u64(head);
    const uint64 end = _get_u64(head + 8);
    // Records wait only if the file grew past the packet. Head {16, 142} with size 205 becomes
    // {142, 0}; with size 142 the file is restarted instead. An end of 0 fails here too.
    if (end < size && end >= first + RECORD_HEAD && end >= ACTION_HEAD_SIZE) {
      _write_head(fd, end, 0);
      sd_close_ex(fd);
      return TRUE;
    }
  }
  _restart_locked(fd);
  return FALSE;
}

int32 action_file_read_head(uint64 *first, uint64 *end) {
  std::lock_guard<std::mutex> guard(g_lock);
  int32 fd = -1;
  // The open comes last in the condition, so a null argument returns without leaving a descriptor
  // open.
  if (!first || !end || _open_locked(FALSE, &fd) != 0) return -1;
  char head[ACTION_HEAD_SIZE];
  const bool ok = _read_all(fd, head, ACTION_HEAD_SIZE, 0);
  sd_close_ex(fd);
  if (!ok) return -1;
  *first = _get_u64(head);
  *end = _get_u64(head + 8);
  return 0;
}
