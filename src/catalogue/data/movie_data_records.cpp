// Copy and clean of the catalogue records. A list owns its records; a clean frees them with their
// strings and leaves the list empty and usable, so a document can be cleaned twice.
#include "catalogue/data/movie_data_records.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// A zeroed LIST (a document made with memset) counts as empty.
void _list_ready(LIST *list) {
  // A null first node marks a list that was only zeroed. Running list_init in that case alone
  // keeps the records of a list already in use.
  if (LIST_BEGIN(*list) == nullptr) list_init(list);
}

// The clean function fixes the record type, but the list stores plain pointers, so nothing checks
// that the two match: each caller must pass the clean of the type its list holds. The clean
// releases what a record owns, then sd_free releases the record's block. The list head stays the
// caller's.
template <typename T>
void _free_list(LIST *list, int32 (*clean)(T *)) {
  _list_ready(list);
  void *data = nullptr;
  // A failed pop ends the loop too, since the size would no longer shrink and the loop would not
  // finish.
  while (list_size(list) > 0 && list_pop(list, &data) == SUCCESS) {
    if (data == nullptr) continue;
    clean(static_cast<T *>(data));
    sd_free(data);
  }
}

void _destruct(std::initializer_list<vstring *> strings) {
  for (vstring *s : strings) vstring_destruct(s);
}

// Copies each pair; 0, or the first failure after copying all that could be copied.
int32 _copy(std::initializer_list<std::pair<vstring *, const vstring *>> pairs) {
  int32 ret = SUCCESS;
  for (const auto &p : pairs) {
    int32 r = vstring_copy(p.first, p.second);
    if (r != SUCCESS && ret == SUCCESS) ret = r;
  }
  return ret;
}

// The movies and strings go before the memset, which would otherwise wipe the only pointers to
// them. The memset also zeroes the list head, hence the list_init after it. Serves the plain movie
// list and both halves of a search result.
int32 _movie_list_clean(MOVIE_LIST *doc) {
  _free_list(&doc->movies, movie_data_movie_info_clean);
  _destruct({&doc->url_next_movie_list, &doc->url_prior_movie_list});
  std::memset(doc, 0, sizeof *doc);
  list_init(&doc->movies);
  return SUCCESS;
}

int32 _main_frame_tab_free(MAIN_FRAME_TAB *tab) { return movie_data_main_frame_tab_clean(tab); }

// Takes no null check because it is reached only through _free_list, which skips null entries.
int32 _related_item_clean(RELATED_MOVIE_ITEM *item) {
  _destruct({&item->text1, &item->text2, &item->url_poster, &item->text4, &item->url_movie_detail});
  std::memset(item, 0, sizeof *item);
  return SUCCESS;
}

}  // namespace

// The block belongs to the caller, who gives it back with sd_free after cleaning whatever record
// was built in it.
int32 movie_data_alloc_zeroed(uint32 size, void **out) {
  int32 ret = sd_malloc(size, out);
  if (ret != SUCCESS) return ret;
  std::memset(*out, 0, size);
  return SUCCESS;
}

// Releases the strings but not the record's own block, so it suits records embedded in a page as
// well as those in a list. A string added to MOVIE_INFO must be added here and to the copy, or the
// memset drops its pointer unfreed.
int32 movie_data_movie_info_clean(MOVIE_INFO *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _destruct({&r->version_info, &r->update_info, &r->title, &r->single_intro, &r->url_poster, &r->reserved,
             &r->url_movie_detail, &r->url_comment, &r->director, &r->artist, &r->intro, &r->area, &r->score,
             &r->play_time, &r->tags, &r->multi_episode_url, &r->related_movie_url});
  std::memset(r, 0, sizeof *r);
  return SUCCESS;
}

