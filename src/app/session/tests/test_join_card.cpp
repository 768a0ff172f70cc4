// A session in a running app: the connection card while it joins a host (asking, admitted,
// and the terminal cards that stay after the session has gone), and the steps of a player
// start up to the chosen address.

#include "session/browser_reasons.h"
#include "session/guest_join.h"
#include "session/player_start.h"

#include "core/files.h"
#include "probe_peers.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "viewer_peer.h"

#include <gtest/gtest.h>

namespace {

using session::EntryKind;

class InAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    ASSERT_TRUE(m_viewer.ok());
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
  }
  nlohmann::json card() const {
    const auto shown = m_shell->connect_card();
    return shown ? *shown : nlohmann::json();
  }

  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
  sessiontest::viewer_peer_t m_viewer;
};

TEST_F(InAppTest, TheCardFollowsTheJoin) {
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
    const auto s = m_sessions->begin(m_viewer.request(c.credential, c.entry), false);
    ASSERT_TRUE(s);
    auto now = std::chrono::steady_clock::now();
    const session::JoinClock clock{[&] { return now; },
                                   [&](const session::Session& joined, std::chrono::steady_clock::duration d) {
                                     now += d;
                                     return joined.is_cancelled();
                                   }};
    EXPECT_EQ(session::join(m_app, *s, "Fen", clock), c.admitted);
    const auto shown = card();
    EXPECT_EQ(shown["phase"], c.phase);
    EXPECT_EQ(shown["message"], c.message);
    EXPECT_EQ(shown["name"], c.name);
    if (c.admitted) {
      EXPECT_EQ(shown["view_only"], true);
      EXPECT_TRUE(s->host_offers_mic);
      EXPECT_EQ(s->picture_limits.get().max_height, 1080U);
      EXPECT_EQ(m_sessions->current(), s);
      session::finish(m_app, *s, std::nullopt);
    } else {
      EXPECT_TRUE(s->is_cancelled());
      EXPECT_FALSE(m_sessions->current());
    }
  }
}

TEST_F(InAppTest, APlayerStartUpToTheChosenAddress) {
  test::temp_dir_t data;
  sessiontest::serverinfo_t ready(200, "127.0.0.1");
  ASSERT_TRUE(ready.port());
  const session::StartInputs inputs{"/opt/kestrove-player", "Connecting to Kestrove Player…",
                                    "CLIENT PEM", data.path(), "link-127.0.0.1", std::nullopt};
  // A session joined with `token` as its guest's session token, whose host description lists
  // `endpoints` and expects `sha256`.
  const auto joined = [&](const std::string& token, std::vector<player::Endpoint> endpoints,
                          std::optional<std::string> sha256 = std::nullopt) {
    auto request = m_viewer.request("admit", EntryKind::link);
    request.host.endpoints = std::move(endpoints);
    request.host.sha256 = std::move(sha256);
    auto s = m_sessions->begin(std::move(request), false);
    s->guest.set(std::make_shared<const session::GuestSlot>(
        session::GuestSlot{m_viewer.base(), "g-1", token}));
    return s;
  };
  const std::vector<player::Endpoint> reachable{{"public", "127.0.0.1", 1, ready.port()}};

  const auto s = joined("ok-bare", reachable, tls::to_hex(m_viewer.pin()));
  const auto started = session::prepare_start(m_app, *s, inputs);
  ASSERT_TRUE(std::holds_alternative<session::PreparedStart>(started));
  const auto& prepared = std::get<session::PreparedStart>(started);
  EXPECT_EQ(prepared.endpoint, reachable[0]);
  EXPECT_EQ(prepared.host_name, "127.0.0.1"); // the card's, the host named none
  EXPECT_EQ(prepared.host_cert, data.path() / "player" / "hosts" / "link-127001.pem");
  EXPECT_EQ(core::read_file(prepared.host_cert), core::read_file(m_viewer.cert_file()));
  EXPECT_EQ(s->route.get(), "internet");
  EXPECT_EQ(card()["phase"], "connecting");
  EXPECT_EQ(card()["message"], "Connecting to Kestrove Player…");
  session::finish(m_app, *s, std::nullopt);

  using result_t = std::variant<session::PreparedStart, session::StartFailure, session::StartEnd>;
  const auto failure = [](std::uint8_t kind, std::string detail) {
    return result_t{session::StartFailure{kind, std::move(detail)}};
  };
  struct case_t {
    std::string what;
    std::string token;
    std::vector<player::Endpoint> endpoints;
    std::optional<std::string> sha256;
    session::StartInputs inputs;
    bool ended_before;
    result_t expected;
  };
  auto no_player = inputs;
  no_player.executable.reset();
  auto no_data = inputs;
  no_data.data_dir.reset();
  auto on_this_computer = inputs;
  on_this_computer.own_engine = m_viewer.pin();
  const std::vector<case_t> cases{
      {"no player", "ok-bare", reachable, {}, no_player, false,
       failure(session::reason_missing, "Kestrove Player isn't installed next to the app.")},
      {"no data folder", "ok-bare", reachable, {}, no_data, false,
       failure(session::reason_cert_save, "No app data folder.")},
      {"refused", "removed", reachable, {}, inputs, false, failure(session::reason_removed, "Removed.")},
      {"another identity", "ok-bare", reachable, std::string(64, 'b'), inputs, false,
       failure(session::reason_mismatch, "The host's identity didn't match what Kestrove Cloud knows.")},
      {"this computer", "ok-bare", reachable, {}, on_this_computer, false,
       result_t{session::StartEnd{true, "That's the computer you're on."}}},
      {"unreachable", "ok-bare", {{"lan", "127.0.0.1", 1, test::refused_port()}}, {}, inputs, false,
       result_t{session::unreachable_failure()}},
      {"disconnected", "ok-bare", reachable, {}, inputs, true,
       result_t{session::StartEnd{false, "Disconnected."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto other = joined(c.token, c.endpoints, c.sha256);
    if (c.ended_before) {
      other->raise_ended();
    }
    const auto answer = session::prepare_start(m_app, *other, c.inputs);
    if (std::holds_alternative<session::PreparedStart>(answer)) {
      ADD_FAILURE() << "started";
    } else if (std::holds_alternative<session::StartFailure>(answer)) {
      EXPECT_EQ(std::get<session::StartFailure>(answer), std::get<session::StartFailure>(c.expected));
    } else {
      EXPECT_EQ(std::get<session::StartEnd>(answer), std::get<session::StartEnd>(c.expected));
    }
    session::finish(m_app, *other, std::nullopt);
  }
  // Without a guest slot nothing is asked of the host.
  auto request = m_viewer.request("admit", EntryKind::link);
  const auto unjoined = m_sessions->begin(std::move(request), false);
  EXPECT_EQ(std::get<session::StartFailure>(session::prepare_start(m_app, *unjoined, inputs)),
            (session::StartFailure{session::reason_refused, "Not joined."}));
}

} // namespace
