#include "shell/guards.h"

#include "core/app_state.h"
#include "core/windows.h"

namespace shell {

std::optional<std::string> only_main_window(std::string_view label) {
  if (label == core::main_label) {
    return std::nullopt;
  }
  return std::string{"not allowed from this window"};
}

std::variant<std::shared_ptr<engine::Engine>, std::string>
engine_or_error(const core::AppState* state) {
  if (state != nullptr) {
    if (auto link = state->engine()) {
      return link;
    }
  }
  return std::string{"Kestrove isn't running on this PC."};
}

} // namespace shell
