// What a resume record claims and what a resumed download asked nginx for, as byte spans, so a
// test can tell whether data kept before a stop was asked for again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/content_id_ref.h"
#include "support/nginx_server.h"
#include "support/process.h"

namespace lumeo_test {

using Span = std::pair<uint64_t, uint64_t>;  // [first byte, end byte)

// The byte spans a resume record claims, as the python reader sees them.
inline std::vector<Span> claimed(const std::string &record) {
  std::vector<Span> spans;
  if (!std::ifstream(record).good()) return spans;
  std::string out;
  if (run_command("python3 " LUMEO_TEST_SUPPORT_DIR "/zr_record.py --read " + shell_quote(record), &out) != 0) {
    return spans;
  }
  std::istringstream in(out);
  uint64_t a = 0, b = 0;
  while (in >> a >> b) spans.emplace_back(a, b);
  return spans;
}

// A resume record built by the python writer from its JSON description (see zr_record.py); empty
// when the writer fails.
inline std::string resume_record(const std::string &json) {
  std::string hex;
  if (run_command("echo " + shell_quote(json) + " | python3 " LUMEO_TEST_SUPPORT_DIR "/zr_record.py", &hex) != 0) {
    return "";
  }
  return unhex(hex.substr(0, hex.find('\n')));
}

// The first bytes a request's Range asked for: a bounded one whole, an open one (or none) by its
// first unit, as the bytes nginx pushed beyond what the reader took are no asking of its own.
inline bool asked_span(const std::string &range, Span *span) {
  constexpr uint64_t kUnit = 16384;
  if (range.rfind("bytes=", 0) != 0) {
    *span = {0, kUnit};
    return true;
  }
  const std::string bytes = range.substr(6);
  const size_t dash = bytes.find('-');
  if (dash == std::string::npos) return false;
  const uint64_t first = std::stoull(bytes.substr(0, dash));
  const std::string last = bytes.substr(dash + 1);
  *span = {first, last.empty() ? first + kUnit : std::stoull(last) + 1};
  return true;
}
inline bool asked_span(const NginxRequest &r, Span *span) { return asked_span(r.range, span); }

// Whether nginx still holds a connection on its port (listening and time-wait ones aside): until
// it lets the last go, a request of the run may be missing from its log.
inline bool nginx_holds_connections(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    char local[64], st[8];
    if (sscanf(line.c_str(), "%*s %63s %*s %7s", local, st) != 2) continue;
    const char *colon = strchr(local, ':');
    if (colon == nullptr || strtoul(colon + 1, nullptr, 16) != port) continue;
    if (strcmp(st, "0A") != 0 && strcmp(st, "06") != 0) return true;
  }
  return false;
}

}  // namespace lumeo_test
