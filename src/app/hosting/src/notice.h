#pragma once
// What every hosting action shares: the engine link, the supervisor's wake-up and the
// notification that reports an outcome.

#include "webshell/app.h"

#include <functional>
#include <memory>
#include <string>

namespace engine {
class Engine;
}

namespace host::detail {

// The current engine link, or none.
std::shared_ptr<engine::Engine> engine_link(const webshell::App& app);
// The supervisor polls at once instead of waiting for its next tick.
void wake_supervisor(const webshell::App& app);
// A notification whose click opens the main window.
void notice(const webshell::App& app, const std::string& title, const std::string& body);
// A notification whose click runs `on_click` instead.
void notice(const webshell::App& app, const std::string& title, const std::string& body,
            std::function<void(const webshell::App&)> on_click);

} // namespace host::detail
