// Resource files: a file of 120 entities with images loaded into the manager, its XML alone, and
// the bare loader calls for the same images.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "graphics/pixels/canvas.h"
#include "graphics/pixels/drawing.h"
#include "graphics/pixels/image_loader.h"
#include "ui/base/eui_module.h"
#include "ui/resource/resource_manager.h"
#include "ui/resource/resource_path.h"
#include "platform/text/xml_service.h"

namespace {

// Measures the same 120 entities at three depths: a full load through the resource manager, an XML
// parse whose handlers do nothing, and direct loader calls with no XML. The first benchmark to run
// makes the images and the XML file, before its timed loop, and the others reuse them. All three
// report entities per second over the same count, so their figures can be set side by side.
const char *kDir = "/tmp/lumeo_bench_res";
// A multiple of four, so each of the four kinds appears 30 times. The switch in BM_bare_loaders
// must match the one that writes the XML.
constexpr int kEntities = 120;

// The static's initialiser runs once and its result is kept, even when it is the empty string that
// stands for a failed command; each benchmark then skips.
const std::string &resource_file() {
  static const std::string path = [] {
    // The steps are chained with &&, so one failure fails the whole command.
    std::string cmd = std::string("mkdir -p ") + kDir + " && cd " + kDir +
                      " && ffmpeg -v error -y -f lavfi -i testsrc=size=64x64 -frames:v 1 -pix_fmt bgr24 a.bmp"
                      " && ffmpeg -v error -y -f lavfi -i testsrc=size=64x64 -frames:v 1 a.png";
    if (std::system(cmd.c_str()) != 0) return std::string();
    std::string xml = "<resources>\n";
    for (int i = 0; i < kEntities; ++i) {
      const std::string id = std::to_string(i);
      switch (i % 4) {
        case 0: xml += "<res id=\"b" + id + "\"><entity type=\"bitmap\" filename=\"a.bmp\"/></res>\n"; break;
        case 1: xml += "<res id=\"c" + id + "\"><entity type=\"canvas\" filename=\"a.png\"/></res>\n"; break;
        case 2: xml += "<res id=\"p" + id + "\"><entity type=\"pen\" color=\"FF102030\" width=\"2\" style=\"dash\"/></res>\n"; break;
        default: xml += "<res id=\"s" + id + "\"><entity type=\"bitmap\" filename=\"a.bmp\" width=\"96\" zoom_mode=\"stretch\"/></res>\n";
      }
    }
    xml += "</resources>\n";
    const std::string p = std::string(kDir) + "/res.xml";
    FILE *f = std::fopen(p.c_str(), "wb");
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_load_resource_file(benchmark::State &state) {
  const std::string &file = resource_file();
  if (file.empty()) return state.SkipWithError("ffmpeg failed");
  EUI_MODULE *m = create_eui_module();
  init_eui_module(m, nullptr, nullptr, nullptr, nullptr);
  _module = m;
  // The global is pointed at a local string's buffer, so the old value must be put back before
  // that string goes away.
  char *saved = g_ui_resource;
  std::string dir = kDir;
  g_ui_resource = dir.data();
  for (auto _ : state) {
    // Starting and ending the manager within the round makes each load begin with an empty one,
    // and puts both steps in the timing.
    resourcemanager_init(0x100000);
    load_resource_from_xmlfile(file.c_str());
    resourcemanager_uninit();
  }
  g_ui_resource = saved;
  _module = nullptr;
  destroy_eui_module(m);
  state.counters["entities/s"] = benchmark::Counter(double(kEntities) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Sets the node to null so that the reader gets a defined value back.
void nop_start(void *, void *, int, int32, const char *, const char **, int32, void **node, int *) { *node = nullptr; }
void nop_end(void *, void *, int, int32, const char *) {}

void BM_resource_file_xml_only(benchmark::State &state) {
  const std::string &file = resource_file();
  if (file.empty()) return state.SkipWithError("ffmpeg failed");
  for (auto _ : state) {
    XML_SERVICE *svc = create_xml_service();
    read_xml_file_ex(svc, file.c_str(), 0, nullptr, nop_start, nop_end, nullptr);
    destroy_xml_service(svc);
  }
  state.counters["entities/s"] = benchmark::Counter(double(kEntities) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_bare_loaders(benchmark::State &state) {
  // Called for its side effect: the two images must exist before the loaders open them.
  if (resource_file().empty()) return state.SkipWithError("ffmpeg failed");
  const std::string bmp = std::string(kDir) + "/a.bmp", png = std::string(kDir) + "/a.png";
  for (auto _ : state) {
    for (int i = 0; i < kEntities; ++i) {
      switch (i % 4) {
        case 0: destroy_bitmap(load_bitmap(bmp.c_str())); break;
        case 1: destroy_canvas(create_canvas_from_file(png.c_str(), 0, 3)); break;
        // The same colour and width as the pen in the XML. The cast is there because 0xFF102030 is
        // above the int32 maximum.
        case 2: destroy_pen(create_pen(int32(0xFF102030u), 2, 0x102)); break;
        default: {
          SD_BITMAP *b = load_bitmap(bmp.c_str());
          // Does the work of the 96-wide stretch entity, with the source height of 64 kept. The
          // source and the stretched bitmap are separate objects, each destroyed here.
          destroy_bitmap(stretch_bitmap(b, 96, 64));
          destroy_bitmap(b);
        }
      }
    }
  }
  state.counters["entities/s"] = benchmark::Counter(double(kEntities) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_load_resource_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resource_file_xml_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_loaders)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
