#pragma once
// The host's launchable apps from its /applist reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gs_http/error.h"

namespace gs_http {

struct App {
  std::string title;
  std::int32_t id = 0;
  bool hdr_supported = false;      // IsHdrSupported is exactly "1"
  bool app_collector_game = false; // IsAppCollectorGame is exactly "1"; absent means false
  friend bool operator==(const App&, const App&) = default;
};

// The apps in reply order. Malformed XML after some apps keeps those; a second App before
// the previous one has a title and a non-zero id fails with "Invalid applist XML".
Result<std::vector<App>> parse_app_list(std::string_view text);

} // namespace gs_http
