// Stage 4 against scripted RTSP hosts of each transport: the requests in order with their
// options, the values read from the replies, the Opus layouts, the video format choice, and
// the envelope's refusals.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "audio_stream.h"
#include "connection_state.h"
#include "enet/enet.h"
#include "helpers.h"
#include "log_capture.h"
#include "rtsp_handshake.h"
#include "rtsp_transport.h"
#include "stub_host.h"

namespace {

using stub::rtsp_reply_t;
using stub::rtsp_request_t;
using stub::rtsp_server_t;
using transport_e = stub::rtsp_server_t::transport_e;

const stub::bytes_t key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// A scripted RTSP host: DESCRIBE answers `describe`, SETUP gives ports and payloads.
struct host_script_t {
  std::string describe = stub::engine_describe_body(5, 1);
  std::string ping = "0123456789ABCDEF";
  std::string session = "ABDBCADAACDF;timeout = 90";
  int setup_status = 200;

  rtsp_reply_t operator()(const rtsp_request_t& request) const {
    rtsp_reply_t reply;
    if (request.command == "DESCRIBE") {
      reply.body = describe;
    } else if (request.command == "SETUP") {
      reply.status = setup_status;
      if (!session.empty()) {
        reply.headers.emplace_back("Session", session);
      }
      if (request.target.find("audio") != std::string::npos) {
        reply.headers.emplace_back("Transport", "server_port=40011");
        reply.headers.emplace_back("X-BL-Ping-Payload", ping);
      } else if (request.target.find("video") != std::string::npos) {
        reply.headers.emplace_back("Transport", "server_port=40009");
        reply.headers.emplace_back("X-BL-Ping-Payload", ping);
      } else {
        reply.headers.emplace_back("Transport", "server_port=40010");
        reply.headers.emplace_back("X-BL-Connect-Data", "0x1234ABCD");
      }
    }
    return reply;
  }
};

class rtsp_handshake : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(enet_initialize(), 0);
    test_log::install();
    ConnectionInterrupted = false;
  }

  // The connection's state as stage 2 leaves it, for a host at `address`.
  void prepare(const char* version, const char* address, uint16_t port, int channels = 2) {
    extractVersionQuadFromString(version, AppVersionQuad);
    std::memset(&RemoteAddr, 0, sizeof RemoteAddr);
    auto* sin = reinterpret_cast<sockaddr_in*>(&RemoteAddr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, address, &sin->sin_addr);
    AddrLen = sizeof(sockaddr_in);
    std::memset(&LocalAddr, 0, sizeof LocalAddr);
    LocalAddrLen = 0;
    RtspPortNumber = port;
    std::memset(&StreamConfig, 0, sizeof StreamConfig);
    StreamConfig.width = 1280;
    StreamConfig.height = 720;
    StreamConfig.fps = 60;
    StreamConfig.bitrate = 20000;
    StreamConfig.packetSize = 1392;
    StreamConfig.audioConfiguration = channels == 2   ? AUDIO_CONFIGURATION_STEREO
                                      : channels == 6 ? AUDIO_CONFIGURATION_51_SURROUND
                                                      : AUDIO_CONFIGURATION_71_SURROUND;
    StreamConfig.supportedVideoFormats = VIDEO_FORMAT_H264;
    std::memcpy(StreamConfig.remoteInputAesKey, key.data(), 16);
    std::memset(&VideoCallbacks, 0, sizeof VideoCallbacks);
    std::memset(&AudioCallbacks, 0, sizeof AudioCallbacks);
    AudioPortNumber = VideoPortNumber = ControlPortNumber = 0;
    ControlConnectData = 0;
  }

  int handshake(const char* sessionUrl, int codecs = 0x1) {
    SERVER_INFORMATION info{};
    info.address = "stub";
    info.appVersion = "";
    info.rtspSessionUrl = sessionUrl;
    info.serverCodecModeSupport = codecs;
    initializeAudioStream();
    int err = performRtspHandshake(&info);
    destroyAudioStream();
    return err;
  }
};

std::vector<std::string> commands(const std::vector<rtsp_request_t>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) {
    out.push_back(r.command + " " + r.target);
  }
  return out;
}

} // namespace

