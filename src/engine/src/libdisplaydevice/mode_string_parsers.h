#pragma once
// Parsers for the resolution and refresh-rate texts of the display options
// ("1920x1080", "59.94").

#include "libdisplaydevice/types.h"

#include <optional>
#include <string>

namespace display_device {

// "WIDTHxHEIGHT" (lower-case x, blanks around allowed). An empty text clears `out` and
// succeeds. Failures are logged and leave `out` alone.
bool parse_resolution_string(const std::string& input, std::optional<Resolution>& out);

// "123" or, with `allow_decimal`, "123.456" as an exact fraction (59.94 is 5994/100). An
// empty text clears `out` and succeeds. Failures are logged and leave `out` alone.
bool parse_refresh_rate_string(const std::string& input, std::optional<DoubleOrRational>& out,
                               bool allow_decimal);

} // namespace display_device
