#pragma once
// The control lines the app writes to a running player, and the two page commands whose
// whole bodies steer it: the view (fit, fill or auto) and the disconnect.

#include "player/capabilities.h"
#include "player/control_slot.h"

#include <optional>
#include <string>
#include <string_view>

namespace webshell {
class App;
}

namespace player {

// The line (without its "\n") that switches the guest's own `input` ("gamepad" or
// "keyboard_mouse") on or off, in the words the player understands; none when it can't.
std::optional<std::string> inputs_line(const std::optional<Capabilities>& capabilities,
                                       std::string_view input, bool on);

// Writes "quit" and closes the player's input; the slot is empty afterwards.
void send_quit(ControlSlot& slot);

// "<left>:<right>" with both sides decimal numbers above 0: left divided by right.
std::optional<double> parse_aspect(std::string_view text);

// "fit" or "fill" for a host picture of aspect `source` on a screen of aspect `screen`; none
// unless both read.
std::optional<std::string> auto_view(std::string_view source, std::string_view screen);

// The page's `connect_set_view`: none, or the error text.
std::optional<std::string> connect_set_view(const webshell::App& app, const std::string& view);

// The page's `connect_cancel`: clears a terminal card, or ends the current session and its
// player.
void connect_cancel(const webshell::App& app);

} // namespace player
