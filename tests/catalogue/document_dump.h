// A field dump of each catalogue document, written from the records independently of the
// readers: one "path=value" line per non-zero number and non-empty text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/data/movie_data_records.h"

namespace catalogue_test {

// Collects one line per field under a running prefix. num, str and text add lines, while each and
// under lengthen the prefix for the time their body runs, so nested records get paths such as
// group[0].movie[2].title.
class Dump {
 public:
  void num(const std::string &name, int32 v) {
    // Zeros are left out, so a field that was never set and one that was read as 0 look the same
    // in the dump.
    if (v != 0) lines_.push_back(prefix_ + name + "=" + std::to_string(v));
  }
  void str(const std::string &name, const vstring &v) {
    // Copies by length, so the text need not end with a zero.
    if (v.length != 0) lines_.push_back(prefix_ + name + "=" + std::string(v.data, v.length));
  }
  void text(const std::string &name, const char *v) {
    // For plain character arrays: the text has to end with a zero and must not be null.
    if (v[0] != '\0') lines_.push_back(prefix_ + name + "=" + v);
  }
  // Runs body once per record of the list, under "name[i].".
  template <typename T, typename F>
  void each(const std::string &name, const LIST &list, F body) {
    const std::string saved = prefix_;
    int i = 0;
    for (LIST_NODE *n = LIST_BEGIN(list); n != LIST_END(list); n = LIST_NEXT(n), ++i) {
      // Built from the saved prefix each time. Adding to the current one would turn the second
      // record into "movie[0].movie[1].".
      prefix_ = saved + name + "[" + std::to_string(i) + "].";
      // The list holds untyped pointers and the cast is unchecked, so T has to be the type that
      // was stored.
      body(*static_cast<const T *>(LIST_VALUE(n)));
    }
    // Put back after the loop, so that fields written after the list belong to the outer record
    // again.
    prefix_ = saved;
  }
  // Like each, for a single named part: it adds "name." while body runs and then restores the
  // prefix.
  template <typename F>
  void under(const std::string &name, F body) {
    const std::string saved = prefix_;
    prefix_ += name + ".";
    body();
    prefix_ = saved;
  }
  // Sorts a copy, so joined() still gives the lines in the order they were added. Sorting makes
  // two dumps comparable whatever order their fields were written in.
  std::vector<std::string> sorted() const {
    std::vector<std::string> out = lines_;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string joined() const {
    std::string out;
    for (const std::string &l : lines_) out += l + "\n";
    return out;
  }

 private:
  std::string prefix_;
  std::vector<std::string> lines_;
};

// Shared by the detail page and by the films of every movie list, so a field added here shows up
// in both.
inline void dump_movie(Dump &d, const MOVIE_INFO &m) {
  d.num("movie_id", m.movie_id);
  d.num("movie_type", m.movie_type);
  d.num("pay_type", m.pay_type);
  d.num("is_finished", m.is_finished);
  d.str("version_info", m.version_info);
  d.str("update_info", m.update_info);
  d.str("title", m.title);
  d.str("single_intro", m.single_intro);
  d.str("url_poster", m.url_poster);
  d.str("reserved", m.reserved);
  d.str("url_movie_detail", m.url_movie_detail);
  d.str("url_comment", m.url_comment);
  d.str("director", m.director);
  d.str("artist", m.artist);
  d.num("year", m.year);
  d.num("intro_owner", m.intro_owner);
  d.str("intro", m.intro);
  d.num("intro_show_length", m.intro_show_length);
  d.str("area", m.area);
  d.str("score", m.score);
  d.str("play_time", m.play_time);
  d.str("tags", m.tags);
  d.num("can_be_downloaded", m.can_be_downloaded);
  d.num("episode_count", m.episode_count);
  d.num("per_return_count", m.per_return_count);
  d.num("display_type", m.display_type);
  d.str("multi_episode_url", m.multi_episode_url);
  d.str("related_movie_url", m.related_movie_url);
}

// The two link fields appear under the short names url_next and url_prior, which an expected dump
// has to use as well.
inline void dump_movie_list(Dump &d, const MOVIE_LIST &l) {
  d.num("total_count", l.total_count);
  d.num("start_index", l.start_index);
  d.num("end_index", l.end_index);
  d.num("total_page", l.total_page);
  d.num("current_page", l.current_page);
  d.str("url_next", l.url_next_movie_list);
  d.str("url_prior", l.url_prior_movie_list);
  // T is named outright, because it cannot be deduced from the lambda.
  d.each<MOVIE_INFO>("movie", l.movies, [&](const MOVIE_INFO &m) { dump_movie(d, m); });
}

inline void dump_home_movie(Dump &d, const HOME_MOVIE_INFO &m) {
  d.num("movie_id", m.movie_id);
  d.num("movie_type", m.movie_type);
  d.num("pay_type", m.pay_type);
  d.str("title", m.title);
  d.str("intro", m.intro);
  d.str("url_movie_detail", m.url_movie_detail);
  d.str("score", m.score);
  d.str("version", m.version);
  d.str("url_big_poster", m.url_big_poster);
  d.str("url_poster", m.url_poster);
}

// Nests two levels deeper: the second slot of an episode's first part gives
// part[0].slot[1].url_play.
inline void dump_episode(Dump &d, const MOVIE_EPISODE_INFO &e) {
  d.num("movie_id", e.movie_id);
  d.num("episode_index", e.episode_index);
  d.str("episode_title", e.episode_title);
  d.str("short_intro", e.short_intro);
  d.str("date", e.date);
  d.num("trailertime", e.trailertime);
  d.str("url_episode_poster", e.url_episode_poster);
  d.each<MOVIE_PART_INFO>("part", e.parts, [&](const MOVIE_PART_INFO &p) {
    d.num("movie_id", p.movie_id);
    d.num("episode_index", p.episode_index);
    d.num("part_index", p.part_index);
    // The slots are a fixed array, so all are visited; an unused one is all zero and adds no line.
    for (int i = 0; i < MOVIE_PART_SLOTS; ++i) {
      d.under("slot[" + std::to_string(i) + "]", [&] {
        d.num("display_level", p.slots[i].display_level);
        d.str("url_play", p.slots[i].url_play);
        d.str("url_download", p.slots[i].url_download);
      });
    }
  });
}

inline void dump_review(Dump &d, const MOVIE_COMMENT_CONTENT &r) {
  d.num("movie_id", r.movie_id);
  d.num("review_index", r.review_index);
  d.str("review_title", r.review_title);
  d.str("review_content", r.review_content);
  d.str("author", r.author);
  d.str("date", r.date);
  d.num("star", r.star);
  d.num("recommend", r.recommend);
}

inline void dump_filters(Dump &d, const MOVIE_FILTERS &f) {
  // The items are plain arrays, so the loop trusts count, which must not exceed the array. The
  // count gets a line of its own, which shows an item even when its fields are all blank.
  auto group = [&](const char *name, const FILTER_ITEM *items, int32 count) {
    d.num(std::string(name) + "_count", count);
    for (int32 i = 0; i < count; ++i) {
      d.under(std::string(name) + "[" + std::to_string(i) + "]", [&] {
        d.text("value", items[i].value);
        d.text("text", items[i].text);
        d.num("selected", items[i].selected);
      });
    }
  };
  group("order", f.order, f.order_count);
  group("type", f.type, f.type_count);
  group("time", f.time, f.time_count);
  group("area", f.area, f.area_count);
}

// The dump of a document of the kind.
inline std::string dump_document(int32 kind, const void *doc) {
  // The kind alone decides how doc is cast. A document of another kind would be read through the
  // wrong type, with nothing to notice it.
  Dump d;
  switch (kind) {
    case MOVIE_DATA_MAIN_FRAME:
      // This kind has no record around it: the document is the list of tabs itself.
      d.each<MAIN_FRAME_TAB>("tab", *static_cast<const LIST *>(doc), [&](const MAIN_FRAME_TAB &t) {
        d.num("index", t.index);
        d.num("tab_type", t.tab_type);
        d.num("selected", t.selected);
        d.str("title", t.title);
        d.str("page_url", t.page_url);
        d.str("reserved1", t.reserved1);
        d.str("reserved2", t.reserved2);
        d.str("value", t.value);
      });
      break;
    case MOVIE_DATA_HOME_PAGE: {
      const auto &h = *static_cast<const HOME_PAGE_FRAME *>(doc);
      d.each<HOME_MOVIE_INFO>("big", h.big_posters, [&](const HOME_MOVIE_INFO &m) { dump_home_movie(d, m); });
      // Each group holds films of its own, dumped by the same function as the big posters but
      // under group[i].movie[j].
      d.each<RECOMMEND_INFO>("group", h.recommends, [&](const RECOMMEND_INFO &g) {
        d.num("index", g.index);
        d.num("action", g.action);
        d.num("selected", g.selected);
        d.str("recommend_title", g.recommend_title);
        d.str("url_special_theater", g.url_special_theater);
        d.str("en_title", g.en_title);
        d.str("ch_title", g.ch_title);
        d.each<HOME_MOVIE_INFO>("movie", g.movies, [&](const HOME_MOVIE_INFO &m) { dump_home_movie(d, m); });
        d.str("url", g.url);
      });
      d.str("ranking_url", h.ranking_url);
      d.str("ranking_en_title", h.ranking_en_title);
      d.str("ranking_ch_title", h.ranking_ch_title);
      // Ranking entries are a smaller record than the other home page films, so they are written
      // out here and not through dump_home_movie.
      d.each<RANKING_MOVIE_INFO>("rank", h.rankings, [&](const RANKING_MOVIE_INFO &r) {
        d.num("movie_id", r.movie_id);
        d.num("rank", r.rank);
        d.str("title", r.title);
        d.str("url_movie_detail", r.url_movie_detail);
        d.str("url_movie_poster", r.url_movie_poster);
      });
      break;
    }
    case MOVIE_DATA_QUERY_RESULT_PAGE: {
      const auto &q = *static_cast<const QUERY_RESULT_PAGE_FRAME *>(doc);
      dump_filters(d, q.filters);
      d.str("url_query", q.url_query);
      break;
    }
    // The list and the detail have no fields beyond those of the shared functions, so their lines
    // start without a prefix.
    case MOVIE_DATA_MOVIE_LIST: dump_movie_list(d, *static_cast<const MOVIE_LIST *>(doc)); break;
    case MOVIE_DATA_MOVIE_DETAIL: dump_movie(d, *static_cast<const MOVIE_INFO *>(doc)); break;
    case MOVIE_DATA_EPISODE_LIST: {
      const auto &e = *static_cast<const MOVIE_EPISODE_LIST *>(doc);
      d.num("movie_id", e.movie_id);
      d.num("total_count", e.total_count);
      d.num("start_index", e.start_index);
      d.num("end_index", e.end_index);
      d.num("return_count", e.return_count);
      d.num("total_page", e.total_page);
      d.num("current_page", e.current_page);
      // Episodes come after the paging numbers here, but the order does not matter, since the
      // result is sorted.
      d.each<MOVIE_EPISODE_INFO>("ep", e.episodes, [&](const MOVIE_EPISODE_INFO &x) { dump_episode(d, x); });
      break;
    }
    case MOVIE_DATA_COMMENTS: {
      const auto &c = *static_cast<const MOVIE_COMMENTS *>(doc);
      d.num("movie_id", c.movie_id);
      d.num("total_count", c.total_count);
      d.num("start_index", c.start_index);
      d.num("end_index", c.end_index);
      d.num("total_page", c.total_page);
      d.num("current_page", c.current_page);
      d.str("url_next", c.url_next_movie_reviews);
      d.str("url_prior", c.url_prior_movie_reviews);
      d.each<MOVIE_COMMENT_CONTENT>("review", c.reviews, [&](const MOVIE_COMMENT_CONTENT &r) { dump_review(d, r); });
      break;
    }
    case MOVIE_DATA_SEARCH_PAGE: {
      const auto &s = *static_cast<const SEARCH_PAGE_INFO *>(doc);
      d.str("url_query", s.url_query);
      // Three lists deep: the third item in the second area of the first filter gives
      // filter[0].area[1].item[2].title.
      d.each<SEARCH_FILTER>("filter", s.filters, [&](const SEARCH_FILTER &f) {
        d.str("value", f.value);
        d.num("total_count", f.total_count);
        d.num("start_index", f.start_index);
        d.num("end_index", f.end_index);
        d.num("total_page", f.total_page);
        d.num("current_page", f.current_page);
        d.str("filter_text", f.filter_text);
        d.each<SEARCH_SEC_AREA>("area", f.sec_areas, [&](const SEARCH_SEC_AREA &a) {
          d.str("sec_title", a.sec_title);
          d.each<SEARCH_MOVIE_ITEM>("item", a.items, [&](const SEARCH_MOVIE_ITEM &m) {
            d.num("movie_id", m.movie_id);
            d.num("movie_type", m.movie_type);
            d.num("total_episode_num", m.total_episode_num);
            d.str("title", m.title);
            d.str("url_movie_detail", m.url_movie_detail);
          });
        });
      });
      break;
    }
    case MOVIE_DATA_SEARCH_RESULT: {
      const auto &s = *static_cast<const SEARCH_RESULT_MOVIE_LIST *>(doc);
      // Both halves are the same type with the same field names; the prefixes keep the found films
      // apart from the recommended ones.
      d.under("query", [&] { dump_movie_list(d, s.query_result); });
      d.under("recommend", [&] { dump_movie_list(d, s.recommend); });
      break;
    }
    case MOVIE_DATA_PAY_INFO: {
      const auto &p = *static_cast<const MOVIE_PAY_INFO *>(doc);
      d.num("movie_id", p.movie_id);
      d.num("user_id", p.user_id);
      d.str("peerid", p.peerid);
      d.num("pay_type", p.pay_type);
      d.str("info", p.info);
      break;
    }
    // An unknown kind gives an empty dump, the same as a blank document, so a wrong kind does not
    // show as an error.
    default: break;
  }
  std::string out;
  // Every line ends with a line break, the last one too, and an expected text has to match that.
  for (const std::string &l : d.sorted()) out += l + "\n";
  return out;
}

// A zeroed, initialised document of a kind, freed with its clean.
class Document {
 public:
  // The block is zeroed before the init and has to be at least as large as the largest document
  // record, since the init gets no size.
  explicit Document(int32 kind) : kind_(kind), bytes_(4096, 0) { movie_data_document_init(kind_, data()); }
  ~Document() { movie_data_document_clean(kind_, data()); }
  // A copy would hold the same inner pointers, and both destructors would clean them.
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;
  void *data() { return bytes_.data(); }
  // The type has to be the record of the kind given at construction; nothing checks it.
  template <typename T>
  T &as() {
    return *reinterpret_cast<T *>(bytes_.data());
  }
  std::string dump() { return dump_document(kind_, data()); }
  // Judged by the dump, so a list whose records are all blank counts as empty too.
  bool empty() { return dump().empty(); }

 private:
  int32 kind_;
  std::vector<char> bytes_;
};

}  // namespace catalogue_test
