// The engine driver: one download task of the whole engine in a process of its own, for the tests
// that kill it and for the benchmarks. The hubs stay out of reach (every query fails), as offline.
//   engine_driver <url> <folder> <name> [--continue] [--limit <KB/s>] [--block]
//                 [--cid <hex> --gcid <hex> --size <bytes> [--server <url>]...]
// --continue asks for a continue create first and makes a new task when there is no record (4199);
// --block sets the block write mode; --cid makes a content-id task whose server hub answers with
// url and every --server. Each second, and at once when the engine tells of a task's end, it prints:
//   board <state> <percent> <downloaded> <written> <file size> <failure code>
// and it exits at state 3 (status 0) or 4 (status 2); a refused create exits 3, one refused as the
// file is already whole (4222, a run killed after its end) exits 4.

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/content_id_ref.h"
#include "support/dns_guard.h"
#include "support/fake_hub_queries.h"
#include "transfer/transfer_links.h"

namespace {

// The engine's end notice wakes the board loop, so the run ends when the task does, not at the
// next whole second.
std::mutex g_end_lock;
std::condition_variable g_end_cv;
bool g_end_told = false;

void on_task_end() {
  {
    std::lock_guard<std::mutex> hold(g_end_lock);
    g_end_told = true;
  }
  g_end_cv.notify_one();
}

void wait_a_second_or_an_end() {
  std::unique_lock<std::mutex> hold(g_end_lock);
  g_end_cv.wait_for(hold, std::chrono::seconds(1), [] { return g_end_told; });
  g_end_told = false;
}

int32 create(const std::string &url, const std::string &folder, const std::string &name, bool resume,
             uint32 *id) {
  auto call = resume ? ec_create_continue_task_by_url : ec_create_new_task_by_url;
  return call(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0, folder.c_str(), uint32(folder.size()),
              name.c_str(), uint32(name.size()), id);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: engine_driver <url> <folder> <name> [--continue] [--limit <KB/s>] [--block]\n");
    return 64;
  }
  const std::string url = argv[1], folder = argv[2], name = argv[3];
  bool resume = false, block = false;
  int32 limit = -1;
  lumeo_test::ShubAnswer answer;
  answer.servers.push_back({url, 0, false});
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--continue") == 0) resume = true;
    else if (strcmp(argv[i], "--block") == 0) block = true;
    else if (strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limit = atoi(argv[++i]);
    else if (strcmp(argv[i], "--cid") == 0 && i + 1 < argc) answer.cid = lumeo_test::unhex(argv[++i]);
    else if (strcmp(argv[i], "--gcid") == 0 && i + 1 < argc) answer.gcid = lumeo_test::unhex(argv[++i]);
    else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) answer.file_size = strtoull(argv[++i], nullptr, 10);
    else if (strcmp(argv[i], "--server") == 0 && i + 1 < argc) answer.servers.push_back({argv[++i], 0, false});
  }
  const bool by_cid = answer.cid.size() == 20;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  lumeo_test::resolve_only_local_names();
  sd_set_net_type(NET_TYPE_WIFI);
  pt_register_engine_links();
  lumeo_test::FakeHubQueries::install();
  if (by_cid) {
    answer.error = false;
    answer.found = true;
    lumeo_test::FakeHubQueries::script_shub({answer});
  }
  // No peers: the peer transport's UDP socket stays shut.
  g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
  g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
  if (ec_init(nullptr) != SUCCESS) return 3;
  ec_set_task_end_notice(on_task_end);
  if (limit >= 0) ec_set_limit_speed(uint32(limit), uint32(-1));
  uint32 id = 0;
  int32 ret = by_cid ? ec_create_new_task_by_tcid(reinterpret_cast<const uint8 *>(answer.cid.data()),
                                                  answer.file_size, name.c_str(), uint32(name.size()),
                                                  folder.c_str(), uint32(folder.size()), &id)
                     : create(url, folder, name, resume, &id);
  if (resume && ret == NO_RESUME_RECORD) ret = create(url, folder, name, false, &id);
  if (ret != SUCCESS) {
    printf("create %d\n", ret);
    ec_uninit();
    return ret == FINISHED_FILE_EXISTS ? 4 : 3;
  }
  if (block) ec_set_task_write_mode(id, 1);
  ret = ec_start_task(id);
  if (ret != SUCCESS) {
    printf("start %d\n", ret);
    ec_uninit();
    return 3;
  }
  for (;;) {
    wait_a_second_or_an_end();
    EC_TASK_INFO info{};
    ec_get_task_info(id, &info);
    const uint32 state = info._words[EC_INFO_STATE];
    printf("board %u %u %llu %llu %llu %u\n", state, info._words[EC_INFO_PERCENT],
           static_cast<unsigned long long>(ec_info_u64(&info, EC_INFO_DOWNLOADED)),
           static_cast<unsigned long long>(ec_info_u64(&info, EC_INFO_WRITTEN)),
           static_cast<unsigned long long>(ec_info_u64(&info, EC_INFO_FILE_SIZE)), info._words[EC_INFO_FAILURE_CODE]);
    if (state == EC_TASK_SUCCESS || state == EC_TASK_FAILED) {
      ec_stop_task(id);
      ec_delete_task(id);
      ec_set_task_end_notice(nullptr);
      ec_uninit();
      return state == EC_TASK_SUCCESS ? 0 : 2;
    }
  }
}
