#pragma once
// The pill's geometry, pure: which display it goes on, its frame against the remembered edge,
// and the place a dropped pill settles into. Everything is in the display's physical pixels;
// the pill's own sizes are logical pixels, scaled by the display.

#include "indicator/indicator.h"
#include "shell/prefs.h"
#include "webshell/display.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace indicator {

inline constexpr double default_width = 120;
inline constexpr double default_height = 48;
inline constexpr double margin = 8;
// On a left or right edge the remembered point marks the middle of the window's top part.
inline constexpr double anchor_height = 48;

// The size the page measured, as stored: the width within 40..480 and the height within
// 32..640, each rounded up; "Bad size" for a value that is not finite.
std::variant<Layout, std::string> measured_layout(double width, double height);

// The remembered display, else the first shared one in `shared` order, else the primary one,
// else the first of the list; none for an empty list.
std::optional<webshell::Display> choose_display(const std::vector<webshell::Display>& list,
                                                const std::optional<shell::Place>& place,
                                                const std::vector<std::string>& shared,
                                                const std::optional<webshell::Display>& primary);

// The pill's frame on `display`: the measured layout (or the default size) against the place's
// edge, inside the work area by the margin; centred on the top edge without a place.
webshell::Frame pill_frame(const webshell::Display& display, const Layout& layout,
                           const std::optional<shell::Place>& place);

// The place a window dropped at `window` settles into on `holder`: the nearest edge (ties go
// to top, bottom, left, right in that order) and the point along it in thousandths.
shell::Place settled_place(const webshell::Frame& window, const webshell::Display& holder);

} // namespace indicator
