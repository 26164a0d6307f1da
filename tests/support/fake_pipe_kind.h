// A stand-in for the resource and pipe kinds behind the engine's link table (HTTP, FTP, peer):
// records carry the real RESOURCE and DATA_PIPE bases, every call is recorded, and the test
// scripts what a real kind would decide (open errors, state, speed, capability, connect type,
// closes that come back into the connect manager). Engine thread, or a test's own thread.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/data_pipe.h"

namespace lumeo_test {

enum : uint32 {
  FAKE_KIND_HTTP = 1,
  FAKE_KIND_FTP = 2,
  FAKE_KIND_PEER = 4,
  FAKE_KIND_ALL = 7,
};

struct FakeRes {
  RESOURCE base;
  std::string url;  // a server's URL, or a peer's id
  std::string ref_url;
  std::string cookie;
  BOOL origin = FALSE;
  BOOL quarn = FALSE;
  BOOL support_range = TRUE;
  std::string file_name;
  const uint8 *gcid = nullptr;
  uint64 file_size = 0;
  uint8 capability = 0;
  uint32 ip = 0;
  uint16 tcp_port = 0;
  uint16 udp_port = 0;
  uint8 from = 0;
};

struct FakePipe {
  DATA_PIPE base;
  uint32 speed = 0;  // what the kind's speed refresh reports
  uint64 credit = 0;  // serving: bytes it may still deliver
  BOOL asked = FALSE;  // serving: told the task its ranges are done
};

class FakePipeKind {
 public:
  // Points the chosen kinds' entries of g_engine_links at this double (after a reset of it).
  static FakePipeKind &install(uint32 kinds);
  static FakePipeKind &get();

  std::vector<std::string> calls;  // "res_create <url>", "pipe_open <url>", "pipe_close <url>", ...
  std::map<std::string, int32> open_error;    // by URL or peer id: the open answers this
  std::map<std::string, int32> create_error;  // resource create answers this
  std::set<std::string> pipe_create_refused;  // pipe create answers NOT_SUPPORTED
  uint32 connect_type = 3;                    // what every capability calls for
  std::map<std::string, uint32> peer_hash;    // by peer id: a hash chosen by the test
  std::function<void(DATA_PIPE *)> on_close;  // runs inside the kind's close, before the free
  std::function<void(DATA_PIPE *)> on_open;   // runs after a successful open

  std::vector<FakePipe *> pipes;  // open, in creation order
  std::vector<FakeRes *> resources;

  static FakeRes *res(RESOURCE *r) { return reinterpret_cast<FakeRes *>(r); }
  static FakePipe *pipe(DATA_PIPE *p) { return reinterpret_cast<FakePipe *>(p); }
  FakeRes *find_res(const std::string &url_or_id) const;
  std::vector<FakePipe *> pipes_of(const std::string &url_or_id) const;
  uint32 count(const std::string &call_prefix) const;
  // Every open pipe of the resource to this state (and transfer stamp when downloading).
  void set_state(const std::string &url_or_id, uint32 state, uint32 speed = 0);

  // Serving mode, on the engine loop: pipes opened from now on connect at the next serve tick,
  // ask their task for ranges and deliver the ranges handed to them from `bytes` (the file, or a
  // corrupted copy of it) at `rate` bytes per second each, through the pipe interface.
  int32 serve(std::string bytes, uint32 rate);
  void stop_serving();
  std::string serving_bytes;
  std::map<std::string, std::string> serving_bytes_of;  // by URL or peer id: what that one serves instead
  uint32 serving_rate = 0;
  uint32 serve_timer = 0;

 private:
  FakePipeKind() = default;
};

}  // namespace lumeo_test
