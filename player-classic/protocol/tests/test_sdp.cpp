// The stream description: whole texts for the main host kinds (golden files in golden/), and
// the values it settles for the streams.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "connection_state.h"
#include "helpers.h"
#include "log_capture.h"
#include "sdp.h"

namespace {

struct host_t {
  const char* version;
  const char* address;
  uint32_t encryptionSupported;
  uint32_t encryptionRequested;
};

struct stream_t {
  int width = 1920;
  int height = 1080;
  int fps = 60;
  int bitrate = 20000;
  int remote = STREAM_CFG_LOCAL;
  int audio = AUDIO_CONFIGURATION_STEREO;
  int format = VIDEO_FORMAT_H264;
  int encryption = 0;
  int audioCaps = 0;
  int videoCaps = 0;
  bool hqSurroundSupported = false;
};

void prepare(const host_t& host, const stream_t& stream) {
  extractVersionQuadFromString(host.version, AppVersionQuad);
  std::memset(&RemoteAddr, 0, sizeof RemoteAddr);
  if (std::strchr(host.address, ':') != nullptr) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&RemoteAddr);
    sin6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, host.address, &sin6->sin6_addr);
    AddrLen = sizeof(sockaddr_in6);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&RemoteAddr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, host.address, &sin->sin_addr);
    AddrLen = sizeof(sockaddr_in);
  }
  RtspPortNumber = 48010;
  VideoPortNumber = 47998;
  EncryptionFeaturesSupported = host.encryptionSupported;
  EncryptionFeaturesRequested = host.encryptionRequested;
  HighQualitySurroundSupported = stream.hqSurroundSupported;
  NegotiatedVideoFormat = stream.format;

  std::memset(&StreamConfig, 0, sizeof StreamConfig);
  StreamConfig.width = stream.width;
  StreamConfig.height = stream.height;
  StreamConfig.fps = stream.fps;
  StreamConfig.bitrate = stream.bitrate;
  StreamConfig.packetSize = 1392;
  StreamConfig.remoteMode = stream.remote;
  StreamConfig.audioConfiguration = stream.audio;
  StreamConfig.supportedVideoFormats = stream.format;
  StreamConfig.clientRefreshRateX100 = 6000;
  StreamConfig.colorSpace = 1;
  StreamConfig.colorRange = 1;
  StreamConfig.encryptionFlags = stream.encryption;
  std::memset(&VideoCallbacks, 0, sizeof VideoCallbacks);
  VideoCallbacks.capabilities = stream.videoCaps;
  std::memset(&AudioCallbacks, 0, sizeof AudioCallbacks);
  AudioCallbacks.capabilities = stream.audioCaps;
}

std::string sdp_payload(int rtspClientVersion = 14) {
  int length = 0;
  char* text = getSdpPayloadForStreamConfig(rtspClientVersion, &length);
  if (text == nullptr) {
    return {};
  }
  std::string out(text, static_cast<size_t>(length));
  std::free(text);
  return out;
}

// The value of an attribute (the first of that name), or "(none)".
std::string attribute(const std::string& sdp, const std::string& name) {
  auto at = sdp.find("a=" + name + ":");
  if (at == std::string::npos) {
    return "(none)";
  }
  at += name.size() + 3;
  return sdp.substr(at, sdp.find(" \r\n", at) - at);
}

int count(const std::string& sdp, const std::string& name) {
  int n = 0;
  for (auto at = sdp.find("a=" + name + ":"); at != std::string::npos;
       at = sdp.find("a=" + name + ":", at + 1)) {
    ++n;
  }
  return n;
}

void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(TF_SOURCE_DIR) + "/player-classic/protocol/tests/golden/" + name;
  if (std::getenv("TP_WRITE_GOLDEN") != nullptr) {
    std::ofstream{path, std::ios::binary} << actual;
  }
  std::ifstream in{path, std::ios::binary};
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

const host_t engine{"7.1.431.-1", "10.0.0.5", 0x07, 0x01};

} // namespace

TEST(sdp, engine_host_local_stereo_h264) {
  test_log::install();
  prepare(engine, {});
  std::string sdp = sdp_payload();
  expect_golden("engine_1080p60_local.sdp", sdp);
  EXPECT_EQ(EncryptionFeaturesEnabled, 0x01u);
  EXPECT_EQ(AudioPacketDuration, 5);
  EXPECT_FALSE(AudioEncryptionEnabled);
  EXPECT_EQ(StreamConfig.packetSize, 1392);
}

