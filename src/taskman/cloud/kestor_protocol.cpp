// Request documents, the body codec and the reply readers of the cloud-storage client.
#include "taskman/cloud/kestor_protocol.h"

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/codec/sd_aes.h"
#include "platform/codec/sd_gz.h"
#include "platform/codec/sd_md5.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "platform/text/xml_service.h"
#include "taskman/runtime/em_system_path.h"

namespace {

// KS_FILE_CHUNK must stay a multiple of KS_BLOCK: _decrypt_stream hands whole chunks to
// _decrypt_blocks, and a chunk that ended inside a block would break the decryption.
// KS_PATH_TEXT_MAX is KS_PATH_SIZE less the terminator.
enum : uint32 { KS_BLOCK = 16, KS_FILE_CHUNK = 2048, KS_PATH_TEXT_MAX = 1023 };

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
// An array and not a pointer, because _session_value uses sizeof: 11 with the terminator, so 10
// characters to step over.
const char kSessionKey[] = "sessionid=";

// --- request documents ---

int32 _print(char *buffer, uint32 size, uint32 *len, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a result of size or more means
  // it was cut. With a buffer of 16384 the longest accepted text is 16383 characters. On failure
  // *len keeps its old value.
  if (n < 0 || uint32(n) >= size) return KS_ERR_ENCRYPT_ROOM;
  *len = uint32(n);
  return SUCCESS;
}

// gzip, then encrypt, as the action's flags ask.
int32 _encode_request(KS_ACTION *action, char *buffer, uint32 *len) {
  // Compression has to come first: encrypted bytes hardly shrink, and ks_encode_buffer fails when
  // its output is not shorter than its input. The reply side undoes the two steps in the opposite
  // order.
  if (action->gzip == 1) SD_CHECK(ks_encode_buffer(buffer, len));
  if (action->encrypt == 1) SD_CHECK(ks_encrypt_buffer(buffer, len, action->cookie));
  return SUCCESS;
}

// Account and logout requests differ only in the command type, so both are built here, straight
// into action->request. request_len is set last and so holds the length after gzip and padding,
// not the length of the XML text.
int32 _build_simple(const KS_BASE *base, KS_ACTION *action, const char *type) {
  uint32 len = 0;
  SD_CHECK(_print(action->request, sizeof action->request, &len,
                  "%s<Kestor version=\"1.0\" device=\"%s\">\r\n\t\t<Command type=\"%s\">\r\n"
                  "\t\t<Request userid=\"%llu\" sessionid=\"%s\" />\r\n\t\t</Command>\r\n\t\t</Kestor>\r\n",
                  kDeclaration, base->device, type, static_cast<unsigned long long>(base->user_id),
                  base->session_id));
  SD_CHECK(_encode_request(action, action->request, &len));
  action->request_len = len;
  return SUCCESS;
}

// --- body codec ---

// The text after "sessionid=" in a cookie text, or null when there is none.
const char *_session_value(const char *cookie) {
  // For "Cookie: sessionid=abc" this returns a pointer to "abc" inside the caller's text, so it
  // lives only as long as the cookie does. Everything up to the terminator belongs to the value.
  // An empty value counts as none.
  if (cookie == nullptr) return nullptr;
  const char *at = strstr(cookie, kSessionKey);
  if (at == nullptr || at[sizeof kSessionKey - 1] == '\0') return nullptr;
  return at + sizeof kSessionKey - 1;
}

// The MD5 digest of the session text is 16 bytes, which is just the AES-128 key length. Both
// directions derive the key here, so request and reply need the same session text.
void _key_of(const char *session, AES_CTX *aes) {
  MD5_CTX md5;
  uint8 key[16];
  md5_initialize(&md5);
  md5_update(&md5, session, unsigned(strlen(session)));
  md5_finish(&md5, key);
  aes_init(aes, 16, key);
}

// len must be a multiple of 16, or the last round would reach past the data. Each block is
// decrypted on its own with nothing carried over, which lets _decrypt_stream work chunk by chunk.
void _decrypt_blocks(AES_CTX *aes, char *data, uint32 len) {
  for (uint32 at = 0; at < len; at += KS_BLOCK) {
    // Decrypting into a separate block keeps the cipher's input and output from overlapping.
    uint8 plain[KS_BLOCK];
    aes_invcipher(aes, reinterpret_cast<uint8 *>(data + at), plain);
    memcpy(data + at, plain, KS_BLOCK);
  }
}

int32 _pad_of(const char *last_block, uint32 *pad) {
  *pad = uint8(last_block[KS_BLOCK - 1]);
  // The last byte gives the number of padding bytes, from 1 to 16. Zero is refused because the
  // encrypting side adds at least one byte, and more than 16 would reach beyond the last block.
  return *pad >= 1 && *pad <= KS_BLOCK ? SUCCESS : KS_ERR_BAD_PAD;
}

// Needs a file that can be opened for reading; the descriptor is closed whether or not the size
// could be read.
int32 _file_size(const char *path, uint64 *size) {
  int32 fd = -1;
  SD_CHECK(sd_open_ex(path, O_FS_RDONLY, &fd));
  int32 ret = sd_filesize(fd, size);
  sd_close_ex(fd);
  return ret;
}

// Decrypts in to out through one chunk buffer; the padding of the last block is left off.
int32 _decrypt_stream(AES_CTX *aes, int32 in, int32 out, uint64 size) {
  char chunk[KS_FILE_CHUNK];
  // size must be a non-zero multiple of 16, which ks_decrypt_file checks. A file of 4128 bytes is
  // read as 2048, 2048 and 32 bytes.
  for (uint64 at = 0; at < size;) {
    uint32 want = uint32(size - at < KS_FILE_CHUNK ? size - at : uint64(KS_FILE_CHUNK)), got = 0;
    SD_CHECK(sd_pread(in, chunk, want, at, &got));
    // A short read means the file no longer has the size measured before, and the block arithmetic
    // would not hold.
    if (got != want) return KS_ERR_BAD_REPLY;
    _decrypt_blocks(aes, chunk, want);
    at += want;
    // Only the final chunk carries padding. In a last chunk of 32 bytes the pad length is read
    // from byte 31; a pad of 5 leaves 27 bytes to write.
    if (at == size) {
      uint32 pad = 0;
      SD_CHECK(_pad_of(chunk + want - KS_BLOCK, &pad));
      want -= pad;
    }
    SD_CHECK(sd_write_all(out, chunk, want));
  }
  return SUCCESS;
}

// Puts the temporary file in the reply file's place, or removes it when the step failed.
int32 _finish_temp(int32 ret, const char *temp, const char *path) {
  // The reply file is replaced only after every earlier step succeeded, so a failed decryption or
  // unpacking leaves it as it was. A failed replacement also ends with the temporary file being
  // deleted.
  if (ret == SUCCESS) ret = sd_replace_file(temp, path);
  if (ret != SUCCESS) sd_delete_file(temp);
  return ret;
}

// --- reply readers ---

enum : int { KS_EL_OTHER = 0, KS_EL_ROOT, KS_EL_COMMAND, KS_EL_RESPONSE, KS_EL_ITEM, KS_EL_PROPS };

// Handles one attribute of any element but Command. A reader returns SUCCESS for names it does not
// know, so extra fields are ignored; any other result becomes the error of the whole parse.
typedef int32 (*ks_attr_fn)(struct tagKS_PARSE *p, int element, std::string_view name, const char *value);

// State of one parse, passed as the user pointer to the three XML callbacks. It lives on the stack
// of the parsing function and writes its results into the action.
typedef struct tagKS_PARSE {
  KS_ACTION *action;
  // The Command type this reply must carry; "unknown_resp" is accepted as well.
  const char *reply_name;
  // Name of the depth 3 element that on_attr reads as the item; null for login and logout, which
  // have none.
  const char *item_name;
  // Deepest element level accepted, with the root at 0; anything deeper fails the parse.
  int32 max_depth;
  // Also serves as the mark of the reply kind: the callbacks compare it with _list_attr,
  // _login_attr and others to choose the extra checks.
  ks_attr_fn on_attr;
  // The first error met; once set, the callbacks ignore the rest of the document.
  int32 error;
  BOOL status_seen;
  BOOL root_ended;
  BOOL session_seen;
  KS_NODE_RECORD *node;  // the record a list or stat `node` fills; null when ignored
  // The status of the current query or play-as-video node, used when the element ends because
  // attributes may come in any order.
  int32 item_status;
  BOOL size_seen;
  // Holds a query node's thumbnail address until the element ends, when its status decides whether
  // it is kept.
  char thumbnail[KS_THUMB_URL_SIZE];
} KS_PARSE;

// Cuts a long value silently to size - 1 bytes and always terminates it. size must be at least 1.
void _copy_cut(char *out, uint32 size, const char *value) {
  size_t n = strnlen(value, size - 1);
  memcpy(out, value, n);
  out[n] = '\0';
}

// A whole decimal int32, sign allowed.
BOOL _int_of(const char *value, int32 *out) {
  // Without this test an empty value would pass as 0, since strtoll would stop at once on the
  // terminator.
  if (*value == '\0') return FALSE;
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(value, &end, 10);
  // Refuses trailing characters such as "12k", values too large for long long (errno) and those
  // outside int32, such as 2147483648. *out is written only on success.
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return FALSE;
  *out = int32(v);
  return TRUE;
}

BOOL _u64_of(const char *value, uint64 *out) {
  // strtoull accepts a minus sign and wraps the result, so "-1" would become the largest uint64.
  // Asking for a digit first rules that out, along with empty text and leading spaces.
  if (*value < '0' || *value > '9') return FALSE;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(value, &end, 10);
  if (*end != '\0' || errno != 0) return FALSE;
  *out = v;
  return TRUE;
}

// A number field: empty or not a number gives 106504.
int32 _number(const char *value, int32 *out) { return _int_of(value, out) ? SUCCESS : KS_ERR_BAD_ATTR; }

int32 _size(const char *value, uint64 *out) { return _u64_of(value, out) ? SUCCESS : KS_ERR_BAD_ATTR; }

// The text must be exactly 40 characters, two for each of the 20 bytes; an empty id is an error
// too, not a missing value.
int32 _id20(const char *value, uint8 out[KS_ID20]) {
  return strlen(value) == 2 * KS_ID20 && sd_string_to_cid(value, out) >= 0 ? SUCCESS : KS_ERR_BAD_ATTR;
}

// For fields a reply may not leave empty. This only judges an attribute that is present; one that
// is absent never gets here.
int32 _required(const char *value, char *out, uint32 size) {
  if (*value == '\0') return KS_ERR_BAD_ATTR;
  _copy_cut(out, size, value);
  return SUCCESS;
}

// Any non-zero amount up to 1024 bytes counts as 1 KB, so that a tiny space is not taken for none;
// above that the division rounds down. 500 bytes give 1 and 5000 give 4. Results beyond int32 are
// held at INT32_MAX.
int32 _kb_of(uint64 bytes) {
  if (bytes == 0) return 0;
  if (bytes <= 1024) return 1;
  uint64 kb = bytes / 1024;
  return kb > uint64(INT32_MAX) ? INT32_MAX : int32(kb);
}

// The fields a list and a stat `node` share.
int32 _node_attr(KS_NODE_RECORD *n, std::string_view name, const char *value) {
  if (name == "name") return _required(value, n->name, sizeof n->name);
  if (name == "type") {
    if (*value == '\0') return KS_ERR_BAD_ATTR;
    // Only "1" marks a file; every other non-empty type is taken as a directory.
    n->is_dir = strcmp(value, "1") == 0 ? 0 : 1;
    return SUCCESS;
  }
  if (name == "revision") return _number(value, &n->revision);
  if (name == "gcid") return _id20(value, n->gcid);
  if (name == "cid") return _id20(value, n->cid);
  if (name == "size") return _size(value, &n->size);
  if (name == "last_modified") return _number(value, &n->last_modified);
  if (name == "section") return _copy_cut(n->section, sizeof n->section, value), SUCCESS;
  if (name == "url") return _copy_cut(n->url, sizeof n->url, value), SUCCESS;
  // A `props` child comes after its node's own attributes, so an application_type there overrides
  // the kind derived from the icon.
  if (name == "icon") return n->file_kind = ks_get_file_props_from_icon(value), SUCCESS;
  if (name == "has_thumbnail") return n->has_thumbnail = strcmp(value, "false") == 0 ? 0 : 1, SUCCESS;
  if (name == "thumbnail_url") return _copy_cut(n->thumbnail_url, sizeof n->thumbnail_url, value), SUCCESS;
  if (name == "dcid") return _required(value, n->dcid, sizeof n->dcid);
  if (name == "num_files") return _number(value, &n->num_files);
  if (name == "num_dirs") return _number(value, &n->num_dirs);
  return SUCCESS;
}

int32 _props_attr(KS_NODE_RECORD *n, std::string_view name, const char *value) {
  // The record is null for a list node beyond the claimed count, and its properties are then
  // dropped with it.
  if (n == nullptr || name != "application_type") return SUCCESS;
  return _number(value, &n->file_kind);
}

// Checks common to every reply, whichever reader follows. A type that is neither the expected one
// nor "unknown_resp" gives KS_ERR_BAD_REPLY, which catches a reply to some other command.
int32 _command_attr(KS_PARSE *p, std::string_view name, const char *value) {
  if (name == "type") {
    if (strcmp(value, p->reply_name) != 0 && strcmp(value, "unknown_resp") != 0) return KS_ERR_BAD_REPLY;
    return SUCCESS;
  }
  if (name != "status") return SUCCESS;
  int32 status = 0;
  if (!_int_of(value, &status)) status = 0;
  p->action->status = status;
  p->status_seen = TRUE;
  // The server's own code becomes the parse error, so a reply with status 404 makes the parse
  // function return 404, and the same number stays in action->status.
  return status != 200 ? status : SUCCESS;
}

// session_seen is set before the value is checked: an empty sessionid fails here, while one that
// is missing altogether is caught when Response ends. Both give KS_ERR_BAD_ATTR.
int32 _login_attr(KS_PARSE *p, int element, std::string_view name, const char *value) {
  if (element != KS_EL_RESPONSE || name != "sessionid") return SUCCESS;
  p->session_seen = TRUE;
  return _required(value, p->action->session_id, sizeof p->action->session_id);
}

int32 _none_attr(KS_PARSE *, int, std::string_view, const char *) { return SUCCESS; }

// Space figures arrive in bytes on Response and are kept in KB; the membership fields come from
// the `vip` item below it.
int32 _account_attr(KS_PARSE *p, int element, std::string_view name, const char *value) {
  KS_ACCOUNT_INFO *a = &p->action->account;
  if (element == KS_EL_RESPONSE) {
    if (name == "cookie") return _required(value, a->cookie, sizeof a->cookie);
    uint64 bytes = 0;
    if (name == "total_space" || name == "used_space") {
      SD_CHECK(_size(value, &bytes));
      (name == "total_space" ? a->total_kb : a->used_kb) = _kb_of(bytes);
      return SUCCESS;
    }
    if (name == "ref_page") return _copy_cut(a->ref_page, sizeof a->ref_page, value), SUCCESS;
    return SUCCESS;
  }
  if (element != KS_EL_ITEM) return SUCCESS;
  if (name == "is_vip") return a->is_vip = strcmp(value, "true") == 0, SUCCESS;
  if (name == "is_year") return a->is_year = strcmp(value, "true") == 0, SUCCESS;
  if (name == "level") return _number(value, &a->level);
  if (name == "expire") return _copy_cut(a->expire, sizeof a->expire, value), SUCCESS;
  return SUCCESS;
}

int32 _list_attr(KS_PARSE *p, int element, std::string_view name, const char *value) {
  KS_LIST_INFO *l = &p->action->list;
  if (element == KS_EL_RESPONSE) {
    // The count sits on Response, whose attributes are read before any child element, so it is
    // known by the time the first `node` asks for a record. A negative count is refused.
    if (name == "num_nodes") {
      SD_CHECK(_number(value, &l->claimed));
      return l->claimed < 0 ? KS_ERR_BAD_ATTR : SUCCESS;
    }
    if (name == "total_nodes") return _number(value, &l->total);
    if (name == "dcid") return _required(value, l->dcid, sizeof l->dcid);
    return SUCCESS;
  }
  if (element == KS_EL_ITEM) return p->node ? _node_attr(p->node, name, value) : SUCCESS;
  if (element == KS_EL_PROPS) return _props_attr(p->node, name, value);
  return SUCCESS;
}

int32 _commit_attr(KS_PARSE *p, int element, std::string_view name, const char *value) {
  KS_COMMIT_INFO *c = &p->action->commit;
  if (element != KS_EL_ITEM) return SUCCESS;
  if (name == "path") return _required(value, c->path, sizeof c->path);
  // Unlike query and stat, where a node's status is only recorded, the status here is also
  // returned, so any value other than SUCCESS fails the parse. It replaces the Command status in
  // action->status.
  if (name == "status") {
    int32 status = 0;
    SD_CHECK(_number(value, &status));
    p->action->status = status;
    return status;
  }
  if (name == "need_upload") return c->need_upload = strcmp(value, "false") == 0 ? 0 : 1, SUCCESS;
  if (name == "nodeid") return _copy_cut(c->node_id, sizeof c->node_id, value), SUCCESS;
  if (name == "transaction_id") return _copy_cut(c->transaction_id, sizeof c->transaction_id, value), SUCCESS;
  if (name == "url") return _copy_cut(c->url, sizeof c->url, value), SUCCESS;
  return SUCCESS;
}

// The fields a query and a play-as-video `node` share.
int32 _query_common(KS_PARSE *p, std::string_view name, const char *value, BOOL *taken) {
  // The caller cannot tell from SUCCESS alone whether the name was handled, so *taken says so;
  // when it is false the caller goes on to its own fields.
  KS_QUERY_NODE *q = &p->action->query;
  *taken = TRUE;
  if (name == "path") return _copy_cut(q->path, sizeof q->path, value), SUCCESS;
  if (name == "status") {
    SD_CHECK(_number(value, &p->item_status));
    p->action->status = p->item_status;
    return SUCCESS;
  }
  if (name == "gcid") return _id20(value, q->gcid);
  if (name == "cid") return _id20(value, q->cid);
  if (name == "size") return p->size_seen = TRUE, _size(value, &q->size);
  *taken = FALSE;
  return SUCCESS;
}

int32 _query_attr(KS_PARSE *p, int element, std::string_view name, const char *value) {
  if (element != KS_EL_ITEM) return SUCCESS;
  KS_QUERY_NODE *q = &p->action->query;
  BOOL taken = FALSE;
  int32 ret = _query_common(p, name, value, &taken);
  if (taken) return ret;
  if (name == "progress") return _number(value, &q->progress);
  if (name == "speed") return _number(value, &q->speed);
  if (name == "revision") return _number(value, &q->revision);
  if (name == "url") return _copy_cut(q->url, sizeof q->url, value), SUCCESS;
  if (name == "section") return _copy_cut(q->section, sizeof q->section, value), SUCCESS;
  if (name == "thumbnail_url") return _copy_cut(p->thumbnail, sizeof p->thumbnail, value), SUCCESS;
  return SUCCESS;
}

// Stat replies share _node_attr with lists, but path, status and last_modified must be picked out
// before that call. In particular, _node_attr would refuse a time text with KS_ERR_BAD_ATTR and so
// fail the whole reply.
int32 _stat_attr(KS_PARSE *p, int element, std::string_view name, const char *value) {
  KS_NODE_RECORD *n = &p->action->stat;
  if (element == KS_EL_PROPS) return _props_attr(n, name, value);
  if (element != KS_EL_ITEM) return SUCCESS;
  // KS_NODE_RECORD has no path field, so the path of a stat reply is kept in the action's query
  // part.
  if (name == "path") return _copy_cut(p->action->query.path, sizeof p->action->query.path, value), SUCCESS;
  if (name == "status") return _number(value, &p->action->status);
  // The service's time text is not a number we read: it stays 0.
  if (name == "last_modified") return n->last_modified = 0, SUCCESS;
  return _node_attr(n, name, value);
}

int32 _vod_attr(KS_PARSE *p, int element, std::string_view name, const char *value) {
  if (element != KS_EL_ITEM) return SUCCESS;
  KS_VOD_INFO *v = &p->action->vod;
  BOOL taken = FALSE;
  int32 ret = _query_common(p, name, value, &taken);
  if (taken) return ret;
  if (name == "vod_url") return _copy_cut(v->vod_url, sizeof v->vod_url, value), SUCCESS;
  if (name == "video_time") return _number(value, &v->video_time);
  if (name == "remain_time") return _number(value, &v->remain_time);
  if (name == "trans_state") return _number(value, &v->trans_state);
  if (name == "bit_rate") return _number(value, &v->bit_rate);
  // The attribute is spelled "fram_rate" in the reply; a corrected spelling here would no longer
  // match it.
  if (name == "fram_rate") return _number(value, &v->frame_rate);
  return SUCCESS;
}

void _fail(KS_PARSE *p, int32 error) {
  // Later errors are usually consequences of the first, so the first one is kept for the caller.
  if (p->error == SUCCESS) p->error = error;
}

// A list `node` gets a record only while the reply's own count allows; the array grows as
// elements arrive, so a claimed count costs nothing until nodes back it.
KS_NODE_RECORD *_next_list_record(KS_PARSE *p) {
  KS_LIST_INFO *l = &p->action->list;
  // claimed starts at -1, so a reply without num_nodes gets no records at all. Nodes beyond the
  // claimed count are skipped without an error.
  if (l->count >= l->claimed) return nullptr;
  if (l->count == l->capacity) {
    // The capacity starts at 16 and doubles, but never passes the claimed count: with 40 claimed
    // nodes it goes 16, 32, 40.
    int32 grown = l->capacity == 0 ? 16 : l->capacity * 2;
    if (grown > l->claimed) grown = l->claimed;
    void *bigger = nullptr;
    if (sd_calloc(uint32(grown) * uint32(sizeof(KS_NODE_RECORD)), &bigger) != SUCCESS) {
      _fail(p, OUT_OF_MEMORY);
      return nullptr;
    }
    if (l->nodes != nullptr) {
      memcpy(bigger, l->nodes, size_t(l->count) * sizeof(KS_NODE_RECORD));
      sd_free(l->nodes);
    }
    l->nodes = static_cast<KS_NODE_RECORD *>(bigger);
    l->capacity = grown;
  }
  // The pointer holds only until the array next grows and moves, which is why p->node is fetched
  // anew for every `node`.
  KS_NODE_RECORD *n = &l->nodes[l->count++];
  memset(n, 0, sizeof *n);
  return n;
}

// Classifies by depth and name alone, without looking at the parent. Unknown elements become
// KS_EL_OTHER and are passed over, except for a wrong root name, which fails the parse.
int _element_of(KS_PARSE *p, int32 depth, std::string_view name) {
  switch (depth) {
    case 0:
      if (name != "Kestor") _fail(p, KS_ERR_BAD_REPLY);
      return KS_EL_ROOT;
    case 1:
      return name == "Command" ? KS_EL_COMMAND : KS_EL_OTHER;
    case 2:
      return name == "Response" ? KS_EL_RESPONSE : KS_EL_OTHER;
    case 3:
      return p->item_name != nullptr && name == p->item_name ? KS_EL_ITEM : KS_EL_OTHER;
    default:
      return name == "props" ? KS_EL_PROPS : KS_EL_OTHER;
  }
}

// The kind written to type_out is what the attribute and end callbacks receive as type. It stays
// unset after an error, but those callbacks return before looking at it.
void _on_element(void *user, void *, int, int32 depth, const char *name, void **, int *type_out) {
  KS_PARSE *p = static_cast<KS_PARSE *>(user);
  if (p->error != SUCCESS) return;
  if (depth > p->max_depth) return _fail(p, KS_ERR_BAD_REPLY);
  *type_out = _element_of(p, depth, name);
  if (*type_out != KS_EL_ITEM) return;
  // These three belong to one item; left over from the one before, they would make _item_end judge
  // this item by its neighbour's status or size.
  p->item_status = 0;
  p->size_seen = FALSE;
  p->thumbnail[0] = '\0';
  if (p->on_attr == _list_attr) p->node = _next_list_record(p);
}

void _on_attribute(void *user, void *, int type, int32, const char *name, const char *value) {
  KS_PARSE *p = static_cast<KS_PARSE *>(user);
  if (p->error != SUCCESS) return;
  int32 ret = type == KS_EL_COMMAND ? _command_attr(p, name, value) : p->on_attr(p, type, name, value);
  if (ret != SUCCESS) _fail(p, ret);
}

void _item_end(KS_PARSE *p) {
  // The thumbnail address is kept only for a node with status 4. The choice waits for the end of
  // the element because thumbnail_url may come before status.
  if (p->on_attr == _query_attr && p->item_status == 4) {
    memcpy(p->action->query.thumbnail_url, p->thumbnail, sizeof p->thumbnail);
  }
  if (p->on_attr == _vod_attr && p->item_status != 0 && p->size_seen) _fail(p, KS_ERR_BAD_ATTR);
  // Cleared so that a `props` element outside any node cannot write into a finished record.
  p->node = nullptr;
}

void _on_element_end(void *user, void *, int type, int32, const char *) {
  KS_PARSE *p = static_cast<KS_PARSE *>(user);
  if (p->error != SUCCESS) return;
  // Reaching the end of the root is the proof of a complete document that _end_parse asks for.
  if (type == KS_EL_ROOT) p->root_ended = TRUE;
  if (type == KS_EL_COMMAND && !p->status_seen) _fail(p, KS_ERR_NO_STATUS);
  if (type == KS_EL_ITEM) _item_end(p);
  if (type != KS_EL_RESPONSE) return;
  if (p->on_attr == _login_attr && !p->session_seen) _fail(p, KS_ERR_BAD_ATTR);
  // An account reply must name a non-zero total space; a missing total_space and one of 0 are
  // refused alike.
  if (p->on_attr == _account_attr && p->action->account.total_kb == 0) _fail(p, KS_ERR_BAD_ATTR);
}

void _start_parse(KS_PARSE *p, KS_ACTION *action, const char *reply_name, const char *item, int32 depth,
                  ks_attr_fn on_attr) {
  memset(p, 0, sizeof *p);
  p->action = action;
  p->reply_name = reply_name;
  p->item_name = item;
  p->max_depth = depth;
  p->on_attr = on_attr;
  // An action may be parsed into more than once, so the result of an earlier parse is cleared
  // first.
  action->error = SUCCESS;
  if (on_attr == _stat_attr) p->node = &action->stat;
  if (on_attr == _list_attr) {
    // Records of an earlier list are released before the new count is set; otherwise the new nodes
    // would be added after the old ones.
    ks_free_list_nodes(action);
    action->list.claimed = -1;
  }
}

// A document that was cut or broken never ended its root: it is refused whole.
int32 _end_parse(KS_PARSE *p, int32 read_ret) {
  // A read error is recorded only if no callback failed before it, so a precise cause such as a
  // bad attribute is not hidden by a general one.
  if (read_ret != SUCCESS) _fail(p, read_ret);
  if (!p->root_ended) _fail(p, KS_ERR_BAD_REPLY);
  p->action->error = p->error;
  return p->error;
}

// Common path of all replies held in memory: decrypt, unpack, keep the plain text in
// action->reply, then read the XML. The caller's buffer is changed in place and, for packed
// replies, needs room for KS_REPLY_BUFFER_SIZE bytes, since the unpacked text is copied back into
// it.
int32 _parse_buffer(char *reply, uint32 len, KS_ACTION *action, const char *reply_name, const char *item,
                    int32 depth, ks_attr_fn on_attr) {
  if (reply == nullptr || action == nullptr) return INVALID_ARGUMENT;
  KS_PARSE p;
  _start_parse(&p, action, reply_name, item, depth, on_attr);
  int32 ret = SUCCESS;
  if (action->encrypt == 1) ret = ks_decrypt_buffer(reply, &len, action->cookie);
  if (ret == SUCCESS && action->gzip == 1) ret = ks_decode_buffer(reply, &len);
  if (ret != SUCCESS) return action->error = ret;
  if (reply != action->reply) {
    memcpy(action->reply, reply, len);
  }
  action->reply_len = len;
  XML_SERVICE *svc = create_xml_service();
  if (svc == nullptr) return action->error = OUT_OF_MEMORY;
  ret = read_xml_buffer(svc, reply, int32(len), &p, _on_element, _on_element_end, _on_attribute, nullptr);
  destroy_xml_service(svc);
  return _end_parse(&p, ret);
}

}  // namespace

