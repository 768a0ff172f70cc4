#include "gs_session/tallowfen.h"

namespace gs_session::tallowfen {

namespace {

std::uint32_t effective(std::uint8_t mode, std::uint32_t client, std::uint32_t host) {
  switch (mode) {
  case 0:
    return 0;
  case 1:
    return client & 0x9u;
  default:
    return client & host;
  }
}

} // namespace

std::uint32_t TallowfenConfig::effective_capabilities() const {
  return effective(mode, client_capabilities, host_capabilities);
}

std::uint32_t TallowfenSession::effective_capabilities() const {
  std::lock_guard lock{mutex_};
  return effective(mode_, client_capabilities_, host_capabilities_);
}

} // namespace gs_session::tallowfen
