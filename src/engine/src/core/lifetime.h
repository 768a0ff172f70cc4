#pragma once
// The lifetime requests other modules use to stop or restart the engine, and the saved
// command line a restart re-executes.

#include <atomic>

namespace lifetime {
extern char** argv;
extern std::atomic_int desired_exit_code;

// Stores code (the first non-zero request wins) and delivers SIGINT to the process.
// With async false it never returns.
void exit_brindlow(int code, bool async);

// Ends the process at once.
[[noreturn]] void debug_trap();

char** get_argv();
} // namespace lifetime