int32 ks_build_req_account(const KS_BASE *base, KS_ACTION *action) {
  return _build_simple(base, action, "account_req");
}

int32 ks_build_req_logout(const KS_BASE *base, KS_ACTION *action) {
  return _build_simple(base, action, "logout_req");
}

// Writes to the caller's buffer and not to action->request; that buffer must hold
// KS_REQ_BUFFER_SIZE bytes, the size _print is told.
int32 ks_build_req_query(const KS_BASE *base, KS_ACTION *action, char *buffer, uint32 *len) {
  char path[KS_PATH_SIZE];
  // The path goes into a quoted XML attribute, so a quote or ampersand in it would break the
  // document. The 1023-character limit applies after replacement.
  SD_CHECK(ks_xml_entity_ref_replace(action->remote_path, path, sizeof path));
  SD_CHECK(_print(buffer, KS_REQ_BUFFER_SIZE, len,
                  "%s<Kestor version=\"1.0\" device=\"%s\">\r\n\t\t<Command type=\"query_req\">\r\n"
                  "\t\t<Request userid=\"%llu\" sessionid=\"%s\" transaction_id=\"%.63s\">\r\n"
                  "\t\t<node path=\"%s\" />\r\n\t\t</Request>\r\n\t\t</Command>\r\n\t\t</Kestor>\r\n",
                  kDeclaration, base->device, static_cast<unsigned long long>(base->user_id), base->session_id,
                  action->transaction_id, path));
  return _encode_request(action, buffer, len);
}

