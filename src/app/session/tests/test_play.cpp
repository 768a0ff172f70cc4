// Play sessions in a running app: starting and its refusals, the ask-again target, the body
// up to the browser view, player runs with fake players (the new player replaced once by the
// classic one under Auto), the ends of play, the player identity and the name shown to hosts;
// and the real player streaming our engine from start to quit.

#include "session/browser_reasons.h"
#include "session/join.h"
#include "session/play.h"
#include "session/player_start.h"

#include "core/files.h"
#include "engine_host.h"
#include "pulse_session.h"
#include "logging/logging.h"
#include "player/control.h"
#include "players/players.h"
#include "probe_peers.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "viewer_peer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using session::EntryKind;
namespace fs = std::filesystem;

const std::string capabilities_doc =
    R"({"commands": ["stream", "identity", "capabilities"], "options": ["--codec"],)"
    R"( "decoders": {"h264": {"yuv420": true}}, "display": {"width": 1920, "height": 1080}})";

// A fake player: answers its startup check (when `capabilities` is given), its identity with
// `cert`, and plays its stream by running `stream` (shell lines).
void write_player(const fs::path& path, const std::string& capabilities, const fs::path& cert,
                  const std::string& stream) {
  std::ofstream out(path);
  out << "#!/bin/sh\ncase \"$1\" in\n";
  if (!capabilities.empty()) {
    out << "capabilities) echo '" << capabilities << "' ;;\n";
  }
  out << "identity) echo '{\"event\":\"identity\",\"cert\":\"" << cert.string() << "\"}' ;;\n"
      << "stream)\n" << stream << "\n;;\n*) exit 2 ;;\nesac\n";
  out.close();
  fs::permissions(path, fs::perms::owner_all);
}

// Stream steps of the fake players.
const std::string plays_and_host_ends =
    "echo '{\"event\":\"connected\",\"codec\":\"h264\"}'\n"
    "echo '{\"event\":\"ended\",\"reason\":\"host_ended\"}'\nexit 0";
const std::string plays_and_quits = "echo '{\"event\":\"connected\",\"codec\":\"h264\"}'\nexit 0";
const std::string decoder_breaks = "echo '{\"event\":\"error\",\"message\":\"decoder failed\"}'\nexit 7";
const std::string unreachable_exit = "exit 4";
const std::string lost_after_connecting = "echo '{\"event\":\"connected\",\"codec\":\"h264\"}'\nexit 8";

// Runs the real player `real` for the app, noting each run's command and exit status in `exits`
// and its errors in `exits`.err. It also notes its process group (the app starts each player in
// a group of its own) in `exits`.groups, so a test that fails before the player quits can end it.
void write_wrapper(const fs::path& path, const fs::path& real, const fs::path& exits) {
  std::ofstream out(path);
  out << "#!/bin/sh\necho $$ >> '" << exits.string() << ".groups'\n'" << real.string()
      << "' \"$@\" 2>>'" << exits.string()
      << ".err'\ncode=$?\necho \"$1 $code\" >> '" << exits.string() << "'\nexit $code\n";
  out.close();
  fs::permissions(path, fs::perms::owner_all);
}

