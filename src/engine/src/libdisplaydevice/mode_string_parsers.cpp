#include "libdisplaydevice/mode_string_parsers.h"

#include "libdisplaydevice/logging.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace display_device {
namespace {

std::string trim(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) {
    return {};
  }
  const auto end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whole-text match of DIGITS "x" DIGITS.
bool matchResolution(const std::string& text, std::string& width, std::string& height) {
  const auto separator = text.find('x');
  if (separator == std::string::npos) {
    return false;
  }
  width = text.substr(0, separator);
  height = text.substr(separator + 1);
  return allDigits(width) && allDigits(height);
}

// Whole-text match of DIGITS, optionally followed by "." DIGITS.
bool matchRate(const std::string& text, bool allow_decimal, std::string& whole,
               std::string& fraction) {
  const auto point = allow_decimal ? text.find('.') : std::string::npos;
  whole = text.substr(0, point);
  fraction = point == std::string::npos ? std::string{} : text.substr(point + 1);
  return allDigits(whole) && (point == std::string::npos || allDigits(fraction));
}

// Thrown for numbers above the unsigned 32-bit range.
struct out_of_range_t {};

std::uint32_t toU32(const std::string& digits) {
  try {
    const auto value = std::stoull(digits);
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      throw out_of_range_t{};
    }
    return static_cast<std::uint32_t>(value);
  } catch (const std::out_of_range&) {
    throw out_of_range_t{};
  }
}

} // namespace

bool parse_resolution_string(const std::string& input, std::optional<Resolution>& out) {
  const auto text = trim(input);
  std::string width;
  std::string height;
  if (matchResolution(text, width, height)) {
    try {
      out = Resolution{toU32(width), toU32(height)};
      return true;
    } catch (const out_of_range_t&) {
      DD_LOG(error) << "Failed to parse resolution string " << text << " (number out of range).";
    } catch (const std::exception& error) {
      DD_LOG(error) << "Failed to parse resolution string " << text << ":\n" << error.what();
    }
    return false;
  }

  if (text.empty()) {
    out = std::nullopt;
    return true;
  }
  DD_LOG(error) << "Failed to parse resolution string " << text
                << ". It must match a \"1920x1080\" pattern!";
  return false;
}

bool parse_refresh_rate_string(const std::string& input, std::optional<DoubleOrRational>& out,
                               bool allow_decimal) {
  const auto text = trim(input);
  std::string whole;
  std::string fraction;
  if (matchRate(text, allow_decimal, whole, fraction)) {
    try {
      whole.erase(0, whole.find_first_not_of('0'));
      if (whole.empty()) {
        whole = "0";
      }

      fraction.erase(fraction.find_last_not_of('0') + 1);

      Rational rate{};
      if (!fraction.empty()) {
        rate.numerator = toU32(whole + fraction);
        const double denominator = std::pow(10.0, static_cast<double>(fraction.size()));
        // A saturated denominator would give a wrong value, not an approximation.
        if (denominator > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
          throw out_of_range_t{};
        }
        rate.denominator = static_cast<std::uint32_t>(denominator);
      } else {
        rate.numerator = toU32(whole);
        rate.denominator = 1;
      }
      out = rate;
      return true;
    } catch (const out_of_range_t&) {
      DD_LOG(error) << "Failed to parse refresh rate string " << text << " (number out of range).";
    } catch (const std::exception& error) {
      DD_LOG(error) << "Failed to parse refresh rate string " << text << ":\n" << error.what();
    }
    return false;
  }

  if (text.empty()) {
    out = std::nullopt;
    return true;
  }
  DD_LOG(error) << "Failed to parse refresh rate string " << text << ". Must have a pattern of "
                << (allow_decimal ? "\"123\" or \"123.456\"" : "\"123\"") << "!";
  return false;
}

} // namespace display_device
