// gzip on 100 MB: inflating a member in memory beside zlib's inflate into a block of the right
// size, and file to file beside `gzip -dc` and zlib's gzread; encoding in memory beside `gzip -6`.
// Fixtures are made in a temporary folder at start.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/codec/sd_gz.h"

namespace {

// Times gzip decoding and encoding of the same generated text through the sd_gz calls, zlib and
// the gzip command. One Fixture, built by whichever benchmark asks for it first, holds the plain
// data and its compressed member both in memory and on disk, so the peers work on identical input.
// Benchmarks that write a file share one output path and overwrite it in turn. Throughput is
// counted on the uncompressed size in both directions, so the rates can be compared directly.
const size_t kSize = 100u << 20;

// Text-like data of words drawn at random: compresses about as well as the documents the
// download side un-gzips.
std::string make_data() {
  static const char *words[] = {"video", "player", "download", "task", "<item>", "</item>",
                                "http://", "example", "1080p", "\n", "the", "of", "and",
                                "size=", "0x1F8B", "{\"id\":", "},", "mp4", "rmvb", "\t"};
  // The fixed seed yields the same bytes on every run, which keeps results comparable between
  // runs.
  std::mt19937 rng(7);
  std::string s;
  // The longest round adds 8 + 5 + 1 = 14 characters and starts below kSize, so 32 spare bytes
  // cover the overshoot without a reallocation.
  s.reserve(kSize + 32);
  while (s.size() < kSize) {
    // 20 is the number of entries in words; the two must change together, or the index runs past
    // the array or leaves entries unused.
    s += words[rng() % 20];
    if (rng() % 8 == 0) s += std::to_string(rng() % 100000);
    s += ' ';
  }
  // Cuts the last round's overshoot, because the decoders' results are compared with exactly
  // kSize.
  s.resize(kSize);
  return s;
}

struct Fixture {
  std::string dir, plain, gz, out;
  std::string data, member;
  Fixture() {
    char tmpl[] = "/tmp/lumeo-bench-gzip-XXXXXX";
    dir = mkdtemp(tmpl);
    plain = dir + "/data";
    gz = dir + "/data.gz";
    out = dir + "/out";
    data = make_data();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gzip reads it.
    std::ofstream(plain, std::ios::binary) << data;
    if (system(("gzip -6 -n -c " + plain + " > " + gz).c_str()) != 0) abort();
    std::ifstream in(gz, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    member = ss.str();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_DecodeBuffer(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    void *block = nullptr;
    // The block starts at 64 KiB and is passed by address along with its size, so the decoder can
    // replace it. The timing therefore includes growing to 100 MB, and sd_free gets whatever buf
    // points to at the end.
    sd_malloc(65536, &block);
    char *buf = static_cast<char *>(block);
    uint32 size = 65536, len = 0;
    if (sd_gz_decode_buffer(f.member.data(), uint32(f.member.size()), &buf, &size, &len) != 0 ||
        len != kSize) {
      state.SkipWithError("decode failed");
    }
    sd_free(buf);
  }
  // Three iterations count as 3 x 104,857,600 = 314,572,800 bytes of output, not of compressed
  // input.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_UncompressFile(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    if (sd_gz_uncompress_file(f.gz.c_str(), f.out.c_str()) != 0) state.SkipWithError("failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_GzipCliDecompress(benchmark::State &state) {
  Fixture &f = fixture();
  std::string cmd = "gzip -dc " + f.gz + " > " + f.out;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("gzip -dc failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// zlib's own gzip reader, writing the output file the same way.
void BM_ZlibGzread(benchmark::State &state) {
  Fixture &f = fixture();
  std::vector<char> buf(65536);
  for (auto _ : state) {
    gzFile in = gzopen(f.gz.c_str(), "rb");
    FILE *out = fopen(f.out.c_str(), "wb");
    int n;
    while ((n = gzread(in, buf.data(), unsigned(buf.size()))) > 0) fwrite(buf.data(), 1, n, out);
    // fflush hands stdio's buffer to the kernel and fsync then waits for the disk; in the other
    // order the last bytes would miss the sync.
    fflush(out);
    fsync(fileno(out));
    fclose(out);
    gzclose(in);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// zlib inflating the same member in memory into a block of the right size: the in-memory peer.
void BM_ZlibInflateMemory(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state) {
    std::unique_ptr<char[]> out(new char[kSize]);
    z_stream zs{};
    // 15 is zlib's largest window and the added 16 selects the gzip wrapper; without it inflate
    // would expect a zlib header and reject the member.
    inflateInit2(&zs, 15 + 16);
    zs.next_in = reinterpret_cast<Bytef *>(f.member.data());
    zs.avail_in = uInt(f.member.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.get());
    zs.avail_out = uInt(kSize);
    // A single Z_FINISH call is enough because the output block holds the whole result;
    // Z_STREAM_END also means that the gzip trailer matched.
    if (inflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out != kSize) state.SkipWithError("failed");
    inflateEnd(&zs);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_EncodeBuffer(benchmark::State &state) {
  Fixture &f = fixture();
  // Leaves room for data that does not shrink: 104,857,600 + 1,638,400 + 64 bytes. It is allocated
  // once, so the loop times encoding alone.
  std::vector<char> out(kSize + kSize / 64 + 64);
  for (auto _ : state) {
    uint32 len = 0;
    if (sd_gz_encode_buffer(f.data.data(), uint32(kSize), out.data(), uint32(out.size()), &len) !=
        0) {
      state.SkipWithError("encode failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_GzipCliCompress(benchmark::State &state) {
  Fixture &f = fixture();
  std::string cmd = "gzip -6 -n -c " + f.plain + " > " + f.out;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("gzip -6 failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_DecodeBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibInflateMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UncompressFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Wall time is used since gzip runs in a child process, whose CPU time is not charged to this
// thread.
BENCHMARK(BM_GzipCliDecompress)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZlibGzread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EncodeBuffer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GzipCliCompress)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
