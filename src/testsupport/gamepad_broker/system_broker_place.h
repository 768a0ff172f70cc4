#pragma once
// The gamepad broker's fixed place, for tests that stand in for the broker where a real
// engine looks for it, and the matching of the input reports it collects.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// The engine connects to the broker here only, and only when the socket is the superuser's.
inline constexpr const char* system_broker_folder = "/var/run/rudidirudidar";
inline constexpr const char* system_broker_socket = "/var/run/rudidirudidar/broker.sock";

// Why a test cannot stand in at the fixed place (not the superuser, or a broker already
// answers there); empty when it can.
std::string system_broker_unavailable();

// Makes the folder ready and clears an old socket; takes the socket away at the end. The
// folder stays: another test's engine may hold a private mount on it.
class system_broker_place_t {
public:
  system_broker_place_t();
  ~system_broker_place_t();
  system_broker_place_t(const system_broker_place_t&) = delete;
  system_broker_place_t& operator=(const system_broker_place_t&) = delete;
};

// Whether one of the reports starts with `pattern`: hex digits, ".." for a byte that may hold
// anything (a sequence number), spaces ignored.
bool has_report(const std::vector<std::vector<std::uint8_t>>& reports, std::string_view pattern);

// Whether the newest report of the kind `id` (its first byte) starts with `pattern`: where a
// report is let go, after reports that pressed something.
bool newest_report_is(const std::vector<std::vector<std::uint8_t>>& reports, std::uint8_t id,
                      std::string_view pattern);

// The newest report in hex, for failure messages.
std::string last_report(const std::vector<std::vector<std::uint8_t>>& reports);

} // namespace test
