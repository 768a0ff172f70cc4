#pragma once
// Runs a piece of a test in a forked child that may lock only a little memory: the child drops
// CAP_IPC_LOCK (root locks past any limit) and sets RLIMIT_MEMLOCK, soft and hard, to the given
// bytes. The body's text comes back through a pipe, so the parent's gtest asserts on it.

#include <cstddef>
#include <functional>
#include <string>

namespace test {

struct child_result_t {
  int exit_code = -1;  // 0 when the body returned; 128 + signal when the child was killed
  std::string text;    // what the body returned, or why the child could not run it
};

child_result_t run_lock_limited(std::size_t limit_bytes, const std::function<std::string()>& body);

// The process's VmLck from /proc/self/status, in bytes; -1 when it can't be read.
long long vm_locked_bytes();

}  // namespace test
