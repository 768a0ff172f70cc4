#include "libdisplaydevice/mac_display_power.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <thread>

namespace display_device {
namespace {

// Holds one power assertion; it keeps the API layer alive so that it can outlive the
// power object that made it.
class MacPowerAssertionGuard : public DisplayPowerGuardInterface {
public:
  MacPowerAssertionGuard(std::shared_ptr<MacApiLayerInterface> mac_api, std::uint32_t id)
      : m_mac_api{std::move(mac_api)}, m_id{id} {}
  ~MacPowerAssertionGuard() override { static_cast<void>(m_mac_api->releasePowerAssertion(m_id)); }
  MacPowerAssertionGuard(const MacPowerAssertionGuard&) = delete;
  MacPowerAssertionGuard& operator=(const MacPowerAssertionGuard&) = delete;

private:
  std::shared_ptr<MacApiLayerInterface> m_mac_api;
  std::uint32_t m_id;
};

std::optional<std::uint32_t> parseDisplayNumber(const std::string& text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

MacDisplayPower::MacDisplayPower(std::shared_ptr<MacApiLayerInterface> mac_api)
    : m_mac_api{std::move(mac_api)} {
  if (!m_mac_api) {
    throw std::invalid_argument{"Nullptr provided for MacApiLayerInterface in MacDisplayPower!"};
  }
}

bool MacDisplayPower::hasRequiredActiveDisplay(const std::string& display_name) const {
  const auto active = m_mac_api->getDisplayIds(MacQueryType::Active);
  if (const auto number = parseDisplayNumber(display_name)) {
    return std::find(active.begin(), active.end(), *number) != active.end();
  }
  return !active.empty();
}

bool MacDisplayPower::wakeDisplay(const std::string& display_name,
                                  std::chrono::milliseconds timeout) {
  if (hasRequiredActiveDisplay(display_name)) {
    return true;
  }
  const auto id = m_mac_api->declareUserActivity("libvantorel display detection");
  if (!id) {
    return false;
  }
  // Released on every way out.
  const MacPowerAssertionGuard guard{m_mac_api, *id};

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (hasRequiredActiveDisplay(display_name)) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return hasRequiredActiveDisplay(display_name);
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (remaining.count() >= 1) {
      std::this_thread::sleep_for(std::min(remaining, std::chrono::milliseconds{100}));
    }
  }
}

std::unique_ptr<DisplayPowerGuardInterface>
MacDisplayPower::keepDisplayAwake(const std::string& reason) {
  const auto id = m_mac_api->createDisplaySleepAssertion(reason);
  if (!id) {
    return nullptr;
  }
  return std::make_unique<MacPowerAssertionGuard>(m_mac_api, *id);
}

} // namespace display_device
