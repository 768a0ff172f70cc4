#include "libdisplaydevice/mac_utils.h"

#include <cmath>

namespace display_device::mac_utils {

bool isSuccess(int error) {
  return error == 0;
}

bool fuzzyCompareRefreshRates(const Rational& lhs, const Rational& rhs) {
  if (lhs.denominator == 0 || rhs.denominator == 0) {
    return false;
  }
  const double lhs_rate = static_cast<double>(lhs.numerator) / lhs.denominator;
  const double rhs_rate = static_cast<double>(rhs.numerator) / rhs.denominator;
  return std::abs(lhs_rate - rhs_rate) <= 0.9;
}

bool fuzzyCompareModes(const MacDisplayMode& lhs, const MacDisplayMode& rhs) {
  return lhs.resolution.width == rhs.resolution.width &&
         lhs.resolution.height == rhs.resolution.height &&
         fuzzyCompareRefreshRates(lhs.refresh_rate, rhs.refresh_rate);
}

} // namespace display_device::mac_utils
