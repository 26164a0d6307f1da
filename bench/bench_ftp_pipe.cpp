// The FTP data pipe beside its peers on vsftpd at 127.0.0.1: a large file without a limit (MB/s and
// CPU seconds per GB beside curl, wget and lftp), the time to the first data byte (login, CWD,
// TYPE, MDTM, SIZE, PASV, RETR) beside curl's time_starttransfer, and the cost of one range jump
// (ABOR, PASV, REST, RETR on the open control connection) beside a curl --range restart.
// LUMEO_BENCH_BIG_MB sets the large file's size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "platform/net/net_facts.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/ftp_server.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/transfer_modules.h"
#include "transfer/ftp/ftp_data_pipe.h"
#include "transfer/socket/socket_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_figures::cpu_seconds;
using bench_figures::env_int;

// The task as the benchmark plays it: one reused buffer, puts counted, ranges from a script.
struct Sink {
  // Must stay the first member: of() casts the pipe's interface pointer straight back to a Sink.
  PIPE_INTERFACE pi;
  PIPE_FUNCTION_TABLE table{};
  std::vector<char> buffer = std::vector<char>(1 << 20);
  // True while the pipe holds the one buffer; cleared by put or free_buffer.
  bool out = false;
  // Ranges still to be requested, taken from the front by finish. Filled before the pipe starts,
  // then touched only on the loop thread.
  std::deque<RANGE> script;
  std::atomic<uint64> bytes{0};
  // Also tells the benchmark thread that first_put is ready: put stores the time before it raises
  // this count, so whoever reads a non-zero count may read the time.
  std::atomic<int> puts{0};
  Clock::time_point first_put;
  uint64 size = 0;

  static Sink *of(DATA_PIPE *pipe) { return reinterpret_cast<Sink *>(pipe->_interface); }
  static uint64 get_size(DATA_PIPE *pipe) { return of(pipe)->size; }
  static int32 set_size(DATA_PIPE *pipe, uint64 s) {
    of(pipe)->size = s;
    return 0;
  }
  static int32 get_buffer(DATA_PIPE *pipe, char **b, uint32 *len) {
    Sink *s = of(pipe);
    // Refuses a second buffer while one is lent out, and a request above 1 MiB, with a non-zero
    // code.
    if (s->out || *len > s->buffer.size()) return 1025;
    s->out = true;
    *b = s->buffer.data();
    return 0;
  }
  static int32 free_buffer(DATA_PIPE *pipe, char **b, uint32) {
    of(pipe)->out = false;
    *b = nullptr;
    return 0;
  }
  // Counts the bytes and drops them. Taking the buffer back here lets the next get_buffer succeed,
  // and clearing the caller's pointer ends its claim.
  static int32 put(DATA_PIPE *pipe, const RANGE *, char **b, uint32 n, uint32, RESOURCE *) {
    Sink *s = of(pipe);
    if (s->puts.load() == 0) s->first_put = Clock::now();
    s->out = false;
    *b = nullptr;
    s->bytes += n;
    s->puts += 1;
    return 0;
  }
  // Feeds the script to the pipe, one range per notice. start() assigns no range itself, so the
  // first one goes out from here as well. With an empty script the pipe is left at rest, which is
  // what wait() looks for.
  static int32 finish(DATA_PIPE *pipe) {
    Sink *s = of(pipe);
    if (s->script.empty()) return 0;
    // Copied before the pop, which destroys the element in the deque.
    RANGE r = s->script.front();
    s->script.pop_front();
    return ftp_pipe_change_ranges(pipe, &r);
  }
  Sink() {
    table._get_file_size = get_size;
    table._set_file_size = set_size;
    table._get_data_buffer = get_buffer;
    table._free_data_buffer = free_buffer;
    table._put_data = put;
    table._notify_dispatch_data_finish = finish;
    pi_init_pipe_interface(&pi, PIPE_INTERFACE_TASK, 0, 0, &table);
  }
};

