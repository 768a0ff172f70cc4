#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mach/mach_host.h"

namespace {

std::vector<processor_cpu_load_info> load_info() {
  natural_t count = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t info_count = 0;
  EXPECT_EQ(
      host_processor_info(mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &count, &info, &info_count),
      KERN_SUCCESS);
  EXPECT_EQ(info_count, count * PROCESSOR_CPU_LOAD_INFO_COUNT);
  const auto* rows = reinterpret_cast<const processor_cpu_load_info*>(info);
  std::vector<processor_cpu_load_info> out(rows, rows + count);
  EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                          info_count * sizeof(integer_t)),
            KERN_SUCCESS);
  return out;
}

TEST(MacsimMachHost, AnswersOneRowPerProcessorThisProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(load_info().size(), static_cast<std::size_t>(CPU_COUNT(&allowed)));

  natural_t count = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t info_count = 0;
  EXPECT_EQ(host_processor_info(mach_host_self(), 99, &count, &info, &info_count),
            KERN_INVALID_ARGUMENT);
  EXPECT_EQ(
      host_processor_info(mach_host_self(), PROCESSOR_CPU_LOAD_INFO, nullptr, &info, &info_count),
      KERN_INVALID_ARGUMENT);
}

// A thread spinning on the last allowed processor: that row's busy ticks climb while its
// idle ticks barely move.
TEST(MacsimMachHost, ABusyProcessorCountsBusyTicksNotIdleOnes) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int last = -1;
  int row = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      last = cpu;
      ++row;
    }
  }
  ASSERT_GE(last, 0);

  std::atomic<bool> stop{false};
  std::atomic<bool> placed{false};
  std::thread spinner{[&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    placed = true;
    volatile unsigned long x = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      x = x + 1;
    }
  }};
  while (!placed) {
    std::this_thread::yield();
  }
  const auto before = load_info().at(static_cast<std::size_t>(row));
  auto busy = [](const processor_cpu_load_info& r) {
    return r.cpu_ticks[CPU_STATE_USER] + r.cpu_ticks[CPU_STATE_SYSTEM] +
           r.cpu_ticks[CPU_STATE_NICE];
  };
  processor_cpu_load_info after{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    after = load_info().at(static_cast<std::size_t>(row));
  } while (busy(after) - busy(before) < 30 && std::chrono::steady_clock::now() < deadline);
  stop = true;
  spinner.join();

  const unsigned busy_ticks = busy(after) - busy(before);
  const unsigned idle_ticks = after.cpu_ticks[CPU_STATE_IDLE] - before.cpu_ticks[CPU_STATE_IDLE];
  EXPECT_GE(busy_ticks, 30u);
  EXPECT_LT(idle_ticks, busy_ticks);
}

} // namespace