TEST_F(rtsp_handshake, engine_host_over_plain_tcp) {
  rtsp_server_t server{"127.0.0.1", transport_e::tcp, key, host_script_t{}};
  prepare("7.1.431.-1", "127.0.0.1", server.port());
  std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(handshake(url.c_str()), 0) << test_log::text();

  auto requests = server.requests();
  EXPECT_EQ(commands(requests),
            (std::vector<std::string>{"OPTIONS " + url, "DESCRIBE " + url,
                                      "SETUP streamid=audio/0/0", "SETUP streamid=video/0/0",
                                      "SETUP streamid=control/13/0",
                                      "ANNOUNCE streamid=control/13/0", "PLAY /"}));
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.headers[0].first, "CSeq");
    EXPECT_EQ(r.headers[0].second, std::to_string(i + 1));
    EXPECT_EQ(r.headers[1].first, "X-GS-ClientVersion");
    EXPECT_EQ(r.headers[1].second, "14");
    EXPECT_EQ(r.headers[2].first, "Host");
    EXPECT_EQ(r.headers[2].second, "127.0.0.1");
    // Only the session's first token goes back.
    EXPECT_EQ(r.header("Session"), i >= 3 ? "ABDBCADAACDF" : "");
  }
  EXPECT_EQ(requests[1].header("Accept"), "application/sdp");
  EXPECT_EQ(requests[2].header("Transport"), "unicast;X-GS-ClientPort=50000-50001");
  EXPECT_EQ(requests[2].header("If-Modified-Since"), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(requests[5].header("Content-type"), "application/sdp");
  EXPECT_EQ(requests[5].header("Content-length"), std::to_string(requests[5].body.size()));
  EXPECT_EQ(requests[5].body.rfind("v=0\r\no=android 0 14 IN IPv4 127.0.0.1\r\n", 0), 0u);

  EXPECT_EQ(AudioPortNumber, 40011);
  EXPECT_EQ(VideoPortNumber, 40009);
  EXPECT_EQ(ControlPortNumber, 40010);
  EXPECT_EQ(ControlConnectData, 0x1234ABCDu);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(AudioPingPayload), 16), "0123456789ABCDEF");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(VideoPingPayload), 16), "0123456789ABCDEF");
  EXPECT_EQ(HostFeatureFlags, 3u);
  EXPECT_EQ(EncryptionFeaturesSupported, 5u);
  EXPECT_EQ(EncryptionFeaturesRequested, 1u);
  EXPECT_EQ(EncryptionFeaturesEnabled, 1u);
  EXPECT_EQ(NegotiatedVideoFormat, VIDEO_FORMAT_H264);
  EXPECT_TRUE(test_log::contains("Reference frame invalidation is not supported by this host\n"));
  EXPECT_TRUE(test_log::contains("Audio port: 40011\n"));
}

TEST_F(rtsp_handshake, engine_host_inside_the_envelope) {
  rtsp_server_t server{"127.0.0.1", transport_e::encrypted_tcp, key, host_script_t{}};
  prepare("7.1.431.-1", "127.0.0.1", server.port());
  std::string url = "rtspenc://127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(handshake(url.c_str()), 0) << test_log::text();
  EXPECT_EQ(server.bad_envelopes(), 0);
  EXPECT_EQ(server.requests().size(), 7u);
  EXPECT_EQ(server.requests()[0].target, url);
}

TEST_F(rtsp_handshake, wrong_key_fails_at_the_first_reply) {
  stub::bytes_t other = key;
  other[0] ^= 1;
  rtsp_server_t server{"127.0.0.1", transport_e::encrypted_tcp, other, host_script_t{}};
  prepare("7.1.431.-1", "127.0.0.1", server.port());
  std::string url = "rtspenc://127.0.0.1:" + std::to_string(server.port());
  EXPECT_NE(handshake(url.c_str()), 0);
  EXPECT_EQ(server.bad_envelopes(), 1);
  EXPECT_TRUE(test_log::contains("RTSP OPTIONS request failed: "));
}

// Below build 404 RTSP runs over the reliable-UDP transport; from 404 on over TCP.
TEST_F(rtsp_handshake, older_hosts_over_reliable_udp_and_tcp) {
  struct case_t {
    const char* version;
    transport_e transport;
    const char* scheme;
  };
  for (auto c : {case_t{"7.1.403.0", transport_e::enet, "rtspru"},
                 case_t{"7.1.404.0", transport_e::tcp, "rtsp"}}) {
    SCOPED_TRACE(c.version);
    test_log::clear();
    rtsp_server_t server{"127.0.0.1", c.transport, key, host_script_t{}};
    prepare(c.version, "127.0.0.1", server.port());
    ASSERT_EQ(handshake(nullptr), 0) << test_log::text();
    std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port());
    auto requests = server.requests();
    EXPECT_EQ(commands(requests),
              (std::vector<std::string>{"OPTIONS " + url, "DESCRIBE " + url,
                                        "SETUP streamid=audio/0/0", "SETUP streamid=video/0/0",
                                        "SETUP streamid=control/1/0", "ANNOUNCE streamid=video",
                                        "PLAY streamid=video", "PLAY streamid=audio"}));
    // Over the reliable-UDP transport there is no Host option; the payload still arrives.
    EXPECT_EQ(requests[0].header("Host").empty(), c.transport == transport_e::enet);
    EXPECT_EQ(requests[5].header("Content-length"), std::to_string(requests[5].body.size()));
    EXPECT_FALSE(requests[5].body.empty());
  }
}

