// The torrent reader. Values are read through one window over the file; only the keys the seed
// information needs are kept, everything else is passed over (and hashed while inside "info").
#include "taskman/runtime/em_torrent_parser.h"

#include <atomic>
#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/text/sd_encoding.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"

// Turns a torrent on disk into seed information by parsing the file twice. The first pass counts
// the file dictionaries and yields the title; the second, with item slots allocated and the title
// known, hashes "info" and hands each file dictionary to a handler that fills one slot. Both
// passes run the same recursive reader, where _fill brings bytes in, _consume moves past them and
// _read_value picks a branch by the next byte. A parser is created, given a file, configured and
// then run; SeedBuild carries the running totals from one handler call to the next.
struct tagEM_BC_PARSER {
  char *_window;
  uint32 _window_size;
  uint64 _window_file_end;  // file offset just past the window's bytes
  uint32 _window_len;       // bytes in the window
  uint32 _pos;              // next unparsed byte in the window
  int32 _fd;
  uint64 _file_size;
  SHA1_CTX _sha1;
  BOOL _has_sha1;
  BOOL _in_info;
  BOOL _pre_parse;
  BOOL _keep_pieces;
  uint32 _file_count;
  uint32 _depth;
  em_bc_file_dict_handler _handler;
  void *_user_data;
  void *_items;
};

