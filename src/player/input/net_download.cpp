// The network reader: its thread reads a VOD task's bytes from the task manager into the ring ahead
// of the player, and answers the player's reads, seeks and size questions from there.
#include "player/input/net_download.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "player/base/oxa_base.h"
#include "player/input/loop_buf.h"
#include "platform/console.h"
#include "taskman/ecm_interface.h"

// One open input. The reader thread fills the ring and moves the fill position; the player's calls
// drain the ring and pass requests through the atomic flags, which the thread looks at between
// reads. Plain fields are either set before the thread starts or used by one side at a time.
struct NET_DOWNLOAD {
  std::atomic<uint32> task_id;
  // File offset of the next byte to fetch, just past the last byte put in the ring. The player's
  // own position is this minus the unread bytes.
  std::atomic<int64> fill_pos;
  std::atomic<int64> file_size;
  char url[NET_DOWNLOAD_URL_MAX];
  MEDIA_SOURCE source;  // of url
  std::atomic<int32> engine_percent;
  std::atomic<int32> abort;
  std::atomic<int32> rate;
  LoopBuf loop;
  // The ring's write index at the last reset of the buffered count; _raw_percent measures what
  // arrived since.
  std::atomic<int32> buffered_ref;
  std::atomic<int32> stop;
  // Raised by netdownload_seek and lowered by the reader thread once the ring holds data from the
  // target; the seeking thread waits in between.
  std::atomic<int32> seek;
  std::atomic<int64> seek_target;
  std::atomic<int64> downloaded_end;
  // Raised by netdownload_do_block; lowered by the reader thread when enough is buffered, or by
  // netdownload_io_resume_read.
  std::atomic<int32> blocked;
  std::atomic<int32> block_value;
  std::atomic<int32> read_interrupted;
  std::atomic<int32> bitrate;
  // Transloading scan, the reader thread's alone.
  int32 run_value;
  int32 run_length;
  int64 scanned_end;  // where the last scanned read ended: a run goes on only into the next byte
  uint8 descriptor[OXA_DOWNLOAD_TASK_BYTES];
  int32 has_descriptor;
  // Set to 1 before the thread exists and to 0 as its last act, so closing and seeking can tell
  // whether the thread still serves them.
  std::atomic<int32> active;
  std::atomic<int32> finished;
  std::atomic<int32> failed;  // the task failed and the owner was told once
  std::once_flag told;
  int32 no_disk;
  std::atomic<int32> read_size;
  OXA_THREAD *thread;
};

