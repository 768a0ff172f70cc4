// The connection card while a session joins a host, in a running app: asking, admitted, and
// the terminal cards that stay after the session has gone.

#include "session/guest_join.h"

#include "shell/shell.h"
#include "shell_fixture.h"
#include "viewer_peer.h"

#include <gtest/gtest.h>

namespace {

using session::EntryKind;

TEST(JoinCard, TheCardFollowsTheJoin) {
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  webshell::Builder builder;
  const auto app = fixture.build(builder);
  const auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, fixture.home() / "prefs.json");
  app.manage(shell);
  const auto sessions = std::make_shared<session::Sessions>();
  app.manage(sessions);
  sessiontest::viewer_peer_t viewer;
  ASSERT_TRUE(viewer.ok());

  struct case_t {
    std::string credential;
    EntryKind entry;
    bool admitted;
    std::string phase;
    std::string message;
    std::string name;
  };
  const std::vector<case_t> cases{
      {"admit", EntryKind::link, true, "connecting", "Joining…", "Alder"},
      {"admit", EntryKind::invite, true, "connecting", "Joining…", "127.0.0.1"},
      {"deny", EntryKind::invite, false, "denied", "Alder didn't let you in.", "127.0.0.1"},
      // Asking renamed the link's card before the wait gave up.
      {"wait", EntryKind::link, false, "timeout", "Alder didn't answer.", "Alder"},
      {"error", EntryKind::invite, false, "failed", "This link was already used.", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credential);
    const auto s = sessions->begin(viewer.request(c.credential, c.entry), false);
    ASSERT_TRUE(s);
    auto now = std::chrono::steady_clock::now();
    const session::JoinClock clock{[&] { return now; },
                                   [&](const session::Session& joined, std::chrono::steady_clock::duration d) {
                                     now += d;
                                     return joined.is_cancelled();
                                   }};
    EXPECT_EQ(session::join(app, *s, "Fen", clock), c.admitted);
    const auto card = shell->connect_card();
    ASSERT_TRUE(card && card->is_object());
    EXPECT_EQ((*card)["phase"], c.phase);
    EXPECT_EQ((*card)["message"], c.message);
    EXPECT_EQ((*card)["name"], c.name);
    if (c.admitted) {
      EXPECT_EQ((*card)["view_only"], true);
      EXPECT_TRUE(s->host_offers_mic);
      EXPECT_EQ(s->picture_limits.get().max_height, 1080U);
      EXPECT_EQ(sessions->current(), s);
      session::finish(app, *s, std::nullopt);
    } else {
      EXPECT_TRUE(s->is_cancelled());
      EXPECT_FALSE(sessions->current());
    }
  }
}

} // namespace