int32 ks_encrypt_buffer(char *body, uint32 *len, const char *cookie) {
  const char *session = _session_value(cookie);
  if (body == nullptr || len == nullptr || session == nullptr || *len == 0) return SUCCESS;
  if (uint64(*len) + KS_BLOCK > KS_REQ_BUFFER_SIZE) return SUCCESS;
  // At least one byte is always added, so the reader can always find a pad length: 20 bytes become
  // 32 with 12 bytes of value 12, and 32 become 48 with 16 of value 16. The buffer needs room for
  // the padded length.
  uint32 padded = (*len / KS_BLOCK + 1) * KS_BLOCK;
  if (padded > KS_REQ_BUFFER_SIZE) return KS_ERR_ENCRYPT_ROOM;
  memset(body + *len, int(padded - *len), padded - *len);
  AES_CTX aes;
  _key_of(session, &aes);
  for (uint32 at = 0; at < padded; at += KS_BLOCK) {
    uint8 out[KS_BLOCK];
    aes_cipher(&aes, reinterpret_cast<uint8 *>(body + at), out);
    memcpy(body + at, out, KS_BLOCK);
  }
  *len = padded;
  return SUCCESS;
}

int32 ks_decrypt_buffer(char *body, uint32 *len, const char *cookie) {
  const char *session = _session_value(cookie);
  if (body == nullptr || len == nullptr || session == nullptr || *len == 0) return SUCCESS;
  // Encrypted data comes in whole blocks, so a body of any other length is left as it is and goes
  // on to the next step.
  if (*len % KS_BLOCK != 0 || uint64(*len) + KS_BLOCK > KS_REPLY_BUFFER_SIZE) return SUCCESS;
  AES_CTX aes;
  _key_of(session, &aes);
  _decrypt_blocks(&aes, body, *len);
  uint32 pad = 0;
  // The blocks are already decrypted in place by now: on KS_ERR_BAD_PAD the body has changed while
  // *len has not, so the call cannot be repeated on the same buffer.
  SD_CHECK(_pad_of(body + *len - KS_BLOCK, &pad));
  *len -= pad;
  return SUCCESS;
}