// The destination is overwritten, not cleaned: strings it still holds would be lost, and passing
// the source as destination would wipe it. intro_owner is not carried over and reads 0 in the
// copy.
int32 movie_data_movie_info_copy(MOVIE_INFO *d, const MOVIE_INFO *s) {
  if (d == nullptr || s == nullptr) return INVALID_ARGUMENT;
  std::memset(d, 0, sizeof *d);
  d->movie_id = s->movie_id;
  d->movie_type = s->movie_type;
  d->pay_type = s->pay_type;
  d->is_finished = s->is_finished;
  d->year = s->year;
  d->intro_show_length = s->intro_show_length;
  d->can_be_downloaded = s->can_be_downloaded;
  d->episode_count = s->episode_count;
  d->per_return_count = s->per_return_count;
  d->display_type = s->display_type;
  int32 ret = _copy({{&d->version_info, &s->version_info}, {&d->update_info, &s->update_info},
                     {&d->title, &s->title}, {&d->single_intro, &s->single_intro}, {&d->url_poster, &s->url_poster},
                     {&d->reserved, &s->reserved}, {&d->url_movie_detail, &s->url_movie_detail},
                     {&d->url_comment, &s->url_comment}, {&d->director, &s->director}, {&d->artist, &s->artist},
                     {&d->intro, &s->intro}, {&d->area, &s->area}, {&d->score, &s->score},
                     {&d->play_time, &s->play_time}, {&d->tags, &s->tags},
                     {&d->multi_episode_url, &s->multi_episode_url},
                     {&d->related_movie_url, &s->related_movie_url}});
  // Any string failure becomes 1. The strings that did copy stay in the destination, so after a
  // failure the caller still has to clean it; the episode and comment copies clean up themselves.
  return ret == SUCCESS ? SUCCESS : 1;
}

int32 movie_data_movie_part_info_clean(MOVIE_PART_INFO *part) {
  if (part == nullptr) return INVALID_ARGUMENT;
  for (MOVIE_PART_SLOT &slot : part->slots) _destruct({&slot.url_play, &slot.url_download});
  std::memset(part, 0, sizeof *part);
  return SUCCESS;
}

int32 movie_data_movie_episode_info_clean(MOVIE_EPISODE_INFO *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  // The parts own strings of their own, so they are freed one by one while the list head is still
  // intact.
  _free_list(&r->parts, movie_data_movie_part_info_clean);
  _destruct({&r->episode_title, &r->short_intro, &r->date, &r->url_episode_poster, &r->reserved});
  std::memset(r, 0, sizeof *r);
  list_init(&r->parts);
  return SUCCESS;
}

namespace {

// Two failures look different to the caller. Without memory, out is left untouched; when a string
// fails, out still receives the part, along with 1, so the caller can release what was copied. If
// slot 1 fails, slots 2 and 3 are still copied.
int32 _part_copy(const MOVIE_PART_INFO *s, MOVIE_PART_INFO **out) {
  void *block = nullptr;
  if (movie_data_alloc_zeroed(sizeof(MOVIE_PART_INFO), &block) != SUCCESS) return 1;
  auto *d = static_cast<MOVIE_PART_INFO *>(block);
  d->movie_id = s->movie_id;
  d->episode_index = s->episode_index;
  d->part_index = s->part_index;
  int32 ret = SUCCESS;
  for (int32 i = 0; i < MOVIE_PART_SLOTS; ++i) {
    d->slots[i].display_level = s->slots[i].display_level;
    if (_copy({{&d->slots[i].url_play, &s->slots[i].url_play},
               {&d->slots[i].url_download, &s->slots[i].url_download}}) != SUCCESS) {
      ret = 1;
    }
  }
  *out = d;
  return ret;
}

}  // namespace

int32 movie_data_movie_episode_info_copy(MOVIE_EPISODE_INFO *d, const MOVIE_EPISODE_INFO *s) {
  if (d == nullptr || s == nullptr) return INVALID_ARGUMENT;
  std::memset(d, 0, sizeof *d);
  // The memset leaves only a zeroed head, and the pushes below need an initialised list.
  list_init(&d->parts);
  d->movie_id = s->movie_id;
  d->episode_index = s->episode_index;
  d->trailertime = s->trailertime;
  int32 ret = _copy({{&d->episode_title, &s->episode_title}, {&d->short_intro, &s->short_intro},
                     {&d->date, &s->date}, {&d->url_episode_poster, &s->url_episode_poster},
                     {&d->reserved, &s->reserved}});
  // A source that was only zeroed has no first node to walk from; it counts as having no parts.
  if (LIST_BEGIN(s->parts) != nullptr) {
    // The test of ret comes first, so a failed string copy above skips the parts altogether, and a
    // failed part ends the walk.
    for (LIST_NODE *n = LIST_BEGIN(s->parts); ret == SUCCESS && n != LIST_END(s->parts); n = LIST_NEXT(n)) {
      MOVIE_PART_INFO *part = nullptr;
      ret = _part_copy(static_cast<const MOVIE_PART_INFO *>(LIST_VALUE(n)), &part);
      // A part is pushed even when its copy failed, because the clean at the end then frees it
      // with the rest. Only a part that could not be pushed has no owner and is released on the
      // spot.
      if (part != nullptr && list_push(&d->parts, part) != SUCCESS) {
        movie_data_movie_part_info_clean(part);
        sd_free(part);
        ret = 1;
      }
    }
  }
  if (ret == SUCCESS) return SUCCESS;
  // Takes back all strings and parts copied so far, leaving the destination empty with a usable
  // list. The caller has nothing to clean after a failure.
  movie_data_movie_episode_info_clean(d);
  return 1;
}

