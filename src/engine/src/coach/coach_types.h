#pragma once
// The coach's plain records that the service's callers and the hub share: the mode, the
// settings, who a participant is, the person record the local API prints and the window
// the host shares. Header only, so the low folders that call the coach can name them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace coach {

inline constexpr std::uint8_t HOST_ID = 0;

enum class mode_e : std::uint8_t { off = 0, point = 1, draw = 2 };

inline const char* to_string(mode_e mode) {
  switch (mode) {
  case mode_e::off:
    return "off";
  case mode_e::point:
    return "point";
  case mode_e::draw:
    return "draw";
  }
  return "draw";
}

// Exact words only; anything else is no mode.
inline std::optional<mode_e> mode_from_string(std::string_view text) {
  if (text == "off") {
    return mode_e::off;
  }
  if (text == "point") {
    return mode_e::point;
  }
  if (text == "draw") {
    return mode_e::draw;
  }
  return std::nullopt;
}

// The hold times a receiver can be told (the roster carries them in 100 ms units).
inline bool valid_hold(unsigned ms) {
  return ms == 0 || ms == 2000 || ms == 4000 || ms == 8000;
}

struct settings_t {
  mode_e mode = mode_e::draw;
  bool host_screen = true;
  std::uint32_t ink_hold_ms = 4000; // 0 keeps marks until cleared
  bool operator==(const settings_t&) const = default;
};

struct identity_t {
  std::string key;       // "player:…", "browser:…"; the host's is "host"
  std::string name;      // display name
  std::uint8_t role = 0; // 0 host, 1 owner, 2 friend, 3 guest: passed on in rosters
  bool allowed = false;  // the owner lets it point and draw
  bool capable = false;  // its client speaks the coach messages
  bool operator==(const identity_t&) const = default;
};

// What the local API shows of one participant.
struct person_t {
  std::uint8_t id = 0;
  std::uint8_t colour = 0;
  bool sees = false;
  bool asks_draw = false;
  std::uint64_t dropped_rate = 0;
  std::uint64_t dropped_malformed = 0;
  std::uint64_t dropped_rights = 0;
};

// The window the host shares with guests, as the service reports it.
struct shared_source_t {
  std::uint64_t window = 0; // 0: no single window is shared
  double x = 0.0;           // its desktop origin, when has_origin
  double y = 0.0;
  bool has_origin = false;
};

} // namespace coach
