// The data client's result side: the download reports on the job thread, the file handler on the
// UI thread with its swap into the cache, the delivery to the page and the state's destructor.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/data/cache_names.h"
#include "catalogue/data/movie_data_fetch.h"
#include "catalogue/data/movie_data_internal.h"
#include "catalogue/data/movie_data_xml.h"
#include "catalogue/pages/page_browser.h"
#include "platform/codec/sd_gz.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"

namespace {

// States whose job runs and may still post its end; uninit empties it under the lock, after
// which a job's end only frees its state.
std::mutex g_jobs_lock;
// Guarded by g_jobs_lock. A state is entered before its download starts and leaves at its end, at
// a failed start or when uninit clears the list.
std::vector<MOVIE_DATA_USER_DATA *> g_jobs;
// An empty table is valid: movie_data_start_fetch then returns 1 before it registers the state,
// and movie_data_cancel_fetches just empties the list.
MOVIE_DATA_FETCH_CALLS g_fetch{};

// The caller holds g_jobs_lock. This compares pointers and does not look inside the state.
bool _in_jobs(MOVIE_DATA_USER_DATA *state) { return std::find(g_jobs.begin(), g_jobs.end(), state) != g_jobs.end(); }

// The caller holds g_jobs_lock. A state that is no longer listed, for instance after a cancel,
// makes this a no-op.
void _forget_job(MOVIE_DATA_USER_DATA *state) {
  g_jobs.erase(std::remove(g_jobs.begin(), g_jobs.end(), state), g_jobs.end());
}

// Kinds for which a 304 also renews the stored modify record in movie_data_file_handler; the other
// kinds write it on a 200 alone.
bool _fresh_kind(uint32 kind) { return kind == MOVIE_DATA_QUERY_RESULT_PAGE || kind == MOVIE_DATA_MOVIE_LIST; }

// The modify record and the file go together, because a record left without its body would keep
// asking the server for a 304. A state without a key or a path skips that half.
void _delete_cached(MOVIE_DATA_USER_DATA *state) {
  if (state->has_key) last_modify_delete_modify_time(state->record.key);
  if (state->cache_path[0] != '\0') sd_delete_file(state->cache_path);
}

// Null selects page_browser_open_denial.
MOVIE_DATA_DENIAL_OPENER g_denial_opener = nullptr;

// The url points into the XML reader's own buffer, so the clearing comes after the opener has
// returned. An opener that needs the address later has to copy it.
void _open_denial_page() {
  const char *url = movie_data_xml_get_denied_url();
  if (url != nullptr && url[0] != '\0') {
    if (g_denial_opener != nullptr) {
      g_denial_opener(url);
    } else {
      page_browser_open_denial(url, nullptr);
    }
  }
  movie_data_xml_clear_denied_url();
}

// The movie list's FIFO takes the file; the file it pushes out goes with its modify record.
void _enter_fifo(MOVIE_DATA_USER_DATA *state) {
  int32 evicted = 0;
  MOVIE_LIST_FIFO_RECORD out;
  std::memset(&out, 0, sizeof out);
  // With no FIFO, a failed entry or nothing pushed out, there is no file to delete and the
  // function ends here.
  if (state->fifo == nullptr || movie_data_fifo_set(state->fifo, &state->fifo_record, &evicted, &out) != SUCCESS ||
      !evicted) {
    return;
  }
  // Only a file of the temporary folder is ever deleted, whatever the FIFO's tree file holds.
  const char *tmp = get_temporary_path();
  // The prefix test compares text, so a path such as the temporary folder followed by "../x" would
  // pass it and still lead outside; the search for ".." refuses that.
  if (tmp != nullptr && std::strncmp(out.path, tmp, std::strlen(tmp)) == 0 && std::strstr(out.path, "..") == nullptr) {
    sd_delete_file(out.path);
  }
  // Records of this folder are keyed "tmp/" plus the file name. An empty key, or one with a slash
  // that would reach into a sub-folder's records, is left alone.
  const std::string key = std::string("tmp/") + out.key;
  if (out.key[0] != '\0' && std::strchr(out.key, '/') == nullptr) last_modify_delete_modify_time(key.c_str());
}

// Puts the new document into the cache before the page is called, so the callback already finds it
// there. The old one is parked until _finish_swap knows the page's answer. With no slot for the
// kind or tab, swapped stays 0 and the state goes on owning its document.
void _swap(MOVIE_DATA_CACHE *cache, MOVIE_DATA_USER_DATA *state) {
  void **slot = movie_data_slot(cache, state->kind, state->request.param1);
  if (slot == nullptr) return;
  // The cache has a single set of pending fields, so one swap must be finished, by destroying its
  // state, before the next one starts.
  cache->pending_previous = *slot;
  *slot = state->result.document;
  if (state->kind == MOVIE_DATA_MOVIE_LIST) {
    // The filters travel with their list. Clearing filters_copy hands them to the cache; otherwise
    // the state's destructor would free them there.
    cache->pending_filters = cache->list_filters;
    cache->list_filters = state->filters_copy;
    state->filters_copy = nullptr;
    cache->previous_list_tab = cache->list_tab;
    cache->list_tab = state->request.param1;
  } else if (state->kind == MOVIE_DATA_SEARCH_RESULT) {
    vstring_destruct(&cache->previous_keyword);
    // The struct assignment moves the old text over without a copy. Constructing keyword anew
    // keeps the following vstring_copy from writing into the storage that previous_keyword now
    // holds.
    cache->previous_keyword = cache->keyword;
    vstring_construct(&cache->keyword);
    vstring_copy(&cache->keyword, &state->request.keyword);
  }
  // swapped sends the destructor to _finish_swap, which decides what becomes of both documents.
  state->swapped = 1;
  state->kept = 1;
}

// A swap whose document the page took is final; a refused one gives the cache its old document.
void _finish_swap(MOVIE_DATA_USER_DATA *state) {
  MOVIE_DATA_CACHE *cache = movie_data_cache();
  if (cache == nullptr) return;
  void **slot = movie_data_slot(cache, state->kind, state->request.param1);
  // delivered is set when the page's callback returned 0. The new document then stays in the slot,
  // and what was parked is released.
  if (state->delivered) {
    movie_data_document_free(state->kind, cache->pending_previous);
    if (state->kind == MOVIE_DATA_MOVIE_LIST) sd_free(cache->pending_filters);
    if (state->kind == MOVIE_DATA_SEARCH_RESULT) vstring_destruct(&cache->previous_keyword);
  } else {
    // The slot gets its old document back before the new one is freed, so the cache does not point
    // at freed memory.
    if (slot != nullptr) *slot = cache->pending_previous;
    movie_data_document_free(state->kind, state->result.document);
    if (state->kind == MOVIE_DATA_MOVIE_LIST) {
      // The refused filters go back to the state, whose destructor frees filters_copy after this
      // function returns.
      state->filters_copy = cache->list_filters;
      cache->list_filters = cache->pending_filters;
      cache->list_tab = cache->previous_list_tab;
    } else if (state->kind == MOVIE_DATA_SEARCH_RESULT) {
      vstring_destruct(&cache->keyword);
      cache->keyword = cache->previous_keyword;
      vstring_construct(&cache->previous_keyword);
    }
  }
  // Both outcomes have settled who owns the parked values, so the pointers are cleared to keep a
  // later swap or destructor from freeing them again.
  cache->pending_previous = nullptr;
  cache->pending_filters = nullptr;
  state->result.document = nullptr;
}

// The text must be longer than the suffix: "12.dat" ends with ".dat", while ".dat" alone does not
// count.
bool _ends_with(const std::string &text, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// A poster's download takes the picture's place (a big poster's always, another only when no
// picture is there yet); any failure falls back on the picture already on disk.
void _poster_file(MOVIE_DATA_USER_DATA *state) {
  std::string path = state->cache_path;
  // These two request parameters together mark a big poster, whose new download replaces an
  // existing picture.
  const bool big = state->request.param2 < 0 && state->request.param3 == 1;
  const bool download = _ends_with(path, MOVIE_DATA_DOWNLOAD_SUFFIX);
  const std::string picture = download ? path.substr(0, path.size() - std::strlen(MOVIE_DATA_DOWNLOAD_SUFFIX)) : path;
  if (state->status == MOVIE_DATA_STATUS_OK || state->status == MOVIE_DATA_STATUS_NOT_MODIFIED) {
    // A 304 takes this path too, so a download file lying on disk is either moved into place or
    // removed.
    if (download && sd_file_exist(path.c_str())) {
      const bool replace = big || !sd_file_exist(picture.c_str());
      if (replace) {
        // The old picture is deleted first to free its name for the rename. If either step fails,
        // the status becomes an error and the modify record below is not written.
        if ((sd_file_exist(picture.c_str()) && sd_delete_file(picture.c_str()) != SUCCESS) ||
            sd_rename_file(path.c_str(), picture.c_str()) != SUCCESS) {
          state->status = MOVIE_DATA_STATUS_UNPACK_FAILED;
        }
      } else if (sd_delete_file(path.c_str()) != SUCCESS) {
        state->status = MOVIE_DATA_STATUS_UNPACK_FAILED;
      }
    }
    path = picture;
    // The record is written after the file is in place, and for a 200 alone; a failed rename has
    // changed the status by now and skips it.
    if (state->status == MOVIE_DATA_STATUS_OK && big && state->has_key) {
      state->record.store_time = 0;
      last_modify_set_modify_time(&state->record);
    }
    // Covers a 304 for a picture that is no longer on disk: the page is told there is no file
    // instead of getting a dead path.
    if (state->status != MOVIE_DATA_STATUS_UNPACK_FAILED && !sd_file_exist(path.c_str())) {
      state->status = MOVIE_DATA_STATUS_NO_FILE;
    }
  } else {
    path = picture;
    // The download's own error is dropped here: the page sees OK with the older picture, or
    // NO_FILE if there is none.
    state->status = sd_file_exist(picture.c_str()) ? MOVIE_DATA_STATUS_OK : MOVIE_DATA_STATUS_NO_FILE;
  }
  if (state->status == MOVIE_DATA_STATUS_NOT_MODIFIED) state->status = MOVIE_DATA_STATUS_OK;
  MOVIE_POSTER_FILE *doc = static_cast<MOVIE_POSTER_FILE *>(state->result.document);
  // The document's old path is released before the new one is constructed over it. The path handed
  // out is the picture's, without the download suffix, even after a failure.
  vstring_destruct(&doc->path);
  vstring_construct_from_cstr(&doc->path, path.c_str(), uint32(path.size()));
}

// Big posters no longer on the home page leave the big-poster folder, with any sub-folder.
void _prune_big_posters(const HOME_PAGE_FRAME *home) {
  MOVIE_DATA_CACHE_VALUES none{};
  MOVIE_DATA_CACHE_NAME any;
  // The id is a placeholder, because just the folder part of the built name is used.
  none.movie_id = 1;
  if (movie_data_cache_name(CACHE_FILE_BIG_POSTER, &none, nullptr, &any) != SUCCESS) return;
  const std::string folder = any.folder;
  uint32 count = 0;
  // The first call asks for the number of entries and the second fills a vector of that size. If
  // either fails, nothing is deleted.
  if (sd_get_sub_files(folder.c_str(), nullptr, 0, &count) != SUCCESS || count == 0) return;
  std::vector<FILE_ATTRIB> entries(count);
  if (sd_get_sub_files(folder.c_str(), entries.data(), count, &count) != SUCCESS) return;
  for (uint32 i = 0; i < count; ++i) {
    const std::string name = entries[i]._name;
    const std::string path = folder + name;
    if (entries[i]._is_dir) {
      sd_delete_dir(path.c_str());
      continue;
    }
    const std::string stem = name.substr(0, name.rfind('.'));
    // Files whose stem is not a plain number are left alone. Nine digits reach at most 999999999,
    // which fits int32, so the conversion below cannot overflow: "123.dat" gives 123, "logo.png"
    // is skipped.
    if (stem.empty() || stem.size() > 9 || stem.find_first_not_of("0123456789") != std::string::npos) continue;
    const int32 id = int32(std::stol(stem));
    if (id == 0) continue;
    bool listed = false;
    for (LIST_NODE *n = LIST_BEGIN(home->big_posters); n != LIST_END(home->big_posters) && !listed; n = LIST_NEXT(n)) {
      listed = static_cast<HOME_MOVIE_INFO *>(LIST_VALUE(n))->movie_id == id;
    }
    if (listed) continue;
    sd_delete_file(path.c_str());
    // The modify record is dropped for a .dat file; files with other endings lose just the file.
    if (_ends_with(name, ".dat")) last_modify_delete_modify_time(("tmp/big_poster/" + name).c_str());
  }
}

// Copies the final status into the result and calls the page. A return of 0 means the page took
// the document; any other answer, or a kind that is not delivered, leaves delivered at 0, so a
// swap is undone when the state dies.
void _deliver(MOVIE_DATA_USER_DATA *state) {
  if (state->kind > MOVIE_DATA_PAY_INFO || state->kind == MOVIE_DATA_UNUSED) return;
  state->result.status = state->status;
  if (state->callback(&state->result) == 0) state->delivered = 1;
}

}  // namespace

// Passing null brings the default opener back.
void movie_data_set_denial_opener(MOVIE_DATA_DENIAL_OPENER opener) { g_denial_opener = opener; }

// The table is copied, so the caller's struct may go away afterwards; null unbinds the calls.
void movie_data_bind_fetch_calls(const MOVIE_DATA_FETCH_CALLS *calls) {
  if (calls == nullptr) {
    g_fetch = MOVIE_DATA_FETCH_CALLS{};
  } else {
    g_fetch = *calls;
  }
}

// Returns the slot's address, since _swap and _finish_swap both write through it. Kinds without a
// cached document, such as posters, get null.
void **movie_data_slot(MOVIE_DATA_CACHE *cache, uint32 kind, int32 tab_index) {
  switch (kind) {
    case MOVIE_DATA_MAIN_FRAME: return reinterpret_cast<void **>(&cache->main_frame);
    case MOVIE_DATA_HOME_PAGE: return reinterpret_cast<void **>(&cache->home_page);
    case MOVIE_DATA_QUERY_RESULT_PAGE:
      // The tab index selects a slot for filter pages alone. The movie list has one slot for all
      // tabs and remembers its tab in list_tab.
      if (tab_index < 0 || tab_index >= MOVIE_DATA_FILTER_SLOTS) return nullptr;
      return reinterpret_cast<void **>(&cache->filter_pages[tab_index]);
    case MOVIE_DATA_MOVIE_LIST: return reinterpret_cast<void **>(&cache->movie_list);
    case MOVIE_DATA_MOVIE_DETAIL: return reinterpret_cast<void **>(&cache->detail);
    case MOVIE_DATA_EPISODE_LIST: return reinterpret_cast<void **>(&cache->episode_list);
    case MOVIE_DATA_RELATED_LIST: return reinterpret_cast<void **>(&cache->related_list);
    case MOVIE_DATA_COMMENTS: return reinterpret_cast<void **>(&cache->comments);
    case MOVIE_DATA_SEARCH_PAGE: return reinterpret_cast<void **>(&cache->search_page);
    case MOVIE_DATA_SEARCH_RESULT: return reinterpret_cast<void **>(&cache->search_result);
    case MOVIE_DATA_PAY_INFO: return reinterpret_cast<void **>(&cache->pay_info);
    default: return nullptr;
  }
}

// Cleans the contents before freeing the block. Null is accepted, which lets _finish_swap pass on
// the old value of a slot that was empty.
void movie_data_document_free(uint32 kind, void *document) {
  if (document == nullptr) return;
  movie_data_document_clean(int32(kind), document);
  sd_free(document);
}

// The block comes zeroed, so the flags, paths and job id start empty. A kind whose document size
// is 0 gets a null document. If the document cannot be allocated, the state is freed and null
// returned.
MOVIE_DATA_USER_DATA *movie_data_state_create(uint32 kind, MOVIE_DATA_CALLBACK callback) {
  void *block = nullptr;
  if (movie_data_alloc_zeroed(sizeof(MOVIE_DATA_USER_DATA), &block) != SUCCESS) return nullptr;
  MOVIE_DATA_USER_DATA *state = static_cast<MOVIE_DATA_USER_DATA *>(block);
  state->kind = kind;
  state->callback = callback;
  vstring_construct(&state->request.keyword);
  void *document = nullptr;
  const uint32 size = movie_data_document_size(int32(kind));
  if (size > 0) {
    if (movie_data_alloc_zeroed(size, &document) != SUCCESS) {
      sd_free(state);
      return nullptr;
    }
    movie_data_document_init(int32(kind), document);
  }
  state->result.document = document;
  return state;
}

// Also serves as the destructor of the posted event, hence the void parameter. The document has
// three ends: a swap is settled, a kept one is left to its other owner, and the rest are freed.
int32 movie_data_state_destroy(void *param) {
  MOVIE_DATA_USER_DATA *state = static_cast<MOVIE_DATA_USER_DATA *>(param);
  if (state == nullptr) return SUCCESS;
  if (state->swapped) {
    _finish_swap(state);
  } else if (!state->kept) {
    movie_data_document_free(state->kind, state->result.document);
  }
  // Comes after _finish_swap, which may have handed the refused filters back to this field.
  sd_free(state->filters_copy);
  vstring_destruct(&state->request.keyword);
  if (state->fifo != nullptr) movie_data_fifo_destroy(state->fifo);
  sd_free(state);
  return SUCCESS;
}

// Takes the state over whatever happens: the event destroys it through its destructor, or it is
// destroyed here when no event could be made. The caller must not touch the state afterwards, even
// if this returns 1.
int32 movie_data_post_state(MOVIE_DATA_USER_DATA *state) {
  MOVIE_DATA_CACHE *cache = movie_data_cache();
  WIDGET *files = cache != nullptr ? cache->widgets[MOVIE_DATA_WIDGET_FILES] : nullptr;
  EVENT *event =
      files != nullptr ? create_event(files, MOVIE_DATA_RESULT_EVENT, state, movie_data_state_destroy) : nullptr;
  if (event == nullptr) {
    movie_data_state_destroy(state);
    return 1;
  }
  return post_event(event) == SUCCESS ? SUCCESS : 1;
}

// On a return of 1 the state still belongs to the caller; after SUCCESS it belongs to the job and
// is released through movie_data_fetch_finished.
int32 movie_data_start_fetch(MOVIE_DATA_USER_DATA *state, const char *url, const char *extra_header, const char *folder,
                             const char *file_name, uint32 accept_gzip) {
  if (g_fetch.get_file == nullptr) return 1;
  MOVIE_DATA_FETCH fetch{};
  fetch.url = url;
  fetch.url_len = uint32(std::strlen(url));
  fetch.extra_header = extra_header;
  fetch.extra_header_len = extra_header != nullptr ? uint32(std::strlen(extra_header)) : 0;
  fetch.accept_gzip = accept_gzip;
  fetch.folder = folder;
  fetch.file_name = file_name;
  fetch.user_data = state;
  fetch.timeout = MOVIE_DATA_TIMEOUT_SECONDS;
  {
    std::lock_guard<std::mutex> guard(g_jobs_lock);
    // Registered before the call, because a job that ends quickly would otherwise not find itself
    // in the list and would be treated as cancelled.
    g_jobs.push_back(state);
  }
  // Not under the lock: the job may report from its thread before this returns.
  uint32 id = 0;
  const int32 ret = movie_data_fetch_get_file(&fetch, &id);
  std::lock_guard<std::mutex> guard(g_jobs_lock);
  if (ret != SUCCESS) {
    _forget_job(state);
    return 1;
  }
  state->job_id = id;
  return SUCCESS;
}

// Emptying the list is what turns the later job ends into plain frees.
void movie_data_cancel_fetches(void) {
  std::vector<uint32> ids;
  {
    std::lock_guard<std::mutex> guard(g_jobs_lock);
    for (MOVIE_DATA_USER_DATA *state : g_jobs) ids.push_back(state->job_id);
    g_jobs.clear();
  }
  if (g_fetch.cancel == nullptr) return;
  // Called without the lock: the mutex is not recursive, so a cancel that reports the job's end on
  // the spot would deadlock in movie_data_fetch_finished.
  for (uint32 id : ids) g_fetch.cancel(id);
}

int32 movie_data_fetch_get_file(const MOVIE_DATA_FETCH *fetch, uint32 *job_id) {
  if (g_fetch.get_file == nullptr || fetch == nullptr || job_id == nullptr) return 1;
  return g_fetch.get_file(fetch, job_id);
}

// Null reports select this client's own handler, here and in the function below.
int32 movie_data_fetch_report_header(const MOVIE_DATA_FETCH_REPORTS *reports, void *user_data, uint32 http_status,
                                     const char *content_encoding, const char *last_modified) {
  return (reports != nullptr ? reports->header : movie_data_fetch_header)(user_data, http_status, content_encoding,
                                                                          last_modified);
}

int32 movie_data_fetch_report_finished(const MOVIE_DATA_FETCH_REPORTS *reports, void *user_data, int32 result) {
  return (reports != nullptr ? reports->finished : movie_data_fetch_finished)(user_data, result);
}

// 403 and 404 share one status. Codes without a case, such as 500 or 302, become HTTP_OTHER.
uint32 movie_data_status_of_http(uint32 http_status) {
  switch (http_status) {
    case 200: return MOVIE_DATA_STATUS_OK;
    case 304: return MOVIE_DATA_STATUS_NOT_MODIFIED;
    case 403:
    case 404: return MOVIE_DATA_STATUS_NOT_FOUND;
    case 9244: return MOVIE_DATA_STATUS_9244;
    default: return MOVIE_DATA_STATUS_HTTP_OTHER;
  }
}

int32 movie_data_fetch_header(void *user_data, uint32 http_status, const char *content_encoding,
                              const char *last_modified) {
  MOVIE_DATA_USER_DATA *state = static_cast<MOVIE_DATA_USER_DATA *>(user_data);
  if (state == nullptr) return -1;
  // The encoding is compared without regard to case, and a missing header means the body is not
  // packed.
  state->gzip = content_encoding != nullptr && strcasecmp(content_encoding, "gzip") == 0;
  state->status = movie_data_status_of_http(http_status);
  if (state->status == MOVIE_DATA_STATUS_OK) {
    // Rewritten for a 200 alone, so a 304 keeps the value the record already had. Clearing first
    // and copying one byte less than the size keeps the text terminated.
    std::memset(state->record.last_modify, 0, sizeof state->record.last_modify);
    if (last_modified != nullptr) {
      std::strncpy(state->record.last_modify, last_modified, sizeof state->record.last_modify - 1);
    }
  }
  return SUCCESS;
}

// Runs on the job's thread. The unpacking is done before the lock is taken, so a large file does
// not hold up a thread waiting for the job list.
int32 movie_data_fetch_finished(void *user_data, int32 result) {
  MOVIE_DATA_USER_DATA *state = static_cast<MOVIE_DATA_USER_DATA *>(user_data);
  if (state == nullptr) return -1;
  // A transport error replaces an OK status, while an HTTP error found in the header stays, as it
  // tells the page more.
  if (result != 0 && result != 304 && state->status == MOVIE_DATA_STATUS_OK) {
    state->status = MOVIE_DATA_STATUS_DOWNLOAD_FAILED;
  }
  if (result == 0 && state->gzip && state->status == MOVIE_DATA_STATUS_OK) {
    // Unpacks into a neighbouring file and then renames it, so a failed unpacking does not leave
    // half a body under the cache name.
    const std::string unpacked = std::string(state->cache_path) + MOVIE_DATA_UNPACK_SUFFIX;
    if (sd_uncompress_file(state->cache_path, unpacked.c_str()) != SUCCESS) {
      state->status = MOVIE_DATA_STATUS_UNPACK_FAILED;
      sd_delete_file(unpacked.c_str());
    } else {
      sd_delete_file(state->cache_path);
      if (sd_rename_file(unpacked.c_str(), state->cache_path) != SUCCESS) {
        state->status = MOVIE_DATA_STATUS_UNPACK_FAILED;
        sd_delete_file(unpacked.c_str());
      }
    }
  }
  std::unique_lock<std::mutex> guard(g_jobs_lock);
  if (!_in_jobs(state)) {
    // Cancelled at uninit: nobody waits for it any more.
    guard.unlock();
    // Destroyed after unlocking, since freeing the state needs nothing from the job list.
    movie_data_state_destroy(state);
    return SUCCESS;
  }
  _forget_job(state);
  // Under the lock, so uninit cannot destroy the widget between the check and the post.
  movie_data_post_state(state);
  return SUCCESS;
}

// For states that need no file work: the result goes to the page as it stands.
int32 movie_data_deliver_handler(WIDGET *, int32, void *param, int32 *) {
  MOVIE_DATA_USER_DATA *state = static_cast<MOVIE_DATA_USER_DATA *>(param);
  if (state != nullptr) _deliver(state);
  return 0;
}

// Runs the file stage: read the cached file, update the modify record, swap the document into the
// cache, then deliver. Failures are delivered too, with their status. The swap is settled later,
// when the state is destroyed.
int32 movie_data_file_handler(WIDGET *, int32, void *param, int32 *) {
  MOVIE_DATA_USER_DATA *state = static_cast<MOVIE_DATA_USER_DATA *>(param);
  MOVIE_DATA_CACHE *cache = movie_data_cache();
  if (state == nullptr) return 0;
  if (state->kind == MOVIE_DATA_POSTER) {
    _poster_file(state);
    _deliver(state);
    return 0;
  }
  // Nothing is read for a document already kept or when there is no cache. A 304 is shown to the
  // page as OK.
  if (state->kept || cache == nullptr) {
    if (state->status == MOVIE_DATA_STATUS_NOT_MODIFIED) state->status = MOVIE_DATA_STATUS_OK;
    _deliver(state);
    return 0;
  }
  if (state->status == MOVIE_DATA_STATUS_OK || state->status == MOVIE_DATA_STATUS_NOT_MODIFIED) {
    if (state->cache_path[0] == '\0' || !sd_file_exist(state->cache_path)) {
      state->status = MOVIE_DATA_STATUS_NO_FILE;
    } else {
      const int32 read = movie_data_xml_load_data_from_xml(int32(state->kind), &state->result, state->cache_path);
      if (read == MOVIE_DATA_XML_DENIED) {
        state->status = MOVIE_DATA_STATUS_DENIED;
        // The denial answer was stored as if it were the document, so it must leave the cache
        // before the next request.
        _delete_cached(state);
        _open_denial_page();
      } else if (read != MOVIE_DATA_XML_OK) {
        // A body that does not read must not stay behind its Last-Modified, or every later
        // conditional request would be answered 304 and read it again.
        state->status = MOVIE_DATA_STATUS_PARSE_FAILED;
        _delete_cached(state);
      } else {
        // Take a 304: a movie detail leaves its record as it was, while a movie list with a stored
        // Last-Modified writes it again.
        if (state->has_key && (state->status == MOVIE_DATA_STATUS_OK ||
                               (_fresh_kind(state->kind) && state->record.last_modify[0] != '\0'))) {
          state->record.store_time = 0;
          last_modify_set_modify_time(&state->record);
        }
        if (state->kind == MOVIE_DATA_MOVIE_LIST) _enter_fifo(state);
        // Pruning needs the difference between 200 and 304, so it has to run before the status is
        // flattened to OK below. A 304 brings no new poster list and prunes nothing.
        if (state->kind == MOVIE_DATA_HOME_PAGE && state->status == MOVIE_DATA_STATUS_OK) {
          _prune_big_posters(static_cast<HOME_PAGE_FRAME *>(state->result.document));
        }
        _swap(cache, state);
        state->status = MOVIE_DATA_STATUS_OK;
      }
    }
  } else if (state->status == MOVIE_DATA_STATUS_UNPACK_FAILED) {
    // Other failures, such as a 500, delete nothing here; a failed unpacking does, because the
    // file under the cache name may still be packed or be gone.
    _delete_cached(state);
  }
  _deliver(state);
  return 0;
}
