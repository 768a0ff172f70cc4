#pragma once
// What the page's commands share before they act: the main-window guard and the engine link.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace core {
class AppState;
}
namespace engine {
class Engine;
}

namespace shell {

// None for the main window, else "not allowed from this window".
std::optional<std::string> only_main_window(std::string_view label);

// The current engine link, or "Kestrove isn't running on this PC." (also without a state).
std::variant<std::shared_ptr<engine::Engine>, std::string>
engine_or_error(const core::AppState* state);

} // namespace shell
