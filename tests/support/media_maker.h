// Test clips made with the ffmpeg command: each named clip is made once and kept in a cache
// folder shared by the test processes (keyed by its recipe, so a changed recipe makes it anew).
#pragma once

#include <string>
#include <vector>

namespace lumeo_test {

// Full path of the clip, made on first use; empty (and a test failure message on stderr) when
// ffmpeg could not make it.
std::string media_clip(const std::string &name);

// Names of every clip the maker knows.
std::vector<std::string> media_clip_names();

// Runs ffmpeg (or ffprobe) with args and gives its standard output; ok false on a non-zero exit.
std::string run_tool(const std::string &tool_and_args, bool *ok = nullptr);

}  // namespace lumeo_test
