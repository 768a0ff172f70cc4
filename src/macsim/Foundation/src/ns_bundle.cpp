#include "Foundation/NSBundle.h"

#include <cstdlib>

namespace {
constexpr const char* bundle_id_variable = "TALLOWFEN_MACSIM_BUNDLE_ID";
} // namespace

NSBundle& NSBundle::mainBundle() {
  static NSBundle instance;
  return instance;
}

std::optional<std::string> NSBundle::bundleIdentifier() const {
  const char* id = std::getenv(bundle_id_variable);
  if (id == nullptr || *id == '\0') {
    return std::nullopt;
  }
  return std::string{id};
}
