#include "host/supervisor.h"

#include "core/app_state.h"
#include "core/windows.h"
#include "engine/engine.h"
#include "lease/lease.h"
#include "logging/logging.h"
#include "machost/machost.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace host {
namespace {

const logging::Logger logger{"host"};

// The link is dropped and looked for again at once.
void engine_gone(const webshell::App& app, core::AppState& state, const std::string& reason) {
  logger.warn("engine stopped answering: " + reason);
  state.set_engine(nullptr);
  set_engine_state(app, Checking{});
  app.run_on_main([app] {
    if (auto panel = app.get_window("panel")) {
      const bool visible = panel->is_visible().value_or(false);
      panel->close();
      if (visible) {
        core::show_main_window(app);
      }
    }
  });
  state.engine_wake.notify();
}

// The guest poll's part in keeping the link: false when the link was dropped. `sharing` is
// set when the engine hosts and the app holds the lease.
bool poll_engine(const webshell::App& app, core::AppState& state,
                 const std::shared_ptr<engine::Engine>& link, bool& sharing) {
  auto answer = link->request("GET", "/api/tallowfen/guests");
  nlohmann::json guests;
  if (auto* error = std::get_if<engine::EngineError>(&answer)) {
    if (error->unreachable) {
      engine_gone(app, state, error->message);
      return false;
    }
  } else {
    guests = std::get<nlohmann::json>(std::move(answer));
  }
  if (guests.is_object() && guests.contains("instance_id") && guests["instance_id"].is_string() &&
      link->info().instance_id != guests["instance_id"].get<std::string>()) {
    engine_gone(app, state, "the engine restarted (new instance)");
    return false;
  }
  const bool hosting = !(guests.is_object() && guests.contains("hosting") &&
                         guests["hosting"].is_boolean() && !guests["hosting"].get<bool>());
  const auto lease = app.state<lease::Lease>();
  sharing = hosting && lease && lease->is_held();
  return true;
}

} // namespace

void set_engine_state(const webshell::App& app, EngineState state) {
  const auto status = app.state<EngineStatus>();
  if (!status) {
    return;
  }
  const std::string text = describe(state);
  if (status->set(std::move(state))) {
    logger.info("engine status: " + text);
    app.run_on_main([app] { core::refresh_main_window(app); });
  }
}

void engine_supervisor(const webshell::App& app, bool open_main_window) {
  const auto state = app.state<core::AppState>();
  if (!state) {
    return;
  }
  const auto mac = app.state<machost::MacHost>();
  for (;;) {
    if (!state->engine()) {
      set_engine_state(app, check_engine(*state));
      if (state->engine()) {
        if (const auto lease = app.state<lease::Lease>()) {
          lease->engine_changed();
        }
      }
    }
    if (open_main_window) {
      open_main_window = false;
      app.run_on_main([app] { core::show_main_window(app); });
    }
    bool sharing = false;
    if (const auto link = state->engine()) {
      poll_engine(app, *state, link, sharing);
    }
    if (mac) {
      machost::watch_engine_child(*mac, machost::clock_type::now());
    }
    const auto sleep = sharing || state->fast_polling() ? std::chrono::seconds{1}
                                                        : std::chrono::seconds{5};
    state->engine_wake.wait_for(sleep);
  }
}

} // namespace host
