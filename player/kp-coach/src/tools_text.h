#pragma once
// The tools bar's own texts, with the host's name filled into "{}".

#include <string>
#include <string_view>

namespace kp_coach::tools::text {

inline constexpr std::string_view dot = " \u00B7 ";
inline constexpr std::string_view marks_off = "Marks are off on {}\u2019s PC";
inline constexpr std::string_view asked_to_draw = "Asked {} to let you point and draw";
inline constexpr std::string_view clips_off = "Clips are off on {}\u2019s PC";
inline constexpr std::string_view no_microphone = "{}\u2019s PC takes no microphone";
inline constexpr std::string_view watching = "You\u2019re watching \u00B7 only {} can give you control";
inline constexpr std::string_view changing_quality = "Changing quality \u00B7 reconnecting";
inline constexpr std::string_view input_on = "{} on";
inline constexpr std::string_view input_off = "{} off \u00B7 nothing reaches {}";
inline constexpr std::string_view leave_drops_clip = "Leave drops your unsaved clip";
inline constexpr std::string_view clip_kept = "Clip kept until you leave \u00B7 in Tools";
inline constexpr std::string_view mic_muted = "Mic muted";
inline constexpr std::string_view mic_on = "Mic on";

// Fills each "{}" in turn; extra placeholders stay empty, extra values are dropped.
inline std::string fill(std::string_view format, std::string_view first, std::string_view second = {}) {
  std::string out;
  std::string_view values[2] = {first, second};
  std::size_t used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      if (used < 2) out += values[used];
      ++used;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

} // namespace kp_coach::tools::text