int32 ks_decrypt_file(const char *path, const char *cookie) {
  const char *session = _session_value(cookie);
  uint64 size = 0;
  if (path == nullptr || session == nullptr || _file_size(path, &size) != SUCCESS) return SUCCESS;
  if (size == 0 || size % KS_BLOCK != 0) return SUCCESS;
  if (size > KS_LIST_REPLY_CAP) return KS_ERR_GUNZIP;
  char temp[SD_MAX_PATH];
  // The temporary path is the same on every call and is shared with ks_uncompress_file, so two of
  // these steps must not overlap. The list reader runs them one after the other, and each has
  // moved or removed the file before it returns.
  SD_CHECK(ks_list_temp_path(temp, sizeof temp));
  int32 in = -1, out = -1;
  SD_CHECK(sd_open_ex(path, O_FS_RDONLY, &in));
  int32 ret = sd_open_ex(temp, O_FS_CREATE, &out);
  // A file left from an earlier run may be longer than the new text, and its old tail would then
  // follow the decrypted data.
  if (ret == SUCCESS) ret = sd_truncate_file(out, 0);
  if (ret == SUCCESS) {
    AES_CTX aes;
    _key_of(session, &aes);
    ret = _decrypt_stream(&aes, in, out, size);
  }
  // Both files are closed before _finish_temp replaces or deletes anything.
  if (out >= 0) sd_close_ex(out);
  sd_close_ex(in);
  return _finish_temp(ret, temp, path);
}

