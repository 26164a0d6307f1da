// lumeo playing a 1280x720 30 fps H.264 clip in its window beside mpv --no-config --vo=x11
// --ao=null on the same Xvfb, each on the processors the bench was started with: the processor
// time of each child (user + system, from wait4), the pictures seen changing on the screen, and
// the time from start to the first picture. BENCH_CLIP_SECONDS sets the clip's length (20).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/xvfb.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScreenW = 1280, kScreenH = 800;

int clip_seconds() {
  const char *v = std::getenv("BENCH_CLIP_SECONDS");
  const int s = v != nullptr ? std::atoi(v) : 0;
  return s > 0 ? s : 20;
}

bool make_clip(const std::string &path, int seconds) {
  const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine -t " +
                          std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p -c:a aac '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

struct Run {
  double cpu_s = -1;
  double first_picture_s = -1;
  int pictures = 0;  // changes of the sampled row seen after the first picture
};

// A row through the middle of the screen: its hash, and whether it shows a picture (testsrc2 is
// colourful across most of its width; the pages of either player are not).
struct Row {
  uint64_t hash = 0;
  bool picture = false;
};

Row sample(Display *x, Window root) {
  Row row;
  XImage *image = XGetImage(x, root, 0, kScreenH / 2, kScreenW, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return row;
  int colourful = 0;
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < kScreenW; ++i) {
    const unsigned long p = XGetPixel(image, i, 0);
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (std::max({r, g, b}) - std::min({r, g, b}) > 96) ++colourful;
    h = (h ^ (p & 0xFFFFFF)) * 1099511628211ull;
  }
  XDestroyImage(image);
  row.hash = h;
  row.picture = colourful > kScreenW / 4;
  return row;
}

// Runs argv on the display, on the processors the bench itself was given (both players alike: pin
// the bench with taskset to compare them on two), until it ends or the clip's time has passed since
// its first picture (then SIGTERM).
Run play(const lumeo_test::XvfbServer &xvfb, const std::vector<std::string> &argv,
         const std::vector<std::pair<std::string, std::string>> &env, int seconds) {
  Run run;
  Display *x = XOpenDisplay(xvfb.display().c_str());
  if (x == nullptr) return run;
  const Window root = DefaultRootWindow(x);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) {
    XCloseDisplay(x);
    return run;
  }
  auto since = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  uint64_t last = 0;
  bool stopped = false;
  int status = 0;
  rusage usage{};
  for (;;) {
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    const Row row = sample(x, root);
    if (run.first_picture_s < 0 && row.picture) run.first_picture_s = since();
    if (run.first_picture_s >= 0 && row.hash != last) ++run.pictures;
    last = row.hash;
    const double limit = run.first_picture_s >= 0 ? run.first_picture_s + seconds + 1.0 : seconds + 30.0;
    if (!stopped && since() > limit) {
      kill(pid, SIGTERM);
      stopped = true;
    }
    if (since() > limit + 10.0) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  XCloseDisplay(x);
  run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

void BM_PlayClipInWindowBesideMpv(benchmark::State &state) {
  lumeo_test::TempDir dir;
  const int seconds = clip_seconds();
  const std::string clip = dir.path() + "/clip.mp4";
  if (!make_clip(clip, seconds)) return state.SkipWithError("ffmpeg could not make the clip");
  lumeo_test::XvfbServer xvfb;
  if (!xvfb.start(kScreenW, kScreenH)) return state.SkipWithError(xvfb.why().c_str());
  for (auto _ : state) {
    const Run mpv = play(xvfb, {"mpv", "--no-config", "--vo=x11", "--ao=null", clip}, {}, seconds);
    lumeo_test::TempDir home;
    const Run lumeo = play(xvfb, {LUMEO_EXE, clip},
                           {{"LUMEO_HOME", home.path()}, {"LUMEO_DISPLAY", "sdl"}, {"SDL_VIDEODRIVER", "x11"}},
                           seconds);
    state.counters["mpv_cpu_s"] = mpv.cpu_s;
    state.counters["lumeo_cpu_s"] = lumeo.cpu_s;
    state.counters["cpu_ratio"] = mpv.cpu_s > 0 ? lumeo.cpu_s / mpv.cpu_s : 0;
    state.counters["mpv_first_picture_s"] = mpv.first_picture_s;
    state.counters["lumeo_first_picture_s"] = lumeo.first_picture_s;
    state.counters["mpv_pictures_seen"] = mpv.pictures;
    state.counters["lumeo_pictures_seen"] = lumeo.pictures;
    state.counters["clip_pictures"] = seconds * 30;
  }
}

BENCHMARK(BM_PlayClipInWindowBesideMpv)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
