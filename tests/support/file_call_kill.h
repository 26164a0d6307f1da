// Kills a crash test's child at a chosen file call: every write, positional write, flush, space
// reservation, rename and folder flush of the platform counts as one call, and the chosen one dies
// before it is made. Called in the child after fork.
#pragma once

namespace lumeo_test {

// Counts the process's file calls from now on; at > 0 raises SIGKILL at call number at; 0 or
// less only counts.
void kill_at_file_call(long at);

// The calls counted since kill_at_file_call.
long file_calls();

}  // namespace lumeo_test
