// The pill's window: made hidden in the background, kept out of the stream, and closed with
// every per-window state reset.

#include "pill/pill.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "indicator/indicator.h"
#include "internal.h"
#include "logging/logging.h"
#include "shell/shell.h"
#include "webshell/app.h"
#include "webshell/context.h"
#include "webshell/runtime.h"
#include "webshell/window.h"

#include <nlohmann/json.hpp>

namespace indicator {
namespace {

using nlohmann::json;

// The names of the display the engine shares; empty when it shares something else or a
// request failed.
std::vector<std::string> shared_display_names(const engine::Engine& link) {
  auto share = link.request("GET", "/api/tallowfen/share");
  const auto* answer = std::get_if<json>(&share);
  const json* source = answer ? member(*answer, "source") : nullptr;
  const json* type = source ? member(*source, "type") : nullptr;
  if (!type || *type != json("display")) {
    return {};
  }
  const json* id = member(*source, "id");
  auto sources = link.request("GET", "/api/tallowfen/share/sources");
  const auto* listed = std::get_if<json>(&sources);
  const json* displays = listed ? member(*listed, "displays") : nullptr;
  if (!displays || !displays->is_array()) {
    return {};
  }
  for (const auto& entry : *displays) {
    const json* entry_id = member(entry, "id");
    if (!entry_id || !id || *entry_id != *id) {
      continue;
    }
    std::vector<std::string> names;
    for (const char* key : {"display_name", "name"}) {
      const json* name = member(entry, key);
      if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
        names.push_back(name->get<std::string>());
      }
    }
    return names;
  }
  return {};
}

void make_window(const webshell::App& app, Indicator& indicator) {
  const auto state = app.state<core::AppState>();
  if (const auto link = state ? state->engine() : nullptr) {
    indicator.set_displays(shared_display_names(*link));
  }
  const auto shell = app.state<shell::Shell>();
  const bool show_viewers = shell && shell->indicator_prefs().show_viewers;

  // Read before the window exists: a close that destroys it starts a new round after this.
  const auto round = indicator.hide_round();
  webshell::WindowOptions options;
  options.label = window_label;
  options.url = webshell::app_url("index.html?indicator=1");
  options.title = "Kestrove live status";
  options.width = 120;
  options.height = 48;
  options.visible = false;
  // The page draws the pill and its shadow itself.
  options.transparent = true;
  options.decorations = false;
  // This window system has no content protection: the engine's exclusion below is what
  // keeps the pill out of the stream.
  auto built = app.build_window(std::move(options));
  if (!built) {
    logging::Logger{"indicator"}.warn("live status: could not open the live status window: " +
                                      built.error);
    indicator.set_hide({HideState::Kind::failed, "Couldn't open it"});
    return;
  }
  if (!show_viewers) {
    apply_exclusion(app, indicator, *built.value, round);
  }
}

} // namespace

void open_window(const webshell::App& app) {
  webshell::runtime::spawn([app] {
    const auto indicator = app.state<Indicator>();
    if (!indicator) {
      return;
    }
    make_window(app, *indicator);
    // A new window starts hidden; the refresh shows it when the rule allows.
    indicator->creating = false;
    refresh(app);
  });
}

void close_window(const webshell::App& app) {
  const auto indicator = app.state<Indicator>();
  if (const auto window = app.get_window(window_label)) {
    window->destroy();
  }
  if (!indicator) {
    return;
  }
  // An engine that gave no instance id still holds a confirmed exclusion: drop that one too.
  const bool excluded =
      indicator->hide().kind == HideState::Kind::confirmed || indicator->excluded_for().has_value();
  // After the destroy: an exclusion still on its way for that window then answers an old round.
  indicator->reset_hide();
  indicator->clear_coach();
  indicator->forget_view();
  indicator->set_layout({});
  indicator->shown = false;
  indicator->dragging = false;
  if (excluded) {
    indicator->set_excluded_for(std::nullopt);
    // The engine drops the app's exclusion; nothing to do when it cannot.
    webshell::runtime::spawn([app] { set_capture_exclusion(app, {}); });
  }
}

} // namespace indicator
