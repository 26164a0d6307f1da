// Cache file names. Values from documents are escaped byte by byte, so "/", "\" and "." never
// come from a value, distinct values stay distinct, and alphanumeric values stand unchanged.
#include "catalogue/data/cache_names.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/data/percent_escape.h"
#include "platform/sd_errcode.h"
#include "ui/resource/resource_path.h"

// _known_suffix compares against these three texts, so a new suffix has to be added there as well.
const char MOVIE_DATA_MODIFY_SUFFIX[] = ".modify.dat";
const char MOVIE_DATA_UNPACK_SUFFIX[] = ".temp";
const char MOVIE_DATA_DOWNLOAD_SUFFIX[] = ".tmp";

namespace {

// "%" is not plain, so a "%" inside a value is escaped too and cannot be mistaken for the start of
// an escape.
bool _plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string _escaped(const char *value) {
  std::string out;
  for (const char *p = value; *p != '\0'; ++p) {
    // Without the cast, bytes above 127 could be negative where char is signed.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (_plain(c)) {
      out.push_back(char(c));
    } else {
      movie_data_append_escape(&out, c);
    }
  }
  return out;
}

bool _put(char *out, size_t size, const std::string &text) {
  // The NUL counts: a 512-byte field takes at most 511 characters. A text that is too long is
  // refused whole, not cut.
  if (text.size() + 1 > size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::string _movie_folder(int32 movie_id) { return "movie/" + std::to_string(movie_id) + "/"; }

// The path below the temporary folder, or false for an unknown file or a missing value.
bool _below(int32 file, const MOVIE_DATA_CACHE_VALUES *v, std::string *out) {
  auto value = [](const char *text, std::string *escaped) {
    // A null value fails the name, while an empty string is accepted and adds nothing between the
    // separators.
    if (text == nullptr) return false;
    *escaped = _escaped(text);
    return true;
  };
  std::string a, b, c, d, e;
  // The names in this first switch need no movie id, and the fixed ones accept a null v. The kinds
  // in the second switch all read ids from v, hence the null test between them.
  switch (file) {
    case CACHE_FILE_MAIN_FRAME: *out = "main_frame.cxml"; return true;
    case CACHE_FILE_HOME_PAGE: *out = "home_page_frame.cxml"; return true;
    case CACHE_FILE_SEARCH_PAGE: *out = "search_page_info.cxml"; return true;
    case CACHE_FILE_SEARCH_RESULT: *out = "search_page_result.cxml"; return true;
    case CACHE_FILE_PAY_INFO: *out = "movie_pay_info.cxml"; return true;
    case CACHE_FILE_MOVIE_LIST_FIFO: *out = "movie_list_fifo"; return true;
    case CACHE_FILE_FILTER_PAGE:
      if (v == nullptr || !value(v->tab_value, &a)) return false;
      *out = "query_result_page_frame_" + a + ".cxml";
      return true;
    case CACHE_FILE_MOVIE_LIST:
      // The order is area, type, time, tab, order: "all", "all", "all", "m", "h" give
      // "movie_list_all_all_all_m_h.cxml".
      if (v == nullptr || !value(v->area, &a) || !value(v->type, &b) || !value(v->time, &c) ||
          !value(v->tab_value, &d) || !value(v->order, &e)) {
        return false;
      }
      *out = "movie_list_" + a + "_" + b + "_" + c + "_" + d + "_" + e + ".cxml";
      return true;
    default: break;
  }
  if (v == nullptr) return false;
  switch (file) {
    case CACHE_FILE_DETAIL: *out = _movie_folder(v->movie_id) + "xml/detail.cxml"; return true;
    case CACHE_FILE_EPISODE_LIST: *out = _movie_folder(v->movie_id) + "xml/episode_list.cxml"; return true;
    case CACHE_FILE_COMMENTS: *out = _movie_folder(v->movie_id) + "xml/comments.cxml"; return true;
    case CACHE_FILE_POSTER: *out = _movie_folder(v->movie_id) + "pic/poster.jpg"; return true;
    case CACHE_FILE_EPISODE_POSTER:
      *out = _movie_folder(v->movie_id) + "episode/" + std::to_string(v->episode_index) + ".jpg";
      return true;
    case CACHE_FILE_BIG_POSTER: *out = "big_poster/" + std::to_string(v->movie_id) + ".jpg"; return true;
    default: return false;
  }
}

// The suffix is appended without escaping, so only the known texts are let through.
bool _known_suffix(const char *suffix) {
  return suffix == nullptr || std::strcmp(suffix, MOVIE_DATA_MODIFY_SUFFIX) == 0 ||
         std::strcmp(suffix, MOVIE_DATA_UNPACK_SUFFIX) == 0 || std::strcmp(suffix, MOVIE_DATA_DOWNLOAD_SUFFIX) == 0;
}

}  // namespace

int32 movie_data_cache_value_name(const char *value, char *out, uint32 size) {
  if (value == nullptr || out == nullptr) return INVALID_ARGUMENT;
  return _put(out, size, _escaped(value)) ? SUCCESS : INVALID_ARGUMENT;
}

int32 movie_data_cache_name(int32 file, const MOVIE_DATA_CACHE_VALUES *values, const char *suffix,
                            MOVIE_DATA_CACHE_NAME *out) {
  if (out == nullptr || !_known_suffix(suffix)) return INVALID_ARGUMENT;
  // From here on a failed call leaves empty strings in out, not names of an earlier call.
  std::memset(out, 0, sizeof *out);
  const char *tmp = get_temporary_path();
  if (tmp == nullptr) return -1;
  std::string below;
  if (!_below(file, values, &below)) return INVALID_ARGUMENT;
  // Added before the split below, so the suffix shows up in the name, the path and the key alike.
  if (suffix != nullptr) below += suffix;
  // "movie/42/pic/poster.jpg" splits into "movie/42/pic/" and "poster.jpg". "main_frame.cxml" has
  // no slash, so its folder is the temporary folder itself.
  const size_t cut = below.rfind('/');
  const std::string sub = cut == std::string::npos ? "" : below.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? below : below.substr(cut + 1);
  // No separator is added, so the temporary folder's path must end in "/".
  const std::string folder = tmp + sub;
  // The chain stops at the first field that does not fit, with the earlier ones already filled;
  // the memset below empties them again. The key field is larger than the others because "tmp/"
  // adds four characters.
  const bool fits = _put(out->below, sizeof out->below, below) && _put(out->folder, sizeof out->folder, folder) &&
                    _put(out->name, sizeof out->name, name) && _put(out->path, sizeof out->path, folder + name) &&
                    _put(out->key, sizeof out->key, "tmp/" + below);
  if (fits) return SUCCESS;
  std::memset(out, 0, sizeof *out);
  return INVALID_ARGUMENT;
}
