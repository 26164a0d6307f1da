// Running a command-line tool from a test, and counting this process's open descriptors.
#pragma once

#include <cstdint>

#include <sys/types.h>

#include <string>
#include <vector>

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

// A function of the test binary that runs in a process started afresh from the binary's file,
// where a forked copy cannot serve: fork copies the calling thread alone, and the threads earlier
// cases left behind (the GL driver's pool stays with its display for the process's life) are
// missing in the copy while their state is not. The role writes what it has to say to out_fd;
// its return value is the process's exit status. arg is text, as it crosses exec.
using ChildRole = int (*)(int out_fd, const char *arg);

// Registers a role at static initialisation; the shared main runs it in place of the tests when
// the binary is started as the role.
struct ChildRoleEntry {
  ChildRoleEntry(const char *name, ChildRole role);
};

// Starts the named role with the entries of env ("NAME=value") added to the environment; *read_fd
// is the reading end (close-on-exec) of the role's out_fd. The child's pid, or -1 (*read_fd -1).
pid_t spawn_child_role(const char *name, const std::string &arg, const std::vector<std::string> &env,
                       int *read_fd);
// Runs the named role to its end and gives what it wrote; "<child failed>" when it could not run
// or did not exit with status 0.
std::string run_child_role(const char *name, const std::string &arg);
// The shared main's step: when argv names a role, runs it and leaves the process with _exit (as
// run_in_child does, so that libraries keeping memory until exit stay out of the leak check);
// otherwise returns.
void run_requested_child_role(int argc, char **argv);

// fork() once no thread but the caller runs in this process. A thread still running (a detached
// writer the code under test started) may hold the sanitizer allocator's lock at the fork, and the
// child would wait on that lock for good. A thread that never ends fails the test after a minute.
pid_t fork_alone();

// Moves this process into a network namespace of its own with its loopback up, so that tests
// bound to fixed ports do not meet another test run's servers. False where namespaces are not
// allowed (no privilege): the process stays on the machine's network; false too in a child role,
// which stays in its parent's namespace.
bool enter_private_network();

// A UDP socket bound to 127.0.0.1 on a port the system picks (*port), with at least rcvbuf bytes
// of receive buffer asked for; -1 when it cannot be made.
int loopback_udp_socket(int rcvbuf, uint16_t *port);

// Entries of /proc/self/fd (the listing's own descriptor not counted).
int open_descriptor_count();
// Threads of this process (entries of /proc/self/task).
int thread_count();

}  // namespace lumeo_test
