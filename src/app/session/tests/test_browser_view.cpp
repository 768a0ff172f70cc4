// The browser view and the guest status watch in a running app under Xvfb: the card of every
// reason, the viewer query, the addresses a cloud may send, the stats gauge, the host ending
// the guest, the user closing the window, and the retry in the player.

#include "session/browser_reasons.h"
#include "session/browser_view.h"
#include "session/status_watch.h"
#include "session/view_address.h"
#include "session/window_events.h"

#include "cloud/cloud.h"
#include "core/app_state.h"
#include "core/protocols.h"
#include "player/picture.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "viewer_peer.h"
#include "webshell/runtime.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using session::EntryKind;
using session::ViewLocation;
using json = nlohmann::json;

constexpr const char* cloud_base = "https://cloud.test.invalid";

class BrowserViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    ASSERT_TRUE(m_viewer.ok());
    core::KnownHosts known;
    known.path = m_fixture.home() / "data" / "known_hosts.json";
    m_app.manage(std::make_shared<core::AppState>(std::move(known)));
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
    m_app.manage(std::make_shared<cloud::Cloud>(cloud_base, nullptr, nullptr, "Fen's desk"));
    // The app ends with its last window; this one outlives the join windows.
    webshell::WindowOptions keeper;
    keeper.label = "keeper";
    keeper.url = "about:blank";
    keeper.visible = false;
    ASSERT_TRUE(m_app.build_window(std::move(keeper)));
  }

  static webshell::Builder& prepared(webshell::Builder& builder) {
    builder.register_asynchronous_uri_scheme_protocol("tfjoin", core::handle_join_request)
        .on_window_event(session::on_window_event);
    return builder;
  }

  // A current session that the host admitted as guest "g-watch".
  std::shared_ptr<session::Session> admitted(EntryKind entry = EntryKind::invite, ViewLocation view = {}) {
    auto request = m_viewer.request("admit", entry);
    request.view = std::move(view);
    auto made = m_sessions->begin(std::move(request), false);
    if (made) {
      made->guest.set(std::make_shared<const session::GuestSlot>(
          session::GuestSlot{m_viewer.base(), "g-watch", "st watch&1"}));
    }
    return made;
  }

  // Opens the browser view from a task, as the session body does, pumping meanwhile.
  void open(const std::shared_ptr<session::Session>& s, std::uint8_t reason, const std::string& detail) {
    auto done = webshell::runtime::spawn_blocking(
        [this, s, reason, detail] { session::open_browser_view(m_app, *s, reason, detail); });
    ASSERT_TRUE(shelltest::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
  }

  // Ends a session and closes its window, as leaving does.
  void end(session::Session& s) {
    session::finish(m_app, s, std::nullopt);
    session::leave(m_app, s);
    shelltest::pump_for(50ms);
  }

  json card() const {
    const auto shown = m_shell->connect_card();
    return shown ? *shown : json();
  }

  std::vector<shell::Toast> toasts() const { return m_shell->live_toasts(); }

  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(prepared(m_builder));
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
  sessiontest::viewer_peer_t m_viewer;
};

TEST_F(BrowserViewTest, EveryReasonOnTheCard) {
  struct case_t {
    std::string code;
    std::string text;
    bool retry;
  };
  const std::vector<case_t> table{
      {"off", "Player is off in Settings", false},
      {"missing", "Player isn't installed", false},
      {"identity", "Player couldn't start", true},
      {"room", "Browser share", false},
      {"host_too_old", "Host needs a Kestrove update", false},
      {"paired", "Player is paired with this host another way", false},
      {"refused", "Host refused the Player", true},
      {"removed", "Host turned the Player off for you", false},
      {"mismatch", "Host identity didn't match", false},
      {"cert_save", "Couldn't save the host's certificate", true},
      {"unreachable", "No direct route to the host", true},
      {"start", "Player couldn't connect", true},
  };
  for (std::uint8_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].code);
    EXPECT_EQ(((session::retry_mask >> i) & 1U) != 0, table[i].retry);
    const auto s = admitted();
    ASSERT_TRUE(s);
    // The last reason goes without a detail.
    const std::string detail = i + 1U < table.size() ? "Because " + table[i].code + "." : "";
    open(s, i, detail);
    const auto shown = card();
    EXPECT_EQ(shown["phase"], "playing");
    EXPECT_EQ(shown["message"], nullptr);
    EXPECT_EQ(shown["mode"], "browser");
    EXPECT_EQ(shown["reason_code"], table[i].code);
    EXPECT_EQ(shown["reason"], table[i].text);
    EXPECT_EQ(shown["retry"], table[i].retry);
    EXPECT_EQ(shown["retrying"], false);
    EXPECT_EQ(shown["detail"], detail.empty() ? json(nullptr) : json(detail));
    EXPECT_EQ(shown["stats"], nullptr);
    const auto label = s->browser_window.get();
    ASSERT_TRUE(label);
    EXPECT_TRUE(m_app.get_window(*label));
    end(*s);
  }
}

