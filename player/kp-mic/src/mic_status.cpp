#include "kp_mic/mic_status.h"

#include <cmath>

namespace kestrove_player::mic {

std::string_view status_text(MicStatus status) {
  switch (status) {
  case MicStatus::live: return "live";
  case MicStatus::muted: return "muted";
  case MicStatus::refused: return "refused";
  case MicStatus::unavailable: return "unavailable";
  case MicStatus::stopped: return "stopped";
  }
  return "stopped";
}

std::optional<Ack> parse_ack(std::span<const std::uint8_t> m) {
  if (m.size() < 13 || m[0] == 0) return std::nullopt;
  Ack a;
  a.highest_seq = static_cast<std::uint16_t>(m[1] | m[2] << 8);
  a.lost_per_second = static_cast<std::uint16_t>(m[3] | m[4] << 8);
  a.jitter_ms = m[5];
  a.host_delay_us = static_cast<std::uint32_t>(m[6]) | static_cast<std::uint32_t>(m[7]) << 8 |
                    static_cast<std::uint32_t>(m[8]) << 16 | static_cast<std::uint32_t>(m[9]) << 24;
  a.flags = m[10];
  a.fec_hint = m[11];
  return a;
}

nlohmann::json status_fields(MicStatus status, const std::optional<Ack>& ack) {
  nlohmann::json f = nlohmann::json::object();
  f["state"] = std::string(status_text(status));
  if (ack) {
    f["virtual_mic"] = (ack->flags & ack_virtual_mic) != 0;
    f["loss_pct"] = ack->fec_hint & 0x7F;
    f["host_delay_ms"] = std::round(ack->host_delay_us / 100.0) / 10.0;
  } else {
    f["virtual_mic"] = nullptr;
    f["loss_pct"] = nullptr;
    f["host_delay_ms"] = nullptr;
  }
  return f;
}

} // namespace kestrove_player::mic
