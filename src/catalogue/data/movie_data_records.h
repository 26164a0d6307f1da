// The records the catalogue server's documents become, one per document kind, with the copy and
// clean calls that pages and the player module use to keep what they need beyond a result.
#pragma once

#include "catalogue/data/vstring.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

typedef enum tagMOVIE_DATA_KIND : int32 {
  MOVIE_DATA_MAIN_FRAME = 0,
  MOVIE_DATA_HOME_PAGE = 1,
  MOVIE_DATA_QUERY_RESULT_PAGE = 2,
  MOVIE_DATA_MOVIE_LIST = 3,
  MOVIE_DATA_MOVIE_DETAIL = 4,
  MOVIE_DATA_EPISODE_LIST = 5,
  MOVIE_DATA_EPISODE_DETAIL = 6,
  MOVIE_DATA_UNUSED = 7,
  MOVIE_DATA_COMMENTS = 8,
  MOVIE_DATA_RELATED_LIST = 9,
  MOVIE_DATA_POSTER = 10,
  MOVIE_DATA_SEARCH_PAGE = 11,
  MOVIE_DATA_SEARCH_RESULT = 12,
  MOVIE_DATA_PAY_INFO = 13,
} MOVIE_DATA_KIND;

// What a page callback receives; `document` points at the kind's record (a LIST of
// MAIN_FRAME_TAB pointers for the main frame).
typedef struct tagMOVIE_DATA_RESULT {
  uint32 status;
  uint32 caller_id;
  void *caller_context;
  void *document;
  void *request;
} MOVIE_DATA_RESULT;

typedef struct tagMAIN_FRAME_TAB {
  int32 index;
  int32 tab_type;
  int32 selected;
  vstring title;
  vstring page_url;
  vstring reserved1;
  vstring reserved2;
  vstring value;
} MAIN_FRAME_TAB;

typedef struct tagHOME_MOVIE_INFO {
  int32 movie_id;
  int32 movie_type;
  int32 pay_type;
  vstring title;
  vstring intro;
  vstring url_movie_detail;
  vstring score;
  vstring version;
  vstring url_big_poster;
  vstring url_poster;
} HOME_MOVIE_INFO;

typedef struct tagRECOMMEND_INFO {
  int32 index;
  int32 action;
  int32 selected;
  vstring recommend_title;
  vstring url_special_theater;
  vstring en_title;
  vstring ch_title;
  LIST movies;  // HOME_MOVIE_INFO *
  vstring url;
} RECOMMEND_INFO;

typedef struct tagRANKING_MOVIE_INFO {
  int32 movie_id;
  int32 rank;
  vstring title;
  vstring url_movie_detail;
  vstring url_movie_poster;
} RANKING_MOVIE_INFO;

typedef struct tagHOME_PAGE_FRAME {
  LIST big_posters;  // HOME_MOVIE_INFO *
  LIST recommends;   // RECOMMEND_INFO *
  vstring ranking_url;
  vstring ranking_en_title;
  vstring ranking_ch_title;
  LIST rankings;  // RANKING_MOVIE_INFO *
} HOME_PAGE_FRAME;

enum : int32 {
  FILTER_TEXT_SIZE = 16,
  FILTER_ORDER_MAX = 4,
  FILTER_TYPE_MAX = 20,
  FILTER_TIME_MAX = 16,
  FILTER_AREA_MAX = 8,
};

typedef struct tagFILTER_ITEM {
  char value[FILTER_TEXT_SIZE];
  char text[FILTER_TEXT_SIZE];
  int32 selected;
} FILTER_ITEM;

// Flat on purpose: copied and compared byte for byte, so it is always built zero-filled.
typedef struct tagMOVIE_FILTERS {
  int32 reserved;
  FILTER_ITEM order[FILTER_ORDER_MAX];
  int32 order_count;
  FILTER_ITEM type[FILTER_TYPE_MAX];
  int32 type_count;
  FILTER_ITEM time[FILTER_TIME_MAX];
  int32 time_count;
  FILTER_ITEM area[FILTER_AREA_MAX];
  int32 area_count;
} MOVIE_FILTERS;
static_assert(sizeof(MOVIE_FILTERS) == 1748);

