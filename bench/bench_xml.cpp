// XML reading in MB/s over a generated 10 MB document: the service with callbacks that build
// nothing, a bare expat loop with empty handlers (the floor), and xmllint --stream as a command.
// The catalogue's movie-list reader on a generated 2 MB list of 5,000 movies, records built and
// freed, against the same two peers on that list.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/data/movie_data_xml.h"
#include "platform/text/xml_service.h"

namespace {

// Built on the first call by a function-local static and handed out by reference, so every
// benchmark that asks gets the same text. Callers fetch it before their timing loop, which keeps
// the generation out of the figures.
const std::string &document() {
  static const std::string doc = [] {
    std::string d = "<?xml version=\"1.0\"?>\n<catalogue>\n";
    // The size is tested before an item is added, so the text ends past 10 MiB (10485760 bytes) by
    // less than one item plus the closing tag.
    for (int i = 0; d.size() < 10u * 1024 * 1024; ++i) {
      // Each item carries three attributes, a title padded with blanks and a CDATA section, whose
      // <b> has to arrive as text and not open an element.
      d += " <item id=\"" + std::to_string(i) + "\" kind=\"film\" url=\"http://example/v/" + std::to_string(i) +
           "\">\n  <title>  Title number " + std::to_string(i) + "  </title>\n  <desc><![CDATA[a <b> c]]></desc>\n"
           "  <size>" + std::to_string(i * 977) + "</size>\n </item>\n";
    }
    return d + "</catalogue>\n";
  }();
  return doc;
}

// The node is a number dressed as a pointer: depth 0 gives 1, so the root's node is not null. No
// callback here dereferences a node.
void on_element(void *, void *, int, int32 depth, const char *, void **node, int *type) {
  *node = reinterpret_cast<void *>(intptr_t(depth + 1));
  *type = 1;
}
// The user pointer must be the int64 tally that BM_read_xml_buffer passes in; this counts
// attributes and on_text adds to the same tally.
void on_attribute(void *user, void *, int, int32, const char *, const char *) { ++*static_cast<int64 *>(user); }
// Reads one byte without asking for a length, so the text must have at least one readable byte; a
// terminated empty string adds 0.
void on_text(void *user, void *, int, int32, const char *text) { *static_cast<int64 *>(user) += text[0]; }
void on_end(void *, void *, int, int32, const char *) {}

void BM_read_xml_buffer(benchmark::State &state) {
  const std::string &d = document();
  int64 seen = 0;
  for (auto _ : state) {
    // A new service for each pass, so its creation and destruction are part of the measured time,
    // as the parser's are in the expat loop.
    XML_SERVICE *svc = create_xml_service();
    read_xml_buffer(svc, d.data(), int32(d.size()), &seen, on_element, on_end, on_attribute, on_text);
    destroy_xml_service(svc);
  }
  // Uses the tally after the loop so that the callbacks' work counts as needed.
  benchmark::DoNotOptimize(seen);
  state.SetBytesProcessed(int64_t(d.size()) * state.iterations());
}

void XMLCALL empty_start(void *, const XML_Char *, const XML_Char **) {}
void XMLCALL empty_end(void *, const XML_Char *) {}
void XMLCALL empty_text(void *, const XML_Char *, int) {}

void expat_empty_handlers(benchmark::State &state, const std::string &d) {
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, empty_start, empty_end);
    XML_SetCharacterDataHandler(p, empty_text);
    // The last argument marks the buffer as the final piece, so expat also checks that the
    // document is complete. A finished parser takes no more input without a reset, hence a new one
    // each pass.
    XML_Parse(p, d.data(), int(d.size()), 1);
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(int64_t(d.size()) * state.iterations());
}

// Built once, like document(). The 5000 in the header's counts, the loop bound and the reader's
// check must change together.
const std::string &movie_list() {
  static const std::string doc = [] {
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<movie_list_page>\n"
                    " <movie_list total_count=\"5000\" start_index=\"0\" return_count=\"5000\" total_page=\"1\""
                    " current_page=\"1\"/>\n";
    const std::string intro(12, 'i');
    for (int i = 0; i < 5000; ++i) {
      // Ids run from 100000 to 104999, always six digits, so all records have the same length.
      const std::string id = std::to_string(100000 + i);
      d += " <movie_info movie_id=\"" + id + "\" movie_type=\"1\">\n"
           "  <pay_type>0</pay_type><version_info>HD</version_info>\n"
           "  <title>Movie " + id + "</title><single_intro>One line</single_intro>\n"
           "  <url_poster>http://p.example/m/" + id + "/poster.jpg</url_poster>\n"
           "  <url_movie_detail>http://c.example/m/" + id + "/detail.cxml</url_movie_detail>\n"
           "  <director>Director</director><year>2012</year>\n"
           "  <short_intro>" + intro + "</short_intro><area>US</area><score>8.56</score>\n"
           " </movie_info>\n";
    }
    return d + "</movie_list_page>\n";
  }();
  return doc;
}

void BM_catalogue_movie_list_reader(benchmark::State &state) {
  const std::string &d = movie_list();
  MOVIE_LIST list;
  // Prepared once; the clean at the end of each pass must therefore leave the list fit for the
  // next load.
  movie_data_document_init(MOVIE_DATA_MOVIE_LIST, &list);
  for (auto _ : state) {
    // The list is only asked for its size when the load returned 0.
    if (movie_data_xml_load_data_from_buffer(MOVIE_DATA_MOVIE_LIST, &list, d.data(), int32(d.size())) != 0 ||
        list_size(&list.movies) != 5000) {
      state.SkipWithError("movie list not read");
    }
    movie_data_movie_list_clean(&list);
  }
  state.SetLabel(std::to_string(d.size() / 1024) + " KiB");
  state.SetBytesProcessed(int64_t(d.size()) * state.iterations());
}

void BM_expat_empty_handlers(benchmark::State &state) { expat_empty_handlers(state, document()); }
void BM_movie_list_expat_empty_handlers(benchmark::State &state) { expat_empty_handlers(state, movie_list()); }

void xmllint_stream(benchmark::State &state, const std::string &d) {
  // The command below repeats this path as a literal, so the two must be changed together.
  const char *path = "/tmp/lumeo_bench_xml.xml";
  FILE *f = std::fopen(path, "wb");
  std::fwrite(d.data(), 1, d.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system("xmllint --stream --noout /tmp/lumeo_bench_xml.xml") != 0) state.SkipWithError("xmllint failed");
    // The wall time covers the shell, the start of xmllint and its read of the file as well as the
    // parse.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::remove(path);
  state.SetBytesProcessed(int64_t(d.size()) * state.iterations());
}

void BM_xmllint_stream(benchmark::State &state) { xmllint_stream(state, document()); }
void BM_movie_list_xmllint_stream(benchmark::State &state) { xmllint_stream(state, movie_list()); }

}  // namespace

BENCHMARK(BM_read_xml_buffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_expat_empty_handlers)->Unit(benchmark::kMillisecond);
// Manual time makes the benchmark report what SetIterationTime was given; the count is fixed at
// five launches of the command.
BENCHMARK(BM_xmllint_stream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_catalogue_movie_list_reader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_movie_list_expat_empty_handlers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_movie_list_xmllint_stream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
