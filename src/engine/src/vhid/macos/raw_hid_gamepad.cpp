#include "vhid/macos/raw_hid_gamepad.h"

#include <algorithm>

#include "core/byte_order.h"
#include "core/logging.h"
#include "core/thread_safe.h"
#include "input/input_pad_identity.h"
#include "ovk/reports.h"

namespace platf::raw_hid {

namespace {

constexpr std::size_t max_descriptor = 1024;
constexpr std::size_t max_feature_reports = 8;
constexpr std::size_t feature_entry_size = 100;
constexpr std::size_t max_feature_data = 96;
constexpr std::size_t max_instance_units = 40;

// Hex byte pairs separated by blanks.
std::vector<std::uint8_t> from_hex(std::string_view text) {
  const auto digit = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
    out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
  }
  return out;
}

// Motion calibration: zero gyroscope biases, then +-10000 per gyroscope axis, 500 and 500,
// and +-10000 per accelerometer axis.
constexpr char ds4_calibration[] =
    "02 00 00 00 00 00 00 10 27 f0 d8 10 27 f0 d8 10 27 f0 d8 f4 01 f4 01 10 27 f0 d8 10 27 f0 "
    "d8 10 27 f0 d8 00 00";
constexpr char dualsense_calibration[] =
    "05 00 00 00 00 00 00 10 27 f0 d8 10 27 f0 d8 10 27 f0 d8 f4 01 f4 01 10 27 f0 d8 10 27 f0 "
    "d8 10 27 f0 d8 0b 00 00 00 00 00";
// Firmware information ("Aug  3 2013" "07:01:12" and "Jul  4 2025" "10:10:32").
constexpr char ds4_firmware[] =
    "a3 41 75 67 20 20 33 20 32 30 31 33 00 00 00 00 00 30 37 3a 30 31 3a 31 32 00 00 00 00 00 "
    "00 00 00 00 01 00 31 03 00 00 00 49 00 05 00 00 80 03 00";
constexpr char dualsense_firmware[] =
    "20 4a 75 6c 20 20 34 20 32 30 32 35 31 30 3a 31 30 3a 33 32 03 00 04 00 10 13 00 00 2a 00 "
    "10 01 01 c8 00 00 00 00 00 00 00 00 00 00 30 06 00 00 3c 00 01 00 0a 00 02 00 06 00 00 00 "
    "00 00 00 00";

feature_report_t report(std::vector<std::uint8_t> data) {
  return {data.front(), std::move(data)};
}

} // namespace

std::optional<kind_e> choose_kind(std::string_view option, const gamepad_arrival_t& arrival,
                                  bool motion_as_ds4, bool touchpad_as_ds4) {
  if (option == "ds5") {
    return kind_e::dualsense;
  }
  if (option == "ds4") {
    return kind_e::dualshock4;
  }
  if (option != "auto") {
    return std::nullopt;
  }
  if (arrival.type == 2) {
    return kind_e::dualsense;
  }
  if (arrival.type == 1 || arrival.type == 3) {
    return std::nullopt;
  }
  if ((motion_as_ds4 && (arrival.capabilities & 0x30) != 0) ||
      (touchpad_as_ds4 && (arrival.capabilities & 0x08) != 0)) {
    return kind_e::dualsense;
  }
  return std::nullopt;
}

personality_t make_personality(kind_e kind, std::uint64_t seed) {
  personality_t p;
  p.kind = kind;
  p.mac = seed != 0 ? vpad::mac_address(seed) : vpad::mac_t{0x02, 0, 0, 0, 0, 0x01};
  p.profile =
      kind == kind_e::dualsense ? ovk::profiles::dualsense_usb() : ovk::profiles::dualshock4_usb();
  p.product_name = "Tallowfen " + p.profile.name;
  p.manufacturer = p.profile.manufacturer;
  p.report_descriptor = p.profile.report_descriptor;

  // The pairing report carries the MAC last octet first.
  const auto write_mac = [&](std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < 6; ++i) {
      data[1 + i] = p.mac[5 - i];
    }
  };
  if (kind == kind_e::dualshock4) {
    auto motion = from_hex(ds4_calibration);
    std::vector<std::uint8_t> pairing(16, 0);
    pairing[0] = 0x12;
    write_mac(pairing);
    p.feature_reports = {report(std::move(motion)), report(std::move(pairing)),
                         report(from_hex(ds4_firmware))};
  } else {
    auto motion = from_hex(dualsense_calibration);
    std::vector<std::uint8_t> pairing(20, 0);
    pairing[0] = 0x09;
    write_mac(pairing);
    pairing[7] = 0x08;
    pairing[8] = 0x25;
    pairing[9] = 0x00;
    // A fixed, locally administered address for the paired host.
    const std::uint8_t host[6] = {0x5e, 0x1a, 0x0f, 0x00, 0x00, 0x02};
    std::copy(std::begin(host), std::end(host), pairing.begin() + 10);
    p.feature_reports = {report(std::move(motion)), report(std::move(pairing)),
                         report(from_hex(dualsense_firmware))};
  }
  return p;
}

