// The data client's life cycle and its requests: checks, URLs, cache names, the matching table and
// the answers from memory and from fresh files.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/data/cache_names.h"
#include "catalogue/data/movie_data_internal.h"
#include "catalogue/data/percent_escape.h"
#include "platform/device/device_facts.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"

const char MOVIE_DATA_CATALOGUE_HOST_KEY[] = "catalogue_host";
const char MOVIE_DATA_LOCATION_HOST_KEY[] = "location_host";
const char MOVIE_DATA_PAY_HOST_KEY[] = "pay_host";
const char MOVIE_DATA_VERSION_HOST_KEY[] = "version_host";

namespace {

const char kVersion[] = "1.2.1.26";
const int32 kBadArgument = 1624;
const int32 kPlainWidget = 256;

// Set by movie_data_create and null again after movie_data_destroy. _common_checks tests it for
// every request, so the code behind that check uses it freely.
MOVIE_DATA_CACHE *g_cache = nullptr;

std::string _host(const char *key, const char *fallback) {
  // Matches the host limit of movie_data_service_host: 255 bytes and the NUL.
  char buffer[256] = {0};
  movie_data_service_host(key, fallback, buffer, sizeof buffer);
  return buffer;
}

std::string _text(const vstring &s) {
  const char *c = vstring_cstr(&s);
  // The stored length sets the size of the copy, and a null text becomes an empty string.
  return c == nullptr ? std::string() : std::string(c, s.length);
}

// The tab at a position of the cached main frame; NULL beyond the last.
MAIN_FRAME_TAB *_tab(const MOVIE_DATA_CACHE *cache, int32 index) {
  if (cache->main_frame == nullptr || index < 0) return nullptr;
  int32 at = 0;
  for (LIST_NODE *n = LIST_BEGIN(*cache->main_frame); n != LIST_END(*cache->main_frame); n = LIST_NEXT(n)) {
    if (at++ == index) return static_cast<MAIN_FRAME_TAB *>(LIST_VALUE(n));
  }
  return nullptr;
}

int32 _tab_count(const MOVIE_DATA_CACHE *cache) {
  if (cache->main_frame == nullptr) return 0;
  int32 count = 0;
  for (LIST_NODE *n = LIST_BEGIN(*cache->main_frame); n != LIST_END(*cache->main_frame); n = LIST_NEXT(n)) ++count;
  return count;
}

// "m" is used when there is no tab at the position; movie_data_get_movie_list checks the position
// against the tab count first.
std::string _tab_value(const MOVIE_DATA_CACHE *cache, int32 index) {
  MAIN_FRAME_TAB *tab = _tab(cache, index);
  return tab == nullptr ? std::string("m") : _text(tab->value);
}

// The value of the first selected entry among the counted ones.
std::string _selected(const FILTER_ITEM *items, int32 count, int32 max, const char *none) {
  // The count comes with the caller's data, so it is held to the array's capacity. A count of 0 or
  // less skips the loop and gives the default.
  if (count > max) count = max;
  for (int32 i = 0; i < count; ++i) {
    // A value may fill its field without a NUL, so the length is bounded by the field size.
    if (items[i].selected) return std::string(items[i].value, strnlen(items[i].value, FILTER_TEXT_SIZE));
  }
  return none;
}

// A keyword as one query component: an existing %XX stays, other reserved bytes are escaped.
std::string _query_component(const char *text, uint32 length) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string out;
  for (uint32 i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    // "%" stays only when two hex digits follow within the length: "a%20b" is unchanged, while
    // "50% off" becomes "50%25%20off". This keeps text the page already encoded from being escaped
    // twice.
    if (plain || (c == '%' && i + 2 < length && hex(text[i + 1]) && hex(text[i + 2]))) {
      out.push_back(char(c));
    } else {
      movie_data_append_escape(&out, c);
    }
  }
  return out;
}

// Gives the first entry with the id, still owned by its list, so the pointer is good only as long
// as the cached document is.
template <typename T>
T *_find_in(LIST &list, int32 movie_id) {
  for (LIST_NODE *n = LIST_BEGIN(list); n != LIST_END(list); n = LIST_NEXT(n)) {
    T *item = static_cast<T *>(LIST_VALUE(n));
    if (item->movie_id == movie_id) return item;
  }
  return nullptr;
}

