// The WebTransport sidecar's contract and session data: the configuration and ready lines,
// the back connection check, which endpoints and URLs a browser gets, the JSON for the page
// and the presence line, codec choice, feedback and key-frame pacing, and the module state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "guest/webtransport.h"

namespace {

using player_link::endpoint_t;
namespace ip = boost::asio::ip;

const std::string digest_lower(64, 'a');
const std::string digest_mixed = "0123456789ABCDEFabcdef0123456789ABCDEFabcdef0123456789abcdefABCD";

std::string ready_line(const std::string& port, const std::string& cert,
                       const std::string& not_after, const std::string& type = "\"ready\"") {
  return "{\"type\":" + type + ",\"port\":" + port + ",\"cert_sha256\":\"" + cert +
         "\",\"not_after\":" + not_after + "}";
}

TEST(WebTransport, ConfigLineIsOneCompactObject) {
  EXPECT_EQ(webtransport::config_line("00ff"), R"({"secret":"00ff"})");
  EXPECT_EQ(webtransport::config_line(""), R"({"secret":""})");
  // A secret is never able to break out of its string.
  EXPECT_EQ(webtransport::config_line("a\"b\n"), R"({"secret":"a\"b\n"})");
}

TEST(WebTransport, ParseReady) {
  struct case_t {
    const char* name;
    std::string line;
    std::optional<webtransport::ready_t> ready;
  };
  const std::string lowered = [] {
    std::string s = digest_mixed;
    for (auto& c : s) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
  }();
  const case_t cases[] = {
      {"plain", ready_line("4433", digest_lower, "1900000000"),
       webtransport::ready_t{4433, digest_lower, 1900000000}},
      {"upper case hash stored lower", ready_line("1", digest_mixed, "1"),
       webtransport::ready_t{1, lowered, 1}},
      {"highest port", ready_line("65535", digest_lower, "5"),
       webtransport::ready_t{65535, digest_lower, 5}},
      {"more members",
       R"({"extra":[1],"type":"ready","port":9,"cert_sha256":")" + digest_lower +
           R"(","not_after":7})",
       webtransport::ready_t{9, digest_lower, 7}},
      {"port 0", ready_line("0", digest_lower, "5"), std::nullopt},
      {"port 70000", ready_line("70000", digest_lower, "5"), std::nullopt},
      {"negative port", ready_line("-443", digest_lower, "5"), std::nullopt},
      {"port as a fraction", ready_line("443.0", digest_lower, "5"), std::nullopt},
      {"port as text", ready_line("\"443\"", digest_lower, "5"), std::nullopt},
      {"63 digits", ready_line("443", digest_lower.substr(1), "5"), std::nullopt},
      {"65 digits", ready_line("443", digest_lower + "a", "5"), std::nullopt},
      {"non-hex digit", ready_line("443", digest_lower.substr(1) + "g", "5"), std::nullopt},
      {"not_after 0", ready_line("443", digest_lower, "0"), std::nullopt},
      {"not_after negative", ready_line("443", digest_lower, "-5"), std::nullopt},
      {"not_after a fraction", ready_line("443", digest_lower, "5.5"), std::nullopt},
      {"not_after beyond 64 bits signed", ready_line("443", digest_lower, "9223372036854775808"),
       std::nullopt},
      {"other type", ready_line("443", digest_lower, "5", "\"hello\""), std::nullopt},
      {"type not a string", ready_line("443", digest_lower, "5", "1"), std::nullopt},
      {"no type", R"({"port":443,"cert_sha256":")" + digest_lower + R"(","not_after":5})",
       std::nullopt},
      {"no hash", R"({"type":"ready","port":443,"not_after":5})", std::nullopt},
      {"array", "[1,2]", std::nullopt},
      {"plain text", "listening on 4433", std::nullopt},
      {"cut short", ready_line("443", digest_lower, "5").substr(0, 30), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webtransport::parse_ready(c.line), c.ready) << c.name;
  }
}

TEST(WebTransport, SecretMatches) {
  const std::string secret(64, '7');
  std::string one_off = secret;
  one_off[40] = '8';
  EXPECT_TRUE(webtransport::secret_matches(secret, secret));
  EXPECT_FALSE(webtransport::secret_matches(one_off, secret));
  EXPECT_FALSE(webtransport::secret_matches(secret.substr(1), secret));
  EXPECT_FALSE(webtransport::secret_matches(secret + "7", secret));
  EXPECT_FALSE(webtransport::secret_matches("", secret));
  // No sidecar runs: nothing matches, not even nothing.
  EXPECT_FALSE(webtransport::secret_matches("", ""));
  EXPECT_FALSE(webtransport::secret_matches(secret, ""));
}

