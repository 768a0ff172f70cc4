// Placeholder until the virtual input devices land: no gamepad, so no controller extensions.
#include "platform/capabilities.h"

#include "logging.h"

namespace platf {
std::uint32_t get_capabilities() {
  TF_LOG(debug) << "platf: placeholder, no virtual gamepad capabilities";
  return 0;
}
} // namespace platf