namespace {

std::atomic<int32> g_network_usable{0};
std::atomic<int32> g_need_interupt_get_filesize_loop{0};
std::atomic<NET_DOWNLOAD_INTERRUPTED_FUNC> g_interrupted{nullptr};
std::atomic<int32> g_interrupted_value{0};
std::atomic<NET_DOWNLOAD_TRANSLOADING_FUNC> g_transloading{nullptr};
std::atomic<void *> g_transloading_user{nullptr};

constexpr int32 kStepUs = 6500;
// 1000000 / 6500 gives 153 steps between two probes.
constexpr int32 kProbeSteps = 1000000 / kStepUs;  // a second of size waits
constexpr int32 kIdleUs = 20000;
// Filling pauses from 2097152 unread bytes. The ring holds 2621440, so just below the mark there
// is still room for 524289 bytes.
constexpr int32 kAheadBytes = 0x200000;
constexpr int32 kNoBitrateBytes = 0x50000;  // what five seconds count as while no bitrate is known
constexpr uint32 kReadLimitProbe = 1;
constexpr uint32 kReadLimitSeek = 10;
constexpr uint32 kReadLimitFill = 500;

// Little-endian: the bytes 1, 2, 0, 0 give 513. The casts come before the shifts so that a high
// top byte is not shifted into a signed int's sign bit.
uint32 _le32(const uint8 *p) { return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24; }

// A query that fails leaves the last known value in place.
void _refresh(NET_DOWNLOAD *r) {
  int32 percent = 0;
  if (ecm_vod_get_buffer_percent(r->task_id.load(), &percent) == 0) r->engine_percent.store(percent);
  uint64 end = 0;
  if (ecm_vod_get_download_position(r->task_id.load(), &end) == 0) r->downloaded_end.store(static_cast<int64>(end));
}

// On failure the bitrate stays 0, which makes the reader thread ask again after a later read or
// idle step.
void _fetch_bitrate(NET_DOWNLOAD *r) {
  uint32 rate = 0;
  if (ecm_vod_get_bitrate(r->task_id.load(), 0, &rate) == 0) r->bitrate.store(static_cast<int32>(rate));
}

// A failed task ends every wait; its owner hears of it once, and before any wait it ends
// answers, so that the failure is what the owner hears first.
void _task_failed(NET_DOWNLOAD *r, uint32 code) {
  // The reader thread and a player's read waiting for the size can both arrive here. call_once
  // holds the second until the first has finished the callback, so neither sets the failed flag
  // before the owner was told.
  std::call_once(r->told, [r, code] {
    sd_console("play download: task %u failed with code %u\n", r->task_id.load(), code);
    if (NET_DOWNLOAD_INTERRUPTED_FUNC cb = g_interrupted.load()) cb(r, g_interrupted_value.load());
  });
  r->failed.store(1);
}

// 0 and the task's information, or the task manager's error.
int32 _task_info(NET_DOWNLOAD *r, ECM_TASK_INFO *info) {
  memset(info, 0, sizeof *info);
  return ecm_get_task_info(r->task_id.load(), info);
}

// Buffered percent before the cap: 100 is five seconds of media, scaled by the block value.
int64 _raw_percent(NET_DOWNLOAD *r) {
  int32 unread = LoopBufLen(&r->loop);
  int32 size = r->loop.size;
  // Bytes written since the reference index, across the wrap: in a ring of 10 with write 2 and
  // reference 8 it is 4. The size test avoids a modulo by zero on a ring that was not set up.
  int32 since = size > 0 ? (r->loop.write.load(std::memory_order_acquire) - r->buffered_ref.load() + size) % size : 0;
  // The larger count wins, so data the player has already taken since the last reset still counts
  // as buffered.
  int64 x = unread > since ? unread : since;
  int32 bitrate = r->bitrate.load();
  int64 p = bitrate > 0 ? x * 800 / bitrate / 5 : x * 800 / (kNoBitrateBytes * 8);
  int32 block = r->block_value.load();
  if (block != 0) p = p * 5 / block;
  return p;
}

// Makes a new task from the URL or the content id and stores its id in the reader only on success;
// any result other than 0 means there is no task.
int32 _create_task(NET_DOWNLOAD *r, const char *url, uint32 url_length) {
  ECM_CREATE_VOD_TASK_PARAM param;
  memset(&param, 0, sizeof param);
  char *copy = static_cast<char *>(oxa_malloc(url_length + 1));
  if (!copy) return 1025;
  // A text without a network scheme is a bare content id.
  if (r->source.kind == MEDIA_SOURCE_VOD_CID || !media_source_is_network(&r->source)) {
    param._type = 2;
    strcpy(copy, media_source_body(&r->source, url));
    param._tcid = copy;
  } else {
    param._type = 0;
    memcpy(copy, url, url_length + 1);
    param._url = copy;
    param._url_len = url_length;
  }
  param._file_num = 1;
  param._is_no_disk = 0;
  if (r->has_descriptor) {
    param._user_data = r->descriptor;
    param._user_data_len = OXA_DOWNLOAD_TASK_BYTES;
  }
  BOOL no_disk_setting = 0;
  ecm_settings_get_bool_item("ui.is_vod_nodisk", &no_disk_setting);
  ECM_TASK_ID id = 0;
  int32 result = ecm_create_vod_task(&param, &id);
  // A short disk is met in two stages: clear the cache and try again, then ask for a task without
  // disk. The no_disk mark it leaves makes the reader thread fetch in small reads.
  if (result == NET_ECM_DISK_SHORT) {
    ecm_clear_vod_cache();
    result = ecm_create_vod_task(&param, &id);
    if (result == NET_ECM_DISK_SHORT) {
      param._is_no_disk = 1;
      r->no_disk = 1;
      result = ecm_create_vod_task(&param, &id);
    }
  }
  // The parameter block points into this copy, so it has to live until the last attempt has
  // returned.
  oxa_free(copy);
  if (result != 0) return result;
  r->task_id.store(id);
  ecm_set_vod_buffer_time(5);
  return 0;
}

// Prefers an existing task: the id already in the reader, or else one found by its URL, is
// resumed. Only if there is none, or it can't be resumed, is a new one created. It serves both a
// fresh reader and the temporary copy that ReadDataFromNet makes.
bool CreateDownloadTask(NET_DOWNLOAD *r) {
  // Zero is a value the scan looks for, so "no run yet" has to be -1; a zeroed field would look
  // like a run of zeros already begun.
  r->run_value = -1;
  ecm_reporter_mobile_user_action_to_file(1, 1, nullptr, 0);
  r->active.store(1);
  uint32 url_length = static_cast<uint32>(strlen(r->url));
  ECM_TASK_ID id = r->task_id.load();
  if (id == 0) {
    ECM_EIGENVALUE query;
    memset(&query, 0, sizeof query);
    query._type = 0;
    query._url = r->url;
    query._url_len = url_length;
    if (ecm_get_task_id_by_eigenvalue(&query, &id) != 0) id = 0;
  }
  if (id != 0) {
    int32 result = ecm_vod_resume_task(id);
    if (result == NET_ECM_DISK_SHORT) {
      ecm_clear_vod_cache();
      result = ecm_vod_resume_task(id);
    }
    // A task that is already playing is as good as a resumed one.
    if (result == 0 || result == NET_ECM_ALREADY_PLAYING) {
      r->task_id.store(id);
      return true;
    }
    // The stale id is dropped, so a failed creation does not leave the reader naming a task it
    // couldn't resume.
    r->task_id.store(0);
  }
  return _create_task(r, r->url, url_length) == 0;
}

// Reports a run of 256 equal bytes with value 0, 1 or 2. The run is carried over between reads
// that adjoin: 200 zeros at the end of one and 56 at the start of the next trigger the callback. A
// read causes one call at most.
void _scan_transloading(NET_DOWNLOAD *r, int64 position, const uint8 *data, int32 length) {
  NET_DOWNLOAD_TRANSLOADING_FUNC cb = g_transloading.load();
  if (!cb) return;
  // After a seek, or when the same place is read again, the bytes do not follow the last ones
  // scanned, so the run starts anew.
  if (position != r->scanned_end) {
    r->run_value = -1;
    r->run_length = 0;
  }
  r->scanned_end = position + length;
  for (int32 i = 0; i < length; i++) {
    int32 b = data[i];
    if (b > 2) {
      r->run_value = -1;
      r->run_length = 0;
    } else if (b == r->run_value) {
      if (++r->run_length > 255) {
        cb(r, r->run_value, g_transloading_user.load());
        return;
      }
    } else {
      r->run_value = b;
      r->run_length = 1;
    }
  }
}

// All or nothing: returns the full length, or 0 for a closing, aborted, timed-out or failed read.
// Callers move their position only on a positive result, so after 0 the same range can be asked
// for again.
int32 ReadDataFromNet(NET_DOWNLOAD *r, int64 position, uint8 *buffer, int32 length, uint32 limit) {
  if (r->stop.load() || r->abort.load() || length <= 0) return 0;
  int32 result = ecm_read_vod_file(r->task_id.load(), static_cast<uint64>(position), static_cast<uint64>(length),
                                   reinterpret_cast<char *>(buffer), limit);
  if (result == 0) {
    if (r->bitrate.load() == 0) _fetch_bitrate(r);
    // While the player is blocked, the reader thread refreshes after the fill itself, just before
    // it decides whether to unblock.
    if (!r->blocked.load()) _refresh(r);
    _scan_transloading(r, position, buffer, length);
    return length;
  }
  // The disk filled up during play. The cache is cleared and a task is set up again through a
  // temporary reader with the same URL, source and descriptor but task id 0, so that it is looked
  // up or created afresh. Only the id and the no_disk mark come back; the ring, positions and
  // flags of the real reader stay untouched.
  if (result == NET_ECM_DISK_SHORT) {
    ecm_clear_vod_cache();
    void *memory = oxa_malloc(sizeof(NET_DOWNLOAD));
    if (memory) {
      memset(memory, 0, sizeof(NET_DOWNLOAD));
      NET_DOWNLOAD *copy = new (memory) NET_DOWNLOAD();
      memcpy(copy->url, r->url, sizeof r->url);
      copy->source = r->source;
      memcpy(copy->descriptor, r->descriptor, sizeof r->descriptor);
      copy->has_descriptor = r->has_descriptor;
      if (CreateDownloadTask(copy)) {
        r->task_id.store(copy->task_id.load());
        if (copy->no_disk) r->no_disk = 1;
        // The result is not looked at: 0 is returned below and the fill position stays, so the
        // next round asks for these bytes again.
        ecm_read_vod_file(r->task_id.load(), static_cast<uint64>(position), static_cast<uint64>(length),
                          reinterpret_cast<char *>(buffer), limit);
      }
      // Built by placement new in oxa_malloc memory, so the destructor is called by hand before
      // the memory is freed.
      copy->~NET_DOWNLOAD();
      oxa_free(memory);
    }
    _refresh(r);
    return 0;
  }
  // A timeout is the ordinary case of data not yet there. Only other errors lead to a look at the
  // task's state, and only when someone registered to hear of a failure.
  if (result != NET_ECM_READ_TIMEOUT && g_interrupted.load()) {
    ECM_TASK_INFO info;
    if (_task_info(r, &info) == 0 && info._state == NET_ECM_TASK_FAILED) {
      _task_failed(r, info._failed_code);
      return 0;
    }
  }
  _refresh(r);
  return 0;
}

// Waits for the task's size; false when it will not come (aborted, unreadable, failed task) or
// the reader is closing. The reader thread's wait (with a probe buffer) asks for the first bytes
// again each second: a read the engine did not yet take leaves the task unknown as a play.
bool _wait_for_size(NET_DOWNLOAD *r, uint8 *probe = nullptr) {
  int32 steps = 0;
  while (r->file_size.load() == 0) {
    if (probe && ++steps % kProbeSteps == 0) ReadDataFromNet(r, 0, probe, 16, kReadLimitProbe);
    if (r->abort.load() || r->failed.load() || r->stop.load()) return false;
    // Giving up on request returns true with the size possibly still 0. The reader thread then
    // idles, since no byte lies before a size of 0, and a later netdownload_read waits for the
    // size again.
    if (g_need_interupt_get_filesize_loop.load()) return true;
    ECM_TASK_INFO info;
    if (_task_info(r, &info) != 0) return false;
    if (info._state == NET_ECM_TASK_FAILED) {
      _task_failed(r, info._failed_code);
      return false;
    }
    r->file_size.store(static_cast<int64>(info._file_size));
    if (info._file_size == 0) oxa_sleep(kStepUs);
  }
  return true;
}

// Fetches the next piece into the ring and returns the bytes got. It stops at the end of the file:
// with size 1000, position 900 and 300 wanted, it asks for 100; at the end it asks for 0, which
// ReadDataFromNet answers with 0.
int32 _fill(NET_DOWNLOAD *r, uint8 *buffer, int32 wanted, uint32 limit) {
  int64 position = r->fill_pos.load();
  int64 left = r->file_size.load() - position;
  if (left < wanted) wanted = static_cast<int32>(left > 0 ? left : 0);
  int32 got = ReadDataFromNet(r, position, buffer, wanted, limit);
  if (got > 0) {
    PutLoopBuf(&r->loop, buffer, got);
    // Stored after the bytes are in the ring. netdownload_read loads this position before it
    // drains the ring, and takes a position at the file size as proof that nothing more will come.
    r->fill_pos.store(position + got, std::memory_order_release);
  }
  return got;
}

// Runs on the reader thread while the seeking thread waits, which is what permits the ring's
// reset. A first read with a short limit gets something quickly; a second, longer one follows only
// if enough is buffered or downloaded ahead, so that a seek into missing data returns soon.
void _refill_after_seek(NET_DOWNLOAD *r, uint8 *buffer) {
  r->fill_pos.store(r->seek_target.load());
  LoopBufReset(&r->loop);
  r->engine_percent.store(0);
  _fill(r, buffer, r->read_size.load(), kReadLimitSeek);
  _refresh(r);
  int32 bitrate = r->bitrate.load();
  // Bits per second to five seconds of bytes: 800000 / 8 * 5 = 500000.
  int64 five_seconds = bitrate > 0 ? static_cast<int64>(bitrate) / 8 * 5 : kNoBitrateBytes;
  if (_raw_percent(r) >= 100 || r->downloaded_end.load() - r->fill_pos.load() > five_seconds) {
    int32 size = r->read_size.load();
    if (r->no_disk) {
      // Without disk the size becomes a whole number of small reads, at least one and at most
      // NET_DOWNLOAD_READ_SIZE: two and a half small reads become two.
      size -= size % NET_DOWNLOAD_SMALL_READ;
      if (size < NET_DOWNLOAD_SMALL_READ) size = NET_DOWNLOAD_SMALL_READ;
      if (size > NET_DOWNLOAD_READ_SIZE) size = NET_DOWNLOAD_READ_SIZE;
    }
    _fill(r, buffer, size, kReadLimitFill);
  }
  // Comes last, since it releases the thread waiting in netdownload_seek, which may then read the
  // ring.
  r->seek.store(0, std::memory_order_release);
}

// With a block value of 10 the limit is 50, and _raw_percent has been scaled by the same 5 / 10; a
// value of 0 leaves both unscaled with a limit of 100.
bool _unblocked_at(NET_DOWNLOAD *r) {
  int32 block = r->block_value.load();
  return _raw_percent(r) >= (block != 0 ? 100 * 5 / block : 100);
}

// The reader thread: it prompts the task with a small read, waits for the file size, then loops
// until told to stop. In each round a pending seek goes first, then a fill if the ring is below
// its mark and the file has bytes left, else an idle step that refreshes the figures.
void *reading_proc(void *user) {
  NET_DOWNLOAD *r = static_cast<NET_DOWNLOAD *>(user);
  uint8 *buffer = static_cast<uint8 *>(oxa_malloc(NET_DOWNLOAD_READ_BUFFER));
  // Without a buffer the thread still reaches the end and clears the active flag, so closing and
  // seeking do not wait for ever.
  if (buffer) {
    // The probe's bytes stay in the work buffer: neither ring nor fill position changes, and the
    // first fill reads them again from offset 0.
    ReadDataFromNet(r, 0, buffer, 16, kReadLimitProbe);
    _wait_for_size(r, buffer);
    if (r->read_size.load() <= 0) r->read_size.store(NET_DOWNLOAD_READ_SIZE);
    while (!r->stop.load()) {
      if (r->seek.load(std::memory_order_acquire)) {
        _refill_after_seek(r, buffer);
        continue;
      }
      int64 size = r->file_size.load();
      if (r->fill_pos.load() < size && LoopBufLen(&r->loop) < kAheadBytes) {
        // An abort ends the thread; clearing the active flag then also ends a seek in progress.
        if (r->abort.load()) break;
        _fill(r, buffer, r->no_disk ? NET_DOWNLOAD_SMALL_READ : r->read_size.load(), kReadLimitFill);
        if (r->blocked.load()) {
          _refresh(r);
          if (_unblocked_at(r)) r->blocked.store(0);
        }
        continue;
      }
      bool all_read = r->fill_pos.load() >= size;
      // While bytes are left to fetch, the ring's own level decides. Once the whole file was
      // fetched the ring can't grow any more, so the task manager's percentage is used instead.
      if (r->blocked.load() && ((!all_read && _raw_percent(r) > 99) || (all_read && r->engine_percent.load() >= 100))) {
        r->blocked.store(0);
      }
      if (all_read && r->abort.load()) break;
      oxa_sleep(kIdleUs);
      _refresh(r);
      if (r->bitrate.load() == 0) _fetch_bitrate(r);
    }
  }
  oxa_free(buffer);
  // netdownload_close stops the task and frees the reader only after it sees this 0, so nothing
  // may use the task after it.
  r->active.store(0, std::memory_order_release);
  return nullptr;
}

// Call it only when no thread uses the reader. The ring goes first because its memory is not the
// destructor's to free; a ring that was not set up yet is skipped by ReleaseLoopBuf.
void _free_reader(NET_DOWNLOAD *r) {
  ReleaseLoopBuf(&r->loop);
  r->~NET_DOWNLOAD();
  oxa_free(r);
}

// A descriptor with a task id attaches to that task and keeps the given url as text; one with id 0
// supplies the text itself. Each failure past the allocation frees the reader and returns null.
NET_DOWNLOAD *_open(const char *url, const MEDIA_SOURCE *source, const uint8 *descriptor) {
  if (!url) return nullptr;
  uint32 task = descriptor ? _le32(descriptor + OXA_DOWNLOAD_TASK_ID) : 0;
  char text[NET_DOWNLOAD_URL_MAX];
  const bool text_of_descriptor = descriptor && task == 0;
  if (text_of_descriptor) {
    // The descriptor's text counts to its first NUL within the field.
    const char *field = reinterpret_cast<const char *>(descriptor + OXA_DOWNLOAD_TASK_URL);
    size_t n = strnlen(field, OXA_DOWNLOAD_TASK_URL_BYTES);
    // A descriptor's text is cut to fit, while a given url that is too long is refused below.
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, field, n);
    text[n] = 0;
  } else {
    size_t n = strnlen(url, NET_DOWNLOAD_URL_MAX);
    if (n >= sizeof text) return nullptr;
    memcpy(text, url, n + 1);
  }
  // An empty text is accepted only with a task id, which then identifies the task by itself.
  if (text[0] == 0 && task == 0) return nullptr;
  void *memory = oxa_malloc(sizeof(NET_DOWNLOAD));
  if (!memory) return nullptr;
  memset(memory, 0, sizeof(NET_DOWNLOAD));
  NET_DOWNLOAD *r = new (memory) NET_DOWNLOAD();
  memcpy(r->url, text, sizeof text);
  // A descriptor's own text enters here; a given url comes with its caller's record.
  if (source && !text_of_descriptor) {
    r->source = *source;
  } else {
    media_source_classify(r->url, &r->source);
  }
  r->read_size.store(NET_DOWNLOAD_READ_SIZE);
  r->task_id.store(task);
  if (descriptor) {
    memcpy(r->descriptor, descriptor, OXA_DOWNLOAD_TASK_BYTES);
    r->has_descriptor = 1;
  }
  if (!g_network_usable.load() || !CreateDownloadTask(r)) {
    _free_reader(r);
    return nullptr;
  }
  r->rate.store(0);
  // The ring has to be ready before the thread starts, since the thread uses it without checking.
  if (InitLoopBuf(&r->loop, LOOP_BUF_NET_SIZE) != 0) {
    _free_reader(r);
    return nullptr;
  }
  r->thread = oxa_thread_create(reading_proc, r);
  if (!r->thread) {
    _free_reader(r);
    return nullptr;
  }
  return r;
}

}  // namespace

