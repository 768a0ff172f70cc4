#pragma once
// Helpers of the platform layer that only the platform layer itself uses.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/common.h"

namespace platf {

// The pacing timer: plain thread sleep, always usable.
class macos_high_precision_timer : public high_precision_timer {
public:
  void sleep_for(const std::chrono::nanoseconds& duration) override;
  operator bool() override;
};

// The command line that opens url with the desktop's open tool: the tool, a blank and the
// URL in double quotes.
std::string open_url_command(const std::string& url);

} // namespace platf
