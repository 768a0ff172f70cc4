#pragma once
// Process information and process activities. An activity that keeps the display awake
// suspends the X server's screen saver until it ends. The operating system version is the stand-in's own: 14.0.0 unless
// TALLOWFEN_MACSIM_OS_VERSION gives another ("10.14" or "13.6.1").

#include <cstdint>
#include <memory>
#include <string>

struct NSOperatingSystemVersion {
  std::int64_t majorVersion;
  std::int64_t minorVersion;
  std::int64_t patchVersion;
};

inline constexpr std::uint64_t NSActivityIdleDisplaySleepDisabled = 1ULL << 40;
inline constexpr std::uint64_t NSActivityIdleSystemSleepDisabled = 1ULL << 20;
inline constexpr std::uint64_t NSActivityUserInitiated = 0x00FFFFFFULL | NSActivityIdleSystemSleepDisabled;
inline constexpr std::uint64_t NSActivityLatencyCritical = 0xFF00000000ULL;

class NSProcessActivity;
// Ends the activity when the last reference goes.
using NSActivityToken = std::shared_ptr<NSProcessActivity>;

class NSProcessInfo {
public:
  static NSProcessInfo& processInfo();

  NSOperatingSystemVersion operatingSystemVersion() const;
  bool isOperatingSystemAtLeastVersion(NSOperatingSystemVersion version) const;

  NSActivityToken beginActivityWithOptions(std::uint64_t options, const std::string& reason);
  void endActivity(const NSActivityToken& activity);

private:
  NSProcessInfo() = default;
};
