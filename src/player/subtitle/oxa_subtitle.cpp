// The subtitle module: matching a video with files beside it and with the search service's
// entries, loading one into a subtitle object and answering the text due at a play time.
#include "player/subtitle/oxa_subtitle.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/codec/sd_md5.h"
#include "platform/text/sd_utility.h"
#include "player/base/oxa_base.h"
#include "player/decode/dec_subtitle.h"
#include "player/subtitle/oxa_socket.h"
#include "player/subtitle/oxa_subtitle_download.h"

namespace {

// Finds the subtitles that belong to a video, loads a chosen one and tells which text is due at a
// play time. oxa_subtitle_find_match_file fills the shared g_match record, first from the video's
// folder and then from the search reply. oxa_subtitle_load_by_path looks online entries up in that
// record, so a match has to come before an online load. A load converts the file to a UTF-8 copy,
// parses it by extension and splits its lines. Lookups then move a cursor through the entries and
// answer whether the text is new, unchanged or to be removed.
constexpr const char *kPatterns[] = {"SRT", "ASS", "SSA", "SMI", "PSB", "srt", "ass", "ssa", "smi", "psb"};
constexpr const char *kLanguages[] = {"中英双语", "未知／其他", "简体中文", "繁体中文", "英语", "韩语", "日文"};
constexpr int32 kLanguageOther = 1;
constexpr int32 kReplyHeader = 44;
constexpr int32 kReplyMax = 1024;
constexpr int32 kSampleBlock = 4096;
constexpr int32 kSampleMin = 8192;

// One record for the whole process: each match wipes it, and the callbacks get a pointer to it,
// not a copy.
OXA_SUBTITLE_MATCH g_match;
std::atomic<int32> g_match_cancelled{0};

std::mutex g_settings_lock;
std::string g_search_host;
int32 g_search_port = OXA_SUBTITLE_SEARCH_PORT;
std::string g_file_server;

// Returns a copy, so the caller can use the host after the lock is released even if a setter
// replaces it.
std::string _search_host(int32 *port) {
  std::lock_guard<std::mutex> hold(g_settings_lock);
  *port = g_search_port;
  return g_search_host;
}

std::string _file_server() {
  std::lock_guard<std::mutex> hold(g_settings_lock);
  return g_file_server;
}

bool _is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool _known_extension(const std::string &ext) {
  for (const char *p : kPatterns)
    if (ext == p) return true;
  return false;
}

// An index outside 0 to 6 gets the name for unknown or other, so 9 reads the same as 1.
const char *_language_name(int32 index) { return kLanguages[index >= 0 && index <= 6 ? index : kLanguageOther]; }

// One "hash:index:ext" record; false when any part is not what a record of ours holds.
bool _parse_record(const std::string &record, const std::string &base, OXA_SUBTITLE_ONLINE *out) {
  size_t first = record.find(':');
  size_t second = first == std::string::npos ? first : record.find(':', first + 1);
  // The hash must be exactly 40 characters. After it, ":2:srt" puts the second colon at 42 and
  // gives language 2 and extension "srt".
  if (first != 40 || second == std::string::npos) return false;
  for (size_t i = 0; i < 40; ++i)
    if (!_is_hex(record[i])) return false;
  std::string index = record.substr(first + 1, second - first - 1);
  std::string ext = record.substr(second + 1);
  // At most nine digits, so the number fits an int32.
  if (index.empty() || index.size() > 9 || index.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!_known_extension(ext)) return false;
  memset(out, 0, sizeof(*out));
  memcpy(out->hash, record.data(), 40);
  out->language = static_cast<int32>(strtol(index.c_str(), nullptr, 10));
  strcpy(out->extension, ext.c_str());
  oxa_sprintf(out->local_name, sizeof(out->local_name), "%s.%s", _language_name(out->language), out->extension);
  const char *h = out->hash;
  // The hash's first two and last two characters name two folder levels: a hash 3f...c9 gives
  // base/3f/c9/3f...c9.
  return oxa_sprintf(out->url, sizeof(out->url), "%s/%c%c/%c%c/%s", base.c_str(), h[0], h[1], h[38], h[39], h) >= 0;
}

void _add_local_matches(OXA_SUBTITLE_MATCH *m) {
  const char *slash = strrchr(m->video_path, '/');
  const char *name = slash ? slash + 1 : m->video_path;
  const char *dot = strrchr(name, '.');
  // base_name keeps the dot: "/v/film.mkv" gives "film.", so "film.srt" and "film.en.srt" match
  // but "film2.srt" does not. A name with no dot, or only a leading one, gets no local matches.
  if (!dot || dot - name + 1 < 2) return;
  memcpy(m->base_name, name, static_cast<size_t>(dot - name + 1));
  struct dirent **list = nullptr;
  // When the folder cannot be read scandir answers -1 and list stays null, so the loop is skipped
  // and the last free does nothing.
  int32 n = scandir(m->folder[0] ? m->folder : "./", &list, nullptr, nullptr);
  for (int32 i = 0; i < n; ++i) {
    const char *hit = strstr(list[i]->d_name, m->base_name);
    const char *rest = hit ? hit + strlen(m->base_name) : nullptr;
    bool matched = false;
    for (const char *p : kPatterns) matched = matched || (rest && strstr(rest, p));
    // The count rises only once the path is written, so a failed entry's place is used by the
    // next. Names past the limit still go through the loop, as each one has to be freed.
    if (matched && m->local_count < OXA_SUBTITLE_MAX_LOCAL &&
        oxa_sprintf(m->local[m->local_count], sizeof(m->local[0]), "%s%s", m->folder, list[i]->d_name) >= 0)
      ++m->local_count;
    free(list[i]);
  }
  free(list);
}

// The digest of one sample block; a block cut by the end of the file counts as read.
bool _sample_digest(FILE *f, int64 offset, uint8 digest[16]) {
  uint8 block[kSampleBlock];
  if (oxa_fseek(f, offset, SEEK_SET) != 0) return false;
  size_t n = oxa_fread(block, 1, sizeof(block), f);
  if (ferror(f)) return false;
  MD5_CTX ctx;
  md5_initialize(&ctx);
  md5_update(&ctx, block, static_cast<unsigned>(n));
  md5_finish(&ctx, digest);
  return true;
}

std::string _file_name_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The three characters after the "." of the last four, or "srt".
std::string _extension_of(const char *path) {
  size_t n = strlen(path);
  if (n >= 4 && path[n - 4] == '.') return std::string(path + n - 3);
  return "srt";
}

// Knows only all lower or all upper case; "Srt" gives -1.
int32 _parse_by_extension(const std::string &ext, const char *path, OXA_SUBTITLE *subtitle) {
  if (ext == "srt" || ext == "SRT") return load_subtitle_srt_file(path, subtitle);
  if (ext == "ass" || ext == "ssa" || ext == "ASS" || ext == "SSA") return load_subtitle_ssa_file(path, subtitle);
  if (ext == "smi" || ext == "SMI") return load_subtitle_smi_file(path, subtitle);
  if (ext == "psb" || ext == "PSB") return load_subtitle_psb_file(path, subtitle);
  return -1;
}

// The lookup's scan over entries from..to; found or the gap's entry, else -1 for both.
void _scan(OXA_SUBTITLE *s, int32 count, int32 from, int32 to, int64 t, int32 *found, int32 *gap) {
  *found = *gap = -1;
  for (int32 j = from; j <= to && j < count; ++j) {
    const OXA_SUBTITLE_ENTRY &e = s->entries[j];
    // Entry times are milliseconds and t is microseconds. Both ends belong to the entry: 1000 to
    // 2000 ms covers t from 1000000 to 2000000.
    if (e.start * 1000 <= t && t <= e.end * 1000) {
      *found = j;
      return;
    }
    // If that entry is followed by one starting at 3000 ms, t = 2500000 lies in the gap after it,
    // and the cursor will rest on the entry before the gap.
    if (j + 1 < count && e.end * 1000 < t && t < s->entries[j + 1].start * 1000) {
      *gap = j;
      return;
    }
  }
}

int32 _answer_found(OXA_SUBTITLE *s, int32 j, char **out_text) {
  // The same entry counts as unchanged only while it is still shown. _answer_none sets shown to 0,
  // so coming back to it after a gap is NEW again.
  bool again = s->shown > 0 && s->cursor == j;
  s->cursor = j;
  s->cleared = 0;
  s->shown = again ? s->shown + 1 : 1;
  if (out_text) *out_text = s->entries[j].text;
  return again ? OXA_SUBTITLE_SAME : OXA_SUBTITLE_NEW;
}

int32 _answer_none(OXA_SUBTITLE *s) {
  s->shown = 0;
  // Only the first empty answer in a row is REMOVE, later ones are NONE. A fresh subtitle also
  // starts with one REMOVE, as cleared is 0.
  return s->cleared++ == 0 ? OXA_SUBTITLE_REMOVE : OXA_SUBTITLE_NONE;
}

// The entry due at t (-1 none, -2 when a scan ran out), moving the cursor as the rules say.
int32 _lookup(OXA_SUBTITLE *s, int32 count, int64 t) {
  // Needs count above 0, which oxa_subtitle_get_text_at_time checks first.
  int32 cur = s->cursor < count ? s->cursor : count - 1;
  const int64 start = s->entries[cur].start * 1000;
  int32 found = -1, gap = -1;
  if (t == start) return cur;
  // The cursor's start decides the direction: an earlier time, as after a seek back, scans from
  // entry 0 up to the cursor, and a later one scans from the cursor on, so steady playback passes
  // few entries.
  if (t < start) {
    if (t < s->entries[0].start * 1000) {
      s->cursor = 0;
      return -1;
    }
    _scan(s, count, 0, cur, t, &found, &gap);
  } else if (t >= s->entries[count - 1].start * 1000) {
    if (t <= s->entries[count - 1].end * 1000) return count - 1;
    s->cursor = count - 1;
    return -1;
  } else {
    _scan(s, count, cur, count - 1, t, &found, &gap);
  }
  if (gap >= 0) s->cursor = gap;
  return found >= 0 ? found : (gap >= 0 ? -1 : -2);
}

}  // namespace