// What differs on the desktop's screen from the engine's synthetic picture (eight colour bars;
// rows clear of its sweeping bar and clock) fitted into it as the player's fit view shows a
// 16:9 source: the whole width of the 1280 × 800 screen, centred between two bands. Empty when
// nothing does.
std::string picture_faults() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return "no X display";
  }
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  int width = screen_width;
  int height = screen_width * 9 / 16;
  if (height > screen_height) {
    height = screen_height;
    width = screen_height * 16 / 9;
  }
  XImage* image = XGetImage(display, DefaultRootWindow(display), (screen_width - width) / 2,
                            (screen_height - height) / 2, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return "no screenshot";
  }
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 48) {
        return false;
      }
    }
    return true;
  };
  static constexpr std::uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                            0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  std::string faults;
  for (int i = 0; i < 8; ++i) {
    const int centre = width / 16 + i * width / 8;
    for (int y : {height * 3 / 100, height / 2, height * 78 / 100}) {
      int matches = 0;
      for (int dx : {-width / 40, 0, width / 40}) {
        matches += near(static_cast<std::uint32_t>(XGetPixel(image, centre + dx, y)) & 0xFFFFFFU, bars[i]) ? 1 : 0;
      }
      if (matches < 2) {
        faults += "bar " + std::to_string(i) + " row " + std::to_string(y) + "; ";
      }
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return faults;
}

class PlayTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_fixture.ok());
    ASSERT_TRUE(m_viewer.ok());
    ASSERT_TRUE(m_serverinfo.port());
    std::signal(SIGPIPE, SIG_IGN);
    m_kestrove = m_dir.path() / "kestrove";
    m_classic = m_dir.path() / "classic";
    ::setenv("KESTROVE_PLAYER", m_kestrove.c_str(), 1);
    ::setenv("TALLOWFEN_PLAYER", m_classic.c_str(), 1);
    m_app.manage(m_shell);
    m_app.manage(m_sessions);
    m_data = *session::app_data_dir(m_app);
    players::CheckSettings settings;
    settings.kestrove_limit = 20s;
    settings.classic_limit = 20s;
    settings.sysctl = m_dir.path() / "no-sysctl";
    m_players = std::make_shared<players::Players>(players::PlayersRecord{},
                                                   m_data / "player" / "players.json", settings);
    m_app.manage(m_players);
  }
  void TearDown() override {
    if (const auto s = m_sessions->current()) {
      session::finish(m_app, *s, std::nullopt);
    }
    ::unsetenv("KESTROVE_PLAYER");
    ::unsetenv("TALLOWFEN_PLAYER");
  }

  json card() const {
    const auto shown = m_shell->connect_card();
    return shown ? *shown : json();
  }
  // Waits until `done` holds or `limit` has passed.
  template <class Check>
  bool eventually(Check done, std::chrono::seconds limit = 60s) const {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done()) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
  bool session_gone() const {
    return eventually([&] { return !m_sessions->is_playing(); });
  }
  void choose_player(const std::string& choice) {
    auto prefs = m_shell->prefs();
    prefs.player.choice = choice;
    m_shell->save_prefs(prefs);
  }
  // A joining request for the fake viewer, its host reachable on loopback.
  session::StartRequest request(const std::string& credential, EntryKind entry = EntryKind::invite) const {
    auto made = m_viewer.request(credential, entry);
    made.host.endpoints = {{"lan", "127.0.0.1", 1, m_serverinfo.port()}};
    return made;
  }
  session::PlayerIdentity ready_identity() const {
    session::PlayerIdentity identity;
    identity.availability = session::Availability::ready;
    identity.cert_pem = *core::read_file(m_viewer.cert_file());
    identity.kestrove = players::player_path(false);
    identity.classic = players::player_path(true);
    return identity;
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> texts;
    for (const auto& toast : m_shell->live_toasts()) {
      texts.push_back(toast.tone + ": " + toast.text);
    }
    return texts;
  }

  test::temp_dir_t m_dir;
  shelltest::ShellFixture m_fixture;
  webshell::Builder m_builder;
  webshell::App m_app = m_fixture.build(m_builder);
  std::shared_ptr<shell::Shell> m_shell =
      std::make_shared<shell::Shell>(shell::StoredPrefs{}, m_fixture.home() / "prefs.json");
  std::shared_ptr<session::Sessions> m_sessions = std::make_shared<session::Sessions>();
  std::shared_ptr<players::Players> m_players;
  sessiontest::viewer_peer_t m_viewer;
  sessiontest::serverinfo_t m_serverinfo{200, "127.0.0.1"};
  fs::path m_kestrove;
  fs::path m_classic;
  fs::path m_data;
};

