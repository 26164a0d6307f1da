// The demultiplexer's input calls: each open input is a network reader for a network source, a
// stream FFmpeg's own protocol reads for an rtmp address, or a plain file otherwise, kept in a
// list the engine looks up by URL.
#include "player/input/io_proxy.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "player/base/oxa_base.h"
#include "player/input/net_download.h"

namespace {

// Puts one set of calls over three kinds of input: opening classifies the URL, attaches a reader,
// an FFmpeg stream or a file to a handle, and appends it to a global list. Later calls take that
// handle and branch on what it holds. Reports from readers travel the other way: forwarders look
// up the handle of the reader before calling the engine's global callbacks. Interruption reaches a
// blocked call through flags on the handle or a query asked by URL. A separate token table lets a
// URL carry a reference to a binary descriptor.
constexpr int32 kKind = 3;
constexpr int32 kRetryUs = 100000;
// Counts the terminator, so the longest URL accepted has 1023 characters.
constexpr int32 kUrlMax = 1024;

// An opened handle has exactly one of file, reader and stream set. is_network is 1 for a stream as
// well, although its reader is null, so stream has to be tested before is_network leads to the
// reader.
struct IO_HANDLE {
  IO_HANDLE *next;  // the handle list, in opening order
  char url[kUrlMax];
  int8 is_network;
  FILE *file;
  int32 kind;
  NET_DOWNLOAD *reader;
  AVIOContext *stream;  // an rtmp address: FFmpeg's protocol, not the engine, fetches it
  // Goes one way: io_interrupt_all sets it and io_resume_read leaves it set.
  std::atomic<int32> stream_abort;
  std::atomic<int32> blocked;
  std::atomic<OXA_IO_BLOCKED_FUNC> blocked_start;
  std::atomic<void *> blocked_start_user;
  std::atomic<void (*)(void *)> blocked_end;
  std::atomic<void *> blocked_end_user;
  // Result of the latest network or stream read; reads from a plain file don't touch it.
  std::atomic<int32> last_result;
};

// Opens append on the control thread while queries on the caller's thread look up by URL.
std::mutex g_list_lock;
IO_HANDLE *g_list = nullptr;
// Held by a network open until its handle is listed: the reader's thread starts within the open
// and may report from its first reads, which must find the handle.
std::mutex g_opening;

std::atomic<OXA_IO_INTERRUPTED_FUNC> g_interrupted{nullptr};
std::atomic<OXA_IO_TRANSLOADING_FUNC> g_transloading{nullptr};
std::atomic<OXA_IO_INTERRUPT_QUERY> g_interrupt_query{nullptr};

// Descriptors reachable from packed URLs, by token: a URL number never becomes an address.
std::mutex g_packed_lock;
// Holds the caller's pointers, not copies. A descriptor must stay alive until
// io_unregister_user_data drops it.
std::map<uint64, const uint8 *> g_packed;

IO_HANDLE *_io(void *handle) { return static_cast<IO_HANDLE *>(handle); }
// Null for a null handle, a plain file and an rtmp stream alike.
NET_DOWNLOAD *_reader(void *handle) {
  IO_HANDLE *h = _io(handle);
  return h && h->is_network ? h->reader : nullptr;
}

// Reads 1..max_digits decimal digits; false on anything else or on overflow.
bool _number(const char **p, uint64 *out, int32 max_digits) {
  const char *s = *p;
  uint64 v = 0;
  int32 n = 0;
  while (*s >= '0' && *s <= '9') {
    if (++n > max_digits) return false;
    uint64 d = static_cast<uint64>(*s - '0');
    // Tests before multiplying, so v cannot wrap. With v = 1844674407370955161 a next digit 5
    // gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    s++;
  }
  if (n == 0) return false;
  *p = s;
  *out = v;
  return true;
}

// The descriptor a packed URL names, copied, and the text after its two numbers.
bool _unpack(const char *url, const MEDIA_SOURCE *source, uint8 *descriptor, const char **text) {
  // Reads what io_pack_user_data_to_url writes after the marker: token, "l/", length, "/", text.
  // *text points into url and lives as long as it does.
  const char *p = media_source_body(source, url);
  uint64 token = 0, length = 0;
  // The tests run left to right and stop at the first mismatch, so a URL that ends early is not
  // read past its terminator. Twenty digits are enough for the largest 64-bit token.
  if (!_number(&p, &token, 20) || *p++ != 'l' || *p++ != '/') return false;
  if (!_number(&p, &length, 10) || *p++ != '/') return false;
  if (length != static_cast<uint64>(OXA_DOWNLOAD_TASK_BYTES)) return false;
  std::lock_guard<std::mutex> guard(g_packed_lock);
  auto it = g_packed.find(token);
  if (it == g_packed.end()) return false;
  // Copied under the lock, so an unregister on another thread has to wait and the descriptor
  // cannot go away halfway through.
  memcpy(descriptor, it->second, OXA_DOWNLOAD_TASK_BYTES);
  *text = p;
  return true;
}

// The caller must hold g_packed_lock until it has inserted the token, or two threads could pick
// the same one. Zero is not handed out, and a failed or short getrandom is tried again.
uint64 _new_token() {
  for (;;) {
    uint64 token = 0;
    if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) continue;
    if (token != 0 && g_packed.find(token) == g_packed.end()) return token;
  }
}

