// The peer data pipe downloading a file from the seeder (the transfer test node in a process of its
// own) on 127.0.0.1, over TCP and over reliable UDP, beside curl fetching the same file from nginx
// on 127.0.0.1: wall seconds, MB/s and CPU seconds per GB of the downloading side (this process
// for the pipe, the curl child for curl; neither counts its server). The pipe's task side is the
// tests' pipe double, which keeps every unit in memory. LUMEO_BENCH_MB sets the file (default 128).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "bench_figures.h"
#include "engine/data_pipe.h"
#include "engine/ec_interface.h"
#include "platform/files/settings.h"
#include "platform/mem/sd_range.h"
#include "platform/net/net_facts.h"
#include "support/engine_doubles.h"
#include "support/known_peer_id.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/on_engine.h"
#include "support/pipe_double.h"
#include "support/process.h"
#include "support/seeder_peer.h"
#include "support/temp_dir.h"
#include "transfer/p2p/p2p_data_pipe.h"
#include "transfer/p2p/p2p_resource.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_figures::cpu_seconds;
using bench_figures::env_int;

const uint8 kGcid[20] = {0x47, 0x43, 0x49, 0x44, 9};
const uint8 kCid[20] = {0x43, 0x49, 0x44, 9};
constexpr uint32 kUnitsPerRange = 256;

// The file and its servers; the seeders are forked before the engine's threads exist.
struct World {
  lumeo_test::TempDir root;
  uint64 size = 0;
  std::unique_ptr<lumeo_test::SeederPeer> tcp_seeder;
  std::unique_ptr<lumeo_test::SeederPeer> udt_seeder;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  bool ok = false;
  World() {
    size = uint64(env_int("LUMEO_BENCH_MB", 128)) << 20;
    const std::string file = root.path() + "/big.bin";
    if (lumeo_test::run_command("head -c " + std::to_string(size) + " /dev/urandom > " + file) != 0) return;
    tcp_seeder = std::make_unique<lumeo_test::SeederPeer>(LUMEO_TRANSFER_NODE, file, 62);
    udt_seeder = std::make_unique<lumeo_test::SeederPeer>(LUMEO_TRANSFER_NODE, file, 62, "0b0000000002");
    lumeo_test::NginxOptions options;
    options.root = root.path();
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    ok = nginx->ok() && tcp_seeder->tcp_port != 0;
  }
};

World &world() {
  static World w;
  return w;
}


// The engine on its doubles with the transfer layer up, as the pipe tests start it.
bool start_engine(uint32 *task_id) {
  lumeo_test::EngineDoubles::install();
  if (ec_init(nullptr) != 0) return false;
  int32 ret = -1;
  lumeo_test::on_engine([&] {
    settings_set_int_item("ptl_setting.udp_port", 0);
    settings_set_int_item("ptl_setting.tcp_port", 0);
    ret = init_range_module();
    if (ret == 0) ret = init_socket_proxy_module();
    ptl_links_reset();
    tcp_register_ptl_links();
    udt_register_ptl_links();
    if (ret == 0) ret = init_ptl_modular();
    if (ret == 0) ret = init_p2p_module();
  });
  return ret == 0 && ec_create_task_by_tcid_file_size_gcid(kCid, world().size, kGcid, "f", 1, "/tmp/", 5, task_id) == 0;
}

void stop_engine() {
  lumeo_test::on_engine([] {
    uninit_p2p_module();
    uninit_ptl_modular();
  });
  for (uint32 closing = 1; closing != 0;) {
    lumeo_test::on_engine([&] { closing = ptl_udp_closing_sockets(); });
    if (closing != 0) usleep(1000);
  }
  lumeo_test::on_engine([] {
    uninit_socket_proxy_module();
    uninit_range_module();
  });
  ec_uninit();
  lumeo_test::EngineDoubles::remove();
}