// Returns 1 in either case. Without a path the network stays marked unusable and every open
// returns null.
int32 netdownload_init(const char *path) {
  if (path) {
    g_network_usable.store(1);
    ecm_set_vod_buffer_size(5120);
  }
  return 1;
}

NET_DOWNLOAD *netdownload_open(const char *url) { return _open(url, nullptr, nullptr); }

NET_DOWNLOAD *netdownload_open_source(const char *url, const MEDIA_SOURCE *source) {
  return _open(url, source, nullptr);
}

NET_DOWNLOAD *netdownload_open_with_user_data(const char *url, const uint8 *descriptor) {
  return _open(url, nullptr, descriptor);
}

// Returns the bytes read, 0 at the end or when no size comes, -1 after an abort, -2 when
// interrupted and -3 when the ring ran short before the end. The abort is tested before the wait
// for the size, the interruption after it.
int32 netdownload_read(uint8 *buffer, int32 *length, NET_DOWNLOAD *r) {
  if (!buffer || !length || !r || !g_network_usable.load()) {
    if (length) *length = 0;
    return 0;
  }
  if (r->abort.load()) {
    *length = 0;
    return -1;
  }
  if (r->file_size.load() == 0 && !_wait_for_size(r)) {
    *length = 0;
    return 0;
  }
  if (r->read_interrupted.load()) {
    *length = 0;
    return -2;
  }
  // The fill position is read first: once it reached the size, every byte is in the ring.
  int64 filled = r->fill_pos.load(std::memory_order_acquire);
  int32 asked = *length;
  int32 got = GetLoopBuf(&r->loop, buffer, asked);
  *length = got;
  // -3 does not mean nothing was read: with 100 asked and 40 in the ring, the 40 bytes are already
  // taken and *length says 40, so the caller has to use them before asking for more.
  if (got < asked && filled < r->file_size.load()) return -3;
  return got;
}

