#pragma once
// What the guest lists and status replies say about a guest's stream, health, recent input
// and pointing, and why media is refused to a browser that is not an admitted guest.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "guest/guest_session.h"

namespace guest_session {

// Null without a stream; else thirteen keys in a fixed order.
nlohmann::ordered_json stream_json(const std::optional<stream_info_t>& stream);
// Null without a stream; else loss, dropped frames (always null), encode time and sent rate.
nlohmann::ordered_json health_json(const std::optional<stream_info_t>& stream);
// The kind of input in the last 2 s, or "idle".
std::string_view activity(const guest_t& guest, time_point_t now);
// Milliseconds since the last mouse activity, when that was at most 10 s ago.
std::optional<std::int64_t> pointer_age_ms(const guest_t& guest, time_point_t now);
// "pending" while a pointing request waits, else the answer's name.
std::string_view point_draw_state(const guest_t& guest);
// The text refusing media to that browser, or nothing when it is an admitted guest of the
// invite.
std::optional<std::string_view> media_denial(std::string_view guest_id,
                                             const std::optional<guest_t>& guest,
                                             std::string_view invite_id);

} // namespace guest_session
