#pragma once
// The main window's small commands: its custom title bar (state, minimise, maximise, close,
// drag), copying the account's ID, opening help links, dismissing notices and finished
// connection cards, the default clips folder and the clips a player handed over. Each acts on
// the calling window after the dispatcher's main-window guard and answers at once.

#include "webshell/app.h"

#include <optional>
#include <string>
#include <variant>

namespace commands {

// The window state record of the calling window, as JSON text; a query that fails (a window
// gone meanwhile) counts as false.
std::string window_state_of(const webshell::App& app, const std::string& label);

// Each: none, or the error text.
std::optional<std::string> window_minimize(const webshell::App& app, const std::string& label);
std::optional<std::string> window_close(const webshell::App& app, const std::string& label);
std::optional<std::string> window_start_drag(const webshell::App& app, const std::string& label);

// Maximises or restores the calling window and tells its page the new state: whether it is
// maximised now, or the error text.
std::variant<bool, std::string> window_toggle_maximize(const webshell::App& app,
                                                       const std::string& label);

// Copies "#" and the signed-in account's public ID to the clipboard: none, or the error text.
std::optional<std::string> identity_copy_id(const webshell::App& app);

// Opens an https link in the default browser: none, or the error text.
std::optional<std::string> open_url(const webshell::App& app, const std::string& url);

// Clears a finished connection card; a card of a session still playing stays.
void connect_dismiss(const webshell::App& app);
// Hides the invite's notice ("inv-<id>") and pushes.
void invite_dismiss(const webshell::App& app, const std::string& invite_id);

// The default clips folder as text; none when there is none or it is not UTF-8.
std::optional<std::string> clip_folder_default();

// The bytes of a clip a player handed over; none when the id is not held or the file cannot
// be read.
std::optional<std::string> player_clip_bytes(const webshell::App& app, const std::string& id);
void player_clip_discard(const webshell::App& app, const std::string& id);

} // namespace commands