TEST(sdp, engine_host_with_encryption_asked) {
  test_log::install();
  stream_t stream;
  stream.encryption = ENCFLG_AUDIO | ENCFLG_VIDEO;
  prepare(engine, stream);
  std::string sdp = sdp_payload();
  EXPECT_EQ(attribute(sdp, "x-bl-general.encryptionEnabled"), "7");
  EXPECT_EQ(attribute(sdp, "x-nv-video[0].packetSize"), "1360");
  EXPECT_EQ(StreamConfig.packetSize, 1360);
  EXPECT_EQ(attribute(sdp, "x-nv-general.featureFlags"), "167");
  EXPECT_TRUE(AudioEncryptionEnabled);

  // Host requests video and audio encryption the client did not ask for.
  host_t insisting = engine;
  insisting.encryptionRequested = 0x07;
  prepare(insisting, {});
  sdp = sdp_payload();
  EXPECT_EQ(attribute(sdp, "x-bl-general.encryptionEnabled"), "7");
  EXPECT_TRUE(test_log::contains("Enabling video encryption by host request despite client opt-out."));
  EXPECT_TRUE(test_log::contains("Enabling audio encryption by host request despite client opt-out."));
}

TEST(sdp, remote_bitrate_adjustment) {
  struct case_t {
    int bitrate;
    int remote;
    const char* adjusted;
  };
  for (auto c : {case_t{400, STREAM_CFG_REMOTE, "320"}, case_t{1000, STREAM_CFG_REMOTE, "300"},
                 case_t{1000, STREAM_CFG_LOCAL, "800"}, case_t{200000, STREAM_CFG_LOCAL, "100000"}}) {
    stream_t stream;
    stream.bitrate = c.bitrate;
    stream.remote = c.remote;
    prepare(engine, stream);
    std::string sdp = sdp_payload();
    EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].bw.maximumBitrateKbps"), c.adjusted) << c.bitrate;
    EXPECT_EQ(attribute(sdp, "x-fw-video.configuredBitrateKbps"), std::to_string(c.bitrate));
    EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].qosTrafficType"), c.remote ? "0" : "5");
  }
}

TEST(sdp, generation_3_host) {
  prepare({"3.0.0.0", "192.168.1.20", 0, 0}, {});
  std::string sdp = sdp_payload(10);
  expect_golden("gen3.sdp", sdp);
  EXPECT_EQ(count(sdp, "x-nv-video[0].rateControlMode"), 2);
  EXPECT_LT(sdp.find("a=x-nv-video[0].rateControlMode:4 "),
            sdp.find("a=x-nv-video[0].rateControlMode:BAAA "));
  EXPECT_NE(sdp.find("m=video 47996  \r\n"), std::string::npos);
  EXPECT_EQ(EncryptionFeaturesEnabled, 0u);
}

TEST(sdp, older_host_over_ipv6) {
  prepare({"7.1.403.0", "fd00::20", 0, 0}, {});
  std::string sdp = sdp_payload();
  expect_golden("host_7_1_403_ipv6.sdp", sdp);
}

TEST(sdp, generation_4_names_the_server_address) {
  prepare({"4.1.0.0", "192.168.1.20", 0, 0}, {});
  std::string sdp = sdp_payload(11);
  EXPECT_EQ(attribute(sdp, "x-nv-general.serverAddress"), "rtsp://192.168.1.20:48010");
  EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].bw.maximumBitrate"), "16000");
  EXPECT_EQ(attribute(sdp, "x-nv-audio.surround.AudioQuality"), "(none)");
  EXPECT_EQ(AudioPacketDuration, 5);
}

