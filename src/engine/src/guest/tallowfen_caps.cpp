#include "guest/tallowfen_caps.h"

#include <mutex>
#include <utility>

#include "audio/mic_hub.h"
#include "core/utility.h"

namespace tallowfen {

namespace {

std::mutex probe_mutex;
std::function<bool()> cursor_hub_probe;

bool cursor_hub_available() {
  std::function<bool()> probe;
  {
    std::lock_guard lock{probe_mutex};
    probe = cursor_hub_probe;
  }
  // Called without the lock: the probe may take the hub's own.
  return probe && probe();
}

// Rewind records on every platform of this build.
bool rewind_platform_supported() {
  return true;
}

} // namespace

std::uint32_t host_caps(const host_features_t& features) {
  std::uint32_t caps = fixed_caps;
  if (features.microphone) {
    caps |= cap_microphone;
  }
  if (features.cursor) {
    caps |= cap_cursor;
  }
  if (features.rewind) {
    caps |= cap_rewind;
  }
  if (features.coach) {
    caps |= cap_coach;
  }
  return caps;
}

void set_cursor_hub_probe(std::function<bool()> probe) {
  std::lock_guard lock{probe_mutex};
  cursor_hub_probe = std::move(probe);
}

host_features_t host_features() {
  return {platf::virtual_mic_supported(), cursor_hub_available(), rewind_platform_supported(), true};
}

std::uint32_t host_caps() {
  return host_caps(host_features());
}

std::string caps_hex(std::uint32_t caps) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[caps & 0xF]);
    caps >>= 4;
  } while (caps != 0);
  return out;
}

std::uint32_t parse_caps(std::string_view text) {
  if (text.empty() || text.size() > 8) {
    return 0;
  }
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = util::strict_hex_digit(c);
    if (digit < 0) {
      return 0;
    }
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

negotiated_caps_t negotiate(std::uint32_t client_caps) {
  const auto host = host_caps();
  return {client_caps, host, client_caps & host};
}

} // namespace tallowfen