int32 ks_encode_buffer(char *body, uint32 *len) {
  if (body == nullptr || len == nullptr) return INVALID_ARGUMENT;
  uint32 room = *len + GZ_HEADER_SIZE + GZ_TRAILER_SIZE, out_len = 0;
  void *out = nullptr;
  SD_CHECK(sd_malloc(room, &out));
  int32 ret = sd_gz_encode_buffer(body, *len, static_cast<char *>(out), room, &out_len);
  // Only a shorter result is copied back, so it always fits where the text was. A body of 300
  // bytes that packs to 210 is replaced; one that packs to 300 or more gives KS_ERR_GZIP and stays
  // unchanged.
  if (ret == SUCCESS && out_len < *len) {
    memcpy(body, out, out_len);
    *len = out_len;
  } else {
    ret = KS_ERR_GZIP;
  }
  sd_free(out);
  return ret;
}

int32 ks_decode_buffer(char *body, uint32 *len) {
  if (body == nullptr || len == nullptr) return INVALID_ARGUMENT;
  void *out = nullptr;
  SD_CHECK(sd_malloc(KS_REPLY_BUFFER_SIZE, &out));
  uint32 out_len = 0;
  // The output is limited to 32768 bytes, so a small packed body cannot unpack beyond the reply
  // buffer. body must have that much room, whatever *len says.
  int32 ret = sd_gz_decode_buffer_limit(body, *len, static_cast<char *>(out), KS_REPLY_BUFFER_SIZE, &out_len);
  // Mirrors the encoder, whose output is always shorter than its input: a result that did not grow
  // is refused. Every decoder failure is reported as KS_ERR_GUNZIP.
  if (ret == SUCCESS && out_len > *len) {
    memcpy(body, out, out_len);
    *len = out_len;
  } else {
    ret = KS_ERR_GUNZIP;
  }
  sd_free(out);
  return ret;
}

