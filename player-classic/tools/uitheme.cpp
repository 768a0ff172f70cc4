#include "uitheme.h"

namespace Tools {

namespace {

constexpr Ui::Color c(std::uint32_t rgb, double alpha) {
  return Ui::Color{rgb, alpha};
}

const Theme k_LightTheme{
    .surface = c(0xFFFFFF, 1.0),
    .border = c(0xDDDDEF, 1.0),
    .divider = c(0x202232, 0.12),
    .onTint = c(0x5548A5, 0.12),
    .text = c(0x202232, 1.0),
    .textSoft = c(0x4D5066, 1.0),
    .accent = c(0x5548A5, 1.0),
    .raised = c(0xFFFFFF, 1.0),
    .fill = c(0xEBEBF5, 1.0),
    .line = c(0xDDDDEF, 1.0),
    .title = c(0x202232, 1.0),
    .muted = c(0x5D6074, 1.0),
    .onAccent = c(0xFFFFFF, 1.0),
    .danger = c(0xB91C1C, 1.0),
    .leave = c(0xB42332, 1.0),
    .onDanger = c(0xFFFFFF, 1.0),
    .hover = c(0x202232, 0.06),
    .capLine = c(0x202232, 0.16),
    .scrim = c(0x06060C, 0.3),
    .live = c(0x1F9D8C, 1.0),
};

const Theme k_DarkTheme{
    .surface = c(0x16151F, 0.94),
    .border = c(0xFFFFFF, 0.08),
    .divider = c(0xFFFFFF, 0.12),
    .onTint = c(0xB7B5FF, 0.18),
    .text = c(0xECEBFF, 1.0),
    .textSoft = c(0xECEBFF, 0.75),
    .accent = c(0xB7B5FF, 1.0),
    .raised = c(0x181B2B, 1.0),
    .fill = c(0x22263B, 1.0),
    .line = c(0x303650, 1.0),
    .title = c(0xEEEDF7, 1.0),
    .muted = c(0xB4B7C8, 1.0),
    .onAccent = c(0x0C0C14, 1.0),
    .danger = c(0xF87171, 1.0),
    .leave = c(0xFF9B9B, 1.0),
    .onDanger = c(0x2A0606, 1.0),
    .hover = c(0xFFFFFF, 0.06),
    .capLine = c(0xFFFFFF, 0.14),
    .scrim = c(0x06060C, 0.45),
    .live = c(0x5FD4C4, 1.0),
};

} // namespace

const Theme& theme(bool light) {
  return light ? k_LightTheme : k_DarkTheme;
}

} // namespace Tools
