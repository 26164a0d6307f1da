// Running a command-line tool from a test, and counting this process's open descriptors.
#pragma once

#include <sys/types.h>

#include <string>

namespace lumeo_test {

// Runs cmd through /bin/sh; its standard output goes to *out when out is given. The exit status,
// or -1 when it could not be run.
int run_command(const std::string &cmd, std::string *out = nullptr);

// Quotes a text for /bin/sh.
std::string shell_quote(const std::string &text);

// Runs fn in a forked child and gives what it returned; the child leaves with _exit(0), so
// libraries that keep memory until exit (SDL's drivers) stay out of the leak check. "<child
// failed>" when the child could not run or did not exit normally.
std::string run_in_child(std::string (*fn)(void *), void *arg);

// fork() once no thread but the caller runs in this process. A thread still running (a detached
// writer the code under test started) may hold the sanitizer allocator's lock at the fork, and the
// child would wait on that lock for good. A thread that never ends fails the test after a minute.
pid_t fork_alone();

// Moves this process into a network namespace of its own with its loopback up, so that tests
// bound to fixed ports do not meet another test run's servers. False where namespaces are not
// allowed (no privilege): the process stays on the machine's network.
bool enter_private_network();

// Entries of /proc/self/fd (the listing's own descriptor not counted).
int open_descriptor_count();
// Threads of this process (entries of /proc/self/task).
int thread_count();

}  // namespace lumeo_test
