#pragma once
// Where the pill sits: against one edge of one display, at a remembered point along it, and
// the settling of a drag into a saved place.

#include "webshell/display.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace webshell {
class App;
class Window;
} // namespace webshell

namespace indicator {

using namespace std::chrono_literals;

// No move for this long ends a drag.
inline constexpr std::chrono::milliseconds settling_delay = 280ms;

// Where the displays come from: the window system's, unless a `Screens` is managed in the
// app's state (tests put displays of their own there).
struct Screens {
  std::function<std::optional<std::vector<webshell::Display>>()> list;
  std::function<std::optional<webshell::Display>()> primary;
  std::function<std::optional<webshell::Display>(const webshell::Window&)> holding;
};
Screens screens(const webshell::App& app);

// Sizes and positions the pill window; failures of window operations are dropped.
void place_window(const webshell::App& app, const webshell::Window& window);

// Starts the background task of one move: when no later move came after `generation` for the
// settling delay, it snaps the window to the nearest edge and saves the place.
void settle_after_drag(const webshell::App& app, std::uint64_t generation);

// What settles a drag: `settle_after_drag`, or a test's stand-in.
using settle_fn = std::function<void(const webshell::App&, std::uint64_t generation)>;

// The app's window event handler calls this for each move of the pill's window: during a drag
// started by the pill it raises the drag generation and starts its settling with that value;
// an older settling sees the newer generation and gives up.
void on_moved(const webshell::App& app, const settle_fn& settle = settle_after_drag);

} // namespace indicator
