#pragma once
// Process information. The operating system version is the stand-in's own: 14.0.0 unless
// TALLOWFEN_MACSIM_OS_VERSION gives another ("10.14" or "13.6.1").

#include <cstdint>

struct NSOperatingSystemVersion {
  std::int64_t majorVersion;
  std::int64_t minorVersion;
  std::int64_t patchVersion;
};

class NSProcessInfo {
public:
  static NSProcessInfo& processInfo();

  NSOperatingSystemVersion operatingSystemVersion() const;
  bool isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const;

private:
  NSProcessInfo() = default;
};
