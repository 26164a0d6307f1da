// External subtitles: loading a 7200-cue SRT (UTF-8 and GBK) beside ffmpeg's SRT demuxer run as
// a process (its start measured apart), the lookup per call beside a binary search, text to
// bitmap beside the text engine's own multi-line draw and SDL2_ttf, and a search round trip
// beside a bare connect, send and receive.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>

#include "graphics/pixels/bitmap.h"
#include "player/base/oxa_base.h"
#include "player/decode/dec_subtitle.h"
#include "player/subtitle/oxa_socket.h"
#include "player/subtitle/oxa_subtitle.h"
#include "support/search_service_server.h"
#include "text_library.h"

namespace {

// One cue starts each second, so the file spans two hours. BM_LoadSrt takes any other count from
// the loader as a failure.
constexpr int32 kCues = 7200;
constexpr int32 kWidth = 960, kHeight = 200, kFontPx = 30;
// The four Chinese characters take 12 bytes in UTF-8 and 8 in GBK, so the GBK file really needs
// converting and is not plain ASCII under another name.
const char *kLine = "字幕测试 subtitle line for the benchmark";
// Latin only, so all three drawers use the one face.
const char *kRenderLine = "The subtitle line drawn for the benchmark, long enough to wrap once or twice";

std::string g_dir;
std::string g_utf8_path, g_gbk_path;

// Formats milliseconds as SRT writes them, with a comma before the last three digits: 3661800
// gives 01:01:01,800.
std::string srt_time(int64 ms) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
           static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
           static_cast<long long>(ms % 1000));
  return buf;
}

// Cue i runs from second i to 0.8 s after it, so cue 1 is 00:00:01,000 to 00:00:01,800 and a 0.2 s
// gap follows each cue. Gives false if the directory, the file or the conversion fails.
bool make_files() {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char tmpl[] = "/tmp/lumeo-bench-subtitle-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  std::string text;
  for (int32 i = 1; i <= kCues; ++i)
    text += std::to_string(i) + "\n" + srt_time(i * 1000LL) + " --> " + srt_time(i * 1000LL + 800) + "\n" + kLine +
            " " + std::to_string(i) + "\n\n";
  g_utf8_path = g_dir + "/utf8.srt";
  g_gbk_path = g_dir + "/gbk.srt";
  FILE *f = fopen(g_utf8_path.c_str(), "wb");
  if (!f) return false;
  fwrite(text.data(), 1, text.size(), f);
  // The file must be closed before iconv reads it, or text still in the stdio buffer would be
  // missing from the GBK copy.
  fclose(f);
  std::string cmd = "iconv -f UTF-8 -t GBK '" + g_utf8_path + "' > '" + g_gbk_path + "'";
  oxa_set_home_dir((g_dir + "/").c_str());
  return std::system(cmd.c_str()) == 0;
}

void remove_files() { std::system(("rm -rf '" + g_dir + "'").c_str()); }

// Creating and destroying the subtitle are timed with the load, so each iteration begins with an
// empty one.
void BM_LoadSrt(benchmark::State &state, const std::string *path) {
  for (auto _ : state) {
    OXA_SUBTITLE *sub = oxa_subtitle_create();
    int32 n = oxa_subtitle_load_from_out_file(sub, path->c_str(), nullptr);
    benchmark::DoNotOptimize(n);
    if (n != kCues) state.SkipWithError("load failed");
    oxa_subtitle_destroy(sub);
  }
}

