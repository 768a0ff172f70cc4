#pragma once
// Waking a display before capture and keeping it awake while a stream runs.

#include <chrono>
#include <memory>
#include <string>

namespace display_device {

// Destroying the guard ends the hold it represents.
class DisplayPowerGuardInterface {
public:
  virtual ~DisplayPowerGuardInterface() = default;
};

class DisplayPowerInterface {
public:
  virtual ~DisplayPowerInterface() = default;

  virtual bool wakeDisplay(const std::string& display_name, std::chrono::milliseconds timeout) = 0;
  // Null when no hold could be made.
  virtual std::unique_ptr<DisplayPowerGuardInterface>
  keepDisplayAwake(const std::string& reason) = 0;
};

} // namespace display_device