// Hands the move to the reader thread and waits until the ring has been refilled. A position past
// the end becomes the end: 1500 in a file of 1000 gives 1000, which is also the value returned.
int64 netdownload_seek(int64 position, NET_DOWNLOAD *r) {
  if (!g_network_usable.load() || !r) return 0;
  int64 size = r->file_size.load();
  int64 target = position < size ? position : size;
  r->seek_target.store(target);
  r->engine_percent.store(0);
  // Raised after the target is stored, so the reader thread that sees the flag also sees where to
  // go.
  r->seek.store(1, std::memory_order_release);
  r->read_interrupted.store(0);
  // The wait also ends on an abort or when the thread is gone, as neither would lower the flag.
  while (r->seek.load(std::memory_order_acquire) && !r->abort.load() && r->active.load(std::memory_order_acquire)) {
    oxa_sleep(1000);
  }
  return target;
}

// The caller must have no other call on this reader in progress. The thread is told to stop and
// has left its loop before the task is stopped under it; the join follows before the memory is
// freed.
void netdownload_close(NET_DOWNLOAD *r) {
  if (!r) return;
  r->stop.store(1);
  while (r->active.load(std::memory_order_acquire)) oxa_sleep(kIdleUs);
  ecm_stop_vod_task(r->task_id.load());
  ecm_clear_vod_cache();
  oxa_thread_join(r->thread, nullptr);
  ecm_reporter_mobile_user_action_to_file(1, 2, nullptr, 0);
  _free_reader(r);
}

