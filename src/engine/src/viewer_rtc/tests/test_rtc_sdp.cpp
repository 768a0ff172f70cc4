// The offer's sections as the codec choice reads them, the lines our answer carries in place
// of the stack's, and the playout-delay extension written into video packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "testing/media_leak_suppressions.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_rtc/rtc_rtp.h"
#include "viewer_rtc/rtc_sdp.h"

namespace rtc_sdp_test {

using namespace viewer_rtc;

// A browser offer cut down to what matters: audio with a playout-delay-free section, video
// with several payload types (fmtp over two lines for one), and the data channels.
constexpr auto offer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63\r\n"
    "a=mid:0\r\n"
    "a=sendrecv\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:63 red/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\n"
    "a=mid:1\r\n"
    "a=recvonly\r\n"
    "a=extmap:12/recvonly http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1\r\n"
    "a=fmtp:102 profile-level-id=42e01f\r\n"
    "a=rtpmap:103 rtx/90000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:2\r\n"
    "a=sctp-port:5000\r\n";

TEST(RtcSdp, TheOfferGivesEachSectionItsCodecsInOrderAndThePlayoutDelayId) {
  const auto sections = parse_offer(offer);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 3u);
  const auto& audio = (*sections)[0];
  EXPECT_EQ(audio.kind, "audio");
  EXPECT_EQ(audio.mid, "0");
  EXPECT_EQ(audio.direction, "sendrecv");
  ASSERT_EQ(audio.codecs.size(), 2u);
  EXPECT_EQ(audio.codecs[0].name, "opus");
  EXPECT_EQ(audio.codecs[0].fmtp, "minptime=10;useinbandfec=1");
  EXPECT_FALSE(audio.playout_delay_id);

  const auto& video = (*sections)[1];
  EXPECT_EQ(video.kind, "video");
  EXPECT_EQ(video.direction, "recvonly");
  EXPECT_EQ(video.playout_delay_id, 12);
  ASSERT_EQ(video.codecs.size(), 4u);
  const std::vector<std::pair<int, std::string>> names{
      {96, "VP8"}, {97, "rtx"}, {102, "H264"}, {103, "rtx"}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(video.codecs[i].payload_type, names[i].first) << i;
    EXPECT_EQ(video.codecs[i].name, names[i].second) << i;
  }
  // Two fmtp lines of one payload type are joined with ";".
  EXPECT_EQ(video.codecs[2].fmtp,
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  EXPECT_EQ(video.codecs[3].fmtp, "");

  EXPECT_EQ((*sections)[2].kind, "application");
  EXPECT_TRUE((*sections)[2].codecs.empty());
}

TEST(RtcSdp, TextsThatAreNoOfferAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"empty", ""},
      {"no media", "v=0\r\ns=-\r\nt=0 0\r\n"},
      {"short m= line", "v=0\r\nm=video 9\r\na=mid:0\r\n"},
      {"payload type not a number", "v=0\r\nm=video 9 RTP/SAVPF 96x\r\na=mid:0\r\n"},
      {"payload type out of range", "v=0\r\nm=video 9 RTP/SAVPF 128\r\na=mid:0\r\n"},
      {"section without mid", "v=0\r\nm=video 9 RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\n"},
      {"two sections of one mid",
       "v=0\r\nm=video 9 RTP/SAVPF 96\r\na=mid:0\r\nm=audio 9 RTP/SAVPF 111\r\na=mid:0\r\n"},
      {"binary", std::string("\0\xff\x01m=", 5)},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_offer(text)) << name;
  }
}

// The stack's answer as it might write it: both offered codecs, its own feedback and fmtp
// lines, ssrc lines of its own, no playout delay.
constexpr auto stack_answer =
    "v=0\r\n"
    "o=- 5 0 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102 103\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=rtcp-fb:102 nack pli\r\n"
    "a=fmtp:102 packetization-mode=1;profile=1\r\n"
    "a=rtpmap:103 rtx/90000\r\n"
    "a=fmtp:103 apt=102\r\n"
    "a=ssrc:1 cname:other\r\n"
    "a=mid:0\r\n"
    "a=sendonly\r\n"
    "a=candidate:1 1 UDP 2015363327 10.231.0.1 40000 typ host\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:1\r\n"
    "a=sctp-port:5000\r\n";

