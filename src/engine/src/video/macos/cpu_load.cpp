// The processors' load from the Mach host's tick counts, and this process's own time.
#include "video/macos/cpu_load.h"

#include <mach/mach_host.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace platf {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds own_time() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    return 0ns;
  }
  auto of = [](const timeval& t) {
    return std::chrono::seconds{t.tv_sec} + std::chrono::microseconds{t.tv_usec};
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

} // namespace

std::optional<cpu_sample_t> sample_cpu() {
  natural_t count = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t info_count = 0;
  if (host_processor_info(mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &count, &info, &info_count) !=
      KERN_SUCCESS) {
    return std::nullopt;
  }
  cpu_sample_t sample;
  sample.at = std::chrono::steady_clock::now();
  sample.own = own_time();
  const auto* rows = reinterpret_cast<const processor_cpu_load_info*>(info);
  for (natural_t i = 0; i < count; ++i) {
    const auto& t = rows[i].cpu_ticks;
    sample.processors.push_back(
        {t[CPU_STATE_USER] + t[CPU_STATE_SYSTEM] + t[CPU_STATE_NICE], t[CPU_STATE_IDLE]});
  }
  vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                info_count * sizeof(integer_t));
  return sample;
}

std::optional<double> free_cores_between(const cpu_sample_t& earlier, const cpu_sample_t& later) {
  if (earlier.processors.size() != later.processors.size() || earlier.processors.empty() ||
      later.at <= earlier.at) {
    return std::nullopt;
  }
  double idle = 0;
  bool ticked = false;
  for (std::size_t i = 0; i < later.processors.size(); ++i) {
    // Unsigned differences, so a counter that wrapped still reads right.
    const std::uint32_t busy = later.processors[i].busy - earlier.processors[i].busy;
    const std::uint32_t rest = later.processors[i].idle - earlier.processors[i].idle;
    if (busy + rest == 0) {
      continue;
    }
    ticked = true;
    idle += static_cast<double>(rest) / static_cast<double>(busy + rest);
  }
  if (!ticked) {
    return std::nullopt;
  }
  const double wall = std::chrono::duration<double>(later.at - earlier.at).count();
  const double own =
      std::max(0.0, std::chrono::duration<double>(later.own - earlier.own).count() / wall);
  return std::min(idle + own, static_cast<double>(later.processors.size()));
}

std::optional<double> free_cores() {
  static std::mutex mutex;
  static std::optional<cpu_sample_t> last;
  static std::optional<double> answer;
  static std::chrono::steady_clock::time_point answered;
  std::lock_guard lock{mutex};
  const auto now = std::chrono::steady_clock::now();
  if (answer && now - answered < 1s) {
    return answer;
  }
  if (!last || now - last->at > 5s || now - last->at < 100ms) {
    last = sample_cpu();
    if (!last) {
      return std::nullopt;
    }
    // Long enough for every processor's counters to move by a few ticks.
    std::this_thread::sleep_for(200ms);
  }
  auto current = sample_cpu();
  if (!current) {
    return std::nullopt;
  }
  answer = free_cores_between(*last, *current);
  answered = current->at;
  last = std::move(current);
  return answer;
}

int encoder_threads(std::optional<double> free, int most) {
  most = std::max(most, 1);
  if (!free) {
    return most;
  }
  const int whole = static_cast<int>(std::lround(*free)) - 1;
  return std::clamp(whole, 1, most);
}

} // namespace platf
