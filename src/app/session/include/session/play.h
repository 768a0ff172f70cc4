#pragma once
// The play session's body: starting a session, joining the host, playing in a player (the
// new one replaced once by the classic one when it breaks under Auto), or the browser view
// when no player can play, and the ways a session ends.

#include "player/run.h"
#include "session/guest_join.h"
#include "session/identity.h"
#include "session/player_start.h"
#include "session/record.h"
#include "webshell/app.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace session {

// What the body calls of the browser view and of the guest status watch, and the clock of its
// waits. Managed state; without it the browser view shows on the card only, no watch runs and
// the clock is the real one.
struct BodyParts {
  std::function<void(const webshell::App&, const std::shared_ptr<Session>&, std::uint8_t reason,
                     std::string detail)>
      browser_view;
  std::function<void(const webshell::App&, const std::shared_ptr<Session>&)> status_watch;
  // Connects to one of the account's computers through the cloud (the shell's computer
  // connection): none once started, else the text to show.
  std::function<std::optional<std::string>(const webshell::App&, const std::string& computer_id,
                                           EntryKind entry)>
      connect_computer;
  JoinClock clock = JoinClock::real();
};

// The card of the browser view: phase "playing", mode "browser" and the reason's fields.
void show_browser_reason(const webshell::App& app, Session& session, std::uint8_t reason,
                         std::string detail);

// Replaces the ask-again target: own, friend and id entries remember the computer, a link its
// target when given; anything else clears it. True when there is a target.
bool remember_target(const webshell::App& app, const std::string& computer_id, EntryKind entry,
                     const std::optional<LinkTarget>& link);

// Registers the session, shows "Joining…" and spawns its body. None once started, else the
// refusal.
std::optional<std::string> start(const webshell::App& app, StartRequest request,
                                 PlayerIdentity identity, std::optional<LinkTarget> link = {});

// The body of a started session (spawned by start). Blocks.
void run(const webshell::App& app, const std::shared_ptr<Session>& session,
         const PlayerIdentity& identity);

// The end of play: the stream's kind and the player's message.
struct PlayEnd {
  player::OutcomeKind kind = player::OutcomeKind::normal;
  std::string message;
  bool operator==(const PlayEnd&) const = default;
};
using PlayResult = std::variant<StartFailure, PlayEnd>;

// Player runs for the session's guest until the stream ends or no player can play. Blocks.
PlayResult play(const webshell::App& app, const std::shared_ptr<Session>& session,
                const PlayerIdentity& identity);

// One player run's inputs.
struct RunInputs {
  bool classic = false;
  std::optional<std::filesystem::path> kestrove;
  std::optional<std::filesystem::path> classic_path;
  std::string start_message;
  std::string client_cert;
};
using RunResult = std::variant<StartFailure, player::Outcome>;

// Pairs, checks and reaches the host, then runs the player until it exits. Blocks.
RunResult player_command_line(const webshell::App& app, const std::shared_ptr<Session>& session,
                              const RunInputs& inputs);

// After the stream ended (unless the session was ended meanwhile): leave the host, then an
// info toast and no card for a normal end, else a failed card.
void end_after_play(const webshell::App& app, Session& session, const PlayEnd& end);
// Phase "failed" with `message`, no mode, no statistics; the session finishes with that card.
void fail(const webshell::App& app, Session& session, const std::string& message);

// The page command connect_again: repeats the remembered computer or link.
std::optional<std::string> connect_again(const webshell::App& app);

} // namespace session
