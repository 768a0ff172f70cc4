// The session's codecs from bytes: the version quad, AES-GCM, RTSP messages and their
// envelope, and the readers of the host's replies.
#include <gtest/gtest.h>

#include <string>

#include "gs_session/config.h"
#include "gs_session/crypto.h"
#include "gs_session/rtsp.h"
#include "gs_session/rtsp_crypto.h"
#include "gs_session/rtsp_parser.h"
#include "gs_session/rtsp_reply.h"

using namespace gs_session;
using namespace std::string_literals;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string{hex.substr(i, 2)}, nullptr, 16)));
  }
  return out;
}

} // namespace

TEST(VersionQuad, FromTheHostsVersionText) {
  struct row_t {
    const char* text;
    std::array<std::int32_t, 4> quad;
  };
  const row_t rows[] = {
      {"7.1.431.-1", {7, 1, 431, -1}},
      {"7.1.400.0", {7, 1, 400, 0}},
      {"3.20.4", {3, 20, 4, 0}},
      {"", {0, 0, 0, 0}},
      {"7", {7, 0, 0, 0}},
      {"7..5", {7, 0, 5, 0}},
      {"99999999999999999999.1", {-1, 1, 0, 0}}, // saturated, then cut to 32 bits
      {"-99999999999999999999.1", {0, 1, 0, 0}},
      {"4294967297.2", {1, 2, 0, 0}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(config::extract_version_quad_from_string(row.text).parts, row.quad) << row.text;
  }
  const auto v = config::extract_version_quad_from_string("7.1.431.-1");
  EXPECT_TRUE(v.extended());
  EXPECT_TRUE(v.at_least(7, 1, 431));
  EXPECT_FALSE(v.at_least(7, 1, 432));
  EXPECT_TRUE(v.above(7, 1, 430));
  EXPECT_FALSE(v.above(7, 1, 445));
}

// AES-128-GCM: the published GCM test case 3 (12-byte IV, no additional data), a
// tampered ciphertext, and a 16-byte IV round trip.
TEST(Crypto, GcmEncryptsInPlaceAndOpensOnlyWithTheRightTag) {
  crypto::Key key;
  const auto k = from_hex("feffe9928665731c6d6a8f9467308308");
  std::copy(k.begin(), k.end(), key.begin());
  const auto iv = from_hex("cafebabefacedbaddecaf888");
  auto data = from_hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  const auto tag = crypto::gcm_encrypt(key, iv, data);
  ASSERT_TRUE(tag);
  EXPECT_EQ(data, from_hex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                           "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"));
  EXPECT_EQ(std::vector<std::uint8_t>(tag->begin(), tag->end()),
            from_hex("4d5c2af327cd64a62cf35abd2ba6fab4"));

  auto tampered = data;
  tampered[3] ^= 1;
  const auto before = tampered;
  EXPECT_FALSE(crypto::gcm_decrypt(key, iv, *tag, tampered));
  EXPECT_EQ(tampered, before) << "left unchanged";
  EXPECT_TRUE(crypto::gcm_decrypt(key, iv, *tag, data));
  EXPECT_EQ(data[0], 0xd9);

  const auto long_iv = from_hex("000102030405060708090a0b0c0d0e0f");
  auto text = bytes("sixteen-byte iv");
  const auto tag16 = crypto::gcm_encrypt(key, long_iv, text);
  ASSERT_TRUE(tag16);
  EXPECT_TRUE(crypto::gcm_decrypt(key, long_iv, *tag16, text));
  EXPECT_EQ(text, bytes("sixteen-byte iv"));
  EXPECT_FALSE(crypto::gcm_encrypt(key, from_hex("0001020304"), text)) << "IV of 5 bytes";
}

