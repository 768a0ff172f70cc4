// ICE server URLs, the validated STUN and TURN settings with their warnings, TURN REST
// credentials and the ICE server list a browser gets.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/webrtc_transport_ice.h"

namespace webrtc_transport_ice_test {

using namespace webrtc_transport;

std::chrono::system_clock::time_point unix_time(long long seconds) {
  return std::chrono::system_clock::time_point{std::chrono::seconds{seconds}};
}

TEST(IceUrl, ParsingAndWritingBack) {
  struct case_t {
    const char* text;
    std::optional<ice_server_t> want;
    const char* written; // url() of the parsed server
  };
  const case_t cases[] = {
      {"stun:host", ice_server_t{false, false, "host", 3478, false}, "stun:host:3478"},
      {"stuns:host", ice_server_t{false, true, "host", 5349, false}, "stuns:host:5349"},
      {"turns:host", ice_server_t{true, true, "host", 5349, false},
       "turns:host:5349?transport=udp"},
      {"turn:host", ice_server_t{true, false, "host", 3478, false},
       "turn:host:3478?transport=udp"},
      {"  stun:stun.example-a.test:19302\t", ice_server_t{false, false, "stun.example-a.test", 19302, false},
       "stun:stun.example-a.test:19302"},
      {"stun:host:1", ice_server_t{false, false, "host", 1, false}, "stun:host:1"},
      {"stun:host:65535", ice_server_t{false, false, "host", 65535, false}, "stun:host:65535"},
      {"turn:host?transport=tcp", ice_server_t{true, false, "host", 3478, true},
       "turn:host:3478?transport=tcp"},
      {"turn:host:3479?transport=udp", ice_server_t{true, false, "host", 3479, false},
       "turn:host:3479?transport=udp"},
      {"turn:[2001:db8::1]:3478", ice_server_t{true, false, "2001:db8::1", 3478, false},
       "turn:[2001:db8::1]:3478?transport=udp"},
      {"stun:[::1]", ice_server_t{false, false, "::1", 3478, false}, "stun:[::1]:3478"},
      {"stun:10.0.0.1:3478", ice_server_t{false, false, "10.0.0.1", 3478, false},
       "stun:10.0.0.1:3478"},
      {"stun:host:0", std::nullopt, ""},
      {"stun:host:65536", std::nullopt, ""},
      {"stun:host:", std::nullopt, ""},
      {"stun:host:+1", std::nullopt, ""},
      {"stun:host:12a", std::nullopt, ""},
      {"stun:host?transport=udp", std::nullopt, ""},
      {"turn:host:3478?transport=tls", std::nullopt, ""},
      {"turn:host?transport=TCP", std::nullopt, ""},
      {"turn:2001:db8::1", std::nullopt, ""},
      {"turn:[2001:db8::1", std::nullopt, ""},
      {"turn:[not-v6]:3478", std::nullopt, ""},
      {"turn:[::1]x", std::nullopt, ""},
      {"stun:user@host", std::nullopt, ""},
      {"stun:host/path", std::nullopt, ""},
      {"stun:ho st", std::nullopt, ""},
      {"stun:ho_st", std::nullopt, ""},
      {"stun:", std::nullopt, ""},
      {"stun:  ", std::nullopt, ""},
      {"STUN:host", std::nullopt, ""},
      {"http:host", std::nullopt, ""},
      {"stu", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"turn::3478", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_ice_url(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
      EXPECT_EQ(got->url(), c.written);
      // The normal form parses back to the same server.
      EXPECT_EQ(parse_ice_url(got->url()), got);
    }
  }
}

TEST(IceConfig, SettingsAndTheirWarnings) {
  struct case_t {
    const char* name;
    const char* stun;
    const char* turn_url;
    const char* user;
    const char* credential;
    const char* secret;
    std::vector<std::string> stun_urls;
    std::optional<std::string> turn;
    std::vector<std::string> warnings;
  };
  const case_t cases[] = {
      {"pieces with spaces and an empty one", " stun:a , ,stun:b:19302 ", "", "", "", "",
       {"stun:a:3478", "stun:b:19302"}, std::nullopt, {}},
      {"a TURN url among the STUN servers", "stun:a,turn:relay.test", "", "", "", "",
       {"stun:a:3478"}, std::nullopt,
       {"webrtc_stun_servers: ignoring 'turn:relay.test' (expected stun:host[:port])"}},
      {"bad STUN pieces in order", "stun:a:0, nonsense ,stuns:b", "", "", "", "",
       {"stuns:b:5349"}, std::nullopt,
       {"webrtc_stun_servers: ignoring 'stun:a:0' (expected stun:host[:port])",
        "webrtc_stun_servers: ignoring 'nonsense' (expected stun:host[:port])"}},
      {"TURN with a secret", "", " turn:relay.test ", "", "", "s", {}, "turn:relay.test:3478?transport=udp", {}},
      {"TURN with a static pair", "", "turns:relay.test?transport=tcp", "u", "p", "", {},
       "turns:relay.test:5349?transport=tcp", {}},
      {"credentials kept as written", "", "turn:relay.test", " u ", " p ", "", {},
       "turn:relay.test:3478?transport=udp", {}},
      {"TURN without credentials", "", "turn:relay.test", "u", "", "", {}, std::nullopt,
       {"webrtc_turn_url: ignored, set webrtc_turn_secret or both webrtc_turn_username and "
        "webrtc_turn_credential"}},
      {"a STUN url as TURN", "", " stun:relay.test ", "u", "p", "", {}, std::nullopt,
       {"webrtc_turn_url: ignoring 'stun:relay.test' (expected "
        "turn:host[:port][?transport=udp|tcp])"}},
      {"a TURN url that does not parse", "stun:a b", "turn:relay.test:99999", "", "", "s", {},
       std::nullopt,
       {"webrtc_stun_servers: ignoring 'stun:a b' (expected stun:host[:port])",
        "webrtc_turn_url: ignoring 'turn:relay.test:99999' (expected "
        "turn:host[:port][?transport=udp|tcp])"}},
      {"nothing set", "", "  ", "", "", "", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = make_ice_config(c.stun, c.turn_url, c.user, c.credential, c.secret);
    std::vector<std::string> urls;
    for (const auto& s : config.stun_servers) {
      urls.push_back(s.url());
    }
    EXPECT_EQ(urls, c.stun_urls);
    ASSERT_EQ(config.turn_server.has_value(), c.turn.has_value());
    if (c.turn) {
      EXPECT_EQ(config.turn_server->url(), *c.turn);
      EXPECT_EQ(config.turn_username, c.user);
      EXPECT_EQ(config.turn_credential, c.credential);
      EXPECT_EQ(config.turn_secret, c.secret);
    }
    EXPECT_EQ(config.warnings, c.warnings);
  }
}

TEST(IceConfig, TheDefaultStunSettingParsesWithoutWarnings) {
  const auto config = make_ice_config(
      "stun:stun1.kestrove.invalid:3478,stun:stun2.kestrove.invalid:3478", "", "", "", "");
  EXPECT_EQ(config.stun_servers.size(), 2u);
  EXPECT_TRUE(config.warnings.empty());
}

TEST(TurnCredentials, RestUserAndCredential) {
  // base64(HMAC-SHA1("s3cret", "44200:g1")), computed with another HMAC implementation.
  const auto [user, credential] = turn_rest_credentials("s3cret", "g1", unix_time(44200));
  EXPECT_EQ(user, "44200:g1");
  EXPECT_EQ(credential, "1vGQ1iYcQj8qGFuhMZd1khXSdCk=");

  auto config = make_ice_config("", "turn:relay.test", "", "", "s3cret");
  const auto at_1000 = turn_credentials(config, "g1", unix_time(1000));
  EXPECT_EQ(at_1000.first, "44200:g1");
  EXPECT_EQ(at_1000.second, credential);
  // Recomputed from the secret on every call.
  config.turn_secret = "other";
  EXPECT_NE(turn_credentials(config, "g1", unix_time(1000)).second, credential);

  const auto fixed = make_ice_config("", "turn:relay.test", "alice", "pw", "");
  EXPECT_EQ(turn_credentials(fixed, "g1", unix_time(1000)),
            (std::pair<std::string, std::string>{"alice", "pw"}));
}

TEST(BrowserIceServers, Lists) {
  const auto now = unix_time(1000);
  EXPECT_EQ(browser_ice_servers(make_ice_config("", "", "", "", ""), "g1", now),
            nlohmann::json::array());

  const auto both =
      make_ice_config("stun:a,stun:[::1]:3479", "turn:relay.test?transport=tcp", "", "", "s3cret");
  EXPECT_EQ(browser_ice_servers(both, "g1", now),
            nlohmann::json::parse(R"([
              {"urls": ["stun:a:3478", "stun:[::1]:3479"]},
              {"urls": ["turn:relay.test:3478?transport=tcp"], "username": "44200:g1",
               "credential": "1vGQ1iYcQj8qGFuhMZd1khXSdCk="}])"));

  const auto turn_only = make_ice_config("", "turn:relay.test", "alice", "pw", "");
  EXPECT_EQ(browser_ice_servers(turn_only, "g1", now),
            nlohmann::json::parse(R"([{"urls": ["turn:relay.test:3478?transport=udp"],
                                        "username": "alice", "credential": "pw"}])"));
}

} // namespace webrtc_transport_ice_test