int32 ks_uncompress_file(const char *path) {
  char temp[SD_MAX_PATH];
  SD_CHECK(ks_list_temp_path(temp, sizeof temp));
  // The 64 MiB cap holds for the unpacked size, and every cause of failure comes back as
  // KS_ERR_GUNZIP. On success the unpacked file takes the place of the packed one under the same
  // path.
  int32 ret = sd_gz_uncompress_file_limit(path, temp, KS_LIST_REPLY_CAP) == SUCCESS ? SUCCESS : KS_ERR_GUNZIP;
  return _finish_temp(ret, temp, path);
}

int32 ks_xml_entity_ref_replace(const char *text, char *out, uint32 out_size) {
  if (text == nullptr || out == nullptr || out_size == 0) return INVALID_ARGUMENT;
  // The limit is the smaller of the buffer's room and 1023 characters, so a larger buffer does not
  // allow a longer path.
  uint32 limit = out_size - 1 < KS_PATH_TEXT_MAX ? out_size - 1 : KS_PATH_TEXT_MAX, n = 0;
  for (const char *c = text; *c != '\0'; ++c) {
    const char *entity = nullptr;
    switch (*c) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: break;
    }
    uint32 piece = entity != nullptr ? uint32(strlen(entity)) : 1;
    // A path that does not fit is refused whole, as a shortened one would name a different node.
    // After 1020 characters an ampersand needs 5 more, and 1025 is over 1023. The output is
    // emptied so that no part of it can be used.
    if (n + piece > limit) {
      out[0] = '\0';
      return KS_ERR_PATH_TOO_LONG;
    }
    if (entity != nullptr) {
      memcpy(out + n, entity, piece);
    } else {
      out[n] = *c;
    }
    n += piece;
  }
  out[n] = '\0';
  return SUCCESS;
}