namespace {

// Gates em_tp_get_seed_info; atomic, like the default mode below, so a change made on another
// thread is seen whole.
std::atomic<int32> g_started{0};
std::atomic<uint32> g_default_mode{1};

// Matched at every nesting level, but a value is kept only if its parent is kept too. A key such
// as "announce" is therefore passed over with its whole subtree and costs no memory beyond the key
// itself.
const char *const kKeptKeys[] = {"info", "name", "name.utf-8", "encoding", "codepage", "piece length",
                                 "length", "files", "path", "path.utf-8"};

// Compares length first and then bytes, so a key with an inner NUL or a longer key with the same
// beginning does not match.
bool _key_is(const EM_BC_VALUE *key, const char *name) {
  size_t n = strlen(name);
  return key != nullptr && key->_str != nullptr && key->_str_len == n && memcmp(key->_str, name, n) == 0;
}

bool _kept_key(const EM_BC_VALUE *key) {
  for (const char *k : kKeptKeys) {
    if (_key_is(key, k)) return true;
  }
  return false;
}

// Counts the unparsed bytes of the whole file, not just of the window. With a file of 5000 bytes,
// a full first window of 1024 and _pos at 100, 924 bytes are unread in the window, so the result
// is 5000 - (1024 - 924) = 4900.
uint64 _left(const EM_BC_PARSER *p) {
  return p->_file_size - (p->_window_file_end - (p->_window_len - p->_pos));
}

// Keeps at least want unparsed bytes in the window while the file has them.
int32 _fill(EM_BC_PARSER *p, uint32 want) {
  // Success does not promise want bytes: near the end of the file fewer may remain, even none, so
  // callers compare _pos with _window_len afterwards.
  if (p->_window_len - p->_pos >= want || p->_window_file_end >= p->_file_size) return SUCCESS;
  uint32 rest = p->_window_len - p->_pos;
  // The unread tail moves to the front before reading, since a number must lie in one piece in the
  // window. With _pos at 1010 of 1024, 14 bytes move and up to 1010 new ones follow them. The
  // regions can overlap, hence memmove.
  memmove(p->_window, p->_window + p->_pos, rest);
  p->_pos = 0;
  p->_window_len = rest;
  uint64 room = p->_window_size - rest;
  uint64 more = p->_file_size - p->_window_file_end;
  uint32 n = static_cast<uint32>(more < room ? more : room);
  uint32 got = 0;
  // n never reaches past the known file size, so a short read means failure and not a normal end
  // of file.
  if (sd_pread(p->_fd, p->_window + rest, n, p->_window_file_end, &got) != SUCCESS || got != n) return EM_TP_READ_FAILED;
  p->_window_len += n;
  p->_window_file_end += n;
  return SUCCESS;
}

// The parser moves forward over file bytes only through here. Changing _pos directly inside "info"
// would leave bytes out of the hash. n must not exceed the unread bytes in the window.
void _consume(EM_BC_PARSER *p, uint32 n) {
  if (p->_in_info && p->_has_sha1) sha1_update(&p->_sha1, p->_window + p->_pos, n);
  p->_pos += n;
}

// The node comes zeroed, so its links, key and string are null and a half-built value can be
// passed to em_bc_value_free.
int32 _new_value(uint32 type, EM_BC_VALUE **out) {
  int32 ret = sd_calloc(sizeof(EM_BC_VALUE), reinterpret_cast<void **>(out));
  if (ret != SUCCESS) return ret;
  (*out)->_type = type;
  return SUCCESS;
}

// Digits up to the terminator, all within the window: a 64-bit value at most.
int32 _number(EM_BC_PARSER *p, char end, uint64 *value, uint32 *digits) {
  // Works on a local index and leaves _pos alone; the caller consumes digits + 1 to pass the
  // terminator as well. An empty number succeeds with zero digits, so callers test for that.
  uint32 i = p->_pos;
  uint64 v = 0;
  while (i < p->_window_len && p->_window[i] != end) {
    char c = p->_window[i];
    // The terminator tells the two uses apart: 'e' closes an integer value, ':' closes a string
    // length, and each has its own error code. A minus sign is not a digit, so negative integers
    // are refused here.
    if (c < '0' || c > '9') return end == 'e' ? EM_TP_BAD_NUMBER : EM_TP_BAD_TORRENT;
    uint64 d = uint64(c - '0');
    // Tests before multiplying, so v cannot wrap. With v = 1844674407370955161, the digit 5 gives
    // exactly UINT64_MAX and passes; for the digit 6 the limit drops to 1844674407370955160 and
    // the number is refused.
    if (v > (UINT64_MAX - d) / 10) return end == 'e' ? EM_TP_BAD_NUMBER : EM_TP_BAD_TORRENT;
    v = v * 10 + d;
    ++i;
  }
  if (i >= p->_window_len) return EM_TP_BAD_TORRENT;
  *digits = i - p->_pos;
  *value = v;
  return SUCCESS;
}

// Declared early because containers and values read each other recursively.
int32 _read_value(EM_BC_PARSER *p, bool keep, bool in_files, EM_BC_VALUE **out);

// Expects the length digits to be in the window already, which the callers ensure with _fill. With
// keep false the bytes are still consumed, and hashed where needed, but *out becomes null.
int32 _read_string(EM_BC_PARSER *p, bool keep, EM_BC_VALUE **out) {
  uint64 len = 0;
  uint32 digits = 0;
  int32 ret = _number(p, ':', &len, &digits);
  if (ret != SUCCESS) return ret;
  if (digits == 0) return EM_TP_BAD_TORRENT;
  _consume(p, digits + 1);
  // A claimed length is believed only as far as the file can hold it.
  if (len > 0xFFFFFFFFull || len > _left(p)) return EM_TP_BAD_TORRENT;
  EM_BC_VALUE *v = nullptr;
  char *buf = nullptr;
  if (keep) {
    ret = _new_value(EM_BC_STR, &v);
    // The length check above comes before this allocation, so a tiny file claiming a huge string
    // cannot make it reserve the memory. The extra byte holds the terminator.
    if (ret == SUCCESS) ret = sd_malloc(static_cast<uint32>(len) + 1, reinterpret_cast<void **>(&buf));
    if (ret != SUCCESS) {
      em_bc_value_free(v);
      return ret;
    }
  }
  uint64 done = 0;
  while (done < len) {
    // Asks for a full window each round, so a string longer than the window is copied piece by
    // piece.
    ret = _fill(p, p->_window_size);
    if (ret != SUCCESS) break;
    uint32 avail = p->_window_len - p->_pos;
    uint32 n = static_cast<uint32>(len - done < avail ? len - done : avail);
    // Without this exit the loop would spin forever once the window has no more bytes to give.
    if (n == 0) {
      ret = EM_TP_BAD_TORRENT;
      break;
    }
    if (buf != nullptr) memcpy(buf + done, p->_window + p->_pos, n);
    _consume(p, n);
    done += n;
  }
  if (ret != SUCCESS) {
    sd_free(buf);
    em_bc_value_free(v);
    return ret;
  }
  if (v != nullptr) {
    buf[len] = '\0';
    v->_str = buf;
    v->_str_len = static_cast<uint32>(len);
  }
  *out = v;
  return SUCCESS;
}

// The tail pointer keeps arrival order without walking the list on each insert. A duplicate key is
// appended like any other.
void _append(EM_BC_VALUE *container, EM_BC_VALUE **tail, EM_BC_VALUE *v) {
  if (*tail == nullptr) container->_first = v;
  else (*tail)->_next = v;
  *tail = v;
}

int32 _read_container(EM_BC_PARSER *p, bool keep, bool is_dict, bool in_files, EM_BC_VALUE **out) {
  // Bounds the recursion, and with it the stack used both here and in em_bc_value_free. The
  // outermost container has depth 1.
  if (++p->_depth > EM_BC_MAX_DEPTH) return EM_TP_BAD_TORRENT;
  _consume(p, 1);
  EM_BC_VALUE *c = nullptr;
  int32 ret = keep ? _new_value(is_dict ? EM_BC_DICT : EM_BC_LIST, &c) : SUCCESS;
  EM_BC_VALUE *tail = nullptr;
  bool file_dict = false;
  while (ret == SUCCESS) {
    // 32 bytes hold the longest 64-bit number, 20 digits, with its leading and closing characters.
    ret = _fill(p, 32);
    if (ret != SUCCESS) break;
    if (p->_pos >= p->_window_len) {
      ret = EM_TP_BAD_TORRENT;
      break;
    }
    if (p->_window[p->_pos] == 'e') {
      _consume(p, 1);
      break;
    }
    if (!is_dict) {
      EM_BC_VALUE *item = nullptr;
      // Passes false for in_files, so only direct items of the "files" list count as files, not
      // dictionaries nested deeper.
      ret = _read_value(p, keep, false, &item);
      if (ret != SUCCESS) break;
      // A file dictionary of "files" goes to the handler and is dropped at once.
      if (item != nullptr && in_files && item->_type == EM_BC_DICT && item->_is_file) {
        // Counted in both passes, while the handler runs only in the full one; the first count can
        // therefore size the array the second pass fills.
        ++p->_file_count;
        if (p->_handler != nullptr && !p->_pre_parse) ret = p->_handler(p, item, p->_user_data, p->_items);
        em_bc_value_free(item);
        continue;
      }
      // An item is non-null only when keep is set, and then c exists too, so _append never gets a
      // null container.
      if (item != nullptr) _append(c, &tail, item);
      continue;
    }
    char k = p->_window[p->_pos];
    if (k < '0' || k > '9') {
      ret = EM_TP_BAD_TORRENT;
      break;
    }
    EM_BC_VALUE *key = nullptr;
    // Keys are always kept, even in a container being passed over, because their text decides how
    // the value is treated.
    ret = _read_string(p, true, &key);
    if (ret != SUCCESS) break;
    // Only an "info" key of the outermost dictionary starts hashing; one nested deeper is ordinary
    // data.
    bool is_info = _key_is(key, "info") && p->_depth == 1;
    bool keep_value = keep && _kept_key(key);
    if (_key_is(key, "pieces") && p->_keep_pieces && keep) keep_value = true;
    if (_key_is(key, "length")) file_dict = true;
    bool files = _key_is(key, "files") && keep_value;
    BOOL was_in_info = p->_in_info;
    // Set after the key has been consumed and restored right after the value, so the hash covers
    // the value from its opening 'd' to its closing 'e' but not the "4:info" before it.
    if (is_info) p->_in_info = TRUE;
    EM_BC_VALUE *value = nullptr;
    ret = _read_value(p, keep_value, files, &value);
    if (is_info) p->_in_info = was_in_info;
    // Covers a failure as well as a value passed over. On failure the loop condition ends the loop
    // after the cleanup.
    if (ret != SUCCESS || value == nullptr) {
      em_bc_value_free(key);
      em_bc_value_free(value);
      continue;
    }
    value->_key = key;
    _append(c, &tail, value);
  }
  --p->_depth;
  if (ret != SUCCESS) {
    // Frees the children appended so far along with the container.
    em_bc_value_free(c);
    return ret;
  }
  if (c != nullptr) c->_is_file = file_dict ? 1 : 0;
  *out = c;
  return SUCCESS;
}

int32 _read_value(EM_BC_PARSER *p, bool keep, bool in_files, EM_BC_VALUE **out) {
  *out = nullptr;
  int32 ret = _fill(p, 32);
  if (ret != SUCCESS) return ret;
  if (p->_pos >= p->_window_len) return EM_TP_BAD_TORRENT;
  char c = p->_window[p->_pos];
  if (c == 'i') {
    _consume(p, 1);
    uint64 v = 0;
    uint32 digits = 0;
    ret = _number(p, 'e', &v, &digits);
    // _number gives the same code for a number without an end and for one cut off by the window.
    // The rescan separates them: digits up to the window's edge with more file behind it mean too
    // many digits, while digits up to the end of the file stay a damaged torrent.
    if (ret == EM_TP_BAD_TORRENT && p->_pos < p->_window_len) {
      // Digits running past the window are a number too long for 64 bits.
      uint32 i = p->_pos;
      while (i < p->_window_len && p->_window[i] >= '0' && p->_window[i] <= '9') ++i;
      if (i == p->_window_len && p->_window_file_end < p->_file_size) ret = EM_TP_BAD_NUMBER;
    }
    if (ret != SUCCESS) return ret;
    if (digits == 0) return EM_TP_BAD_NUMBER;
    _consume(p, digits + 1);
    // Success with *out still null is how a value passed over is reported.
    if (!keep) return SUCCESS;
    ret = _new_value(EM_BC_INT, out);
    if (ret == SUCCESS) (*out)->_int = v;
    return ret;
  }
  if (c >= '0' && c <= '9') return _read_string(p, keep, out);
  if (c == 'l') return _read_container(p, keep, false, in_files, out);
  if (c == 'd') return _read_container(p, keep, true, false, out);
  return EM_TP_BAD_TORRENT;
}

}  // namespace