TEST_F(rtsp_handshake, older_generations_name_their_streams_without_suffixes) {
  rtsp_server_t server{"127.0.0.1", transport_e::tcp, key, host_script_t{}};
  prepare("4.0.0.0", "127.0.0.1", server.port());
  ASSERT_EQ(handshake(nullptr), 0) << test_log::text();
  auto requests = server.requests();
  EXPECT_EQ(commands(requests)[2], "SETUP streamid=audio");
  EXPECT_EQ(commands(requests)[3], "SETUP streamid=video");
  EXPECT_EQ(commands(requests)[4], "ANNOUNCE streamid=video"); // no control SETUP
  EXPECT_EQ(requests[2].header("Transport"), " ");
  EXPECT_EQ(requests[0].header("X-GS-ClientVersion"), "11");
}

TEST_F(rtsp_handshake, target_url_from_the_session_url_or_the_wildcard) {
  struct case_t {
    const char* session;
    int bitrate;
    int slowDecoder;
    std::string expected_prefix;
  };
  rtsp_server_t server{"127.0.0.1", transport_e::tcp, key, host_script_t{}};
  std::string port = std::to_string(server.port());
  std::string url = "rtsp://127.0.0.1:" + port;
  for (auto c : {case_t{url.c_str(), 20000, 0, url},
                 case_t{url.c_str(), 14999, 0, "rtsp://0.0.0.0:" + port},
                 case_t{url.c_str(), 20000, AUDIO_CAPABILITY_SLOW_OPUS_DECODER, "rtsp://0.0.0.0:" + port},
                 case_t{nullptr, 20000, 0, url}}) {
    prepare("7.1.431.-1", "127.0.0.1", server.port());
    StreamConfig.bitrate = c.bitrate;
    AudioCallbacks.capabilities = c.slowDecoder;
    size_t before = server.requests().size();
    ASSERT_EQ(handshake(c.session), 0) << test_log::text();
    auto request = server.requests()[before];
    EXPECT_EQ(request.target, c.expected_prefix);
    EXPECT_EQ(request.header("Host"), c.expected_prefix.find("0.0.0.0") != std::string::npos
                                          ? "0.0.0.0"
                                          : "127.0.0.1");
  }
}

TEST_F(rtsp_handshake, ipv6_session_url_is_the_target_unchanged) {
  host_script_t script;
  rtsp_server_t server{"127.0.0.1", transport_e::encrypted_tcp, key, script};
  prepare("7.1.431.-1", "127.0.0.1", server.port());
  // The URL names an address nothing listens on; the connection goes to the resolved address.
  std::string url = "rtspenc://[fe80::1]:" + std::to_string(server.port());
  ASSERT_EQ(handshake(url.c_str()), 0) << test_log::text();
  EXPECT_EQ(server.requests()[0].target, url);
  EXPECT_EQ(server.requests()[0].header("Host"), "[fe80::1]");
}

TEST_F(rtsp_handshake, reply_values_and_their_fallbacks) {
  host_script_t script;
  script.ping = "0123456789ABCDE"; // 15 characters: no payload
  rtsp_server_t server{"127.0.0.1", transport_e::tcp, key, [script](const rtsp_request_t& r) {
                         auto reply = script(r);
                         for (auto& [name, value] : reply.headers) {
                           if (name == "Transport") {
                             value = "unicast"; // no server_port
                           }
                         }
                         return reply;
                       }};
  prepare("7.1.431.-1", "127.0.0.1", server.port());
  ASSERT_EQ(handshake(nullptr), 0) << test_log::text();
  EXPECT_EQ(AudioPortNumber, 48000);
  EXPECT_EQ(VideoPortNumber, 47998);
  EXPECT_EQ(ControlPortNumber, 47999);
  EXPECT_EQ(AudioPingPayload[0] | AudioPingPayload[15], 0);
  EXPECT_TRUE(test_log::contains("Audio port: 48000 (RTSP parsing failed)\n"));
  EXPECT_TRUE(test_log::contains("Control port: 47999 (RTSP parsing failed)\n"));
}

