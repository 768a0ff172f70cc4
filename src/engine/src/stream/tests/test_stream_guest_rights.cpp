// What a stream session takes from the guest registry for a native player of a guest: the
// rewind friend flag by the device-key rule, and the player's own input switches recorded on
// the guest.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "guest/guest_session.h"
#include "guest/player_link.h"
#include "stream/host_hooks.h"
#include "stream/rtsp.h"
#include "stream/stream.h"
#include "stream/stream_control_messages.h"
#include "stream/stream_session.h"
#include "testing/kept_creds.h"

namespace {

using namespace std::literals;

// One certificate for every case: its cloud id is what the hook below says.
const std::string& guest_cert() {
  static const std::string pem = test::kept_creds("guest-player").x509;
  return pem;
}

std::string cloud_id_now;
std::string cloud_id_of(const std::string& cert) {
  return cert == guest_cert() ? cloud_id_now : std::string{};
}

class StreamGuestRights : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(guest_cert().empty());
    stream::set_host_hooks(nullptr, cloud_id_of);
    guest_session::registry().clear(guest_session::end_reason_e::ended);
  }
  void TearDown() override {
    guest_session::registry().clear(guest_session::end_reason_e::ended);
    stream::set_host_hooks(nullptr, nullptr);
    cloud_id_now.clear();
  }

  std::shared_ptr<stream::session_t> session(std::uint32_t caps = 0) {
    rtsp_stream::launch_session_t launch;
    launch.id = 7;
    launch.stream_key = std::vector<std::uint8_t>(16, 0x42);
    launch.stream_iv = std::vector<std::uint8_t>(16, 0x01);
    launch.client_cert = guest_cert();
    launch.client_name = "Deck";
    launch.permissions = 0x4;
    launch.agreed_caps = caps;
    stream::config_t config;
    config.packetsize = 1392;
    config.video.width = 1280;
    config.video.height = 720;
    config.video.framerate = 60;
    config.video.bitrate = 10000;
    return stream::session::alloc(config, launch);
  }

  // An admitted guest whose native player is this test's certificate.
  std::string guest_with_player(bool owner, std::string device_key) {
    guest_session::ticket_binding_t binding;
    binding.owner = owner;
    binding.device_key = std::move(device_key);
    auto& r = guest_session::registry();
    auto added =
        r.add("Ann", "", "", "10.0.0.5", guest_session::preset(guest_session::role_e::controller),
              false, 1, 32, guest_session::time_point_t{1s}, "cloud-ann", binding);
    const auto id = std::get<guest_session::guest_t>(added).id;
    EXPECT_TRUE(r.set_player(id, "Deck", player_link::cert_sha256(guest_cert())));
    return id;
  }
};

TEST_F(StreamGuestRights, rewind_friend_flag_follows_the_device_key) {
  auto s = session();
  struct case_t {
    const char* name;
    std::string cloud_id;
    std::uint32_t permissions;
    std::optional<std::pair<bool, std::string>> guest; // owner flag, device key
    bool is_friend;
  } const cases[] = {
      {"no cloud id", "", 0x4, std::nullopt, false},
      {"no cloud id, even with a guest", "", 0x4, std::pair{true, "dk"s}, false},
      {"the owner's own connection", "cloud-ann", 0x1, std::nullopt, false},
      {"cloud player without a guest record", "cloud-ann", 0x4, std::nullopt, true},
      {"guest without a device key", "cloud-ann", 0x4, std::pair{false, ""s}, true},
      {"guest device of someone else", "cloud-ann", 0x4, std::pair{false, "dk"s}, false},
      {"the owner on another device", "cloud-ann", 0x4, std::pair{true, "dk"s}, true},
  };
  for (const auto& c : cases) {
    guest_session::registry().clear(guest_session::end_reason_e::ended);
    cloud_id_now = c.cloud_id;
    if (c.guest) {
      guest_with_player(c.guest->first, c.guest->second);
    }
    EXPECT_EQ(stream::session::rewind_info(*s, c.permissions).is_friend, c.is_friend) << c.name;
  }
}

TEST_F(StreamGuestRights, the_players_own_switches_reach_its_guest) {
  const auto id = guest_with_player(false, "dk");
  auto s = session(0x400);
  stream::handle_input_self(s.get(), "\x01\x02\x00\x00"sv);
  auto guest = guest_session::registry().get(id);
  ASSERT_TRUE(guest);
  EXPECT_EQ(guest->self_off, (guest_session::self_off_t{.keyboard_mouse = true}));
  stream::handle_input_self(s.get(), "\x01\x01\x00\x00"sv);
  guest = guest_session::registry().get(id);
  EXPECT_EQ(guest->self_off, (guest_session::self_off_t{.gamepad = true}));
  EXPECT_EQ(guest_session::effective(*guest), guest_session::permissions_t{});
}

} // namespace
