#include "host/supervisor.h"

#include "host/shell_hooks.h"

#include "core/app_state.h"
#include "core/windows.h"
#include "engine/engine.h"
#include "host/guest_actions.h"
#include "host/tray.h"
#include "lease/lease.h"
#include "logger.h"
#include "logging/logging.h"
#include "machost/machost.h"
#include "notify/notify.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace host {
namespace {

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

// The guest poll: the reply (null when it failed), or none when the link was dropped.
std::optional<nlohmann::json> poll_guests(const webshell::App& app, core::AppState& state,
                                          const std::shared_ptr<engine::Engine>& link) {
  auto answer = link->request("GET", "/api/tallowfen/guests");
  nlohmann::json guests;
  if (auto* error = std::get_if<engine::EngineError>(&answer)) {
    if (error->unreachable) {
      engine_gone(app, state, error->message);
      return std::nullopt;
    }
  } else {
    guests = std::get<nlohmann::json>(std::move(answer));
  }
  if (guests.is_object() && guests.contains("instance_id") && guests["instance_id"].is_string() &&
      link->info().instance_id != guests["instance_id"].get<std::string>()) {
    engine_gone(app, state, "the engine restarted (new instance)");
    return std::nullopt;
  }
  return guests;
}

// One linked tick's polls: the summary, or none when the link was dropped. Notices new to
// `seen` come back in `fresh` for the host to be told about.
std::optional<TickSummary> linked_tick(const webshell::App& app, core::AppState& state,
                                       const std::shared_ptr<engine::Engine>& link,
                                       SeenNotices& seen, std::vector<Notice>& fresh) {
  const auto hooks = app.state<ShellHooks>();
  const std::uint64_t guests_rev = hooks ? call_hook(hooks->guests_rev).value_or(0) : 0;
  const std::uint64_t hosting_rev = hooks ? call_hook(hooks->hosting_rev).value_or(0) : 0;
  const auto guests = poll_guests(app, state, link);
  if (!guests) {
    return std::nullopt;
  }
  const bool hosting = !(guests->is_object() && guests->contains("hosting") &&
                         (*guests)["hosting"].is_boolean() && !(*guests)["hosting"].get<bool>());
  const auto notices = build_notices(*guests);
  fresh = seen.take_new(notices, notices.empty() ? true : app_window_shown(app));
  auto summary = summarise_guests(*guests, notices.size());
  // Join requests that waited too long are turned away, on every tick until the engine stops
  // listing them.
  const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  for (const auto& id : timed_out_requests(*guests, unix_now)) {
    webshell::runtime::spawn([app, id] { deny_timed_out_request(app, id); });
  }
  const auto lease = app.state<lease::Lease>();
  summary.lease_held = lease && lease->is_held();
  summary.sharing = hosting && summary.lease_held;
  // A failed poll counts as no answer.
  const auto answer_of = [&](const char* path) {
    auto answer = link->request("GET", path);
    auto* json = std::get_if<nlohmann::json>(&answer);
    return json ? std::move(*json) : nlohmann::json();
  };
  const auto& features = link->info().features;
  const bool own = std::find(features.begin(), features.end(), "own_recording") != features.end();
  const auto recording = read_recording(answer_of("/api/tallowfen/rewind"),
                                        own ? answer_of("/api/tallowfen/recording")
                                            : nlohmann::json());
  summary.recording = recording.rewind_on || recording.own_on;
  summary.has_history = recording.has_history;
  if (hooks) {
    indicator_tick(*hooks, *link, recording);
    shell_tick(*hooks, *link, *guests, guests_rev, hosting, hosting_rev);
    call_hook(hooks->want_shortcuts, summary.connected > 0 || summary.waiting > 0);
  }
  summary.ready = true;
  return summary;
}

// No link, and this computer could host but hosting is off. A hosting switch in progress
// holds the record's lock: the tray then keeps this tick's answer of "no".
bool can_start(const webshell::App& app, const core::AppState& state) {
  const auto mac = app.state<machost::MacHost>();
  if (state.engine() || !mac || !mac->has_engine() || mac->blocker()) {
    return false;
  }
  std::unique_lock lock(mac->lock(), std::try_to_lock);
  return lock.owns_lock() && !mac->state().enabled;
}

// Asks the host about a notice: a click shows the main window, Accept and Reject answer the
// guest through the engine.
void announce(const webshell::App& app, const Notice& notice) {
  notify::show(app, notice.title, notice.body, true,
               std::make_shared<const std::function<void(const webshell::App&, std::uint8_t)>>(
                   [guest = notice.guest_id, is_request = notice.is_request](
                       const webshell::App& app, std::uint8_t code) {
                     if (code == notify::clicked) {
                       core::show_main_window(app);
                       return;
                     }
                     webshell::runtime::spawn([app, guest, is_request, code] {
                       answer_from_notification(app, guest, is_request, code == notify::accepted);
                     });
                   }));
}

} // namespace

bool app_window_shown(const webshell::App& app) {
  bool shown = false;
  const auto look = [&] {
    for (const char* label : {"main", "panel"}) {
      if (const auto window = app.get_window(label)) {
        shown = shown || (window->is_visible().value_or(false) &&
                          !window->is_minimized().value_or(false));
      }
    }
  };
  if (app.on_main_thread()) {
    look();
  } else {
    app.run_on_main_sync(look);
  }
  return shown;
}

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

Supervisor::Supervisor(webshell::App app, bool open_main_window)
    : m_app(std::move(app)), m_open_main_window(open_main_window) {}

std::chrono::steady_clock::duration Supervisor::tick() {
  const auto state = m_app.state<core::AppState>();
  if (!state) {
    return std::chrono::seconds{5};
  }
  if (!state->engine()) {
    set_engine_state(m_app, check_engine(*state));
    if (state->engine()) {
      if (const auto lease = m_app.state<lease::Lease>()) {
        lease->engine_changed();
      }
    }
  }
  if (m_open_main_window) {
    m_open_main_window = false;
    m_app.run_on_main([app = m_app] { core::show_main_window(app); });
  }
  TickSummary summary;
  if (const auto link = state->engine()) {
    // Notices new this tick; the host is told about them by native notification.
    std::vector<Notice> fresh;
    summary = linked_tick(m_app, *state, link, m_seen, fresh).value_or(TickSummary{});
    for (const auto& notice : fresh) {
      announce(m_app, notice);
    }
  }
  if (const auto summaries = m_app.state<TickSummaries>()) {
    summaries->set(summary);
  }
  // Without a link the page still learns the state; with one the linked tick pushed it.
  bool push = !state->engine();
  if (const auto mac = m_app.state<machost::MacHost>()) {
    push = machost::watch_engine_child(*mac, machost::clock_type::now()) || push;
  }
  if (const auto hooks = m_app.state<ShellHooks>(); hooks && push) {
    call_hook(hooks->push_state);
  }
  update_tray(m_app, summary, can_start(m_app, *state));
  return summary.sharing || state->fast_polling() ? std::chrono::seconds{1}
                                                  : std::chrono::seconds{5};
}

void engine_supervisor(const webshell::App& app, bool open_main_window) {
  const auto state = app.state<core::AppState>();
  if (!state) {
    return;
  }
  Supervisor supervisor(app, open_main_window);
  for (;;) {
    state->engine_wake.wait_for(supervisor.tick());
  }
}

} // namespace host