int32 movie_data_movie_comment_content_clean(MOVIE_COMMENT_CONTENT *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _destruct({&r->review_title, &r->review_content, &r->author, &r->date});
  std::memset(r, 0, sizeof *r);
  return SUCCESS;
}

// Like the episode copy, it overwrites the destination without freeing it first, and on failure
// leaves it empty.
int32 movie_data_movie_comment_content_copy(MOVIE_COMMENT_CONTENT *d, const MOVIE_COMMENT_CONTENT *s) {
  if (d == nullptr || s == nullptr) return INVALID_ARGUMENT;
  std::memset(d, 0, sizeof *d);
  d->movie_id = s->movie_id;
  d->review_index = s->review_index;
  d->star = s->star;
  d->recommend = s->recommend;
  int32 ret = _copy({{&d->review_title, &s->review_title}, {&d->review_content, &s->review_content},
                     {&d->author, &s->author}, {&d->date, &s->date}});
  if (ret == SUCCESS) return SUCCESS;
  movie_data_movie_comment_content_clean(d);
  return 1;
}

// Only the strings are released; index, tab_type and selected keep their values. When a whole main
// frame is cleaned, the tab's block is freed right afterwards.
int32 movie_data_main_frame_tab_clean(MAIN_FRAME_TAB *t) {
  if (t == nullptr) return INVALID_ARGUMENT;
  _destruct({&t->title, &t->page_url, &t->reserved1, &t->reserved2, &t->value});
  return SUCCESS;
}

int32 movie_data_home_movie_info_clean(HOME_MOVIE_INFO *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _destruct({&r->title, &r->intro, &r->url_movie_detail, &r->score, &r->version, &r->url_big_poster,
             &r->url_poster});
  std::memset(r, 0, sizeof *r);
  return SUCCESS;
}

// Works two levels deep: each movie of the recommendation is cleaned and freed before the
// recommendation's own strings. The home page clean calls it for each entry of its recommends
// list.
int32 movie_data_recommend_info_clean(RECOMMEND_INFO *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _free_list(&r->movies, movie_data_home_movie_info_clean);
  _destruct({&r->recommend_title, &r->url_special_theater, &r->en_title, &r->ch_title, &r->url});
  std::memset(r, 0, sizeof *r);
  list_init(&r->movies);
  return SUCCESS;
}

int32 movie_data_ranking_movie_info_clean(RANKING_MOVIE_INFO *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _destruct({&r->title, &r->url_movie_detail, &r->url_movie_poster});
  std::memset(r, 0, sizeof *r);
  return SUCCESS;
}

int32 movie_data_search_movie_item_clean(SEARCH_MOVIE_ITEM *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _destruct({&r->title, &r->url_movie_detail});
  std::memset(r, 0, sizeof *r);
  return SUCCESS;
}

// No list_init is needed at the end, since the head is not zeroed here: _free_list leaves it
// initialised and emptied.
int32 movie_data_search_sec_area_clean(SEARCH_SEC_AREA *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _free_list(&r->items, movie_data_search_movie_item_clean);
  vstring_destruct(&r->sec_title);
  return SUCCESS;
}

// Frees from the inside out: the items of each area, then the area, then the filter's own strings.
int32 movie_data_search_filter_clean(SEARCH_FILTER *r) {
  if (r == nullptr) return INVALID_ARGUMENT;
  _free_list(&r->sec_areas, movie_data_search_sec_area_clean);
  _destruct({&r->value, &r->filter_text});
  // The numbers are reset one by one because a memset over the record would also zero the list
  // head that was just emptied.
  r->total_count = r->start_index = r->end_index = r->total_page = r->current_page = 0;
  return SUCCESS;
}

