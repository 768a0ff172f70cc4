#include <algorithm>
#include <array>
#include <cmath>

#include "ovk/detail/crc32.h"
#include "ovk/reports.h"

namespace ovk::reports {
namespace {

using Outputs = std::vector<GamepadOutput>;
using Report = std::span<const std::uint8_t>;

// Rumble amplitude of each Switch HD-rumble amplitude index.
constexpr std::array<std::uint16_t, 101> switch_amplitudes = {
    0,     514,   775,   921,   1096,  1303,  1550,  1843,  2192,  2606,  3100,  3686,  4383,
    5213,  6199,  7372,  7698,  8039,  8395,  8767,  9155,  9560,  9984,  10426, 10887, 11369,
    11873, 12398, 12947, 13520, 14119, 14744, 15067, 15397, 15734, 16079, 16431, 16790, 17158,
    17534, 17918, 18310, 18711, 19121, 19540, 19967, 20405, 20851, 21308, 21775, 22251, 22739,
    23236, 23745, 24265, 24797, 25340, 25894, 26462, 27041, 27633, 28238, 28856, 29488, 30134,
    30794, 31468, 32157, 32861, 33581, 34316, 35068, 35836, 36620, 37422, 38242, 39079, 39935,
    40809, 41703, 42616, 43549, 44503, 45477, 46473, 47491, 48531, 49593, 50679, 51789, 52923,
    54082, 55266, 56476, 57713, 58977, 60268, 61588, 62936, 64315, 65535};

GamepadOutput make(GamepadOutputKind kind, Report report) {
  GamepadOutput out;
  out.kind = kind;
  out.report.assign(report.begin(), report.end());
  return out;
}

GamepadOutput rumble(Report report, std::uint16_t strong, std::uint16_t weak) {
  GamepadOutput out = make(GamepadOutputKind::rumble, report);
  out.strong = strong;
  out.weak = weak;
  return out;
}

GamepadOutput light(Report report, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  GamepadOutput out = make(GamepadOutputKind::light, report);
  out.red = r;
  out.green = g;
  out.blue = b;
  return out;
}

// A PlayStation motor byte widened to 16 bits: round(v / 255 * 65535) is exactly v * 257.
std::uint16_t widen(std::uint8_t v) {
  return static_cast<std::uint16_t>(v * 257u);
}

// Bluetooth output reports end in the CRC of 0xA2 and the rest of the report.
bool bluetooth_check_passes(Report report) {
  if (report.size() < 4) {
    return false;
  }
  const std::size_t body = report.size() - 4;
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) {
    stored |= static_cast<std::uint32_t>(report[body + i]) << (8 * i);
  }
  return detail::bluetooth_report_crc(0xA2, report.first(body)) == stored;
}

Outputs parse_dualshock4(Report r) {
  if (r.size() < 32) {
    return {};
  }
  std::size_t idx = 0;
  if (r[0] == 0x05) {
    idx = 1;
  } else {
    if (r.size() < 78 || r[0] != 0x11) {
      return {};
    }
    if ((r[1] & 0x40) != 0 && !bluetooth_check_passes(r)) {
      return {};
    }
    idx = 3;
  }
  Outputs outs;
  const std::uint8_t f = r[idx];
  if (f & 0x01) {
    outs.push_back(rumble(r, widen(r[idx + 4]), widen(r[idx + 3])));
  } else if (f == 0 && r[idx + 1] == 0) {
    outs.push_back(rumble(r, 0, 0));
    return outs;
  }
  if (f & 0x02) {
    outs.push_back(light(r, r[idx + 5], r[idx + 6], r[idx + 7]));
  }
  return outs;
}

Outputs parse_dualsense(Report r) {
  if (r.size() <= 47) {
    return {};
  }
  std::size_t b = 0;
  if (r[0] == 0x02) {
    b = 1;
  } else {
    if (r[0] != 0x31 || r.size() <= 48) {
      return {};
    }
    if (r.size() >= 78 && !bluetooth_check_passes(r)) {
      return {};
    }
    if (r[1] & 0x02) {
      b = 2;
    } else {
      b = 3;
      if (r.size() < 50) {
        return {};
      }
    }
  }
  const std::uint8_t flags0 = r[b];
  const std::uint8_t flags1 = r[b + 1];
  const std::uint8_t flags2 = r[b + 38];
  Outputs outs;
  if ((flags0 & 0x01) || (flags2 & 0x04)) {
    outs.push_back(rumble(r, widen(r[b + 3]), widen(r[b + 2])));
  } else if (flags0 == 0 && flags1 == 0 && flags2 == 0) {
    outs.push_back(rumble(r, 0, 0));
    return outs;
  }
  if (flags1 & 0x04) {
    outs.push_back(light(r, r[b + 44], r[b + 45], r[b + 46]));
  }
  if (flags0 & 0x0C) {
    GamepadOutput out = make(GamepadOutputKind::adaptive_triggers, r);
    out.trigger_effect_flags = static_cast<std::uint8_t>(flags0 & 0x0C);
    out.right_trigger_mode = r[b + 10];
    std::copy_n(r.begin() + static_cast<std::ptrdiff_t>(b + 11), 10,
                out.right_trigger_parameters.begin());
    out.left_trigger_mode = r[b + 21];
    std::copy_n(r.begin() + static_cast<std::ptrdiff_t>(b + 22), 10,
                out.left_trigger_parameters.begin());
    outs.push_back(std::move(out));
  }
  return outs;
}

struct SwitchSide {
  bool valid = false;
  std::uint16_t high = 0;
  std::uint16_t low = 0;
};

SwitchSide switch_side(Report side) {
  SwitchSide s;
  const unsigned low_index = ((side[3] & 0x3Fu) * 2u) + (side[2] / 128u);
  if (side[1] > 201 || side[3] < 64 || side[3] > 114 || low_index > 100) {
    return s;
  }
  s.valid = true;
  s.high = switch_amplitudes[side[1] / 2u];
  s.low = switch_amplitudes[low_index];
  return s;
}

std::uint8_t switch_home_light(std::uint8_t byte12) {
  const unsigned n = byte12 >> 4;
  if (byte12 < 16) {
    return 0;
  }
  if (byte12 <= 111) {
    return static_cast<std::uint8_t>(std::lround(n * 25.5));
  }
  if (n == 15) {
    return 255;
  }
  return static_cast<std::uint8_t>(std::lround(std::pow((n - 0.5) / 15.0, 0.46948355) * 255.0));
}

Outputs parse_switch_pro(Report r) {
  if (r.size() < 10 || (r[0] != 0x10 && r[0] != 0x01)) {
    return {};
  }
  Outputs outs;
  const SwitchSide left = switch_side(r.subspan(2, 4));
  const SwitchSide right = switch_side(r.subspan(6, 4));
  if (left.valid && right.valid) {
    outs.push_back(rumble(r, std::max(left.low, right.low), std::max(left.high, right.high)));
  }
  if (r.size() >= 12 && r[0] == 0x01 && r[10] == 0x30) {
    GamepadOutput out = make(GamepadOutputKind::player_lights, r);
    for (unsigned bit = 0; bit < 8; ++bit) {
      out.player_lights[bit] = (r[11] >> bit) & 1u;
    }
    outs.push_back(std::move(out));
  }
  if (r.size() >= 15 && r[0] == 0x01 && r[10] == 0x38) {
    const std::uint8_t v = switch_home_light(r[12]);
    outs.push_back(light(r, v, v, v));
  }
  return outs;
}

// The body of a Physical Interface rumble report: enable flags, left and right trigger,
// strong and weak magnitudes (0 to 100), duration.
Outputs parse_rumble_body(Report whole, Report body) {
  for (std::size_t i = 1; i <= 4; ++i) {
    if (body[i] > 100) {
      return {};
    }
  }
  const std::uint8_t flags = body[0];
  const bool running = body[5] != 0;
  auto scale = [&](std::size_t i, std::uint8_t flag) -> std::uint16_t {
    if (!running || (flags & flag) == 0) {
      return 0;
    }
    return static_cast<std::uint16_t>((body[i] * 13107u + 10u) / 20u);
  };
  Outputs outs;
  outs.push_back(rumble(whole, scale(3, 0x02), scale(4, 0x01)));
  GamepadOutput triggers = make(GamepadOutputKind::trigger_rumble, whole);
  triggers.left_trigger = scale(1, 0x08);
  triggers.right_trigger = scale(2, 0x04);
  outs.push_back(std::move(triggers));
  return outs;
}

Outputs parse_xbox(Report r) {
  if (r.size() == 8) {
    return parse_rumble_body(r, r);
  }
  if (r.size() > 8 && (r[0] == 3 || r[0] == 0)) {
    return parse_rumble_body(r, r.subspan(1));
  }
  return {};
}

Outputs parse_generic(const DeviceProfile& profile, Report r) {
  if (r.size() < 9 || r[0] != profile.input_report_id) {
    return {};
  }
  return parse_rumble_body(r, r.subspan(1));
}

Outputs parse_xbox_360(const DeviceProfile& profile, Report r) {
  if (!profile.rumble || profile.output_report_size <= 4 || r.size() < profile.output_report_size ||
      r[0] != profile.input_report_id) {
    return {};
  }
  const auto strong = static_cast<std::uint16_t>(r[1] | (r[2] << 8));
  const auto weak = static_cast<std::uint16_t>(r[3] | (r[4] << 8));
  return {rumble(r, strong, weak)};
}

} // namespace

