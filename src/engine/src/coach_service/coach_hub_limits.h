#pragma once
// The hub's fixed numbers: rates, lifetimes, caps and byte budgets.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace coach::limits {

using namespace std::chrono_literals;

// Each message counts its payload plus this in the receiver's one-second traffic log.
inline constexpr std::uint64_t message_overhead = 72;
inline constexpr auto traffic_window = 999'999'999ns;
// Above this many queued bytes a receiver's ink relays stop, until it drains to the second.
inline constexpr std::size_t choke_bytes = 0x40000;
inline constexpr std::size_t unchoke_bytes = 0x20000;
// The session sends no extension message larger than this.
inline constexpr std::size_t message_bytes_max = 512;
inline constexpr std::size_t roster_head = 12;
inline constexpr std::size_t roster_entry_head = 5;

inline constexpr std::uint8_t max_id = 254;
inline constexpr std::uint8_t colours = 7;

inline constexpr auto request_spacing = 9'999'999'999ns; // a second request within this is too soon
inline constexpr auto request_life = 60s;
inline constexpr auto departed_life = 119'999'999'999ns;

// Pointers.
inline constexpr auto pointer_life = 2'999'999'999ns; // a candidate's last message at most this old
inline constexpr auto pointer_gone = 3s;
inline constexpr auto idle_after = 1'499'999'999ns; // flagged idle beyond this
inline constexpr auto idle_mark = 1500ms;           // the tick marks idle from this
inline constexpr auto host_settle = 3'016'000'000ns;
inline constexpr auto host_settle_last = 3'015'999'999ns;
inline constexpr std::int64_t flush_us = 16'667;
inline constexpr std::int64_t flush_crowded_us = 33'333;
inline constexpr std::int64_t flush_busy_us = 66'667;
inline constexpr std::int64_t never_flushed_us = 3'600'000'000;
inline constexpr std::size_t crowded_pointers = 5;
inline constexpr std::uint64_t busy_bytes = 16'000;
inline constexpr double move_step = 0.5;

// Strokes and pings.
inline constexpr std::size_t stroke_points_max = 1024;
inline constexpr std::size_t live_strokes_per_owner = 32;
inline constexpr std::size_t rewind_strokes_per_owner = 64;
inline constexpr std::size_t live_points_per_owner = 4096;
inline constexpr std::size_t live_points_max = 16'384;
inline constexpr std::size_t rewind_points_max = 24'576;
inline constexpr std::size_t rewind_strokes_max = 256;
inline constexpr auto fade = 400ms;
inline constexpr auto stroke_timeout = 4'999'999'999ns; // an open stroke older than this closes
inline constexpr auto ping_life = 599'999'999ns;
inline constexpr auto ping_span = 600ms;
inline constexpr auto toast_life = 3s;
inline constexpr auto toast_shown = 2'999'999'999ns;

inline constexpr auto fast_tick = 16ms;
inline constexpr auto slow_tick = 250ms;

} // namespace coach::limits
