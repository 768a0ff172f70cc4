// What outside parties give the budget: the memory file as the engine reads it at start (any
// text gives a memory, empty when unreadable, and what is taken writes back to a text that
// reads the same), a page's probe report and a player's FEC loss report.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_loss.h"
#include "budget/stream_budget_probe.h"

namespace {

void memory_file(std::string_view text) {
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
  for (const std::int64_t now :
       {first.memory.measured_at, first.memory.lower_at, std::int64_t{1700000000}}) {
    (void)estimator.state(now);
    (void)estimator.budget_kbps(now);
    (void)estimator.reserved_kbps(now);
    (void)estimator.capacity_kbps(now);
  }
}

void probe_report(std::span<const std::uint8_t> bytes) {
  namespace probe = stream_budget::probe;
  const auto report = probe::parse_report(bytes);
  if (report.has_value() != (bytes.size() == probe::report_size && bytes[0] == 0x1A)) {
    __builtin_trap();
  }
  if (!report) {
    return;
  }
  // Any report against any step: the delivered rate never overflows.
  for (const int rate : {0, 1, 300, 20000, INT32_MAX, -1}) {
    const auto v = probe::evaluate(rate, probe::packets_in_step(rate), *report);
    if (v.loss < 0.0 || v.loss > 1.0 || v.delivered_kbps < 0) {
      __builtin_trap();
    }
    (void)probe::carried_kbps(rate, v.delivered_kbps, report->delay_rise_us);
  }
}

void fec_loss(std::span<const std::uint8_t> bytes) {
  const auto lost = stream_budget::frame_fec_lost_data_packets(bytes);
  if (lost.has_value() != (bytes.size() > 20) || (lost && (*lost < 0 || *lost > 65535))) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes{data, size};
  memory_file({reinterpret_cast<const char*>(data), size});
  probe_report(bytes);
  fec_loss(bytes);
  return 0;
}
