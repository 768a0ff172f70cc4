// The ANNOUNCE offer: golden texts for the host generations (extended host, an older host
// with dynamic resolution, major 6, major 3, an IPv6 origin), read back line by line, and the
// values the connection follows afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "gs_session/sdp.h"

using namespace gs_session;

namespace {

const std::filesystem::path golden_dir =
    std::filesystem::path{TF_SOURCE_DIR} / "player/gs-session/tests/golden";

sdp::SdpRequest base_request(const char* version, const char* remote = "192.168.1.5") {
  sdp::SdpRequest r;
  r.stream.width = 1920;
  r.stream.height = 1080;
  r.stream.fps = 60;
  r.stream.packet_size = 1392;
  r.stream.bitrate = 20000;
  r.stream.streaming_remotely = 0;
  r.stream.audio_configuration = 0x302CA;
  r.stream.supported_video_formats = 0x1;
  r.stream.client_refresh_rate_x100 = 6000;
  r.stream.color_space = 1;
  r.stream.color_range = 0;
  r.stream.encryption_flags = 0xFFFFFFFF;
  r.version = config::extract_version_quad_from_string(version);
  r.negotiated_video_format = 0x1;
  r.host_encryption_supported = 7;
  r.host_encryption_requested = 0;
  r.client_version = 14;
  r.video_port = 48009;
  r.rtsp_port = 48010;
  r.remote_address = *platform::IpAddr::parse(remote);
  return r;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The offer's attributes in order, as (name, value) without the trailing space.
std::vector<std::pair<std::string, std::string>> attributes(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in{text};
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("a=", 0) == 0) {
      const auto colon = line.find(':');
      out.emplace_back(line.substr(2, colon - 2), line.substr(colon + 1, line.size() - colon - 3));
    }
  }
  return out;
}

std::optional<std::string> value_of(const std::string& text, const std::string& name) {
  for (const auto& [n, v] : attributes(text)) {
    if (n == name) {
      return v;
    }
  }
  return std::nullopt;
}

struct golden_t {
  const char* file;
  sdp::SdpRequest request;
};

std::vector<golden_t> goldens() {
  auto gfe = base_request("7.1.450.0");
  gfe.stream.width = 640;
  gfe.stream.height = 480;
  gfe.stream.streaming_remotely = 1;
  gfe.stream.bitrate = 600;
  auto six = base_request("6.0.0");
  six.negotiated_video_format = 0x100;
  six.client_version = 13;
  auto three = base_request("3.0.0");
  three.client_version = 10;
  auto v6 = base_request("7.1.431.-1", "2001:db8::5");
  v6.stream.audio_configuration = 0x3F06CA; // 5.1 with the high-quality layout offered
  v6.high_quality_opus_available = true;
  v6.negotiated_video_format = 0x200;
  v6.video_capabilities = 0x04 | (4u << 24);
  return {{"extended_host.sdp", base_request("7.1.431.-1")},
          {"gfe_dynamic_resolution.sdp", gfe},
          {"major6.sdp", six},
          {"major3.sdp", three},
          {"ipv6_origin.sdp", v6}};
}

} // namespace

TEST(SdpOffer, GoldenOffersForEachHostGeneration) {
  const bool regenerate = std::getenv("TF_REGENERATE_GOLDEN") != nullptr;
  for (const auto& g : goldens()) {
    const auto offer = sdp::sdp_payload_for_stream_config(g.request);
    const auto path = golden_dir / g.file;
    if (regenerate) {
      std::ofstream{path, std::ios::binary} << offer.text;
    }
    EXPECT_EQ(offer.text, read_file(path)) << g.file;
  }
}

TEST(SdpOffer, ExtendedHostEnablesEncryptionAndAnnouncesTheSmallerPacket) {
  const auto offer = sdp::sdp_payload_for_stream_config(base_request("7.1.431.-1"));
  EXPECT_EQ(offer.enabled_encryption, 7u);
  EXPECT_EQ(offer.packet_size, 1360);
  EXPECT_TRUE(offer.audio_encryption);
  EXPECT_FALSE(offer.high_quality_audio);
  EXPECT_EQ(offer.audio_packet_duration, 5);
  const auto a = attributes(offer.text);
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a[0], (std::pair<std::string, std::string>{"x-fw-general.featureFlags", "3"}));
  EXPECT_EQ(a[1], (std::pair<std::string, std::string>{"x-bl-general.encryptionEnabled", "7"}));
  EXPECT_EQ(a[2], (std::pair<std::string, std::string>{"x-bl-video[0].chromaSamplingType", "0"}));
  EXPECT_EQ(value_of(offer.text, "x-nv-video[0].packetSize"), "1360");
  EXPECT_EQ(value_of(offer.text, "x-nv-vqos[0].bw.maximumBitrateKbps"), "16000");
  EXPECT_EQ(value_of(offer.text, "x-fw-video.configuredBitrateKbps"), "20000");
  EXPECT_EQ(value_of(offer.text, "x-nv-general.featureFlags"), "167");
  EXPECT_EQ(value_of(offer.text, "x-nv-vqos[0].fec.minRequiredFecPackets"), "2");
  EXPECT_EQ(value_of(offer.text, "x-nv-vqos[0].drc.enable"), "0");
  EXPECT_EQ(value_of(offer.text, "x-nv-audio.surround.AudioQuality"), "0");
}

