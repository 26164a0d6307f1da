// An episode's detail: from the loaded detail and episode list when they hold the episode, else a
// chain that asks the location service for the detail and then the episode list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "catalogue/data/movie_data_internal.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"

namespace {

// Goes out as param2 of the detail request. In the page's own request, that same field carries the
// episode index.
const uint32 kLocationSource = 2;

// One block serves both requests and the answer. result.request points at the request member
// beside it, so a chain must stay where it was allocated and never be copied by value.
typedef struct tagMOVIE_DATA_EPISODE_CHAIN {
  MOVIE_DATA_REQUEST request;  // the page's
  MOVIE_DATA_EPISODE_CALLBACK callback;
  MOVIE_DATA_EPISODE_RESULT result;
} MOVIE_DATA_EPISODE_CHAIN;

// Chains whose requests are on their way; uninit frees them once their jobs are cancelled.
std::vector<MOVIE_DATA_EPISODE_CHAIN *> g_chains;

MOVIE_DATA_EPISODE_CHAIN *_chain(const MOVIE_DATA_REQUEST *request, MOVIE_DATA_EPISODE_CALLBACK callback) {
  void *block = nullptr;
  if (sd_malloc(sizeof(MOVIE_DATA_EPISODE_CHAIN), &block) != SUCCESS) return nullptr;
  std::memset(block, 0, sizeof(MOVIE_DATA_EPISODE_CHAIN));
  MOVIE_DATA_EPISODE_CHAIN *chain = static_cast<MOVIE_DATA_EPISODE_CHAIN *>(block);
  chain->request = *request;
  // The struct copy above also took the caller's filters pointer and keyword. Both are reset so
  // the chain doesn't lean on the caller's data while the answer is pending.
  chain->request.filters = nullptr;
  vstring_construct(&chain->request.keyword);
  chain->callback = callback;
  chain->result.caller_id = request->caller_id;
  chain->result.caller_context = request->caller_context;
  chain->result.request = &chain->request;
  return chain;
}

int32 _free_chain(void *param) {
  MOVIE_DATA_EPISODE_CHAIN *chain = static_cast<MOVIE_DATA_EPISODE_CHAIN *>(param);
  // A chain handed to an event was never put in g_chains; remove then finds nothing and the erase
  // is an empty range.
  g_chains.erase(std::remove(g_chains.begin(), g_chains.end(), chain), g_chains.end());
  sd_free(chain);
  return SUCCESS;
}

// A param2 of -1 means no episode was named and becomes index 0; other values pass through, so 7
// stays 7.
int32 _index(const MOVIE_DATA_REQUEST *request) { return request->param2 == -1 ? 0 : request->param2; }

// The upper bound is exclusive: start_index 20 with total_count 10 accepts 20 to 29. A list of
// another movie is refused whatever its range.
bool _in_window(const MOVIE_EPISODE_LIST *list, int32 movie_id, int32 index) {
  return list != nullptr && list->movie_id == movie_id && index >= list->start_index &&
         index < list->start_index + list->total_count;
}

// The episode of that index, else the list's first; NULL for an empty list.
MOVIE_EPISODE_INFO *_episode(MOVIE_EPISODE_LIST *list, int32 index) {
  // Matches on the stored episode_index, not on position: asked for 7 in a list holding 5, 6 and
  // 8, the loop finds nothing and episode 5 is returned.
  for (LIST_NODE *n = LIST_BEGIN(list->episodes); n != LIST_END(list->episodes); n = LIST_NEXT(n)) {
    MOVIE_EPISODE_INFO *e = static_cast<MOVIE_EPISODE_INFO *>(LIST_VALUE(n));
    if (e->episode_index == index) return e;
  }
  if (LIST_BEGIN(list->episodes) == LIST_END(list->episodes)) return nullptr;
  return static_cast<MOVIE_EPISODE_INFO *>(LIST_VALUE(LIST_BEGIN(list->episodes)));
}

// The callback gets a pointer into the chain, so callers free the chain only after this returns,
// and the page must not keep the result.
void _tell_page(MOVIE_DATA_EPISODE_CHAIN *chain, uint32 status, MOVIE_INFO *detail, MOVIE_EPISODE_INFO *episode) {
  chain->result.status = status;
  chain->result.detail = detail;
  chain->result.episode = episode;
  chain->callback(&chain->result);
}

int32 _list_arrived(MOVIE_DATA_RESULT *result) {
  MOVIE_DATA_EPISODE_CHAIN *chain = static_cast<MOVIE_DATA_EPISODE_CHAIN *>(result->caller_context);
  MOVIE_DATA_CACHE *cache = movie_data_cache();
  uint32 status = result->status;
  MOVIE_EPISODE_INFO *episode = nullptr;
  if (status == MOVIE_DATA_STATUS_OK) {
    episode = _episode(static_cast<MOVIE_EPISODE_LIST *>(result->document), _index(&chain->request));
    // An empty list is turned into an error, so on this path an OK status always comes with an
    // episode.
    if (episode == nullptr) status = MOVIE_DATA_STATUS_HTTP_OTHER;
  }
  // The detail is read from the cache at this point, since the chain doesn't keep the one that
  // arrived earlier.
  _tell_page(chain, status, cache != nullptr ? cache->detail : nullptr, episode);
  _free_chain(chain);
  return 0;
}

// Second step of the chain: a failed detail ends it with that status, while a good one starts the
// list request with the same chain as context.
int32 _detail_arrived(MOVIE_DATA_RESULT *result) {
  MOVIE_DATA_EPISODE_CHAIN *chain = static_cast<MOVIE_DATA_EPISODE_CHAIN *>(result->caller_context);
  if (result->status != MOVIE_DATA_STATUS_OK) {
    _tell_page(chain, result->status, nullptr, nullptr);
    _free_chain(chain);
    return 1;
  }
  MOVIE_INFO *detail = static_cast<MOVIE_INFO *>(result->document);
  MOVIE_DATA_REQUEST list{};
  list.caller_id = chain->request.caller_id;
  list.caller_context = chain;
  list.param1 = detail->movie_id;
  // The page's raw value is passed on, -1 included; _list_arrived applies _index again when it
  // picks the episode.
  list.param2 = chain->request.param2;
  if (movie_data_get_movie_episode_list(&list, _list_arrived) != SUCCESS) {
    // The page still receives the detail here, with an error status and no episode.
    _tell_page(chain, MOVIE_DATA_STATUS_HTTP_OTHER, detail, nullptr);
    _free_chain(chain);
  }
  return 0;
}

}  // namespace

