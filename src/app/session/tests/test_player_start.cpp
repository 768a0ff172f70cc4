// The steps before a player starts: pairing it for the guest on the fake viewer server, the
// host's identity, the host certificate file, and probing the host's addresses.

#include "session/browser_reasons.h"
#include "session/player_start.h"

#include "core/files.h"
#include "logging/logging.h"
#include "probe_peers.h"
#include "viewer_peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>


namespace {

using namespace std::chrono_literals;
using session::StartFailure;
namespace fs = std::filesystem;

std::string couldnt_pair(int status) {
  return "The host couldn't pair Kestrove Player (HTTP " + std::to_string(status) + ").";
}

// The app's log written to a file of the test's own.
class log_file_t {
public:
  log_file_t() {
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (m_dir.path() / "app.log").string();
    settings.max_file_bytes = 1 << 20;
    logging::configure(settings);
  }
  ~log_file_t() { logging::reset(); }
  std::string text() const { return core::read_file(m_dir.path() / "app.log").value_or(""); }

private:
  test::temp_dir_t m_dir;
};

class PairingTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_viewer.ok()); }

  std::variant<player::Pairing, StartFailure> pair(const std::string& token, bool via_link = false,
                                                   std::string guest_id = "g-1") const {
    const session::GuestSlot slot{m_viewer.base(), std::move(guest_id), token};
    return session::pair_player(*m_viewer.client(), slot, "CLIENT PEM", "Fen's desk", via_link);
  }

  sessiontest::viewer_peer_t m_viewer;
};

TEST_F(PairingTest, RefusalsGiveTheirKindAndText) {
  struct case_t {
    std::string token;
    bool via_link;
    StartFailure failure;
  };
  const std::vector<case_t> cases{
      {"paired", false, {session::reason_paired, "This Kestrove Player is already paired with this computer."}},
      {"conflict", false, {session::reason_refused, "Busy."}},
      {"removed", false, {session::reason_removed, "Removed."}},
      {"forbidden-page", false, {session::reason_refused, "Forbidden"}},
      {"forbidden-page", true, {session::reason_host_too_old, "Forbidden"}},
      {"gone", false, {session::reason_host_too_old, "Not Found"}},
      {"too-large", false, {session::reason_host_too_old, couldnt_pair(413)}},
      {"long-page", false, {session::reason_refused, couldnt_pair(500)}},
      {"page-199", false, {session::reason_refused, std::string(199, 'p')}},
      {"page-200", false, {session::reason_refused, couldnt_pair(500)}},
      {"short-page", false, {session::reason_refused, "Pairing is off."}},
      {"json-no-error", false, {session::reason_refused, couldnt_pair(500)}},
      {"status-false", false, {session::reason_refused, couldnt_pair(200)}},
      {"unexpected", false, {session::reason_refused, "The host sent an unexpected pairing reply."}},
      // A reply past 1 MiB is unreadable, whatever it holds.
      {"huge", false, {session::reason_refused, couldnt_pair(200)}},
  };
  const log_file_t log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + (c.via_link ? " via a link" : ""));
    const auto answer = pair(c.token, c.via_link);
    ASSERT_TRUE(std::holds_alternative<StartFailure>(answer));
    EXPECT_EQ(std::get<StartFailure>(answer), c.failure);
  }
  EXPECT_NE(log.text().find("[tallowfen_app_lib::player][INFO] player: pairing refused (HTTP 409, "
                            "json true, code already_paired): This Kestrove Player is already "
                            "paired with this computer."),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("player: pairing refused (HTTP 403, json false, code none): Forbidden"),
            std::string::npos);

  // A host that doesn't answer at all.
  const session::GuestSlot nowhere{"https://127.0.0.1:9/", "g-1", "ok"};
  const auto silent = session::pair_player(*m_viewer.client(), nowhere, "PEM", "Fen", false);
  EXPECT_EQ(std::get<StartFailure>(silent),
            (StartFailure{session::reason_refused, "The host's computer didn't answer."}));
}

