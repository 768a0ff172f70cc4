// Stream authorization on its own: identity, the re-check before the hand-over, the session
// guard, and the share-link session clients.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "gamestream/nvhttp_internal.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "stream/rtsp.h"
#include "testing/kept_creds.h"

namespace {

using nvhttp::stream_request_e;

// Key generation is slow under the sanitizers: a few certificates for the whole program.
const crypto::creds_t& creds(int n) {
  static std::vector<crypto::creds_t> made;
  static std::mutex mutex;
  std::lock_guard lock{mutex};
  while (static_cast<int>(made.size()) <= n) {
    made.push_back(test::kept_creds("client-" + std::to_string(made.size())));
  }
  return made[n];
}

class nvhttp_launch_authorization : public nvtest::config_fixture_t {
protected:
  void SetUp() override {
    config_fixture_t::SetUp();
    launch_test::reset();
    saved_webrtc_ = config::webrtc;
    config::webrtc.hosting_enabled = false;
    nvhttp::set_session_guard({});
  }
  void TearDown() override {
    nvhttp::set_session_guard({});
    launch_test::clear_pending();
    nvhttp::erase_all_clients();
    nvhttp::verified_connections_for_tests_clear();
    config::webrtc = saved_webrtc_;
    config_fixture_t::TearDown();
  }

  // A peer whose TLS handshake presented this certificate.
  http_server::endpoint_t verified_peer(const std::string& pem) {
    http_server::endpoint_t peer{"127.0.0.1", next_port_++};
    std::lock_guard lock{nvhttp::client_auth_mutex()};
    nvhttp::verified_connections[peer] = {nvhttp::canonical_certificate_pem(pem),
                                          std::chrono::steady_clock::now()};
    return peer;
  }
  std::string pair(int n, std::uint32_t bits) {
    return nvhttp::add_authorized_client("Player " + std::to_string(n), creds(n).x509, bits);
  }

