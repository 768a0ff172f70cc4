#include "gs_session/config.h"

#include <tuple>

#include "gs_session/cstr.h"

namespace gs_session::config {

bool VersionQuad::at_least(std::int32_t major, std::int32_t minor, std::int32_t build) const {
  return std::tie(parts[0], parts[1], parts[2]) >= std::tie(major, minor, build);
}

bool VersionQuad::above(std::int32_t major, std::int32_t minor, std::int32_t build) const {
  return std::tie(parts[0], parts[1], parts[2]) > std::tie(major, minor, build);
}

VersionQuad extract_version_quad_from_string(std::string_view text) {
  VersionQuad quad;
  std::size_t at = 0;
  for (auto& part : quad.parts) {
    const auto number = cstr::strtol(text.substr(at), 10);
    // strtol saturates to the 64-bit range; the quad keeps the low 32 bits of that.
    part = static_cast<std::int32_t>(static_cast<std::uint32_t>(number.value));
    at += number.end;
    if (at < text.size() && text[at] != '\0') {
      ++at; // the separator
    }
  }
  return quad;
}

} // namespace gs_session::config