struct World {
  // Members are destroyed in reverse order: the loop first, then the server, and last the folder
  // that the server serves.
  lumeo_test::TempDir dir;
  std::unique_ptr<lumeo_test::FtpServer> server;
  std::unique_ptr<lumeo_test::LoopRunner> loop;
  uint64 big_size = uint64(env_int("LUMEO_BENCH_BIG_MB", 1024)) << 20;
  World() {
    // Sparse files: vsftpd sends them from the page cache, so the reader is what is measured.
    for (auto [name, size] : {std::pair<const char *, uint64>{"big.bin", big_size}, {"small.bin", 16384}}) {
      int fd = open(dir.file(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        // Sets the length without writing data, so even a 1 GiB file is ready at once and reads
        // back as zeros.
        if (ftruncate(fd, off_t(size)) != 0) perror("ftruncate");
        close(fd);
      }
    }
    lumeo_test::FtpServerOptions o;
    o.kind = lumeo_test::FtpServerKind::Vsftpd;
    o.root = dir.path();
    server = std::make_unique<lumeo_test::FtpServer>(o);
    if (!server->ok()) fprintf(stderr, "vsftpd: %s\n", server->error().c_str());
    sd_set_net_type(NET_TYPE_WIFI);
    loop = std::make_unique<lumeo_test::LoopRunner>();
    loop->run([] { lumeo_test::start_transfer_modules("ftp_pipe"); });
  }
  ~World() {
    // The modules are stopped on the loop thread, while the loop member still exists.
    loop->run([] { lumeo_test::stop_transfer_modules("ftp_pipe"); });
  }
};

World &world() {
  static World w;
  return w;
}

// One download from creation to teardown. Calls on the pipe and the resource go through the loop
// thread, and the sink outlives the pipe because members are destroyed after the destructor's
// body.
struct Run {
  Sink sink;
  FTP_RESOURCE *res = nullptr;
  DATA_PIPE *pipe = nullptr;
  Clock::time_point opened;

