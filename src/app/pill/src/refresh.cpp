// The refresh: whether the pill's window exists and is on screen, and its view.

#include "pill/pill.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "indicator/indicator.h"
#include "pill/placement.h"
#include "pill/rule.h"
#include "shell/shell.h"
#include "webshell/app.h"
#include "webshell/window.h"

#include <nlohmann/json.hpp>

namespace indicator {
namespace {

// Hands the view to the page only when it changed. Queued on the event loop rather than
// awaited, in the order the views were stored.
void push_view(const webshell::App& app, Indicator& indicator, const webshell::Window& window,
               const nlohmann::json& view) {
  indicator.replace_view(view, [&](const std::string& text) {
    app.run_on_main([window, script = "window.indicator && window.indicator.update(" + text + ")"] {
      window.eval(script);
    });
  });
}

// The engine restarted since the exclusion was confirmed: it no longer knows the window.
bool exclusion_outdated(const webshell::App& app, const Indicator& indicator) {
  const auto excluded = indicator.excluded_for();
  if (!excluded) {
    return false;
  }
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  const auto current = link ? link->info().instance_id : std::nullopt;
  return current != excluded;
}

void show_wanted(const webshell::App& app, Indicator& indicator, const nlohmann::json& view,
                 bool show_viewers) {
  const auto window = app.get_window(window_label);
  if (!window) {
    const bool untried = indicator.hide().kind == HideState::Kind::untried;
    // A failed exclusion keeps the pill away until a close resets the state.
    if ((untried || show_viewers) && !indicator.creating.exchange(true)) {
      open_window(app);
    }
    return;
  }
  push_view(app, indicator, *window, view);
  const bool may_show = indicator.hide().kind == HideState::Kind::confirmed || show_viewers;
  if (!may_show) {
    if (indicator.shown.exchange(false)) {
      window->hide();
    }
    return;
  }
  // Checked before showing, so the pill never appears to the viewers of a new engine.
  if (!show_viewers && exclusion_outdated(app, indicator)) {
    window->hide();
    indicator.shown = false;
    indicator.set_hide({});
    indicator.set_excluded_for(std::nullopt);
    exclude_window(app);
    return;
  }
  if (!indicator.shown.exchange(true)) {
    place_window(app, *window);
    window->show_above_without_focus();
  }
}

} // namespace

void refresh(const webshell::App& app) {
  const auto indicator = app.state<Indicator>();
  if (!indicator) {
    return;
  }
  const auto view = view_json(app);
  const auto shell = app.state<shell::Shell>();
  const auto prefs = shell ? shell->indicator_prefs() : shell::IndicatorPrefs{};
  const auto mode = effective_mode(prefs.mode, hide_support(*indicator, app).word);
  switch (decide(mode, count_view(view))) {
  case Step::hide:
    // Hidden, not destroyed; `shown` falls with it so that the next wanted pill comes back.
    if (indicator->shown.exchange(false)) {
      if (const auto window = app.get_window(window_label)) {
        window->hide();
      }
    }
    return;
  case Step::close:
    if (app.get_window(window_label)) {
      close_window(app);
    }
    return;
  case Step::want:
    show_wanted(app, *indicator, view, prefs.show_viewers);
    return;
  }
}

} // namespace indicator