// The handle was constructed inside oxa_malloc memory, so it is destroyed and freed in two steps;
// delete would not match. A listed handle must be unlinked first.
void _free_handle(IO_HANDLE *h) {
  h->~IO_HANDLE();
  oxa_free(h);
}

// The listed handle of a reader; null when none.
IO_HANDLE *_handle_of(NET_DOWNLOAD *reader) {
  std::lock_guard<std::mutex> guard(g_list_lock);
  for (IO_HANDLE *h = g_list; h; h = h->next) {
    if (h->is_network && h->reader == reader) return h;
  }
  return nullptr;
}

// The listed handle of a reader, once the opens in progress are through.
IO_HANDLE *_opened_handle_of(NET_DOWNLOAD *reader) {
  // Waits for a network open in progress to list its handle. It must not run on the thread doing
  // that open, as the mutex is not recursive. g_opening is taken before g_list_lock, the same
  // order as in io_open_source.
  std::lock_guard<std::mutex> opened(g_opening);
  return _handle_of(reader);
}

void _interrupted_forwarder(NET_DOWNLOAD *reader, int32 value) {
  IO_HANDLE *h = _opened_handle_of(reader);
  OXA_IO_INTERRUPTED_FUNC cb = g_interrupted.load();
  // Both locks are released by now, so the callback may look up handles itself. A report for a
  // reader without a listed handle is dropped.
  if (h && cb) cb(h, value);
}

void _transloading_forwarder(NET_DOWNLOAD *reader, int32 code, void *user) {
  IO_HANDLE *h = _opened_handle_of(reader);
  OXA_IO_TRANSLOADING_FUNC cb = g_transloading.load();
  if (h && cb) cb(h, code, user);
}

// A live stream's protocol waits on its socket; it gives up once its object closes or a read is
// aborted.
int _stream_interrupted(void *opaque) {
  // FFmpeg polls this while it waits, and a nonzero answer ends the wait. It already runs during
  // avio_open2, so the handle's URL must be filled in before the open.
  IO_HANDLE *h = static_cast<IO_HANDLE *>(opaque);
  return h->stream_abort.load() != 0 || io_interrupt_asked(h->url) == 1;
}

// Only rtmp comes as bytes FFmpeg can hand over: rtsp is a session of its own and "mms" names no
// protocol there, so those open nothing.
bool _open_stream(IO_HANDLE *h, const char *url) {
  if (strncmp(url, "rtmp://", 7) != 0) return false;
  // FFmpeg keeps the handle's address for its callback, so the handle must stay in place until the
  // stream is closed.
  AVIOInterruptCB interrupt{_stream_interrupted, h};
  AVDictionary *options = nullptr;
  // rtmp opens a tcp connection underneath, and FFmpeg refuses a nested protocol that is missing
  // from this list.
  av_dict_set(&options, "protocol_whitelist", "rtmp,tcp", 0);
  const int r = avio_open2(&h->stream, url, AVIO_FLAG_READ, &interrupt, &options);
  av_dict_free(&options);
  return r >= 0;
}