  bool start(const std::string &path) {
    World &w = world();
    std::string url = w.server->url(path);
    int32 ret = 0;
    w.loop->run([&] {
      ret = ftp_resource_create(url.data(), uint32(url.size()), TRUE, &res);
      // The sink's address is passed as the data manager; the callbacks find the sink through the
      // pipe's interface instead.
      if (ret == 0) ret = ftp_pipe_create(reinterpret_cast<struct tagDATA_MANAGER *>(&sink), res, &pipe);
      if (ret != 0) return;
      // Has to come before the open, since the callbacks reach the sink through this interface.
      dp_set_pipe_interface(pipe, &sink.pi);
      // Stamped on the loop thread right before the open, so the hand-over to that thread is not
      // counted in the first-byte time.
      opened = Clock::now();
      ret = ftp_pipe_open(pipe);
    });
    return ret == 0;
  }
  // Waits until the script is used up and the pipe rests (or failed); false on a failure.
  bool wait() {
    World &w = world();
    for (;;) {
      int32 state = 0;
      bool idle = false;
      // State, script and ranges are read in one loop task, so they belong to the same moment.
      w.loop->run([&] {
        state = reinterpret_cast<FTP_DATA_PIPE *>(pipe)->_state;
        idle = sink.script.empty() && dp_get_uncomplete_ranges_list_size(pipe) == 0 &&
               !reinterpret_cast<FTP_DATA_PIPE *>(pipe)->_range_pending;
      });
      if (state == FTP_PIPE_STATE_FAILED) return false;
      // The ended state alone is not enough: it could be seen between two scripted ranges, while
      // the next is still queued or pending.
      if (state == FTP_PIPE_STATE_ENDED && idle) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Run() {
    World &w = world();
    // The pipe was created with the resource, so it is closed first; the loop gets 20 ms before
    // the resource is destroyed.
    if (pipe) w.loop->run([&] { ftp_pipe_close(pipe); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (res) w.loop->run([&] { ftp_resource_destroy(&res); });
  }
};


void BM_Pipe_BigFile(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    Run r;
    // The largest count a uint32 holds, so the range covers the whole file; 1 GiB is only 65536
    // units of 16384 bytes.
    r.sink.script.push_back(RANGE{0, 0xFFFFFFFFu});
    // Covers the whole process, loop thread included; the server runs as a process of its own and
    // is not in it.
    double cpu0 = cpu_seconds(RUSAGE_SELF);
    Clock::time_point t0 = Clock::now();
    if (!r.start("/big.bin") || !r.wait()) state.SkipWithError("pipe failed");
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // A pipe that ended early would otherwise pass as a fast download.
    if (r.sink.bytes.load() != w.big_size) state.SkipWithError("short download");
    bench_figures::report_transfer(state, secs, cpu_seconds(RUSAGE_SELF) - cpu0, w.big_size);
  }
}

void run_peer(benchmark::State &state, const std::string &cmd) {
  World &w = world();
  for (auto _ : state) {
    // Counts only children that have ended and been waited for, so the difference is the command
    // just run and not the server, which is still up.
    double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    Clock::time_point t0 = Clock::now();
    if (lumeo_test::run_command(cmd) != 0) state.SkipWithError(cmd.c_str());
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    bench_figures::report_transfer(state, secs, cpu_seconds(RUSAGE_CHILDREN) - cpu0, w.big_size);
  }
}

void BM_Curl_BigFile(benchmark::State &state) {
  run_peer(state, "curl -s -o /dev/null " + world().server->url("/big.bin"));
}
void BM_Wget_BigFile(benchmark::State &state) {
  run_peer(state, "wget -q -O /dev/null " + world().server->url("/big.bin"));
}
void BM_Lftp_BigFile(benchmark::State &state) {
  // The single quotes keep the lftp script one argument for the shell; clobber lets get write to
  // /dev/null, which already exists.
  run_peer(state, "lftp -c 'set xfer:clobber on; get " + world().server->url("/big.bin") + " -o /dev/null'");
}

void BM_Pipe_FirstByte(benchmark::State &state) {
  for (auto _ : state) {
    Run r;
    // One unit of 16384 bytes, which is all of small.bin.
    r.sink.script.push_back(RANGE{0, 1});
    if (!r.start("/small.bin") || !r.wait()) state.SkipWithError("pipe failed");
    state.SetIterationTime(std::chrono::duration<double>(r.sink.first_put - r.opened).count());
  }
}

void BM_Curl_FirstByte(benchmark::State &state) {
  // curl reports this in seconds from its own start, so launching the process is not counted.
  std::string cmd = "curl -s -o /dev/null -w '%{time_starttransfer}' " + world().server->url("/small.bin");
  for (auto _ : state) {
    std::string out;
    if (lumeo_test::run_command(cmd, &out) != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(atof(out.c_str()));
  }
}

// Jumps: one-unit ranges 64 units apart on one control connection; the time per range.
void BM_Pipe_RangeJump(benchmark::State &state) {
  const int jumps = 50;
  for (auto _ : state) {
    Run r;
    // 37 and 500 share no factor, so the 50 positions differ, and they move both ways: i = 1 gives
    // unit 2369, i = 14 gives 1153. The highest is i = 27 with unit 31937, just under 500 MiB, so
    // the big file must be at least that large. Adding 1 keeps unit 0 for the untimed first range.
    for (int i = 0; i < jumps; ++i) r.sink.script.push_back(RANGE{uint32(1 + 64 * ((i * 37) % 500)), 1});
    // The first range (login included) is not a jump: time from its end.
    r.sink.script.push_front(RANGE{0, 1});
    if (!r.start("/big.bin")) state.SkipWithError("pipe failed");
    while (r.sink.puts.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Taken from the callback's stamp, so the 200 microsecond polling above does not shift the
    // start.
    Clock::time_point t0 = r.sink.first_put;
    if (!r.wait()) state.SkipWithError("pipe failed");
    // The 1 ms polling in wait() can add to the total, but spread over 50 jumps that is about 20
    // microseconds each.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count() / jumps);
  }
}

void BM_Curl_RangeRestart(benchmark::State &state) {
  for (auto _ : state) {
    uint64 at = uint64(1 + 64 * ((state.iterations() * 37) % 500)) * 16384;
    // Both ends of an HTTP-style range are inclusive, so this asks for exactly 16384 bytes, the
    // same unit as a jump; unit 1 is 16384-32767.
    std::string cmd = "curl -s -o /dev/null --range " + std::to_string(at) + "-" + std::to_string(at + 16383) + " " +
                      world().server->url("/big.bin");
    // Every restart pays for a new process, connection and login, which the pipe's jumps avoid.
    Clock::time_point t0 = Clock::now();
    if (lumeo_test::run_command(cmd) != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}

}  // namespace

// Manual time reports only what each iteration sets, so the teardown in ~Run with its 20 ms pause
// stays out.
BENCHMARK(BM_Pipe_BigFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl_BigFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wget_BigFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lftp_BigFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipe_FirstByte)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Curl_FirstByte)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pipe_RangeJump)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Curl_RangeRestart)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