TEST_F(BrowserViewTest, TheViewerQueryCarriesTheGuestAndThePicture) {
  struct case_t {
    std::string name;
    std::function<void(shell::PlayerPrefs&)> change;
    std::string query;
  };
  const std::string guest = "s=st+watch%261&g=g-watch";
  const std::vector<case_t> cases{
      {"defaults", [](auto&) {}, guest + "&goal=balanced&codec=auto&view=fit"},
      {"everything chosen",
       [](auto& p) {
         p.goal = "quality";
         p.resolution = "1440";
         p.rate = "120";
         p.bitrate_kbps = 25000;
         p.codec = "hevc";
         p.view = "fill";
         p.warp = true;
       },
       guest + "&goal=quality&res=1440&rate=120&quality=fixed&bitrate_kbps=25000&codec=hevc&view=fill&warp=auto"},
      // Invalid choices are left out; a view other than Fill is Fit.
      {"invalid choices",
       [](auto& p) {
         p.resolution = "999";
         p.rate = "0";
         p.view = "auto";
       },
       guest + "&goal=balanced&codec=auto&view=fit"},
      {"native", [](auto& p) { p.resolution = "native"; p.rate = "native"; p.view = "fit"; },
       guest + "&goal=balanced&res=native&rate=native&codec=auto&view=fit"},
  };
  const auto s = admitted();
  ASSERT_TRUE(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = shell::StoredPrefs{};
    c.change(prefs.player);
    ASSERT_EQ(m_shell->save_prefs(prefs), "");
    const auto query = session::viewer_query(m_app, *s);
    ASSERT_TRUE(query) << query.error;
    EXPECT_EQ(*query.value, c.query);
  }
  // The host's viewer page opens on that query through the pinned join connection.
  open(s, session::reason_start, "");
  const auto label = s->browser_window.get();
  ASSERT_TRUE(label);
  const auto window = m_app.get_window(*label);
  ASSERT_TRUE(window);
  EXPECT_TRUE(shelltest::pump_until([&] { return m_viewer.hits("GET /?" + cases.back().query) > 0; }, 60s));
  end(*s);

  s->guest.set(nullptr);
  EXPECT_EQ(session::viewer_query(m_app, *s).error, "Not joined.");
}

TEST_F(BrowserViewTest, CloudAddressesAreChecked) {
  struct case_t {
    ViewLocation::Kind kind;
    std::string address;
    std::string error; // empty: the view opens
    std::string url_start;
  };
  const std::string other = "Kestrove Cloud sent an address on another site.";
  const std::string bad = "Kestrove Cloud sent a bad address.";
  const std::vector<case_t> cases{
      {ViewLocation::Kind::cloud_page, "https://cloud.test.invalid/c/pc-1/", "",
       "https://cloud.test.invalid/c/pc-1/view?s=st+watch%261&g=g-watch&"},
      {ViewLocation::Kind::cloud_page, "https://Cloud.Test.Invalid:8443/c/pc-1/?x=1#y", "",
       "https://cloud.test.invalid:8443/c/pc-1/view?s="},
      {ViewLocation::Kind::room, "https://cloud.test.invalid/r/ab?k=7", "",
       "https://cloud.test.invalid/r/ab?k=7"},
      {ViewLocation::Kind::cloud_page, "http://cloud.test.invalid/c/pc-1/", other, ""},
      {ViewLocation::Kind::cloud_page, "https://cloud.test.invalid.elsewhere.invalid/c/", other, ""},
      {ViewLocation::Kind::cloud_page, "https://elsewhere.invalid@cloud.test.invalid.x/c/", other, ""},
      {ViewLocation::Kind::room, "https://elsewhere.invalid/r/ab?k=7", other, ""},
      {ViewLocation::Kind::cloud_page, "cloud.test.invalid/c/pc-1", bad, ""},
      {ViewLocation::Kind::cloud_page, "https://cloud.test.invalid:99999/", bad, ""},
      {ViewLocation::Kind::room, "https:// cloud.test.invalid/r", bad, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto s = admitted(EntryKind::by_friend, ViewLocation{c.kind, c.address});
    ASSERT_TRUE(s);
    open(s, session::reason_unreachable, "");
    const auto shown = card();
    if (!c.error.empty()) {
      EXPECT_EQ(shown["phase"], "failed");
      EXPECT_EQ(shown["message"], c.error);
      EXPECT_FALSE(s->browser_window.get());
      EXPECT_EQ(m_sessions->current(), nullptr);
      continue;
    }
    EXPECT_EQ(shown["mode"], "browser");
    const auto label = s->browser_window.get();
    ASSERT_TRUE(label);
    const auto window = m_app.get_window(*label);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->url().rfind(c.url_start, 0), 0U) << window->url();
    end(*s);
  }
  // Without a guest the view cannot resume it.
  const auto s = admitted(EntryKind::by_friend, ViewLocation{ViewLocation::Kind::cloud_page, cases[0].address});
  ASSERT_TRUE(s);
  s->guest.set(nullptr);
  open(s, session::reason_start, "");
  EXPECT_EQ(card()["message"], "Not joined.");
}