TEST_F(rtsp_handshake, failures_are_logged_and_returned) {
  struct case_t {
    const char* what;
    host_script_t script;
    int expected;
    const char* log;
  };
  host_script_t status;
  status.setup_status = 404;
  host_script_t no_session;
  no_session.session = "";
  host_script_t empty_session;
  empty_session.session = ";timeout = 90";
  host_script_t no_body;
  no_body.describe = "";
  for (const auto& c : {case_t{"status", status, 404, "RTSP SETUP streamid=audio request failed: 404\n"},
                        case_t{"no session", no_session, -1,
                               "RTSP SETUP streamid=audio is missing session attribute\n"},
                        case_t{"empty session", empty_session, -1,
                               "RTSP SETUP streamid=audio has malformed session attribute\n"},
                        case_t{"no describe body", no_body, -1,
                               "RTSP DESCRIBE no content in response\n"}}) {
    SCOPED_TRACE(c.what);
    test_log::clear();
    rtsp_server_t server{"127.0.0.1", transport_e::tcp, key, c.script};
    prepare("7.1.431.-1", "127.0.0.1", server.port());
    EXPECT_EQ(handshake(nullptr), c.expected);
    EXPECT_TRUE(test_log::contains(c.log)) << test_log::text();
  }
}

TEST_F(rtsp_handshake, opus_layouts_from_the_surround_parameters) {
  struct case_t {
    int channels;
    std::string describe;
    int result;
    int streams;
    int coupled;
    std::vector<int> mapping;
    bool hq;
  };
  const case_t cases[] = {
      {2, "", 0, 1, 1, {0, 1}, false},
      {6, "a=fmtp:97 surround-params=642012345\n", 0, 4, 2, {0, 1, 2, 5, 3, 4}, false},
      {6, "a=fmtp:97 surround-params=642012345\na=fmtp:97 surround-params=660012345\n", 0, 4, 2,
       {0, 1, 2, 5, 3, 4}, true},
      {8, "a=fmtp:97 surround-params=85301234567\n", 0, 5, 3, {0, 1, 2, 7, 3, 4, 5, 6}, false},
      {6, "no parameters\n", 0, 4, 2, {0, 4, 1, 5, 2, 3}, false},
      {8, "no parameters\n", -4, 0, 0, {}, false},
      {6, "a=fmtp:97 surround-params=6x2012345\n", -1, 0, 0, {}, false},
      {6, "a=fmtp:97 surround-params=64y012345\n", -2, 0, 0, {}, false},
      {6, "a=fmtp:97 surround-params=6420123z5\n", -3, 0, 0, {}, false},
      {6, "a=fmtp:97 surround-params=64201\n", -3, 0, 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.describe);
    host_script_t script;
    script.describe = c.describe.empty() ? stub::engine_describe_body(5, 1) : c.describe;
    rtsp_server_t server{"127.0.0.1", transport_e::tcp, key, script};
    prepare("7.1.431.-1", "127.0.0.1", server.port(), c.channels);
    ASSERT_EQ(handshake(nullptr), c.result) << test_log::text();
    if (c.result != 0) {
      continue;
    }
    EXPECT_EQ(NormalQualityOpusConfig.sampleRate, 48000);
    EXPECT_EQ(NormalQualityOpusConfig.channelCount, c.channels);
    EXPECT_EQ(NormalQualityOpusConfig.streams, c.streams);
    EXPECT_EQ(NormalQualityOpusConfig.coupledStreams, c.coupled);
    EXPECT_EQ(std::vector<int>(NormalQualityOpusConfig.mapping,
                               NormalQualityOpusConfig.mapping + c.channels),
              c.mapping);
    EXPECT_EQ(HighQualitySurroundSupported, c.hq);
    if (c.hq) {
      EXPECT_EQ(HighQualityOpusConfig.streams, 6);
      EXPECT_EQ(HighQualityOpusConfig.coupledStreams, 0);
      EXPECT_EQ(HighQualityOpusConfig.mapping[5], 5); // not reordered
    }
  }
}