TEST_F(PairingTest, APairedHostAnswersItsCertificateAndEndpoints) {
  const auto answer = pair("ok");
  ASSERT_TRUE(std::holds_alternative<player::Pairing>(answer));
  const auto& pairing = std::get<player::Pairing>(answer);
  EXPECT_EQ(pairing.server_cert, core::read_file(m_viewer.cert_file()).value_or("?"));
  ASSERT_EQ(pairing.endpoints.size(), 1U);
  EXPECT_EQ(pairing.endpoints[0], (player::Endpoint{"lan", "127.0.0.1", 47984, 47989}));
  const auto last = m_viewer.last();
  EXPECT_EQ(last["authorization"], "Bearer ok");
  EXPECT_EQ(nlohmann::json::parse(last["body"].get<std::string>()),
            (nlohmann::json{{"client_cert", "CLIENT PEM"}, {"guest_id", "g-1"}, {"name", "Fen's desk"}}));

  ASSERT_TRUE(std::holds_alternative<player::Pairing>(pair("ok", false, "")));
  EXPECT_FALSE(nlohmann::json::parse(m_viewer.last()["body"].get<std::string>()).contains("guest_id"));

  // The host's identity: checked only against a fingerprint that reads as one.
  session::HostDescription host;
  EXPECT_FALSE(session::identity_mismatch(host, pairing));
  host.sha256 = tls::to_hex(m_viewer.pin());
  EXPECT_FALSE(session::identity_mismatch(host, pairing));
  host.sha256 = "not a fingerprint";
  EXPECT_FALSE(session::identity_mismatch(host, pairing));
  host.sha256 = std::string(64, 'a');
  EXPECT_EQ(session::identity_mismatch(host, pairing),
            (StartFailure{session::reason_mismatch,
                          "The host's identity didn't match what Kestrove Cloud knows."}));

  // This computer's own engine.
  EXPECT_TRUE(session::host_is_this_computer(m_viewer.pin(), pairing, session::EntryKind::link));
  EXPECT_FALSE(session::host_is_this_computer(tls::Fingerprint{}, pairing, session::EntryKind::link));
  EXPECT_FALSE(session::host_is_this_computer(std::nullopt, pairing, session::EntryKind::link));

  // Without endpoints of its own, the host description's are probed.
  host.endpoints = {{"public", "198.51.100.7", 47984, 47989}};
  EXPECT_EQ(session::endpoints_to_probe(pairing, host), pairing.endpoints);
  EXPECT_EQ(session::endpoints_to_probe(player::Pairing{}, host), host.endpoints);
}

TEST(PlayerFiles, TheHostCertificateIsNamedFromThePictureKey) {
  const fs::path data{"/data"};
  const std::string long_key(70, 'k');
  struct case_t {
    std::string key;
    std::string file;
  };
  for (const auto& c : std::vector<case_t>{{"link-192.168.1.20", "link-192168120.pem"},
                                            {"pc_1-Ab", "pc_1-Ab.pem"},
                                            {"?!./..", "host.pem"},
                                            {"", "host.pem"},
                                            {"caf\xc3\xa9/../x", "cafx.pem"},
                                            {"." + long_key, std::string(64, 'k') + ".pem"}}) {
    EXPECT_EQ(player::host_cert_path(data, c.key), data / "player" / "hosts" / c.file) << c.key;
  }
  EXPECT_EQ(player::identity_dir(data), data / "player" / "identity");
}

TEST(PlayerFiles, StoringTheHostCertificate) {
  test::temp_dir_t dir;
  const auto path = player::host_cert_path(dir.path(), "link-host");
  EXPECT_FALSE(session::store_host_cert(path, "first"));
  EXPECT_FALSE(session::store_host_cert(path, "second"));
  EXPECT_EQ(core::read_file(path), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);

  // A file where the folder should be.
  std::ofstream(dir.path() / "blocked") << "x";
  const auto failure = session::store_host_cert(dir.path() / "blocked" / "hosts" / "h.pem", "pem");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, session::reason_cert_save);
  EXPECT_EQ(failure->detail.rfind("Couldn't save the host's certificate (", 0), 0U) << failure->detail;
  EXPECT_EQ(failure->detail.back(), '.');
  EXPECT_FALSE(session::cert_save_failure(std::nullopt));
  EXPECT_EQ(session::cert_save_failure("disk full")->detail, "Couldn't save the host's certificate (disk full).");

  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(session::app_data_dir("com.tallowfen.kestrove"), dir.path() / "com.tallowfen.kestrove");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/fen", 1);
  EXPECT_EQ(session::app_data_dir("id"), fs::path{"/home/fen/.local/share/id"});
  ::unsetenv("XDG_DATA_HOME");
}

