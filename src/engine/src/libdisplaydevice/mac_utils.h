#pragma once
// Mode comparisons shared by the macOS layers.

#include "libdisplaydevice/types.h"

namespace display_device::mac_utils {

// True for the CoreGraphics success code.
[[nodiscard]] bool isSuccess(int error);

// Rates within 0.9 Hz of each other are the same rate (59.94 and 60 are); a zero
// denominator never matches.
[[nodiscard]] bool fuzzyCompareRefreshRates(const Rational& lhs, const Rational& rhs);

// Same resolution exactly and fuzzily the same refresh rate.
[[nodiscard]] bool fuzzyCompareModes(const MacDisplayMode& lhs, const MacDisplayMode& rhs);

} // namespace display_device::mac_utils