TEST_F(rtsp_handshake, video_format_by_offer_description_and_host_codecs) {
  struct case_t {
    std::string describe;
    int offered;
    int codecs;
    int negotiated;
  };
  const case_t cases[] = {
      {"a=rtpmap:98 AV1/90000\n", 0x3001, SCM_AV1_MAIN10, VIDEO_FORMAT_AV1_MAIN10},
      {"a=rtpmap:98 AV1/90000\n", 0x3001, 0x1, VIDEO_FORMAT_AV1_MAIN8},
      {"a=rtpmap:98 AV1/90000\n", 0xF001, SCM_AV1_HIGH10_444, VIDEO_FORMAT_AV1_HIGH10_444},
      {"sprop-parameter-sets=AAAAAU\n", 0x0301, SCM_HEVC_MAIN10, VIDEO_FORMAT_H265_MAIN10},
      {"sprop-parameter-sets=AAAAAU\n", 0x0101, 0x1, VIDEO_FORMAT_H265},
      {"sprop-parameter-sets=AAAAAU\n", 0x0001, SCM_HEVC_MAIN10, VIDEO_FORMAT_H264},
      {"a=rtpmap:98 AV1/90000\n", 0x0005, SCM_H264_HIGH8_444, VIDEO_FORMAT_H264_HIGH8_444},
      {"x-nv-video[0].refPicInvalidation:1\n", 0x0001, 0x1, VIDEO_FORMAT_H264},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.describe << std::hex << c.offered);
    host_script_t script;
    script.describe = c.describe;
    rtsp_server_t server{"127.0.0.1", transport_e::tcp, key, script};
    prepare("7.1.431.-1", "127.0.0.1", server.port());
    StreamConfig.supportedVideoFormats = c.offered;
    ASSERT_EQ(handshake(nullptr, c.codecs), 0) << test_log::text();
    EXPECT_EQ(NegotiatedVideoFormat, c.negotiated);
    EXPECT_EQ(ReferenceFrameInvalidationSupported,
              c.describe.find("refPicInvalidation") != std::string::npos);
  }
}

TEST(rtsp_envelope, sealed_and_opened_and_refusals) {
  test_log::install();
  const char text[] = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  int length = static_cast<int>(std::strlen(text));
  uint8_t sealed[256];
  ASSERT_EQ(sealRtspEnvelope(key.data(), 1, text, length, sealed), 24 + length);
  EXPECT_EQ(sealed[0], 0x80);
  EXPECT_EQ(sealed[7], 1);

  // A host reply: the same layout with the 'H' 'R' IV, made with OpenSSL directly.
  auto host_reply = [&](uint32_t announced, size_t carried) {
    stub::bytes_t iv(12, 0);
    iv[0] = 9;
    iv[10] = 'H';
    iv[11] = 'R';
    stub::bytes_t plaintext(carried, 'x');
    stub::bytes_t ciphertext;
    stub::bytes_t tag;
    stub::gcm_encrypt(key, iv, plaintext, ciphertext, tag);
    stub::bytes_t out = {static_cast<uint8_t>(0x80 | (announced >> 24)), static_cast<uint8_t>(announced >> 16),
                         static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced), 0, 0, 0, 9};
    out.insert(out.end(), tag.begin(), tag.end());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return out;
  };
  char out[512];
  auto good = host_reply(100, 100);
  EXPECT_EQ(openRtspEnvelope(key.data(), good.data(), static_cast<int>(good.size()), out), 100);

  struct case_t {
    stub::bytes_t bytes;
    const char* log;
  };
  auto excess = host_reply(100, 130);
  auto partial = host_reply(100, 70);
  auto plain = good;
  plain[0] &= 0x7F;
  auto tampered = good;
  tampered[30] ^= 1;
  for (const auto& c : {case_t{excess, "Rejecting encrypted RTSP message with excess data\n"},
                        case_t{partial, "Rejecting partial encrypted RTSP message\n"},
                        case_t{plain, "Rejecting unencrypted RTSP message\n"},
                        case_t{tampered, "Failed to decrypt RTSP response\n"},
                        case_t{stub::bytes_t(24, 0x80), "RTSP encrypted header too small\n"}}) {
    test_log::clear();
    EXPECT_EQ(openRtspEnvelope(key.data(), c.bytes.data(), static_cast<int>(c.bytes.size()), out), -1);
    EXPECT_TRUE(test_log::contains(c.log)) << c.log;
  }
}

TEST(sdp_attributes, numbers_after_the_name_and_colon) {
  unsigned int u = 0;
  int i = 0;
  EXPECT_TRUE(parseSdpAttributeToUInt("a=x-bl-general.featureFlags:0x10\n", "x-bl-general.featureFlags", &u));
  EXPECT_EQ(u, 16u);
  EXPECT_TRUE(parseSdpAttributeToInt("a=y: -12\n", "y", &i));
  EXPECT_EQ(i, -12);
  EXPECT_TRUE(parseSdpAttributeToUInt("a=z:010\n", "z", &u));
  EXPECT_EQ(u, 8u);
  EXPECT_FALSE(parseSdpAttributeToUInt("a=other:1\n", "missing", &u));
  EXPECT_FALSE(parseSdpAttributeToUInt("a=name without colon\n", "name", &u));
}
