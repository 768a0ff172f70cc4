#pragma once
// Where the pill sits: against one edge of one display, at a remembered point along it, and
// the settling of a drag into a saved place.

#include <cstdint>

namespace webshell {
class App;
class Window;
} // namespace webshell

namespace indicator {

// Sizes and positions the pill window; failures of window operations are dropped.
void place_window(const webshell::App& app, const webshell::Window& window);

// A background task: when no move came after `generation` for the settling delay, snaps the
// window to the nearest edge and saves the place.
void settle_after_drag(const webshell::App& app, std::uint64_t generation);

} // namespace indicator
