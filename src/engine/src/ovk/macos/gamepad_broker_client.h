#pragma once
// The client of the gamepad broker: a privileged daemon that owns virtual HID gamepads and
// is reached over a Unix stream socket. One connection carries one gamepad; both directions
// exchange one fixed-size record.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ovk/detail/backend.h"
#include "ovk/gamepad_state.h"
#include "ovk/options.h"
#include "ovk/profiles.h"
#include "ovk/status.h"

namespace ovk::detail {

namespace macos_broker {

inline constexpr std::size_t message_size = 9412;
inline constexpr std::size_t max_report = 1024;
inline constexpr std::size_t max_descriptor = 8192;
inline constexpr std::size_t text_field = 128;
inline constexpr std::size_t response_text_field = 256;

enum class MessageKind : std::uint32_t {
  create_gamepad = 5,
  input_report = 6,
  close = 7,
  output_report = 8,
  response = 9,
};

namespace offset {
inline constexpr std::size_t version = 0;
inline constexpr std::size_t kind = 4;
inline constexpr std::size_t status = 8;
inline constexpr std::size_t report_length = 12;
inline constexpr std::size_t family = 16;
inline constexpr std::size_t bus = 20;
inline constexpr std::size_t vendor_id = 24;
inline constexpr std::size_t product_id = 28;
inline constexpr std::size_t version_number = 32;
inline constexpr std::size_t input_report_id = 36;
inline constexpr std::size_t input_report_size = 40;
inline constexpr std::size_t output_report_size = 44;
inline constexpr std::size_t descriptor_length = 48;
inline constexpr std::size_t name = 68;
inline constexpr std::size_t manufacturer = 196;
inline constexpr std::size_t identity = 324;
inline constexpr std::size_t text = 964;
inline constexpr std::size_t payload = 1220;
} // namespace offset

// The one record on the socket, kept as its wire bytes (little-endian), all zero at first
// with the version set.
struct Message {
  std::array<std::uint8_t, message_size> bytes{};

  Message();
  std::uint32_t u32(std::size_t at) const;
  void set_u32(std::size_t at, std::uint32_t value);
  std::uint32_t version() const { return u32(offset::version); }
  std::uint32_t kind() const { return u32(offset::kind); }
  void set_kind(MessageKind kind) { set_u32(offset::kind, static_cast<std::uint32_t>(kind)); }
  // Copies at most size - 1 bytes so the field stays NUL-terminated.
  void set_text(std::size_t at, std::size_t size, const std::string& text);
  // Up to the first NUL or the end of the field.
  std::string text(std::size_t at, std::size_t size) const;
  std::span<const std::uint8_t> payload(std::size_t length) const;
};

// Where the broker listens, and how long a request may take. The socket's folder is the
// parent of the socket path; both must belong to the superuser. Requests are made on the
// engine's one input worker, which every client's input waits behind, so a stalled broker
// may cost it a fraction of a second, never seconds; a local daemon answers in far less.
struct Settings {
  std::string socket_path = "/var/run/rudidirudidar/broker.sock";
  std::chrono::milliseconds send_timeout{250};
  std::chrono::milliseconds create_timeout{1000};
  std::chrono::milliseconds report_timeout{250};
};

// Process-wide; read when a gamepad is created.
void set_settings(Settings settings);
Settings settings();

// A connected socket, or -1 with the error text set.
int connect_to_broker(std::string& error);
bool send_message(int socket, const Message& message);
bool receive_message(int socket, Message& message);
OperationStatus response_status(const Message& message);
// The record of a creation request; the identity must already be decided.
Message create_message(const DeviceProfile& transport_profile, const std::string& identity);

} // namespace macos_broker

namespace macos {
bool uses_xbox_transport(const DeviceProfile& profile);
DeviceProfile xbox_transport_profile(const DeviceProfile& profile);
std::vector<std::uint8_t> xbox_transport_input_report(const GamepadState& state);
std::vector<std::uint8_t>
xbox_bluetooth_transport_input_report(const GamepadState& state,
                                      std::span<const std::uint8_t> packed, bool series);
std::vector<std::uint8_t> xbox_gip_transport_input_report(const GamepadState& state,
                                                          std::span<const std::uint8_t> packed,
                                                          bool series);
} // namespace macos

// The identity sent when the caller gave none: "02:00:" and the low four bytes of the id.
std::string broker_fallback_identity(std::uint64_t device_id);

BackendGamepadCreationResult create_macos_brokered_gamepad(std::uint64_t device_id,
                                                           const CreateGamepadOptions& options);

} // namespace ovk::detail
