#pragma once
// The keyboard and mouse of the platform back end: every event is synthesized as a
// CoreGraphics event and posted into the window server. One input state (event sources,
// the shared mouse event and the modifier flags) serves every keyboard and mouse of a back
// end.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ovk/detail/backend.h"

namespace ovk::detail::macos {

struct MacosInputState;

// Makes the shared state on first use and keeps it for the caller.
class MacosInputStateHolder {
public:
  std::shared_ptr<MacosInputState> input_state();

private:
  std::mutex mutex_;
  std::shared_ptr<MacosInputState> state_;
};

BackendKeyboardCreationResult create_keyboard(MacosInputStateHolder& holder,
                                              const CreateKeyboardOptions& options);
BackendMouseCreationResult create_mouse(MacosInputStateHolder& holder,
                                        const CreateMouseOptions& options);

// The macOS key code for a Windows virtual-key code; none when the key has no equivalent.
std::optional<std::int32_t> mac_key_code(std::uint16_t virtual_key);
// Lines one wheel detent scrolls, from the system's wheel scaling (non-finite: default).
std::int32_t lines_per_detent(double& scaling);

} // namespace ovk::detail::macos