typedef struct tagQUERY_RESULT_PAGE_FRAME {
  MOVIE_FILTERS filters;
  vstring url_query;
} QUERY_RESULT_PAGE_FRAME;

typedef struct tagMOVIE_INFO {
  int32 movie_id;
  int32 movie_type;
  int32 pay_type;
  int32 is_finished;
  vstring version_info;
  vstring update_info;
  vstring title;
  vstring single_intro;
  vstring url_poster;
  vstring reserved;
  vstring url_movie_detail;
  vstring url_comment;
  vstring director;
  vstring artist;
  int32 year;
  int32 intro_owner;
  vstring intro;
  int32 intro_show_length;
  vstring area;
  vstring score;
  vstring play_time;
  vstring tags;
  int32 can_be_downloaded;
  int32 episode_count;
  int32 per_return_count;
  int32 display_type;
  vstring multi_episode_url;
  vstring related_movie_url;
} MOVIE_INFO;

typedef struct tagMOVIE_LIST {
  int32 total_count;
  int32 start_index;
  int32 end_index;
  int32 total_page;
  int32 current_page;
  vstring url_next_movie_list;
  vstring url_prior_movie_list;
  LIST movies;  // MOVIE_INFO *
} MOVIE_LIST;

enum : int32 { MOVIE_PART_SLOTS = 4 };

typedef struct tagMOVIE_PART_SLOT {
  int32 display_level;
  vstring url_play;
  vstring url_download;
} MOVIE_PART_SLOT;

typedef struct tagMOVIE_PART_INFO {
  int32 movie_id;
  int32 episode_index;
  int32 part_index;
  MOVIE_PART_SLOT slots[MOVIE_PART_SLOTS];
} MOVIE_PART_INFO;

typedef struct tagMOVIE_EPISODE_INFO {
  int32 movie_id;
  int32 episode_index;
  vstring episode_title;
  vstring short_intro;
  vstring date;
  int32 trailertime;
  vstring url_episode_poster;
  vstring reserved;
  LIST parts;  // MOVIE_PART_INFO *
} MOVIE_EPISODE_INFO;

typedef struct tagMOVIE_EPISODE_LIST {
  int32 movie_id;
  int32 total_count;
  int32 start_index;
  int32 end_index;
  int32 return_count;
  int32 total_page;
  int32 current_page;
  LIST episodes;  // MOVIE_EPISODE_INFO *
} MOVIE_EPISODE_LIST;

typedef struct tagMOVIE_COMMENT_CONTENT {
  int32 movie_id;
  int32 review_index;
  vstring review_title;
  vstring review_content;
  vstring author;
  vstring date;
  int32 star;
  int32 recommend;
} MOVIE_COMMENT_CONTENT;

typedef struct tagMOVIE_COMMENTS {
  int32 movie_id;
  int32 total_count;
  int32 start_index;
  int32 end_index;
  int32 total_page;
  int32 current_page;
  vstring url_next_movie_reviews;
  vstring url_prior_movie_reviews;
  LIST reviews;  // MOVIE_COMMENT_CONTENT *
} MOVIE_COMMENTS;

typedef struct tagRELATED_MOVIE_ITEM {
  int32 movie_id;
  vstring text1;
  vstring text2;
  vstring url_poster;
  vstring text4;
  vstring url_movie_detail;
} RELATED_MOVIE_ITEM;

typedef struct tagRELATED_MOVIE_LIST {
  int32 movie_id;
  int32 total_count;
  int32 start_index;
  int32 end_index;
  int32 total_page;
  int32 current_page;
  vstring url_next;
  vstring url_prior;
  LIST items;  // RELATED_MOVIE_ITEM *
} RELATED_MOVIE_LIST;

typedef struct tagSEARCH_MOVIE_ITEM {
  int32 movie_id;
  int32 movie_type;
  int32 total_episode_num;
  vstring title;
  vstring url_movie_detail;
} SEARCH_MOVIE_ITEM;

typedef struct tagSEARCH_SEC_AREA {
  vstring sec_title;
  LIST items;  // SEARCH_MOVIE_ITEM *
} SEARCH_SEC_AREA;

typedef struct tagSEARCH_FILTER {
  vstring value;
  int32 total_count;
  int32 start_index;
  int32 end_index;
  int32 total_page;
  int32 current_page;
  vstring filter_text;
  LIST sec_areas;  // SEARCH_SEC_AREA *
} SEARCH_FILTER;

