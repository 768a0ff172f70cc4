// ANNOUNCE's reading and checking of a player's SDP, DESCRIBE's text and SETUP's targets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config/config.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "stream/rtsp.h"
#include "stream/rtsp_announce.h"
#include "video/video_status.h"

namespace {

using namespace rtsp_stream;

// A complete stereo request; tests override or drop single attributes.
std::map<std::string, std::string> good_attributes() {
  return {
      {"x-nv-audio.surround.numChannels", "2"},
      {"x-nv-audio.surround.channelMask", "3"},
      {"x-nv-audio.surround.AudioQuality", "0"},
      {"x-nv-video[0].packetSize", "1392"},
      {"x-nv-video[0].clientViewportHt", "1080"},
      {"x-nv-video[0].clientViewportWd", "1920"},
      {"x-nv-video[0].maxFPS", "60"},
      {"x-nv-vqos[0].bw.maximumBitrateKbps", "20000"},
      {"x-nv-video[0].videoEncoderSlicesPerFrame", "1"},
      {"x-nv-video[0].maxNumReferenceFrames", "1"},
  };
}

std::string body_of(const std::map<std::string, std::string>& attrs) {
  std::string body = "v=0\r\n";
  for (const auto& [name, value] : attrs) {
    body += "a=" + name + ":" + value + " \r\n";
  }
  return body;
}

class Announce : public ::testing::Test {
protected:
  void SetUp() override {
    config::stream.fec_percentage = 20;
    config::stream.packetsize = 0;
    video::active_hevc_mode = 0;
    video::active_av1_mode = 0;
  }
  void TearDown() override {
    config::stream.packetsize = 0;
    video::active_hevc_mode = 0;
    video::active_av1_mode = 0;
  }

  announce_result_t read(const std::map<std::string, std::string>& attrs,
                         std::vector<std::string> hosts = {}) {
    return read_announce(body_of(attrs), hosts, launch_);
  }

  launch_session_t launch_;
};

TEST(AnnounceAttributes, LinesValuesAndFirstWins) {
  const auto attrs =
      parse_announce_attributes("a=x:1\r\n\r\na=y:two words \na=x:9\rb=z:3\na=tail:5");
  EXPECT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs.at("x"), "1");
  EXPECT_EQ(attrs.at("y"), "two words");
  EXPECT_FALSE(attrs.contains("tail")); // no line end: not taken
  EXPECT_FALSE(attrs.contains("z"));
}

TEST_F(Announce, GoodRequestGivesTheConfiguration) {
  auto attrs = good_attributes();
  attrs["x-nv-general.featureFlags"] = "167";
  attrs["x-bl-general.encryptionEnabled"] = "2";
  attrs["x-nv-video[0].clientRefreshRateX100"] = "5994";
  const auto r = read(attrs);
  ASSERT_EQ(r.status, 200);
  const auto& c = r.config;
  EXPECT_EQ(c.video.width, 1920);
  EXPECT_EQ(c.video.height, 1080);
  EXPECT_EQ(c.video.framerate, 60);
  EXPECT_EQ(c.video.framerate_x100, 5994);
  EXPECT_EQ(c.video.bitrate, 20000);
  EXPECT_EQ(c.video.reserved_flag, 1);
  EXPECT_EQ(c.packetsize, 1392);
  EXPECT_EQ(c.audio.packet_duration, 5); // default
  EXPECT_EQ(c.audio.channels, 2);
  EXPECT_EQ(c.audio.channel_mask, 3);
  EXPECT_EQ(c.control_protocol_type, 1);
  EXPECT_EQ(c.audio_qos_type, 4);
  EXPECT_EQ(c.video_qos_type, 5);
  EXPECT_EQ(c.encryption_flags_enabled, 0x2u | 0x4u); // 0x20 of the feature flags adds audio

  attrs["x-nv-general.featureFlags"] = "135";
  attrs["x-nv-video[0].clientRefreshRateX100"] = "7500";
  const auto r2 = read(attrs);
  EXPECT_EQ(r2.config.encryption_flags_enabled, 0x2u);
  EXPECT_EQ(r2.config.video.framerate_x100, 0);
}

