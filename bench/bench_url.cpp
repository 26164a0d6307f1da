// URL parsing beside libcurl's URL API, and percent-coding beside curl_easy_escape/unescape, on a
// generated corpus of download URLs and paths.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <random>
#include <string>
#include <vector>

#include "platform/net/sd_url.h"

namespace {

// Seed 7 is fixed and the C++ standard sets mt19937's sequence, so both parser benchmarks get the
// same 512 URLs. Tests on i fix the mix of schemes, logins, ports and queries; the generator picks
// the rest.
std::vector<std::string> url_corpus() {
  std::mt19937 rng(7);
  const char *hosts[] = {"www.example.com", "dl.mirror.example.org", "192.168.10.20", "cdn.a.b.c.net"};
  const char *names[] = {"movie.rmvb", "%E4%B8%AD%E6%96%87.mp4", "setup.exe", "a%20b%20c.avi", "index"};
  std::vector<std::string> urls;
  for (int i = 0; i < 512; ++i) {
    std::string u = i % 5 == 0 ? "ftp://" : "http://";
    // The @ inside the password is written as %40, so the raw @ after it is the one that ends the
    // login.
    if (i % 7 == 0) u += "user:p%40ss@";
    u += hosts[rng() % 4];
    if (i % 3 == 0) u.append(":").append(std::to_string(1024 + rng() % 60000));
    const int depth = int(rng() % 5);
    for (int d = 0; d < depth; ++d) u.append("/dir").append(std::to_string(rng() % 1000));
    u += "/";
    u += names[rng() % 5];
    // Queries go on http URLs only: i = 4 gets one, i = 20 is ftp and does not.
    if (i % 5 != 0 && i % 4 == 0) u.append("?id=").append(std::to_string(rng())).append("&name=file.mp3");
    urls.push_back(u);
  }
  return urls;
}

// Drawn lengths run from 64 to 319 bytes. An escape adds three bytes at once, so an escaped text
// can end two past its length, at 321 at most. Neither kind holds a zero byte, so a call given
// only c_str() sees the whole text.
std::vector<std::string> text_corpus(bool escaped) {
  std::mt19937 rng(9);
  std::vector<std::string> texts;
  for (int i = 0; i < 256; ++i) {
    std::string t;
    const size_t len = 64 + rng() % 256;
    while (t.size() < len) {
      const uint32_t r = rng() % 10;
      if (escaped && r < 3) {
        static const char hex[] = "0123456789ABCDEF";
        t += '%';
        t += hex[rng() % 16];
        t += hex[rng() % 16];
      } else if (!escaped && r < 2) {
        t += char(0x80 + rng() % 128);
      } else if (!escaped && r < 3) {
        t += ' ';
      } else {
        t += char('a' + rng() % 26);
      }
    }
    texts.push_back(t);
  }
  return texts;
}

// Counts input bytes, before coding, so the rates of both libraries rest on the same figure.
size_t total_bytes(const std::vector<std::string> &v) {
  size_t n = 0;
  for (const auto &s : v) n += s.size();
  return n;
}

void BM_UrlParse_Lumeo(benchmark::State &state) {
  const auto urls = url_corpus();
  URL_OBJECT obj;
  for (auto _ : state) {
    for (const auto &u : urls) {
      benchmark::DoNotOptimize(sd_url_to_object(u.c_str(), uint32(u.size()), &obj));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * urls.size()));
}
BENCHMARK(BM_UrlParse_Lumeo);

void BM_UrlParse_Curl(benchmark::State &state) {
  const auto urls = url_corpus();
  // One handle serves all the URLs, each set replacing the one before, so creating it is not
  // timed.
  CURLU *h = curl_url();
  for (auto _ : state) {
    for (const auto &u : urls) benchmark::DoNotOptimize(curl_url_set(h, CURLUPART_URL, u.c_str(), 0));
  }
  curl_url_cleanup(h);
  state.SetItemsProcessed(int64_t(state.iterations() * urls.size()));
}
BENCHMARK(BM_UrlParse_Curl);

void BM_Encode_Lumeo(benchmark::State &state) {
  const auto texts = text_corpus(false);
  // The longest plain text is 319 bytes; at three bytes for each that is 957, which fits with a
  // terminator.
  std::vector<char> out(1024);
  for (auto _ : state) {
    for (const auto &t : texts) {
      benchmark::DoNotOptimize(url_object_encode(t.c_str(), out.data(), uint32(out.size())));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_Encode_Lumeo);

void BM_Encode_Curl(benchmark::State &state) {
  const auto texts = text_corpus(false);
  CURL *curl = curl_easy_init();
  for (auto _ : state) {
    for (const auto &t : texts) {
      // curl returns a newly allocated string, so its time includes an allocation and a free for
      // each text.
      char *s = curl_easy_escape(curl, t.c_str(), int(t.size()));
      benchmark::DoNotOptimize(s);
      curl_free(s);
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_Encode_Curl);

void BM_Decode_Lumeo(benchmark::State &state) {
  const auto texts = text_corpus(true);
  std::vector<char> out(1024);
  for (auto _ : state) {
    for (const auto &t : texts) {
      // Three characters of an escape become one byte, so the output never outgrows the input and
      // size + 1 leaves room for a terminator.
      benchmark::DoNotOptimize(url_object_decode_ex(t.c_str(), out.data(), uint32(t.size() + 1)));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_Decode_Lumeo);

void BM_Decode_Curl(benchmark::State &state) {
  const auto texts = text_corpus(true);
  CURL *curl = curl_easy_init();
  for (auto _ : state) {
    for (const auto &t : texts) {
      // The corpus can hold %00, which decodes to a zero byte, so the length has to come back
      // separately.
      int len = 0;
      char *s = curl_easy_unescape(curl, t.c_str(), int(t.size()), &len);
      benchmark::DoNotOptimize(s);
      curl_free(s);
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(texts)));
}
BENCHMARK(BM_Decode_Curl);

}  // namespace

BENCHMARK_MAIN();
