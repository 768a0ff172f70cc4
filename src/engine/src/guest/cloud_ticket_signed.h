#pragma once
// What the three kinds of cloud ticket share: the structure and signature checks, the
// payload's times and the validity window, and the error texts. Private to cloud_ticket.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "guest/cloud_ticket.h"

namespace cloud_ticket::detail {

inline constexpr std::string_view not_a_ticket = "not a ticket";
inline constexpr std::string_view malformed = "malformed ticket";
inline constexpr std::string_view no_cloud_key = "this computer has no Kestrove Cloud key yet";
inline constexpr std::string_view bad_signature = "bad signature";
inline constexpr std::string_view unsupported_version = "unsupported ticket version";
inline constexpr std::string_view other_computer = "ticket is for another computer";
inline constexpr std::string_view expired = "ticket expired";

inline std::string refusal(std::string_view error) { return std::string{error}; }

// The verifier's answer; a JSON type error it did not foresee is a malformed ticket, never
// an exception for its caller.
template <class T, class F> result_t<T> guarded(F&& verify) {
  try {
    return verify();
  } catch (const nlohmann::json::exception&) {
    return refusal(malformed);
  }
}

// The payload object of a ticket of the prefix's kind whose signature the cloud key
// verifies, or the first check's error text.
result_t<nlohmann::json> signed_payload(std::string_view ticket, std::string_view prefix,
                                        std::string_view cloud_key);

// Whether "v" is the integer 1.
bool version_one(const nlohmann::json& payload);

// A JSON number of seconds since the epoch; nothing for any other value and for a time
// whose microseconds would not fit 64 bits.
std::optional<time_point_t> ticket_time(const nlohmann::json& value);

// A present string member, or nothing.
const std::string* string_member(const nlohmann::json& object, std::string_view key);

struct window_t {
  time_point_t issued_at;
  time_point_t expires_at;
};

// "iat" and "exp"; nothing when either is missing or no time.
std::optional<window_t> window_of(const nlohmann::json& payload);

// Outside the window from 30 s before "iat" (the cloud's clock may run ahead) up to, not
// including, "exp".
bool outside_validity(time_point_t issued_at, time_point_t expires_at,
                      std::chrono::system_clock::time_point now);

// Only a computer that knows its identifier is any ticket's computer.
inline bool is_this_computer(std::string_view ticket_computer, std::string_view computer) {
  return !computer.empty() && ticket_computer == computer;
}

} // namespace cloud_ticket::detail