TEST(sdp, surround_quality_and_packet_duration) {
  struct case_t {
    int bitrate;
    int audioCaps;
    bool hq;
    const char* quality;
    int duration;
  };
  for (auto c : {case_t{30000, 0, true, "1", 5},
                 case_t{30000, AUDIO_CAPABILITY_SLOW_OPUS_DECODER, true, "0", 10},
                 case_t{30000, 0, false, "0", 5}, case_t{14000, 0, true, "0", 5},
                 case_t{4000, AUDIO_CAPABILITY_SUPPORTS_10MS_PACKETS, true, "0", 10},
                 case_t{6000, AUDIO_CAPABILITY_SUPPORTS_10MS_PACKETS, true, "0", 5}}) {
    SCOPED_TRACE(testing::Message() << c.bitrate << " " << c.audioCaps << " " << c.hq);
    stream_t stream;
    stream.audio = AUDIO_CONFIGURATION_51_SURROUND;
    stream.bitrate = c.bitrate;
    stream.audioCaps = c.audioCaps;
    stream.hqSurroundSupported = c.hq;
    prepare(engine, stream);
    std::string sdp = sdp_payload();
    EXPECT_EQ(attribute(sdp, "x-nv-audio.surround.AudioQuality"), c.quality);
    EXPECT_EQ(attribute(sdp, "x-nv-aqos.packetDuration"), std::to_string(c.duration));
    EXPECT_EQ(AudioPacketDuration, c.duration);
    EXPECT_EQ(attribute(sdp, "x-nv-audio.surround.numChannels"), "6");
    EXPECT_EQ(attribute(sdp, "x-nv-audio.surround.channelMask"), "63");
    EXPECT_EQ(attribute(sdp, "x-nv-audio.surround.enable"), "1");
  }
}

TEST(sdp, codec_attributes) {
  struct case_t {
    const char* version;
    int format;
    int videoCaps;
    const char* bitstream;
    const char* hevc;
    const char* dynamicRange;
    const char* chroma;
    const char* refFrames;
    bool splitEncodeOff;
  };
  for (auto c : {case_t{"7.1.431.-1", VIDEO_FORMAT_AV1_MAIN10, 0, "2", "(none)", "1", "0", "1", false},
                 case_t{"7.1.431.-1", VIDEO_FORMAT_H265_REXT8_444,
                        CAPABILITY_REFERENCE_FRAME_INVALIDATION_HEVC, "1", "1", "0", "1", "0", false},
                 case_t{"7.1.400.0", VIDEO_FORMAT_H265, 0, "1", "1", "0", "(none)", "1", true},
                 case_t{"7.1.431.-1", VIDEO_FORMAT_H264_HIGH8_444,
                        CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC, "0", "0", "0", "1", "0", false}}) {
    SCOPED_TRACE(testing::Message() << c.version << " " << std::hex << c.format);
    stream_t stream;
    stream.format = c.format;
    stream.videoCaps = c.videoCaps | CAPABILITY_SLICES_PER_FRAME(4);
    prepare({c.version, "10.0.0.5", 0x07, 0x01}, stream);
    std::string sdp = sdp_payload();
    EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].bitStreamFormat"), c.bitstream);
    EXPECT_EQ(attribute(sdp, "x-nv-clientSupportHevc"), c.hevc);
    EXPECT_EQ(attribute(sdp, "x-nv-video[0].dynamicRangeMode"), c.dynamicRange);
    EXPECT_EQ(attribute(sdp, "x-bl-video[0].chromaSamplingType"), c.chroma);
    EXPECT_EQ(attribute(sdp, "x-nv-video[0].maxNumReferenceFrames"), c.refFrames);
    EXPECT_EQ(attribute(sdp, "x-nv-video[0].encoderFeatureSetting") == "0", c.splitEncodeOff);
    EXPECT_EQ(attribute(sdp, "x-nv-video[0].videoEncoderSlicesPerFrame"), "4");
    EXPECT_EQ(attribute(sdp, "x-nv-video[0].encoderCscMode"), "3");
  }
}

TEST(sdp, small_streams_on_newer_hosts_get_the_drc_table) {
  stream_t stream;
  stream.width = 640;
  stream.height = 360;
  prepare({"7.1.446.0", "10.0.0.5", 0, 0}, stream);
  std::string sdp = sdp_payload();
  EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].drc.enable"), "1");
  EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].drc.tableType"), "2");
  prepare({"7.1.445.0", "10.0.0.5", 0, 0}, stream);
  sdp = sdp_payload();
  EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].drc.enable"), "0");
  EXPECT_EQ(attribute(sdp, "x-nv-vqos[0].drc.tableType"), "(none)");
}
