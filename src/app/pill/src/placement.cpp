#include "pill/placement.h"

#include "indicator/indicator.h"
#include "pill/geometry.h"
#include "shell/shell.h"

namespace indicator {

Screens screens(const webshell::App& app) {
  if (const auto injected = app.state<Screens>()) {
    return *injected;
  }
  return {[app] { return webshell::displays(app); }, [app] { return webshell::primary_display(app); },
          [app](const webshell::Window& window) { return webshell::display_of(app, window); }};
}

void place_window(const webshell::App& app, const webshell::Window& window) {
  const auto indicator = app.state<Indicator>();
  if (!indicator) {
    return;
  }
  const auto source = screens(app);
  const auto list = source.list ? source.list() : std::nullopt;
  if (!list) {
    return;
  }
  std::optional<shell::Place> place;
  if (const auto shell = app.state<shell::Shell>()) {
    place = shell->indicator_prefs().place;
  }
  const auto primary = source.primary ? source.primary() : std::nullopt;
  const auto display = choose_display(*list, place, indicator->displays(), primary);
  if (!display) {
    return;
  }
  webshell::set_window_frame(app, window, pill_frame(*display, indicator->layout(), place));
}

} // namespace indicator