create_request_t make_create_request(const personality_t& p, std::uint64_t seed) {
  create_request_t r{};
  r[0] = 1;
  byte_order::store_le16(r.data() + 4, p.profile.vendor_id);
  byte_order::store_le16(r.data() + 6, p.profile.product_id);
  byte_order::store_le16(r.data() + 8, p.profile.version);
  const std::size_t descriptor = std::min(p.report_descriptor.size(), max_descriptor);
  byte_order::store_le16(r.data() + 10, static_cast<std::uint16_t>(descriptor));
  const auto container = vpad::container_id(seed);
  std::copy(container.begin(), container.end(), r.begin() + 12);
  const auto instance = vpad::instance_id(seed);
  for (std::size_t i = 0; i < std::min(instance.size(), max_instance_units); ++i) {
    byte_order::store_le16(r.data() + 28 + 2 * i, static_cast<std::uint8_t>(instance[i]));
  }
  byte_order::store_le16(r.data() + 108,
                         static_cast<std::uint16_t>(p.profile.input_report_size & 0xFFFF));
  const std::size_t reports = std::min(p.feature_reports.size(), max_feature_reports);
  byte_order::store_le16(r.data() + 110, static_cast<std::uint16_t>(reports));
  for (std::size_t i = 0; i < reports; ++i) {
    const auto& f = p.feature_reports[i];
    const std::size_t at = 112 + i * feature_entry_size;
    const std::size_t length = std::min(f.data.size(), max_feature_data);
    r[at] = f.id;
    byte_order::store_le16(r.data() + at + 2, static_cast<std::uint16_t>(length));
    std::copy_n(f.data.begin(), length, r.begin() + static_cast<std::ptrdiff_t>(at + 4));
  }
  std::copy_n(p.report_descriptor.begin(), descriptor, r.begin() + 912);
  return r;
}

gamepad_t::gamepad_t(personality_t personality, std::unique_ptr<device_t> device,
                     std::uint8_t controller_number, feedback_queue_t queue)
    : personality_{std::move(personality)}, device_{std::move(device)},
      support_{ovk::gamepad_profile_support(personality_.profile)},
      feedback_queue_{std::move(queue)}, controller_number_{controller_number} {
  if (support_.motion) {
    state_.acceleration = ovk::Vector3{0.0f, 9.80665f, 0.0f};
    state_.gyroscope = ovk::Vector3{0.0f, 0.0f, 0.0f};
  }
  submit();
}

bool gamepad_t::submit() {
  const auto bytes =
      ovk::reports::pack_input_report(personality_.profile, ovk::reports::normalize_state(state_));
  const bool accepted =
      device_ && !bytes.empty() && device_->write_report(bytes.data(), bytes.size());
  if (!accepted) {
    TF_LOG(debug) << "Tallowfen virtual HID device did not accept an input report";
  }
  return accepted;
}

bool gamepad_t::update(const gamepad_state_t& state) {
  auto next = morrowdeck::make_gamepad_state(state, support_);
  next.acceleration = state_.acceleration;
  next.gyroscope = state_.gyroscope;
  next.battery = state_.battery;
  next.touchpad = state_.touchpad;
  state_ = next;
  return submit();
}

