#include "guest_links/child_secret.h"

#include "core/crypto.h"

namespace links {

std::optional<std::string> new_child_secret() {
  const auto bytes = crypto::rand(32);
  if (!bytes) {
    return std::nullopt;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const char b : *bytes) {
    const auto u = static_cast<unsigned char>(b);
    out.push_back(digits[u >> 4]);
    out.push_back(digits[u & 0x0F]);
  }
  return out;
}

} // namespace links