TEST_F(PlayTest, StartingRefusalsAndTheAskAgainTarget) {
  // A room plays in the browser view at once and never asks the host to join.
  auto room = request("admit", EntryKind::room);
  room.computer_id = "room";
  EXPECT_EQ(session::start(m_app, room, {}), std::nullopt);
  ASSERT_TRUE(eventually([&] { return card()["mode"] == "browser"; }));
  const auto first = m_sessions->current();
  EXPECT_EQ(card()["reason_code"], "room");
  EXPECT_EQ(card()["detail"], "A browser share plays in the browser view.");
  EXPECT_EQ(card()["again"], false);
  EXPECT_EQ(m_viewer.hits("POST /guest/join"), 0);
  EXPECT_EQ(session::connect_again(m_app), "You're already playing. Disconnect first.");

  // Refused while one plays: the card stays the room's, the target is already the new one.
  const auto shown = card();
  auto own = request("admit", EntryKind::own);
  EXPECT_EQ(session::start(m_app, own, {}), "You're already playing. Disconnect first.");
  EXPECT_EQ(card(), shown);
  EXPECT_EQ(m_sessions->current(), first);
  const auto target = m_sessions->again_target.get();
  ASSERT_TRUE(target && std::holds_alternative<session::AgainComputer>(*target));
  EXPECT_EQ(std::get<session::AgainComputer>(*target).computer_id, "pc-1");

  // A late report of an ended session never changes the card of the next one.
  session::finish(m_app, *first, std::nullopt);
  EXPECT_EQ(session::start(m_app, request("wait"), {}), std::nullopt);
  ASSERT_TRUE(eventually([&] { return card()["phase"] == "asking"; }));
  session::update_card(m_app, *first, [](session::ConnectStatus& status) { status.phase = "failed"; });
  EXPECT_EQ(card()["phase"], "asking");
  EXPECT_EQ(card()["entry"], "invite");
  session::finish(m_app, *m_sessions->current(), std::nullopt);

  // An invite remembers nothing.
  EXPECT_EQ(session::connect_again(m_app), "There's nothing to ask again.");
}