int32 _stream_read(IO_HANDLE *h, uint8 *buffer, int32 size) {
  // Returns what has arrived instead of waiting for a full buffer. Zero or an error becomes -2
  // when the read was interrupted and -1 otherwise, so the end of the stream is -1 too.
  const int r = avio_read_partial(h->stream, buffer, size);
  if (r > 0) return r;
  return h->stream_abort.load() != 0 || io_interrupt_asked(h->url) == 1 ? -2 : -1;
}

}  // namespace

int32 io_init(const char *path) { return netdownload_init(path); }

void *io_open(const char *url) {
  MEDIA_SOURCE source;
  media_source_classify(url, &source);
  return io_open_source(url, &source);
}

void *io_open_source(const char *url, const MEDIA_SOURCE *source) {
  // A URL that is too long is refused, not cut, because get_io_handle compares the whole text.
  if (!url || !source || strnlen(url, kUrlMax) >= static_cast<size_t>(kUrlMax)) return nullptr;
  void *memory = oxa_malloc(sizeof(IO_HANDLE));
  if (!memory) return nullptr;
  memset(memory, 0, sizeof(IO_HANDLE));
  IO_HANDLE *h = new (memory) IO_HANDLE();
  h->kind = kKind;
  snprintf(h->url, sizeof h->url, "%s", url);
  // Stays unlocked for plain files, which have no reader that could report. For a network input it
  // is held until the function returns, past the listing, so network opens run one at a time.
  std::unique_lock<std::mutex> opening(g_opening, std::defer_lock);
  if (media_source_is_network(source)) {
    opening.lock();
    h->is_network = 1;
    if (source->kind == MEDIA_SOURCE_STREAM) {
      if (!_open_stream(h, url)) {
        _free_handle(h);
        return nullptr;
      }
    } else if (source->kind == MEDIA_SOURCE_VOD_TASK) {
      uint8 descriptor[OXA_DOWNLOAD_TASK_BYTES];
      const char *text = nullptr;
      // A failed unpack leaves reader null, and the check below turns that into a failed open.
      if (_unpack(url, source, descriptor, &text)) h->reader = netdownload_open_with_user_data(text, descriptor);
    } else {
      h->reader = netdownload_open_source(url, source);
    }
    if (!h->reader && !h->stream) {
      _free_handle(h);
      return nullptr;
    }
    // An interrupt asked for during the open could not find this handle by URL, so it is applied
    // now. The handle is still returned.
    if (io_interrupt_asked(url) == 1) io_interrupt_all(h);
  } else {
    h->file = fopen(media_source_body(source, url), "rbe");
    if (!h->file) {
      _free_handle(h);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> guard(g_list_lock);
  // Walks the links themselves, so an empty list needs no special case. Appending makes the oldest
  // handle win when one URL is open twice.
  IO_HANDLE **tail = &g_list;
  while (*tail) tail = &(*tail)->next;
  *tail = h;
  return h;
}

void io_close(void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return;
  // The input is closed while the handle is still listed, so a report arriving meanwhile can find
  // it. Unlinking comes next and freeing last. No other thread may still use the handle.
  if (h->stream) {
    avio_closep(&h->stream);
  } else if (h->is_network) {
    netdownload_close(h->reader);
  } else if (h->file) {
    fclose(h->file);
  }
  {
    std::lock_guard<std::mutex> guard(g_list_lock);
    for (IO_HANDLE **p = &g_list; *p; p = &(*p)->next) {
      if (*p == h) {
        *p = h->next;
        break;
      }
    }
  }
  _free_handle(h);
}

// Returns the bytes read, or -1 or -2 from a stream or reader. Bad arguments, a plain file at its
// end and a file read error give 0.
int32 io_read(uint8 *buffer, int32 size, void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h || !buffer || size <= 0) return 0;
  if (!h->is_network) return h->file ? static_cast<int32>(fread(buffer, 1, static_cast<size_t>(size), h->file)) : 0;
  if (h->stream) {
    const int32 r = _stream_read(h, buffer, size);
    h->last_result.store(r < 0 ? r : 0);
    return r;
  }
  int32 total = 0;
  int32 length = size;
  int32 result = netdownload_read(buffer, &length, h->reader);
  // -3 means the reader has to wait; length then holds what it did deliver. For 1000 bytes, a
  // first round with 300 leads to a request for 700 at buffer + 300. The loop ends with the first
  // other result.
  while (result == -3) {
    total += length;
    if (OXA_IO_BLOCKED_FUNC start = h->blocked_start.load()) {
      // Set before the callback, so an io_resume_read made inside it clears the flag and is not
      // overwritten. The callback runs on the reading thread, once per waiting round.
      h->blocked.store(1);
      start(h, static_cast<int32 *>(h->blocked_start_user.load()));
    }
    if (io_interrupt_asked(h->url) == 1) {
      // An interrupted read skips the pause and asks the reader again at once.
      netdownload_io_interrupt_all(h->reader);
    } else {
      oxa_sleep(kRetryUs);
    }
    length = size - total;
    result = netdownload_read(buffer + total, &length, h->reader);
  }
  h->last_result.store(result);
  // An error code replaces the byte count, even when earlier rounds had filled part of the buffer.
  if (result == -1 || result == -2) return result;
  return total + length;
}

int64 io_seek(int64 position, void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return 0;
  if (h->stream) return avio_tell(h->stream) == position ? position : -1;  // a live stream goes one way
  if (h->is_network) return netdownload_seek(position, h->reader);
  if (!h->file) return 0;
  fseeko(h->file, position, SEEK_SET);
  return position;
}

// The lock covers the search alone, not the handle returned: the pointer is valid until io_close
// frees it.
void *get_io_handle(const char *url) {
  if (!url) return nullptr;
  std::lock_guard<std::mutex> guard(g_list_lock);
  for (IO_HANDLE *h = g_list; h; h = h->next) {
    if (strcmp(h->url, url) == 0) return h;
  }
  return nullptr;
}

int32 get_io_read_result(void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return 0;
  int32 r = h->last_result.load();
  // Other results, such as the count of a good read, are reported as 0. A plain file therefore
  // gives 0 here.
  return r == -1 || r == -2 ? r : 0;
}

void io_interrupt_all(void *handle) {
  // Ends a stream's wait through _stream_interrupted. For other inputs the flag has no effect, and
  // a network reader is stopped by the call below.
  if (IO_HANDLE *h = _io(handle)) h->stream_abort.store(1);
  netdownload_io_interrupt_all(_reader(handle));
}
void io_interrupt_read(void *handle) { netdownload_io_interrupt_read(_reader(handle)); }

void io_resume_read(void *handle) {
  netdownload_io_resume_read(_reader(handle));
  if (IO_HANDLE *h = _io(handle)) h->blocked.store(0);
}

void io_do_block(void *handle, int32 value) { netdownload_do_block(_reader(handle), value); }

int32 io_set_real_read_size(void *handle, int32 bytes) {
  NET_DOWNLOAD *r = _reader(handle);
  return r ? netdownload_set_real_read_size(r, bytes) : 0;
}

int64 io_get_length(void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return 0;
  if (h->stream) return -1;  // a live stream has no length
  if (h->is_network) return netdownload_get_file_size(h->reader);
  if (!h->file) return 0;
  // Measures by moving the file's own position to the end and back, so it must not run alongside
  // an io_read of the same handle.
  off_t at = ftello(h->file);
  fseeko(h->file, 0, SEEK_END);
  off_t length = ftello(h->file);
  fseeko(h->file, at, SEEK_SET);
  return length;
}

int32 io_get_rate(void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return 0;
  return h->is_network ? netdownload_get_rate(h->reader) : 0x4000;
}

int32 io_get_buffered_percents(void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return 0;
  // FFmpeg's protocol keeps no buffer of its own to wait for.
  return h->is_network && !h->stream ? netdownload_get_buffered_percents(h->reader) : 100;
}

void io_reset_buffered_buffer_pos(void *handle) { netdownload_reset_buffered_buffer_pos(_reader(handle)); }

int64 io_get_havedownloaded_file_offset(void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return 0;
  // A local file counts as fully downloaded, so the offset is its length.
  return h->is_network ? netdownload_havedownloaded_file_offset(h->reader) : io_get_length(h);
}

int64 io_get_file_read_pos(void *handle) {
  IO_HANDLE *h = _io(handle);
  if (!h) return 0;
  if (h->is_network) return netdownload_get_file_read_pos(h->reader);
  return h->file ? ftello(h->file) : 0;
}

int32 io_get_movie_bitrate(void *handle) { return netdownload_get_movie_bitrate(_reader(handle)); }

int32 io_is_download_finished(void *handle) {
  NET_DOWNLOAD *r = _reader(handle);
  // Without a reader there is nothing left to fetch, so files, streams and a null handle count as
  // finished.
  return r ? netdownload_is_download_finished(r) : 1;
}

int32 io_report_user_data(void *handle, const void *record, int32 length) {
  NET_DOWNLOAD *r = _reader(handle);
  return r ? netdownload_report_user_data(r, record, length) : 1;
}

void set_io_blocked_start_func(void *handle, OXA_IO_BLOCKED_FUNC func, void *user) {
  IO_HANDLE *h = _io(handle);
  if (!h) return;
  // Stored before the function: io_read loads the function first, so once it sees the new one it
  // also sees its user pointer.
  h->blocked_start_user.store(user);
  h->blocked_start.store(func);
}

void set_io_blocked_end_func(void *handle, void (*func)(void *handle), void *user) {
  IO_HANDLE *h = _io(handle);
  if (!h) return;
  h->blocked_end_user.store(user);
  h->blocked_end.store(func);
}

void io_set_download_interrupted_callback(OXA_IO_INTERRUPTED_FUNC callback, int32 value) {
  // In place before the forwarder is registered, so a report that comes at once finds it.
  g_interrupted.store(callback);
  netdownload_set_download_interrupted_callback(_interrupted_forwarder, value);
}

void io_set_transloading_callback(OXA_IO_TRANSLOADING_FUNC callback, void *user) {
  g_transloading.store(callback);
  netdownload_set_transloading_callback(_transloading_forwarder, user);
}

void io_set_interrupt_query(OXA_IO_INTERRUPT_QUERY query) { g_interrupt_query.store(query); }

// Takes a URL instead of a handle so that it can be asked during an open, before the handle is
// listed. Callers act on 1 alone; without a query the answer is 0.
int32 io_interrupt_asked(const char *url) {
  OXA_IO_INTERRUPT_QUERY query = g_interrupt_query.load();
  return query ? query(url) : 0;
}
void io_set_file_size_interrupt(int32 flag) { netdownload_set_file_size_interrupt(flag); }
int32 io_get_file_size_interrupt() { return netdownload_get_file_size_interrupt(); }

// Rewrites the URL in place: "movie" becomes the marker, then for token 42 "42l/", the length,
// "/movie". Returns 1, or 0 with the buffer unchanged.
int32 io_pack_user_data_to_url(char *buffer, int32 size, const uint8 *descriptor, int32 length) {
  if (!buffer || size <= 0 || !descriptor || length != OXA_DOWNLOAD_TASK_BYTES) return 0;
  size_t old = strnlen(buffer, static_cast<size_t>(size));
  if (old >= static_cast<size_t>(size)) return 0;
  // An upper bound: the unexpanded format plus 64 bytes leaves room for a 20-digit token, the
  // length and the terminator.
  size_t need = old + strlen(OXA_IO_MARKER_PREFIX "%llul/%d/%s") + 64;
  if (static_cast<size_t>(size) < need) return 0;
  // The old text is copied out because snprintf must not read from the buffer it writes.
  std::string text(buffer, old);
  uint64 token;
  {
    std::lock_guard<std::mutex> guard(g_packed_lock);
    token = _new_token();
    g_packed[token] = descriptor;
  }
  snprintf(buffer, static_cast<size_t>(size), OXA_IO_MARKER_PREFIX "%llul/%d/%s",
           static_cast<unsigned long long>(token), length, text.c_str());
  return 1;
}

// Matches by address and removes each token of the descriptor, as it may have been packed more
// than once. URLs with those tokens no longer open. Once this returns the caller may free the
// descriptor, since _unpack copies it under the same lock.
void io_unregister_user_data(const uint8 *descriptor) {
  std::lock_guard<std::mutex> guard(g_packed_lock);
  for (auto it = g_packed.begin(); it != g_packed.end();) {
    it = it->second == descriptor ? g_packed.erase(it) : std::next(it);
  }
}
