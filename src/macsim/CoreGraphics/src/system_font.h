#pragma once
// The Mac's system user-interface font as this desktop has it: DejaVu Sans, whose bold face
// stands for the heavier weights of the Mac font's weight axis.

#include <optional>
#include <string>

namespace macsim::cg {

inline constexpr const char* system_font_path = "/System/Library/Fonts/SFNS.ttf";
inline constexpr double system_font_bold_from = 600;

std::optional<std::string> system_font_file(bool bold);

} // namespace macsim::cg