// One ffmpeg process per iteration; the bare process start is its own line.
void BM_FfmpegSrt(benchmark::State &state, const std::string *path) {
  // Stream copy into the null muxer leaves reading and demuxing without any encoding. A null path
  // picks the command that only prints the version, which gives the cost of starting the process.
  std::string cmd = path ? "ffmpeg -v error -nostdin -i '" + *path + "' -c:s copy -f null - 2>/dev/null"
                         : "ffmpeg -v error -nostdin -version > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}

// Shared by the lookup benchmarks and destroyed at the end of main. g_starts holds the same cues'
// start times in microseconds.
OXA_SUBTITLE *g_loaded = nullptr;
std::vector<int64> g_starts;

// Called ahead of the timed loops, so loading never counts as lookup time. Later calls return at
// once, which also keeps g_starts from being filled twice.
void load_once() {
  if (g_loaded) return;
  g_loaded = oxa_subtitle_create();
  oxa_subtitle_load_from_out_file(g_loaded, g_utf8_path.c_str(), nullptr);
  // Entries hold milliseconds and the lookups ask in microseconds, hence the factor 1000.
  for (int32 i = 0; i < g_loaded->count.load(); ++i) g_starts.push_back(g_loaded->entries[i].start * 1000);
}

// Gives 14,402 times, half a second apart from 0 to 7200.5 s. The first two lie before cue 1, and
// the rest fall on a cue's start or 0.5 s into its 0.8 s.
std::vector<int64> times(bool seeks) {
  std::vector<int64> t;
  for (int64 us = 0; us < (kCues + 1) * 1000000LL; us += 500000) t.push_back(us);
  // The fixed seed gives both lookups the same jumps, on every run.
  if (seeks) std::shuffle(t.begin(), t.end(), std::mt19937(7));
  return t;
}

void BM_Lookup(benchmark::State &state, bool seeks) {
  load_once();
  const std::vector<int64> t = times(seeks);
  size_t i = 0;
  for (auto _ : state) {
    char *text = nullptr;
    benchmark::DoNotOptimize(oxa_subtitle_get_text_at_time(g_loaded, t[i], &text));
    // Starting over makes one backward jump in 14,402 calls, so the forward case stays forward but
    // for that.
    if (++i == t.size()) i = 0;
  }
}

// upper_bound finds the first start after the time, and the cue before it is the candidate: 2.5 s
// lands on the start at 3 s, so cue 2 is the one. Neither the cue's end nor its text is looked at,
// so this is a floor for the cost of a lookup.
void BM_BinarySearchFloor(benchmark::State &state, bool seeks) {
  load_once();
  const std::vector<int64> t = times(seeks);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::upper_bound(g_starts.begin(), g_starts.end(), t[i]));
    if (++i == t.size()) i = 0;
  }
}

void BM_TextToBitmap(benchmark::State &state) {
  // One renderer serves all the iterations, so its creation and the choice of font stay out of the
  // time.
  void *r = dec_subtitle_creat();
  dec_set_attribute_subtitle(kWidth, kHeight, 0xFFFFFFFFu, "Helvetica", kFontPx, r);
  for (auto _ : state) {
    uint8 *bitmap = nullptr;
    dec_subtitle_to_bitmap(&bitmap, kRenderLine, r);
    benchmark::DoNotOptimize(bitmap);
  }
  dec_subtitle_close(r);
}

void BM_TextEngineMultiLine(benchmark::State &state) {
  SD_LOGFONT lf = {};
  lf.height = kFontPx;
  lf.weight = 400;
  // face_name holds 16-bit characters, so the ASCII name is widened one by one. lf starts zeroed,
  // which supplies the terminator.
  for (int32 i = 0; "Helvetica"[i]; ++i) lf.face_name[i] = static_cast<char16_t>("Helvetica"[i]);
  lf.glyph_cache = 1;
  QV_TEXTENV *env = create_textenv_ex(&lf, 0xFFFFFFFFu, 0, 0, TEXT_ALIGN_TOP);
  // One bitmap is drawn over again in each iteration, so neither allocating nor clearing it is
  // part of the figure.
  SD_BITMAP *bitmap = create_bitmap(kWidth, kHeight, 32);
  const SD_RECT rect = {0, 0, kWidth, kHeight};
  for (auto _ : state) {
    graphic_draw_multi_line_text(bitmap, env, kRenderLine, static_cast<int32>(strlen(kRenderLine)), &rect, 0);
    benchmark::DoNotOptimize(bitmap->pixels);
  }
  destroy_bitmap(bitmap);
  destroy_textenv(env);
}

