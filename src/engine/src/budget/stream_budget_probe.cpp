#include "budget/stream_budget_probe.h"

#include <algorithm>

#include "budget/stream_budget_bands.h"
#include "core/byte_order.h"

namespace stream_budget::probe {

namespace {

constexpr int max_rises = 7;
constexpr double rise = 1.6;
constexpr double max_loss = 0.05;
constexpr double min_delivered = 0.8;
constexpr std::int32_t max_delay_rise_us = 15000;
// The probe's filler carries this much more on the wire than its payload.
constexpr double wire_factor = 1.093;

} // namespace

std::vector<int> step_rates(int start_kbps, int goal_kbps) {
  if (goal_kbps <= 0) {
    return {};
  }
  double r = std::max(start_kbps, 1000);
  if (r >= goal_kbps) {
    return {goal_kbps};
  }
  std::vector<int> rates;
  for (int i = 0; i < max_rises && r < goal_kbps; ++i) {
    rates.push_back(round_kbps(r));
    r *= rise;
  }
  rates.push_back(goal_kbps);
  return rates;
}

int packets_in_step(int rate_kbps) {
  return std::max(rate_kbps / 32, 2);
}

std::vector<std::uint8_t> encode_packet(std::uint8_t probe, std::uint8_t step, std::uint16_t index,
                                        std::uint16_t count, std::uint64_t send_time_us,
                                        int rate_kbps) {
  std::vector<std::uint8_t> out(packet_size, 0);
  out[0] = packet_type;
  out[1] = probe;
  out[2] = step;
  byte_order::store_le16(out.data() + 4, index);
  byte_order::store_le16(out.data() + 6, count);
  byte_order::store_le32(out.data() + 8, static_cast<std::uint32_t>(send_time_us));
  byte_order::store_le32(out.data() + 12, static_cast<std::uint32_t>(std::max(rate_kbps, 0)));
  return out;
}

std::vector<std::uint8_t> encode_step_end(std::uint8_t probe, std::uint8_t step,
                                          std::uint16_t count) {
  std::vector<std::uint8_t> out(step_end_size, 0);
  out[0] = step_end_type;
  out[1] = probe;
  out[2] = step;
  byte_order::store_le16(out.data() + 4, count);
  return out;
}

std::optional<report_t> parse_report(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != report_size || bytes[0] != report_type) {
    return std::nullopt;
  }
  report_t r;
  r.probe = bytes[1];
  r.step = bytes[2];
  r.received = byte_order::load_le16(bytes.data() + 4);
  r.span_us = byte_order::load_le32(bytes.data() + 8);
  r.bytes = byte_order::load_le32(bytes.data() + 12);
  r.delay_rise_us = static_cast<std::int32_t>(byte_order::load_le32(bytes.data() + 16));
  return r;
}

verdict_t evaluate(int rate_kbps, int count, const report_t& report) {
  verdict_t v;
  const double received = report.received;
  if (report.received >= 2 && report.span_us != 0) {
    // In doubles and held within int: a page may report any byte count over a span of 1 us.
    v.delivered_kbps =
        round_kbps((received - 1) * report.bytes / received * 8.0 / report.span_us * 1000.0);
  }
  if (count >= 1) {
    // As the share missing, so that 1 of 20 is exactly the 5 % allowed.
    v.loss = std::clamp((count - received) / count, 0.0, 1.0);
    if (v.loss > max_loss) {
      v.congested = true;
      return v;
    }
  }
  v.congested =
      v.delivered_kbps < min_delivered * rate_kbps || report.delay_rise_us > max_delay_rise_us;
  return v;
}

int carried_kbps(int rate_kbps, int delivered_kbps, int start_kbps) {
  if (rate_kbps < 1) {
    return round_kbps(delivered_kbps * wire_factor + start_kbps);
  }
  const double d = std::max(std::min(rate_kbps, delivered_kbps), 0);
  return round_kbps(d * wire_factor + static_cast<double>(start_kbps) * d / rate_kbps);
}

} // namespace stream_budget::probe