TEST(BrowserStats, FromTheGuestStatus) {
  const auto stream = [](json extra) {
    json status = {{"state", "connected"}, {"rtt_ms", 14},
                   {"stream", {{"width", 1920}, {"height", 1080}, {"fps", 60}}}};
    status["stream"].update(extra);
    return status;
  };
  struct case_t {
    std::string name;
    json status;
    json mbps;
  };
  const std::vector<case_t> cases{
      {"12800", stream({{"bitrate_kbps", 12800}}), 12.8},
      {"12849 rounds down", stream({{"bitrate_kbps", 12849}}), 12.8},
      {"12850 rounds up", stream({{"bitrate_kbps", 12850}}), 12.9},
      {"the top level's", json{{"bitrate_kbps", 800}, {"stream", json::object()}}, 0.8},
      {"none", stream(json::object()), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session::browser_stats(c.status)["mbps"], c.mbps);
  }
  const auto full = session::browser_stats(stream({{"bitrate_kbps", 12849},
                                                  {"target", {{"height", 720}, {"fps", 30}, {"kbps", 5000}}},
                                                  {"limit", "network"},
                                                  {"goal", "quality"}}));
  EXPECT_EQ(full, json::parse(R"({"width":1920,"height":1080,"fps":60,"mbps":12.8,"rtt_ms":14,
      "target":{"height":720,"fps":30,"kbps":5000},"limit":"network","limit_detail":null,
      "goal":"quality","goal_source":null})"));
  EXPECT_EQ(session::browser_stats(stream({{"target", {{"height", -720}}}}))["target"], nullptr);
  EXPECT_EQ(session::browser_stats(json{{"state", "connected"}}), nullptr);
  EXPECT_EQ(session::browser_stats(json("not an object")), nullptr);
}

TEST_F(BrowserViewTest, TheWatchFeedsTheGaugeAndTheInputRights) {
  const auto s = admitted();
  ASSERT_TRUE(s);
  open(s, session::reason_unreachable, "");
  s->stats_on = true;
  m_viewer.script_status("g-watch", {{"state", "connected"},
                                     {"permissions", {{"keyboard", false}}},
                                     {"stream", {{"bitrate_kbps", 12849}}}});
  session::spawn_guest_watch(m_app, s);
  s->read_now.notify();
  ASSERT_TRUE(shelltest::pump_until([&] { 
    const auto stats = card()["stats"];
    return stats.is_object() && stats["mbps"] == 12.8;
  }))
      << card().dump();
  EXPECT_EQ(card()["view_only"], true);
  // A steady status reports nothing.
  const auto shown = m_shell->connect_card();
  const int reads = m_viewer.hits("GET /guest/g-watch");
  s->read_now.notify();
  ASSERT_TRUE(shelltest::pump_until([&] { return m_viewer.hits("GET /guest/g-watch") > reads; }));
  shelltest::pump_for(200ms);
  EXPECT_EQ(m_shell->connect_card(), shown);
  // New picture limits replace the options of a card that shows a picture.
  session::update_card(m_app, *s, [](session::ConnectStatus& status) {
    status.picture = {{"options", "before"}};
  });
  m_viewer.script_status("g-watch", {{"state", "connected"},
                                     {"permissions", {{"mouse", true}}},
                                     {"picture", {{"max_height", 720}, {"max_fps", 30}}}});
  s->read_now.notify();
  ASSERT_TRUE(shelltest::pump_until([&] { return card()["view_only"] == false; }));
  EXPECT_EQ(card()["stats"], nullptr);
  EXPECT_EQ(s->picture_limits.get().max_height, 720U);
  EXPECT_EQ(card()["picture"]["options"], session::picture_options(*s));
  end(*s);
}

