#include "inputrights.h"

namespace InputRights {

namespace {

constexpr std::uint8_t k_Known = k_Controller | k_MouseAndKeys;

} // namespace

Rights parseRights(const unsigned char* data, std::size_t length)
{
  Rights rights;
  if (data == nullptr || length < 4 || data[0] == 0) {
    return rights;
  }
  rights.valid = true;
  rights.granted = data[1] & k_Known;
  rights.off = data[2] & k_Known;
  return rights;
}

std::array<std::uint8_t, 4> serializeOwnControls(bool controllerOn, bool mouseAndKeysOn)
{
  const std::uint8_t off = (controllerOn ? 0 : k_Controller) | (mouseAndKeysOn ? 0 : k_MouseAndKeys);
  return {1, off, 0, 0};
}

} // namespace InputRights