// One whole download through a pipe to the seeder with the given capability byte.
void run_pipe(benchmark::State &state, lumeo_test::SeederPeer *seeder, uint8 capability) {
  World &w = world();
  if (!w.ok) {
    state.SkipWithError("file or servers not ready");
    return;
  }
  static lumeo_test::KnownPeerId peer_id;
  sd_set_net_type(NET_TYPE_WIFI);
  sd_set_local_ip(inet_addr("127.0.0.1"));
  for (auto _ : state) {
    uint32 task_id = 0;
    if (!start_engine(&task_id)) {
      state.SkipWithError("engine did not start");
      return;
    }
    auto d = std::make_unique<lumeo_test::PipeDouble>();
    const uint64 units = (w.size + 16383) / 16384;
    const int ranges = int((units + kUnitsPerRange - 1) / kUnitsPerRange);
    RESOURCE *res = nullptr;
    DATA_PIPE *pipe = nullptr;
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const Clock::time_point t0 = Clock::now();
    lumeo_test::on_engine([&] {
      p2p_resource_create(&res, seeder->peer_id.c_str(), kGcid, w.size, capability, inet_addr("127.0.0.1"),
                          seeder->tcp_port, seeder->udp_port, 0, P2P_FROM_PEER_HUB);
      d->set_file_size(w.size);
      d->set_change_range([](DATA_PIPE *p, const RANGE *r) { return p2p_pipe_change_ranges(p, r, FALSE); });
      d->script_in_order(w.size, kUnitsPerRange);
      p2p_pipe_create(nullptr, res, &pipe, nullptr);
      d->attach(pipe);
      p2p_pipe_open(pipe);
    });
    // The last range's finish comes once every unit is in; a failed pipe ends the row.
    for (bool done = false; !done;) {
      usleep(2000);
      uint32 state_now = 0;
      uint32 err = 0;
      lumeo_test::on_engine([&] {
        state_now = pipe->_pipe_state;
        err = res->_err_code;
      });
      done = state_now == PIPE_FAILURE || d->dispatch_finishes() > ranges;
      if (state_now == PIPE_FAILURE) state.SkipWithError(("pipe failed: " + std::to_string(err) + " after " + std::to_string(d->dispatch_finishes()) + " finishes of " + std::to_string(ranges)).c_str());
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    bench_figures::report_transfer(state, secs, cpu_seconds(RUSAGE_SELF) - cpu0, w.size);
    lumeo_test::on_engine([&] { p2p_pipe_close(pipe); });
    for (bool gone = false; !gone;) {
      usleep(1000);
      lumeo_test::on_engine([&] { gone = d->buffers_out() == 0 && dp_closing_pipe_count() == 0; });
    }
    lumeo_test::on_engine([&] { p2p_resource_destroy(&res); });
    stop_engine();
  }
}

void BM_PeerPipe_Tcp(benchmark::State &s) { run_pipe(s, world().tcp_seeder.get(), 0); }
void BM_PeerPipe_Udt(benchmark::State &s) { run_pipe(s, world().udt_seeder.get(), 0x40); }
void BM_CurlNull_Nginx(benchmark::State &s) {
  World &w = world();
  if (!w.ok) {
    s.SkipWithError("file or servers not ready");
    return;
  }
  for (auto _ : s) {
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const Clock::time_point t0 = Clock::now();
    if (lumeo_test::run_command("curl -s -o /dev/null " + w.nginx->url("/big.bin")) != 0) s.SkipWithError("curl");
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    bench_figures::report_transfer(s, secs, cpu_seconds(RUSAGE_CHILDREN) - cpu0, w.size);
  }
}

}  // namespace

// The world (and its seeder processes) first, while this process has no other thread.
int main(int argc, char **argv) {
  world();
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("PeerPipe_Tcp", BM_PeerPipe_Tcp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("PeerPipe_Udt", BM_PeerPipe_Udt)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("CurlNull_Nginx", BM_CurlNull_Nginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
