// The local list's stores and scans beside their peers, run in the same process side by side:
// - "media_info.xml" of 5,000 entries read and saved, beside python3 plistlib's load and dumps
//   (timed inside python, its start-up left out), and a first scan that saves every file's entry
//   beside the floor of as many whole-file replacements of a file that grows the same way;
// - the pinyin of 100,000 mixed names, beside `uconv -x Han-Latin` over the same names;
// - a scan of 1,000 and 5,000 files, beside a python3 os.scandir + stat floor.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/screens/file_list_view_controller.h"
#include "bench_documents.h"
#include "app/screens/orvel_utility.h"
#include "app/data/pinyin.h"
#include "app/data/user_property_list.h"
#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_plist.h"
#include "host/core/host_settings.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"

namespace {

std::string make_dir(const char *tag) {
  std::string tmpl = std::string("/tmp/lumeo_bench_") + tag + "_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  return tmpl;
}

// A sandbox as LUMEO_HOME with its folders.
const std::string &sandbox() {
  static std::string home = [] {
    std::string h = make_dir("list");
    setenv("LUMEO_HOME", h.c_str(), 1);
    if (host_sandbox_init(nullptr, 0) != 0) abort();
    host_set_documents_path(nullptr);
    return h;
  }();
  return home;
}

tagExtractInfo entry_info(tagFileInfo *file) {
  tagExtractInfo info{};
  info.file_info = file;
  info.video_count = 1;
  info.audio_count = 1;
  return info;
}

HOST_PLIST_VALUE media_dict(int n) {
  HOST_PLIST_VALUE dict;
  for (int i = 0; i < n; ++i) {
    const std::string path = "/var/mobile/Applications/Documents/电影 film-" + std::to_string(i) + ".mp4";
    HOST_PLIST_VALUE e;
    e.entries["complete_name"] = host_plist_string(path);
    e.entries["format"] = host_plist_string("mov,mp4,m4a,3gp,3g2,mj2");
    e.entries["file_size"] = host_plist_integer(int64(i) * 7919 + 1048576);
    e.entries["duration"] = host_plist_integer(i % 7200);
    e.entries["overall_bit_rate"] = host_plist_integer(425000 + i);
    e.entries["isAudioFile"] = host_plist_boolean(i % 10 == 0);
    dict.entries[path] = e;
  }
  return dict;
}

const std::string &media_file() {
  static std::string path = [] {
    std::string p = make_dir("plist") + "/media_info.xml";
    if (host_plist_write_file(p.c_str(), media_dict(5000)) != 0) abort();
    return p;
  }();
  return path;
}

// Runs a python3 script that prints the seconds of its timed part; false when it failed.
bool python_seconds(const std::string &script, double *seconds) {
  const std::string file = make_dir("py") + "/peer.py";
  std::ofstream(file) << script;
  FILE *p = popen(("python3 " + file).c_str(), "r");
  if (p == nullptr) return false;
  char line[64] = "";
  const bool got = fgets(line, sizeof line, p) != nullptr;
  const bool ok = pclose(p) == 0 && got;
  *seconds = atof(line);
  return ok;
}

// Each iteration's time is the timed part of one run of the script.
void python_peer(benchmark::State &state, const std::string &script) {
  for (auto _ : state) {
    double s = 0;
    if (!python_seconds(script, &s)) state.SkipWithError("python3");
    state.SetIterationTime(s);
  }
}

void BM_MediaInfoRead5000(benchmark::State &state) {
  const std::string &path = media_file();
  for (auto _ : state) {
    HOST_PLIST_VALUE dict;
    if (host_plist_read_dict(path.c_str(), &dict) != 0 || dict.entries.size() != 5000) state.SkipWithError("read");
  }
}

void BM_MediaInfoSave5000(benchmark::State &state) {
  const HOST_PLIST_VALUE dict = media_dict(5000);
  const std::string path = make_dir("save") + "/media_info.xml";
  for (auto _ : state) {
    if (host_plist_write_file(path.c_str(), dict) != 0) state.SkipWithError("save");
  }
}

void BM_PlistlibLoad5000(benchmark::State &state) {
  const std::string script = "import plistlib, time\nb = open('" + media_file() +
                             "', 'rb').read()\nt = time.perf_counter()\nd = plistlib.loads(b)\n"
                             "print(time.perf_counter() - t)\n";
  python_peer(state, script);
}

// plistlib's dumps and an atomic replace with fsync, as our save does.
void BM_PlistlibSave5000(benchmark::State &state) {
  const std::string out = make_dir("pysave") + "/media_info.xml";
  const std::string script = "import plistlib, time, os\nd = plistlib.loads(open('" + media_file() +
                             "', 'rb').read())\nt = time.perf_counter()\n"
                             "f = open('" + out + ".tmp', 'wb')\nf.write(plistlib.dumps(d))\nf.flush()\n"
                             "os.fsync(f.fileno())\nf.close()\nos.replace('" + out + ".tmp', '" + out + "')\n"
                             "print(time.perf_counter() - t)\n";
  python_peer(state, script);
}

// The first scan's media information: one save per file, each rewriting the whole file.
void BM_FirstScanSavesPerFile(benchmark::State &state) {
  sandbox();
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    unlink(user_property_list_path(USER_MEDIA_INFO_FILE).c_str());
    state.ResumeTiming();
    char format[] = "mov,mp4,m4a,3gp,3g2,mj2";
    for (int i = 0; i < n; ++i) {
      std::string path = sandbox() + "/Documents/film-" + std::to_string(i) + ".mp4";
      tagFileInfo file{path.data(), format, 1048576 + i, i % 7200, 425000};
      tagExtractInfo info = entry_info(&file);
      save_media_file_info(path.c_str(), &info);
    }
  }
}