int64 netdownload_get_file_size(NET_DOWNLOAD *r) {
  int64 size = r ? r->file_size.load() : 0;
  // An unknown size, or a null reader, is reported as 1, so callers do not see a length of 0.
  return size != 0 ? size : 1;
}

int32 netdownload_get_rate(NET_DOWNLOAD *r) {
  if (!r) return 0;
  ECM_RUNNING_STATUS status;
  memset(&status, 0, sizeof status);
  if (ecm_get_task_running_status(r->task_id.load(), &status) == 0) {
    r->rate.store(static_cast<int32>(status._dl_speed / 128));
  }
  // When the status query fails, the last rate obtained is returned.
  return r->rate.load();
}

int32 netdownload_get_buffered_percents(NET_DOWNLOAD *r) {
  if (!r) return 0;
  // Once the whole file is in the ring nothing more can come: media shorter than five seconds
  // of bytes would otherwise wait for ever.
  int64 size = r->file_size.load();
  if (size > 0 && r->fill_pos.load(std::memory_order_acquire) >= size) return 100;
  int64 p = _raw_percent(r);
  return static_cast<int32>(p > 100 ? 100 : p);
}

// Sets the count of newly arrived bytes to 0. The percentage does not fall below what the unread
// bytes alone give, since _raw_percent takes the larger of the two.
void netdownload_reset_buffered_buffer_pos(NET_DOWNLOAD *r) {
  if (r) r->buffered_ref.store(r->loop.write.load(std::memory_order_acquire));
}

