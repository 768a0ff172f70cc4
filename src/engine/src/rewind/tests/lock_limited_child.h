#pragma once
// Runs the body of a test in a forked child that may lock only a little memory: the child drops
// CAP_IPC_LOCK (root locks past any limit) and sets RLIMIT_MEMLOCK, soft and hard, to the given
// bytes. The body's text comes back through a pipe, so the parent's gtest asserts on it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "rewind/rewind_locked.h"

namespace test {

struct child_result_t {
  int exit_code = -1;  // 0 when the body returned; 128 + signal when the child was killed
  std::string text;    // what the body returned, or why the child could not run it
};

child_result_t run_lock_limited(std::size_t limit_bytes, const std::function<std::string()>& body);

// The same limits for a program started afresh (soft and hard given apart); its standard
// output comes back as the text.
child_result_t run_program_lock_limited(std::size_t soft_bytes, std::size_t hard_bytes,
                                        const std::vector<std::string>& argv);

// The process's VmLck from /proc/self/status, in bytes; -1 when it can't be read.
long long vm_locked_bytes();

// Locks page after page until the limit refuses one: what the process may still lock, held
// until the pages go.
std::vector<rewind_track::secure_buffer_t> hold_lockable_pages();

}  // namespace test