int32 oxa_subtitle_init() {
  dec_subtitle_init();
  return 0;
}

void oxa_subtitle_set_search_service(const char *host, int32 port) {
  std::lock_guard<std::mutex> hold(g_settings_lock);
  g_search_host = host ? host : "";
  g_search_port = port;
}

void oxa_subtitle_set_file_server(const char *base_url) {
  std::lock_guard<std::mutex> hold(g_settings_lock);
  g_file_server = base_url ? base_url : "";
}

OXA_SUBTITLE_MATCH *oxa_subtitle_get_match() { return &g_match; }

OXA_SUBTITLE *oxa_subtitle_create() {
  auto *s = static_cast<OXA_SUBTITLE *>(oxa_malloc(sizeof(OXA_SUBTITLE)));
  if (!s) return nullptr;
  memset(static_cast<void *>(s), 0, sizeof(*s));
  // oxa_malloc runs no constructor, so the atomic is constructed in place before another thread
  // can see the object.
  new (&s->count) std::atomic<int32>(0);
  s->renderer = dec_subtitle_creat();
  return s;
}

void oxa_subtitle_destroy(OXA_SUBTITLE *subtitle) {
  if (!subtitle) return;
  // Goes by parsed, not count, so the texts of a load that never published its entries are freed
  // too.
  for (int32 i = 0; i < subtitle->parsed; ++i) oxa_free(subtitle->entries[i].text);
  dec_subtitle_close(subtitle->renderer);
  oxa_free(subtitle);
}