// Nothing lowers this flag again: from here on reads return -1, and the reader is good only for
// closing.
void netdownload_io_interrupt_all(NET_DOWNLOAD *r) {
  if (r) r->abort.store(1);
}

// Unlike an abort this can be undone, by netdownload_io_resume_read or by a seek; meanwhile reads
// return -2 and the thread keeps filling the ring.
void netdownload_io_interrupt_read(NET_DOWNLOAD *r) {
  if (r && r->task_id.load() != 0) r->read_interrupted.store(1);
}

void netdownload_io_resume_read(NET_DOWNLOAD *r) {
  if (!r || r->task_id.load() == 0) return;
  r->read_interrupted.store(0);
  r->blocked.store(0);
}

void netdownload_do_block(NET_DOWNLOAD *r, int32 value) {
  // A block already in force keeps its value; a new one is accepted once the old has been lifted.
  if (!r || r->blocked.load()) return;
  // Stored before the flag, so the reader thread that sees the block judges it by the new value.
  r->block_value.store(value);
  r->blocked.store(1);
}

int64 netdownload_havedownloaded_file_offset(NET_DOWNLOAD *r) { return r ? r->downloaded_end.load() : 0; }

// The offset of the next byte the player will get: filled up to 5000 with 1200 bytes unread, it is
// 3800.
int64 netdownload_get_file_read_pos(NET_DOWNLOAD *r) {
  if (!r) return 0;
  int32 unread = LoopBufLen(&r->loop);
  return r->fill_pos.load(std::memory_order_acquire) - unread;
}

