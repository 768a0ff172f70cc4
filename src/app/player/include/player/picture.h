#pragma once
// The picture a session streams with: the preferences for its host, the card's picture block
// and its options, and the two ends of a quality change made while a player runs.

#include "session/record.h"
#include "shell/player_prefs.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webshell {
class App;
}

namespace player {

// "quality" and "performance" stay; anything else is "balanced".
std::string normalize_goal(std::string_view goal);
// "fit" and "fill" stay; anything else is "auto".
std::string normalize_view(std::string_view view);

} // namespace player

namespace session {

// The key a computer keeps its own picture under: the computer id, or "link-<host>" for a
// share link ("link-host" without one).
std::string picture_key(const StartRequest& request);
// The player preferences with the picture of this host's own entry when it has one; the
// answer's own `pictures` map is empty.
shell::PlayerPrefs prefs_for_host(const webshell::App& app, const StartRequest& request);
// The card's `picture` block; `now` and `limited` are the live readout or none.
nlohmann::json picture_json(const Session& session, const webshell::App& app,
                            const std::optional<std::string>& now,
                            const std::optional<std::string>& limited);
// The card's `picture.options`.
nlohmann::json picture_options(const Session& session);
// Marks the card as applying a change and answers a copy of it (the caller reports it).
ConnectStatus begin_quality_change(Session& session, const webshell::App& app);
// Completes the pending change when its request id is `request_id`; else does nothing.
void finish_quality_change(const webshell::App& app, Session& session, std::uint64_t request_id,
                           std::optional<std::string> error);

} // namespace session