  std::uint16_t next_port_ = 40000;
  launch_test::lease_holder_t lease_;
  config::webrtc_t saved_webrtc_;
};

TEST_F(nvhttp_launch_authorization, identity_rights_and_presence) {
  const auto launcher = pair(0, 0x1);
  const auto watcher = pair(1, 0x2);
  ASSERT_FALSE(launcher.empty());
  ASSERT_FALSE(watcher.empty());
  const auto l = verified_peer(creds(0).x509);
  const auto w = verified_peer(creds(1).x509);

  struct row_t {
    const char* name;
    http_server::endpoint_t peer;
    int kind;
    bool lease;
    int status;
    std::string message;
  };
  const row_t rows[] = {
      {"launch", l, 0, true, 200, ""},
      {"cancel without lease", l, 2, false, 200, ""},
      {"launch without lease", l, 0, false, 503, std::string{nvhttp::app_closed_text}},
      {"resume without lease", w, 1, false, 503, std::string{nvhttp::app_closed_text}},
      {"watcher launches", w, 0, true, 403, "This client is not allowed to launch applications"},
      {"watcher resumes", w, 1, true, 200, ""},
      {"watcher quits", w, 2, true, 403, "This client is not allowed to quit applications"},
      {"unknown kind", l, 7, true, 403, ""},
      {"peer never verified",
       {"127.0.0.1", 1},
       0,
       true,
       401,
       std::string{nvhttp::not_authorized_text}},
  };
  for (const auto& row : rows) {
    if (row.lease) {
      lease_.take();
    } else {
      lease_.release();
    }
    auto auth = nvhttp::authorize_stream_request(row.peer, static_cast<stream_request_e>(row.kind));
    EXPECT_EQ(auth.status, row.status) << row.name;
    EXPECT_EQ(auth.message, row.message) << row.name;
  }
  lease_.take();

  auto ok = nvhttp::authorize_stream_request(l, stream_request_e::launch);
  EXPECT_EQ(ok.name, "Player 0");
  EXPECT_EQ(ok.permissions, 0x1u);
  EXPECT_EQ(ok.cert, nvhttp::get_cert_by_uuid(launcher));

  // A disabled client gets the identity text, not a rights text.
  ASSERT_TRUE(nvhttp::set_client_enabled(watcher, false));
  auto disabled = nvhttp::authorize_stream_request(w, stream_request_e::launch);
  EXPECT_EQ(disabled.status, 401);
  EXPECT_EQ(disabled.message, nvhttp::not_authorized_text);
}

TEST_F(nvhttp_launch_authorization, the_first_record_with_the_certificate_decides) {
  const auto pem = nvhttp::canonical_certificate_pem(creds(0).x509);
  {
    std::lock_guard lock{nvhttp::client_auth_mutex()};
    nvhttp::client_root.named_devices.push_back({"First", "U1", pem, true, 0x2, "", ""});
    nvhttp::client_root.named_devices.push_back({"Second", "U2", pem, true, 0x1, "", ""});
  }
  auto auth = nvhttp::authorize_stream_request(verified_peer(pem), stream_request_e::launch);
  EXPECT_EQ(auth.name, "First");
  EXPECT_EQ(auth.status, 403);
}

TEST_F(nvhttp_launch_authorization, session_clients_need_a_live_guest_session) {
  auto paired = nvhttp::pair_session_client("Guest Deck", creds(2).x509, 0x3, "guest-1");
  ASSERT_TRUE(std::holds_alternative<std::string>(paired));
  const auto uuid = std::get<std::string>(paired);
  const auto peer = verified_peer(creds(2).x509);
  EXPECT_TRUE(nvhttp::session_client_connection(peer));

  // Without a guard every request of a session client is refused, whatever it lacks.
  for (int kind : {0, 1, 2}) {
    auto auth = nvhttp::authorize_stream_request(peer, static_cast<stream_request_e>(kind));
    EXPECT_EQ(auth.status, 401) << kind;
    EXPECT_EQ(auth.message, nvhttp::guest_session_ended_text) << kind;
  }
  ASSERT_EQ(std::get<std::string>(
                nvhttp::pair_session_client("Guest Deck", creds(2).x509, 0x0, "guest-1")),
            uuid);
  std::string seen_guest, seen_uuid;
  nvhttp::set_session_guard([&](std::string_view guest, std::string_view id) {
    seen_guest = guest;
    seen_uuid = id;
    return false;
  });
  auto left = nvhttp::authorize_stream_request(peer, stream_request_e::launch);
  EXPECT_EQ(left.status, 401);
  EXPECT_EQ(left.message, nvhttp::guest_session_ended_text);
  EXPECT_EQ(seen_guest, "guest-1");
  EXPECT_EQ(seen_uuid, uuid);

  nvhttp::set_session_guard([](std::string_view, std::string_view) { return true; });
  EXPECT_EQ(nvhttp::authorize_stream_request(peer, stream_request_e::resume).status, 403);
  nvhttp::pair_session_client("Guest Deck", creds(2).x509, 0x2, "guest-1");
  EXPECT_EQ(nvhttp::authorize_stream_request(peer, stream_request_e::resume).status, 200);
}

TEST_F(nvhttp_launch_authorization, pairing_and_unpairing_session_clients) {
  const auto ordinary = pair(0, 0x1);
  using nvhttp::pair_session_error_e;
  auto err = [](auto result) { return std::get<pair_session_error_e>(result); };

  EXPECT_EQ(err(nvhttp::pair_session_client("X", creds(0).x509, 0x1, "g")),
            pair_session_error_e::already_paired);
  EXPECT_EQ(err(nvhttp::pair_session_client("X", creds(3).x509, 0x1, "")),
            pair_session_error_e::invalid);
  EXPECT_EQ(err(nvhttp::pair_session_client("X", "not a certificate", 0x1, "g")),
            pair_session_error_e::invalid);

  auto a = std::get<std::string>(nvhttp::pair_session_client("A", creds(3).x509, 0x2FF, "g1"));
  EXPECT_EQ(err(nvhttp::pair_session_client("A", creds(3).x509, 0x1, "g2")),
            pair_session_error_e::already_paired);
  auto b = std::get<std::string>(nvhttp::pair_session_client("B", creds(4).x509, 0x3FF, "g1"));

  EXPECT_EQ(nvhttp::session_guest_of(a), "g1");
  EXPECT_EQ(nvhttp::session_guest_of(ordinary), "");
  EXPECT_EQ(nvhttp::session_guests(), (std::vector<std::string>{"g1", "g1"}));
  for (const auto& client : nvhttp::get_all_clients()) {
    if (client["uuid"] == a) {
      EXPECT_EQ(client["permissions"], 0xFF);
    }
    if (client["uuid"] == b) {
      EXPECT_EQ(client["permissions"], 0x3FF);
    }
  }
  // Never saved: the state file knows only the ordinary client.
  nvhttp::set_client_permissions(ordinary, 0x3);
  const auto file = nvtest::read_file(config::nvhttp.file_state);
  EXPECT_NE(file.find(ordinary), std::string::npos);
  EXPECT_EQ(file.find(a), std::string::npos);

  nvtest::log_capture_t log;
  EXPECT_EQ(nvhttp::unpair_session_clients(), (std::pair<bool, std::uint32_t>{true, 0}));
  EXPECT_TRUE(log.contains("Removed 2 share-link Kestrove Player pairing(s)"));
  EXPECT_TRUE(nvhttp::session_guests().empty());
  EXPECT_EQ(nvhttp::get_all_clients().size(), 1u);
  EXPECT_EQ(nvhttp::unpair_session_clients(), (std::pair<bool, std::uint32_t>{false, 0}));
}

TEST_F(nvhttp_launch_authorization, the_recheck_before_the_hand_over) {
  const auto watcher = pair(1, 0x2);
  auto session = std::make_shared<rtsp_stream::launch_session_t>();
  session->client_cert = nvhttp::get_cert_by_uuid(watcher);
  session->client_name = "Sofa";
  session->permissions = 0;

  // A watcher with nothing to join and hosting off is refused; with hosting on it joins the
  // desktop and the session takes its current rights.
  auto refused = nvhttp::raise_launch_session(session, stream_request_e::resume);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.message, nvhttp::not_hosting_text);
  config::webrtc.hosting_enabled = true;
  auto joined = nvhttp::raise_launch_session(session, stream_request_e::resume);
  EXPECT_EQ(joined.status, 200);
  EXPECT_EQ(session->permissions, 0x2u);
  EXPECT_EQ(launch_test::pending(), session);

  // The RTSP server holds one launch session at a time: the next is not a success.
  auto next = std::make_shared<rtsp_stream::launch_session_t>();
  next->client_cert = session->client_cert;
  next->client_name = session->client_name;
  nvtest::log_capture_t log;
  auto dropped = nvhttp::raise_launch_session(next, stream_request_e::resume);
  EXPECT_EQ(dropped.status, 503);
  EXPECT_EQ(dropped.message, nvhttp::not_handed_over_text);
  EXPECT_TRUE(log.has(warning.severity,
                      "Refusing stream for Sofa: " + std::string{nvhttp::not_handed_over_text}));
  EXPECT_EQ(launch_test::pending(), session);
  launch_test::clear_pending();

  // Unpaired meanwhile: refused by name.
  nvhttp::unpair_client(watcher);
  auto gone = nvhttp::raise_launch_session(session, stream_request_e::resume);
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(gone.message, nvhttp::unpaired_meanwhile_text);
  EXPECT_EQ(gone.name, "Sofa");
  EXPECT_FALSE(launch_test::pending());
}

} // namespace