// The document is the list head itself, so the tabs are freed and the head remains for the next
// parse.
int32 movie_data_main_frame_clean(LIST *tabs) {
  if (tabs == nullptr) return INVALID_ARGUMENT;
  _free_list(tabs, _main_frame_tab_free);
  return SUCCESS;
}

// The record consists of three lists and three strings with no numbers, so nothing is left to
// zero, and the lists stay ready for use.
int32 movie_data_home_page_frame_clean(HOME_PAGE_FRAME *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  _free_list(&d->big_posters, movie_data_home_movie_info_clean);
  _free_list(&d->recommends, movie_data_recommend_info_clean);
  _free_list(&d->rankings, movie_data_ranking_movie_info_clean);
  _destruct({&d->ranking_url, &d->ranking_en_title, &d->ranking_ch_title});
  return SUCCESS;
}

int32 movie_data_query_result_page_frame_clean(QUERY_RESULT_PAGE_FRAME *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  vstring_destruct(&d->url_query);
  // Also resets the filters, which hold no pointers, to the zero-filled state that their
  // byte-for-byte comparison relies on.
  std::memset(d, 0, sizeof *d);
  return SUCCESS;
}

int32 movie_data_movie_list_clean(MOVIE_LIST *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  return _movie_list_clean(d);
}

int32 movie_data_movie_episode_list_clean(MOVIE_EPISODE_LIST *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  _free_list(&d->episodes, movie_data_movie_episode_info_clean);
  std::memset(d, 0, sizeof *d);
  list_init(&d->episodes);
  return SUCCESS;
}

int32 movie_data_movie_comments_clean(MOVIE_COMMENTS *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  _free_list(&d->reviews, movie_data_movie_comment_content_clean);
  _destruct({&d->url_next_movie_reviews, &d->url_prior_movie_reviews});
  std::memset(d, 0, sizeof *d);
  list_init(&d->reviews);
  return SUCCESS;
}

int32 movie_data_related_movie_list_clean(RELATED_MOVIE_LIST *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  _free_list(&d->items, _related_item_clean);
  _destruct({&d->url_next, &d->url_prior});
  std::memset(d, 0, sizeof *d);
  list_init(&d->items);
  return SUCCESS;
}

int32 movie_data_search_page_info_clean(SEARCH_PAGE_INFO *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  _free_list(&d->filters, movie_data_search_filter_clean);
  vstring_destruct(&d->url_query);
  return SUCCESS;
}

// Both halves are cleaned separately, so either may be empty or merely zeroed.
int32 movie_data_search_result_movie_list_clean(SEARCH_RESULT_MOVIE_LIST *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  _movie_list_clean(&d->query_result);
  _movie_list_clean(&d->recommend);
  return SUCCESS;
}

int32 movie_data_movie_pay_info_clean(MOVIE_PAY_INFO *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  _destruct({&d->peerid, &d->info});
  std::memset(d, 0, sizeof *d);
  return SUCCESS;
}

int32 movie_data_movie_poster_file_clean(MOVIE_POSTER_FILE *d) {
  if (d == nullptr) return INVALID_ARGUMENT;
  vstring_destruct(&d->path);
  std::memset(d, 0, sizeof *d);
  return SUCCESS;
}

// The kind alone decides how the pointer is read, so it must be the kind the document was made
// with; another would treat foreign bytes as strings and lists. The null test precedes the switch,
// so a null document is refused even for a kind that has no clean.
int32 movie_data_document_clean(int32 kind, void *doc) {
  if (doc == nullptr) return INVALID_ARGUMENT;
  switch (kind) {
    case MOVIE_DATA_MAIN_FRAME: return movie_data_main_frame_clean(static_cast<LIST *>(doc));
    case MOVIE_DATA_HOME_PAGE: return movie_data_home_page_frame_clean(static_cast<HOME_PAGE_FRAME *>(doc));
    case MOVIE_DATA_QUERY_RESULT_PAGE:
      return movie_data_query_result_page_frame_clean(static_cast<QUERY_RESULT_PAGE_FRAME *>(doc));
    case MOVIE_DATA_MOVIE_LIST: return movie_data_movie_list_clean(static_cast<MOVIE_LIST *>(doc));
    case MOVIE_DATA_MOVIE_DETAIL: return movie_data_movie_info_clean(static_cast<MOVIE_INFO *>(doc));
    case MOVIE_DATA_EPISODE_LIST: return movie_data_movie_episode_list_clean(static_cast<MOVIE_EPISODE_LIST *>(doc));
    case MOVIE_DATA_COMMENTS: return movie_data_movie_comments_clean(static_cast<MOVIE_COMMENTS *>(doc));
    case MOVIE_DATA_RELATED_LIST: return movie_data_related_movie_list_clean(static_cast<RELATED_MOVIE_LIST *>(doc));
    case MOVIE_DATA_POSTER: return movie_data_movie_poster_file_clean(static_cast<MOVIE_POSTER_FILE *>(doc));
    case MOVIE_DATA_SEARCH_PAGE: return movie_data_search_page_info_clean(static_cast<SEARCH_PAGE_INFO *>(doc));
    case MOVIE_DATA_SEARCH_RESULT:
      return movie_data_search_result_movie_list_clean(static_cast<SEARCH_RESULT_MOVIE_LIST *>(doc));
    case MOVIE_DATA_PAY_INFO: return movie_data_movie_pay_info_clean(static_cast<MOVIE_PAY_INFO *>(doc));
    default: return SUCCESS;
  }
}