// Calls back up to twice with the same record: first with the local files, without waiting for the
// network, then after the search unless it was cancelled. A null path, or one of 1024 characters
// or more, gives -1 and no callback.
int32 oxa_subtitle_find_match_file(const char *video_path, void *user, OXA_SUBTITLE_MATCH_CALLBACK callback) {
  g_match_cancelled.store(0, std::memory_order_release);
  OXA_SUBTITLE_MATCH *m = &g_match;
  memset(m, 0, sizeof(*m));
  if (!video_path || strlen(video_path) >= sizeof(m->video_path)) return -1;
  strcpy(m->video_path, video_path);
  const char *slash = strrchr(video_path, '/');
  if (slash) memcpy(m->folder, video_path, static_cast<size_t>(slash - video_path + 1));
  _add_local_matches(m);
  m->user = user;
  if (callback) callback(m);
  oxa_get_subtitle_url_from_net(video_path);
  m->user = user;
  if (callback && !g_match_cancelled.load(std::memory_order_acquire)) callback(m);
  return 0;
}

void oxa_subtitle_cancel_find_match_file() {
  // The flag comes first: a match that has not registered its request yet still sees it, through
  // the also_cancelled pointer it hands to oxa_socket_deal.
  g_match_cancelled.store(1, std::memory_order_release);
  int32 port = 0;
  std::string host = _search_host(&port);
  if (!host.empty()) oxa_cancel_sock_deal(host.c_str(), port);
}