// Returns -1 without a cache, 1624 for a missing argument and 1 when no chain can be allocated.
// The callback isn't called from here in any of these cases.
int32 movie_data_get_episode_detail(MOVIE_DATA_REQUEST *request, MOVIE_DATA_EPISODE_CALLBACK callback) {
  MOVIE_DATA_CACHE *cache = movie_data_cache();
  if (cache == nullptr) return -1;
  if (request == nullptr || callback == nullptr) return 1624;
  const int32 movie_id = request->param1;
  const int32 index = _index(request);
  MOVIE_DATA_EPISODE_CHAIN *chain = _chain(request, callback);
  if (chain == nullptr) return 1;
  // Both the detail and the list must belong to the requested movie, and the list must cover the
  // index; otherwise both are requested anew.
  if (cache->detail != nullptr && cache->detail->movie_id == movie_id &&
      _in_window(cache->episode_list, movie_id, index)) {
    chain->result.detail = cache->detail;
    chain->result.episode = _episode(cache->episode_list, index);
    WIDGET *w = cache->widgets[MOVIE_DATA_WIDGET_EPISODE];
    // The answer travels as an event to the episode widget, whose handler calls the page. The
    // chain goes along with _free_chain as its release function and stays out of g_chains.
    EVENT *event = w != nullptr ? create_event(w, MOVIE_DATA_RESULT_EVENT, chain, _free_chain) : nullptr;
    if (event == nullptr) {
      _free_chain(chain);
      return 1;
    }
    return post_event(event) == SUCCESS ? SUCCESS : 1;
  }
  MOVIE_DATA_REQUEST detail{};
  detail.caller_id = request->caller_id;
  detail.caller_context = chain;
  detail.param1 = movie_id;
  detail.param2 = kLocationSource;
  const int32 ret = movie_data_get_movie_detail(&detail, _detail_arrived);
  if (ret != SUCCESS) {
    _free_chain(chain);
    return ret;
  }
  g_chains.push_back(chain);
  return SUCCESS;
}

// Runs the page's callback for answers taken from the cache. It leaves the chain alone, as
// _free_chain was given to the event for that.
int32 movie_data_episode_handler(WIDGET *, int32, void *param, int32 *) {
  MOVIE_DATA_EPISODE_CHAIN *chain = static_cast<MOVIE_DATA_EPISODE_CHAIN *>(param);
  if (chain != nullptr) chain->callback(&chain->result);
  return 0;
}

void movie_data_free_episode_chains(void) {
  std::vector<MOVIE_DATA_EPISODE_CHAIN *> chains;
  // Swapping first leaves g_chains empty before anything is freed. The chains are released without
  // calling their pages.
  chains.swap(g_chains);
  for (MOVIE_DATA_EPISODE_CHAIN *chain : chains) sd_free(chain);
}