// Frees v and everything linked after it, so a single item must not be in a list when passed here.
// Siblings are handled by the loop and only children and keys by recursion, so a long list does
// not deepen the stack.
void em_bc_value_free(EM_BC_VALUE *v) {
  while (v != nullptr) {
    EM_BC_VALUE *next = v->_next;
    em_bc_value_free(v->_first);
    em_bc_value_free(v->_key);
    sd_free(v->_str);
    sd_free(v);
    v = next;
  }
}

// The window is borrowed: it must outlive the parser and is not freed with it. Reading begins at
// start_offset.
int32 em_bc_parser_create(char *window, uint32 window_size, uint64 start_offset, EM_BC_PARSER **out) {
  if (out == nullptr || window == nullptr) return INVALID_ARGUMENT;
  if (window_size < 16) return EM_TP_NOT_STARTED;
  EM_BC_PARSER *p = nullptr;
  int32 ret = sd_calloc(sizeof *p, reinterpret_cast<void **>(&p));
  if (ret != SUCCESS) return ret;
  p->_window = window;
  p->_window_size = window_size;
  p->_window_file_end = start_offset;
  // Marks that no file is open; em_bc_parser_str refuses to run and em_bc_parser_destory closes
  // nothing while it is negative.
  p->_fd = -1;
  *out = p;
  return SUCCESS;
}

