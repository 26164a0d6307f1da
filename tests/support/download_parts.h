// A film's parts for download tests: clips of a few MB made by ffmpeg into a folder a server
// serves, and the SHA-256 a downloaded copy is compared by.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace lumeo_test {

// "part1.mp4" .. "part<count>.mp4" in dir, about 1 MB each and each different; their paths, empty
// when ffmpeg failed.
inline std::vector<std::string> make_download_parts(const std::string &dir, int count) {
  std::vector<std::string> out;
  for (int n = 1; n <= count; ++n) {
    const std::string part = dir + "/part" + std::to_string(n) + ".mp4";
    bool ok = false;
    run_tool("ffmpeg -y -v error -f lavfi -i testsrc=d=20:s=640x360 -f lavfi -i sine=d=20:frequency=" +
                 std::to_string(300 * n) + " -c:v libx264 -b:v 1200k -c:a aac '" + part + "'",
             &ok);
    if (!ok) return {};
    out.push_back(part);
  }
  return out;
}

// Hex digest of the file's bytes; "?" when it cannot be read.
inline std::string sha256_of(const std::string &path) {
  std::string out;
  if (!run_shell("sha256sum < '" + path + "' | cut -d' ' -f1", &out) || out.size() < 64) return "?";
  return out.substr(0, 64);
}

// Hex digest of bytes in memory.
inline std::string sha256_of_bytes(const std::string &bytes) {
  TempDir dir;
  return sha256_of(dir.write("bytes", bytes));
}

// The parts served from 127.0.0.1 by a server whose replies stall after their first piece until
// released: a pause or stop taken while they stall always comes before the download's end. With
// free_bytes, the replies first go out freely until that much has been sent, and from then on
// every reply stalls and every new request waits, so a download gets some data and never its end.
struct HeldParts {
  static constexpr size_t kPiece = 64 * 1024;
  Gate gate;
  std::atomic<uint64_t> sent{0};
  HttpTestServer server;
  explicit HeldParts(const std::vector<std::string> &sources, uint64_t free_bytes = 0) {
    for (size_t i = 0; i < sources.size(); ++i) {
      server.put_file("/part" + std::to_string(i + 1) + ".mp4", read_file(sources[i]));
    }
    server.pace_files(kPiece, [this, free_bytes] {
      if (sent.fetch_add(kPiece) + kPiece > free_bytes) gate.wait();
    });
    if (free_bytes != 0) {
      server.set_responder([this, free_bytes](const HttpTestRequest &, HttpTestReply *) {
        if (sent.load() >= free_bytes) gate.wait();
        return false;
      });
    }
    server.start();
  }
  ~HeldParts() { gate.open(); }
  HeldParts(const HeldParts &) = delete;
  HeldParts &operator=(const HeldParts &) = delete;
  bool ok() const { return server.port() != 0; }
  std::string url(int part) const { return server.url("/part" + std::to_string(part) + ".mp4"); }
  void release() { gate.open(); }
};

// The parts served by nginx on 127.0.0.1 from a folder of their own.
struct PartsServer {
  TempDir root;
  std::vector<std::string> sources;
  std::unique_ptr<NginxServer> nginx;
  // False with the reason when a clip or the server could not be made.
  bool start(int count, std::string *error) {
    sources = make_download_parts(root.path(), count);
    if (int(sources.size()) != count) {
      *error = "ffmpeg could not make the parts";
      return false;
    }
    NginxOptions options;
    options.root = root.path();
    nginx = std::make_unique<NginxServer>(options);
    if (!nginx->ok()) *error = nginx->error();
    return nginx->ok();
  }
  std::string url(int part) const { return nginx->url("/part" + std::to_string(part) + ".mp4"); }
  // A second server of the same parts at nginx's limit_rate (for instance "100k").
  std::unique_ptr<NginxServer> throttled(const std::string &rate) const {
    NginxOptions options;
    options.root = root.path();
    options.limit_rate = rate;
    return std::make_unique<NginxServer>(options);
  }
  std::unique_ptr<HeldParts> held() const { return std::make_unique<HeldParts>(sources); }
};

}  // namespace lumeo_test
