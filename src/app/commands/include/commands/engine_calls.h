#pragma once
// The page's two ways to the engine: the hosting switch and the pass-through of any call under
// /api/, both over the app's pinned and authenticated link. Blocking: run them in tasks.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace core {
class AppState;
}
namespace shell {
class Shell;
}

namespace commands {

// A path the pass-through may send: under "/api/", at most 512 visible ASCII bytes, no "..",
// "//", backslash or "#". Anything else would let the page reach past the API or smuggle
// bytes into the request line.
bool engine_path_allowed(std::string_view path);

// {"status", "body"} for any reply, {"status": 0, "body": null, "dropped": true} when the
// request may have reached the engine but no reply came, else the error text.
std::variant<nlohmann::json, std::string> engine_call(core::AppState* state, shell::Shell* shell,
                                                      std::string_view method,
                                                      std::string_view path,
                                                      const nlohmann::json* body);

// Switches the engine's hosting: none on success, else the error text (the confirmed value
// then stays). `push` sends the shell state to the page.
std::optional<std::string> hosting_set(core::AppState* state, shell::Shell& shell, bool enabled,
                                       const std::function<void()>& push);

} // namespace commands
