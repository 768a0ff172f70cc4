// The players' checks after a change of the player preferences, as a table.

#include "shell/player_checks.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using players::Kind;

TEST(PlayersToCheck, ThePlayingPlayerThenTheClassicOneForTheMicrophone) {
  struct case_t {
    std::optional<Kind> plays;
    bool mic;
    bool classic_installed;
    std::set<Kind> passed;
    std::vector<Kind> expected;
  };
  const std::vector<case_t> cases{
      {Kind::kestrove, false, true, {}, {Kind::kestrove}},
      {Kind::kestrove, true, true, {}, {Kind::kestrove, Kind::classic}},
      {Kind::kestrove, true, false, {}, {Kind::kestrove}},
      {Kind::kestrove, true, true, {Kind::kestrove}, {Kind::classic}},
      {Kind::classic, true, true, {}, {Kind::classic}}, // a direct repeat is dropped
      {Kind::classic, true, true, {Kind::classic}, {}},
      {std::nullopt, true, true, {}, {Kind::classic}},
      {std::nullopt, false, true, {}, {}},
  };
  for (const auto& c : cases) {
    const auto kinds = shell::players_to_check(c.plays, c.mic, c.classic_installed,
                                               [&](Kind k) { return c.passed.contains(k); });
    EXPECT_EQ(kinds, c.expected);
  }
}

} // namespace