// The floor the file's format sets for the same run: n whole-file replacements (write, flush,
// rename, folder flush) of a file that grows as the scan's does, with no parse or serialisation.
void BM_FloorReplacePerFile(benchmark::State &state) {
  const int n = int(state.range(0));
  std::string bytes;
  if (host_plist_serialize(media_dict(n), &bytes) != 0) state.SkipWithError("serialise");
  const std::string path = make_dir("floor") + "/media_info.xml";
  for (auto _ : state) {
    for (int i = 1; i <= n; ++i) {
      if (host_plist_write_bytes(path.c_str(), bytes.substr(0, bytes.size() * i / n)) != 0) state.SkipWithError("write");
    }
  }
}

const std::vector<std::string> &mixed_names() {
  static std::vector<std::string> names = [] {
    const char *parts[] = {"电影", "Movie", "中国", "视频", "2012", "第一集", "HD", "合集", "ab", "乐队"};
    std::vector<std::string> v;
    for (int i = 0; i < 100000; ++i) {
      v.push_back(std::string(parts[i % 10]) + parts[(i / 10) % 10] + std::to_string(i) + parts[(i / 100) % 10]);
    }
    return v;
  }();
  return names;
}

void BM_PinyinOf100000Names(benchmark::State &state) {
  const auto &names = mixed_names();
  for (auto _ : state) {
    std::string out;
    for (const std::string &name : names) {
      ChineseToPinyin::pinyinFromChiniseString(name.c_str(), &out);
      benchmark::DoNotOptimize(out.data());
    }
  }
}

void BM_UconvHanLatin100000Names(benchmark::State &state) {
  const std::string file = make_dir("uconv") + "/names.txt";
  {
    std::ofstream f(file);
    for (const std::string &name : mixed_names()) f << name << '\n';
  }
  const std::string cmd = "uconv -x 'Han-Latin' " + file + " > /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("uconv");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// A Documents folder of n media files (a tenth with a subtitle beside them), one per size, made
// the shell's Documents.
std::string fill_documents(int n) {
  sandbox();
  const std::string docs = sandbox() + "/Documents" + std::to_string(n);
  bench_make_films(docs, n);
  host_set_documents_path(docs.c_str());
  return docs;
}

void BM_ScanDocuments(benchmark::State &state) {
  fill_documents(int(state.range(0)));
  static bool loop = host_loop_init() == 0;
  if (!loop) state.SkipWithError("loop");
  FileListViewController list;
  for (auto _ : state) {
    list.updateFileList();
    benchmark::DoNotOptimize(list.fileAlphaSortedArray().size());
  }
}

void BM_PythonScandirStatFloor(benchmark::State &state) {
  const std::string docs = fill_documents(int(state.range(0)));
  const std::string script = "import os, time\nt = time.perf_counter()\nn = 0\nfor e in os.scandir('" +
                             docs + "'):\n    if not e.name.startswith('.'):\n"
                             "        st = os.stat(e.path); n += st.st_size >= 0\n"
                             "print(time.perf_counter() - t)\n";
  python_peer(state, script);
}

}  // namespace

BENCHMARK(BM_MediaInfoRead5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistlibLoad5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MediaInfoSave5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistlibSave5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstScanSavesPerFile)->Arg(500)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_FloorReplacePerFile)->Arg(500)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PinyinOf100000Names)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UconvHanLatin100000Names)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanDocuments)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonScandirStatFloor)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
