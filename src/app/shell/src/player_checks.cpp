#include "shell/player_checks.h"

#include "shell/push.h"

namespace shell {

std::vector<players::Kind> players_to_check(std::optional<players::Kind> plays, bool mic,
                                            bool classic_installed,
                                            const std::function<bool(players::Kind)>& passed) {
  std::vector<players::Kind> wanted;
  if (plays) {
    wanted.push_back(*plays);
  }
  if (mic && classic_installed) {
    wanted.push_back(players::Kind::classic);
  }
  std::vector<players::Kind> kinds;
  for (auto kind : wanted) {
    if (passed(kind) || (!kinds.empty() && kinds.back() == kind)) {
      continue;
    }
    kinds.push_back(kind);
  }
  return kinds;
}

void recheck_players(const webshell::App& app, const std::vector<players::Kind>& kinds) {
  for (auto kind : kinds) {
    players::startup_check(app, kind);
  }
  push_state(app);
}

} // namespace shell
