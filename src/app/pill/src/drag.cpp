// The end of a drag of the pill: every move starts a settling task, and only the task of the
// last move, once nothing moved for the settling delay, snaps the pill and saves its place.

#include "indicator/indicator.h"
#include "logging/logging.h"
#include "pill/geometry.h"
#include "pill/pill.h"
#include "pill/placement.h"
#include "shell/shell.h"
#include "webshell/runtime.h"

namespace indicator {
namespace {

void settle(const webshell::App& app, std::uint64_t generation) {
  const auto indicator = app.state<Indicator>();
  if (!indicator || indicator->drag_generation.load() != generation) {
    return; // a later move settles it
  }
  // The swap keeps it to one task even when two see the same generation; a closed window
  // has already cleared it.
  if (!indicator->dragging.exchange(false)) {
    return;
  }
  const auto window = app.get_window(window_label);
  if (!window) {
    return;
  }
  const auto frame = webshell::window_frame(app, *window);
  const auto source = screens(app);
  const auto holder = frame && source.holding ? source.holding(*window) : std::nullopt;
  if (!frame || !holder) {
    return;
  }
  const auto place = settled_place(*frame, *holder);
  if (const auto shell = app.state<shell::Shell>()) {
    if (auto error = shell->set_indicator_place(place); !error.empty()) {
      logging::Logger{"indicator"}.warn("live status: could not save its place: " + error);
    }
  }
  place_window(app, *window);
  // The page learns its new edge from the next view.
  indicator->forget_view();
  refresh(app);
}

} // namespace

void settle_after_drag(const webshell::App& app, std::uint64_t generation) {
  webshell::runtime::spawn_after(settling_delay, [app, generation] { settle(app, generation); });
}

void on_moved(const webshell::App& app, const settle_fn& settle) {
  const auto indicator = app.state<Indicator>();
  if (!indicator || !indicator->dragging.load()) {
    return;
  }
  const auto generation = ++indicator->drag_generation;
  if (settle) {
    settle(app, generation);
  }
}

} // namespace indicator
