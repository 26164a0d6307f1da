// Scenarios run on the SDL display under its offscreen driver, in a child process, on the virtual
// clock: each look moves the clock and runs a display pass, so animations are read step by step.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "host/core/host_loop.h"
#include "host/ui/window/host_backend.h"
#include "host/ui/host_screen_fixture.h"
#include "support/process.h"
#include "support/virtual_clock.h"

namespace lumeo_test {

// Moves the virtual clock on by ms and runs a pass of the SDL display.
using Look = std::function<void(uint32 ms)>;
// A scenario on the screen under SDL: a line per look.
using Scenario = std::function<std::string(Screen &s, const Look &look)>;

// The scenario (a Scenario *) in a child process under the offscreen SDL driver: its lines, or
// "skip".
inline std::string under_sdl(void *scenario) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);  // no GL driver, which keeps allocations past exit
  VirtualClock clock;
  if (host_loop_init() != SUCCESS) return "no loop";
  std::string out;
  {
    Screen s(1);
    if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) return "skip";
    const Look look = [&](uint32 ms) {
      clock.advance(ms);
      host_backend_pump();
    };
    out = (*static_cast<const Scenario *>(scenario))(s, look);
    host_backend_stop();
  }
  host_loop_uninit();
  return out;
}

// Whether the SDL display starts on the offscreen driver here.
inline bool sdl_offscreen() {
  Scenario none = [](Screen &, const Look &) { return std::string("ok"); };
  return run_in_child(under_sdl, &none) == "ok";
}

// Looks after each step's time and writes its line.
template <typename Line>
void looks(const Look &look, const Line &line, std::initializer_list<std::pair<uint32, const char *>> steps) {
  for (const auto &[ms, what] : steps) {
    look(ms);
    line(what);
  }
}

// The scenario's lines under SDL are the wanted ones; skipped where SDL has no offscreen driver.
inline void expect_under_sdl(Scenario scenario, const std::string &want) {
  if (!sdl_offscreen()) GTEST_SKIP() << "no SDL offscreen video driver";
  EXPECT_EQ(want, run_in_child(under_sdl, &scenario));
}

}  // namespace lumeo_test
