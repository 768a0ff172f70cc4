#include "shell/mac_host.h"

#include "core/app_state.h"
#include "machost/machost.h"
#include "shell/shell.h"
#include "webshell/runtime.h"

#include <exception>

namespace shell {

std::optional<std::string> set_mac_host(Shell& shell, machost::MacHost& host,
                                        core::AppState* state, bool enabled,
                                        const std::function<void()>& push) {
  std::optional<std::string> result;
  try {
    webshell::runtime::spawn_blocking([&] { result = machost::set_hosting(host, enabled); })
        .get();
  } catch (const std::exception& error) {
    return std::string{error.what()};
  } catch (...) {
    return std::string{"The hosting switch failed."};
  }
  if (!result) {
    // The engine has changed already; the page learns of it with the next poll.
    if (auto error = shell.set_mac_host_enabled(enabled); !error.empty()) {
      return error;
    }
  }
  if (state != nullptr) {
    if (enabled) {
      state->watch_engine_closely();
    }
    state->engine_wake.notify();
  }
  push();
  return result;
}

} // namespace shell