std::vector<GamepadOutput> parse_output_reports(const DeviceProfile& profile,
                                                std::span<const std::uint8_t> report) {
  Outputs outs;
  switch (profile.gamepad_kind) {
  case GamepadProfileKind::dualshock4:
    outs = parse_dualshock4(report);
    break;
  case GamepadProfileKind::dualsense:
    outs = parse_dualsense(report);
    break;
  case GamepadProfileKind::switch_pro:
    outs = parse_switch_pro(report);
    break;
  case GamepadProfileKind::xbox_one:
  case GamepadProfileKind::xbox_series:
    outs = parse_xbox(report);
    break;
  case GamepadProfileKind::generic:
    outs = parse_generic(profile, report);
    break;
  case GamepadProfileKind::xbox_360:
    outs = parse_xbox_360(profile, report);
    break;
  }
  if (outs.empty()) {
    outs.push_back(make(GamepadOutputKind::raw, report));
  }
  return outs;
}

GamepadOutput parse_output_report(const DeviceProfile& profile,
                                  std::span<const std::uint8_t> report) {
  return parse_output_reports(profile, report).front();
}

} // namespace ovk::reports

namespace ovk::detail::macos {

std::vector<GamepadOutput> xbox_transport_output_reports(const DeviceProfile& transport_profile,
                                                         std::span<const std::uint8_t> report) {
  const bool gip_family = transport_profile.gamepad_kind == GamepadProfileKind::xbox_one ||
                          transport_profile.gamepad_kind == GamepadProfileKind::xbox_series;
  if (!gip_family || report.size() <= 12 || report[0] != 9 || report[3] != 9) {
    return reports::parse_output_reports(transport_profile, report);
  }
  // A GIP rumble packet carried in vendor report 9: its motor bytes are those of report 3.
  std::array<std::uint8_t, 9> rewritten{};
  rewritten[0] = 3;
  std::copy(report.begin() + 5, report.begin() + 13, rewritten.begin() + 1);
  auto outs = reports::parse_output_reports(transport_profile, rewritten);
  for (auto& out : outs) {
    out.report.assign(report.begin(), report.end());
  }
  return outs;
}

} // namespace ovk::detail::macos
