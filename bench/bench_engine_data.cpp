// Block verification and resume-record saving beside their peers: SHA-1 of a block from received
// buffers and read back from the data file, against sha1sum and openssl on the same file; a record
// saved through temporary + replace against a bare pwrite + fdatasync of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/data/block_check.h"
#include "engine/data/file_info.h"
#include "engine/data/data_buffer.h"
#include "engine/data/zr_record.h"
#include "platform/platform_start.h"
#include "platform/mem/sd_range.h"
#include "platform/codec/sd_sha1.h"
#include "platform/files/settings.h"
#include "support/engine_start.h"

namespace {

// Measures block hashing and record saving on a scratch directory shared by all the benchmarks.
// The first call to setup() starts the engine modules and writes a 64 MiB file of seeded random
// data; each benchmark makes that call before its timed loop. Hashing is timed from buffers
// already in memory, from file reads, and as external commands on the same file. Both save
// benchmarks write the bytes typical_record encodes, so their difference is the cost of the way of
// saving. The static Setup removes the directory at process exit.
constexpr uint64 kFileSize = 64ull << 20;

struct Setup {
  std::string dir, file;
  Setup() {
    ec_os_init(nullptr);
    lumeo_test::start_engine_modules("data_manager");
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/lumeo_bench_engine_XXXXXX";
    dir = mkdtemp(tmpl);
    file = dir + "/data.zr";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    std::mt19937_64 rng(1);
    // 131072 values of 8 bytes make 1 MiB, so the file takes 64 writes.
    std::vector<uint64> chunk(1 << 17);
    for (uint64 done = 0; done < kFileSize; done += chunk.size() * 8) {
      for (uint64 &v : chunk) v = rng();
      if (::write(fd, chunk.data(), chunk.size() * 8) < 0) break;
    }
    ::fsync(fd);
    ::close(fd);
  }
  ~Setup() {
    // This also removes the files the two save benchmarks leave in the directory.
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return;
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

// One 2 MiB block (the largest) hashed from 80 KiB receive buffers.
void BM_BlockHashFromBuffers(benchmark::State &state) {
  Setup &s = setup();
  FILE_INFO fi;
  init_file_info(&fi, nullptr);
  // The 4 GiB size is nominal and only sets the geometry that geo refers to; the bytes hashed come
  // from the start of the much smaller data file.
  file_info_set_filesize(&fi, 4ull << 30);
  const BLOCK_GEOMETRY &geo = fi._geo;
  int fd = ::open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
  LIST buffers;
  list_init(&buffers);
  for (uint32 u = 0; u < geo._unit_num_per_block; u += 5) {
    // A 2 MiB block has 128 units of 16 KiB, so 25 buffers carry five units and the last, from
    // unit 125, carries the remaining three.
    RANGE r = {u, std::min<uint32>(5, geo._unit_num_per_block - u)};
    uint32 length = r._num * 16384;
    char *data = nullptr;
    dm_get_buffer_from_data_buffer(&length, &data);
    if (::pread(fd, data, length, off_t(u) * 16384) < 0) state.SkipWithError("read");
    // The list keeps the buffers for all iterations, so they are filled once, before timing, and
    // given back together by drop_buffer_list.
    buffer_list_add(&buffers, &r, data, length, length);
  }
  ::close(fd);
  uint8 digest[20];
  for (auto _ : state) {
    calc_block_cid(&fi, 0, &buffers, digest, FALSE);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * geo._block_size);
  drop_buffer_list(&buffers);
  unit_file_info(&fi);
}
BENCHMARK(BM_BlockHashFromBuffers);

// Read-back verification: the data file in 16 KiB reads into one buffer, hashed block by block.
void BM_BlockHashReadBack(benchmark::State &state) {
  Setup &s = setup();
  std::vector<char> buffer(16384);
  uint8 digest[20];
  for (auto _ : state) {
    int fd = ::open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
    SHA1_CTX ctx;
    // Blocks of 256 KiB split the file into 256 digests, each fed by 16 reads. Opening the file is
    // timed as well, once per pass.
    for (uint64 block = 0; block < kFileSize; block += 262144) {
      sha1_initialize(&ctx);
      for (uint64 at = block; at < block + 262144; at += buffer.size()) {
        if (::pread(fd, buffer.data(), buffer.size(), off_t(at)) <= 0) break;
        sha1_update(&ctx, buffer.data(), unsigned(buffer.size()));
      }
      sha1_finish(&ctx, digest);
    }
    ::close(fd);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_BlockHashReadBack)->Unit(benchmark::kMillisecond);

// Peers: whole-process runs over the same (cached) file, timed by hand.
void BM_PeerCommand(benchmark::State &state, const char *tool) {
  Setup &s = setup();
  std::string cmd = std::string(tool) + " '" + s.file + "' > /dev/null 2>&1";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("peer failed");
    // The work happens in a child process, whose CPU time is not charged to this one, so elapsed
    // time is reported by hand; the registrations need UseManualTime for it to count.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFileSize));
}
BENCHMARK_CAPTURE(BM_PeerCommand, sha1sum, "sha1sum")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerCommand, openssl_dgst_sha1, "openssl dgst -sha1")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A resume record of a 1 GiB task: 100 written ranges, CID, bitmap of 512 blocks, two URLs.
std::vector<uint8> typical_record() {
  ZR_RECORD rec;
  zr_record_init(&rec);
  rec._unit_size = 16384;
  rec._file_size = 1ull << 30;
  rec._zr_flag = 1;
  // Twelve bytes copy the terminator too, while the length below counts the eleven characters.
  memcpy(rec._name, "film.mkv.zr", 12);
  rec._name_len = 11;
  rec._origin_url_len = 200;
  memset(rec._origin_url, 'u', 200);
  rec._block_size = 2097152;
  rec._cid_valid = 1;
  std::vector<RANGE> ranges(100);
  // Ranges of 300 units alternate with gaps of 300, so none touch. The last covers units 59400 to
  // 59699, inside the 65536 units of a 1 GiB file.
  for (uint32 i = 0; i < 100; ++i) ranges[i] = {i * 600, 300};
  rec._range_num = 100;
  // The record only points at the ranges, and likewise at the bitmap, so both vectors must live
  // until the encoding is done.
  rec._ranges = ranges.data();
  // 1 GiB in 2 MiB blocks is 512 blocks, one bit each in 64 bytes; 0x5A sets half of them.
  std::vector<uint8> bitmap(64, 0x5A);
  rec._bitmap_flag = 1;
  rec._bitmap_len = 64;
  rec._bitmap = bitmap.data();
  std::vector<uint8> out(zr_record_encoded_size(&rec));
  uint32 written = 0;
  zr_record_encode(&rec, out.data(), uint32(out.size()), &written);
  return out;
}

void BM_RecordSave(benchmark::State &state) {
  Setup &s = setup();
  std::vector<uint8> bytes = typical_record();
  std::string path = s.dir + "/film.mkv.zr.cfg";
  for (auto _ : state) {
    // The path stays the same, so from the second iteration on a save replaces an existing record.
    if (!zr_record_save(path.c_str(), bytes.data(), uint32(bytes.size()))) state.SkipWithError("save");
  }
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_RecordSave)->Unit(benchmark::kMicrosecond);

void BM_BarePwriteFdatasync(benchmark::State &state) {
  Setup &s = setup();
  std::vector<uint8> bytes = typical_record();
  std::string path = s.dir + "/bare.cfg";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  for (auto _ : state) {
    // Writing at offset 0 overwrites the same bytes, so after the first iteration the file no
    // longer grows and fdatasync has no new size to flush.
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) < 0 || ::fdatasync(fd) != 0) state.SkipWithError("write");
  }
  ::close(fd);
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_BarePwriteFdatasync)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