TEST(RtspParser, MessagesFromBytes) {
  struct row_t {
    const char* name;
    std::string text;
    bool ok;
    std::int32_t cseq = -1;
  };
  const row_t rows[] = {
      {"response", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\nv=0", true, 3},
      {"bare LF line ends", "RTSP/1.0 200 OK\nCSeq: 3\n\nv=0", true, 3},
      {"status 0", "RTSP/1.0 0 OK\r\n\r\n", false},
      {"status 20x", "RTSP/1.0 20x OK\r\n\r\n", false},
      {"status 3000000000", "RTSP/1.0 3000000000 OK\r\n\r\n", false},
      {"RTSP/2.0", "RTSP/2.0 200 OK\r\n\r\n", false},
      {"header without colon", "RTSP/1.0 200 OK\r\nCSeq 3\r\n\r\n", false},
      {"nothing before the colon", "RTSP/1.0 200 OK\r\n: 3\r\n\r\n", false},
      {"empty CSeq", "RTSP/1.0 200 OK\r\nCSeq:\r\n\r\n", true, -1},
      {"CSeq with trailing blanks", "RTSP/1.0 200 OK\r\nCSeq: 5 \t\r\n\r\n", true, 5},
      {"CSeq with junk", "RTSP/1.0 200 OK\r\nCSeq: 5x\r\n\r\n", true, -1},
      {"headers to the end", "RTSP/1.0 200 OK\r\nCSeq: 4\r\n", true, 4},
      {"NUL ends the headers", "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\0X: y\r\n\r\n"s, true, 4},
      {"NUL inside a header", "RTSP/1.0 200 OK\r\nCSeq: 4\0\r\n\r\n"s, false},
      {"empty", "", false},
  };
  for (const auto& row : rows) {
    const auto message = rtsp_parser::parse_rtsp_message(bytes(row.text));
    ASSERT_EQ(message.has_value(), row.ok) << row.name;
    if (message) {
      EXPECT_EQ(message->cseq, row.cseq) << row.name;
      EXPECT_EQ(message->protocol, "RTSP/1.0") << row.name;
    }
  }

  const auto ok = rtsp_parser::parse_rtsp_message(bytes("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\nv=0"));
  ASSERT_TRUE(ok && ok->response());
  EXPECT_EQ(ok->response()->status, 200);
  EXPECT_EQ(ok->response()->reason, "OK");
  EXPECT_EQ(ok->payload, bytes("v=0"));
  const auto no_body = rtsp_parser::parse_rtsp_message(bytes("RTSP/1.0 200 OK\r\nCSeq: 4\r\n"));
  EXPECT_FALSE(no_body->payload);
  const auto nul =
      rtsp_parser::parse_rtsp_message(bytes("RTSP/1.0 200 OK\r\nCSeq: 4\r\n\0X: y\r\n\r\n"s));
  EXPECT_EQ(nul->options.size(), 1u);
  EXPECT_FALSE(nul->payload);

  const auto twice = rtsp_parser::parse_rtsp_message(
      bytes("RTSP/1.0 200 OK\r\nSession: one\r\nCSeq: 1\r\nsession: two\r\n\r\n"));
  ASSERT_EQ(twice->options.size(), 2u);
  EXPECT_EQ(twice->options[0], (rtsp_parser::RtspOption{"session", "two"}));
  EXPECT_EQ(twice->option("SESSION"), "two");
}

TEST(RtspParser, RequestsSerialiseAsTheyAreBuilt) {
  auto request = rtsp_parser::RtspMessage::request("OPTIONS", "rtsp://10.0.0.2:48010", "RTSP/1.0");
  request.add_option("CSeq", "1");
  request.add_option("X-GS-ClientVersion", "14");
  EXPECT_EQ(request.serialize(), bytes("OPTIONS rtsp://10.0.0.2:48010 RTSP/1.0\r\nCSeq: 1\r\n"
                                       "X-GS-ClientVersion: 14\r\n\r\n"));
  request.add_option("cseq", "2"); // replaces in place
  request.payload = bytes("a\0b"s);
  EXPECT_EQ(request.serialize(), bytes("OPTIONS rtsp://10.0.0.2:48010 RTSP/1.0\r\ncseq: 2\r\n"
                                       "X-GS-ClientVersion: 14\r\n\r\na\0b"s));
  // Texts are written up to their first NUL.
  auto cut = rtsp_parser::RtspMessage::request("PLAY\0x"s, "/", "RTSP/1.0");
  cut.add_option("Session", "id\0rest"s);
  EXPECT_EQ(cut.serialize(), bytes("PLAY / RTSP/1.0\r\nSession: id\r\n\r\n"));
  // Round trip.
  const auto again = rtsp_parser::parse_rtsp_message(*request.serialize());
  ASSERT_TRUE(again && again->request());
  EXPECT_EQ(again->request()->method, "OPTIONS");
  EXPECT_EQ(again->cseq, 2);
  EXPECT_EQ(again->payload, bytes("a\0b"s));
}

// The envelope both ways: what the player seals opens with the player's nonce; a host reply
// opens only when its length field, top bit and tag all agree.
TEST(RtspEnvelope, SealAndUnseal) {
  crypto::Key key{};
  key[0] = 7;
  rtsp::RtspCrypto crypto{key, true};
  auto request = rtsp_parser::RtspMessage::request("OPTIONS", "rtsp://h:1", "RTSP/1.0");
  request.add_option("CSeq", "1");
  const auto sealed = crypto.seal(request);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(crypto.sequence(), 1u);
  const auto text = *request.serialize();
  ASSERT_EQ(sealed->size(), text.size() + 24);
  EXPECT_EQ((*sealed)[0], 0x80);
  EXPECT_EQ((*sealed)[7], 1) << "sequence number 1, big-endian";
  EXPECT_EQ(rtsp::open_envelope(key, *sealed, true), text);
  EXPECT_FALSE(rtsp::open_envelope(key, *sealed, false)) << "the host's nonce differs";
  (void)crypto.seal(request);
  EXPECT_EQ(crypto.sequence(), 2u);

  const auto reply_text = bytes("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  const auto reply = rtsp::seal_envelope(key, 9, reply_text, false);
  ASSERT_TRUE(reply);
  const auto opened = crypto.unseal(*reply);
  ASSERT_TRUE(opened && opened->response());
  EXPECT_EQ(opened->response()->status, 200);

  auto longer = *reply;
  longer[3] += 1; // the length field one too large
  EXPECT_FALSE(crypto.unseal(longer));
  auto unmarked = *reply;
  unmarked[0] &= 0x7F;
  EXPECT_FALSE(crypto.unseal(unmarked));
  auto tampered = *reply;
  tampered.back() ^= 0x40;
  EXPECT_FALSE(crypto.unseal(tampered));
  EXPECT_FALSE(crypto.unseal(std::span{*reply}.first(24)));
  EXPECT_FALSE(crypto.unseal({}));
  EXPECT_FALSE(crypto.unseal(reply_text)) << "a plain reply when the envelope is on";

  rtsp::RtspCrypto plain{key, false};
  EXPECT_EQ(plain.seal(request), text);
  EXPECT_EQ(plain.sequence(), 0u);
  EXPECT_TRUE(plain.unseal(reply_text));
}

TEST(RtspReply, HeadersOfTheSetupReplies) {
  auto reply = *rtsp_parser::parse_rtsp_message(
      bytes("RTSP/1.0 200 OK\r\nSession: DEADBEEFCAFE;timeout = 90\r\n"
            "transport: server_port=48009;x=1\r\nX-BL-Ping-Payload: 0123456789ABCDEF\r\n\r\n"));
  EXPECT_EQ(rtsp::parse_server_port_from_transport(reply), 48009);
  const auto ping = rtsp::ping_payload(reply);
  ASSERT_TRUE(ping);
  EXPECT_EQ(std::string(ping->begin(), ping->end()), "0123456789ABCDEF");
  EXPECT_EQ(rtsp::session_id_from_header(reply.option("Session")), "DEADBEEFCAFE");

  struct port_row_t {
    const char* transport;
    std::optional<std::uint16_t> port;
  };
  for (const auto& row :
       {port_row_t{"server_port=0", std::nullopt}, port_row_t{"server_port=65536", std::nullopt},
        port_row_t{"server_port=", std::nullopt}, port_row_t{"client_port=5", std::nullopt},
        port_row_t{"unicast;server_port=1", 1}}) {
    auto r = rtsp_parser::RtspMessage::request("X", "y", "RTSP/1.0");
    r.add_option("Transport", row.transport);
    EXPECT_EQ(rtsp::parse_server_port_from_transport(r), row.port) << row.transport;
  }
  auto short_ping = rtsp_parser::RtspMessage::request("X", "y", "RTSP/1.0");
  short_ping.add_option("X-BL-Ping-Payload", "0123456789ABCDE");
  EXPECT_FALSE(rtsp::ping_payload(short_ping));

  EXPECT_EQ(rtsp::session_id_from_header("ABDBCADAACDF;timeout = 90"), "ABDBCADAACDF");
  EXPECT_EQ(rtsp::session_id_from_header(";;id;x"), "id");
  EXPECT_EQ(rtsp::session_id_from_header(";;"), std::nullopt);
  EXPECT_EQ(rtsp::session_id_from_header(std::nullopt), std::nullopt);
  EXPECT_EQ(rtsp::session_id_from_header("a\xFF"
                                         "b"),
            "a\xEF\xBF\xBD"
            "b");

  struct number_row_t {
    const char* text;
    std::uint32_t value;
  };
  for (const auto& row :
       {number_row_t{"305419896", 305419896u}, number_row_t{"0x10", 16u}, number_row_t{"010", 8u},
        number_row_t{"-1", 0xFFFFFFFFu}, number_row_t{"99999999999", 0xFFFFFFFFu},
        number_row_t{"", 0u}, number_row_t{"abc", 0u}}) {
    EXPECT_EQ(rtsp::parse_base0_uint32(row.text), row.value) << row.text;
  }
}

TEST(RtspReply, NumbersOfTheDescribeSdp) {
  const std::string sdp = "a=x-bl-general.featureFlags:3\na=x-bl-general.encryptionSupported:7\n"
                          "a=x-bl-general.encryptionRequested: 0x1\nmissing colon";
  EXPECT_EQ(rtsp::parse_sdp_attribute_to_uint(sdp, "x-bl-general.featureFlags"), 3u);
  EXPECT_EQ(rtsp::parse_sdp_attribute_to_uint(sdp, "x-bl-general.encryptionSupported"), 7u);
  EXPECT_EQ(rtsp::parse_sdp_attribute_to_uint(sdp, "x-bl-general.encryptionRequested"), 1u);
  EXPECT_EQ(rtsp::parse_sdp_attribute_to_uint(sdp, "x-absent"), std::nullopt);
  EXPECT_EQ(rtsp::parse_sdp_attribute_to_uint(sdp, "missing colon"), std::nullopt);
}

TEST(RtspReply, OpusLayouts) {
  // 8 channels: the first line gives the normal layout, its last entry moved to index 3.
  const std::string sdp = "a=fmtp:97 surround-params=85301234567\n"
                          "a=fmtp:97 surround-params=88001234567\n";
  auto eight = rtsp::parse_opus_configurations(sdp, 0x63F08CA);
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->normal.streams, 5);
  EXPECT_EQ(eight->normal.coupled_streams, 3);
  EXPECT_EQ(eight->normal.channel_count, 8);
  EXPECT_EQ(eight->normal.mapping, (std::array<std::uint8_t, 8>{0, 1, 2, 7, 3, 4, 5, 6}));
  EXPECT_TRUE(eight->high_quality_available);
  EXPECT_EQ(eight->high_quality.streams, 8);
  EXPECT_EQ(eight->high_quality.mapping, (std::array<std::uint8_t, 8>{0, 1, 2, 3, 4, 5, 6, 7}));

  auto stereo = rtsp::parse_opus_configurations("", 0x302CA);
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->normal.streams, 1);
  EXPECT_EQ(stereo->normal.coupled_streams, 1);
  EXPECT_EQ(stereo->normal.sample_rate, 48000);
  EXPECT_FALSE(stereo->high_quality_available);

  auto six = rtsp::parse_opus_configurations("", 0x3F06CA);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->normal.mapping, (std::array<std::uint8_t, 8>{0, 4, 1, 5, 2, 3}));
  EXPECT_EQ(rtsp::parse_opus_configurations("", 0x0804CA).code(), -4);
  EXPECT_EQ(rtsp::parse_opus_configurations("a=fmtp:97 surround-params=85x", 0x63F08CA).code(), -2);

  EXPECT_EQ(rtsp::parse_opus_config_from_param_string("", 2).code(), -1);
  EXPECT_EQ(rtsp::parse_opus_config_from_param_string("2101", 9).code(), -1);
  EXPECT_EQ(rtsp::parse_opus_config_from_param_string("x101", 2).code(), -1);
  EXPECT_EQ(rtsp::parse_opus_config_from_param_string("1x01", 2).code(), -2);
  EXPECT_EQ(rtsp::parse_opus_config_from_param_string("110", 2).code(), -3);
  EXPECT_TRUE(rtsp::parse_opus_config_from_param_string("1101", 2));
}

