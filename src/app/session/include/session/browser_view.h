#pragma once
// The browser view: when no player can play, the host's viewer page opens in a join window
// as the same guest, with the reason on the card and, for passing problems, a retry in the
// player. Closing its window ends the session.

#include "session/record.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace session {

// The details of the reasons that come from the player's availability.
inline constexpr std::string_view player_off_detail = "Kestrove Player is turned off in Settings \u2192 Client.";
inline constexpr std::string_view player_missing_detail = "Kestrove Player isn't installed next to the app.";
inline constexpr std::string_view player_identity_detail = "Kestrove Player couldn't create its identity.";

// The query that resumes this guest in the viewer page, or "Not joined." without a guest.
webshell::Result<std::string> viewer_query(const webshell::App& app, const Session& session);

// Opens a join window on a cloud address with `query`, after checking that it is https on
// the cloud's own host; the window's label or the error text.
webshell::Result<std::string> open_cloud_view(const webshell::App& app, const std::string& address,
                                              const std::string& query);

// Opens the browser view for `reason` (an index of the browser reasons) and puts it on the
// card; on failure releases the guest and fails the session. Blocks: call it from a task.
void open_browser_view(const webshell::App& app, Session& session, std::uint8_t reason,
                       const std::string& detail);

// The card's `stats` of the browser view from the host's guest status (null without a
// `stream` object).
nlohmann::json browser_stats(const nlohmann::json& status);

// The page asked for a retry in the player: `retrying` on the card, then `retry_player` as a
// task of its own.
void mark_retrying(const webshell::App& app, Session& session);
void retry_player(const webshell::App& app, const std::shared_ptr<Session>& session);

// The page command `connect_retry_player`: for the current browser-view session (not a
// room), marks it retrying and starts the retry as a task; none, or the text to answer.
std::optional<std::string> connect_retry_player(const webshell::App& app);

// The user closed the browser view's window: the session finishes without a card, a running
// player is told to quit, and the guest leaves.
void browser_view_closed(const webshell::App& app, Session& session);

} // namespace session
