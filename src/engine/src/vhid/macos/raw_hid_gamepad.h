#pragma once
// A PlayStation controller presented as a raw HID device: the personality (descriptor,
// identifiers, names, feature reports, MAC address), the fixed-size request that describes
// it to whatever makes raw HID devices, and a gamepad that packs whole input reports and
// turns the host's output reports into feedback. Nothing on this host makes raw HID devices;
// the parts stand ready for a platform that does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovk/gamepad_adapter.h"
#include "ovk/gamepad_state.h"
#include "ovk/profiles.h"
#include "platform/input_interface.h"
#include "vhid/macos/gamepad.h"

namespace platf::raw_hid {

enum class kind_e : std::uint8_t { dualsense = 0, dualshock4 = 1 };

struct feature_report_t {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> data; // begins with the report id itself
};

struct personality_t {
  kind_e kind = kind_e::dualsense;
  ovk::DeviceProfile profile; // header, capability flags and descriptor
  std::string product_name;
  std::string manufacturer;
  std::vector<std::uint8_t> report_descriptor;
  std::vector<feature_report_t> feature_reports;
  std::array<std::uint8_t, 6> mac{}; // first octet first
};

inline constexpr std::size_t create_request_size = 1936;
using create_request_t = std::array<std::uint8_t, create_request_size>;

// The device that takes whole input reports.
class device_t {
public:
  virtual ~device_t() = default;
  virtual bool write_report(const std::uint8_t* bytes, std::size_t length) = 0;
};

std::optional<kind_e> choose_kind(std::string_view option, const gamepad_arrival_t& arrival,
                                  bool motion_as_ds4, bool touchpad_as_ds4);
personality_t make_personality(kind_e kind, std::uint64_t seed);
create_request_t make_create_request(const personality_t& personality, std::uint64_t seed);

class gamepad_t {
public:
  gamepad_t(personality_t personality, std::unique_ptr<device_t> device,
            std::uint8_t controller_number, feedback_queue_t queue);

  bool submit();
  bool update(const gamepad_state_t& state);
  bool touch(const gamepad_touch_t& touch);
  bool motion(const gamepad_motion_t& motion);
  bool battery(const gamepad_battery_t& battery);
  bool neutral();
  void rebind(std::uint8_t controller_number, feedback_queue_t queue);
  void request_motion();
  void handle_output(const std::uint8_t* bytes, std::size_t length);

  const personality_t& personality() const { return personality_; }
  const ovk::GamepadProfileSupport& support() const { return support_; }
  const ovk::GamepadState& state() const { return state_; }

private:
  personality_t personality_;
  std::unique_ptr<device_t> device_;
  ovk::GamepadProfileSupport support_;
  ovk::GamepadState state_;
  std::array<std::optional<std::uint32_t>, 2> touch_slots_;
  std::mutex lock_; // guards the three fields below
  feedback_queue_t feedback_queue_;
  std::uint8_t controller_number_ = 0;
  morrowdeck::feedback_filter_t filter_;
};

} // namespace platf::raw_hid
