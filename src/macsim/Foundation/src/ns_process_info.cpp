#include "Foundation/NSProcessInfo.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <tuple>

namespace {
constexpr NSOperatingSystemVersion stand_in_version{14, 0, 0};
constexpr const char* version_variable = "TALLOWFEN_MACSIM_OS_VERSION";
} // namespace

NSProcessInfo& NSProcessInfo::processInfo() {
  static NSProcessInfo instance;
  return instance;
}

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const {
  const char* text = std::getenv(version_variable);
  if (text == nullptr || *text == '\0') {
    return stand_in_version;
  }
  // One to three dot-separated numbers and nothing else.
  std::int64_t parts[3] = {0, 0, 0};
  std::string_view rest{text};
  int count = 0;
  bool valid = true;
  while (valid && count < 3) {
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parts[count]);
    valid = ec == std::errc{} && parts[count] >= 0;
    ++count;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.empty() || rest.front() != '.') {
      break;
    }
    rest.remove_prefix(1);
  }
  if (!valid || !rest.empty()) {
    std::fprintf(stderr, "%s: not a version [%s]\n", version_variable, text);
    return stand_in_version;
  }
  return {parts[0], parts[1], parts[2]};
}

bool NSProcessInfo::isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const {
  auto current = operatingSystemVersion();
  return std::tie(current.majorVersion, current.minorVersion, current.patchVersion) >=
         std::tie(version.majorVersion, version.minorVersion, version.patchVersion);
}