int32 em_bc_parser_init_file_para(EM_BC_PARSER *p, const char *path) {
  if (p == nullptr || path == nullptr) return INVALID_ARGUMENT;
  if (!sd_file_exist(path)) return EM_TP_NO_FILE;
  int32 fd = -1;
  if (sd_open_ex(path, O_FS_RDONLY, &fd) != SUCCESS) return EM_TP_NO_FILE;
  uint64 size = 0;
  int32 ret = sd_pass_err(sd_filesize(fd, &size));
  if (ret == SUCCESS && size == 0) ret = EM_TP_BAD_TORRENT;
  // Below 4 GiB a string length that fits in the file also fits in 32 bits, with room for the
  // terminator.
  if (ret == SUCCESS && size >= 0x100000000ull) ret = EM_TP_FILE_TOO_LARGE;
  if (ret != SUCCESS) {
    sd_close_ex(fd);
    return ret;
  }
  // Stored only on success. The failure path has already closed the descriptor, and storing it
  // would make em_bc_parser_destory close it again.
  p->_fd = fd;
  p->_file_size = size;
  return SUCCESS;
}

// Must run before em_bc_parser_str, as bytes consumed earlier are not hashed.
int32 em_bc_parser_init_sha1_para(EM_BC_PARSER *p) {
  if (p == nullptr) return INVALID_ARGUMENT;
  sha1_initialize(&p->_sha1);
  p->_has_sha1 = TRUE;
  return SUCCESS;
}

int32 em_bc_parser_set_pre_parser(EM_BC_PARSER *p, BOOL on) {
  if (p == nullptr) return INVALID_ARGUMENT;
  p->_pre_parse = on;
  return SUCCESS;
}

int32 em_bc_parser_piece_hash_set(EM_BC_PARSER *p, BOOL keep) {
  if (p == nullptr) return INVALID_ARGUMENT;
  p->_keep_pieces = keep;
  return SUCCESS;
}

int32 em_bc_parser_set_file_dict_handler(EM_BC_PARSER *p, em_bc_file_dict_handler handler, void *user_data, void *items) {
  if (p == nullptr) return INVALID_ARGUMENT;
  p->_handler = handler;
  p->_user_data = user_data;
  p->_items = items;
  return SUCCESS;
}

// Reads one value from the current position and does not look at bytes after it. The caller owns
// the tree in *out.
int32 em_bc_parser_str(EM_BC_PARSER *p, EM_BC_VALUE **out) {
  if (p == nullptr || out == nullptr || p->_fd < 0) return INVALID_ARGUMENT;
  p->_depth = 0;
  return _read_value(p, true, false, out);
}

// The first value under the key: a key given twice keeps its first value.
int32 em_bc_dict_get_value(EM_BC_VALUE *dict, const char *key, EM_BC_VALUE **out) {
  // This early return leaves *out untouched, unlike a missing key, which sets it to null. Callers
  // reading optional keys from a valid dictionary can thus ignore the result and test the pointer.
  if (dict == nullptr || key == nullptr || dict->_type != EM_BC_DICT) return EM_TP_BAD_TORRENT;
  for (EM_BC_VALUE *v = dict->_first; v != nullptr; v = v->_next) {
    if (_key_is(v->_key, key)) {
      if (out != nullptr) *out = v;
      return SUCCESS;
    }
  }
  if (out != nullptr) *out = nullptr;
  return EM_TP_BAD_TORRENT;
}

