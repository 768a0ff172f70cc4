#pragma once
// The words of the `virtual_display` and `virtual_display_driver` options, in config so
// that the configuration reader uses them without the display service.

#include <string_view>

#include "config/config.h"

namespace virtual_display {

using mode_e = config::video_t::vdisplay_t::mode_e;
using driver_e = config::video_t::vdisplay_t::driver_e;

// "off", "extend", "private"; any other text is headless.
mode_e mode_from_view(std::string_view text);
// "tallowfen", "sudovda", "mttvdd"; any other text is auto.
driver_e driver_from_view(std::string_view text);

std::string_view to_string(mode_e mode);
std::string_view to_string(driver_e driver);

} // namespace virtual_display
