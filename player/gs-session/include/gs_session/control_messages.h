#pragma once
// What the control stream reads of the host's messages and writes of its own: the host's
// requests (rumble, lights, motion, adaptive triggers, HDR), the termination notice and its
// codes, and the payloads of the player's messages. Pure functions over bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "gs_session/control_table.h"
#include "gs_video/wire.h"
#include "kp_types/color.h"

namespace gs_session::control {

// A little-endian reader that yields zeros instead of reading past the end.
class ByteBuffer {
public:
  explicit ByteBuffer(std::span<const std::uint8_t> bytes) : bytes_{bytes} {}
  std::uint8_t get8();
  std::uint16_t get16_le();
  // Ten bytes, or all zero (without advancing) when fewer remain.
  std::array<std::uint8_t, 10> get_bytes10();
  // False (position unchanged) when n bytes do not remain.
  bool advance(std::size_t n);
  std::size_t position() const { return position_; }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Termination codes given to the listener besides the host's raw reason.
namespace termination {
inline constexpr std::int32_t graceful = 0;
inline constexpr std::int32_t no_frame_seen = -102;
inline constexpr std::int32_t protected_content = -103;
inline constexpr std::int32_t frame_conversion = -104;
// Nothing came from the host for the transport's time-out: it stopped answering.
inline constexpr std::int32_t host_stopped_answering = -105;
inline constexpr std::int32_t unexpected = -1;
} // namespace termination

struct Rumble {
  std::uint16_t controller = 0, low_frequency = 0, high_frequency = 0;
};
struct TriggerRumble {
  std::uint16_t controller = 0, left = 0, right = 0;
};
struct MotionEventState {
  std::uint16_t controller = 0, report_rate_hz = 0;
  std::uint8_t motion_type = 0;
};
struct ControllerLed {
  std::uint16_t controller = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
};
struct HdrModeChange {};
struct AdaptiveTriggers {
  std::uint16_t controller = 0;
  std::uint8_t event_flags = 0, left_type = 0, right_type = 0;
  std::array<std::uint8_t, 10> left_effect{}, right_effect{};
};

// A host request, delivered to the listener away from the receive path. The kind is the
// alternative's index: 0 rumble ... 5 adaptive triggers.
struct AsyncCallback {
  std::variant<Rumble, TriggerRumble, MotionEventState, ControllerLed, HdrModeChange,
               AdaptiveTriggers>
      request;

  std::size_t kind() const { return request.index(); }
  // Whether a later request makes this one obsolete (same kind and target).
  bool superseded_by(const AsyncCallback& next) const;
  // message: the plain message, type first. None for a type that is no request.
  static std::optional<AsyncCallback> parse(const MessageTable& table,
                                            std::span<const std::uint8_t> message);
};

struct HdrInfo {
  bool enabled = false;
  std::optional<kp_types::color::HdrMetadata> metadata; // extended hosts only
};
// payload: the bytes after the type.
HdrInfo parse_hdr_info(std::span<const std::uint8_t> payload, bool extended);

struct Termination {
  std::int32_t code = 0;
  std::uint32_t raw_reason = 0;
  bool short_form = false; // a message under 6 bytes: a 16-bit reason
};
Termination termination_code(std::span<const std::uint8_t> message, std::uint32_t last_seen_frame);

struct Received {
  enum class Kind { Nothing, Hdr, Request, Termination, Extension };
  Kind kind = Kind::Nothing;
  std::uint16_t type = 0;
  HdrInfo hdr;                          // Hdr
  std::optional<AsyncCallback> request; // Request, and Hdr (an HDR mode change)
  Termination end;                      // Termination
  std::span<const std::uint8_t> payload; // Extension: the bytes after the type
};
// Sorts one plain message (type first, at least 2 bytes).
Received receive_v1(const MessageTable& table, std::span<const std::uint8_t> message,
                    bool extended, std::uint32_t last_seen_frame);

// The player's payloads.
std::array<std::uint8_t, 32> loss_stats_payload(std::uint32_t last_good_frame);
std::array<std::uint8_t, 24> invalidate_payload(std::uint64_t first, std::uint64_t last);
std::array<std::uint8_t, 8> ltr_ack_payload(std::uint32_t frame);
std::array<std::uint8_t, 21> frame_fec_payload(const gs_video::wire::FrameFecStatus& s);
inline constexpr std::array<std::uint8_t, 8> periodic_ping_payload{4, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::uint16_t periodic_ping_type = 0x0200;
inline constexpr std::uint16_t ltr_ack_type = 0x0350;
inline constexpr std::uint16_t frame_fec_type = 0x5502;

// Over TCP: type, 16-bit length, payload.
std::vector<std::uint8_t> tcp_message(std::uint16_t type, std::span<const std::uint8_t> payload);
// Over reliable UDP in the clear: type, payload.
std::vector<std::uint8_t> plain_message(std::uint16_t type, std::span<const std::uint8_t> payload);

} // namespace gs_session::control