TEST_F(Announce, RefusedRequests) {
  struct case_t {
    const char* name;
    const char* value; // nullptr: attribute removed
  };
  const case_t cases[] = {
      {"x-nv-video[0].maxFPS", nullptr},
      {"x-nv-audio.surround.numChannels", nullptr},
      {"x-nv-video[0].packetSize", "65460"},
      {"x-nv-video[0].packetSize", "199"},
      // Values nothing downstream can take.
      {"x-nv-video[0].maxFPS", "0"},
      {"x-nv-video[0].maxFPS", "100000"},
      {"x-nv-video[0].clientViewportWd", "0"},
      {"x-nv-video[0].clientViewportHt", "-1080"},
      {"x-nv-video[0].clientViewportHt", "99999"},
      {"x-nv-audio.surround.numChannels", "0"},
      {"x-nv-audio.surround.numChannels", "64"},
      {"x-nv-aqos.packetDuration", "0"},
      {"x-nv-aqos.packetDuration", "7"},
      {"x-nv-video[0].maxFPS", "sixty"},
      {"x-nv-video[0].clientViewportWd", "99999999999"},
      {"x-nv-vqos[0].bitStreamFormat", "7"},
  };
  for (const auto& c : cases) {
    auto attrs = good_attributes();
    if (c.value) {
      attrs[c.name] = c.value;
    } else {
      attrs.erase(c.name);
    }
    EXPECT_EQ(read(attrs).status, 400) << c.name << " = " << (c.value ? c.value : "(absent)");
  }
  // A zero frame rate with a refresh rate must be refused, not divided by.
  auto attrs = good_attributes();
  attrs["x-nv-video[0].maxFPS"] = "0";
  attrs["x-nv-video[0].clientRefreshRateX100"] = "6000";
  EXPECT_EQ(read(attrs).status, 400);
  EXPECT_EQ(read(good_attributes()).status, 200);
  auto edge = good_attributes();
  edge["x-nv-video[0].packetSize"] = "65459";
  EXPECT_EQ(read(edge).status, 200);
}

TEST_F(Announce, CodecsTheHostHasNot) {
  auto attrs = good_attributes();
  attrs["x-nv-vqos[0].bitStreamFormat"] = "1";
  EXPECT_EQ(read(attrs).status, 200);
  video::active_hevc_mode = 1;
  EXPECT_EQ(read(attrs).status, 400);
  attrs["x-nv-vqos[0].bitStreamFormat"] = "2";
  EXPECT_EQ(read(attrs).status, 200);
  video::active_av1_mode = 1;
  EXPECT_EQ(read(attrs).status, 400);
}

TEST_F(Announce, BitrateFromTheConfiguredTotal) {
  struct case_t {
    const char* configured;
    const char* maximum;
    std::uint32_t agreed_caps;
    int expected;
  };
  const case_t cases[] = {
      {"20000", "20000", 0, 15308}, // 16000 - 192, then - 500
      {"20000", "20000", 0x40, 20000},
      {"0", "300", 0, 500},
      {"0", "2000000", 0, 1000000},
  };
  for (const auto& c : cases) {
    auto attrs = good_attributes();
    attrs["x-fw-video.configuredBitrateKbps"] = c.configured;
    attrs["x-nv-vqos[0].bw.maximumBitrateKbps"] = c.maximum;
    launch_.agreed_caps = c.agreed_caps;
    const auto r = read(attrs);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.config.video.bitrate, c.expected) << c.configured << "/" << c.agreed_caps;
  }
  EXPECT_EQ(adjust_configured_bitrate_kbps(20000, 20, false, 2), 15308);
  EXPECT_EQ(client_video_bitrate_kbps(-5, true, 20, false, 2), 0);
}

TEST_F(Announce, PacketSizeLimitAndFecClamp) {
  auto attrs = good_attributes();
  attrs["x-nv-vqos[0].fec.minRequiredFecPackets"] = "9";
  config::stream.packetsize = 1400;
  EXPECT_EQ(read(attrs).config.packetsize, 1392);
  config::stream.packetsize = 1024;
  const auto r = read(attrs);
  EXPECT_EQ(r.config.packetsize, 1024);
  EXPECT_EQ(r.config.min_required_fec_packets, 4);
  config::stream.packetsize = 100; // outside 200..65535: the client's value stays
  EXPECT_EQ(read(attrs).config.packetsize, 1392);
}

TEST_F(Announce, AudioQualityHostsSurroundAndContinuous) {
  using flag = audio::config_t;
  auto attrs = good_attributes();
  attrs["x-nv-audio.surround.AudioQuality"] = "1";
  EXPECT_TRUE(read(attrs).config.audio.flags[flag::HIGH_QUALITY]);
  EXPECT_FALSE(read(attrs, {"0.0.0.0:48010"}).config.audio.flags[flag::HIGH_QUALITY]);
  EXPECT_TRUE(read(attrs, {"0.0.0.0", "10.0.0.2"}).config.audio.flags[flag::HIGH_QUALITY]);

  attrs["x-nv-audio.surround.numChannels"] = "6";
  launch_.surround_params = "642012345";
  auto r = read(attrs);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.config.audio.flags[flag::CUSTOM_SURROUND_PARAMS]);
  EXPECT_EQ(r.config.audio.custom_params.streams, 4);
  EXPECT_EQ(r.config.audio.custom_params.coupled_streams, 2);
  EXPECT_EQ(r.config.audio.custom_params.mapping[5], 5);
  for (const char* bad : {"642012346", "64201234", "6", "862012345"}) {
    launch_.surround_params = bad;
    EXPECT_FALSE(read(attrs).config.audio.flags[flag::CUSTOM_SURROUND_PARAMS]) << bad;
  }

  launch_.continuous_audio = true;
  launch_.host_audio = true;
  r = read(attrs);
  EXPECT_TRUE(r.config.audio.flags[flag::CONTINUOUS_AUDIO]);
  EXPECT_TRUE(r.config.audio.flags[flag::HOST_AUDIO]);
}

