#pragma once
// The guest status watch: while a session lives after admission, the host's status for this
// guest is read every few seconds; it keeps the card's input rights, picture options and
// browser-view stats current and ends a browser-view session the host ended.

#include "session/record.h"
#include "webshell/app.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace session {

// The pause between two reads: while the stats gauge shows the browser view, and otherwise.
inline constexpr std::chrono::seconds watch_stats_pause{2};
inline constexpr std::chrono::seconds watch_pause{5};

// The watch itself; returns when the session ends, the host ended a browser-view guest, or
// the session has no guest.
void watch_guest(const webshell::App& app, const std::shared_ptr<Session>& session);
// The page command `connect_stats`: shows or hides the current session's stats gauge and,
// when it turns on, has the watch read at once; none, or the text to answer.
std::optional<std::string> connect_stats(const webshell::App& app, bool on);

// Starts the watch on a blocking worker of its own (it sleeps for the session's life).
void spawn_guest_watch(const webshell::App& app, std::shared_ptr<Session> session);

} // namespace session