TEST(WebTransport, SidecarClient) {
  const std::string secret(64, 'c');
  std::string one_off = secret;
  one_off[63] = 'd';
  struct case_t {
    const char* peer;
    std::string presented;
    const char* client;
    std::string expected;
    std::optional<std::string> result;
  };
  const case_t cases[] = {
      {"127.0.0.1", secret, "203.0.113.9", secret, "203.0.113.9"},
      {"127.10.0.3", secret, "203.0.113.9", secret, "203.0.113.9"},
      {"::ffff:127.0.0.1", secret, "203.0.113.9", secret, "203.0.113.9"},
      {"::1", secret, "2001:db8::7", secret, "2001:db8::7"},
      {"127.0.0.1", secret, "::ffff:203.0.113.9", secret, "203.0.113.9"},
      {"192.168.1.5", secret, "203.0.113.9", secret, std::nullopt},
      {"::ffff:192.168.1.5", secret, "203.0.113.9", secret, std::nullopt},
      {"2001:db8::1", secret, "203.0.113.9", secret, std::nullopt},
      {"127.0.0.1", one_off, "203.0.113.9", secret, std::nullopt},
      {"127.0.0.1", secret.substr(2), "203.0.113.9", secret, std::nullopt},
      {"127.0.0.1", "", "203.0.113.9", "", std::nullopt},
      {"127.0.0.1", secret, "0.0.0.0", secret, std::nullopt},
      {"127.0.0.1", secret, "::", secret, std::nullopt},
      {"127.0.0.1", secret, "::ffff:0.0.0.0", secret, std::nullopt},
      {"127.0.0.1", secret, "browser", secret, std::nullopt},
      {"127.0.0.1", secret, "", secret, std::nullopt},
      {"127.0.0.1", secret, "203.0.113.9, 10.0.0.1", secret, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        webtransport::sidecar_client(ip::make_address(c.peer), c.presented, c.client, c.expected),
        c.result)
        << c.peer << " " << c.client;
  }
}

TEST(WebTransport, ClientClass) {
  const std::pair<const char*, int> cases[] = {
      {"100.100.1.2", 1},       {"100.64.0.0", 1},
      {"100.127.255.255", 1},   {"::ffff:100.100.1.2", 1},
      {"fd7a:115c:a1e0::5", 1}, {"fd7a:115c:a1e0:ffff::1", 1},
      {"192.168.1.4", 0},       {"127.0.0.1", 0},
      {"10.1.2.3", 0},          {"::1", 0},
      {"203.0.113.9", 2},       {"100.128.0.1", 2},
      {"fd7a:115c:a1e1::5", 0}, {"2001:db8::1", 2},
      {"not an address", 2},    {"", 2},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(webtransport::client_class(address), expected) << address;
  }
}

const std::vector<endpoint_t> three_kinds = {
    {"lan", "192.168.1.4", 47984, 47989},
    {"tailscale", "100.100.1.2", 47984, 47989},
    {"public", "203.0.113.9", 47984, 47989},
};

TEST(WebTransport, EndpointsForClient) {
  struct case_t {
    const char* client;
    std::vector<endpoint_t> reachable;
  };
  const case_t cases[] = {
      {"192.168.1.50", {three_kinds[0]}},
      {"127.0.0.1", {three_kinds[0]}},
      {"100.90.0.1", {three_kinds[1]}},
      {"198.51.100.7", {three_kinds[2]}},
      {"203.0.113.9", {three_kinds[0], three_kinds[2]}},
      {"not an address", {three_kinds[2]}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webtransport::endpoints_for_client(three_kinds, c.client), c.reachable) << c.client;
  }
  EXPECT_TRUE(webtransport::endpoints_for_client({}, "198.51.100.7").empty());
}

TEST(WebTransport, SessionUrls) {
  EXPECT_EQ(webtransport::session_urls(three_kinds, 4433, "203.0.113.9"),
            (std::vector<std::string>{"https://192.168.1.4:4433/tallowfen",
                                      "https://203.0.113.9:4433/tallowfen"}));
  const std::vector<endpoint_t> v6_public = {{"public", "2001:db8::5", 1, 2}};
  EXPECT_TRUE(webtransport::session_urls(v6_public, 4433, "198.51.100.7").empty());

  std::vector<endpoint_t> five;
  for (int i = 1; i <= 5; ++i) {
    five.push_back({"public", "198.51.100." + std::to_string(i), 1, 2});
  }
  EXPECT_EQ(webtransport::session_urls(five, 9, "203.0.113.77"),
            (std::vector<std::string>{
                "https://198.51.100.1:9/tallowfen", "https://198.51.100.2:9/tallowfen",
                "https://198.51.100.3:9/tallowfen", "https://198.51.100.4:9/tallowfen"}));

  // The same address twice (other ports) and an unspecified one: one URL, and the limit of
  // four counts URLs, not endpoints.
  const std::vector<endpoint_t> repeated = {
      {"public", "198.51.100.1", 1, 2}, {"public", "0.0.0.0", 1, 2},
      {"public", "198.51.100.1", 3, 4}, {"public", "198.51.100.2", 1, 2},
      {"public", "198.51.100.3", 1, 2}, {"public", "198.51.100.4", 1, 2},
      {"public", "198.51.100.5", 1, 2}};
  EXPECT_EQ(webtransport::session_urls(repeated, 9, "203.0.113.77"),
            (std::vector<std::string>{
                "https://198.51.100.1:9/tallowfen", "https://198.51.100.2:9/tallowfen",
                "https://198.51.100.3:9/tallowfen", "https://198.51.100.4:9/tallowfen"}));
}

