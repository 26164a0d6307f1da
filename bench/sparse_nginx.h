// nginx on loopback serving one sparse "big.bin": it comes from the page cache, so what a download
// benchmark measures is the reader, not the disk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bench_figures.h"
#include "platform/sd_types.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

struct SparseNginx {
  lumeo_test::TempDir dir;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  uint64 size;
  // The file's size in MB from LUMEO_BENCH_BIG_MB, default_mb when unset.
  explicit SparseNginx(int default_mb) : size(uint64(bench_figures::env_int("LUMEO_BENCH_BIG_MB", default_mb)) << 20) {
    int fd = open(dir.file("big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (ftruncate(fd, off_t(size)) != 0) perror("ftruncate");
      close(fd);
    }
    lumeo_test::NginxOptions options;
    options.root = dir.path();
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    if (!nginx->ok()) fprintf(stderr, "nginx: %s\n", nginx->error().c_str());
  }
};
