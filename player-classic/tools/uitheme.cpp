#include "uitheme.h"

namespace Tools {

namespace {

constexpr Ui::Color rgba(std::uint32_t rgb, double alpha) {
  return Ui::Color{rgb, alpha};
}

const Theme k_LightTheme{
    .surface = rgba(0xFFFFFF, 1.0),
    .border = rgba(0xDDDDEF, 1.0),
    .divider = rgba(0x202232, 0.12),
    .onTint = rgba(0x5548A5, 0.12),
    .text = rgba(0x202232, 1.0),
    .textSoft = rgba(0x4D5066, 1.0),
    .accent = rgba(0x5548A5, 1.0),
    .raised = rgba(0xFFFFFF, 1.0),
    .fill = rgba(0xEBEBF5, 1.0),
    .line = rgba(0xDDDDEF, 1.0),
    .title = rgba(0x202232, 1.0),
    .muted = rgba(0x5D6074, 1.0),
    .onAccent = rgba(0xFFFFFF, 1.0),
    .danger = rgba(0xB91C1C, 1.0),
    .leave = rgba(0xB42332, 1.0),
    .onDanger = rgba(0xFFFFFF, 1.0),
    .hover = rgba(0x202232, 0.06),
    .capLine = rgba(0x202232, 0.16),
    .scrim = rgba(0x06060C, 0.3),
    .live = rgba(0x1F9D8C, 1.0),
};

const Theme k_DarkTheme{
    .surface = rgba(0x16151F, 0.94),
    .border = rgba(0xFFFFFF, 0.08),
    .divider = rgba(0xFFFFFF, 0.12),
    .onTint = rgba(0xB7B5FF, 0.18),
    .text = rgba(0xECEBFF, 1.0),
    .textSoft = rgba(0xECEBFF, 0.75),
    .accent = rgba(0xB7B5FF, 1.0),
    .raised = rgba(0x181B2B, 1.0),
    .fill = rgba(0x22263B, 1.0),
    .line = rgba(0x303650, 1.0),
    .title = rgba(0xEEEDF7, 1.0),
    .muted = rgba(0xB4B7C8, 1.0),
    .onAccent = rgba(0x0C0C14, 1.0),
    .danger = rgba(0xF87171, 1.0),
    .leave = rgba(0xFF9B9B, 1.0),
    .onDanger = rgba(0x2A0606, 1.0),
    .hover = rgba(0xFFFFFF, 0.06),
    .capLine = rgba(0xFFFFFF, 0.14),
    .scrim = rgba(0x06060C, 0.45),
    .live = rgba(0x5FD4C4, 1.0),
};

} // namespace

const Theme& theme(bool light) {
  return light ? k_LightTheme : k_DarkTheme;
}

} // namespace Tools