void BM_SDL2ttfWrapped(benchmark::State &state) {
  TTF_Font *font = TTF_OpenFontIndex(bench_text_library::kLiberation, kFontPx, 0);
  if (!font) {
    state.SkipWithError("no font");
    return;
  }
  const SDL_Color white = {255, 255, 255, 255};
  for (auto _ : state) {
    // SDL2_ttf returns a new surface from each call, so this figure includes its allocation and
    // release.
    SDL_Surface *s = TTF_RenderUTF8_Blended_Wrapped(font, kRenderLine, white, kWidth);
    benchmark::DoNotOptimize(s);
    SDL_FreeSurface(s);
  }
  TTF_CloseFont(font);
}

lumeo_test::SearchServiceServer *g_server = nullptr;

void BM_SearchRoundTrip(benchmark::State &state) {
  uint8 request[OXA_SEARCH_REQUEST_SIZE] = {3};
  for (auto _ : state) {
    char reply[1024];
    // Carries the buffer's capacity in and the reply's length out, so it has to be set again
    // before each call.
    int32 length = sizeof(reply);
    if (oxa_socket_deal("127.0.0.1", g_server->port(), request, OXA_SEARCH_REQUEST_SENT, reply, &length, nullptr) !=
            0 ||
        length == 0)
      state.SkipWithError("no reply");
  }
}

// Opens a new connection each time and closes it inside the timed part. A single recv counts as
// the reply, whatever part of it arrives first.
void BM_BareConnectSendReceive(benchmark::State &state) {
  uint8 request[OXA_SEARCH_REQUEST_SENT] = {3};
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(g_server->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char reply[1024];
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to)) != 0 ||
        send(fd, request, sizeof(request), MSG_NOSIGNAL) != sizeof(request) || recv(fd, reply, sizeof(reply), 0) <= 0)
      state.SkipWithError("bare round trip failed");
    close(fd);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // The files come first because the benchmarks are given pointers to the path strings. The chain
  // stops at the first step that fails.
  if (!make_files() || !bench_text_library::start_text_library() || TTF_Init() != 0) return 1;
  dec_subtitle_init();
  lumeo_test::SearchServiceServer server;
  if (!server.start()) return 1;
  // A canned reply of 91 bytes: 44 and 40 filler characters and a 7-character tail.
  server.set_reply(std::string(44, 'h') + std::string(40, 'a') + ":4:srt|");
  // The server is a local of main, so the pointer is good only while main runs, which covers all
  // the benchmarks.
  g_server = &server;
  oxa_socket_set_reply_wait_ms(10000);

  // Registered by hand, not by macro, so that nothing runs unless the set-up above succeeded.
  benchmark::RegisterBenchmark("LoadSrt7200/UTF-8", BM_LoadSrt, &g_utf8_path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LoadSrt7200/GBK", BM_LoadSrt, &g_gbk_path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FfmpegSrtDemux/UTF-8", BM_FfmpegSrt, &g_utf8_path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FfmpegSrtDemux/GBK", BM_FfmpegSrt, &g_gbk_path)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FfmpegProcessStart", BM_FfmpegSrt, nullptr)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Lookup7200/forward", BM_Lookup, false);
  benchmark::RegisterBenchmark("Lookup7200/seeks", BM_Lookup, true);
  benchmark::RegisterBenchmark("BinarySearchFloor/forward", BM_BinarySearchFloor, false);
  benchmark::RegisterBenchmark("BinarySearchFloor/seeks", BM_BinarySearchFloor, true);
  benchmark::RegisterBenchmark("TextToBitmap/subtitle_renderer", BM_TextToBitmap);
  benchmark::RegisterBenchmark("TextToBitmap/text_engine_multi_line", BM_TextEngineMultiLine);
  benchmark::RegisterBenchmark("TextToBitmap/SDL2_ttf_wrapped", BM_SDL2ttfWrapped);
  benchmark::RegisterBenchmark("SearchRoundTrip/oxa_socket_deal", BM_SearchRoundTrip);
  benchmark::RegisterBenchmark("SearchRoundTrip/bare_connect_send_recv", BM_BareConnectSendReceive);
  benchmark::RunSpecifiedBenchmarks();

  // The benchmarks have all returned by now, so what they shared can go: the server, the loaded
  // subtitle, both text libraries and last the files.
  server.stop();
  oxa_subtitle_destroy(g_loaded);
  TTF_Quit();
  bench_text_library::stop_text_library();
  remove_files();
  benchmark::Shutdown();
  return 0;
}