typedef struct tagSEARCH_PAGE_INFO {
  vstring url_query;
  LIST filters;  // SEARCH_FILTER *
} SEARCH_PAGE_INFO;

typedef struct tagSEARCH_RESULT_MOVIE_LIST {
  MOVIE_LIST query_result;
  MOVIE_LIST recommend;
} SEARCH_RESULT_MOVIE_LIST;

typedef struct tagMOVIE_PAY_INFO {
  int32 movie_id;
  int32 user_id;
  vstring peerid;
  int32 pay_type;
  vstring info;
} MOVIE_PAY_INFO;

typedef struct tagMOVIE_POSTER_FILE {
  int32 movie_id;
  int32 episode_index;
  vstring path;
} MOVIE_POSTER_FILE;

// A zeroed block of `size` bytes from the pool, with its lists initialised by the caller.
int32 movie_data_alloc_zeroed(uint32 size, void **out);

int32 movie_data_movie_info_copy(MOVIE_INFO *dst, const MOVIE_INFO *src);
int32 movie_data_movie_info_clean(MOVIE_INFO *record);
// 1 when a part cannot be allocated; the partial copy is cleaned.
int32 movie_data_movie_episode_info_copy(MOVIE_EPISODE_INFO *dst, const MOVIE_EPISODE_INFO *src);
int32 movie_data_movie_episode_info_clean(MOVIE_EPISODE_INFO *record);
int32 movie_data_movie_comment_content_copy(MOVIE_COMMENT_CONTENT *dst, const MOVIE_COMMENT_CONTENT *src);
int32 movie_data_movie_comment_content_clean(MOVIE_COMMENT_CONTENT *record);
int32 movie_data_main_frame_tab_clean(MAIN_FRAME_TAB *tab);

int32 movie_data_movie_part_info_clean(MOVIE_PART_INFO *part);
int32 movie_data_home_movie_info_clean(HOME_MOVIE_INFO *record);
int32 movie_data_recommend_info_clean(RECOMMEND_INFO *record);
int32 movie_data_ranking_movie_info_clean(RANKING_MOVIE_INFO *record);
int32 movie_data_search_filter_clean(SEARCH_FILTER *record);
int32 movie_data_search_sec_area_clean(SEARCH_SEC_AREA *record);
int32 movie_data_search_movie_item_clean(SEARCH_MOVIE_ITEM *record);

// One clean per document kind: strings and records freed, lists emptied (and left initialised),
// numbers zeroed.
int32 movie_data_main_frame_clean(LIST *tabs);
int32 movie_data_home_page_frame_clean(HOME_PAGE_FRAME *doc);
int32 movie_data_query_result_page_frame_clean(QUERY_RESULT_PAGE_FRAME *doc);
int32 movie_data_movie_list_clean(MOVIE_LIST *doc);
int32 movie_data_movie_episode_list_clean(MOVIE_EPISODE_LIST *doc);
int32 movie_data_movie_comments_clean(MOVIE_COMMENTS *doc);
int32 movie_data_related_movie_list_clean(RELATED_MOVIE_LIST *doc);
int32 movie_data_search_page_info_clean(SEARCH_PAGE_INFO *doc);
int32 movie_data_search_result_movie_list_clean(SEARCH_RESULT_MOVIE_LIST *doc);
int32 movie_data_movie_pay_info_clean(MOVIE_PAY_INFO *doc);
int32 movie_data_movie_poster_file_clean(MOVIE_POSTER_FILE *doc);
// The clean of a kind's document (MOVIE_INFO for the detail); kinds without a document do nothing.
int32 movie_data_document_clean(int32 kind, void *document);
// Bytes of a kind's document record; 0 for kinds without one.
uint32 movie_data_document_size(int32 kind);
// Makes an empty document of the kind: zeroed, its lists initialised. Not for a document that
// holds records (that one is cleaned).
int32 movie_data_document_init(int32 kind, void *document);

const char *movie_data_movie_part_info_get_play_url(const MOVIE_PART_INFO *part, int32 display_level);
const char *movie_data_movie_part_info_get_download_url(const MOVIE_PART_INFO *part, int32 display_level);