// Answers 1 on every path; what was found shows only in the match record.
int32 oxa_get_subtitle_url_from_net(const char *video_path) {
  int32 port = 0;
  std::string host = _search_host(&port);
  if (host.empty() || !video_path) return 1;
  uint8 cid[20];
  char cid_text[41] = {0}, sampled[129] = {0};
  if (sd_calc_file_cid(video_path, cid) != 0) return 1;
  str2hex(cid, sizeof(cid), cid_text, 40);
  oxa_get_svvcid(video_path, sampled);
  uint8 request[OXA_SEARCH_REQUEST_SIZE];
  oxa_search_request_build(cid_text, sampled, request);
  char reply[kReplyMax];
  int32 reply_length = kReplyMax;
  // The result is not needed: a failed deal sets reply_length to 0, which leaves the online list
  // empty.
  oxa_socket_deal(host.c_str(), port, request, OXA_SEARCH_REQUEST_SENT, reply, &reply_length, &g_match_cancelled);
  if (!g_match_cancelled.load(std::memory_order_acquire)) oxa_get_url_data_from_recvbuf(reply, reply_length);
  return 1;
}

// Leaves out untouched when it refuses the file, for instance one under 8192 bytes. After a failed
// open or read it also answers false, but out is filled.
bool oxa_get_svvcid(const char *video_path, char out[129]) {
  struct stat st;
  if (!video_path || !out || stat(video_path, &st) != 0 || st.st_size < kSampleMin) return false;
  const int64 size = st.st_size;
  // For 30000 bytes the blocks start at 4096, 20000, 10000 and 21808. The minimum size keeps the
  // last offset from going below 0.
  const int64 offsets[4] = {kSampleBlock, 2 * (size / 3), size / 3, size - kSampleMin};
  uint8 digests[64] = {0};
  FILE *f = oxa_fopen(video_path, "rb");
  bool ok = f != nullptr;
  for (int32 i = 0; ok && i < 4; ++i) ok = _sample_digest(f, offsets[i], digests + i * 16);
  if (f) oxa_fclose(f);
  str2hex(digests, sizeof(digests), out, 128);
  out[128] = 0;
  for (int32 i = 0; i < 128; ++i) {
    // Replaces each digit by 15 minus its value: '0' becomes 'F' and 'A' becomes '5'. This holds
    // for upper-case digits only, so str2hex must write those.
    int32 v = 15 - (out[i] <= '9' ? out[i] - '0' : out[i] - 'A' + 10);
    out[i] = static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10);
  }
  return ok;
}

void oxa_get_url_data_from_recvbuf(const char *reply, int32 length) {
  OXA_SUBTITLE_MATCH *m = &g_match;
  m->online_count = 0;
  if (!reply || length <= kReplyHeader) return;
  if (length > kReplyMax) length = kReplyMax;
  const std::string base = _file_server();
  std::string body(reply + kReplyHeader, static_cast<size_t>(length - kReplyHeader));
  // Only records closed by "|" count: the last one of a cut reply is dropped.
  for (size_t at = 0; m->online_count < OXA_SUBTITLE_MAX_ONLINE;) {
    size_t bar = body.find('|', at);
    if (bar == std::string::npos) break;
    // A refused record does not raise the count, so the next one overwrites its place.
    if (_parse_record(body.substr(at, bar - at), base, &m->online[m->online_count])) ++m->online_count;
    at = bar + 1;
  }
}

int32 oxa_subtitle_load_from_out_file(OXA_SUBTITLE *subtitle, const char *path, const char *extension) {
  if (!subtitle || !path) return -1;
  char copy[1024], folder[1024];
  const char *home = oxa_getcwd();
  if (oxa_sprintf(folder, sizeof(folder), "%stmp", home ? home : "") < 0) return -1;
  if (oxa_sprintf(copy, sizeof(copy), "%s/%s", folder, _file_name_of(path).c_str()) < 0) return -1;
  oxa_mkdir(folder, 0755);
  // The parsers read this converted copy, which is removed as soon as they are done.
  if (file_any_format_to_utf8(path, copy) != 0) return -1;
  std::string ext = extension ? extension : _extension_of(path);
  int32 result = _parse_by_extension(ext, copy, subtitle);
  oxa_remove(copy);
  int32 count = oxa_subtitle_split_lines(subtitle);
  // A file that parses but holds no entries also gives -1.
  return result == 0 && count > 0 ? count : -1;
}