TEST(RtcSdp, TheAnswerCarriesOurLinesForTheChosenPayloadTypeOnly) {
  const std::vector<answer_media_t> media{
      {"0", true, 102, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
       0xdeadbeef, "video", 12}};
  const auto answer = complete_answer(stack_answer, media);
  const auto section = answer.substr(answer.find("m=video"), answer.find("m=application") -
                                                                 answer.find("m=video"));
  const std::string expected =
      "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
      "c=IN IP4 0.0.0.0\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=mid:0\r\n"
      "a=sendonly\r\n"
      "a=candidate:1 1 UDP 2015363327 10.231.0.1 40000 typ host\r\n"
      "a=rtcp-fb:102 nack\r\n"
      "a=rtcp-fb:102 nack pli\r\n"
      "a=rtcp-fb:102 ccm fir\r\n"
      "a=rtcp-fb:102 goog-remb\r\n"
      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=extmap:12 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n"
      "a=msid:brindlow-viewer video\r\n"
      "a=ssrc:3735928559 cname:brindlow\r\n"
      "a=ssrc:3735928559 msid:brindlow-viewer video\r\n";
  EXPECT_EQ(section, expected);
  // The session lines and the sections we did not name stay as the stack wrote them.
  EXPECT_EQ(answer.substr(0, answer.find("m=video")),
            std::string{stack_answer}.substr(0, std::string{stack_answer}.find("m=video")));
  EXPECT_EQ(answer.substr(answer.find("m=application")),
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\na=sctp-port:5000\r\n");
}

TEST(RtcSdp, AnAudioSectionGetsOpusLinesWithoutFeedbackOrPlayoutDelay) {
  constexpr auto audio_answer =
      "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=rtpmap:111 OPUS/48000/2\r\n";
  const std::vector<answer_media_t> media{
      {"a", false, 111, "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1", 7, "audio", {}}};
  EXPECT_EQ(complete_answer(audio_answer, media),
            "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:a\r\na=rtpmap:111 OPUS/48000/2\r\n"
            "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1\r\n"
            "a=msid:brindlow-viewer audio\r\na=ssrc:7 cname:brindlow\r\n"
            "a=ssrc:7 msid:brindlow-viewer audio\r\n");
}

TEST(RtcRtp, VideoPacketsGetAZeroPlayoutDelayExtension) {
  // Version 2, marker and payload type 102, sequence 0x1234, timestamp, SSRC, payload "ab".
  const std::vector<std::uint8_t> packet{0x80, 0xe6, 0x12, 0x34, 0, 0, 0, 9,
                                         0xde, 0xad, 0xbe, 0xef, 'a', 'b'};
  const std::vector<std::uint8_t> expected{0x90, 0xe6, 0x12, 0x34, 0, 0, 0, 9, 0xde, 0xad,
                                           0xbe, 0xef, 0xbe, 0xde, 0, 1, 0xc2, 0, 0, 0,
                                           'a', 'b'};
  EXPECT_EQ(with_zero_playout_delay(packet, 12), expected);

  // With two CSRCs the extension comes after them.
  std::vector<std::uint8_t> with_csrc{0x82, 0x66, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                                      1, 1, 1, 1, 2, 2, 2, 2, 'x'};
  const auto out = with_zero_playout_delay(with_csrc, 1);
  ASSERT_EQ(out.size(), with_csrc.size() + 8);
  EXPECT_EQ(out[0], 0x92);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 20, out.begin() + 28),
            (std::vector<std::uint8_t>{0xbe, 0xde, 0, 1, 0x12, 0, 0, 0}));
  EXPECT_EQ(out.back(), 'x');
}

