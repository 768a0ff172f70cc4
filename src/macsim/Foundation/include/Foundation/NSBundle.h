#pragma once
// The program's bundle. A bare executable has no bundle identifier; the stand-in takes one
// from TALLOWFEN_MACSIM_BUNDLE_ID, as if the program had been started from a bundle whose
// Info.plist names it.

#include <optional>
#include <string>

class NSBundle {
public:
  static NSBundle& mainBundle();

  // Empty when the program runs outside a bundle.
  std::optional<std::string> bundleIdentifier() const;

private:
  NSBundle() = default;
};
