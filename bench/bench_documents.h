// Folders of empty media files for the local list's benchmarks.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// n empty films "film <i>.mp4" in docs, a tenth with a subtitle beside them; a folder that exists
// is taken as already made.
inline void bench_make_films(const std::string &docs, int n) {
  if (mkdir(docs.c_str(), 0755) != 0) return;
  for (int i = 0; i < n; ++i) {
    for (const char *ext : {".mp4", ".srt"}) {
      if (ext[1] == 's' && i % 10 != 0) continue;
      FILE *f = fopen((docs + "/film " + std::to_string(i) + ext).c_str(), "we");
      if (f == nullptr) abort();
      fclose(f);
    }
  }
}