session::Session probe_session() {
  return session::Session{7, session::StartRequest{}};
}

TEST(Reachability, TheFirstEndpointThatAnswersIsChosen) {
  sessiontest::silent_listener_t silent;
  sessiontest::serverinfo_t unavailable(503, "127.0.0.1");
  sessiontest::serverinfo_t ready(200, "127.0.0.1");
  ASSERT_TRUE(silent.port() && unavailable.port() && ready.port());
  const std::vector<player::Endpoint> endpoints{
      {"lan", "127.0.0.1", 1, silent.port()},
      {"lan", "", 1, ready.port()}, // no address: skipped
      {"lan", "127.0.0.1", 1, test::refused_port()},
      {"tailscale", "127.0.0.1", 1, unavailable.port()},
      {"public", "127.0.0.1", 1, ready.port()},
  };
  const log_file_t log;
  const auto session = probe_session();
  const auto started = std::chrono::steady_clock::now();
  const auto reach = session::find_reachable(session, endpoints);
  ASSERT_TRUE(reach.chosen);
  EXPECT_EQ(*reach.chosen, endpoints[4]);
  EXPECT_FALSE(reach.ended);
  // The silent endpoint was given up after its limit, not waited for longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
  const auto text = log.text();
  EXPECT_NE(text.find("player: lan serverinfo failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("player: lan 127.0.0.1 not reachable"), std::string::npos) << text;
  EXPECT_NE(text.find("player: tailscale serverinfo answered 503"), std::string::npos) << text;
  EXPECT_EQ(session::route_word(reach.chosen->kind), "internet");
  EXPECT_EQ(session::route_word("lan"), "lan");
}

TEST(Reachability, NoneAnswersOrTheSessionEnds) {
  sessiontest::serverinfo_t unavailable(503, "127.0.0.1");
  const std::vector<player::Endpoint> endpoints{{"lan", "127.0.0.1", 1, test::refused_port()},
                                                {"public", "127.0.0.1", 1, unavailable.port()}};
  auto session = probe_session();
  const auto none = session::find_reachable(session, endpoints);
  EXPECT_FALSE(none.chosen || none.ended);
  EXPECT_EQ(session::unreachable_failure(),
            (StartFailure{session::reason_unreachable,
                          "The host isn't reachable on your network, Tailscale or the internet."}));

  // Disconnecting while a probe waits on a silent endpoint.
  sessiontest::silent_listener_t silent;
  std::thread disconnect([&] {
    std::this_thread::sleep_for(300ms);
    session.raise_ended();
  });
  const auto ended = session::find_reachable(session, {{"lan", "127.0.0.1", 1, silent.port()},
                                                       {"public", "127.0.0.1", 1, unavailable.port()}});
  disconnect.join();
  EXPECT_TRUE(ended.ended);
  EXPECT_FALSE(ended.chosen);
  EXPECT_FALSE(session::find_reachable(session, {{"public", "127.0.0.1", 1, unavailable.port()}}).chosen);
  // The abandoned probe ends at its own limit; the listener must outlive it.
  std::this_thread::sleep_for(1600ms);
}

TEST(Reachability, AnIPv6AddressIsWrittenInBrackets) {
  EXPECT_EQ(session::serverinfo_url({"lan", "fe80::1", 47984, 47989}), "http://[fe80::1]:47989/serverinfo");
  EXPECT_EQ(session::serverinfo_url({"lan", "host.local", 47984, 80}), "http://host.local:80/serverinfo");
  sessiontest::serverinfo_t ready(200, "::1");
  if (ready.port() == 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const auto session = probe_session();
  const auto reach = session::find_reachable(session, {{"lan", "::1", 1, ready.port()}});
  EXPECT_TRUE(reach.chosen);
}

TEST(BrowserReasons, AnIndexPastTheTableReadsAsTheLast) {
  EXPECT_EQ(session::reason_code(200), "start");
  EXPECT_TRUE(session::reason_retry(200));
}

} // namespace