// The object comes back even when nothing could be loaded into it; null means no memory or a
// cancelled download. The callback is skipped in both cases, and also for a null path or an
// unknown online entry.
OXA_SUBTITLE *oxa_subtitle_load_by_path(int32 kind, const char *path, void *user, OXA_SUBTITLE_LOAD_CALLBACK callback,
                                        OXA_SUBTITLE **out) {
  oxa_subtitle_download_reset();
  OXA_SUBTITLE *s = oxa_subtitle_create();
  if (out) std::atomic_ref<OXA_SUBTITLE *>(*out).store(s, std::memory_order_release);
  if (!s || !path) return s;
  if (kind == OXA_SUBTITLE_LOCAL_FILE) {
    int32 n = oxa_subtitle_load_from_out_file(s, path, nullptr);
    if (callback) callback(user, n > 0 ? 0 : -1, path);
    return s;
  }
  const OXA_SUBTITLE_ONLINE *entry = nullptr;
  // For an online entry path is the local_name that _parse_record built, not the path of a file.
  for (int32 i = 0; i < g_match.online_count && !entry; ++i)
    if (strcmp(g_match.online[i].local_name, path) == 0) entry = &g_match.online[i];
  if (!entry) return s;
  char name[1024], target[1024];
  int32 got = -1;
  // base_name ends in its dot, so "film." and "srt" make film.srt, placed in the video's folder.
  if (oxa_sprintf(name, sizeof(name), "%s%s", g_match.base_name, entry->extension) >= 0 &&
      oxa_sprintf(target, sizeof(target), "%s%s", g_match.folder, name) >= 0)
    got = oxa_subtitle_download_and_wait(entry->url, g_match.folder, name);
  // A cancelled object stays with the engine object, which frees it at tear-down.
  if (got == OXA_DOWNLOAD_CANCELLED) return nullptr;
  int32 n = got == 0 ? oxa_subtitle_load_from_out_file(s, target, entry->extension) : -1;
  if (callback) callback(user, n > 0 ? 0 : -1, got == 0 ? target : path);
  return s;
}

void oxa_subtitle_set_text_attribute(OXA_SUBTITLE *subtitle, const VRN_SUBTITLE_ATTRIBUTE *attribute) {
  if (!subtitle || !attribute) return;
  dec_set_attribute_subtitle(attribute->width, attribute->height, attribute->color, attribute->font_name,
                             attribute->font_size, subtitle->renderer);
}

int32 oxa_subtitle_get_text_at_time(OXA_SUBTITLE *subtitle, int64 time, char **out_text) {
  if (!subtitle) return OXA_SUBTITLE_NONE;
  // Until the loader publishes count it is 0, and the answer is NONE with the cursor untouched.
  // The acquire load makes the entries below count visible to this thread.
  int32 count = subtitle->count.load(std::memory_order_acquire);
  if (count <= 0) return OXA_SUBTITLE_NONE;
  int32 j = _lookup(subtitle, count, time);
  if (j == -2) return OXA_SUBTITLE_NONE;
  // out_text is written only for NEW and SAME.
  return j >= 0 ? _answer_found(subtitle, j, out_text) : _answer_none(subtitle);
}

// Draws only on a change: NEW renders the text and REMOVE fetches the empty bitmap, while SAME and
// NONE leave *out_bitmap as it was.
int32 oxa_subtitle_get_buffer_at_time(OXA_SUBTITLE *subtitle, int64 time, uint8 **out_bitmap) {
  char *text = nullptr;
  int32 answer = oxa_subtitle_get_text_at_time(subtitle, time, &text);
  if (answer == OXA_SUBTITLE_NEW) dec_subtitle_to_bitmap(out_bitmap, text, subtitle->renderer);
  if (answer == OXA_SUBTITLE_REMOVE) dec_subtitle_get_empty_bitmap(out_bitmap, subtitle->renderer);
  return answer;
}
