#include "guest/tallowfen_caps.h"

#include <mutex>

#include "core/logging.h"
#include "audio/mic_hub.h"
#include "core/utility.h"

namespace tallowfen {

namespace {

// The cursor-hub module is not part of the engine yet; until it is, its feature is reported
// as unavailable. Rewind records on every platform of this build.
bool cursor_hub_available() {
  return false;
}
bool rewind_platform_supported() {
  return true;
}

void note_missing_features() {
  static std::once_flag once;
  std::call_once(once, [] {
    TF_LOG(debug) << "host capabilities: no cursor hub in this build yet";
  });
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

host_features_t host_features() {
  note_missing_features();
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