// Compares without regard to case, so "JPG" gives 2 just as "jpg" does. A null or unlisted icon
// gives 0.
int32 ks_get_file_props_from_icon(const char *icon) {
  static const struct {
    const char *name;
    int32 kind;
  } kIcons[] = {
      {"txt", 1},  {"jpg", 2},  {"bmp", 2},  {"png", 2},  {"gif", 2},   {"jpeg", 2}, {"tiff", 2}, {"raw", 2},
      {"mp3", 3},  {"wav", 3},  {"wma", 3},  {"aiff", 3}, {"midi", 3},  {"amr", 3},  {"vqf", 3},  {"asf", 3},
      {"aac", 3},  {"avi", 4},  {"rm", 4},   {"rmvb", 4}, {"mpg", 4},   {"mpeg", 4}, {"flv", 4},  {"3gp", 4},
      {"mp4", 4},  {"swf", 4},  {"mkv", 4},  {"mov", 4},  {"f4v", 4},
  };
  if (icon == nullptr) return 0;
  for (const auto &entry : kIcons) {
    if (strcasecmp(icon, entry.name) == 0) return entry.kind;
  }
  return 0;
}

// Creates the folder when it is missing, so callers can open the file at once. A path that does
// not fit either buffer gives INVALID_ARGUMENT.
int32 ks_list_temp_path(char *buffer, uint32 size) {
  char folder[SD_MAX_PATH];
  int n = snprintf(folder, sizeof folder, "%s/kestor_list_xml_file", em_get_system_path());
  if (n < 0 || size_t(n) >= sizeof folder) return INVALID_ARGUMENT;
  if (!sd_dir_exist(folder)) SD_CHECK(sd_ensure_path_exist(folder));
  n = snprintf(buffer, size, "%s/kestor_temp.xml", folder);
  return n < 0 || uint32(n) >= size ? INVALID_ARGUMENT : SUCCESS;
}

