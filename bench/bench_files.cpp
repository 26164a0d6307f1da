// Flushed 16 KB writes of sd_pwrite beside bare pwrite and pwrite + fdatasync; reserving 1 GB with
// sd_enlarge_file's 1 MB steps beside one `fallocate -l 1G` and one posix_fallocate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"

namespace {

const uint32 kBlock = 16384;
// A whole number of blocks (64 MB / 16 KB = 4096), so the offset returns to exactly 0 after 4096
// writes. The first lap grows the file and later laps overwrite it.
const uint64 kSpan = 64ull << 20;  // writes wrap within 64 MB
const uint64 kReserve = 1ull << 30;

struct Dir {
  std::string path;
  Dir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/lumeo-bench-files-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { std::filesystem::remove_all(path); }
};

Dir &dir() {
  // Made on the first call and removed with its contents at program exit; the benchmarks share the
  // one folder.
  static Dir d;
  return d;
}

int open_data_file(const char *name) {
  // O_TRUNC makes each run start from an empty file, even when the library calls a benchmark again
  // with more iterations.
  int fd = open((dir().path + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  return fd;
}

// 16 KB blocks written in turn across a 64 MB span of one file; write returns false on failure.
template <class Write>
void write_blocks(benchmark::State &state, const char *name, Write write) {
  int fd = open_data_file(name);
  std::vector<char> block(kBlock, 'x');
  uint64 offset = 0;
  for (auto _ : state) {
    if (!write(fd, block.data(), offset)) state.SkipWithError("write failed");
    offset = (offset + kBlock) % kSpan;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
  close(fd);
}

void BM_SdPwrite16K(benchmark::State &state) {
  write_blocks(state, "sd_pwrite", [](int fd, const char *data, uint64 offset) {
    uint32 n = 0;
    return sd_pwrite(fd, data, kBlock, offset, &n) == SUCCESS;
  });
}

void BM_Pwrite16K(benchmark::State &state) {
  write_blocks(state, "pwrite", [](int fd, const char *data, uint64 offset) {
    // A short write counts as a failure too, since the offset moves on by a full block regardless.
    return pwrite(fd, data, kBlock, off_t(offset)) == ssize_t(kBlock);
  });
}

void BM_PwriteFdatasync16K(benchmark::State &state) {
  write_blocks(state, "pwrite_fdatasync", [](int fd, const char *data, uint64 offset) {
    // The sync is paid once per 16 KB block and is skipped if the write already failed.
    return pwrite(fd, data, kBlock, off_t(offset)) == ssize_t(kBlock) && fdatasync(fd) == 0;
  });
}

void BM_EnlargeFile1G(benchmark::State &state) {
  for (auto _ : state) {
    int fd = open_data_file("reserve");
    uint64 size = 0;
    // size carries the progress from one call to the next, starting from 0 for the empty file, and
    // the loop ends once it reaches the full 1 GB.
    while (size < kReserve) {
      if (sd_enlarge_file(fd, kReserve, &size) != SUCCESS) {
        state.SkipWithError("failed");
        break;
      }
    }
    close(fd);
    // Removing the file is not timed, but it has to happen each round so that the next one
    // reserves fresh space.
    state.PauseTiming();
    unlink((dir().path + "/reserve").c_str());
    state.ResumeTiming();
  }
}

void BM_FallocateCli1G(benchmark::State &state) {
  std::string path = dir().path + "/reserve_cli";
  std::string cmd = "fallocate -l 1G " + path;
  for (auto _ : state) {
    // The time includes starting a shell and the fallocate process, not just the reservation.
    if (system(cmd.c_str()) != 0) state.SkipWithError("fallocate failed");
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
}

void BM_PosixFallocate1G(benchmark::State &state) {
  for (auto _ : state) {
    int fd = open_data_file("reserve_one");
    // posix_fallocate returns the error number itself instead of -1 with errno, hence the test
    // against 0.
    if (posix_fallocate(fd, 0, off_t(kReserve)) != 0) state.SkipWithError("failed");
    close(fd);
    state.PauseTiming();
    unlink((dir().path + "/reserve_one").c_str());
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_SdPwrite16K)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Pwrite16K)->Unit(benchmark::kMicrosecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_PwriteFdatasync16K)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();
// Wall time counts disk waits and the child process, which this thread's CPU time would leave out.
BENCHMARK(BM_EnlargeFile1G)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FallocateCli1G)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PosixFallocate1G)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
