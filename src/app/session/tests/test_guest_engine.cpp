// The app's guest join and player pairing against our engine's viewer port: a share link of
// the owner's invites file is joined as the app joins it, the player's certificate is paired
// for that guest, and the host then lets that certificate in without a PIN.

#include "session/browser_reasons.h"
#include "session/guest_join.h"
#include "session/player_start.h"

#include "child_process.h"
#include "engine_host.h"
#include "https_peer.h"
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The link's code, as the owner's link hands it out.
const std::string link_code = "linkLINKlinkLINKlinkLINKlinkLINKlinkLINK123";

std::string curl(const std::string& arguments) {
  return test::shell_output("curl -sk --max-time 120 " + arguments + " 2>&1");
}

} // namespace

TEST(GuestEngineTest, TheAppJoinsAShareLinkAndPairsItsPlayer) {
  test::engine_host_t engine{TF_ENGINE_PATH};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  test::write_text(engine.home() / "brindlow_webrtc_invites.json",
                   json{{"version", 1},
                        {"invites",
                         {{{"id", "eeeeeeeeeeeeeeee"},
                           {"label", "Friends"},
                           {"token_sha256", ::test::engine_host_t::token_sha256(link_code)},
                           {"created", now - 60},
                           {"expires", now + 3600},
                           {"max_viewers", 4},
                           {"require_approval", false}}}}}
                       .dump());
  engine.add_option("brindlow_name=Alder");
  engine.pair_client("deck");
  ASSERT_TRUE(engine.start()) << engine.output();
  ASSERT_TRUE(engine.hold_lease()) << engine.output();

  const auto pin = tls::pem_fingerprint(engine.server_cert_pem());
  ASSERT_TRUE(pin);
  session::StartRequest request;
  request.computer_id = "link";
  request.name = "127.0.0.1";
  request.entry = session::EntryKind::link;
  request.viewer_base = "https://127.0.0.1:" + std::to_string(engine.base_port() + 2) + "/";
  request.credential = link_code;
  request.client = tls::pinned_client(*pin);
  request.pin = *pin;
  const auto s = std::make_shared<session::Session>(1, request);
  s->status.set(session::ConnectStatus::make("link", "127.0.0.1", session::EntryKind::link,
                                             "connecting", "Joining…"));

  const auto joined =
      session::join_host(*s, "Fen", session::JoinClock::real(), [](const std::string&) {});
  ASSERT_EQ(joined.end, session::JoinEnd::admitted) << joined.message << engine.output();
  EXPECT_EQ(joined.host_name, "Alder");
  const auto slot = s->guest.get();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->guest_id.size(), 32U);
  // A link join hands out no session token: the link's code goes on as the guest's.
  EXPECT_EQ(slot->session_token, link_code);

  // The app's own player identity is paired for this guest only.
  test::temp_dir_t player;
  apptest::make_certificate(player.path(), "player");
  const auto cert = test::read_text(player.path() / "player.pem");
  const auto paired = session::pair_player(*request.client, *slot, cert, "Lounge PC", true);
  const auto* pairing = std::get_if<player::Pairing>(&paired);
  ASSERT_TRUE(pairing) << std::get<session::StartFailure>(paired).detail << engine.output();
  EXPECT_EQ(pairing->app, "Desktop");
  EXPECT_EQ(pairing->host_name, "Alder");
  EXPECT_EQ(pairing->server_cert, engine.server_cert_pem());

  const auto token = test::read_text(engine.appdata() / "app_token");
  const auto clients = curl("-H 'X-Tallowfen-App-Token: " + token + "' https://127.0.0.1:" +
                            std::to_string(engine.local_api_port()) + "/api/clients/list");
  EXPECT_NE(clients.find(R"x("name":"Fen (Lounge PC)")x"), std::string::npos) << clients;

  // The player's certificate opens the host's HTTPS port; no PIN was ever asked.
  const auto as_player = "--cert '" + (player.path() / "player.pem").string() + "' --key '" +
                         (player.path() / "player.key").string() +
                         "' 'https://127.0.0.1:" + std::to_string(engine.https_port());
  const auto info = curl(as_player + "/serverinfo?uniqueid=FEN'");
  EXPECT_NE(info.find("<PairStatus>1</PairStatus>"), std::string::npos) << info;

  // The computer's own PIN-paired certificate is refused as already paired.
  const auto own = session::pair_player(*request.client, *slot,
                                        test::read_text(engine.client_cert()), "Deck", true);
  const auto* refused = std::get_if<session::StartFailure>(&own);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, session::reason_paired) << refused->detail;

  // Leaving as the app leaves: the host remembers why.
  session::leave_request(*request.client, *slot);
  const auto status = session::guest_status(*request.client, *slot);
  const auto* ended = std::get_if<json>(&status);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->value("state", ""), "ended") << ended->dump();
  EXPECT_EQ(ended->value("reason", ""), "left") << ended->dump();

  engine.release_lease();
  EXPECT_EQ(engine.stop(), 0) << engine.output();
}
