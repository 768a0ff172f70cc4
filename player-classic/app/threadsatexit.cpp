#include "threadsatexit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>

namespace {

// Long enough for a thread's last steps on a loaded machine; a thread that never ends costs
// this once.
constexpr auto k_EndingDeadline = std::chrono::seconds(3);
constexpr auto k_Poll = std::chrono::milliseconds(2);

std::atomic<bool> s_Armed{false};

// GLib's worker and D-Bus threads, which the GIO calls of the toolkit start, live as long as the
// process and wait in poll, where the checker stops them safely. Waiting for them cost every
// run the whole deadline.
bool livesWithTheProcess(const char* task)
{
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    return false;
  }
  char name[32] = {};
  const bool read = std::fgets(name, sizeof name, file) != nullptr;
  std::fclose(file);
  return read && (std::strcmp(name, "gmain\n") == 0 || std::strcmp(name, "gdbus\n") == 0);
}

// The process's threads as the kernel lists them, less those that live as long as it; an ended
// thread leaves the list only once it is fully gone. -1 when the list cannot be read.
int threadCount()
{
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.' && !livesWithTheProcess(entry->d_name)) {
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