// The second player's offers for each host generation (golden texts kept with its tests),
// read by this parser: every attribute comes back as sent, the first of a repeated name wins,
// and the offers for this engine's own version are accepted.
TEST_F(Announce, SecondPlayerOffersReadBack) {
  const auto dir = std::filesystem::path{TF_SOURCE_DIR} / "player/gs-session/tests/golden";
  auto text_of = [&](const char* name) {
    std::ifstream in{dir / name, std::ios::binary};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  struct row_t {
    const char* file;
    int status;
    std::size_t attributes;
  };
  const row_t rows[] = {
      {"extended_host.sdp", 200, 37},
      {"gfe_dynamic_resolution.sdp", 200, 34},
      {"ipv6_origin.sdp", 200, 37},
      {"major6.sdp", 400, 27}, // no audio quality nor reference frames: not for this engine
      {"major3.sdp", 400, 27}, // no audio attributes at all
  };
  for (const auto& row : rows) {
    const auto body = text_of(row.file);
    ASSERT_FALSE(body.empty()) << row.file;
    const auto attrs = parse_announce_attributes(body);
    EXPECT_EQ(attrs.size(), row.attributes) << row.file;
    EXPECT_EQ(read_announce(body, {}, launch_).status, row.status) << row.file;
  }

  const auto extended = text_of("extended_host.sdp");
  const auto attrs = parse_announce_attributes(extended);
  EXPECT_EQ(attrs.at("x-nv-vqos[0].fec.minRequiredFecPackets"), "2");
  EXPECT_EQ(attrs.at("x-nv-general.featureFlags"), "167");
  const auto r = read_announce(extended, {"192.168.1.2"}, launch_);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.config.video.width, 1920);
  EXPECT_EQ(r.config.video.height, 1080);
  EXPECT_EQ(r.config.video.framerate, 60);
  EXPECT_EQ(r.config.video.framerate_x100, 6000);
  EXPECT_EQ(r.config.packetsize, 1360);
  EXPECT_EQ(r.config.min_required_fec_packets, 2);
  EXPECT_EQ(r.config.control_protocol_type, 13);
  EXPECT_EQ(r.config.encryption_flags_enabled, 7u);
  EXPECT_EQ(r.config.audio.channels, 2);
  EXPECT_EQ(r.config.audio.packet_duration, 5);
  EXPECT_TRUE(r.config.audio.flags[audio::config_t::HIGH_QUALITY]) << "stereo with a Host address";
  EXPECT_EQ(r.config.video.encoder_csc_mode, 2);

  const auto major3 = text_of("major3.sdp"); // the attributes are views into it
  const auto three = parse_announce_attributes(major3);
  EXPECT_EQ(three.at("x-nv-video[0].rateControlMode"), "4");
  const auto v6 = read_announce(text_of("ipv6_origin.sdp"), {}, launch_);
  EXPECT_EQ(v6.config.video.video_format, 1);
  EXPECT_EQ(v6.config.audio.channels, 6);
  EXPECT_TRUE(v6.config.audio.flags[audio::config_t::HIGH_QUALITY]);
}

TEST(Describe, ExactText) {
  const std::string layouts = "a=fmtp:97 surround-params=21101\n"
                              "a=fmtp:97 surround-params=21101\n"
                              "a=fmtp:97 surround-params=642012453\n"
                              "a=fmtp:97 surround-params=660012345\n"
                              "a=fmtp:97 surround-params=85301245673\n"
                              "a=fmtp:97 surround-params=88001234567\n";
  EXPECT_EQ(describe_body(2, 0, "", false, 0, 0), "a=x-bl-general.featureFlags:2\n"
                                                  "a=x-bl-general.encryptionSupported:5\n"
                                                  "a=x-bl-general.encryptionRequested:1\n"
                                                  "sprop-parameter-sets=AAAAAU\n"
                                                  "a=rtpmap:98 AV1/90000\n" +
                                                      layouts);
  EXPECT_EQ(describe_body(0, 2, "642012345", true, 1, 1), "a=x-bl-general.featureFlags:0\n"
                                                          "a=x-bl-general.encryptionSupported:7\n"
                                                          "a=x-bl-general.encryptionRequested:7\n"
                                                          "a=x-nv-video[0].refPicInvalidation:1\n"
                                                          "a=fmtp:97 surround-params=642012345\n"
                                                          "a=fmtp:97 surround-params=642012345\n" +
                                                              layouts);
  EXPECT_NE(describe_body(0, 1, "", false, 0, 0).find("encryptionSupported:7\n"),
            std::string::npos);
}

TEST(Setup, StreamTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"rtsp://10.0.0.1:48010/streamid=video/0/0", "video"},
      {"streamid=control/13/0", "control"},
      {"streamid=audio", "audio"},
      {"streamid=Audio", "Audio"},
      {"rtsp://host/none", ""},
  };
  for (const auto& [target, type] : cases) {
    EXPECT_EQ(setup_stream_type(target), type) << target;
  }
}

} // namespace