int32 em_bc_parser_get_info_hash(EM_BC_PARSER *p, uint8 out[20]) {
  if (p == nullptr || out == nullptr || !p->_has_sha1) return INVALID_ARGUMENT;
  // Finishes a copy, so the running context stays intact and the hash can be asked for again.
  SHA1_CTX copy = p->_sha1;
  return sha1_finish(&copy, out);
}

uint32 em_bc_parser_get_file_count(EM_BC_PARSER *p) { return p != nullptr ? p->_file_count : 0; }

int32 em_bc_parser_destory(EM_BC_PARSER *p) {
  if (p == nullptr) return INVALID_ARGUMENT;
  if (p->_fd >= 0) sd_close_ex(p->_fd);
  sd_free(p);
  return SUCCESS;
}

namespace {

// Filled by em_tp_get_seed_info and passed to _file_handler as user data. title and items point
// into the seed information being built, and total is both the sum so far and the next file's
// offset.
struct SeedBuild {
  uint32 mode;
  uint32 encoding;
  const char *title;
  uint32 title_len;
  EM_TP_FILE_ITEM *items;
  uint32 capacity;
  uint32 count;
  uint64 total;
};

int32 _convert_bytes(uint32 from, uint32 to, const uint8 *in, uint32 len, char *out, uint32 size);

// Converts between the torrent's encodings into out (size bytes, zero-terminated).
int32 _convert(uint32 from, uint32 to, const char *src, uint32 len, char *out, uint32 size, uint32 *out_len) {
  // Equal encodings need no converter; the bytes are copied and cut to size - 1 if too long. size
  // must be at least 1.
  if (from == to) {
    uint32 n = len < size - 1 ? len : size - 1;
    memcpy(out, src, n);
    out[n] = '\0';
    *out_len = n;
    return SUCCESS;
  }
  if (len == 0) {
    out[0] = '\0';
    *out_len = 0;
    return SUCCESS;
  }
  // The converters read up to a NUL; an inner NUL becomes what the sanitiser would make of it.
  uint8 *in = nullptr;
  if (sd_malloc(len + 1, reinterpret_cast<void **>(&in)) != SUCCESS) return OUT_OF_MEMORY;
  for (uint32 i = 0; i < len; ++i) in[i] = src[i] == '\0' ? uint8('_') : uint8(src[i]);
  in[len] = 0;
  int32 ret = _convert_bytes(from, to, in, len, out, size);
  sd_free(in);
  if (ret != SUCCESS) return ret;
  // Written before the length is measured, so the text ends inside the buffer whatever the
  // converter did with the last byte.
  out[size - 1] = '\0';
  *out_len = static_cast<uint32>(strnlen(out, size - 1));
  return SUCCESS;
}

int32 _convert_bytes(uint32 from, uint32 to, const uint8 *in, uint32 len, char *out, uint32 size) {
  uint32 cap = size;
  int32 ret = 0;
  // Each converter result that counts as true becomes the error code of its direction. There is no
  // direct path between GBK and Big5, so those two pairs end in their own errors.
  if (from == EM_ENCODING_GBK && to == EM_ENCODING_UTF8) ret = sd_gbk_2_utf8(in, len, out, &cap) ? EM_TP_GBK_TO_UTF8_FAILED : 0;
  else if (from == EM_ENCODING_UTF8 && to == EM_ENCODING_GBK) ret = sd_utf8_2_gbk(in, len, out, &cap) ? EM_TP_UTF8_TO_GBK_FAILED : 0;
  else if (from == EM_ENCODING_UTF8 && to == EM_ENCODING_BIG5) ret = sd_utf8_2_big5(in, len, out, &cap) ? EM_TP_UTF8_TO_BIG5_FAILED : 0;
  else if (from == EM_ENCODING_BIG5 && to == EM_ENCODING_UTF8) ret = sd_big5_2_utf8(in, len, out, &cap) ? EM_TP_BIG5_TO_UTF8_FAILED : 0;
  else if (from == EM_ENCODING_GBK) return EM_TP_GBK_TO_BIG5;
  else return EM_TP_BIG5_TO_GBK;
  return ret;
}

// Mode 5 means the module default. A default that is itself 5, and any other value above 4, falls
// back to 1.
uint32 _effective_mode(uint32 mode) {
  if (mode == 5) mode = g_default_mode.load();
  return mode <= 4 ? mode : 1;
}

// A name in the wanted mode from the plain and the ".utf-8" variants.
int32 _pick_name(const EM_BC_VALUE *plain, const EM_BC_VALUE *utf8, uint32 mode, uint32 encoding, char *out,
                 uint32 size, uint32 *out_len) {
  auto text = [](const EM_BC_VALUE *v) { return v != nullptr && v->_type == EM_BC_STR && v->_str != nullptr; };
  switch (_effective_mode(mode)) {
    // The plain bytes are copied as they are, without regard to the torrent's encoding.
    case 0:
      if (!text(plain)) return EM_TP_BAD_TORRENT;
      return _convert(0, 0, plain->_str, plain->_str_len, out, size, out_len);
    case 2:
      if (text(utf8)) return _convert(1, 1, utf8->_str, utf8->_str_len, out, size, out_len);
      if (!text(plain)) return EM_TP_BAD_TORRENT;
      return _convert(encoding, EM_ENCODING_UTF8, plain->_str, plain->_str_len, out, size, out_len);
    case 3:
      // A ".utf-8" text that cannot be converted is not fatal: the plain name is tried next. For a
      // GBK torrent that second try fails with EM_TP_GBK_TO_BIG5.
      if (text(utf8) && _convert(1, EM_ENCODING_BIG5, utf8->_str, utf8->_str_len, out, size, out_len) == SUCCESS) return SUCCESS;
      if (!text(plain)) return EM_TP_BAD_TORRENT;
      return _convert(encoding, EM_ENCODING_BIG5, plain->_str, plain->_str_len, out, size, out_len);
    case 4:
      // The strict mode: it takes only the ".utf-8" variant and never falls back to the plain
      // name.
      if (!text(utf8)) return EM_TP_NO_UTF8_NAME;
      return _convert(1, 1, utf8->_str, utf8->_str_len, out, size, out_len);
    default:
      if (text(utf8) && _convert(1, EM_ENCODING_GBK, utf8->_str, utf8->_str_len, out, size, out_len) == SUCCESS) return SUCCESS;
      if (!text(plain)) return EM_TP_BAD_TORRENT;
      return _convert(encoding, EM_ENCODING_GBK, plain->_str, plain->_str_len, out, size, out_len);
  }
}

// Names become folders and files under the download folder: no separators, no NUL, no "." or "..".
void _sanitise(char *name, uint32 *len) {
  for (uint32 i = 0; i < *len; ++i) {
    if (name[i] == '/' || name[i] == '\\' || name[i] == '\0') name[i] = '_';
  }
  // Runs after the replacements and covers the empty name too, so each result has at least one
  // character. The buffer needs room for two bytes.
  if (*len == 0 || (*len == 1 && name[0] == '.') || (*len == 2 && name[0] == '.' && name[1] == '.')) {
    name[0] = '_';
    name[1] = '\0';
    *len = 1;
  }
}

uint32 _torrent_encoding(EM_BC_VALUE *top) {
  EM_BC_VALUE *enc = nullptr;
  // A string under "encoding" settles the matter and "codepage" is then not consulted: "GBK"
  // beside codepage 950 gives GBK. The comparison is exact, and an unknown name counts as GBK.
  if (em_bc_dict_get_value(top, "encoding", &enc) == SUCCESS && enc->_type == EM_BC_STR && enc->_str) {
    const char *utf8[] = {"UTF-8", "UTF8", "utf-8", "utf8"};
    for (const char *u : utf8) {
      if (strcmp(enc->_str, u) == 0) return EM_ENCODING_UTF8;
    }
    return strcmp(enc->_str, "Big5") == 0 ? EM_ENCODING_BIG5 : EM_ENCODING_GBK;
  }
  EM_BC_VALUE *cp = nullptr;
  if (em_bc_dict_get_value(top, "codepage", &cp) == SUCCESS && cp->_type == EM_BC_INT && cp->_int == 950) {
    return EM_ENCODING_BIG5;
  }
  return EM_ENCODING_GBK;
}

char *_dup(const char *s, uint32 len) {
  char *out = nullptr;
  if (sd_malloc(len + 1, reinterpret_cast<void **>(&out)) != SUCCESS) return nullptr;
  memcpy(out, s, len);
  out[len] = '\0';
  return out;
}

int32 _file_handler(EM_BC_PARSER *, EM_BC_VALUE *dict, void *user_data, void *) {
  auto *b = static_cast<SeedBuild *>(user_data);
  // The capacity comes from the counting pass. If the file on disk grew between the passes, this
  // stops a write past the array.
  if (b->count >= b->capacity) return EM_TP_BAD_TORRENT;
  EM_BC_VALUE *length = nullptr, *path = nullptr, *path8 = nullptr;
  if (em_bc_dict_get_value(dict, "length", &length) != SUCCESS || length->_type != EM_BC_INT) return EM_TP_BAD_TORRENT;
  if (em_bc_dict_get_value(dict, "path", &path) != SUCCESS || path->_type != EM_BC_LIST) return EM_TP_BAD_TORRENT;
  em_bc_dict_get_value(dict, "path.utf-8", &path8);
  if (path8 != nullptr && path8->_type != EM_BC_LIST) path8 = nullptr;
  if (_effective_mode(b->mode) == 4 && path8 == nullptr) return EM_TP_NO_UTF8_NAME;
  if (path->_first == nullptr) return EM_TP_BAD_TORRENT;
  // Keeps the running sum, which also gives the offsets, from wrapping.
  if (length->_int > UINT64_MAX - b->total) return EM_TP_BAD_TORRENT;
  char folder[EM_TP_FOLDER_MAX + 1];
  uint32 folder_len = 0;
  char element[EM_TP_TITLE_MAX];
  uint32 element_len = 0;
  EM_BC_VALUE *e8 = path8 != nullptr ? path8->_first : nullptr;
  // Walks both lists in step. If "path.utf-8" is shorter, e8 stays null for the rest and
  // _pick_name has only the plain element to work with.
  for (EM_BC_VALUE *e = path->_first; e != nullptr; e = e->_next, e8 = e8 != nullptr ? e8->_next : nullptr) {
    int32 ret = _pick_name(e, e8, b->mode, b->encoding, element, sizeof element, &element_len);
    if (ret != SUCCESS) return ret;
    _sanitise(element, &element_len);
    // The last element is the file name; it stays in the buffer for _dup below and does not join
    // the folder.
    if (e->_next == nullptr) break;
    // The limit includes the slash after each folder, so the folder text always fits its buffer.
    if (folder_len + element_len + 1 > EM_TP_FOLDER_MAX) return EM_TP_FOLDER_TOO_LONG;
    memcpy(folder + folder_len, element, element_len);
    folder_len += element_len;
    folder[folder_len++] = '/';
  }
  EM_TP_FILE_ITEM *item = &b->items[b->count];
  // With title "A" and path "x", "y", "f.txt", the folder is "x/y/" and the stored path "A/x/y/",
  // so path_len = 1 + 1 + 4 = 6. The file name is kept apart.
  uint32 path_len = b->title_len + 1 + folder_len;
  item->_file_path = nullptr;
  if (sd_malloc(path_len + 1, reinterpret_cast<void **>(&item->_file_path)) != SUCCESS) return OUT_OF_MEMORY;
  memcpy(item->_file_path, b->title, b->title_len);
  item->_file_path[b->title_len] = '/';
  memcpy(item->_file_path + b->title_len + 1, folder, folder_len);
  item->_file_path[path_len] = '\0';
  item->_file_path_len = path_len;
  item->_file_name = _dup(element, element_len);
  if (item->_file_name == nullptr) {
    // This slot is not counted yet, so em_tp_release_seed_info would not reach it; the path has to
    // be freed here.
    sd_free(item->_file_path);
    item->_file_path = nullptr;
    return OUT_OF_MEMORY;
  }
  item->_file_name_len = element_len;
  item->_file_index = b->count;
  // Files lie end to end: sizes 100 and 50 get offsets 0 and 100 and leave a total of 150.
  item->_file_offset = b->total;
  item->_file_size = length->_int;
  b->total += length->_int;
  ++b->count;
  return SUCCESS;
}

// One pass over the file; top receives the top value.
int32 _parse(const char *path, bool pre, SeedBuild *b, EM_BC_VALUE **top, uint8 hash[20], uint32 *file_count) {
  // Lives on this stack frame, which works because the parser is destroyed before returning.
  char window[EM_TP_WINDOW];
  EM_BC_PARSER *p = nullptr;
  int32 ret = em_bc_parser_create(window, sizeof window, 0, &p);
  if (ret != SUCCESS) return ret;
  ret = em_bc_parser_init_file_para(p, path);
  if (ret == SUCCESS && !pre) ret = em_bc_parser_init_sha1_para(p);
  if (ret == SUCCESS) {
    em_bc_parser_set_pre_parser(p, pre ? TRUE : FALSE);
    em_bc_parser_piece_hash_set(p, FALSE);
    if (!pre) em_bc_parser_set_file_dict_handler(p, _file_handler, b, b->items);
    ret = em_bc_parser_str(p, top);
  }
  if (ret == SUCCESS && hash != nullptr) em_bc_parser_get_info_hash(p, hash);
  if (file_count != nullptr) *file_count = em_bc_parser_get_file_count(p);
  em_bc_parser_destory(p);
  return ret;
}

}  // namespace

