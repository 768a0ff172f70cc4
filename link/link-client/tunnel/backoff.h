#pragma once
// The keeper's retry delays: a back-off that doubles from 1 s up to 60 s, drawn each time
// between 0.75 and 1.25 times its base so that many hosts do not retry in step.

#include <chrono>
#include <cstdint>
#include <string>

namespace link_client::tunnel {

using std::chrono::nanoseconds;

inline constexpr std::chrono::seconds FIRST_BACKOFF{1};
inline constexpr std::chrono::seconds MAX_BACKOFF{60};
// A tunnel that lived this long is retried from the first back-off again.
inline constexpr std::chrono::seconds HEALTHY_LIFE{60};
// The server speaks another protocol version: no use asking again soon.
inline constexpr std::chrono::seconds UPDATE_BACKOFF{1800};

// base × (0.75 + 0.5 × b / 255), to the nanosecond (rounded down).
nanoseconds jittered(nanoseconds base, std::uint8_t b);
// One byte from the operating system's random source.
std::uint8_t random_byte();
nanoseconds doubled(nanoseconds backoff);
// Whole milliseconds, rounded down: what the engine's event line carries.
std::uint64_t whole_ms(nanoseconds delay);
// "1.25s": the delay for the log.
std::string delay_text(nanoseconds delay);

} // namespace link_client::tunnel
