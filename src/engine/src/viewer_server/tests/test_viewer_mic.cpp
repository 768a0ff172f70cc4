// The owner's browser microphone between the audio track and a hub of its own: who may send
// one, the name the host shows, and which RTP packets reach the hub, in the order a track
// would deliver them. Beside it, which Content-Type values name an SDP offer.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer_media/viewer_mic.h"
#include "viewer_server/viewer_whep.h"

namespace viewer_mic_test {

using namespace webrtc_viewer;
using bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t clock_start = std::uint64_t{1} << 40; // an RTP clock's first tick

// One RTP packet carrying a 20 ms SILK frame, which the hub takes as audio.
bytes rtp(std::uint8_t payload_type, std::uint16_t seq, std::uint32_t timestamp,
          std::uint32_t ssrc) {
  return {0x80,
          payload_type,
          std::uint8_t(seq >> 8),
          std::uint8_t(seq),
          std::uint8_t(timestamp >> 24),
          std::uint8_t(timestamp >> 16),
          std::uint8_t(timestamp >> 8),
          std::uint8_t(timestamp),
          std::uint8_t(ssrc >> 24),
          std::uint8_t(ssrc >> 16),
          std::uint8_t(ssrc >> 8),
          std::uint8_t(ssrc),
          0x08,
          0x00};
}

guest_session::guest_t guest(bool owner, std::string name = "Olga") {
  guest_session::guest_t g;
  g.id = "0123456789abcdef0123456789abcdef";
  g.name = std::move(name);
  g.owner = owner;
  return g;
}

TEST(ViewerMic, OnlyTheOwnersSessionOnASectionItSendsOnIsAccepted) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct case_t {
    const char* name;
    bool send_receive;
    std::string guest_id;
    bool owner_mic;
    std::optional<guest_session::guest_t> found;
    bool accepted;
  };
  const case_t cases[] = {
      {"the owner, sending, owner_mic on", true, id, true, guest(true), true},
      {"a receive-only section", false, id, true, guest(true), false},
      {"owner_mic off", true, id, false, guest(true), false},
      {"another guest", true, id, true, guest(false), false},
      {"a guest no longer registered", true, id, true, std::nullopt, false},
      {"no guest id", true, "", true, guest(true), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser_mic_accepted(c.send_receive, c.guest_id, c.owner_mic, c.found), c.accepted)
        << c.name;
  }
  EXPECT_EQ(browser_mic_label("Olga"), "Olga (browser)");
  EXPECT_EQ(browser_mic_label(""), "Owner (browser)");
}

TEST(ViewerMic, PacketsReachTheHubOnlyWhileAcceptedOpenAndOfTheOpusType) {
  mic_input::hub_t hub{mic_jitter::config_t::standard()};
  mic_state_t mic;
  mic.label = "Olga (browser)";
  mic.payload_type = 109;
  struct step_t {
    const char* name;
    bytes packet;
    bool owner_mic;
    bool accepted; // set on the state before the packet
    bool closed;
    bool kept;
    std::uint32_t sources; // open hub sources after it
    std::uint64_t ticks;   // the microphone clock after it
  };
  const step_t steps[] = {
      {"before the track accepted it", rtp(109, 1, 1000, 7), true, false, false, false, 0, 0},
      {"the first packet opens the source", rtp(109, 2, 1000, 7), true, true, false, true, 1,
       clock_start},
      {"the next one follows its clock", rtp(109, 3, 1960, 7), true, true, false, true, 1,
       clock_start + 960},
      {"another payload type", rtp(111, 4, 2920, 7), true, true, false, false, 1,
       clock_start + 960},
      {"no RTP at all", bytes{0x80, 109, 0}, true, true, false, false, 1, clock_start + 960},
      {"owner_mic switched off", rtp(109, 4, 2920, 7), false, true, false, false, 1,
       clock_start + 960},
      {"a new SSRC restarts the clock, not the source", rtp(109, 90, 500000, 8), true, true,
       false, true, 1, clock_start},
      {"closed at teardown", rtp(109, 91, 500960, 8), true, true, true, false, 1, clock_start},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    mic.accepted = s.accepted;
    mic.closed = s.closed;
    EXPECT_EQ(browser_mic_packet(hub, mic, s.packet, s.owner_mic), s.kept);
    EXPECT_EQ(hub.status().senders, s.sources);
    EXPECT_EQ(mic.clock.ticks, s.ticks);
  }
  ASSERT_TRUE(mic.opened);
  EXPECT_EQ(hub.source_stats(mic.source)->received, 3u);
  EXPECT_EQ(mic.ssrc, 8u);
}

TEST(ViewerWhepContentType, SdpInAnyCaseWithParametersOnly) {
  struct case_t {
    std::optional<std::string_view> value;
    bool sdp;
  };
  const case_t cases[] = {
      {"application/sdp", true},
      {"Application/SDP; charset=utf-8", true},
      {"  application/sdp  ;x=y", true},
      {"application/sdpx", false},
      {"application/sdp-offer", false},
      {"text/plain", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sdp_content_type(c.value), c.sdp) << c.value.value_or("<none>");
  }
}

} // namespace viewer_mic_test