int32 em_init_tp_module(void) {
  g_default_mode = 1;
  g_started = 1;
  return SUCCESS;
}

int32 em_uninit_tp_module(void) {
  g_started = 0;
  return SUCCESS;
}

// Accepts 5 as well, which _effective_mode then resolves to 1.
int32 em_tp_set_default_switch_mode(uint32 mode) {
  if (mode > 5) return EM_TP_BAD_MODE;
  g_default_mode = mode;
  return SUCCESS;
}

// Frees names and paths only for the first _file_num slots, so that number must match the filled
// slots before this is called, also on error paths.
int32 em_tp_release_seed_info(EM_TP_SEED_INFO *info) {
  if (info == nullptr) return INVALID_ARGUMENT;
  if (info->_file_item_array != nullptr) {
    for (uint32 i = 0; i < info->_file_num; ++i) {
      sd_free(info->_file_item_array[i]._file_name);
      sd_free(info->_file_item_array[i]._file_path);
    }
    sd_free(info->_file_item_array);
  }
  sd_free(info);
  return SUCCESS;
}

int32 em_tp_get_seed_info(const char *seed_path, uint32 mode, EM_TP_SEED_INFO **out) {
  if (seed_path == nullptr || out == nullptr) return INVALID_ARGUMENT;
  *out = nullptr;
  if (!g_started.load()) return EM_TP_NOT_STARTED;
  SeedBuild b = {};
  b.mode = mode;
  EM_BC_VALUE *top = nullptr;
  uint32 counted = 0;
  int32 ret = _parse(seed_path, true, &b, &top, nullptr, &counted);
  if (ret != SUCCESS) {
    em_bc_value_free(top);
    return ret;
  }
  EM_TP_SEED_INFO *info = nullptr;
  ret = sd_calloc(sizeof *info, reinterpret_cast<void **>(&info));
  if (ret != SUCCESS) return ret;
  // A single-file torrent has no file dictionaries but still needs one slot for the item built
  // from the title.
  b.capacity = counted > 0 ? counted : 1;
  ret = sd_calloc(sizeof(EM_TP_FILE_ITEM) * b.capacity, reinterpret_cast<void **>(&info->_file_item_array));
  if (ret != SUCCESS) {
    sd_free(info);
    em_bc_value_free(top);
    return ret;
  }
  b.items = info->_file_item_array;
  // The title comes from the counting pass: the full pass needs it for the files' paths.
  EM_BC_VALUE *dict = nullptr, *name = nullptr, *name8 = nullptr;
  if (ret == SUCCESS && (top == nullptr || top->_type != EM_BC_DICT)) ret = EM_TP_BAD_TORRENT;
  if (ret == SUCCESS && (em_bc_dict_get_value(top, "info", &dict) != SUCCESS || dict->_type != EM_BC_DICT)) ret = EM_TP_BAD_TORRENT;
  if (ret == SUCCESS) {
    b.encoding = _torrent_encoding(top);
    em_bc_dict_get_value(dict, "name", &name);
    em_bc_dict_get_value(dict, "name.utf-8", &name8);
    ret = _pick_name(name, name8, mode, b.encoding, info->_title_name, sizeof info->_title_name, &info->_title_name_len);
  }
  // The title has been copied into info by now. name, name8 and dict pointed into this tree, and
  // dict is looked up again in the second one.
  em_bc_value_free(top);
  top = nullptr;
  if (ret == SUCCESS) {
    _sanitise(info->_title_name, &info->_title_name_len);
    b.title = info->_title_name;
    b.title_len = info->_title_name_len;
    info->_encoding = b.encoding;
    ret = _parse(seed_path, false, &b, &top, info->_info_hash, nullptr);
  }
  // Set even when the second pass failed, so the release below frees the slots the handler did
  // fill.
  info->_file_num = b.count;
  if (ret == SUCCESS && (top == nullptr || top->_type != EM_BC_DICT ||
                         em_bc_dict_get_value(top, "info", &dict) != SUCCESS || dict->_type != EM_BC_DICT ||
                         em_bc_dict_get_value(dict, "piece length", nullptr) != SUCCESS)) {
    ret = EM_TP_BAD_TORRENT;
  }
  EM_BC_VALUE *length = nullptr;
  if (ret == SUCCESS && em_bc_dict_get_value(dict, "length", &length) == SUCCESS) {
    // "length" directly in "info" means a single file; together with entries from a "files" list
    // the torrent contradicts itself and is refused.
    if (length->_type != EM_BC_INT || b.count != 0) {
      ret = EM_TP_BAD_TORRENT;
    } else {
      EM_TP_FILE_ITEM *item = &info->_file_item_array[0];
      item->_file_name = _dup(info->_title_name, info->_title_name_len);
      // A single file sits in no folder, so its path is an empty text and not null. Index and
      // offset stay 0 from the zeroed array.
      item->_file_path = _dup("", 0);
      item->_file_name_len = info->_title_name_len;
      item->_file_size = length->_int;
      b.total = length->_int;
      // Set before the allocation check, so if only one of the two copies succeeded the release
      // still frees it.
      info->_file_num = 1;
      if (item->_file_name == nullptr || item->_file_path == nullptr) ret = OUT_OF_MEMORY;
    }
  } else if (ret == SUCCESS && info->_file_num == 0) {
    ret = EM_TP_BAD_TORRENT;
  }
  em_bc_value_free(top);
  // From here one release covers each failure of the second half; *out is still null and the
  // caller has nothing to free.
  if (ret != SUCCESS) {
    em_tp_release_seed_info(info);
    return ret;
  }
  info->_file_total_size = b.total;
  *out = info;
  return SUCCESS;
}