// The detail URL of a movie by the request's source; false when none is found.
bool _detail_url(MOVIE_DATA_CACHE *cache, int32 movie_id, int32 source, std::string *url) {
  // The hits of the query are searched before the recommendations that came with them.
  auto from_search = [&]() {
    if (cache->search_result == nullptr) return false;
    for (MOVIE_LIST *list : {&cache->search_result->query_result, &cache->search_result->recommend}) {
      if (MOVIE_INFO *m = _find_in<MOVIE_INFO>(list->movies, movie_id)) {
        *url = _text(m->url_movie_detail);
        return true;
      }
    }
    return false;
  };
  // A matching entry ends the search even when its URL is empty; movie_data_get_movie_detail then
  // refuses the empty text through _fits.
  switch (source) {
    case 0:
      if (cache->movie_list == nullptr) return false;
      if (MOVIE_INFO *m = _find_in<MOVIE_INFO>(cache->movie_list->movies, movie_id)) {
        *url = _text(m->url_movie_detail);
        return true;
      }
      return false;
    case 1:
      if (cache->related_list == nullptr) return false;
      if (RELATED_MOVIE_ITEM *m = _find_in<RELATED_MOVIE_ITEM>(cache->related_list->items, movie_id)) {
        *url = _text(m->url_movie_detail);
        return true;
      }
      return false;
    case 2: {
      // The longest id, -2147483648, gives 41 characters, well inside the 64. This source needs no
      // cached document, so it also serves movies that no loaded list holds.
      char text[64];
      std::snprintf(text, sizeof text, "/mid_location?mid=%d&ver=3&qf=nb", movie_id);
      *url = "http://" + _host(MOVIE_DATA_LOCATION_HOST_KEY, "location.lumeo.invalid") + text;
      return true;
    }
    case 3:
      // Big posters come first, then each recommendation group, then the rankings. The search
      // result is tried last, also when no home page is loaded.
      if (HOME_PAGE_FRAME *home = cache->home_page) {
        if (HOME_MOVIE_INFO *m = _find_in<HOME_MOVIE_INFO>(home->big_posters, movie_id)) {
          *url = _text(m->url_movie_detail);
          return true;
        }
        for (LIST_NODE *n = LIST_BEGIN(home->recommends); n != LIST_END(home->recommends); n = LIST_NEXT(n)) {
          RECOMMEND_INFO *group = static_cast<RECOMMEND_INFO *>(LIST_VALUE(n));
          if (HOME_MOVIE_INFO *m = _find_in<HOME_MOVIE_INFO>(group->movies, movie_id)) {
            *url = _text(m->url_movie_detail);
            return true;
          }
        }
        if (RANKING_MOVIE_INFO *m = _find_in<RANKING_MOVIE_INFO>(home->rankings, movie_id)) {
          *url = _text(m->url_movie_detail);
          return true;
        }
      }
      return from_search();
    case 4: return from_search();
    case 5:
      // The stored ranking URL is used whatever movie id is asked, so
      // movie_data_set_ranking_movie_info must have been called for that movie before.
      if (vstring_cstr(&cache->ranking_url) == nullptr) return false;
      *url = _text(cache->ranking_url);
      return true;
    default: return false;
  }
}