TEST(RtcRtp, PacketsItCannotExtendComeBackUnchanged) {
  const std::vector<std::uint8_t> plain{0x80, 0x66, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 'p'};
  auto extended = plain;
  extended[0] |= 0x10;
  auto csrc_past_end = plain;
  csrc_past_end[0] = 0x8f; // fifteen CSRCs announced, none there
  const std::vector<std::pair<std::string, std::pair<std::vector<std::uint8_t>, int>>> cases{
      {"shorter than a header", {{0x80, 0x66, 0, 1}, 3}},
      {"not version 2", {{0x40, 0x66, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 3}},
      {"has an extension already", {extended, 3}},
      {"CSRCs past the end", {csrc_past_end, 3}},
      {"id 0", {plain, 0}},
      {"id 15", {plain, 15}},
  };
  for (const auto& [name, input] : cases) {
    EXPECT_EQ(with_zero_playout_delay(input.first, input.second), input.first) << name;
  }
}

// When each access unit went to the socket: its first packet and its marker packet, told once;
// other streams, RTCP and resends of earlier units are passed over.
TEST(RtcRtp, EachAccessUnitIsToldOnceWhenItsLastPacketGoes) {
  using clock = std::chrono::steady_clock;
  const auto packet = [](bool marker, std::uint32_t timestamp, std::uint32_t ssrc) {
    std::vector<std::uint8_t> p{0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 102), 0, 1};
    for (const auto word : {timestamp, ssrc}) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        p.push_back(static_cast<std::uint8_t>(word >> shift));
      }
    }
    p.insert(p.end(), {'s', 'r', 't', 'p'});
    return p;
  };
  const std::uint32_t ours = 0xdeadbeef;
  // A receiver report of ours: packet type 201, our SSRC where RTP keeps its timestamp.
  const std::vector<std::uint8_t> rtcp{0x81, 201, 0, 7, 0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0};
  const clock::time_point t0{};
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> tells; // the unit told, or none
    int first_ms = 0;                   // when its first packet went
  } rows[] = {
      {"the first unit's first packet", packet(false, 0xfffffff0, ours), std::nullopt},
      {"another stream's marker", packet(true, 0xfffffff0, 7), std::nullopt},
      {"RTCP", rtcp, std::nullopt},
      {"DTLS", {22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"the first unit's marker", packet(true, 0xfffffff0, ours), 0xfffffff0, 0},
      {"its marker again (a resend)", packet(true, 0xfffffff0, ours), std::nullopt},
      {"the next unit, past the wrap", packet(false, 0x10, ours), std::nullopt},
      {"a resend of the unit before", packet(true, 0xfffffff0, ours), std::nullopt},
      {"the next unit's marker", packet(true, 0x10, ours), 0x10, 6},
      {"a unit of one packet", packet(true, 0x20, ours), 0x20, 9},
  };
  sent_units_t units{ours};
  int ms = 0;
  for (const auto& row : rows) {
    const auto now = t0 + std::chrono::milliseconds{ms};
    const auto told = units.packet(row.bytes, now);
    EXPECT_EQ(told.has_value(), row.tells.has_value()) << row.what;
    if (told && row.tells) {
      EXPECT_EQ(told->rtp_timestamp, *row.tells) << row.what;
      EXPECT_EQ(told->first, t0 + std::chrono::milliseconds{row.first_ms}) << row.what;
      EXPECT_EQ(told->last, now) << row.what;
    }
    ms += 1;
  }
}

// A text that is no offer makes no peer connection and says so in a sentence; a track on a
// connection that was answered already is refused.
TEST(RtcPeer, NoPeerConnectionFromATextThatIsNoOffer) {
  for (const auto* text : {"", "hello", "v=0\r\nm=video 9 RTP/SAVPF x\r\na=mid:0\r\n"}) {
    const auto made = peer_connection_t::create(text, {}, {});
    EXPECT_FALSE(made.pc) << text;
    EXPECT_EQ(made.error, "The offer is not an SDP offer we can read.") << text;
  }
}

// The browser's certificate is checked against its offer's fingerprint, given for the whole
// offer or for every section: an offer without it makes no peer connection.
TEST(RtcPeer, AnOfferNeedsADtlsFingerprintForEachSection) {
  const std::string fingerprint =
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n";
  const auto section = [](const char* mid) {
    return std::string{"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
                       "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\n"
                       "a=mid:"} +
           mid + "\r\na=sctp-port:5000\r\n";
  };
  const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n";
  const struct {
    const char* what;
    std::string offer;
    bool made;
  } rows[] = {
      {"none", head + section("0") + section("1"), false},
      {"for the whole offer", head + fingerprint + section("0") + section("1"), true},
      {"in each section", head + section("0") + fingerprint + section("1") + fingerprint, true},
      {"in one section of two", head + section("0") + fingerprint + section("1"), false},
  };
  settings_t loopback;
  loopback.bind_address = "127.0.0.1";
  for (const auto& row : rows) {
    const auto made = peer_connection_t::create(row.offer, loopback, {});
    EXPECT_EQ(static_cast<bool>(made.pc), row.made) << row.what << ": " << made.error;
    if (!row.made) {
      EXPECT_EQ(made.error, "The offer gives no DTLS fingerprint.") << row.what;
    }
  }
}