TEST(RtspReply, VideoFormatByWhatBothSidesHave) {
  struct row_t {
    const char* sdp;
    std::uint32_t formats;
    std::uint32_t codec_modes;
    std::uint32_t expected;
  };
  const row_t rows[] = {
      {"a=rtpmap:98 AV1/90000", 0x3000, 1u << 17, 0x2000},
      {"a=rtpmap:98 AV1/90000", 0xF000, 1u << 22, 0x8000},
      {"a=rtpmap:98 AV1/90000", 0x5000, 1u << 21, 0x4000},
      {"a=rtpmap:98 AV1/90000", 0x3000, 0, 0x1000},
      {"sprop-parameter-sets=AAAAAU", 0x700, 0x80200, 0x200},
      {"sprop-parameter-sets=AAAAAU", 0x900, 1u << 20, 0x800},
      {"sprop-parameter-sets=AAAAAU", 0x100, 0, 0x100},
      {"sprop-parameter-sets=AAAAAU", 0x1, 0x200, 0x1}, // HEVC offered, not supported
      {"", 0x301, 0x200, 0x1},                          // HEVC supported, not offered
      {"", 0x5, 1u << 18, 0x4},
      {"", 0x5, 0, 0x1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rtsp::negotiate_video_format(row.sdp, row.formats, row.codec_modes), row.expected)
        << row.sdp << " " << std::hex << row.formats;
  }
}

