// Gamepad output reports come from whatever software on the host writes to a virtual pad;
// input states come from remote players. Both must decode or pack without fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "ovk/profiles.h"
#include "ovk/reports.h"

namespace {

const std::vector<ovk::DeviceProfile>& all_profiles() {
  static const std::vector<ovk::DeviceProfile> list = [] {
    auto l = ovk::profiles::built_in_gamepad_profiles();
    l.push_back(ovk::profiles::dualshock4_usb());
    l.push_back(ovk::profiles::dualsense_usb());
    return l;
  }();
  return list;
}

float take_float(std::span<const std::uint8_t>& in) {
  float v = 0.0f;
  if (in.size() >= sizeof v) {
    std::memcpy(&v, in.data(), sizeof v);
    in = in.subspan(sizeof v);
  }
  return v;
}

ovk::GamepadState state_from(std::span<const std::uint8_t> in) {
  ovk::GamepadState s;
  std::uint32_t buttons = 0;
  if (in.size() >= 4) {
    std::memcpy(&buttons, in.data(), 4);
    in = in.subspan(4);
  }
  for (unsigned b = 0; b < 17; ++b) {
    s.buttons.set(static_cast<ovk::GamepadButton>(b), (buttons >> b) & 1u);
  }
  s.left_stick = {take_float(in), take_float(in)};
  s.right_stick = {take_float(in), take_float(in)};
  s.left_trigger = take_float(in);
  s.right_trigger = take_float(in);
  if (buttons & (1u << 20)) {
    s.acceleration = ovk::Vector3{take_float(in), take_float(in), take_float(in)};
  }
  if (buttons & (1u << 21)) {
    s.gyroscope = ovk::Vector3{take_float(in), take_float(in), take_float(in)};
  }
  if (buttons & (1u << 22)) {
    s.battery = ovk::GamepadBattery{static_cast<std::uint8_t>(buttons >> 24),
                                    static_cast<std::uint8_t>(buttons >> 16)};
  }
  for (auto& c : s.touchpad) {
    c = {static_cast<std::uint8_t>(buttons >> 8), (buttons & (1u << 23)) != 0, take_float(in),
         take_float(in)};
  }
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto& profiles = all_profiles();
  const ovk::DeviceProfile& profile = profiles[data[0] % profiles.size()];
  const std::span<const std::uint8_t> report(data + 1, size - 1);

  const auto outputs = ovk::reports::parse_output_reports(profile, report);
  if (outputs.empty()) {
    std::abort();
  }
  for (const auto& o : outputs) {
    if (o.report.size() != report.size() ||
        !std::equal(o.report.begin(), o.report.end(), report.begin())) {
      std::abort();
    }
  }
  for (const auto& o : ovk::detail::macos::xbox_transport_output_reports(profile, report)) {
    if (o.report.size() != report.size()) {
      std::abort();
    }
  }

  const auto packed = ovk::reports::pack_input_report(profile, state_from(report));
  if (packed.size() != profile.input_report_size) {
    std::abort();
  }
  return 0;
}
