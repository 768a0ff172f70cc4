#include "threadsatexit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <thread>

namespace {

// Long enough for a thread's last steps on a loaded machine; a thread that never ends costs
// this once.
constexpr auto k_EndingDeadline = std::chrono::seconds(3);
constexpr auto k_Poll = std::chrono::milliseconds(2);

std::atomic<bool> s_Armed{false};

// The process's threads as the kernel lists them; an ended thread leaves the list only once it
// is fully gone. -1 when the list cannot be read.
int threadCount()
{
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') {
      count++;
    }
  }
  closedir(tasks);
  return count;
}

[[maybe_unused]] void waitForOtherThreadsToEnd()
{
  if (!s_Armed.load()) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + k_EndingDeadline;
  while (threadCount() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(k_Poll);
  }
}

} // namespace

void installThreadEndWait()
{
#if defined(__SANITIZE_ADDRESS__)
  std::atexit(waitForOtherThreadsToEnd);
#endif
}

void armThreadEndWait()
{
  s_Armed.store(true);
}
