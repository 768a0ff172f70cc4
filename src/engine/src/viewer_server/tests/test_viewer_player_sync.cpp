// Guests' native players follow their guests through the host service's real client registry:
// rights and pause with the app gate, and the end of the pairing once the guest, its invite or
// its recorded player is gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/crypto.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "guest/guest_session.h"
#include "stream/rtsp.h"
#include "stream/rtsp_server.h"
#include "stream/stream.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_supervision/viewer_player_sync.h"

namespace {

using guest_session::permissions_t;

struct client_t {
  bool found = false;
  bool enabled = false;
  std::uint32_t permissions = 0;
};

client_t client(const std::string& uuid) {
  for (const auto& record : nvhttp::get_all_clients()) {
    if (record.value("uuid", "") == uuid) {
      return {true, record.value("enabled", false), record.value("permissions", 0u)};
    }
  }
  return {};
}

class player_sync : public viewer_test::host_fixture_t {
protected:
  void SetUp() override {
    host_fixture_t::SetUp();
    dir_ =
        std::filesystem::temp_directory_path() / ("tf-player-sync-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    saved_ = config::nvhttp;
    config::nvhttp.file_state = (dir_ / "state.json").string();
    webrtc_viewer::app_gate_open() = true;
  }
  void TearDown() override {
    for (const auto& session : sessions_) {
      rtsp_stream::server.remove(session);
    }
    {
      auto& table = webrtc_viewer::player_table();
      std::lock_guard lg{table.mutex};
      for (const auto& [id, player] : table.players) {
        nvhttp::unpair_client(player.uuid);
      }
      table.players.clear();
    }
    webrtc_viewer::app_gate_open() = true;
    config::nvhttp = saved_;
    std::filesystem::remove_all(dir_);
    host_fixture_t::TearDown();
  }

  // An admitted guest of the invite with these rights, its player paired as the pairing route
  // pairs it and recorded in the player table and on the guest.
  struct paired_t {
    std::string guest;
    std::string uuid;
  };
  paired_t pair(const viewer_test::invite_t& invite, const permissions_t& rights, bool share_link,
                bool owner = false) {
    guest_session::ticket_binding_t binding;
    binding.owner = owner;
    auto added = guest_session::registry().add(
        "Wren", invite.id, "Crane room", "192.0.2.40", rights, false, 16, 32,
        webrtc_viewer::guest_now(), share_link ? "" : "cloud-" + std::to_string(++count_), binding);
    const auto guest = std::get<guest_session::guest_t>(added);
    const auto creds = test::kept_creds("Wren's player");
    const auto state = webrtc_viewer::player_state(guest, true);
    std::string uuid;
    if (share_link) {
      auto paired = nvhttp::pair_session_client("Wren (Deck)", creds.x509, state.mask, guest.id);
      uuid = std::get<std::string>(paired);
    } else {
      uuid = nvhttp::pair_cloud_client("Wren (Deck)", creds.x509, state.mask, guest.cloud_id);
    }
    EXPECT_FALSE(uuid.empty());
    EXPECT_TRUE(guest_session::registry().set_player(guest.id, "Deck", "key", uuid));
    auto& table = webrtc_viewer::player_table();
    std::lock_guard lg{table.mutex};
    table.players[guest.id] = {uuid, state.mask, false, share_link, nvhttp::get_cert_by_uuid(uuid)};
    return {guest.id, uuid};
  }

  static std::optional<webrtc_viewer::player_t> entry(const std::string& guest) {
    auto& table = webrtc_viewer::player_table();
    std::lock_guard lg{table.mutex};
    const auto found = table.players.find(guest);
    return found == table.players.end() ? std::nullopt : std::optional{found->second};
  }

  // The player's GameStream session as the RTSP server registers it once set up, at 1280x720,
  // 60 fps in HEVC; taken out of the server's registry with the test.
  std::shared_ptr<stream::session_t> live_session(const std::string& uuid) {
    rtsp_stream::launch_session_t launch;
    launch.id = static_cast<std::uint32_t>(sessions_.size() + 1);
    launch.stream_key = std::vector<std::uint8_t>(16, 0x42);
    launch.stream_iv = std::vector<std::uint8_t>(16, 0x01);
    launch.client_cert = nvhttp::get_cert_by_uuid(uuid);
    launch.client_name = "Deck";
    launch.permissions = 0x2;
    stream::config_t config;
    config.packetsize = 1392;
    config.video.width = 1280;
    config.video.height = 720;
    config.video.framerate = 60;
    config.video.bitrate = 12000;
    config.video.video_format = 1;
    auto session = stream::session::alloc(config, launch);
    rtsp_stream::server.insert(session);
    sessions_.push_back(session);
    return session;
  }

  static void sync() { webrtc_viewer::sync_players(std::chrono::system_clock::now(), true); }

  std::vector<std::shared_ptr<stream::session_t>> sessions_;
  std::filesystem::path dir_;
  config::nvhttp_t saved_;
  int count_ = 0;
};

TEST_F(player_sync, TheAppGateTakesInputAndPausesEveryPlayerButTheOwnersUntilItOpens) {
  const auto invite = make_invite(8);
  const permissions_t drawing{.gamepad = true, .keyboard = true, .mouse = true, .point_draw = true};
  const permissions_t pad{.gamepad = true};
  const auto a = pair(invite, drawing, true);
  const auto b = pair(invite, pad, true);
  const auto owner = pair(invite, drawing, false, true);
  for (const auto& player : {a, b, owner}) {
    live_session(player.uuid);
  }
  const auto unplayed = pair(invite, pad, true);
  guest_session::stream_info_t stale;
  stale.width = 640;
  guest_session::registry().set_stream(unplayed.guest, stale);

  struct case_t {
    bool gate_open;
    paired_t player;
    std::uint32_t mask;
    bool paused;
  };
  const case_t cases[] = {
      {false, a, 0x302, true},
      {false, b, 0x2, true},
      {false, owner, 0x302, false},
      // Keyboard 0x8, gamepad 0x4 and mouse 0x10 come back with the gate.
      {true, a, 0x1C | 0x302, false},
      {true, b, 0x4 | 0x2, false},
      {true, owner, 0x3DF, false},
  };
  for (const bool gate_open : {false, true}) {
    webrtc_viewer::app_gate_open() = gate_open;
    sync();
    for (const auto& c : cases) {
      if (c.gate_open != gate_open) {
        continue;
      }
      const auto kept = entry(c.player.guest);
      ASSERT_TRUE(kept) << "gate " << gate_open;
      EXPECT_EQ(kept->mask, c.mask) << "gate " << gate_open << " mask of " << c.player.uuid;
      EXPECT_EQ(kept->paused, c.paused) << "gate " << gate_open << " pause of " << c.player.uuid;
      const auto record = client(c.player.uuid);
      EXPECT_TRUE(record.enabled);
      EXPECT_EQ(record.permissions, c.mask) << "the host service's bits of " << c.player.uuid;
      // What its live session is told, and what its guest is shown of it.
      const auto cert = nvhttp::get_cert_by_uuid(c.player.uuid);
      const auto live = rtsp_stream::stream_info_by_cert(cert);
      ASSERT_TRUE(live);
      EXPECT_EQ(live->paused, c.paused) << "gate " << gate_open << " session of " << c.player.uuid;
      const auto guest = guest_session::registry().get(c.player.guest);
      ASSERT_TRUE(guest && guest->stream);
      EXPECT_EQ(guest->stream->width, 1280);
      EXPECT_EQ(guest->stream->height, 720);
      EXPECT_EQ(guest->stream->fps, 60);
      EXPECT_EQ(guest->stream->codec, "hevc");
      EXPECT_EQ(guest->stream->bitrate_kbps, 12000);
    }
    // A player with no session leaves its guest no stale stream.
    EXPECT_FALSE(guest_session::registry().get(unplayed.guest)->stream);
  }
}

TEST_F(player_sync, PlayersWhoseGuestOrInviteIsGoneLoseTheirPairing) {
  const auto revoked = make_invite(4);
  const auto lasting = make_invite(4);
  const auto share_link = pair(revoked, {}, true);
  const auto cloud = pair(lasting, {}, false);
  const auto replaced = pair(lasting, {}, true);
  const auto staying = pair(lasting, {}, true);
  webrtc_invites::store().revoke(revoked.id);
  ASSERT_TRUE(guest_session::registry().remove(cloud.guest, guest_session::end_reason_e::ended));
  // The guest paired another player since: this entry is not its player any more.
  ASSERT_TRUE(guest_session::registry().set_player(replaced.guest, "Deck", "key", "uuid-newer"));

  test::log_capture_t logs;
  sync();
  logs.stop();

  struct case_t {
    const char* what;
    paired_t player;
    bool unpaired;
    const char* line;
  };
  const case_t cases[] = {
      {"share link, invite revoked", share_link, true,
       ": share-link session ended, pairing removed"},
      {"cloud, guest left", cloud, false, ": guest ended, stream stopped"},
      {"share link, another player recorded", replaced, true,
       ": share-link session ended, pairing removed"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(entry(c.player.guest)) << c.what;
    const auto record = client(c.player.uuid);
    EXPECT_EQ(record.found, !c.unpaired) << c.what;
    EXPECT_FALSE(record.enabled) << c.what;
    EXPECT_EQ(logs.count_exact(::info.severity, "Kestrove Player " + c.player.uuid + c.line), 1)
        << c.what;
  }
  EXPECT_TRUE(entry(staying.guest));
  EXPECT_TRUE(client(staying.uuid).enabled);
  EXPECT_EQ(logs.count("Kestrove Player "), 3);
}

} // namespace