// Depth 2 allows just Kestor, Command and Response; login and logout replies have no item, and a
// deeper element fails them.
int32 ks_parse_resp_login_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "login_resp", nullptr, 2, _login_attr);
}

int32 ks_parse_resp_logout_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "logout_resp", nullptr, 2, _none_attr);
}

int32 ks_parse_resp_account_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "account_resp", "vip", 3, _account_attr);
}

// Remove, move, copy, makedir and add replies share one reader and differ only in the command type
// expected. Their result lands in action->commit.
int32 ks_parse_resp_remove_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "remove_resp", "action", 3, _commit_attr);
}

int32 ks_parse_resp_move_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "move_resp", "action", 3, _commit_attr);
}

int32 ks_parse_resp_copy_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "copy_resp", "action", 3, _commit_attr);
}

int32 ks_parse_resp_makedir_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "makedir_resp", "action", 3, _commit_attr);
}

int32 ks_parse_resp_add_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "add_resp", "action", 3, _commit_attr);
}

int32 ks_parse_resp_query_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "query_resp", "node", 3, _query_attr);
}

// Depth 4 instead of 3, because the node may hold a `props` child, as it may in a list.
int32 ks_parse_resp_stat_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "stat_resp", "node", 4, _stat_attr);
}

int32 ks_parse_resp_playvod_xml(char *reply, uint32 len, KS_ACTION *action) {
  return _parse_buffer(reply, len, action, "playvod_resp", "node", 3, _vod_attr);
}

// Reads a list from disk, since it may be far larger than the reply buffer. The file at path is
// itself rewritten as plain XML by the decrypt and unpack steps, so a second call with the same
// flags would not find the original data.
int32 ks_parse_resp_list_xml_file(const char *path, KS_ACTION *action) {
  if (path == nullptr || action == nullptr) return INVALID_ARGUMENT;
  KS_PARSE p;
  _start_parse(&p, action, "list_resp", "node", 4, _list_attr);
  int32 ret = SUCCESS;
  if (action->encrypt == 1) ret = ks_decrypt_file(path, action->cookie);
  if (ret == SUCCESS && action->gzip == 1) ret = ks_uncompress_file(path);
  if (ret != SUCCESS) return action->error = ret;
  XML_SERVICE *svc = create_xml_service();
  if (svc == nullptr) return action->error = OUT_OF_MEMORY;
  ret = read_xml_file(svc, path, 0, &p, _on_element, _on_element_end, _on_attribute, nullptr);
  destroy_xml_service(svc);
  ret = _end_parse(&p, ret);
  // A broken list leaves no partial records behind. After success the nodes belong to the action
  // until ks_free_list_nodes is called or another list is parsed into it.
  if (ret != SUCCESS) ks_free_list_nodes(action);
  return ret;
}

// Clears the pointer, count and capacity together, so a second call does nothing and the next list
// starts from an empty array. claimed and total keep their values.
void ks_free_list_nodes(KS_ACTION *action) {
  KS_LIST_INFO *l = &action->list;
  if (l->nodes != nullptr) sd_free(l->nodes);
  l->nodes = nullptr;
  l->count = 0;
  l->capacity = 0;
}