bool gamepad_t::touch(const gamepad_touch_t& touch) {
  if (!support_.touchpad) {
    return false;
  }
  const auto before_state = state_;
  const auto before_slots = touch_slots_;
  if (touch.eventType == 7) {
    for (std::size_t i = 0; i < touch_slots_.size(); ++i) {
      touch_slots_[i].reset();
      state_.touchpad[i] = ovk::GamepadTouchContact{static_cast<std::uint8_t>(i), false, 0, 0};
    }
  } else {
    auto found =
        std::find(touch_slots_.begin(), touch_slots_.end(), std::optional{touch.pointerId});
    if (found == touch_slots_.end() && touch.eventType == 1) {
      found = std::find(touch_slots_.begin(), touch_slots_.end(), std::nullopt);
      if (found == touch_slots_.end()) {
        return false; // both fingers in use
      }
      *found = touch.pointerId;
    }
    if (found == touch_slots_.end()) {
      return false;
    }
    const auto index = static_cast<std::size_t>(found - touch_slots_.begin());
    auto& contact = state_.touchpad[index];
    if (touch.eventType == 1 || touch.eventType == 3) {
      contact.id = static_cast<std::uint8_t>(index);
      contact.active = touch.pressure > 0.5f;
      contact.x = std::clamp(touch.x, 0.0f, 1.0f);
      contact.y = std::clamp(touch.y, 0.0f, 1.0f);
    } else if (touch.eventType == 2 || touch.eventType == 4) {
      found->reset();
      contact.active = false;
    }
  }
  if (state_ == before_state && touch_slots_ == before_slots) {
    return false;
  }
  return submit();
}

bool gamepad_t::motion(const gamepad_motion_t& motion) {
  if (!support_.motion) {
    return false;
  }
  const ovk::Vector3 value{motion.x, motion.y, motion.z};
  if (motion.motionType == 1) {
    state_.acceleration = value;
  } else if (motion.motionType == 2) {
    state_.gyroscope = value;
  } else {
    return false;
  }
  return submit();
}

bool gamepad_t::battery(const gamepad_battery_t& battery) {
  if (!support_.battery) {
    return false;
  }
  if (battery.batteryState > 1) {
    state_.battery = ovk::GamepadBattery{morrowdeck::battery_state(battery.batteryState),
                                         std::min<std::uint8_t>(battery.batteryPercentage, 100)};
  } else {
    state_.battery.reset();
  }
  return submit();
}

bool gamepad_t::neutral() {
  state_.buttons.clear();
  state_.left_stick = {};
  state_.right_stick = {};
  state_.left_trigger = 0.0f;
  state_.right_trigger = 0.0f;
  for (std::size_t i = 0; i < touch_slots_.size(); ++i) {
    touch_slots_[i].reset();
    state_.touchpad[i].active = false;
  }
  if (state_.gyroscope) {
    state_.gyroscope = ovk::Vector3{0.0f, 0.0f, 0.0f};
  }
  return submit();
}

void gamepad_t::rebind(std::uint8_t controller_number, feedback_queue_t queue) {
  {
    std::lock_guard lock(lock_);
    controller_number_ = controller_number;
    feedback_queue_ = std::move(queue);
    filter_.reset();
  }
  request_motion();
}

void gamepad_t::request_motion() {
  if (!support_.motion) {
    return;
  }
  std::lock_guard lock(lock_);
  if (!feedback_queue_) {
    return;
  }
  for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{2}}) {
    gamepad_feedback_msg_t message;
    message.type = gamepad_feedback_e::motion_event_state;
    message.controllerNumber = controller_number_;
    message.data.motion_event_state.reportRate = 100;
    message.data.motion_event_state.motionType = type;
    feedback_queue_->raise(message);
  }
}

void gamepad_t::handle_output(const std::uint8_t* bytes, std::size_t length) {
  if (!bytes || length == 0) {
    return;
  }
  const auto outputs = ovk::reports::parse_output_reports(
      personality_.profile, std::span<const std::uint8_t>(bytes, length));
  std::lock_guard lock(lock_);
  if (!feedback_queue_) {
    return;
  }
  for (const auto& output : outputs) {
    if (auto message = filter_.filter(controller_number_, output)) {
      feedback_queue_->raise(*message);
    }
  }
}

} // namespace platf::raw_hid