TEST_F(BrowserViewTest, TheHostEndingTheGuest) {
  struct case_t {
    std::string name;
    json status;
    bool browser;
    bool starting;
    std::string toast; // empty: the session goes on
  };
  const std::vector<case_t> cases{
      {"removed", {{"state", "ended"}, {"reason", "kicked"}}, true, false, "The host removed you."},
      {"left", {{"state", "ended"}, {"reason", "left"}}, true, false, "Disconnected."},
      {"no reason", {{"state", "ended"}}, true, false, "The host ended the session."},
      {"while the player plays", {{"state", "ended"}, {"reason", "kicked"}}, false, false, ""},
      {"while a retry starts the player", {{"state", "ended"}, {"reason", "kicked"}}, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = admitted();
    ASSERT_TRUE(s);
    if (c.browser) {
      open(s, session::reason_unreachable, "");
    } else {
      session::update_card(m_app, *s, [](session::ConnectStatus& status) {
        status.phase = "playing";
        status.mode = "player";
      });
    }
    s->starting = c.starting;
    const auto label = s->browser_window.get();
    const auto before = toasts().size();
    const int reads = m_viewer.hits("GET /guest/g-watch");
    m_viewer.script_status("g-watch", c.status);
    session::spawn_guest_watch(m_app, s);
    s->read_now.notify();
    if (c.toast.empty()) {
      ASSERT_TRUE(shelltest::pump_until([&] { return m_viewer.hits("GET /guest/g-watch") > reads; }));
      shelltest::pump_for(300ms);
      EXPECT_EQ(m_sessions->current(), s);
      EXPECT_EQ(toasts().size(), before);
      end(*s);
      continue;
    }
    ASSERT_TRUE(shelltest::pump_until([&] { return s->is_cancelled(); }));
    shelltest::pump_for(100ms);
    EXPECT_EQ(m_sessions->current(), nullptr);
    EXPECT_EQ(card(), json());
    const auto shown = toasts();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().text, c.toast);
    EXPECT_EQ(shown.back().tone, "info");
    // The window stays for the user; closing it later ends nothing more.
    ASSERT_TRUE(label);
    const auto window = m_app.get_window(*label);
    ASSERT_TRUE(window);
    window->close();
    shelltest::pump_for(200ms);
    EXPECT_EQ(toasts().size(), before + 1);
  }
}

TEST_F(BrowserViewTest, ClosingTheWindowFinishesTheSessionOnce) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto s = admitted();
  ASSERT_TRUE(s);
  open(s, session::reason_start, "");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  s->control->put(pipe_ends[1]);
  const auto label = s->browser_window.get();
  ASSERT_TRUE(label);
  const auto window = m_app.get_window(*label);
  ASSERT_TRUE(window);
  const auto before = toasts().size();
  window->close();
  ASSERT_TRUE(shelltest::pump_until([&] { return m_sessions->current() == nullptr; }));
  // Whatever else ends the session afterwards finds nothing left to do.
  session::browser_view_closed(m_app, *s);
  shelltest::pump_for(100ms);
  EXPECT_EQ(card(), json());
  EXPECT_EQ(toasts().size(), before);
  EXPECT_FALSE(s->browser_window.get());
  std::string written;
  char buffer[64];
  ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  EXPECT_EQ(written, "quit\n");
}

