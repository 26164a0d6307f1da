// The document readers over the platform's XML service. Each kind is a table of element rows
// (name, parent, type, the record the element needs or opens); four shared handlers act on the
// type. Up to three records are open at a time (search page: filter, area, movie).
#include "catalogue/data/movie_data_xml.h"

#include <cstring>

#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/text/xml_service.h"
#include "ui/base/eui_module.h"

namespace {

// The order matters: on_text picks its handler by the ranges T_BIG_POSTER to T_RK_POSTER and
// F_PAY_TYPE to F_TAGS, so a new home page or movie type belongs inside its range. T_NONE must
// stay 0, because a need of 0 means that no record is required.
enum ElementType : int {
  T_NONE = 0,
  T_DENIED,
  T_CONTAINER,
  // main frame
  T_TAB_INFO, T_TAB_TITLE, T_TAB_PAGE_URL,
  // home page
  T_BIG_POSTER, T_BP_TITLE, T_BP_SHORT_INTRO, T_BP_DETAIL, T_BP_BIG_POSTER, T_BP_POSTER,
  T_RECOMMEND, T_RC_TITLE, T_RC_THEATER, T_RC_URL, T_RC_MOVIE,
  T_RM_TITLE, T_RM_PAY_TYPE, T_RM_SINGLE_INTRO, T_RM_DETAIL, T_RM_SCORE, T_RM_VERSION, T_RM_POSTER,
  T_RANKING_LIST, T_RK_URL, T_RANKING, T_RK_TITLE, T_RK_DETAIL, T_RK_POSTER,
  // filter page
  T_ORDER, T_ORDER_FIELD, T_FILTER, T_FILTER_FIELD, T_FIELD_TEXT, T_URL_QUERY,
  // movie lists, search result and detail
  T_MOVIE_LIST, T_QUERY_LIST, T_RECOMMEND_MOVIE_LIST, T_NEXT_URL, T_PRIOR_URL, T_MOVIE_INFO, T_PAGE,
  // First of the movie fields. They share one range because the same handler fills them for list
  // entries, search results and the detail page.
  F_PAY_TYPE, F_UPDATE_INFO, F_VERSION_INFO, F_TITLE, F_SINGLE_INTRO, F_URL_POSTER, F_URL_DETAIL,
  F_URL_COMMENT, F_DIRECTOR, F_ARTIST, F_YEAR, F_SHORT_INTRO, F_AREA, F_SCORE, F_PLAY_TIME, F_EPISODE_COUNT,
  F_INTRO, F_SHORT_INTRO_LEN, F_CAN_DOWNLOAD, F_MULTI_EPISODE_INFO, F_MULTI_EPISODE_URL, F_RELATED_URL, F_TAGS,
  // episode list
  T_EP_PAGE, T_MULTI_EPISODES, T_EPISODE, E_TITLE, E_SHORT_INTRO, E_DATE, E_TRAILERTIME, E_POSTER,
  T_PART, P_DOWNLOAD, P_PLAY,
  // comments
  T_CM_PAGE, T_REVIEWS, T_CM_PRIOR, T_CM_NEXT, T_REVIEW, C_TITLE, C_CONTENT, C_AUTHOR, C_DATE, C_STAR,
  C_RECOMMEND,
  // search page
  T_SP_URL_QUERY, T_SP_FILTER, T_SP_FILTER_TEXT, T_SEC_AREA, T_SEC_TITLE, T_SP_MOVIE, S_TITLE, S_DETAIL,
  // pay information
  T_PAY, T_PAY_INFO,
};

// Negative, so it cannot equal an element type, which start at 0.
constexpr int ANY = -1;
// A row's level indexes Reader::open, so the levels in the tables must stay below this number.
constexpr int OPEN_LEVELS = 3;

// need: for a field, the opener whose record it fills; for an opener, the opener one level up.
// level: the open-record slot an opener takes, -1 for everything else.
struct Row {
  const char *name;
  // The type of the enclosing element, for names that mean different things in different places,
  // or ANY.
  int parent;
  int type;
  int need;
  int level;
};

// First row of each table, with any parent, so a denial is recognised wherever it turns up in any
// kind of document.
constexpr Row kDenied{"request_denied", ANY, T_DENIED, 0, -1};

// The document is itself the list of tabs; a tab_info record collects its title and address until
// its end element.
constexpr Row kMainFrame[] = {
    kDenied,
    {"tabs", ANY, T_CONTAINER, 0, -1},
    {"tab_info", ANY, T_TAB_INFO, 0, 0},
    {"title", ANY, T_TAB_TITLE, T_TAB_INFO, -1},
    {"page_url", ANY, T_TAB_PAGE_URL, T_TAB_INFO, -1},
};

// "title" stands here three times and "url" twice, so the parent decides: a title directly in
// big_poster_movie_info is T_BP_TITLE, one in ranking_movie_info is T_RK_TITLE. Inside an element
// that is not listed, such a name finds no row and is skipped. Posters, groups and rankings take
// turns at level 0; a recommended movie sits at level 1 inside its group.
constexpr Row kHomePage[] = {
    kDenied,
    {"big_poster_list", ANY, T_CONTAINER, 0, -1},
    {"big_poster_movie_info", ANY, T_BIG_POSTER, 0, 0},
    {"title", T_BIG_POSTER, T_BP_TITLE, T_BIG_POSTER, -1},
    {"short_intro", ANY, T_BP_SHORT_INTRO, T_BIG_POSTER, -1},
    {"url_movie_detail", T_BIG_POSTER, T_BP_DETAIL, T_BIG_POSTER, -1},
    {"url_big_poster", ANY, T_BP_BIG_POSTER, T_BIG_POSTER, -1},
    {"url_movie_poster", T_BIG_POSTER, T_BP_POSTER, T_BIG_POSTER, -1},
    {"recommend_list", ANY, T_CONTAINER, 0, -1},
    {"recommend_info", ANY, T_RECOMMEND, 0, 0},
    {"recommend_title", ANY, T_RC_TITLE, T_RECOMMEND, -1},
    {"url_special_theater", ANY, T_RC_THEATER, T_RECOMMEND, -1},
    {"url", T_RECOMMEND, T_RC_URL, T_RECOMMEND, -1},
    {"recommend_movie_info", ANY, T_RC_MOVIE, T_RECOMMEND, 1},
    {"title", T_RC_MOVIE, T_RM_TITLE, T_RC_MOVIE, -1},
    {"pay_type", T_RC_MOVIE, T_RM_PAY_TYPE, T_RC_MOVIE, -1},
    {"single_intro", ANY, T_RM_SINGLE_INTRO, T_RC_MOVIE, -1},
    {"url_movie_detail", T_RC_MOVIE, T_RM_DETAIL, T_RC_MOVIE, -1},
    {"score", T_RC_MOVIE, T_RM_SCORE, T_RC_MOVIE, -1},
    {"version", T_RC_MOVIE, T_RM_VERSION, T_RC_MOVIE, -1},
    {"url_poster", ANY, T_RM_POSTER, T_RC_MOVIE, -1},
    {"ranking_list", ANY, T_RANKING_LIST, 0, -1},
    {"url", T_RANKING_LIST, T_RK_URL, 0, -1},
    {"ranking_movie_info", ANY, T_RANKING, 0, 0},
    {"title", T_RANKING, T_RK_TITLE, T_RANKING, -1},
    {"url_movie_detail", T_RANKING, T_RK_DETAIL, T_RANKING, -1},
    {"url_movie_poster", T_RANKING, T_RK_POSTER, T_RANKING, -1},
};

// No row opens a record: the entries are fixed arrays inside the document. All filter elements
// look alike, so their order of appearance, counted in Reader::group, tells which array they fill.
constexpr Row kFilterPage[] = {
    kDenied,
    {"order", ANY, T_ORDER, 0, -1},
    {"field", T_ORDER, T_ORDER_FIELD, 0, -1},
    {"filter", ANY, T_FILTER, 0, -1},
    {"field", T_FILTER, T_FILTER_FIELD, 0, -1},
    {"text", T_FILTER_FIELD, T_FIELD_TEXT, 0, -1},
    {"url_query", ANY, T_URL_QUERY, 0, -1},
};

// The text fields shared by movie list entries and search results; the parameter names the opener
// whose record they fill. The last row has no trailing comma, so the macro's user writes it.
#define MOVIE_FIELDS(need)                                                                        \
  {"pay_type", ANY, F_PAY_TYPE, need, -1}, {"version_info", ANY, F_VERSION_INFO, need, -1},       \
      {"title", ANY, F_TITLE, need, -1}, {"single_intro", ANY, F_SINGLE_INTRO, need, -1},         \
      {"url_poster", ANY, F_URL_POSTER, need, -1}, {"url_movie_detail", ANY, F_URL_DETAIL, need, -1}, \
      {"url_comment", ANY, F_URL_COMMENT, need, -1}, {"director", ANY, F_DIRECTOR, need, -1},     \
      {"artist", ANY, F_ARTIST, need, -1}, {"year", ANY, F_YEAR, need, -1},                       \
      {"short_intro", ANY, F_SHORT_INTRO, need, -1}, {"area", ANY, F_AREA, need, -1},             \
      {"score", ANY, F_SCORE, need, -1}, {"play_time", ANY, F_PLAY_TIME, need, -1}

// The list header's counts arrive as attributes of movie_list, and the entries collect in the
// document's own list.
constexpr Row kMovieList[] = {
    kDenied,
    {"movie_list", ANY, T_MOVIE_LIST, 0, -1},
    {"url_next_movie_list", ANY, T_NEXT_URL, 0, -1},
    {"url_prior_movie_list", ANY, T_PRIOR_URL, 0, -1},
    {"movie_info", ANY, T_MOVIE_INFO, 0, 0},
    {"update_info", ANY, F_UPDATE_INFO, T_MOVIE_INFO, -1},
    MOVIE_FIELDS(T_MOVIE_INFO),
};

// Both lists hold the same movie_info elements, so an entry joins the list whose element started
// last. Unlike the movie list, there is no update_info row.
constexpr Row kSearchResult[] = {
    kDenied,
    {"query_result_movie_list", ANY, T_QUERY_LIST, 0, -1},
    {"recommend_movie_list", ANY, T_RECOMMEND_MOVIE_LIST, 0, -1},
    {"movie_info", ANY, T_MOVIE_INFO, 0, 0},
    MOVIE_FIELDS(T_MOVIE_INFO),
};

// The needs are 0 because the document is itself the MOVIE_INFO that the fields fill; no record is
// opened.
constexpr Row kDetail[] = {
    kDenied,
    {"page", ANY, T_PAGE, 0, -1},
    {"episode_count", ANY, F_EPISODE_COUNT, 0, -1},
    {"title", ANY, F_TITLE, 0, -1},
    {"version_info", ANY, F_VERSION_INFO, 0, -1},
    {"update_info", ANY, F_UPDATE_INFO, 0, -1},
    {"director", ANY, F_DIRECTOR, 0, -1},
    {"artist", ANY, F_ARTIST, 0, -1},
    {"year", ANY, F_YEAR, 0, -1},
    {"intro", ANY, F_INTRO, 0, -1},
    {"short_intro_len", ANY, F_SHORT_INTRO_LEN, 0, -1},
    {"area", ANY, F_AREA, 0, -1},
    {"score", ANY, F_SCORE, 0, -1},
    {"pay_type", ANY, F_PAY_TYPE, 0, -1},
    {"can_be_downloaded", ANY, F_CAN_DOWNLOAD, 0, -1},
    {"url_comment", ANY, F_URL_COMMENT, 0, -1},
    {"url_poster", ANY, F_URL_POSTER, 0, -1},
    {"multi_episode_info", ANY, F_MULTI_EPISODE_INFO, 0, -1},
    {"multi_episode_url", ANY, F_MULTI_EPISODE_URL, 0, -1},
    {"related_movie_url", ANY, F_RELATED_URL, 0, -1},
    {"tags", ANY, F_TAGS, 0, -1},
};

// Two levels: an episode at 0 and its parts at 1. url_download and url_play fill the open part,
// not the episode.
constexpr Row kEpisodeList[] = {
    kDenied,
    {"page", ANY, T_EP_PAGE, 0, -1},
    {"multi_episodes", ANY, T_MULTI_EPISODES, 0, -1},
    {"episode_info", ANY, T_EPISODE, 0, 0},
    {"episode_title", ANY, E_TITLE, T_EPISODE, -1},
    {"short_intro", ANY, E_SHORT_INTRO, T_EPISODE, -1},
    {"date", ANY, E_DATE, T_EPISODE, -1},
    {"trailertime", ANY, E_TRAILERTIME, T_EPISODE, -1},
    {"url_episode_poster", ANY, E_POSTER, T_EPISODE, -1},
    {"part_info", ANY, T_PART, T_EPISODE, 1},
    {"url_download", ANY, P_DOWNLOAD, T_PART, -1},
    {"url_play", ANY, P_PLAY, T_PART, -1},
};

// Names are compared byte for byte, so "moive_reviews" has to stay spelled as it is for the review
// list to be found.
constexpr Row kComments[] = {
    kDenied,
    {"page", ANY, T_CM_PAGE, 0, -1},
    {"moive_reviews", ANY, T_REVIEWS, 0, -1},
    {"url_prior_movie_reviews", ANY, T_CM_PRIOR, 0, -1},
    {"url_next_movie_reviews", ANY, T_CM_NEXT, 0, -1},
    {"review_info", ANY, T_REVIEW, 0, 0},
    {"review_title", ANY, C_TITLE, T_REVIEW, -1},
    {"review_content", ANY, C_CONTENT, T_REVIEW, -1},
    {"author", ANY, C_AUTHOR, T_REVIEW, -1},
    {"date", ANY, C_DATE, T_REVIEW, -1},
    {"star", ANY, C_STAR, T_REVIEW, -1},
    {"recommend", ANY, C_RECOMMEND, T_REVIEW, -1},
};

// The deepest nesting of the tables: filter, area and movie are open together at levels 0, 1 and
// 2, which is why OPEN_LEVELS is 3.
constexpr Row kSearchPage[] = {
    kDenied,
    {"url_query", ANY, T_SP_URL_QUERY, 0, -1},
    {"filter", ANY, T_SP_FILTER, 0, 0},
    {"filter_text", ANY, T_SP_FILTER_TEXT, T_SP_FILTER, -1},
    {"sec_area", ANY, T_SEC_AREA, T_SP_FILTER, 1},
    {"sec_title", ANY, T_SEC_TITLE, T_SEC_AREA, -1},
    {"movie_info", ANY, T_SP_MOVIE, T_SEC_AREA, 2},
    {"title", ANY, S_TITLE, T_SP_MOVIE, -1},
    {"url_movie_detail", ANY, S_DETAIL, T_SP_MOVIE, -1},
};

// The identifying values are attributes of movie_pay_info; the info element brings one text.
constexpr Row kPayInfo[] = {
    kDenied,
    {"movie_pay_info", ANY, T_PAY, 0, -1},
    {"info", ANY, T_PAY_INFO, 0, -1},
};

// Null rows mean that the kind has no reader.
struct Table {
  const Row *rows;
  size_t count;
};

// Takes the count from the array's type, so adding a row needs no second edit.
template <size_t N>
constexpr Table _table(const Row (&rows)[N]) {
  return Table{rows, N};
}

// Kinds without a case, such as the related list or a poster, get an empty table, and the load
// functions return SUCCESS for them without touching the document.
Table _table_of(int32 kind) {
  switch (kind) {
    case MOVIE_DATA_MAIN_FRAME: return _table(kMainFrame);
    case MOVIE_DATA_HOME_PAGE: return _table(kHomePage);
    case MOVIE_DATA_QUERY_RESULT_PAGE: return _table(kFilterPage);
    case MOVIE_DATA_MOVIE_LIST: return _table(kMovieList);
    case MOVIE_DATA_MOVIE_DETAIL: return _table(kDetail);
    case MOVIE_DATA_EPISODE_LIST: return _table(kEpisodeList);
    case MOVIE_DATA_COMMENTS: return _table(kComments);
    case MOVIE_DATA_SEARCH_PAGE: return _table(kSearchPage);
    case MOVIE_DATA_SEARCH_RESULT: return _table(kSearchResult);
    case MOVIE_DATA_PAY_INFO: return _table(kPayInfo);
    default: return Table{nullptr, 0};
  }
}

// The first fitting row wins. Null means an unknown element, which the handlers ignore instead of
// failing, so additional elements in a document do no harm.
const Row *_row_of(const Table &t, const char *name, int parent) {
  for (size_t i = 0; i < t.count; ++i) {
    const Row &r = t.rows[i];
    if ((r.parent == ANY || r.parent == parent) && std::strcmp(r.name, name) == 0) return &r;
  }
  return nullptr;
}

// Finds an opener by type alone. That works because an opener's type stands once in its table.
const Row *_row_of_type(const Table &t, int type) {
  for (size_t i = 0; i < t.count; ++i) {
    if (t.rows[i].type == type) return &t.rows[i];
  }
  return nullptr;
}

// One buffer for the whole process: the start of a parse clears it, and the text of a denial
// element fills it.
char g_denied_url[MOVIE_DATA_DENIED_URL_SIZE];

// One parse: the document, the error flag and the open records.
struct Reader {
  int32 kind;
  Table table;
  void *doc;
  // 0 while the parse goes well. Once set, the handlers stop storing; the one exception is the
  // text of a denial element.
  int32 error;
  // Set at the end of the element at depth 0, the proof that the document was not cut short.
  int32 root_done;
  // Set between the start and the end of a denial element, so its text is taken although error is
  // already set.
  int32 denial_open;
  // Records not yet in the document, owned by the reader until _close_record passes them on. A
  // null pointer means the level is free; open_type may still hold the last type.
  void *open[OPEN_LEVELS];
  int open_type[OPEN_LEVELS];
  int32 group;         // filter page: filter groups seen since the last reset
  int32 slot;          // episode list: the current slot of the open part
  int32 return_count;  // the list header's return_count, for end_index in either order
  MOVIE_LIST *list;    // search result: the list whose element started last
};

// The first error stays, so a failure that follows a denial cannot hide the denial.
void _fail(Reader *r) {
  if (r->error == 0) r->error = MOVIE_DATA_XML_FAILED;
}

// Stores a text; a text over the vstring limit is refused and leaves the field as it was.
void _set(Reader *r, vstring *field, const char *text) {
  int32 ret = vstring_copy_from_cstr(field, text, uint32(std::strlen(text)));
  // A result of -1 is the refusal described above and is tolerated; other errors fail the whole
  // parse.
  if (ret != SUCCESS && ret != -1) _fail(r);
}

// Cuts the text to FILTER_TEXT_SIZE - 1 bytes; the clearing beforehand ends it and wipes what the
// entry held.
void _set_filter_text(char out[FILTER_TEXT_SIZE], const char *text) {
  std::memset(out, 0, FILTER_TEXT_SIZE);
  std::strncpy(out, text, FILTER_TEXT_SIZE - 1);
}

// A new opener row needs a case here, in _record_free and in _container_of. Without one here its
// size is 0, without one in _container_of its record is discarded and the parse fails.
uint32 _record_size(int opener) {
  switch (opener) {
    case T_TAB_INFO: return sizeof(MAIN_FRAME_TAB);
    case T_BIG_POSTER:
    case T_RC_MOVIE: return sizeof(HOME_MOVIE_INFO);
    case T_RECOMMEND: return sizeof(RECOMMEND_INFO);
    case T_RANKING: return sizeof(RANKING_MOVIE_INFO);
    case T_MOVIE_INFO: return sizeof(MOVIE_INFO);
    case T_EPISODE: return sizeof(MOVIE_EPISODE_INFO);
    case T_PART: return sizeof(MOVIE_PART_INFO);
    case T_REVIEW: return sizeof(MOVIE_COMMENT_CONTENT);
    case T_SP_FILTER: return sizeof(SEARCH_FILTER);
    case T_SEC_AREA: return sizeof(SEARCH_SEC_AREA);
    case T_SP_MOVIE: return sizeof(SEARCH_MOVIE_ITEM);
    default: return 0;
  }
}

// Frees what the record owns and then the block. Null is accepted, because _forget_open passes the
// free levels too.
void _record_free(int opener, void *rec) {
  if (rec == nullptr) return;
  switch (opener) {
    case T_TAB_INFO: movie_data_main_frame_tab_clean(static_cast<MAIN_FRAME_TAB *>(rec)); break;
    case T_BIG_POSTER:
    case T_RC_MOVIE: movie_data_home_movie_info_clean(static_cast<HOME_MOVIE_INFO *>(rec)); break;
    case T_RECOMMEND: movie_data_recommend_info_clean(static_cast<RECOMMEND_INFO *>(rec)); break;
    case T_RANKING: movie_data_ranking_movie_info_clean(static_cast<RANKING_MOVIE_INFO *>(rec)); break;
    case T_MOVIE_INFO: movie_data_movie_info_clean(static_cast<MOVIE_INFO *>(rec)); break;
    case T_EPISODE: movie_data_movie_episode_info_clean(static_cast<MOVIE_EPISODE_INFO *>(rec)); break;
    case T_PART: movie_data_movie_part_info_clean(static_cast<MOVIE_PART_INFO *>(rec)); break;
    case T_REVIEW: movie_data_movie_comment_content_clean(static_cast<MOVIE_COMMENT_CONTENT *>(rec)); break;
    case T_SP_FILTER: movie_data_search_filter_clean(static_cast<SEARCH_FILTER *>(rec)); break;
    case T_SEC_AREA: movie_data_search_sec_area_clean(static_cast<SEARCH_SEC_AREA *>(rec)); break;
    case T_SP_MOVIE: movie_data_search_movie_item_clean(static_cast<SEARCH_MOVIE_ITEM *>(rec)); break;
    default: break;
  }
  sd_free(rec);
}

// Returns -1 for a type missing from this document's table, which _needed treats as a failure.
int _level_of(const Reader *r, int opener) {
  const Row *row = _row_of_type(r->table, opener);
  return row != nullptr ? row->level : -1;
}

// The open record an element fills, or NULL with the failure set.
void *_needed(Reader *r, int opener) {
  // The type is checked as well as the pointer, because different openers share a level. A
  // url_big_poster inside a recommend_info finds level 0 taken by T_RECOMMEND, not T_BIG_POSTER,
  // and the parse fails instead of writing into the wrong struct.
  const int level = _level_of(r, opener);
  if (level < 0 || r->open[level] == nullptr || r->open_type[level] != opener) {
    _fail(r);
    return nullptr;
  }
  return r->open[level];
}

// The list a finished record joins.
LIST *_container_of(Reader *r, int opener) {
  // Nested records reach their list through the record one level up, so the parent has to be open
  // still. The check in _open_record and the order of XML end elements see to that.
  switch (opener) {
    case T_TAB_INFO: return static_cast<LIST *>(r->doc);
    case T_BIG_POSTER: return &static_cast<HOME_PAGE_FRAME *>(r->doc)->big_posters;
    case T_RECOMMEND: return &static_cast<HOME_PAGE_FRAME *>(r->doc)->recommends;
    case T_RC_MOVIE: return &static_cast<RECOMMEND_INFO *>(r->open[0])->movies;
    case T_RANKING: return &static_cast<HOME_PAGE_FRAME *>(r->doc)->rankings;
    case T_MOVIE_INFO:
      // A search result has two lists, so r->list decides. It is null until one of them has
      // started, and a movie_info before that is an error.
      return r->kind == MOVIE_DATA_MOVIE_LIST ? &static_cast<MOVIE_LIST *>(r->doc)->movies
                                              : (r->list != nullptr ? &r->list->movies : nullptr);
    case T_EPISODE: return &static_cast<MOVIE_EPISODE_LIST *>(r->doc)->episodes;
    case T_PART: return &static_cast<MOVIE_EPISODE_INFO *>(r->open[0])->parts;
    case T_REVIEW: return &static_cast<MOVIE_COMMENTS *>(r->doc)->reviews;
    case T_SP_FILTER: return &static_cast<SEARCH_PAGE_INFO *>(r->doc)->filters;
    case T_SEC_AREA: return &static_cast<SEARCH_FILTER *>(r->open[0])->sec_areas;
    case T_SP_MOVIE: return &static_cast<SEARCH_SEC_AREA *>(r->open[1])->items;
    default: return nullptr;
  }
}

// Checks first and allocates afterwards, so a refused element leaves nothing to free. The record
// stays out of the document until its end element.
void _open_record(Reader *r, const Row &row) {
  if (row.need != 0 && _needed(r, row.need) == nullptr) return;
  // A level that is still taken means an opener inside another of the same level, for example a
  // movie_info within a movie_info.
  if (r->open[row.level] != nullptr || (row.type == T_MOVIE_INFO && _container_of(r, row.type) == nullptr)) {
    _fail(r);
    return;
  }
  void *rec = nullptr;
  if (movie_data_alloc_zeroed(_record_size(row.type), &rec) != SUCCESS) {
    _fail(r);
    return;
  }
  switch (row.type) {
    case T_TAB_INFO:
      // A tab joins the list at its end element, so the size counts the finished tabs: the first
      // tab gets index 0, the second 1.
      static_cast<MAIN_FRAME_TAB *>(rec)->index = int32(list_size(static_cast<LIST *>(r->doc)));
      break;
    case T_RECOMMEND: list_init(&static_cast<RECOMMEND_INFO *>(rec)->movies); break;
    case T_RANKING:
      // Counted like the tab index but from 1: with two rankings finished, the third gets rank 3.
      static_cast<RANKING_MOVIE_INFO *>(rec)->rank =
          int32(list_size(&static_cast<HOME_PAGE_FRAME *>(r->doc)->rankings)) + 1;
      break;
    case T_EPISODE: {
      auto *e = static_cast<MOVIE_EPISODE_INFO *>(rec);
      list_init(&e->parts);
      // Taken over from the page element, so that element's movie_id attribute has to come before
      // the episodes; an id that arrives later does not reach this record.
      e->movie_id = static_cast<MOVIE_EPISODE_LIST *>(r->doc)->movie_id;
      break;
    }
    case T_PART: {
      auto *p = static_cast<MOVIE_PART_INFO *>(rec);
      const auto *e = static_cast<MOVIE_EPISODE_INFO *>(r->open[0]);
      // The episode's attributes were read at its start element, before its first part opens, so
      // both values are already there to copy.
      p->movie_id = e->movie_id;
      p->episode_index = e->episode_index;
      // Each part fills its slots from the first one again.
      r->slot = 0;
      break;
    }
    case T_REVIEW:
      static_cast<MOVIE_COMMENT_CONTENT *>(rec)->movie_id = static_cast<MOVIE_COMMENTS *>(r->doc)->movie_id;
      break;
    case T_SP_FILTER: list_init(&static_cast<SEARCH_FILTER *>(rec)->sec_areas); break;
    case T_SEC_AREA: list_init(&static_cast<SEARCH_SEC_AREA *>(rec)->items); break;
    default: break;
  }
  r->open[row.level] = rec;
  r->open_type[row.level] = row.type;
}

// The counterpart of _open_record, run at the end element: ownership passes from the reader to the
// list.
void _close_record(Reader *r, const Row &row) {
  void *rec = r->open[row.level];
  if (rec == nullptr || r->open_type[row.level] != row.type) return;
  // The level is freed before the push, so _forget_open cannot free the record a second time,
  // whether the push works or not.
  r->open[row.level] = nullptr;
  LIST *into = _container_of(r, row.type);
  if (into == nullptr || list_push(into, rec) != SUCCESS) {
    _record_free(row.type, rec);
    _fail(r);
  }
  if (row.type == T_PART) r->slot = 0;
}

// Frees what a broken or denied document left open. These records are in no list yet, so freeing a
// parent does not reach its child and each level needs its own call. After a complete document the
// levels are empty.
void _forget_open(Reader *r) {
  for (int level = OPEN_LEVELS - 1; level >= 0; --level) {
    _record_free(r->open_type[level], r->open[level]);
    r->open[level] = nullptr;
  }
}

// A start element: the row's type, the record it opens, the group it starts.
void _start_element(Reader *r, const Row &row) {
  if (row.level >= 0) {
    _open_record(r, row);
    return;
  }
  // Checking the parent record at the start is what lets the attribute and text handlers use
  // r->open without a null test: if it is missing, error is set and they do not run.
  if (row.need != 0 && _needed(r, row.need) == nullptr) return;
  switch (row.type) {
    case T_FILTER:
      // The first filter gives 1 (type), the second 2 (time), the third 3 (area). The count stops
      // at 3, so further filters add to the area entries.
      if (r->group < 3) ++r->group;
      break;
    // The header attributes and, in a search result, the following movie_info records go to the
    // list chosen here.
    case T_MOVIE_LIST: r->list = static_cast<MOVIE_LIST *>(r->doc); break;
    case T_QUERY_LIST: r->list = &static_cast<SEARCH_RESULT_MOVIE_LIST *>(r->doc)->query_result; break;
    case T_RECOMMEND_MOVIE_LIST: r->list = &static_cast<SEARCH_RESULT_MOVIE_LIST *>(r->doc)->recommend; break;
    default: break;
  }
}

// Runs before the element's attributes and text. The type written to type_out comes back to the
// other handlers, so they need no lookup by name.
void on_start(void *user, void *, int parent_type, int32, const char *name, void **, int *type_out) {
  auto *r = static_cast<Reader *>(user);
  if (r->error != 0) return;
  const Row *row = _row_of(r->table, name, parent_type);
  if (row == nullptr) return;
  *type_out = row->type;
  if (row->type == T_DENIED) {
    // The error stops the reading of the rest, while denial_open lets on_text still pick up the
    // address inside this element.
    r->error = MOVIE_DATA_XML_DENIED;
    r->denial_open = 1;
    return;
  }
  // The count belongs to one header. Left standing, a return_count of 10 from one list would be
  // added to the next list's start_index until that list's own count arrived.
  r->return_count = 0;
  _start_element(r, *row);
}

// The current movie: the detail document itself, or the open list entry.
MOVIE_INFO *_movie(Reader *r) {
  // Null when no movie entry is open. Level 0 is tested by type, since other records can take it
  // too.
  if (r->kind == MOVIE_DATA_MOVIE_DETAIL) return static_cast<MOVIE_INFO *>(r->doc);
  return r->open_type[0] == T_MOVIE_INFO ? static_cast<MOVIE_INFO *>(r->open[0]) : nullptr;
}

// Header counts shared by the list documents: end_index = start_index + return_count in either
// attribute order.
struct Counts {
  // Points at the fields of whichever document is being read, because the structs are different
  // types with the same header fields.
  int32 *total_count, *start_index, *end_index, *total_page, *current_page;
};

// Recomputes end_index after each known attribute, so the order does not matter. From zeroed
// fields, start_index 20 gives 20 and return_count 10 then gives 30; the other way round it is 10
// first and then 30. An unknown name returns before the sum, which is done unsigned so that large
// values wrap instead of overflowing.
void _count_attribute(Reader *r, const Counts &c, const char *name, const char *value) {
  const int32 v = sd_atoi(value);
  if (std::strcmp(name, "total_count") == 0) *c.total_count = v;
  else if (std::strcmp(name, "start_index") == 0) *c.start_index = v;
  else if (std::strcmp(name, "return_count") == 0) r->return_count = v;
  else if (std::strcmp(name, "total_page") == 0) *c.total_page = v;
  else if (std::strcmp(name, "current_page") == 0) *c.current_page = v;
  else return;
  *c.end_index = int32(uint32(*c.start_index) + uint32(r->return_count));
}

// Returns the entry just past the counted ones, the one being filled. Attributes and text of one
// field reach the same entry, because the count moves at the end element. Null means the array is
// full, and the callers then drop the value.
FILTER_ITEM *_filter_entry(Reader *r, int type) {
  MOVIE_FILTERS *f = &static_cast<QUERY_RESULT_PAGE_FRAME *>(r->doc)->filters;
  if (type == T_ORDER_FIELD) return f->order_count < FILTER_ORDER_MAX ? &f->order[f->order_count] : nullptr;
  if (r->group == 1) return f->type_count < FILTER_TYPE_MAX ? &f->type[f->type_count] : nullptr;
  if (r->group == 2) return f->time_count < FILTER_TIME_MAX ? &f->time[f->time_count] : nullptr;
  return f->area_count < FILTER_AREA_MAX ? &f->area[f->area_count] : nullptr;
}

// Has to choose the array by the same rules as _filter_entry, or the count of one array would grow
// for entries written to another.
void _count_filter_entry(Reader *r, int type) {
  MOVIE_FILTERS *f = &static_cast<QUERY_RESULT_PAGE_FRAME *>(r->doc)->filters;
  int32 *count = nullptr;
  int32 max = 0;
  if (type == T_ORDER_FIELD) count = &f->order_count, max = FILTER_ORDER_MAX;
  else if (r->group == 1) count = &f->type_count, max = FILTER_TYPE_MAX;
  else if (r->group == 2) count = &f->time_count, max = FILTER_TIME_MAX;
  else count = &f->area_count, max = FILTER_AREA_MAX;
  // A full array keeps its count, so surplus fields in the document are passed over without an
  // error.
  if (*count < max) ++*count;
}

// A new display level moves to the next slot; levels are kept in slots 0-2 on a small display
// and 0-3 otherwise, texts in slots 0-3.
void _part_level(Reader *r, const char *value) {
  auto *p = static_cast<MOVIE_PART_INFO *>(r->open[1]);
  const int32 level = sd_atoi(value);
  // A level of 0 marks a slot without a level, so the first value stays in slot 0. Levels 1, 1, 2
  // lead to slots 0, 0, 1: a download and a play address of the same level share a slot.
  if (r->slot < MOVIE_PART_SLOTS && p->slots[r->slot].display_level != 0 &&
      p->slots[r->slot].display_level != level) {
    ++r->slot;
  }
  const int32 kept = get_display_x_scale() < 2 ? 3 : 4;
  if (r->slot < kept) p->slots[r->slot].display_level = level;
}

bool _is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Serves list entries, search results and the detail page. total_episode_num goes to the same
// field as the episode_count element, so on a detail page the one read later stands.
void _movie_attribute(MOVIE_INFO *m, const char *name, const char *value) {
  const int32 v = sd_atoi(value);
  if (_is(name, "movie_id")) m->movie_id = v;
  else if (_is(name, "movie_type")) m->movie_type = v;
  else if (_is(name, "is_finished")) m->is_finished = v;
  else if (_is(name, "display_type")) m->display_type = v;
  else if (_is(name, "total_episode_num")) m->episode_count = v;
}

// Shared by big posters and recommended movies, which use the same struct but sit at levels 0 and
// 1.
void _home_movie_attribute(HOME_MOVIE_INFO *m, const char *name, const char *value) {
  if (_is(name, "movie_id")) m->movie_id = sd_atoi(value);
  else if (_is(name, "movie_type")) m->movie_type = sd_atoi(value);
}

// The attribute of an element of the home page (tabs, posters, recommendations, rankings); false
// for any other element, as for the three below.
bool _home_attribute(Reader *r, int type, const char *name, const char *value) {
  switch (type) {
    case T_TAB_INFO: {
      auto *t = static_cast<MAIN_FRAME_TAB *>(r->open[0]);
      // For a tab, a selected attribute with a non-empty value counts as selected; a
      // recommendation below stores the number itself.
      if (_is(name, "tab_type")) t->tab_type = sd_atoi(value);
      else if (_is(name, "selected")) t->selected = value[0] != '\0' ? 1 : 0;
      else if (_is(name, "value")) _set(r, &t->value, value);
      break;
    }
    case T_BIG_POSTER: _home_movie_attribute(static_cast<HOME_MOVIE_INFO *>(r->open[0]), name, value); break;
    case T_RC_MOVIE: _home_movie_attribute(static_cast<HOME_MOVIE_INFO *>(r->open[1]), name, value); break;
    case T_RECOMMEND: {
      auto *g = static_cast<RECOMMEND_INFO *>(r->open[0]);
      if (_is(name, "index")) g->index = sd_atoi(value);
      else if (_is(name, "action")) g->action = sd_atoi(value);
      else if (_is(name, "selected")) g->selected = sd_atoi(value);
      break;
    }
    // Both address elements can carry the group's titles, and the one read later replaces the
    // earlier; action is taken from url alone.
    case T_RC_THEATER:
    case T_RC_URL: {
      auto *g = static_cast<RECOMMEND_INFO *>(r->open[0]);
      if (_is(name, "en_title")) _set(r, &g->en_title, value);
      else if (_is(name, "ch_title")) _set(r, &g->ch_title, value);
      else if (type == T_RC_URL && _is(name, "action")) g->action = sd_atoi(value);
      break;
    }
    // The ranking list has no record of its own, so its titles go straight into the document.
    case T_RK_URL: {
      auto *d = static_cast<HOME_PAGE_FRAME *>(r->doc);
      if (_is(name, "en_title")) _set(r, &d->ranking_en_title, value);
      else if (_is(name, "ch_title")) _set(r, &d->ranking_ch_title, value);
      break;
    }
    case T_RANKING:
      if (_is(name, "movie_id")) static_cast<RANKING_MOVIE_INFO *>(r->open[0])->movie_id = sd_atoi(value);
      break;
    default: return false;
  }
  // True means that the element type belongs here, even if the attribute's name was unknown;
  // on_attribute then asks no further function.
  return true;
}

// Attributes of filters, movie lists and a movie page.
bool _list_attribute(Reader *r, int type, const char *name, const char *value) {
  switch (type) {
    case T_ORDER_FIELD:
    case T_FILTER_FIELD: {
      FILTER_ITEM *item = _filter_entry(r, type);
      // The array for this group is full; the attribute is dropped and the parse goes on.
      if (item == nullptr) break;
      if (_is(name, "value")) _set_filter_text(item->value, value);
      else if (_is(name, "selected")) item->selected = value[0] != '\0' ? 1 : 0;
      else if (type == T_ORDER_FIELD && _is(name, "text")) _set_filter_text(item->text, value);
      break;
    }
    case T_MOVIE_LIST:
    case T_QUERY_LIST:
    case T_RECOMMEND_MOVIE_LIST: {
      // Set by _start_element for these three types before their attributes arrive.
      MOVIE_LIST *l = r->list;
      _count_attribute(r, {&l->total_count, &l->start_index, &l->end_index, &l->total_page, &l->current_page},
                       name, value);
      break;
    }
    case T_MOVIE_INFO:
    // The movie is there in both cases: T_MOVIE_INFO has just opened its record, and T_PAGE occurs
    // in the detail table, where the document is the movie.
    case T_PAGE: _movie_attribute(_movie(r), name, value); break;
    case F_MULTI_EPISODE_INFO:
      if (_is(name, "per_return_count")) _movie(r)->per_return_count = sd_atoi(value);
      break;
    default: return false;
  }
  return true;
}

// Attributes of episode lists and their parts.
bool _episode_attribute(Reader *r, int type, const char *name, const char *value) {
  switch (type) {
    case T_EP_PAGE:
      if (_is(name, "movie_id")) static_cast<MOVIE_EPISODE_LIST *>(r->doc)->movie_id = sd_atoi(value);
      break;
    case T_MULTI_EPISODES: {
      auto *d = static_cast<MOVIE_EPISODE_LIST *>(r->doc);
      const int32 v = sd_atoi(value);
      if (_is(name, "total_count")) d->total_count = v;
      else if (_is(name, "start_index")) d->start_index = v, d->end_index = int32(uint32(v) + uint32(d->total_count));
      else if (_is(name, "return_count")) d->return_count = v;
      else if (_is(name, "total_page")) d->total_page = v;
      else if (_is(name, "current_page")) d->current_page = v;
      break;
    }
    case T_EPISODE:
      if (_is(name, "episode_index")) static_cast<MOVIE_EPISODE_INFO *>(r->open[0])->episode_index = sd_atoi(value);
      break;
    case T_PART:
      if (_is(name, "part_index")) static_cast<MOVIE_PART_INFO *>(r->open[1])->part_index = sd_atoi(value);
      break;
    case P_DOWNLOAD:
    case P_PLAY:
      // The level chooses the slot, and attributes come before the element's text, so the address
      // that follows lands in the slot chosen here.
      if (_is(name, "display_level")) _part_level(r, value);
      break;
    default: return false;
  }
  return true;
}

// Attributes of comments, search results and payment.
bool _other_attribute(Reader *r, int type, const char *name, const char *value) {
  switch (type) {
    case T_CM_PAGE:
      if (_is(name, "movie_id")) static_cast<MOVIE_COMMENTS *>(r->doc)->movie_id = sd_atoi(value);
      break;
    case T_REVIEWS: {
      auto *d = static_cast<MOVIE_COMMENTS *>(r->doc);
      _count_attribute(r, {&d->total_count, &d->start_index, &d->end_index, &d->total_page, &d->current_page},
                       name, value);
      break;
    }
    case T_REVIEW:
      if (_is(name, "review_index")) static_cast<MOVIE_COMMENT_CONTENT *>(r->open[0])->review_index = sd_atoi(value);
      break;
    case T_SP_FILTER: {
      auto *f = static_cast<SEARCH_FILTER *>(r->open[0]);
      // The filter's own value is handled first; the other names are tried as header counts, which
      // ignore those they do not know.
      if (_is(name, "value")) _set(r, &f->value, value);
      else _count_attribute(r, {&f->total_count, &f->start_index, &f->end_index, &f->total_page, &f->current_page},
                            name, value);
      break;
    }
    case T_SP_MOVIE: {
      // Level 2, below the filter and its area.
      auto *m = static_cast<SEARCH_MOVIE_ITEM *>(r->open[2]);
      if (_is(name, "movie_id")) m->movie_id = sd_atoi(value);
      else if (_is(name, "movie_type")) m->movie_type = sd_atoi(value);
      else if (_is(name, "total_episode_num")) m->total_episode_num = sd_atoi(value);
      break;
    }
    case T_PAY: {
      auto *p = static_cast<MOVIE_PAY_INFO *>(r->doc);
      if (_is(name, "user_id")) p->user_id = sd_atoi(value);
      else if (_is(name, "peerid")) _set(r, &p->peerid, value);
      else if (_is(name, "movie_id")) p->movie_id = sd_atoi(value);
      else if (_is(name, "pay_type")) p->pay_type = sd_atoi(value);
      break;
    }

    default: return false;
  }
  return true;
}

void on_attribute(void *user, void *, int type, int32, const char *name, const char *value) {
  auto *r = static_cast<Reader *>(user);
  // Unknown elements carry T_NONE, so their attributes are skipped.
  if (r->error != 0 || type == T_NONE) return;
  // The functions are asked in turn until one claims the element type. A type must therefore be
  // claimed by one function alone, or the later one would not see it.
  if (_home_attribute(r, type, name, value) || _list_attribute(r, type, name, value)) return;
  if (!_episode_attribute(r, type, name, value)) _other_attribute(r, type, name, value);
}

// Byte length of the first n UTF-8 characters of text (continuation bytes follow their lead).
uint32 _utf8_prefix(const char *text, uint32 length, int32 n) {
  uint32 at = 0;
  // Each round takes one lead byte and then the continuation bytes behind it. For characters of 1,
  // 2 and 3 bytes and n = 2, at goes to 1, then to 2 and 3, so the result is 3. If n exceeds the
  // characters present, the result is the full length.
  for (int32 seen = 0; at < length && seen < n; ++seen) {
    ++at;
    while (at < length && (uint8(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// Used for short_intro, shown whole, and for intro, which shows 0 bytes until short_intro_len
// arrives. The stored length is used instead of the text's, because _set may have refused the
// text. The movie's id has to be read before this, as it is copied into intro_owner.
void _intro(Reader *r, MOVIE_INFO *m, const char *text, bool whole) {
  _set(r, &m->intro, text);
  m->intro_owner = m->movie_id;
  m->intro_show_length = whole ? int32(m->intro.length) : 0;
}

// Fills list entries and the detail page alike; _movie finds the right struct.
void _movie_text(Reader *r, int type, const char *text) {
  MOVIE_INFO *m = _movie(r);
  if (m == nullptr) return;
  switch (type) {
    case F_PAY_TYPE: m->pay_type = sd_atoi(text); break;
    case F_UPDATE_INFO: _set(r, &m->update_info, text); break;
    case F_VERSION_INFO: _set(r, &m->version_info, text); break;
    case F_TITLE: _set(r, &m->title, text); break;
    case F_SINGLE_INTRO: _set(r, &m->single_intro, text); break;
    case F_URL_POSTER: _set(r, &m->url_poster, text); break;
    case F_URL_DETAIL: _set(r, &m->url_movie_detail, text); break;
    case F_URL_COMMENT: _set(r, &m->url_comment, text); break;
    case F_DIRECTOR: _set(r, &m->director, text); break;
    case F_ARTIST: _set(r, &m->artist, text); break;
    case F_YEAR: m->year = sd_atoi(text); break;
    case F_SHORT_INTRO: _intro(r, m, text, true); break;
    case F_INTRO: _intro(r, m, text, false); break;
    case F_SHORT_INTRO_LEN: {
      // The element gives a number of characters, while intro_show_length counts bytes: with
      // 3-byte characters and 30 bytes of intro, 4 becomes 12. A negative number, or one not below
      // the byte length, shows the whole text. It has to follow the intro element, since _intro
      // sets the length back to 0.
      const int32 n = sd_atoi(text);
      const uint32 len = m->intro.length;
      m->intro_show_length = n >= 0 && uint32(n) < len ? int32(_utf8_prefix(m->intro.data, len, n)) : int32(len);
      break;
    }
    case F_AREA: _set(r, &m->area, text); break;
    case F_SCORE: {
      // Movie scores are brought to one short form here; the home page's scores are stored as they
      // come.
      char score[4];
      movie_data_xml_format_score(text, score);
      _set(r, &m->score, score);
      break;
    }
    case F_PLAY_TIME: _set(r, &m->play_time, text); break;
    case F_EPISODE_COUNT: m->episode_count = sd_atoi(text); break;
    case F_CAN_DOWNLOAD: m->can_be_downloaded = sd_atoi(text); break;
    case F_MULTI_EPISODE_URL: _set(r, &m->multi_episode_url, text); break;
    case F_RELATED_URL: _set(r, &m->related_movie_url, text); break;
    case F_TAGS: _set(r, &m->tags, text); break;
    default: break;
  }
}

void _home_text(Reader *r, int type, const char *text) {
  auto *d = static_cast<HOME_PAGE_FRAME *>(r->doc);
  // The same open record is seen here as three types. Just the pointer that fits the element type
  // is used below, and _start_element has already checked that the record has that type.
  auto *big = static_cast<HOME_MOVIE_INFO *>(r->open[0]);
  auto *group = static_cast<RECOMMEND_INFO *>(r->open[0]);
  auto *rec = static_cast<HOME_MOVIE_INFO *>(r->open[1]);
  auto *rank = static_cast<RANKING_MOVIE_INFO *>(r->open[0]);
  switch (type) {
    case T_BP_TITLE: _set(r, &big->title, text); break;
    case T_BP_SHORT_INTRO: _set(r, &big->intro, text); break;
    case T_BP_DETAIL: _set(r, &big->url_movie_detail, text); break;
    case T_BP_BIG_POSTER: _set(r, &big->url_big_poster, text); break;
    case T_BP_POSTER: _set(r, &big->url_poster, text); break;
    case T_RC_TITLE: _set(r, &group->recommend_title, text); break;
    case T_RC_THEATER: _set(r, &group->url_special_theater, text); break;
    case T_RC_URL: _set(r, &group->url, text); break;
    case T_RM_TITLE: _set(r, &rec->title, text); break;
    case T_RM_PAY_TYPE: rec->pay_type = sd_atoi(text); break;
    // The single_intro of a recommended movie and the short_intro of a big poster end up in the
    // same field.
    case T_RM_SINGLE_INTRO: _set(r, &rec->intro, text); break;
    case T_RM_DETAIL: _set(r, &rec->url_movie_detail, text); break;
    case T_RM_SCORE: _set(r, &rec->score, text); break;
    case T_RM_VERSION: _set(r, &rec->version, text); break;
    case T_RM_POSTER: _set(r, &rec->url_poster, text); break;
    case T_RK_URL: _set(r, &d->ranking_url, text); break;
    case T_RK_TITLE: _set(r, &rank->title, text); break;
    case T_RK_DETAIL: _set(r, &rank->url_movie_detail, text); break;
    case T_RK_POSTER: _set(r, &rank->url_movie_poster, text); break;
    default: break;
  }
}

// The index into r->open in each case has to equal the level of the record that the element's row
// needs; changing a level in a table means changing it here too.
void _other_text(Reader *r, int type, const char *text) {
  switch (type) {
    case T_TAB_TITLE: _set(r, &static_cast<MAIN_FRAME_TAB *>(r->open[0])->title, text); break;
    case T_TAB_PAGE_URL: _set(r, &static_cast<MAIN_FRAME_TAB *>(r->open[0])->page_url, text); break;
    case T_FIELD_TEXT: {
      // The text element stands inside its field, whose end has not been seen, so the entry found
      // is the one the field's attributes went to.
      FILTER_ITEM *item = _filter_entry(r, T_FILTER_FIELD);
      if (item != nullptr) _set_filter_text(item->text, text);
      break;
    }
    case T_URL_QUERY: _set(r, &static_cast<QUERY_RESULT_PAGE_FRAME *>(r->doc)->url_query, text); break;
    case T_NEXT_URL: _set(r, &static_cast<MOVIE_LIST *>(r->doc)->url_next_movie_list, text); break;
    case T_PRIOR_URL: _set(r, &static_cast<MOVIE_LIST *>(r->doc)->url_prior_movie_list, text); break;
    case E_TITLE: _set(r, &static_cast<MOVIE_EPISODE_INFO *>(r->open[0])->episode_title, text); break;
    case E_SHORT_INTRO: _set(r, &static_cast<MOVIE_EPISODE_INFO *>(r->open[0])->short_intro, text); break;
    case E_DATE: _set(r, &static_cast<MOVIE_EPISODE_INFO *>(r->open[0])->date, text); break;
    case E_TRAILERTIME: static_cast<MOVIE_EPISODE_INFO *>(r->open[0])->trailertime = sd_atoi(text); break;
    case E_POSTER: _set(r, &static_cast<MOVIE_EPISODE_INFO *>(r->open[0])->url_episode_poster, text); break;
    case P_DOWNLOAD:
    case P_PLAY: {
      // _part_level can move the slot one past the last when a part has more levels than slots;
      // the address is then dropped.
      if (r->slot >= MOVIE_PART_SLOTS) break;
      MOVIE_PART_SLOT *slot = &static_cast<MOVIE_PART_INFO *>(r->open[1])->slots[r->slot];
      _set(r, type == P_PLAY ? &slot->url_play : &slot->url_download, text);
      break;
    }
    case T_CM_PRIOR: _set(r, &static_cast<MOVIE_COMMENTS *>(r->doc)->url_prior_movie_reviews, text); break;
    case T_CM_NEXT: _set(r, &static_cast<MOVIE_COMMENTS *>(r->doc)->url_next_movie_reviews, text); break;
    case C_TITLE: _set(r, &static_cast<MOVIE_COMMENT_CONTENT *>(r->open[0])->review_title, text); break;
    case C_CONTENT: _set(r, &static_cast<MOVIE_COMMENT_CONTENT *>(r->open[0])->review_content, text); break;
    case C_AUTHOR: _set(r, &static_cast<MOVIE_COMMENT_CONTENT *>(r->open[0])->author, text); break;
    case C_DATE: _set(r, &static_cast<MOVIE_COMMENT_CONTENT *>(r->open[0])->date, text); break;
    case C_STAR: static_cast<MOVIE_COMMENT_CONTENT *>(r->open[0])->star = sd_atoi(text); break;
    case C_RECOMMEND: static_cast<MOVIE_COMMENT_CONTENT *>(r->open[0])->recommend = sd_atoi(text); break;
    case T_SP_URL_QUERY: _set(r, &static_cast<SEARCH_PAGE_INFO *>(r->doc)->url_query, text); break;
    case T_SP_FILTER_TEXT: _set(r, &static_cast<SEARCH_FILTER *>(r->open[0])->filter_text, text); break;
    case T_SEC_TITLE: _set(r, &static_cast<SEARCH_SEC_AREA *>(r->open[1])->sec_title, text); break;
    case S_TITLE: _set(r, &static_cast<SEARCH_MOVIE_ITEM *>(r->open[2])->title, text); break;
    case S_DETAIL: _set(r, &static_cast<SEARCH_MOVIE_ITEM *>(r->open[2])->url_movie_detail, text); break;
    case T_PAY_INFO: _set(r, &static_cast<MOVIE_PAY_INFO *>(r->doc)->info, text); break;
    default: break;
  }
}

void on_text(void *user, void *, int type, int32, const char *text) {
  auto *r = static_cast<Reader *>(user);
  // Has to come before the error test, because on_start set the error when the denial element
  // began. A longer address is cut to the buffer's size less one.
  if (type == T_DENIED && r->denial_open != 0) {
    std::memset(g_denied_url, 0, sizeof g_denied_url);
    std::strncpy(g_denied_url, text, sizeof g_denied_url - 1);
    return;
  }
  if (r->error != 0 || type == T_NONE) return;
  // Relies on the order of ElementType. The main frame's tab types lie before both ranges and so
  // go to _other_text.
  if (type >= F_PAY_TYPE && type <= F_TAGS) _movie_text(r, type, text);
  else if (type >= T_BIG_POSTER && type <= T_RK_POSTER) _home_text(r, type, text);
  else _other_text(r, type, text);
}

void on_end(void *user, void *, int type, int32 depth, const char *) {
  auto *r = static_cast<Reader *>(user);
  // Done before the error test, since a denial has set the error and the function would return
  // with the flag still up.
  if (type == T_DENIED) r->denial_open = 0;
  if (r->error != 0) return;
  // Noted before the test for T_NONE, so a root element without a row counts as finished too.
  if (depth == 0) r->root_done = 1;
  if (type == T_NONE) return;
  const Row *row = _row_of_type(r->table, type);
  // The records are passed on here, after their attributes, texts and children have been read.
  if (row != nullptr && row->level >= 0) {
    _close_record(r, *row);
    return;
  }
  switch (type) {
    case T_ORDER:
    // The end of the order block or of url_query starts the count again, so the next filter
    // element is the type group.
    case T_URL_QUERY: r->group = 0; break;
    case T_ORDER_FIELD:
    // Counted at the end, after the attributes and the text have been written to the entry.
    case T_FILTER_FIELD: _count_filter_entry(r, type); break;
    default: break;
  }
}

bool _has_reader(int32 kind) { return _table_of(kind).rows != nullptr; }

// Whole documents only: the root's end seen and no handler failed.
int32 _outcome(Reader *r, int32 service_result) {
  // Runs for good and bad documents alike, before the clean below, because open records are not
  // reachable from the document.
  _forget_open(r);
  int32 outcome = MOVIE_DATA_XML_OK;
  // The reader's own error goes before the service's result, so a denial is reported as such even
  // if the rest could not be parsed. A file cut off before its root's end fails too.
  if (r->error != 0) outcome = r->error;
  else if (service_result != 0 || r->root_done == 0) outcome = MOVIE_DATA_XML_FAILED;
  // Empties a half-filled document but leaves the block itself to the caller, who still owns it.
  if (outcome != MOVIE_DATA_XML_OK) movie_data_document_clean(r->kind, r->doc);
  return outcome;
}

void _begin(Reader *r, int32 kind, void *doc) {
  // Zeroing sets the levels free, the error to none and the group to 0.
  std::memset(r, 0, sizeof *r);
  r->kind = kind;
  r->table = _table_of(kind);
  r->doc = doc;
  // An address from an earlier denial must not be taken for one from this parse.
  movie_data_xml_clear_denied_url();
}

}  // namespace

// Not null, but empty when the last parse met no denial address. The pointer refers to the shared
// buffer and its text changes with the next parse or clear.
const char *movie_data_xml_get_denied_url(void) { return g_denied_url; }

void movie_data_xml_clear_denied_url(void) { std::memset(g_denied_url, 0, sizeof g_denied_url); }

int32 movie_data_xml_load_data_from_xml(int32 kind, MOVIE_DATA_RESULT *result, const char *path) {
  if (result == nullptr || path == nullptr || kind < 0 || kind > MOVIE_DATA_PAY_INFO) return INVALID_ARGUMENT;
  // Tested before the document, so a kind without a table returns SUCCESS even with a null
  // document.
  if (!_has_reader(kind)) return SUCCESS;
  if (result->document == nullptr || !sd_file_exist(path)) return INVALID_ARGUMENT;
  Reader r;
  _begin(&r, kind, result->document);
  XML_SERVICE *svc = create_xml_service();
  // If no service could be created, the result 1 makes _outcome report a failure, since no root
  // was read.
  const int32 ret = svc == nullptr ? 1 : read_xml_file(svc, path, 0, &r, on_start, on_end, on_attribute, on_text);
  destroy_xml_service(svc);
  return _outcome(&r, ret);
}

// The same parse from memory, with the same handlers and outcome; the document is passed directly
// because there is no result struct.
int32 movie_data_xml_load_data_from_buffer(int32 kind, void *document, const char *data, int32 length) {
  if (document == nullptr || data == nullptr || kind < 0 || kind > MOVIE_DATA_PAY_INFO) return INVALID_ARGUMENT;
  if (!_has_reader(kind)) return SUCCESS;
  Reader r;
  _begin(&r, kind, document);
  XML_SERVICE *svc = create_xml_service();
  const int32 ret = svc == nullptr ? 1 : read_xml_buffer(svc, data, length, &r, on_start, on_end, on_attribute, on_text);
  destroy_xml_service(svc);
  return _outcome(&r, ret);
}

// Writes at most three characters and a terminator, which the clearing provides. An empty text or
// a lone point gives "0.0".
void movie_data_xml_format_score(const char *text, char out[4]) {
  std::memset(out, 0, 4);
  const size_t length = std::strlen(text);
  if (length == 0 || std::strcmp(text, ".") == 0) {
    std::memcpy(out, "0.0", 3);
    return;
  }
  char head[4] = {};
  // Three characters are enough for the result, and the fourth byte of head stays 0 as its end, so
  // "8.57" is handled as "8.5".
  std::memcpy(head, text, length < 3 ? length : 3);
  const char *dot = std::strchr(head, '.');
  // A leading point gets a zero in front: ".75" becomes "0.7".
  if (dot == head) {
    out[0] = '0';
    std::memcpy(out + 1, head, 2);
    return;
  }
  // A point with digits behind it is taken over without rounding: "9.25" gives "9.2". The full
  // length is compared, so "8." does not pass, as its point is the last character.
  if (dot != nullptr && size_t(dot - head) != length - 1) {
    std::memcpy(out, head, 3);
    return;
  }
  // Cuts a trailing point, so "8." is read as 8 and comes out as "8.0".
  if (dot != nullptr) head[dot - head] = '\0';
  const int32 n = sd_atoi(head);
  // Whole numbers are held between 0 and 10: "7" gives "7.0", "12" gives "10" and "-1" gives
  // "0.0".
  if (n < 0) std::memcpy(out, "0.0", 3);
  else if (n >= 10) std::memcpy(out, "10", 2);
  else out[0] = char('0' + n), out[1] = '.', out[2] = '0';
}