TEST(RtspReply, AddressOfTheSessionUrl) {
  struct row_t {
    const char* url;
    std::optional<std::string> address;
  };
  const row_t rows[] = {
      {"rtspenc://192.168.1.2:48010", "192.168.1.2"},
      {"rtsp://[fe80::1]:48010", "[fe80::1]"},
      {"rtsp://host", "host"},
      {"rtsp://host/path", "host"},
      {"host:48010", std::nullopt},
      {"rtsp://0123456789012345678901234567890123456789012345678:1", std::nullopt}, // 49 bytes
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rtsp::parse_url_addr_from_rtsp_url_string(row.url, 48), row.address) << row.url;
  }
}

// The handshake's choices before the first request: transport, envelope, client version,
// control stream id, target URL and Host address.
TEST(RtspHandshakeSettings, ByVersionUrlAndBitrate) {
  struct row_t {
    const char* version;
    std::optional<std::string> url;
    std::int32_t bitrate;
    bool reliable_udp;
    bool encrypted;
    std::int32_t client_version;
    const char* control_id;
    const char* target;
    const char* address;
  };
  const row_t rows[] = {
      {"7.1.431.-1", std::nullopt, 20000, false, false, 14, "streamid=control/13/0",
       "rtsp://10.0.0.9:48010", "10.0.0.9"},
      {"7.1.400.0", std::nullopt, 20000, true, false, 14, "streamid=control/1/0",
       "rtspru://10.0.0.9:48010", "10.0.0.9"},
      {"4.0.0", std::nullopt, 20000, false, false, 11, "streamid=control/1/0",
       "rtsp://10.0.0.9:48010", "10.0.0.9"},
      {"7.1.431.-1", std::nullopt, 10000, false, false, 14, "streamid=control/13/0",
       "rtsp://0.0.0.0:48010", "0.0.0.0"},
      {"7.1.431.-1", "rtspenc://192.168.1.2:48010", 20000, false, true, 14, "streamid=control/13/0",
       "rtspenc://192.168.1.2:48010", "192.168.1.2"},
      {"6.0.0", std::nullopt, 20000, true, false, 13, "streamid=control/1/0",
       "rtspru://10.0.0.9:48010", "10.0.0.9"},
      {"2.0.0", std::nullopt, 20000, false, false, 14, "streamid=control/1/0",
       "rtsp://10.0.0.9:48010", "10.0.0.9"},
  };
  for (const auto& row : rows) {
    rtsp::RtspSettings settings;
    settings.remote = platform::SocketAddr{*platform::IpAddr::parse("10.0.0.9"), 0};
    settings.server.rtsp_session_url = row.url;
    settings.stream.bitrate = row.bitrate;
    settings.stream.audio_configuration = 0x302CA;
    settings.version = config::extract_version_quad_from_string(row.version);
    rtsp::RtspHandshake handshake{settings};
    EXPECT_EQ(handshake.reliable_udp(), row.reliable_udp) << row.version;
    EXPECT_EQ(handshake.encrypted(), row.encrypted) << row.version;
    EXPECT_EQ(handshake.client_version(), row.client_version) << row.version;
    EXPECT_EQ(handshake.control_stream_id(), row.control_id) << row.version;
    EXPECT_EQ(handshake.target_url(), row.target) << row.version;
    EXPECT_EQ(handshake.url_address(), row.address) << row.version;
    const auto options = handshake.initialize_rtsp_request("OPTIONS", handshake.target_url());
    EXPECT_EQ(options.option("CSeq"), "1");
    EXPECT_EQ(options.option("X-GS-ClientVersion"), std::to_string(row.client_version));
    EXPECT_EQ(options.option("Host").has_value(), !row.reliable_udp) << row.version;
  }
}
