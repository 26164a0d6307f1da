// Image loading in Mpixel/s at 320 x 480 and 640 x 960: load_png against libpng's simplified API to
// BGRA, load_jpeg against TurboJPEG's tjDecompress2 to BGRA, load_bitmap against SDL_LoadBMP.
// Every side opens and reads the file and makes its pixel buffer inside the timed loop. The files
// are made once by ffmpeg in a temporary folder.
#include <benchmark/benchmark.h>
#include <png.h>
#include <SDL2/SDL.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "graphics/pixels/image_loader.h"
#include "platform/mem/mempool.h"

namespace {

// One picture of ffmpeg's testsrc2 per (pixel format, size), made on first use.
class Pictures {
 public:
  // mkdtemp replaces the X's in place, so the array must be writable. If it fails, dir_ stays
  // empty, get returns empty paths and the benchmarks skip themselves.
  Pictures() {
    char tmpl[] = "/tmp/lumeo_bench_images_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
  }
  ~Pictures() {
    std::error_code ec;
    // The error_code form reports failure without throwing, which a destructor must not do.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // The file name is the cache key, for example yuvj420p_640x960.jpg. A failure is stored too, as
  // an empty path, so ffmpeg is not tried again for it. The returned reference stays valid because
  // std::map does not move its entries on insertion.
  const std::string &get(const std::string &fmt, const std::string &ext, int w, int h) {
    std::string name = fmt + "_" + std::to_string(w) + "x" + std::to_string(h) + "." + ext;
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    std::string path = dir_ + "/" + name;
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
                      std::to_string(h) + " -frames:v 1 -pix_fmt " + fmt + " " + path;
    // The folder is tested first: with an empty dir_ the command would write to the root
    // directory.
    if (dir_.empty() || std::system(cmd.c_str()) != 0) path.clear();
    return made_.emplace(name, path).first->second;
  }

 private:
  std::string dir_;
  std::map<std::string, std::string> made_;
};

Pictures &pictures() {
  static Pictures p;
  return p;
}

// Call this after the timed loop, when the iteration count is final. At 320 x 480 a picture is
// 0.1536 Mpixel, so 1000 iterations in 0.5 s give 307.2 Mpixel/s.
void report(benchmark::State &state, int64_t w, int64_t h) {
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(w) * double(h) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// fmt goes to ffmpeg's -pix_fmt; ext ends the file name, from which ffmpeg picks the encoder and
// container.
struct Kind {
  const char *fmt;
  const char *ext;
};

const Kind kPngRgb = {"rgb24", "png"}, kPngRgba = {"rgba", "png"}, kJpeg = {"yuvj420p", "jpg"},
           kBmp24 = {"bgr24", "bmp"}, kBmp32 = {"bgra", "bmp"};

// Fetches the picture for this run, or skips the run when ffmpeg could not make it.
bool picture(benchmark::State &state, const Kind &k, std::string *path) {
  *path = pictures().get(k.fmt, k.ext, int(state.range(0)), int(state.range(1)));
  // On false the caller must return without entering its timed loop.
  if (path->empty()) state.SkipWithError("ffmpeg could not make the picture");
  return !path->empty();
}

void BM_ours(benchmark::State &state, Kind k, SD_BITMAP *(*load)(const char *)) {
  // The library may call this function many times while it settles the iteration count; the static
  // limits the pool's set-up to one call per process.
  static int32 pool = default_mpool_init();
  (void)pool;
  std::string path;
  if (!picture(state, k, &path)) return;
  for (auto _ : state) {
    SD_BITMAP *b = load(path.c_str());
    if (b == nullptr) {
      state.SkipWithError("the picture did not load");
      break;
    }
    benchmark::DoNotOptimize(b->pixels);
    // Freeing is part of the timed work here, as it is in the peer benchmarks, and it keeps memory
    // from growing with the iterations.
    destroy_bitmap(b);
  }
  report(state, state.range(0), state.range(1));
}

void BM_libpng_simplified(benchmark::State &state, Kind k) {
  std::string path;
  if (!picture(state, k, &path)) return;
  for (auto _ : state) {
    png_image image = {};
    // libpng checks this field, so it must be set on the zeroed struct before reading begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
      state.SkipWithError("libpng refused the picture");
      break;
    }
    // Reading the header fills in the file's own format. Overriding it asks libpng to convert, and
    // it must come before PNG_IMAGE_SIZE, which works from this field: 320 x 480 in BGRA takes
    // 614,400 bytes.
    image.format = PNG_FORMAT_BGRA;
    void *pixels = std::malloc(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows. This call also releases libpng's internal
    // state, so no separate free follows.
    png_image_finish_read(&image, nullptr, pixels, 0, nullptr);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
  report(state, state.range(0), state.range(1));
}

void BM_tj_decompress(benchmark::State &state, Kind k) {
  std::string path;
  if (!picture(state, k, &path)) return;
  // One handle serves all iterations, so its creation is not timed.
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // ftell gives -1 on failure, which the clamp turns into an empty buffer instead of a huge
    // size.
    std::vector<unsigned char> data(size_t(size > 0 ? size : 0));
    size_t got = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    int w = 0, h = 0, sub = 0, space = 0;
    // The header supplies the width and height that size the pixel buffer, so it is read before
    // the allocation.
    if (tjDecompressHeader3(tj, data.data(), got, &w, &h, &sub, &space) != 0) {
      state.SkipWithError("TurboJPEG refused the picture");
      break;
    }
    void *pixels = std::malloc(size_t(w) * size_t(h) * 4);
    tjDecompress2(tj, data.data(), got, static_cast<unsigned char *>(pixels), w, 0, h, TJPF_BGRA, 0);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
  }
  tjDestroy(tj);
  report(state, state.range(0), state.range(1));
}

// SDL keeps a 24-bit file at 3 bytes a pixel; the converted form gives the 4 bytes ours does.
void BM_sdl_load_bmp(benchmark::State &state, Kind k, bool to_argb) {
  std::string path;
  if (!picture(state, k, &path)) return;
  for (auto _ : state) {
    SDL_Surface *s = SDL_LoadBMP(path.c_str());
    if (s == nullptr) {
      state.SkipWithError("SDL refused the picture");
      break;
    }
    if (to_argb) {
      // Conversion makes a second surface, so the first is freed and s takes over the new one,
      // leaving a single free at the end. On a little-endian machine ARGB8888 lies in memory as B,
      // G, R, A.
      SDL_Surface *c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(s);
      s = c;
    }
    benchmark::DoNotOptimize(s->pixels);
    SDL_FreeSurface(s);
  }
  report(state, state.range(0), state.range(1));
}

// Each pair becomes range(0), the width, and range(1), the height.
void sizes(benchmark::internal::Benchmark *b) { b->Args({320, 480})->Args({640, 960}); }

}  // namespace

// Benchmarks with the same Kind read the same cached file, so a loader and its peer work on
// identical bytes.
BENCHMARK_CAPTURE(BM_ours, png_rgb24, kPngRgb, load_png)->Apply(sizes);
BENCHMARK_CAPTURE(BM_libpng_simplified, png_rgb24, kPngRgb)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ours, png_rgba, kPngRgba, load_png)->Apply(sizes);
BENCHMARK_CAPTURE(BM_libpng_simplified, png_rgba, kPngRgba)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ours, jpeg_420, kJpeg, load_jpeg)->Apply(sizes);
BENCHMARK_CAPTURE(BM_tj_decompress, jpeg_420, kJpeg)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ours, bmp_24, kBmp24, load_bitmap)->Apply(sizes);
BENCHMARK_CAPTURE(BM_sdl_load_bmp, bmp_24, kBmp24, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_sdl_load_bmp, bmp_24_to_argb, kBmp24, true)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ours, bmp_32, kBmp32, load_bitmap)->Apply(sizes);
BENCHMARK_CAPTURE(BM_sdl_load_bmp, bmp_32, kBmp32, false)->Apply(sizes);

BENCHMARK_MAIN();