TEST_F(BrowserViewTest, RetryingInThePlayer) {
  using answer_t = std::optional<std::pair<std::uint8_t, std::string>>;
  struct case_t {
    std::string name;
    EntryKind entry;
    std::optional<answer_t> hook; // none: no hook installed
    std::string code;
    bool retry;
    json detail;
  };
  const std::vector<case_t> cases{
      {"player off", EntryKind::invite, answer_t{{session::reason_off, std::string{session::player_off_detail}}},
       "off", false, std::string{session::player_off_detail}},
      {"still unreachable", EntryKind::invite, answer_t{{session::reason_unreachable, ""}}, "unreachable", true,
       nullptr},
      {"a room", EntryKind::room, answer_t{{session::reason_start, "never asked"}}, "room", false,
       "A browser share plays in the browser view."},
      {"no player road", EntryKind::invite, std::nullopt, "cert_save", true, "First."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = admitted(c.entry);
    ASSERT_TRUE(s);
    open(s, session::reason_cert_save, "First.");
    int calls = 0;
    if (c.hook) {
      s->retry_in_player.set([&calls, answer = *c.hook](const webshell::App&, session::Session&) {
        ++calls;
        return answer;
      });
    }
    session::mark_retrying(m_app, *s);
    EXPECT_EQ(card()["retrying"], true);
    session::retry_player(m_app, s);
    const auto shown = card();
    EXPECT_EQ(shown["mode"], "browser");
    EXPECT_EQ(shown["reason_code"], c.code);
    EXPECT_EQ(shown["retry"], c.retry);
    EXPECT_EQ(shown["retrying"], false);
    EXPECT_EQ(shown["detail"], c.detail);
    EXPECT_EQ(calls, c.hook && c.entry != EntryKind::room ? 1 : 0);
    end(*s);
  }
  // A retry that streamed leaves the card to the end of play.
  const auto s = admitted();
  ASSERT_TRUE(s);
  open(s, session::reason_start, "");
  s->retry_in_player.set([](const webshell::App&, session::Session&) { return answer_t{}; });
  session::mark_retrying(m_app, *s);
  session::retry_player(m_app, s);
  EXPECT_EQ(card()["retrying"], true);
  end(*s);
}

TEST_F(BrowserViewTest, ThePageCommands) {
  EXPECT_EQ(session::connect_stats(m_app, true), "You're not playing right now.");
  EXPECT_EQ(session::connect_retry_player(m_app), "Nothing is playing in the browser view.");

  // While the player plays there is no browser view to retry from.
  const auto s = admitted();
  ASSERT_TRUE(s);
  session::update_card(m_app, *s, [](session::ConnectStatus& status) { status.mode = "player"; });
  EXPECT_EQ(session::connect_retry_player(m_app), "Nothing is playing in the browser view.");

  // Turning the gauge on has the watch read at once, well inside its pause.
  open(s, session::reason_refused, "");
  m_viewer.script_status("g-watch", {{"state", "connected"}, {"stream", {{"bitrate_kbps", 4000}}}});
  session::spawn_guest_watch(m_app, s);
  shelltest::pump_for(200ms);
  const int reads = m_viewer.hits("GET /guest/g-watch");
  EXPECT_EQ(session::connect_stats(m_app, true), std::nullopt);
  EXPECT_TRUE(s->stats_on);
  EXPECT_EQ(card()["stats_on"], true);
  ASSERT_TRUE(shelltest::pump_until([&] {
    const auto stats = card()["stats"];
    return stats.is_object() && stats["mbps"] == 4.0;
  }, 4s));
  EXPECT_GT(m_viewer.hits("GET /guest/g-watch"), reads);
  EXPECT_EQ(session::connect_stats(m_app, false), std::nullopt);
  EXPECT_EQ(card()["stats"], nullptr);
  EXPECT_EQ(card()["stats_on"], false);

  // The retry runs as a task of its own and ends with the reason it answers.
  s->retry_in_player.set([](const webshell::App&, session::Session&) {
    return std::optional{std::pair<std::uint8_t, std::string>{session::reason_unreachable, ""}};
  });
  EXPECT_EQ(session::connect_retry_player(m_app), std::nullopt);
  ASSERT_TRUE(shelltest::pump_until([&] { return card()["reason_code"] == "unreachable"; }));
  EXPECT_EQ(card()["retrying"], false);
  end(*s);

  const auto room = admitted(EntryKind::room);
  ASSERT_TRUE(room);
  open(room, session::reason_room, "");
  EXPECT_EQ(session::connect_retry_player(m_app), "Nothing is playing in the browser view.");
  end(*room);
}

TEST(ViewAddresses, ReadJoinAndEncode) {
  struct case_t {
    std::string text;
    std::string read; // empty: refused
    std::uint16_t port;
  };
  const std::vector<case_t> cases{
      {"https://Host.Example:443/a/b?q=1#f", "https://host.example/a/b?q=1#f", 443},
      {"https://[::1]:8443", "https://[::1]:8443/", 8443},
      {"http://h:80/?", "http://h/?", 80},
      {"https://u:p@h/x", "https://h/x", 443},
      {"https://h:65536/", "", 0},
      {"https://:8443/", "", 0},
      {"https://[::1/", "", 0},
      {"//h/x", "", 0},
      {"https://h/a b", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = session::parse_view_address(c.text);
    ASSERT_EQ(read.has_value(), !c.read.empty());
    if (read) {
      EXPECT_EQ(read->text(), c.read);
      EXPECT_EQ(read->port_or_default(), c.port);
    }
  }
  EXPECT_EQ(session::join_view(*session::parse_view_address("https://h/c/pc-1?x#y")).text(), "https://h/c/view");
  EXPECT_EQ(session::form_encode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
}

} // namespace