TEST_F(PlayTest, AnUnavailablePlayerShowsTheBrowserViewOnceAdmitted) {
  struct case_t {
    session::Availability availability;
    bool with_cert;
    std::string code;
    std::string detail;
  };
  const std::vector<case_t> cases{
      {session::Availability::off, false, "off", "Kestrove Player is turned off in Settings → Client."},
      {session::Availability::missing, false, "missing", "Kestrove Player isn't installed next to the app."},
      {session::Availability::no_identity, false, "identity", "Kestrove Player couldn't create its identity."},
      {session::Availability::ready, false, "identity", "Kestrove Player couldn't create its identity."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    session::PlayerIdentity identity;
    identity.availability = c.availability;
    const int joins = m_viewer.hits("POST /guest/join");
    ASSERT_EQ(session::start(m_app, request("admit"), identity), std::nullopt);
    ASSERT_TRUE(eventually([&] { return card()["mode"] == "browser"; }));
    EXPECT_EQ(m_viewer.hits("POST /guest/join"), joins + 1);
    EXPECT_EQ(card()["phase"], "playing");
    EXPECT_EQ(card()["reason_code"], c.code);
    EXPECT_EQ(card()["detail"], c.detail);
    EXPECT_EQ(card()["view_only"], true); // the host's answer was taken first
    // Disconnecting leaves the host once.
    const int leaves = m_viewer.hits("DELETE /guest/g-now");
    const auto s = m_sessions->current();
    session::finish(m_app, *s, std::nullopt);
    session::leave(m_app, *s);
    session::leave(m_app, *s);
    EXPECT_TRUE(eventually([&] { return m_viewer.hits("DELETE /guest/g-now") == leaves + 1; }));
  }
}

TEST_F(PlayTest, ABrokenNewPlayerIsReplacedOnceUnderAuto) {
  struct case_t {
    std::string what;
    std::string choice;
    std::string kestrove;
    std::string classic;
    json phase;        // null: the card went
    json reason_code;  // of the browser view
    json message;      // the card's message, or the browser view's detail
    json switched;
    std::vector<std::string> toasts;
    std::uint32_t falls;
  };
  logging::Settings settings;
  settings.to_stdout = false;
  settings.file_path = (m_dir.path() / "app.log").string();
  settings.max_file_bytes = 1 << 20;
  ASSERT_EQ(logging::configure(settings), "");
  const json none = nullptr;
  const std::vector<case_t> cases{
      {"the new player plays", "auto", plays_and_host_ends, plays_and_quits, none, none, none, none,
       {"info: The host ended the session."}, 0},
      {"the classic player takes over", "auto", decoder_breaks, plays_and_quits, none, none, none, none,
       {"info: Disconnected."}, 1},
      {"the classic player fails before connecting", "auto", decoder_breaks, unreachable_exit,
       "playing", "start", "The host couldn't be reached directly.",
       "its video decoder or display failed", {}, 1},
      {"the classic player fails after connecting", "auto", decoder_breaks, lost_after_connecting,
       "failed", none, "The connection to the host was lost.", "its video decoder or display failed",
       {}, 1},
      {"no replacement outside Auto", "kestrove", decoder_breaks, plays_and_quits, "playing", "start",
       "The stream couldn't start (video, ports or decoder). (decoder failed)", none, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_player(m_kestrove, capabilities_doc, m_viewer.cert_file(), c.kestrove);
    write_player(m_classic, "", m_viewer.cert_file(), c.classic);
    choose_player(c.choice);
    m_players->replace_record({});
    fs::remove(m_players->path());
    const auto before = m_shell->live_toasts().size();

    ASSERT_EQ(session::start(m_app, request("admit-bare"), ready_identity()), std::nullopt);
    const auto s = m_sessions->current();
    if (c.phase.is_null()) {
      ASSERT_TRUE(session_gone());
      EXPECT_EQ(card(), json());
    } else {
      ASSERT_TRUE(eventually([&] { return card()["phase"] == c.phase; }));
    }
    const auto shown = card();
    if (!c.phase.is_null()) {
      EXPECT_EQ(shown["reason_code"], c.reason_code);
      EXPECT_EQ(c.reason_code.is_null() ? shown["message"] : shown["detail"], c.message);
      EXPECT_EQ(shown["switched"], c.switched);
    }
    auto now_toasts = toasts();
    now_toasts.erase(now_toasts.begin(), now_toasts.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(now_toasts, c.toasts);
    EXPECT_EQ(m_players->record().falls, c.falls);
    EXPECT_EQ(players::load_players_record(m_players->path()).falls, c.falls);
    if (c.falls > 0) {
      EXPECT_EQ(m_players->record().last_fall, "its video decoder or display failed");
    }
    // The guest leaves when the stream ended; the browser view keeps it.
    EXPECT_FALSE(s->starting);
    if (m_sessions->current()) {
      session::finish(m_app, *m_sessions->current(), std::nullopt);
    }
  }
  logging::reset();
  const auto log = core::read_file(m_dir.path() / "app.log").value_or("");
  for (const std::string line :
       {"[tallowfen_app_lib::session][INFO] session invite: playing 127.0.0.1 in Kestrove Player via LAN",
        "[tallowfen_app_lib::session][INFO] session invite: Kestrove Player broke (its video decoder or "
        "display failed); playing again in the classic player",
        "[tallowfen_app_lib::players][INFO] players: Kestrove Player fell back (its video decoder or "
        "display failed); 1 fall(s) on this computer for build ",
        "[tallowfen_app_lib::session][INFO] session invite: playing 127.0.0.1 in the classic player via LAN"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(PlayTest, APictureChangeReplaysAndAFailedChangeWaitsForARetry) {
  // Each run counts itself: the first quits when told, the second is lost when told, the
  // third plays until the host ends.
  const auto counter = m_dir.path() / "runs";
  write_player(m_kestrove, capabilities_doc, m_viewer.cert_file(),
               "n=$(cat '" + counter.string() + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" +
                   counter.string() + "'\n"
                   "echo '{\"event\":\"connected\",\"codec\":\"h264\"}'\n"
                   "case $n in 1) read line; exit 0 ;; 2) read line; exit 8 ;; esac\n"
                   "echo '{\"event\":\"ended\",\"reason\":\"host_ended\"}'\nexit 0");
  const auto runs = [&] { return core::read_file(counter).value_or(""); };
  ASSERT_EQ(session::start(m_app, request("admit-bare"), ready_identity()), std::nullopt);
  const auto s = m_sessions->current();
  ASSERT_TRUE(eventually([&] { return card()["phase"] == "playing" && s->control->running(); }));

  // The picture changed: the player is told to quit and plays again.
  s->picture_changed = true;
  player::send_quit(*s->control);
  ASSERT_TRUE(eventually([&] { return runs() == "2\n" && s->control->running(); }));
  EXPECT_EQ(s->generation.load(), 2U);

  // A change waiting for this run fails with the run's message; the session keeps its guest
  // and waits until the page applies a picture again.
  std::optional<std::string> answered;
  session::QualityChange change;
  change.request_id = 7;
  change.generation = s->generation.load();
  change.live = true;
  change.waiter = [&](std::optional<std::string> error) { answered = std::move(error); };
  s->quality_change.set(std::move(change));
  player::send_quit(*s->control);
  ASSERT_TRUE(eventually([&] { return s->retry_wait.load(); }));
  EXPECT_EQ(answered, "The connection to the host was lost.");
  EXPECT_TRUE(m_sessions->is_playing());
  EXPECT_EQ(m_viewer.hits("DELETE /guest/g-now"), 0);

  const auto before = m_shell->live_toasts().size();
  ASSERT_TRUE(s->retry_wait.exchange(false));
  s->picture_retry.notify();
  ASSERT_TRUE(session_gone());
  EXPECT_EQ(runs(), "3\n");
  ASSERT_EQ(m_shell->live_toasts().size(), before + 1);
  EXPECT_EQ(m_shell->live_toasts().back().text, "The host ended the session.");
  EXPECT_TRUE(eventually([&] { return m_viewer.hits("DELETE /guest/g-now") == 1; }));
}

TEST_F(PlayTest, DisconnectingEndsThePlayerWithoutAToast) {
  const auto told = m_dir.path() / "told";
  write_player(m_kestrove, capabilities_doc, m_viewer.cert_file(),
               "echo '{\"event\":\"connected\",\"codec\":\"h264\"}'\nread line\necho \"$line\" > '" +
                   told.string() + "'\nexit 0");
  ASSERT_EQ(session::start(m_app, request("admit-bare"), ready_identity()), std::nullopt);
  const auto s = m_sessions->current();
  ASSERT_TRUE(eventually([&] { return card()["phase"] == "playing" && s->control->running(); }));
  const auto before = m_shell->live_toasts().size();
  player::connect_cancel(m_app);
  EXPECT_EQ(card(), json());
  EXPECT_TRUE(eventually([&] { return core::read_file(told) == "quit\n" && !s->starting; }));
  EXPECT_TRUE(eventually([&] { return m_viewer.hits("DELETE /guest/g-now") == 1; }));
  EXPECT_EQ(m_shell->live_toasts().size(), before);
  EXPECT_EQ(card(), json());
}

TEST_F(PlayTest, ThePlayerIdentity) {
  write_player(m_kestrove, capabilities_doc, m_viewer.cert_file(), plays_and_quits);
  auto identity = session::player_identity(m_app);
  EXPECT_EQ(identity.availability, session::Availability::ready);
  EXPECT_EQ(identity.cert_pem, *core::read_file(m_viewer.cert_file()));
  EXPECT_EQ(identity.sha256, tls::to_hex(m_viewer.pin()));
  EXPECT_EQ(identity.kestrove, m_kestrove);
  EXPECT_EQ(identity.classic, std::nullopt);

  // A player whose certificate is missing gives no identity; none installed, missing.
  write_player(m_kestrove, capabilities_doc, m_dir.path() / "nowhere.pem", plays_and_quits);
  EXPECT_EQ(session::player_identity(m_app).availability, session::Availability::no_identity);
  fs::remove(m_kestrove);
  EXPECT_EQ(session::player_identity(m_app).availability, session::Availability::missing);
  auto prefs = m_shell->prefs();
  prefs.player.enabled = false;
  m_shell->save_prefs(prefs);
  EXPECT_EQ(session::player_identity(m_app).availability, session::Availability::off);
}

TEST_F(PlayTest, ALinkJoinsWithTheCodeOfItsFragment) {
  core::KnownHosts known;
  known.path = m_dir.path() / "known_hosts.json";
  m_app.manage(std::make_shared<core::AppState>(std::move(known)));
  const auto base = m_viewer.base();
  const session::LinkTarget in_query{base + "view?t=admit-code", "127.0.0.1", 0, m_viewer.pin()};
  EXPECT_EQ(session::join(m_app, in_query), "The invite link is missing its code.");

  const std::string port = base.substr(base.rfind(':') + 1, base.size() - base.rfind(':') - 2);
  const session::LinkTarget link{base + "view#t=wait", "127.0.0.1",
                                 static_cast<std::uint16_t>(std::stoi(port)), m_viewer.pin()};
  EXPECT_EQ(session::join(m_app, link), std::nullopt);
  ASSERT_TRUE(eventually([&] { return card()["phase"] == "asking"; }));
  EXPECT_EQ(m_viewer.hits("POST /guest/join"), 1);
  EXPECT_EQ(card()["entry"], "link");
  EXPECT_EQ(card()["again"], true);
  session::finish(m_app, *m_sessions->current(), std::nullopt);
  // The link is the ask-again target; asking again joins with the same code.
  ASSERT_TRUE(eventually([&] { return m_viewer.hits("DELETE /guest/g-wait") == 1; }));
  EXPECT_EQ(session::connect_again(m_app), std::nullopt);
  ASSERT_TRUE(eventually([&] { return m_viewer.hits("POST /guest/join") == 2; }));
}

// The real players under the app, our engine on its synthetic picture with the app's player
// identity paired as the engine's tests pair a client and its lease held, and the fake viewer
// pairing the guest with it over one LAN endpoint on loopback.
class RealPlayerTest : public PlayTest {
protected:
  void SetUp() override {
    PlayTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(m_pulse.ok()) << m_pulse.error();
    m_pulse.use_as_default();
    write_wrapper(m_kestrove, TF_KESTROVE_PLAYER, m_exits);
    write_wrapper(m_classic, TF_CLASSIC_PLAYER, m_exits);
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (m_dir.path() / "app.log").string();
    settings.max_file_bytes = 1 << 20;
    ASSERT_EQ(logging::configure(settings), "");

    m_identity = session::player_identity(m_app);
    ASSERT_EQ(m_identity.availability, session::Availability::ready);
    // A returning user, who answered Kestrove Player's tools first-run card in an earlier
    // stream: the card would otherwise cover part of the picture these cases compare.
    std::ofstream(player::identity_dir(m_data) / "tools-first-run-seen");
    m_engine.emplace(TF_ENGINE_PATH);
    m_engine->pair_certificate("player", m_identity.cert_pem);
    ASSERT_TRUE(m_engine->start()) << m_engine->output();
    ASSERT_TRUE(m_engine->hold_lease()) << m_engine->output();
    m_pairing = {{"server_cert", m_engine->server_cert_pem()},
                 {"app", "Desktop"},
                 {"host_name", "Alder"},
                 {"endpoints", json::array({{{"kind", "lan"},
                                             {"address", "127.0.0.1"},
                                             {"https_port", m_engine->https_port()},
                                             {"http_port", m_engine->http_port()}}})}};
    m_viewer.script_pair("scripted", m_pairing);
  }
  void TearDown() override {
    PlayTest::TearDown();
    logging::reset();
    // A player still running here would outlive the test and its X server. Only a group whose
    // leader (the wrapper, the app's child) is not reaped yet is still its own: a reaped one's id
    // may be another program's group by now.
    std::ifstream groups(m_exits.string() + ".groups");
    for (pid_t group = 0; groups >> group;) {
      siginfo_t leader{};
      if (group > 1 &&
          ::waitid(P_PID, static_cast<id_t>(group), &leader, WEXITED | WNOHANG | WNOWAIT) == 0) {
        ::kill(-group, SIGKILL);
      }
    }
  }

  std::string log() const { return core::read_file(m_dir.path() / "app.log").value_or(""); }
  std::string exits() const { return core::read_file(m_exits).value_or(""); }
  bool connected() const {
    return eventually(
        [&] { return card()["phase"] == "playing" && card()["message"] == "Connected via LAN"; },
        180s);
  }
  // Cancelling tells the player to quit; it ends well, the guest leaves and the card goes.
  void cancel_and_expect_a_clean_end() { cancel_and_expect_a_clean_end(m_viewer); }
  void cancel_and_expect_a_clean_end(const sessiontest::viewer_peer_t& viewer) {
    player::connect_cancel(m_app);
    // A sanitized player's leak check at exit takes long on a loaded machine.
    ASSERT_TRUE(eventually([&] { return exits().find("stream ") != std::string::npos; }, 180s))
        << log();
    EXPECT_NE(exits().find("stream 0\n"), std::string::npos)
        << exits() << core::read_file(m_exits.string() + ".err").value_or("");
    EXPECT_TRUE(eventually([&] { return viewer.hits("DELETE /guest/g-scripted") == 1; }));
    EXPECT_TRUE(session_gone());
    // The card goes once the app has seen the player's end, which may come after the guest left.
    EXPECT_TRUE(eventually([&] { return card() == json(); })) << card().dump();
  }

  tf::testsupport::pulse_session_t m_pulse;
  fs::path m_exits = m_dir.path() / "exits";
  session::PlayerIdentity m_identity;
  std::optional<test::engine_host_t> m_engine;
  json m_pairing;
};

// A confirmed join link: the host's viewer shares the engine's identity, so the link's pinned
// certificate is the one the pairing answers with.
TEST_F(RealPlayerTest, TheNewPlayerStreamsALinkUntilCancelled) {
  EXPECT_NE(picture_faults(), ""); // the bare desktop shows no bars
  sessiontest::viewer_peer_t host{m_engine->appdata() / "credentials" / "cacert.pem",
                                  m_engine->appdata() / "credentials" / "cakey.pem"};
  ASSERT_TRUE(host.ok());
  host.script_pair("scripted", m_pairing);
  core::KnownHosts known;
  known.path = m_dir.path() / "known_hosts.json";
  m_app.manage(std::make_shared<core::AppState>(std::move(known)));
  const auto base = host.base();
  const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  ASSERT_EQ(session::join(m_app, {base + "view#t=admit-scripted", "127.0.0.1", port, host.pin()}),
            std::nullopt);
  ASSERT_TRUE(connected()) << card().dump() << "\n" << log() << m_engine->output();
  EXPECT_EQ(card()["mode"], "player");
  EXPECT_EQ(card()["switched"], json());
  EXPECT_TRUE(eventually([&] { return card()["picture"]["now"].is_string(); }, 120s)) << card().dump();
  EXPECT_TRUE(eventually([&] { return picture_faults().empty(); }, 60s)) << picture_faults();

  ASSERT_NE(card()["view"], "fill") << card().dump();
  ASSERT_EQ(player::connect_set_view(m_app, "fill"), std::nullopt);
  EXPECT_TRUE(eventually(
      [&] { return card()["view"] == "fill" && card()["message"] == "Connected via LAN"; }, 120s))
      << card().dump() << "\n" << log();
  cancel_and_expect_a_clean_end(host);
  EXPECT_EQ(m_players->record().falls, 0U);
}

TEST_F(RealPlayerTest, TheClassicPlayerTakesOverOnceFromANewPlayerThatBreaks) {
  // The new player keeps its identity but breaks before connecting.
  write_player(m_kestrove, capabilities_doc, player::identity_dir(m_data) / "client.pem",
               decoder_breaks);
  ASSERT_EQ(session::start(m_app, m_viewer.request("admit-scripted"), m_identity), std::nullopt);
  ASSERT_TRUE(connected()) << card().dump() << "\n" << log() << m_engine->output();
  EXPECT_EQ(card()["switched"], "its video decoder or display failed");
  EXPECT_EQ(m_players->record().falls, 1U);
  EXPECT_NE(log().find("session invite: playing Alder in the classic player via LAN"),
            std::string::npos)
      << log();
  cancel_and_expect_a_clean_end();
  EXPECT_EQ(m_players->record().falls, 1U);
}

TEST(DisplayName, CutsAndFallsBack) {
  struct case_t {
    const char* username;
    const char* user;
    std::string expected;
  };
  const std::string forty(40, 'a');
  std::string wide;
  for (int i = 0; i < 40; ++i) {
    wide += "é";
  }
  const std::vector<case_t> cases{
      {"   ", "fen", "Me"},
      {forty.c_str(), nullptr, std::string(32, 'a')},
      {wide.c_str(), nullptr, wide.substr(0, 64)},
      {nullptr, " fen ", " fen "},
      {nullptr, nullptr, "Me"},
      {"", "fen", "Me"},
  };
  for (const auto& c : cases) {
    c.username ? ::setenv("USERNAME", c.username, 1) : ::unsetenv("USERNAME");
    c.user ? ::setenv("USER", c.user, 1) : ::unsetenv("USER");
    EXPECT_EQ(session::display_name(), c.expected);
  }
}

TEST(LinkCode, ReadsTheFragmentOnly) {
  struct case_t {
    std::string link;
    std::optional<std::string> code;
  };
  const std::vector<case_t> cases{
      {"https://h/view#t=abc", "abc"},
      {"https://h/view?t=abc", std::nullopt},
      {"https://h/view?t=q#x=1&t=abc", "abc"},
      {"https://h/view#t=", std::nullopt},
      {"https://h/view#tt=abc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session::link_code(c.link), c.code) << c.link;
  }
}

} // namespace
