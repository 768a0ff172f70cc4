#pragma once
// The players' startup checks that a change of the player preferences calls for.

#include "players/players.h"

#include <functional>
#include <optional>
#include <vector>

namespace shell {

// The player that plays, then the classic player when the microphone is on and it is
// installed; a player whose check already passed is left out, and so is a repeat.
std::vector<players::Kind> players_to_check(std::optional<players::Kind> plays, bool mic,
                                            bool classic_installed,
                                            const std::function<bool(players::Kind)>& passed);

// Runs each player's startup check in turn, then pushes the shell state once.
void recheck_players(const webshell::App& app, const std::vector<players::Kind>& kinds);

} // namespace shell