int32 netdownload_get_movie_bitrate(NET_DOWNLOAD *r) { return r ? r->bitrate.load() : 0; }

int32 netdownload_set_real_read_size(NET_DOWNLOAD *r, int32 bytes) {
  if (!r) return 0;
  r->read_size.store(bytes);
  return bytes;
}

int32 netdownload_is_download_finished(NET_DOWNLOAD *r) {
  if (!r) return 0;
  ECM_RUNNING_STATUS status;
  // Zeroed first, so that a failed query leaves a file size of 0 and counts as not finished.
  memset(&status, 0, sizeof status);
  ecm_get_task_running_status(r->task_id.load(), &status);
  int32 finished = status._file_size != 0 && status._downloaded_size >= status._file_size ? 1 : 0;
  r->finished.store(finished);
  return finished;
}

int32 netdownload_report_user_data(NET_DOWNLOAD *r, const void *record, int32 length) {
  // ecm_vod_report is given no length, so a record of fewer than 72 bytes has to be refused here.
  if (!r || !record || length < 72) return 0;
  return ecm_vod_report(r->task_id.load(), record) == 0 ? 1 : 0;
}

void netdownload_set_download_interrupted_callback(NET_DOWNLOAD_INTERRUPTED_FUNC callback, int32 value) {
  // The value goes in before the callback, because _task_failed loads the callback first and then
  // passes on the value it finds.
  g_interrupted_value.store(value);
  g_interrupted.store(callback);
}

void netdownload_set_transloading_callback(NET_DOWNLOAD_TRANSLOADING_FUNC callback, void *user) {
  // Same order as above: a scan that sees the new callback also finds its user pointer.
  g_transloading_user.store(user);
  g_transloading.store(callback);
}

const char *netdownload_get_url(NET_DOWNLOAD *r) { return r ? r->url : nullptr; }
uint32 netdownload_get_task_id(NET_DOWNLOAD *r) { return r ? r->task_id.load() : 0; }

// One flag for all readers: while it is set, every wait for a file size gives up, so it has to be
// set back to 0 before a later open can wait.
void netdownload_set_file_size_interrupt(int32 flag) { g_need_interupt_get_filesize_loop.store(flag); }
int32 netdownload_get_file_size_interrupt() { return g_need_interupt_get_filesize_loop.load(); }