// Must name the same kinds as the clean above, because document_init uses both. A kind with a
// clean but size 0 would have unzeroed memory cleaned, and its stray bytes taken for pointers.
uint32 movie_data_document_size(int32 kind) {
  switch (kind) {
    case MOVIE_DATA_MAIN_FRAME: return sizeof(LIST);
    case MOVIE_DATA_HOME_PAGE: return sizeof(HOME_PAGE_FRAME);
    case MOVIE_DATA_QUERY_RESULT_PAGE: return sizeof(QUERY_RESULT_PAGE_FRAME);
    case MOVIE_DATA_MOVIE_LIST: return sizeof(MOVIE_LIST);
    case MOVIE_DATA_MOVIE_DETAIL: return sizeof(MOVIE_INFO);
    case MOVIE_DATA_EPISODE_LIST: return sizeof(MOVIE_EPISODE_LIST);
    case MOVIE_DATA_COMMENTS: return sizeof(MOVIE_COMMENTS);
    case MOVIE_DATA_RELATED_LIST: return sizeof(RELATED_MOVIE_LIST);
    case MOVIE_DATA_POSTER: return sizeof(MOVIE_POSTER_FILE);
    case MOVIE_DATA_SEARCH_PAGE: return sizeof(SEARCH_PAGE_INFO);
    case MOVIE_DATA_SEARCH_RESULT: return sizeof(SEARCH_RESULT_MOVIE_LIST);
    case MOVIE_DATA_PAY_INFO: return sizeof(MOVIE_PAY_INFO);
    default: return 0;
  }
}

// Zeroing comes first because the clean would otherwise act on random pointers. On zeroed memory
// the clean has no records to free, and its useful effect is to initialise the lists. For a search
// result, both movie lists are zeroed and then each gets its list_init. For a kind of size 0 the
// memory stays as it was and the answer is SUCCESS.
int32 movie_data_document_init(int32 kind, void *doc) {
  if (doc == nullptr) return INVALID_ARGUMENT;
  std::memset(doc, 0, movie_data_document_size(kind));
  return movie_data_document_clean(kind, doc);
}

namespace {

// Slots are found by their level, not by position, and the first match wins. With levels 1, 2, 3
// and 4 in the slots, level 2 gives the second slot and level 5 gives null. The result points into
// the part and is valid only as long as the part is.
const MOVIE_PART_SLOT *_slot_of(const MOVIE_PART_INFO *part, int32 level) {
  if (part == nullptr) return nullptr;
  for (const MOVIE_PART_SLOT &slot : part->slots) {
    if (slot.display_level == level) return &slot;
  }
  return nullptr;
}

}  // namespace

// Null means there is no part or no slot of that level, so callers must test the result before
// using it.
const char *movie_data_movie_part_info_get_play_url(const MOVIE_PART_INFO *part, int32 display_level) {
  const MOVIE_PART_SLOT *slot = _slot_of(part, display_level);
  return slot != nullptr ? vstring_cstr(&slot->url_play) : nullptr;
}

const char *movie_data_movie_part_info_get_download_url(const MOVIE_PART_INFO *part, int32 display_level) {
  const MOVIE_PART_SLOT *slot = _slot_of(part, display_level);
  return slot != nullptr ? vstring_cstr(&slot->url_download) : nullptr;
}
