// The share sources: displays from the display service's enumeration, the hidden programs,
// app names, the approved-apps gate and window ids.
#include "viewer/webrtc_sources.h"

#include <algorithm>
#include <array>
#include <limits>

#include "display/display_device.h"

namespace webrtc_sources {
namespace {

// Another platform's names stay, since guests' hosts may run the product there too; the
// names of the product's programs here (without that suffix) and the engine's own follow.
constexpr std::array<std::string_view, 21> hidden_programs{
    "tallowfen-app.exe",
    "tallowfen.exe",
    "brindlow.exe",
    "tallowfen-link-client.exe",
    "explorer.exe",
    "textinputhost.exe",
    "shellexperiencehost.exe",
    "startmenuexperiencehost.exe",
    "searchhost.exe",
    "searchapp.exe",
    "lockapp.exe",
    "widgets.exe",
    "applicationframehost.exe",
    "systemsettingsbroker.exe",
    "gamebar.exe",
    "nvidia overlay.exe",
    "tallowfen-app",
    "tallowfen",
    "brindlow",
    "tallowfen-link-client",
    "tallowfen-engine",
};

// C-locale classes: the process locale must not change what matches.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::vector<display_source_t> list_displays() {
  std::vector<display_source_t> displays;
  for (const auto& device : display_device::enumerate_devices()) {
    // A display without a current mode (switched off) or a name cannot be captured.
    if (!device.info || device.display_name.empty()) {
      continue;
    }
    displays.push_back(display_source_t{
        .id = device.device_id,
        .name = device.friendly_name.empty() ? device.display_name : device.friendly_name,
        .display_name = device.display_name,
        .width = device.info->resolution.width,
        .height = device.info->resolution.height,
        .primary = device.info->primary,
    });
  }
  return displays;
}

bool is_hidden_program(std::string_view name) {
  const auto key = lowered(name);
  return std::find(hidden_programs.begin(), hidden_programs.end(), key) != hidden_programs.end();
}

std::string app_display_name(std::string_view name, std::string_view fallback) {
  while (!name.empty() && is_space(name.front())) {
    name.remove_prefix(1);
  }
  while (!name.empty() && is_space(name.back())) {
    name.remove_suffix(1);
  }
  return std::string{name.empty() ? fallback : name};
}

bool app_approved(const std::vector<std::string>& approved,
                  const std::optional<std::string>& program) {
  if (approved.empty() || !program) {
    return true;
  }
  const auto key = lowered(*program);
  if (key.empty()) {
    return false;
  }
  return std::any_of(approved.begin(), approved.end(),
                     [&](const std::string& entry) { return lowered(entry) == key; });
}

std::optional<std::uint64_t> parse_window_id(std::string_view text) {
  if (text.empty() || text.size() > 20 || text.front() == '0') {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  // The first digit is not '0', so a value that parsed is never 0.
  return value;
}

} // namespace webrtc_sources