TEST(RtcPeer, AnOfferOfOnlyDataChannelsIsAnsweredWithoutMedia) {
  // Candidates on loopback only: nothing of this test reaches the machine's network.
  settings_t loopback;
  loopback.bind_address = "127.0.0.1";
  const auto made = peer_connection_t::create(
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\n"
      "a=mid:0\r\na=sctp-port:5000\r\n",
      loopback, {});
  ASSERT_TRUE(made.pc) << made.error;
  const auto answer = made.pc->answer(std::chrono::milliseconds{1500});
  ASSERT_TRUE(answer.sdp) << answer.error;
  EXPECT_NE(answer.sdp->find("m=application"), std::string::npos) << *answer.sdp;
  EXPECT_EQ(answer.sdp->find("m=video"), std::string::npos) << *answer.sdp;
  EXPECT_NE(answer.sdp->find(" 127.0.0.1 "), std::string::npos) << *answer.sdp;
  // Once answered, no track can be added, and media has nowhere to go.
  EXPECT_FALSE(made.pc->add_video({}));
  EXPECT_FALSE(made.pc->send_video(std::vector<std::uint8_t>{0, 0, 1, 0x65}, 0));
  EXPECT_EQ(made.pc->state(), state_e::fresh);
}

// An offer of data channels only, whose candidates stay on loopback.
constexpr auto loopback_data_offer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=fingerprint:sha-256 "
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\n"
    "a=mid:0\r\na=sctp-port:5000\r\n";

// Connections answered without waiting for their candidates and ended at once: the stack's
// signalling thread reports the end of gathering (and its state changes) while the owner lets
// the connection go. Whatever the handlers did must come before the state they reached is
// freed, on the owner's thread or the stack's; the race checker's run of this program
// (scripts/tsan-suites) reports it otherwise.
TEST(RtcPeer, ConnectionsEndedWhileTheyGatherFreeTheirStateAfterTheirHandlers) {
  settings_t loopback;
  loopback.bind_address = "127.0.0.1";
  for (int round = 0; round < 6; ++round) {
    std::atomic<int> states{0};
    callbacks_t callbacks;
    callbacks.on_state = [&](state_e) { ++states; };
    auto made = peer_connection_t::create(loopback_data_offer, loopback, callbacks);
    ASSERT_TRUE(made.pc) << made.error;
    const auto answer = made.pc->answer(std::chrono::milliseconds{0});
    ASSERT_TRUE(answer.sdp) << answer.error;
    EXPECT_NE(answer.sdp->find("m=application"), std::string::npos) << *answer.sdp;
    made.pc.reset();
  }
}

// A connection closed before it was answered (its viewer ended while the offer was being
// answered on another thread) does not start again: the answer says so.
TEST(RtcPeer, AConnectionClosedBeforeItsAnswerStaysClosed) {
  settings_t loopback;
  loopback.bind_address = "127.0.0.1";
  const auto made = peer_connection_t::create(loopback_data_offer, loopback, {});
  ASSERT_TRUE(made.pc) << made.error;
  made.pc->close();
  const auto answer = made.pc->answer(std::chrono::milliseconds{1500});
  EXPECT_FALSE(answer.sdp) << *answer.sdp;
  EXPECT_EQ(answer.error, "The peer connection is closed.");
  EXPECT_FALSE(made.pc->video_open());
}

// A connection closed on another thread while its answer is being made, at every step of
// the answer: the answer comes back, with an SDP or with an error, and nothing waits for good.
TEST(RtcPeer, AConnectionClosedWhileItIsAnsweredEndsTheAnswer) {
  settings_t loopback;
  loopback.bind_address = "127.0.0.1";
  for (int round = 0; round < 12; ++round) {
    const auto made = peer_connection_t::create(loopback_data_offer, loopback, {});
    ASSERT_TRUE(made.pc) << made.error;
    std::thread closer{[&, round] {
      std::this_thread::sleep_for(std::chrono::milliseconds{round * 3});
      made.pc->close();
    }};
    const auto answer = made.pc->answer(std::chrono::milliseconds{1500});
    closer.join();
    EXPECT_TRUE(answer.sdp || !answer.error.empty()) << "round " << round;
    EXPECT_FALSE(made.pc->video_open());
  }
}

// The ICE agent takes one STUN server: the first, with the others named in one line for the
// whole process.
TEST(RtcPeer, OnlyTheFirstStunServerIsUsedAndTheRestAreLoggedOnce) {
  test::log_capture_t log;
  settings_t settings;
  settings.bind_address = "127.0.0.1";
  settings.stun_servers = {{"127.0.0.1", 3478}, {"127.0.0.2", 3479}, {"127.0.0.3", 3480}};
  constexpr auto data_offer =
      "v=0\r\na=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n";
  for (int i = 0; i < 2; ++i) {
    const auto made = peer_connection_t::create(data_offer, settings, {});
    ASSERT_TRUE(made.pc) << made.error;
  }
  EXPECT_EQ(log.count("WebRTC: the ICE agent uses one STUN server, stun://127.0.0.1:3478; the "
                      "other 2 are unused"),
            1);
}