TEST(WebTransport, GuestAndPresenceJson) {
  const webtransport::ready_t ready{4433, digest_lower, 1900000000};
  EXPECT_TRUE(webtransport::guest_json({}, ready).is_null());
  EXPECT_EQ(webtransport::guest_json({"https://192.168.1.4:4433/tallowfen"}, ready).dump(),
            R"({"cert_hashes":[")" + digest_lower +
                R"("],"not_after":1900000000,"urls":["https://192.168.1.4:4433/tallowfen"]})");
  const auto presence = webtransport::presence_json(ready);
  EXPECT_EQ(presence.dump(),
            R"({"cert_sha256":[")" + digest_lower + R"("],"not_after":1900000000,"port":4433})");
  EXPECT_TRUE(presence["port"].is_number_unsigned());
  EXPECT_TRUE(presence["not_after"].is_number_integer());
}

TEST(WebTransport, CspSource) {
  EXPECT_EQ(webtransport::csp_source(0), "");
  EXPECT_EQ(webtransport::csp_source(47991), " https://*:47991");
  EXPECT_EQ(webtransport::csp_source(65535), " https://*:65535");
}

TEST(WebTransport, CodecsAndFormatChoice) {
  const std::pair<const char*, std::vector<int>> lists[] = {
      {"av1.h264.av1.vp9..hevc", {2, 0, 1}},
      {"hevc", {1}},
      {"", {}},
      {"H264.HEVC", {}},
      {"vp8.", {}},
      {".h264.", {0}},
  };
  for (const auto& [text, formats] : lists) {
    EXPECT_EQ(webtransport::parse_codecs(text), formats) << text;
  }

  struct case_t {
    std::vector<int> formats;
    bool hevc, av1;
    int chosen;
  };
  const case_t cases[] = {
      {{2, 0, 1}, true, false, 0}, {{2, 0, 1}, true, true, 2}, {{1}, false, true, 0},
      {{1}, true, false, 1},       {{1, 0}, true, true, 1},    {{2, 1}, true, false, 1},
      {{2}, false, false, 0},      {{}, true, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webtransport::choose_format(c.formats, c.hevc, c.av1), c.chosen)
        << ::testing::PrintToString(c.formats) << " hevc " << c.hevc << " av1 " << c.av1;
  }
}

