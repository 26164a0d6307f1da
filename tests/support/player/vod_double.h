// The task manager's VOD calls as the network reader sees them: every task serves one local
// file up to an "available" mark the test moves, reports the file's size once a delay passed on
// the engine clock, answers scripted results and records every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumeo_test {

struct VodCall {
  std::string name;
  uint32_t task;
  uint64_t a;  // read: position; resume/stop: 0; create: type; report: first word
  uint64_t b;  // read: length; create: no-disk flag; buffer size and time: the value
  uint32_t c;  // read: time limit; create: file-index count
  std::string text;           // create: URL or content id
  std::vector<uint8_t> data;  // create: user data; report: the record
};

// Forgets calls, scripts and tasks; serves nothing until vod_serve.
void vod_reset();
void vod_serve(const std::string &path);
// Bytes readable from offset 0; all of them by default.
void vod_set_available(uint64_t bytes);
uint64_t vod_available();
// Reads wholly within the file's last bytes are served whatever the mark (the engine fetches
// a range it is asked for: demuxers read tags at the end).
void vod_set_tail(uint64_t bytes);
// The size is reported once this much engine time passed since the task was made or resumed.
void vod_set_size_delay(int64_t us);
// Answers of the next calls, in order; afterwards the calls answer normally.
void vod_script_resume(const std::vector<int32_t> &answers);
void vod_script_create(const std::vector<int32_t> &answers);
void vod_script_read(const std::vector<int32_t> &answers);
// Task information that cannot be read, and the state it reports (4 failed).
void vod_set_info_fails(bool fails);
void vod_set_task_state(uint32_t state);
// The task the URL identity query finds.
void vod_set_known_task(const std::string &url, uint32_t task);
void vod_set_bitrate(uint32_t bits_per_second);
void vod_set_buffer_percent(int32_t percent);
void vod_set_speed(uint32_t bytes_per_second);

std::vector<VodCall> vod_calls();
std::vector<VodCall> vod_calls(const std::string &name);
int32_t vod_count(const std::string &name);
void vod_clear_calls();

// Ids given to created tasks start here.
constexpr uint32_t kVodFirstTask = 100;

}  // namespace lumeo_test