// The engine's LAN default supports 5 and requests 1: control and audio, no video; its raised
// mode supports 7. Without the player's audio wish the host's request decides.
TEST(SdpOffer, EncryptionFollowsTheHostsWordsAndThePlayersWishes) {
  struct row_t {
    std::uint32_t supported;
    std::uint32_t requested;
    std::uint32_t flags;
    std::uint32_t enabled;
    bool audio;
    const char* feature_flags;
  };
  const row_t rows[] = {
      {5, 1, 0xFFFFFFFF, 5, true, "167"}, {7, 1, 0xFFFFFFFF, 7, true, "167"},
      {7, 7, 0, 7, true, "167"}, // requested video and audio the player did not ask for
      {1, 6, 0, 7, true, "167"},          {1, 0, 0, 1, false, "135"},
  };
  for (const auto& row : rows) {
    auto r = base_request("7.1.431.-1");
    r.host_encryption_supported = row.supported;
    r.host_encryption_requested = row.requested;
    r.stream.encryption_flags = row.flags;
    const auto offer = sdp::sdp_payload_for_stream_config(r);
    EXPECT_EQ(offer.enabled_encryption, row.enabled) << row.supported << "/" << row.requested;
    EXPECT_EQ(offer.audio_encryption, row.audio);
    EXPECT_EQ(value_of(offer.text, "x-nv-general.featureFlags"), row.feature_flags);
    EXPECT_EQ(offer.packet_size, (row.enabled & 2) ? 1360 : 1392);
  }
  // Hosts that are not extended enable nothing.
  auto gfe = base_request("7.1.431.0");
  EXPECT_EQ(sdp::sdp_payload_for_stream_config(gfe).enabled_encryption, 0u);
}

TEST(SdpOffer, VideoBitrate) {
  struct row_t {
    std::int32_t bitrate;
    std::int32_t remote;
    const char* expected;
  };
  for (const auto& row : {row_t{20000, 1, "15500"}, row_t{600, 1, "480"},
                          row_t{200000, 0, "100000"}, row_t{20000, 0, "16000"}}) {
    auto r = base_request("7.1.431.-1");
    r.stream.bitrate = row.bitrate;
    r.stream.streaming_remotely = row.remote;
    EXPECT_EQ(
        value_of(sdp::sdp_payload_for_stream_config(r).text, "x-nv-vqos[0].bw.maximumBitrateKbps"),
        row.expected)
        << row.bitrate;
  }
}

TEST(SdpOffer, GenerationDifferences) {
  const auto gfe = sdp::sdp_payload_for_stream_config(goldens()[1].request);
  EXPECT_EQ(value_of(gfe.text, "x-nv-vqos[0].drc.enable"), "1");
  EXPECT_EQ(value_of(gfe.text, "x-nv-vqos[0].drc.tableType"), "2");
  EXPECT_FALSE(value_of(gfe.text, "x-fw-general.featureFlags"));
  EXPECT_FALSE(value_of(gfe.text, "x-bl-general.encryptionEnabled"));
  EXPECT_EQ(gfe.enabled_encryption, 0u);
  EXPECT_EQ(gfe.packet_size, 1392);

  const auto six = sdp::sdp_payload_for_stream_config(goldens()[2].request);
  for (const char* absent :
       {"x-nv-video[0].dynamicRangeMode", "x-nv-video[0].maxNumReferenceFrames",
        "x-nv-video[0].clientRefreshRateX100", "x-nv-audio.surround.AudioQuality",
        "x-nv-aqos.packetDuration", "x-nv-video[0].encoderCscMode"}) {
    EXPECT_FALSE(value_of(six.text, absent)) << absent;
  }
  EXPECT_EQ(six.audio_packet_duration, 5);
  EXPECT_EQ(value_of(six.text, "x-nv-video[0].encoderFeatureSetting"), "0");

  const auto three = sdp::sdp_payload_for_stream_config(goldens()[3].request);
  int rate_control = 0;
  for (const auto& [name, value] : attributes(three.text)) {
    if (name == "x-nv-video[0].rateControlMode") {
      EXPECT_EQ(value, rate_control++ == 0 ? "4" : "BAAA");
    }
  }
  EXPECT_EQ(rate_control, 2);
  EXPECT_FALSE(value_of(three.text, "x-nv-video[0].videoEncoderSlicesPerFrame"));
  EXPECT_FALSE(value_of(three.text, "x-nv-audio.surround.numChannels"));
  EXPECT_NE(three.text.find("m=video 47996  \r\n"), std::string::npos);

  const auto v6 = sdp::sdp_payload_for_stream_config(goldens()[4].request);
  EXPECT_NE(v6.text.find("o=android 0 14 IN IPv6 [2001:db8::5]\r\n"), std::string::npos);
  EXPECT_TRUE(v6.high_quality_audio);
  EXPECT_EQ(value_of(v6.text, "x-nv-audio.surround.AudioQuality"), "1");
  EXPECT_EQ(value_of(v6.text, "x-nv-video[0].maxNumReferenceFrames"), "0");
  EXPECT_EQ(value_of(v6.text, "x-nv-video[0].videoEncoderSlicesPerFrame"), "4");
  EXPECT_EQ(value_of(v6.text, "x-nv-video[0].dynamicRangeMode"), "1");
}

TEST(SdpOffer, AudioPacketDuration) {
  struct row_t {
    std::uint32_t audio_caps;
    std::int32_t bitrate;
    std::int32_t duration;
  };
  for (const auto& row :
       {row_t{0x8, 20000, 10}, row_t{0x10, 4000, 10}, row_t{0x10, 6000, 5}, row_t{0, 1000, 5}}) {
    auto r = base_request("7.1.431.-1");
    r.audio_capabilities = row.audio_caps;
    r.stream.bitrate = row.bitrate;
    const auto offer = sdp::sdp_payload_for_stream_config(r);
    EXPECT_EQ(offer.audio_packet_duration, row.duration) << row.audio_caps << " " << row.bitrate;
    EXPECT_EQ(value_of(offer.text, "x-nv-aqos.packetDuration"), std::to_string(row.duration));
  }
}