TEST(WebTransport, ParseFeedback) {
  const auto bytes = [](std::initializer_list<unsigned> list) {
    std::string out;
    for (unsigned b : list) {
      out.push_back(static_cast<char>(b));
    }
    return out;
  };
  EXPECT_FALSE(webtransport::parse_feedback(bytes({0x20, 3, 0x34, 0x12, 0x78, 0x56, 0x34})));
  EXPECT_FALSE(
      webtransport::parse_feedback(bytes({0x20, 3, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0})));
  EXPECT_FALSE(webtransport::parse_feedback(bytes({0x21, 3, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12})));
  EXPECT_FALSE(webtransport::parse_feedback(""));

  const auto full =
      webtransport::parse_feedback(bytes({0x20, 3, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}));
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->keyframe);
  EXPECT_EQ(full->value, 0x1234);
  EXPECT_EQ(full->counter, 0x12345678u);

  // Only bit 0 asks for a key frame; high bytes are not sign-extended.
  const auto high =
      webtransport::parse_feedback(bytes({0x20, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(high);
  EXPECT_FALSE(high->keyframe);
  EXPECT_EQ(high->value, 0xFFFF);
  EXPECT_EQ(high->counter, 0xFFFFFFFFu);
}

TEST(WebTransport, KeyframeRequestsAtMostOnePer450Ms) {
  using namespace std::chrono;
  const steady_clock::time_point t0{seconds{1000}};
  std::optional<steady_clock::time_point> last;
  const std::pair<nanoseconds, bool> requests[] = {
      {0ms, true},   {100ms, false},  {449ms, false},
      {450ms, true}, {899ms, false},  {nanoseconds{899'999'999}, false},
      {900ms, true}, {1349ms, false}, {1400ms, true},
  };
  for (const auto& [at, through] : requests) {
    EXPECT_EQ(webtransport::take_keyframe_request(last, t0 + at), through)
        << duration_cast<milliseconds>(at).count() << " ms";
  }
  EXPECT_EQ(last, t0 + 1400ms);
}

TEST(WebTransport, KeyframeCodec) {
  std::string stored;
  EXPECT_EQ(webtransport::keyframe_codec(webtransport::format_hevc, "", stored),
            "hev1.1.6.L120.90");
  EXPECT_EQ(webtransport::keyframe_codec(webtransport::format_av1, "", stored), "av01.0.08M.08");
  EXPECT_EQ(webtransport::keyframe_codec(webtransport::format_h264, "", stored),
            "hev1.1.6.L120.90");
  EXPECT_EQ(stored, "");
  EXPECT_EQ(webtransport::keyframe_codec(webtransport::format_hevc, "hvc1.2.4.L153.B0", stored),
            "hvc1.2.4.L153.B0");
  EXPECT_EQ(stored, "hvc1.2.4.L153.B0");
  EXPECT_EQ(webtransport::keyframe_codec(webtransport::format_av1, "", stored), "hvc1.2.4.L153.B0");
  EXPECT_EQ(webtransport::keyframe_codec(webtransport::format_hevc, "hev1.1.6.L93.B0", stored),
            "hev1.1.6.L93.B0");
  EXPECT_EQ(stored, "hev1.1.6.L93.B0");
}

TEST(WebTransport, Port) {
  const auto saved_wt = config::webrtc.webtransport_port;
  const auto saved_viewer = config::webrtc.webrtc_port;
  const auto saved_base = config::brindlow.port;
  config::brindlow.port = 47989;
  struct case_t {
    int webtransport_port, webrtc_port;
    std::uint16_t port;
  };
  const case_t cases[] = {{0, 0, 47991}, {4433, 0, 4433}, {4433, 8443, 4433}, {0, 8443, 8443}};
  for (const auto& c : cases) {
    config::webrtc.webtransport_port = c.webtransport_port;
    config::webrtc.webrtc_port = c.webrtc_port;
    EXPECT_EQ(webtransport::port(), c.port) << c.webtransport_port << " " << c.webrtc_port;
  }
  config::webrtc.webtransport_port = saved_wt;
  config::webrtc.webrtc_port = saved_viewer;
  config::brindlow.port = saved_base;
}

TEST(WebTransport, SidecarIsBesideThisProgram) {
  const auto self = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(webtransport::sidecar_path(), self.parent_path() / "tallowfen-wt");
}

TEST(WebTransport, ModuleStateIsNullUntilReady) {
  webtransport::clear_run();
  webtransport::set_endpoints(three_kinds);
  EXPECT_FALSE(webtransport::status());
  EXPECT_EQ(webtransport::secret(), "");
  EXPECT_TRUE(webtransport::current_guest_json("192.168.1.50").is_null());
  EXPECT_TRUE(webtransport::current_presence_json().is_null());

  webtransport::publish_secret(std::string(64, 'e'));
  EXPECT_EQ(webtransport::secret(), std::string(64, 'e'));
  EXPECT_TRUE(webtransport::current_presence_json().is_null());

  const webtransport::ready_t ready{4433, digest_lower, 1900000000};
  webtransport::publish_ready(ready);
  EXPECT_EQ(webtransport::status(), ready);
  EXPECT_EQ(webtransport::current_presence_json(), webtransport::presence_json(ready));
  EXPECT_EQ(webtransport::current_guest_json("192.168.1.50"),
            webtransport::guest_json({"https://192.168.1.4:4433/tallowfen"}, ready));
  EXPECT_EQ(webtransport::current_guest_json("100.90.0.1")["urls"],
            nlohmann::json::array({"https://100.100.1.2:4433/tallowfen"}));
  // A client that reaches no IPv4 endpoint gets no WebTransport at all.
  webtransport::set_endpoints({{"public", "2001:db8::5", 1, 2}});
  EXPECT_TRUE(webtransport::current_guest_json("198.51.100.7").is_null());
  EXPECT_FALSE(webtransport::current_presence_json().is_null());

  webtransport::clear_run();
  EXPECT_FALSE(webtransport::status());
  EXPECT_EQ(webtransport::secret(), "");
  EXPECT_TRUE(webtransport::current_guest_json("192.168.1.50").is_null());
  EXPECT_TRUE(webtransport::current_presence_json().is_null());
  webtransport::set_endpoints({});
}

} // namespace