// HEVC, which this machine's Chromium does not offer: an offer that lists it gets an HEVC
// track on its payload type with our lines, and its Opus on the audio section.
TEST(RtcPeer, AnHevcOfferIsAnsweredOnItsPayloadType) {
  settings_t loopback;
  loopback.bind_address = "127.0.0.1";
  const std::string media_lines =
      "c=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
      "a=setup:actpass\r\na=rtcp-mux\r\n";
  const auto made = peer_connection_t::create(
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v a\r\n"
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 100\r\n" + media_lines +
          "a=mid:v\r\na=recvonly\r\na=rtpmap:100 H265/90000\r\n"
          "m=audio 9 UDP/TLS/RTP/SAVPF 109\r\n" + media_lines +
          "a=mid:a\r\na=recvonly\r\na=rtpmap:109 opus/48000/2\r\n",
      loopback, {});
  ASSERT_TRUE(made.pc) << made.error;
  video_plan_t video;
  video.mid = "v";
  video.payload_type = 100;
  video.hevc = true;
  video.fmtp = "level-id=93";
  ASSERT_TRUE(made.pc->add_video(video));
  EXPECT_FALSE(made.pc->add_video(video)) << "one video track";
  ASSERT_TRUE(made.pc->add_audio({"a", 109, false}));
  const auto answer = made.pc->answer(std::chrono::milliseconds{1500});
  ASSERT_TRUE(answer.sdp) << answer.error;
  const auto& sdp = *answer.sdp;
  for (const auto* line : {"a=rtpmap:100 H265/90000", "a=fmtp:100 level-id=93",
                           "a=rtcp-fb:100 nack pli", "a=msid:brindlow-viewer video",
                           "a=fmtp:109 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1",
                           "a=msid:brindlow-viewer audio"}) {
    EXPECT_NE(sdp.find(line), std::string::npos) << line << "\n" << sdp;
  }
  EXPECT_NE(sdp.find("a=ssrc:" + std::to_string(made.pc->video_ssrc()) + " cname:brindlow"),
            std::string::npos);
  EXPECT_NE(made.pc->video_ssrc(), made.pc->audio_ssrc());
  ASSERT_NE(made.pc->nack(), nullptr);
  EXPECT_EQ(made.pc->nack()->ssrc(), made.pc->video_ssrc());
}

// A callback that waits on a lock of its owner's, while the owner holds that lock and asks the
// connection whether its video is open: the facade calls out holding none of its own locks,
// so the question is answered at once. The browser's one candidate, on a loopback port where
// nothing listens, moves the connection's state as soon as the answer is set.
TEST(RtcPeer, ACallbackWaitingOnItsOwnersLockLeavesTheConnectionFreeToBeAsked) {
  settings_t loopback;
  loopback.bind_address = "127.0.0.1";
  std::mutex owner_lock;
  std::mutex called_mutex;
  std::condition_variable called_cv;
  bool called = false;
  callbacks_t callbacks;
  callbacks.on_state = [&](state_e) {
    {
      std::lock_guard lock{called_mutex};
      called = true;
    }
    called_cv.notify_all();
    const std::lock_guard owner{owner_lock};
  };
  auto made = peer_connection_t::create(
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v\r\n"
      "a=fingerprint:sha-256 "
      "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 127.0.0.1\r\n"
      "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\n"
      "a=rtcp-mux\r\na=mid:v\r\na=recvonly\r\na=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 packetization-mode=1\r\n"
      "a=candidate:1 1 UDP 2122252543 127.0.0.1 9 typ host\r\n",
      loopback, callbacks);
  ASSERT_TRUE(made.pc) << made.error;
  video_plan_t video;
  video.mid = "v";
  video.payload_type = 102;
  ASSERT_TRUE(made.pc->add_video(video));
  {
    std::unique_lock owner{owner_lock};
    const auto answer = made.pc->answer(std::chrono::milliseconds{0});
    ASSERT_TRUE(answer.sdp) << answer.error;
    std::unique_lock lock{called_mutex};
    called_cv.wait(lock, [&] { return called; });
    lock.unlock();
    // The callback is waiting for `owner` now, or about to.
    EXPECT_TRUE(made.pc->video_open() || made.pc->state() == state_e::failed);
  }
  made.pc.reset();
}

} // namespace rtc_sdp_test

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations, not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
