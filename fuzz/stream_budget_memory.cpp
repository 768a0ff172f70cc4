// The stream budget memory file as the engine reads it at start: any text gives a memory
// (empty when unreadable), and what is taken writes back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "budget/stream_budget_estimator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  const auto first = stream_budget::read_memory_text(text);
  if (!first.error.empty() && !(first.memory == stream_budget::memory_t{})) {
    __builtin_trap(); // an unreadable file is an empty memory
  }
  const auto written = first.memory.to_json().dump();
  const auto second = stream_budget::read_memory_text(written);
  if (!second.error.empty() || !(second.memory == first.memory) ||
      second.memory.to_json().dump() != written) {
    __builtin_trap();
  }
  // What the estimator derives from it never traps either.
  const stream_budget::estimator_t estimator{stream_budget::settings_t{}, first.memory};
  for (const std::int64_t now : {first.memory.measured_at, first.memory.lower_at,
                                 std::int64_t{1700000000}}) {
    (void)estimator.state(now);
    (void)estimator.budget_kbps(now);
    (void)estimator.reserved_kbps(now);
    (void)estimator.capacity_kbps(now);
  }
  return 0;
}