// Copies a text that fits with its NUL; false, leaving out untouched, for one that does not.
bool _copy(char *out, size_t size, const char *text) {
  const size_t n = std::strlen(text);
  if (n + 1 > size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// An empty URL is refused. The limit does not count a NUL, so 1024 characters pass and 1025 do
// not.
bool _fits(const std::string &url) { return !url.empty() && url.size() <= MOVIE_DATA_URL_MAX; }

// The cache file's name; false when it cannot be made or its key does not fit a modify record.
bool _name(int32 file, const MOVIE_DATA_CACHE_VALUES &values, MOVIE_DATA_CACHE_NAME *name) {
  if (movie_data_cache_name(file, &values, nullptr, name) != SUCCESS) return false;
  // A cache name's key may be up to 519 characters, but a modify record holds 255, so longer keys
  // are turned away here.
  return std::strlen(name->key) < LAST_MODIFY_KEY_SIZE;
}

// A file of a movie's folder, the folder made.
bool _movie_file(int32 file, int32 movie_id, MOVIE_DATA_CACHE_NAME *name) {
  MOVIE_DATA_CACHE_VALUES values{};
  values.movie_id = movie_id;
  // Building the name creates nothing on disk, so the movie's folder has to be made before a
  // download can write into it.
  return _name(file, values, name) && sd_ensure_path_exist(name->folder) == SUCCESS;
}

// A file is fresh when it exists, has a stored Last-Modified text and was stored less than 600
// seconds ago. A movie list must also still be listed in the FIFO.
bool _fresh(MOVIE_DATA_USER_DATA *state, const MOVIE_DATA_CACHE_NAME &name) {
  if (!sd_file_exist(name.path)) return false;
  LAST_MODIFY_RECORD stored;
  if (last_modify_get_modify_time(name.key, &stored) != SUCCESS || stored.last_modify[0] == '\0') return false;
  uint32 now = 0;
  sd_time(&now);
  // Stored at 1000, a file is fresh at 1599 and stale at 1600.
  if (uint64(now) - stored.store_time >= uint64(MOVIE_DATA_FRESH_SECONDS)) return false;
  if (state->kind != MOVIE_DATA_MOVIE_LIST) return true;
  // The lookup goes by file name, the same text that movie_data_get_movie_list puts in the FIFO
  // record's key. An entry with an empty key or a vanished file does not count.
  MOVIE_LIST_FIFO_RECORD found;
  if (state->fifo == nullptr || movie_data_fifo_get(state->fifo, name.name, &found) != SUCCESS) return false;
  return found.key[0] != '\0' && sd_file_exist(found.path);
}

// Steps shared by every document request once the state, URL and name are made: the answer from
// memory, from a fresh file, or the download. Frees the state on failure.
int32 _submit(MOVIE_DATA_USER_DATA *state, const std::string &url, const MOVIE_DATA_CACHE_NAME &name, bool has_key,
              bool file_answers, uint32 accept_gzip = 1) {
  // has_key is false for documents whose one file serves different questions; no modify key is
  // kept for them and no conditional header is sent.
  state->has_key = has_key;
  if (!_copy(state->cache_path, sizeof state->cache_path, name.path) ||
      (has_key && !_copy(state->record.key, sizeof state->record.key, name.key))) {
    movie_data_state_destroy(state);
    return 1;
  }
  const bool fresh_kind = state->kind == MOVIE_DATA_MOVIE_LIST || state->kind == MOVIE_DATA_QUERY_RESULT_PAGE;
  // Three ways to answer without the network: the cache's document was taken, the caller says the
  // file is enough, or the file is fresh. Only movie lists and filter pages use the freshness
  // window; other kinds ask the server each time.
  if (state->kept || file_answers || (fresh_kind && has_key && _fresh(state, name))) {
    // The answer is still posted as a result, so the page gets its callback in the same way as
    // after a download.
    state->status = MOVIE_DATA_STATUS_NOT_MODIFIED;
    return movie_data_post_state(state) == SUCCESS ? SUCCESS : 1;
  }
  // Checked only after the answers from memory and file, because a poster served from its file
  // comes here with an empty URL.
  if (!_fits(url)) {
    movie_data_state_destroy(state);
    return 1;
  }
  std::string extra;
  if (has_key) {
    LAST_MODIFY_RECORD stored;
    // Without a stored text the header is left out and the server sends the whole document.
    if (last_modify_get_modify_time(name.key, &stored) == SUCCESS && stored.last_modify[0] != '\0') {
      // A complete header line with its CRLF, since the text is handed to the fetch as it stands.
      extra = std::string("If-Modified-Since: ") + stored.last_modify + "\r\n";
      if (fresh_kind) std::memcpy(state->record.last_modify, stored.last_modify, sizeof stored.last_modify);
    }
  }
  if (movie_data_start_fetch(state, url.c_str(), extra.empty() ? nullptr : extra.c_str(), name.folder, name.name,
                             accept_gzip) != SUCCESS) {
    // A fetch that did not start has not taken the state over, so it is freed here.
    movie_data_state_destroy(state);
    return 1;
  }
  return SUCCESS;
}

MOVIE_DATA_USER_DATA *_state(uint32 kind, const MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  MOVIE_DATA_USER_DATA *state = movie_data_state_create(kind, callback);
  if (state == nullptr) return nullptr;
  // The plain copy also takes the caller's filters pointer and keyword. Both are reset right
  // after, so the state holds none of the caller's memory; requests that need them make their own
  // copies.
  state->request = *request;
  state->request.filters = nullptr;
  vstring_construct(&state->request.keyword);
  state->result.caller_id = request->caller_id;
  state->result.caller_context = request->caller_context;
  // Points at the state's own copy, so the callback can read the request after the caller's struct
  // is gone.
  state->result.request = &state->request;
  return state;
}

// The cache's document in place of the new one when the matching table says so.
void _take_cached(MOVIE_DATA_USER_DATA *state, void *cached) {
  // With nothing cached the state keeps its new document, and the request goes on to the file or
  // the network.
  if (cached == nullptr) return;
  // The new document is freed before its pointer is replaced, or it would leak.
  movie_data_document_free(state->kind, state->result.document);
  state->result.document = cached;
  // Tells _submit to answer from memory, and marks the document as the cache's own object rather
  // than a copy.
  state->kept = 1;
}

// The first non-empty URL of the movie's entries in the lists given.
template <typename T>
bool _url_in(LIST &list, int32 movie_id, vstring T::*field, std::string *url) {
  for (LIST_NODE *n = LIST_BEGIN(list); n != LIST_END(list); n = LIST_NEXT(n)) {
    T *item = static_cast<T *>(LIST_VALUE(n));
    // Unlike _find_in, an entry without a URL does not end the search: a later entry for the same
    // movie may have one.
    if (item->movie_id == movie_id && vstring_cstr(&(item->*field)) != nullptr) {
      *url = _text(item->*field);
      return true;
    }
  }
  return false;
}

// Where a poster's URL is found: the episode list for an episode, the home page's big posters
// for a big poster, and for a movie's poster every cached document that lists the movie.
bool _poster_url(MOVIE_DATA_CACHE *cache, int32 movie_id, int32 episode, int32 variant, std::string *url) {
  if (episode >= 0) {
    MOVIE_EPISODE_LIST *list = cache->episode_list;
    // Episode indexes repeat from movie to movie, so the list must belong to the movie asked for.
    if (list == nullptr || list->movie_id != movie_id) return false;
    for (LIST_NODE *n = LIST_BEGIN(list->episodes); n != LIST_END(list->episodes); n = LIST_NEXT(n)) {
      MOVIE_EPISODE_INFO *e = static_cast<MOVIE_EPISODE_INFO *>(LIST_VALUE(n));
      if (e->episode_index == episode && vstring_cstr(&e->url_episode_poster) != nullptr) {
        *url = _text(e->url_episode_poster);
        return true;
      }
    }
    return false;
  }
  HOME_PAGE_FRAME *home = cache->home_page;
  // A big poster has this one source and does not fall back to the ordinary poster.
  if (variant == 1)
    return home != nullptr && _url_in(home->big_posters, movie_id, &HOME_MOVIE_INFO::url_big_poster, url);
  // The loaded detail is tried first, then the home page, the movie list, the related list and the
  // search result. An empty URL in one document moves on to the next.
  MOVIE_INFO *detail = cache->detail;
  if (detail != nullptr && detail->movie_id == movie_id && vstring_cstr(&detail->url_poster) != nullptr) {
    *url = _text(detail->url_poster);
    return true;
  }
  if (home != nullptr) {
    if (_url_in(home->big_posters, movie_id, &HOME_MOVIE_INFO::url_poster, url)) return true;
    for (LIST_NODE *n = LIST_BEGIN(home->recommends); n != LIST_END(home->recommends); n = LIST_NEXT(n)) {
      RECOMMEND_INFO *group = static_cast<RECOMMEND_INFO *>(LIST_VALUE(n));
      if (_url_in(group->movies, movie_id, &HOME_MOVIE_INFO::url_poster, url)) return true;
    }
    if (_url_in(home->rankings, movie_id, &RANKING_MOVIE_INFO::url_movie_poster, url)) return true;
  }
  if (cache->movie_list != nullptr && _url_in(cache->movie_list->movies, movie_id, &MOVIE_INFO::url_poster, url)) {
    return true;
  }
  if (cache->related_list != nullptr &&
      _url_in(cache->related_list->items, movie_id, &RELATED_MOVIE_ITEM::url_poster, url)) {
    return true;
  }
  if (SEARCH_RESULT_MOVIE_LIST *found = cache->search_result) {
    if (_url_in(found->query_result.movies, movie_id, &MOVIE_INFO::url_poster, url) ||
        _url_in(found->recommend.movies, movie_id, &MOVIE_INFO::url_poster, url)) {
      return true;
    }
  }
  // Last resort: the big poster's picture stands in when no document gives an ordinary poster.
  return home != nullptr && _url_in(home->big_posters, movie_id, &HOME_MOVIE_INFO::url_big_poster, url);
}

// A document of a fixed file, asked at a main-frame tab's page URL.
int32 _tab_document(uint32 kind, int32 file, const MAIN_FRAME_TAB *tab, const MOVIE_DATA_REQUEST *request,
                    MOVIE_DATA_CALLBACK callback, void *cached) {
  // Null when the main frame is not loaded or has no such tab, so the main frame must be fetched
  // first.
  if (tab == nullptr) return 1;
  MOVIE_DATA_CACHE_NAME name;
  // Made before the state, so a failure here has nothing to free.
  if (!_name(file, MOVIE_DATA_CACHE_VALUES{}, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(kind, request, callback);
  if (state == nullptr) return 1;
  if (request->use_cache) _take_cached(state, cached);
  // common_query starts with "?", so the tab's page_url is expected to carry no query of its own.
  return _submit(state, _text(tab->page_url) + g_cache->common_query, name, true, false);
}

int32 _common_checks(const void *request, MOVIE_DATA_CALLBACK callback) {
  // The order decides the answer: without a cache even a null request gives -1, not 1624.
  if (g_cache == nullptr) return -1;
  if (request == nullptr || callback == nullptr) return kBadArgument;
  if (get_temporary_path() == nullptr) return -1;
  return SUCCESS;
}

}  // namespace

MOVIE_DATA_CACHE *movie_data_cache(void) { return g_cache; }

int32 movie_data_create(void) {
  if (g_cache != nullptr) return SUCCESS;
  void *block = nullptr;
  if (sd_malloc(sizeof(MOVIE_DATA_CACHE), &block) != SUCCESS) return 1;
  // The zero fill matters: movie_data_init and movie_data_uninit test the initialised flag, and
  // the document slots must start out null.
  std::memset(block, 0, sizeof(MOVIE_DATA_CACHE));
  g_cache = static_cast<MOVIE_DATA_CACHE *>(block);
  return SUCCESS;
}

void movie_data_service_host(const char *key, const char *fallback, char *out, uint32 size) {
  char buffer[256] = {0};
  // The default goes in first and the setting is read over it, so it stays when the key is
  // missing. strncpy may leave no NUL on a long text, but the last byte is already 0.
  std::strncpy(buffer, fallback, sizeof buffer - 1);
  ecm_settings_get_str_item(key, buffer);
  buffer[sizeof buffer - 1] = '\0';
  std::snprintf(out, size, "%s", buffer);
}

void movie_data_common_query(char *out, uint32 size) {
  const char *peer = ecm_get_peerid();
  char os[SD_FACT_TEXT_SIZE] = {0};
  sd_get_os(os, sizeof os);
  // A missing peer id is sent as an empty value, since a null must not reach "%s".
  std::snprintf(out, size, "?ver=%s&peerid=%s&ios=%s", kVersion, peer != nullptr ? peer : "", os);
}

int32 movie_data_init(void) {
  MOVIE_DATA_CACHE *cache = g_cache;
  // A repeated init changes nothing, and one without a created cache answers 0 as well.
  if (cache == nullptr || cache->initialised) return SUCCESS;
  const char *peer = ecm_get_peerid();
  if (peer == nullptr) peer = "";
  const size_t n = std::strlen(peer);
  void *copy = nullptr;
  if (sd_malloc(uint32(n + 1), &copy) != SUCCESS) return 1;
  std::memcpy(copy, peer, n + 1);
  // A private copy, which the pay request puts into its URL; movie_data_uninit frees it.
  cache->peer_id = static_cast<char *>(copy);
  char os[SD_FACT_TEXT_SIZE] = {0};
  sd_get_os(os, sizeof os);
  movie_data_common_query(cache->common_query, sizeof cache->common_query);
  // Begins with "&" because the pay URL already has its "?", while common_query opens the query
  // itself.
  std::snprintf(cache->pay_query, sizeof cache->pay_query, "&ver=%s&ios=%s", kVersion, os);
  // The order is a contract: handler i is connected to widget i, and requests choose the widget by
  // index, as the pay request does with MOVIE_DATA_WIDGET_PAY.
  static const EVENT_HANDLER handlers[MOVIE_DATA_WIDGETS] = {movie_data_file_handler, movie_data_episode_handler,
                                                             movie_data_deliver_handler};
  const SD_RECT empty = {0, 0, 0, 0};
  for (int32 i = 0; i < MOVIE_DATA_WIDGETS; ++i) {
    // An empty rectangle and no parent: these widgets show nothing and serve as targets for the
    // result event.
    cache->widgets[i] = create_widget(0, nullptr, &empty, 0, 0, kPlainWidget);
    if (cache->widgets[i] != nullptr) {
      connect_event(cache->widgets[i], MOVIE_DATA_RESULT_EVENT, nullptr, handlers[i], 0);
    }
  }
  vstring_construct(&cache->keyword);
  vstring_construct(&cache->previous_keyword);
  vstring_construct(&cache->ranking_url);
  // Set last, so an init that failed to copy the peer id can be called again.
  cache->initialised = 1;
  return SUCCESS;
}

int32 movie_data_uninit(void) {
  MOVIE_DATA_CACHE *cache = g_cache;
  if (cache == nullptr || !cache->initialised) return SUCCESS;
  // Running work ends first, before the widgets and documents it could still reach are freed.
  movie_data_cancel_fetches();
  movie_data_free_episode_chains();
  // The loop variable refers to the slot itself, so setting it to null clears the cache's pointer.
  for (WIDGET *&w : cache->widgets) {
    if (w != nullptr) destroy_widget(w);
    w = nullptr;
  }
  // Must be cleared together with the URL. Otherwise the same identity given after the next init
  // would count as already stored and leave the URL empty.
  cache->ranking_identity = nullptr;
  vstring_destruct(&cache->ranking_url);
  sd_free(cache->list_filters);
  cache->list_filters = nullptr;
  sd_free(cache->peer_id);
  cache->peer_id = nullptr;
  static const uint32 kinds[] = {MOVIE_DATA_MAIN_FRAME,   MOVIE_DATA_HOME_PAGE,    MOVIE_DATA_MOVIE_LIST,
                                 MOVIE_DATA_MOVIE_DETAIL, MOVIE_DATA_EPISODE_LIST, MOVIE_DATA_RELATED_LIST,
                                 MOVIE_DATA_COMMENTS,     MOVIE_DATA_SEARCH_PAGE,  MOVIE_DATA_SEARCH_RESULT,
                                 MOVIE_DATA_PAY_INFO};
  for (uint32 kind : kinds) {
    // Gives the address of the cache's pointer for the kind, so it can be both freed and reset.
    // Filter pages have one slot per tab and are freed in the loop after this one.
    void **slot = movie_data_slot(cache, kind, 0);
    movie_data_document_free(kind, *slot);
    *slot = nullptr;
  }
  for (int32 tab = 0; tab < MOVIE_DATA_FILTER_SLOTS; ++tab) {
    movie_data_document_free(MOVIE_DATA_QUERY_RESULT_PAGE, cache->filter_pages[tab]);
    cache->filter_pages[tab] = nullptr;
  }
  vstring_destruct(&cache->keyword);
  vstring_destruct(&cache->previous_keyword);
  cache->initialised = 0;
  return SUCCESS;
}

int32 movie_data_destroy(void) {
  if (g_cache == nullptr) return SUCCESS;
  // Frees what the cache holds while the struct is still there; it does nothing when init never
  // ran or uninit has already run.
  movie_data_uninit();
  sd_free(g_cache);
  g_cache = nullptr;
  return SUCCESS;
}

int32 movie_data_set_ranking_movie_info(void *identity, const char *detail_url, uint32 length) {
  MOVIE_DATA_CACHE *cache = g_cache;
  if (cache == nullptr || detail_url == nullptr) return 1;
  // Identity alone decides: the same pointer with a different URL keeps the old URL.
  if (identity == cache->ranking_identity) return SUCCESS;
  vstring_destruct(&cache->ranking_url);
  cache->ranking_identity = identity;
  return vstring_construct_from_cstr(&cache->ranking_url, detail_url, length) == SUCCESS ? SUCCESS : 1;
}

int32 movie_data_get_main_frame(MOVIE_DATA_MAIN_FRAME_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  MOVIE_DATA_CACHE_NAME name;
  if (!_name(CACHE_FILE_MAIN_FRAME, MOVIE_DATA_CACHE_VALUES{}, &name)) return 1;
  const std::string url = "http://" + _host(MOVIE_DATA_CATALOGUE_HOST_KEY, "catalogue.lumeo.invalid") +
                          "/xml_mobile/main_frame.cxml" + g_cache->common_query;
  // The main frame has its own request type, so the state is filled here rather than by _state.
  MOVIE_DATA_USER_DATA *state = movie_data_state_create(MOVIE_DATA_MAIN_FRAME, callback);
  if (state == nullptr) return 1;
  state->main_request = *request;
  state->result.caller_id = request->caller_id;
  state->result.caller_context = request->caller_context;
  state->result.request = &state->main_request;
  if (request->use_cache) _take_cached(state, g_cache->main_frame);
  // Being offline counts only when a file is there to read; without one the download is tried all
  // the same.
  const bool offline = request->offline && sd_file_exist(name.path);
  return _submit(state, url, name, true, offline);
}

int32 movie_data_get_home_page_frame(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  // Position 0 is the home page's tab; the channel tabs follow from 1.
  return _tab_document(MOVIE_DATA_HOME_PAGE, CACHE_FILE_HOME_PAGE, _tab(g_cache, 0), request, callback,
                       g_cache->home_page);
}

int32 movie_data_get_query_result_page_frame(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  const int32 index = request->param1;
  // With 8 slots the valid tabs are 1 to 7; both 0 and 8 give 1624.
  if (index <= 0 || index >= MOVIE_DATA_FILTER_SLOTS) return kBadArgument;
  MAIN_FRAME_TAB *tab = _tab(g_cache, index);
  if (tab == nullptr) return 1;
  // values keeps a pointer into this string, so it must stay alive until the name is built.
  const std::string value = _text(tab->value);
  MOVIE_DATA_CACHE_VALUES values{};
  values.tab_value = value.c_str();
  MOVIE_DATA_CACHE_NAME name;
  if (!_name(CACHE_FILE_FILTER_PAGE, values, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_QUERY_RESULT_PAGE, request, callback);
  if (state == nullptr) return 1;
  if (request->use_cache) _take_cached(state, g_cache->filter_pages[index]);
  return _submit(state, _text(tab->page_url) + g_cache->common_query, name, true, false);
}

int32 movie_data_get_movie_list(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  const int32 index = request->param1;
  const MOVIE_FILTERS *filters = request->filters;
  // Two upper limits apply: with five tabs loaded, index 5 is refused although a slot for it
  // exists.
  if (filters == nullptr || index < 0 || index >= MOVIE_DATA_FILTER_SLOTS || index >= _tab_count(g_cache)) {
    return kBadArgument;
  }
  QUERY_RESULT_PAGE_FRAME *page = g_cache->filter_pages[index];
  // The tab's filter page supplies the start of the list URL, so it must have been loaded before
  // any list is asked for.
  if (page == nullptr) return 1;
  const std::string order = _selected(filters->order, filters->order_count, FILTER_ORDER_MAX, "h");
  const std::string type = _selected(filters->type, filters->type_count, FILTER_TYPE_MAX, "all");
  const std::string time = _selected(filters->time, filters->time_count, FILTER_TIME_MAX, "all");
  const std::string area = _selected(filters->area, filters->area_count, FILTER_AREA_MAX, "all");
  const std::string tab = _tab_value(g_cache, index);
  // With nothing selected, tab value "m" and page 1, the part after url_query is
  // "all_all_all_m_h_1.cxml", followed by the common query.
  const std::string url = _text(page->url_query) + area + "_" + type + "_" + time + "_" + tab + "_" + order + "_" +
                          std::to_string(request->param3) + ".cxml" + g_cache->common_query;
  MOVIE_DATA_CACHE_VALUES values{};
  values.tab_value = tab.c_str();
  values.area = area.c_str();
  values.type = type.c_str();
  values.time = time.c_str();
  values.order = order.c_str();
  MOVIE_DATA_CACHE_NAME name;
  if (!_name(CACHE_FILE_MOVIE_LIST, values, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_MOVIE_LIST, request, callback);
  if (state == nullptr) return 1;
  void *copy = nullptr;
  if (sd_malloc(sizeof(MOVIE_FILTERS), &copy) != SUCCESS ||
      movie_data_fifo_create(&state->fifo, "movie_list_fifo") != SUCCESS) {
    // The copy is not yet in the state, so it has to be freed separately when the FIFO cannot be
    // made.
    sd_free(copy);
    movie_data_state_destroy(state);
    return 1;
  }
  std::memcpy(copy, filters, sizeof(MOVIE_FILTERS));
  state->filters_copy = static_cast<MOVIE_FILTERS *>(copy);
  // Replaces the null left by _state, so the callback sees the filters this list was asked with.
  state->request.filters = state->filters_copy;
  // Key and path are the list's file name and full path; _fresh looks the list up by that same
  // file name.
  if (!_copy(state->fifo_record.key, sizeof state->fifo_record.key, name.name) ||
      !_copy(state->fifo_record.path, sizeof state->fifo_record.path, name.path)) {
    movie_data_state_destroy(state);
    return 1;
  }
  // The cached list is taken only for the same tab and the same filters. memcmp covers the whole
  // struct, so a difference in unused bytes also counts, and then the request merely goes on to
  // the file or the network.
  if (request->use_cache && g_cache->movie_list != nullptr && g_cache->list_tab == index &&
      g_cache->list_filters != nullptr && std::memcmp(g_cache->list_filters, filters, sizeof(MOVIE_FILTERS)) == 0) {
    _take_cached(state, g_cache->movie_list);
  }
  return _submit(state, url, name, true, false);
}

int32 movie_data_get_movie_detail(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  std::string detail;
  // The URL is settled before _movie_file makes a folder, so an unknown movie leaves nothing on
  // disk. _submit checks the length again once the query is added.
  if (!_detail_url(g_cache, request->param1, request->param2, &detail) || !_fits(detail)) return 1;
  MOVIE_DATA_CACHE_NAME name;
  if (!_movie_file(CACHE_FILE_DETAIL, request->param1, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_MOVIE_DETAIL, request, callback);
  if (state == nullptr) return 1;
  // The cache holds one detail at a time, so it answers only for its own movie.
  if (request->use_cache && g_cache->detail != nullptr && g_cache->detail->movie_id == request->param1) {
    _take_cached(state, g_cache->detail);
  }
  return _submit(state, detail + g_cache->common_query + "&qf=mb", name, true, false);
}

int32 movie_data_get_movie_episode_list(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  const MOVIE_INFO *detail = g_cache->detail;
  const int32 movie_id = request->param1;
  const int32 index = request->param2;
  // The loaded detail supplies the list's URL and the page size, so movie_data_get_movie_detail
  // has to come first for this movie.
  if (detail == nullptr || detail->movie_id != movie_id) return 1;
  const int32 n = detail->per_return_count;
  // Pages count from 1: with 20 per page and 60 episodes, index 45 gives 45 / 20 + 1 = 3. A page
  // size of 0, which would divide by zero, and an index past the end both give page 1. Index -1
  // also gives 1 here, as the division rounds towards zero.
  const int32 page = (n != 0 && index < detail->episode_count) ? index / n + 1 : 1;
  MOVIE_DATA_CACHE_NAME name;
  if (!_movie_file(CACHE_FILE_EPISODE_LIST, movie_id, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_EPISODE_LIST, request, callback);
  if (state == nullptr) return 1;
  const MOVIE_EPISODE_LIST *cached = g_cache->episode_list;
  // The cached part must cover the index: start_index 20 with total_count 20 answers for 20 to 39.
  if (request->use_cache && cached != nullptr && cached->movie_id == movie_id && index >= cached->start_index &&
      index < cached->start_index + cached->total_count) {
    _take_cached(state, g_cache->episode_list);
  }
  // The file name holds the movie id but not the page, so a stored Last-Modified text could belong
  // to another page; has_key is therefore false.
  return _submit(state, _text(detail->multi_episode_url) + std::to_string(page) + ".cxml" + g_cache->common_query, name,
                 false, false);
}

int32 movie_data_get_movie_comments(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  const MOVIE_INFO *detail = g_cache->detail;
  // The comments' URL is part of the loaded detail, which must be this movie's.
  if (detail == nullptr || detail->movie_id != request->param1) return 1;
  MOVIE_DATA_CACHE_NAME name;
  if (!_movie_file(CACHE_FILE_COMMENTS, request->param1, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_COMMENTS, request, callback);
  if (state == nullptr) return 1;
  if (request->use_cache && g_cache->comments != nullptr && g_cache->comments->movie_id == request->param1) {
    _take_cached(state, g_cache->comments);
  }
  return _submit(state, _text(detail->url_comment) + g_cache->common_query, name, true, false);
}

int32 movie_data_get_search_page_info(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  MAIN_FRAME_TAB *search = nullptr;
  // Ends at the first position without a tab. When no tab has type 4, or no main frame is loaded,
  // search stays null and _tab_document answers 1.
  for (int32 i = 0; MAIN_FRAME_TAB *tab = _tab(g_cache, i); ++i) {
    if (tab->tab_type == 4) {
      search = tab;
      break;
    }
  }
  return _tab_document(MOVIE_DATA_SEARCH_PAGE, CACHE_FILE_SEARCH_PAGE, search, request, callback, g_cache->search_page);
}

int32 movie_data_get_search_result(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  if (vstring_cstr(&request->keyword) == nullptr) return kBadArgument;
  // The search page supplies the front part of the query URL, so it must be loaded first.
  if (g_cache->search_page == nullptr) return 1;
  MOVIE_DATA_CACHE_NAME name;
  if (!_name(CACHE_FILE_SEARCH_RESULT, MOVIE_DATA_CACHE_VALUES{}, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_SEARCH_RESULT, request, callback);
  if (state == nullptr) return 1;
  // _state left the keyword empty; a real copy lets the caller free its own text while the
  // download runs.
  if (vstring_copy(&state->request.keyword, &request->keyword) != SUCCESS) {
    movie_data_state_destroy(state);
    return 1;
  }
  const vstring &keyword = state->request.keyword;
  // Lengths are compared first, so memcmp reads within both texts.
  if (request->use_cache && g_cache->search_result != nullptr && g_cache->keyword.length == keyword.length &&
      vstring_cstr(&g_cache->keyword) != nullptr &&
      std::memcmp(g_cache->keyword.data, keyword.data, keyword.length) == 0) {
    _take_cached(state, g_cache->search_result);
  }
  const std::string url = _text(g_cache->search_page->url_query) + _query_component(keyword.data, keyword.length) +
                          "&x=2&qf=mb" + g_cache->common_query;
  // Results for all keywords share one file name, so a Last-Modified text could belong to another
  // keyword and is not used.
  return _submit(state, url, name, false, false);
}

int32 movie_data_get_movie_pay_info(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  if (g_cache->peer_id == nullptr || g_cache->peer_id[0] == '\0') return 1;
  const MOVIE_PAY_INFO *cached = g_cache->pay_info;
  // This answer does not depend on use_cache. A pay_type of 1 is asked again from the service
  // every time.
  if (cached != nullptr && cached->movie_id == request->param1 && cached->user_id == request->param2 &&
      cached->pay_type != 1) {
    MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_PAY_INFO, request, callback);
    if (state == nullptr) return 1;
    // Filled with copies instead of going through _take_cached, so the state owns its strings and
    // the cached record stays apart.
    MOVIE_PAY_INFO *copy = static_cast<MOVIE_PAY_INFO *>(state->result.document);
    copy->movie_id = cached->movie_id;
    copy->user_id = cached->user_id;
    copy->pay_type = cached->pay_type;
    if (vstring_copy(&copy->peerid, &cached->peerid) != SUCCESS ||
        vstring_copy(&copy->info, &cached->info) != SUCCESS) {
      movie_data_state_destroy(state);
      return 1;
    }
    // The event is given movie_data_state_destroy as its clean-up, so the state goes with it once
    // created; until then a failure must free the state here.
    EVENT *event =
        create_event(g_cache->widgets[MOVIE_DATA_WIDGET_PAY], MOVIE_DATA_RESULT_EVENT, state, movie_data_state_destroy);
    if (event == nullptr) {
      movie_data_state_destroy(state);
      return 1;
    }
    post_event(event);
    return SUCCESS;
  }
  char text[MOVIE_DATA_URL_MAX + 1];
  const int written = std::snprintf(text, sizeof text, "/ipad/vod?userId=%d&peerId=%s&movieId=%d", request->param2,
                                    g_cache->peer_id, request->param1);
  // snprintf returns the length it needed, so a result of the buffer's size or more means the text
  // was cut. Such a URL is refused rather than sent with a shortened id.
  if (written < 0 || size_t(written) >= sizeof text) return 1;
  MOVIE_DATA_CACHE_NAME name;
  if (!_name(CACHE_FILE_PAY_INFO, MOVIE_DATA_CACHE_VALUES{}, &name)) return 1;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_PAY_INFO, request, callback);
  if (state == nullptr) return 1;
  // The pay file's name is the same for every movie and user, so the request is made without a
  // modify key.
  return _submit(state, "http://" + _host(MOVIE_DATA_PAY_HOST_KEY, "pay.lumeo.invalid") + text + g_cache->pay_query,
                 name, false, false);
}

int32 movie_data_get_movie_poster(MOVIE_DATA_REQUEST *request, MOVIE_DATA_CALLBACK callback) {
  const int32 checked = _common_checks(request, callback);
  if (checked != SUCCESS) return checked;
  const int32 movie_id = request->param1;
  const int32 episode = request->param2;
  const int32 variant = request->param3;
  if (variant != 0 && variant != 1) return 1;
  // The episode index takes precedence: index 3 with variant 1 still means the episode's poster.
  // _poster_url decides in the same order.
  const int32 file = episode >= 0   ? CACHE_FILE_EPISODE_POSTER
                     : variant == 1 ? CACHE_FILE_BIG_POSTER
                                    : CACHE_FILE_POSTER;
  MOVIE_DATA_CACHE_VALUES values{};
  values.movie_id = movie_id;
  values.episode_index = episode;
  MOVIE_DATA_CACHE_NAME picture;
  MOVIE_DATA_CACHE_NAME download;
  // Two names for one picture: its final path, and the same path with ".tmp" for the download, so
  // a transfer in progress does not write over a picture already there.
  if (!_name(file, values, &picture) ||
      movie_data_cache_name(file, &values, MOVIE_DATA_DOWNLOAD_SUFFIX, &download) != SUCCESS ||
      sd_ensure_path_exist(picture.folder) != SUCCESS) {
    return 1;
  }
  // Only a big poster is asked conditionally, under its picture's key.
  std::memcpy(download.key, picture.key, sizeof download.key);
  // Decides two things below: a big poster is asked for again even when its file exists, and it
  // alone has a modify key.
  const bool big = file == CACHE_FILE_BIG_POSTER;
  MOVIE_DATA_USER_DATA *state = _state(MOVIE_DATA_POSTER, request, callback);
  if (state == nullptr) return 1;
  MOVIE_POSTER_FILE *doc = static_cast<MOVIE_POSTER_FILE *>(state->result.document);
  // Filled in before sending, so an answer from the file names its movie and episode as well.
  doc->movie_id = movie_id;
  doc->episode_index = episode;
  // The empty URL does no harm: file_answers is true, so _submit answers before it checks the URL.
  if ((sd_file_exist(picture.path) && !big) || request->use_cache) return _submit(state, "", picture, big, true);
  std::string url;
  if (!_poster_url(g_cache, movie_id, episode, variant, &url)) {
    movie_data_state_destroy(state);
    return 1;
  }
  // The last argument turns gzip off, as a JPEG is already compressed.
  return _submit(state, url, download, big, false, 0);
}
