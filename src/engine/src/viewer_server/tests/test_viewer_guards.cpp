// Who a viewer-server request stands for and whether it may come in, over every proxy rule;
// the header set and its policy; plain-text answers; bearer tokens. A tailnet tool stand-in on
// PATH publishes the viewer port through a funnel for the whole program, as on a host that
// runs one; the engine's own tests cover a host without it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "config/config.h"
#include "guest/link_secret.h"
#include "guest/webtransport.h"
#include "testing/log_capture.h"
#include "viewer_server/viewer_guards.h"

namespace {

namespace fs = std::filesystem;
using http_server::fields_t;

constexpr int viewer_port = 47991;

class funnel_tool_t : public ::testing::Environment {
public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tf-guards-tool-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const auto tool = dir_ / "tailscale";
    std::ofstream{tool} << "#!/bin/sh\ncat <<'EOF'\n"
                        << R"({"AllowFunnel":{"fen-desk.crane-lake.example:443":true},)"
                        << R"("Web":{"fen-desk.crane-lake.example:443":{"Handlers":{"/":)"
                        << R"({"Proxy":"https+insecure://127.0.0.1:)" << viewer_port
                        << "\"}}}}}\nEOF\n";
    fs::permissions(tool, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (dir_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    config::webrtc.webrtc_port = viewer_port;
  }
  void TearDown() override { fs::remove_all(dir_); }

private:
  fs::path dir_;
};

const auto* const funnel_tool = ::testing::AddGlobalTestEnvironment(new funnel_tool_t);

struct settings_t {
  std::string trusted_proxy = "auto";
  std::string allowed = "pc";
  std::string link_server_url;
};

settings_t allowing(std::string allowed) {
  settings_t s;
  s.allowed = std::move(allowed);
  return s;
}

settings_t with_link_server(std::string url) {
  settings_t s;
  s.link_server_url = std::move(url);
  return s;
}

void apply(const settings_t& s) {
  config::webrtc.webrtc_trusted_proxy = s.trusted_proxy;
  config::webrtc.webrtc_allowed = s.allowed;
  config::webrtc.link_server_url = s.link_server_url;
}

// The running link client's secret, which its forwarded requests carry.
const std::string link_secret(64, 'c');

class ViewerGuards : public ::testing::Test {
protected:
  void SetUp() override {
    apply({});
    link_client::publish_secret(link_secret);
  }
  void TearDown() override {
    apply({});
    webtransport::clear_run();
    link_client::publish_secret({});
  }
};

// The headers with the link client's secret beside them: a request it forwarded.
fields_t from_link(fields_t headers, const std::string& secret = link_secret) {
  headers.emplace_back("X-Tallowfen-Link-Secret", secret);
  return headers;
}

// The refusal lines of the guard go through the process's gate for lines that strangers
// cause: one per kind and address a while. True the first time the key comes.
bool first_refusal_of(const std::string& address) {
  static std::set<std::string> seen;
  return seen.insert(address).second;
}

http_server::request_t request_from(const std::string& peer, fields_t headers) {
  http_server::request_t request;
  request.method = "GET";
  request.path = "/view";
  request.remote = {peer, 50123};
  request.headers = std::move(headers);
  return request;
}

struct answer_t {
  std::optional<unsigned> status;
  std::string body;
  fields_t headers;
};

http_server::response_ptr response_into(answer_t& answer) {
  return std::make_shared<http_server::response_t>(
      [&answer](unsigned status, std::string body, fields_t headers) {
        answer.status = status;
        answer.body = std::move(body);
        answer.headers = std::move(headers);
      });
}

std::vector<std::string> values(const fields_t& headers, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key == name) {
      out.push_back(value);
    }
  }
  return out;
}

const std::string proxy_line =
    "WebRTC viewer: denied request from trusted proxy with missing or invalid client IP header";

// One table over every proxy rule: the address a request stands for and whether the network
// filter lets it in, with the 403 and the one log line of a refusal.
TEST_F(ViewerGuards, EveryRequestIsJudgedByTheClientItStandsFor) {
  const std::string link = "https://link.crane-lake.example";
  struct case_t {
    const char* name;
    std::string trusted_proxy; // webrtc_trusted_proxy
    std::string allowed;       // webrtc_allowed
    std::string link_server_url;
    std::string peer;
    fields_t headers;
    std::string address; // what client_address gives
    bool admitted;
  };
  const fields_t link_client = from_link({{"X-Tallowfen-Client-IP", "203.0.113.7"}});
  const fields_t claimed{{"X-Tallowfen-Client-IP", "203.0.113.7"}};
  const fields_t funnel_client{{"X-Forwarded-For", "198.51.100.1, 203.0.113.9"}};
  const std::vector<case_t> cases{
      // auto: detection.
      {"direct request without proxy headers",
       "auto",
       "lan",
       "",
       "192.168.1.20",
       {},
       "192.168.1.20",
       true},
      {"direct request refused by pc", "auto", "pc", "", "192.168.1.20", {}, "192.168.1.20", false},
      {"link client names its client", "auto", "lan", "", "127.0.0.1", link_client, "203.0.113.7",
       false},
      {"link client's client admitted by wan", "auto", "wan", "", "127.0.0.1", link_client,
       "203.0.113.7", true},
      {"the link header in other letter case", "auto", "wan", "", "127.0.0.1",
       from_link({{"x-tallowfen-client-ip", " 203.0.113.7 "}}), "203.0.113.7", true},
      {"link header with two addresses", "auto", "wan", "", "127.0.0.1",
       from_link({{"X-Tallowfen-Client-IP", "203.0.113.7, 198.51.100.2"}}), "", false},
      {"link header that is no address", "auto", "wan", "", "127.0.0.1",
       from_link({{"X-Tallowfen-Client-IP", "fen-desk"}}), "", false},
      {"link header with the unspecified address", "auto", "wan", "", "127.0.0.1",
       from_link({{"X-Tallowfen-Client-IP", "0.0.0.0"}}), "", false},
      {"link header from a peer that is not loopback", "auto", "lan", "", "192.168.1.20",
       link_client, "192.168.1.20", true},
      {"IPv4-mapped loopback peer with the link header", "auto", "lan", "", "::ffff:127.0.0.1",
       link_client, "203.0.113.7", false},
      {"IPv6 loopback peer names an IPv6 client", "auto", "wan", "", "::1",
       from_link({{"X-Tallowfen-Client-IP", "2001:db8::5"}}), "2001:db8::5", true},
      {"link client names an IPv4-mapped client", "auto", "lan", "", "127.0.0.1",
       from_link({{"X-Tallowfen-Client-IP", "::ffff:192.168.1.4"}}), "192.168.1.4", true},
      {"the link client's proxy headers without a client address", "auto", "wan", link, "127.0.0.1",
       from_link({{"X-Forwarded-Proto", "https"}, {"X-Forwarded-For", "203.0.113.9"}}), "", false},
      // Any local process could send the link client's header: without its secret, the
      // header names nobody, and the request is this computer's own.
      {"a local process naming an address", "auto", "lan", link, "127.0.0.1", claimed, "127.0.0.1",
       true},
      {"a local process naming an address, no link server", "auto", "pc", "", "127.0.0.1", claimed,
       "127.0.0.1", true},
      {"a local process with a wrong secret", "auto", "lan", link, "127.0.0.1",
       from_link(claimed, std::string(64, 'd')), "127.0.0.1", true},
      {"a local process with an empty secret while none runs", "auto", "lan", link, "127.0.0.1",
       from_link(claimed, ""), "127.0.0.1", true},
      {"the link client's secret from a peer that is not loopback", "auto", "lan", link,
       "192.168.1.20", link_client, "192.168.1.20", true},
      {"proxy headers from loopback without the secret are the funnel's",
       "auto",
       "wan",
       link,
       "127.0.0.1",
       {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9",
       true},
      {"forwarded-for from loopback while the funnel serves the port", "auto", "lan", "",
       "127.0.0.1", funnel_client, "203.0.113.9", false},
      {"funnel headers from another loopback address",
       "auto",
       "wan",
       "",
       "127.0.0.2",
       {{"X-Forwarded-Host", "fen-desk.crane-lake.example"}, {"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9",
       true},
      {"IPv4-mapped loopback peer through the funnel",
       "auto",
       "wan",
       "",
       "::ffff:127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9",
       true},
      {"funnel proxy header without forwarded-for",
       "auto",
       "wan",
       "",
       "127.0.0.1",
       {{"X-Forwarded-Prefix", "/x"}},
       "",
       false},
      {"forwarded-for from a peer that is not loopback",
       "auto",
       "lan",
       "",
       "192.168.1.20",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "192.168.1.20",
       true},
      {"forwarded-for from ::2, which is no loopback peer",
       "auto",
       "wan",
       "",
       "::2",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "::2",
       true},
      {"IPv4-mapped peer without proxy headers",
       "auto",
       "pc",
       "",
       "::ffff:192.168.1.20",
       {},
       "192.168.1.20",
       false},
      // Without a link server no link client runs: a funnel visitor who adds the link
      // client's header is judged by the funnel's own last forwarded-for entry.
      {"a funnel visitor claiming to be this computer",
       "auto",
       "pc",
       "",
       "127.0.0.1",
       {{"X-Tallowfen-Client-IP", "127.0.0.1"}, {"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9",
       false},
      {"a funnel visitor claiming a LAN address",
       "auto",
       "lan",
       "",
       "::ffff:127.0.0.1",
       {{"X-Tallowfen-Client-IP", "192.168.1.20"},
        {"X-Forwarded-Proto", "https"},
        {"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9",
       false},
      {"the link client's header stands", "auto", "lan", link, "127.0.0.1",
       from_link({{"X-Tallowfen-Client-IP", "192.168.1.20"}, {"X-Forwarded-For", "203.0.113.9"}}),
       "192.168.1.20", true},
      {"a funnel visitor's claim with a link server configured",
       "auto",
       "lan",
       link,
       "127.0.0.1",
       {{"X-Tallowfen-Client-IP", "192.168.1.20"}, {"X-Forwarded-For", "203.0.113.9"}},
       "203.0.113.9",
       false},
      {"an unknown proxy word detects like auto", "tunnel", "wan", "", "127.0.0.1", link_client,
       "203.0.113.7", true},
      // link.
      {"link: a peer that is not loopback is judged by itself", "link", "lan", "", "192.168.1.20",
       link_client, "192.168.1.20", true},
      {"link: loopback without the link header",
       "link",
       "wan",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "",
       false},
      {"link: loopback with the link header", "link", "wan", "", "127.0.0.1", link_client,
       "203.0.113.7", true},
      {"link: named, the header stands without the secret", "link", "wan", "", "127.0.0.1", claimed,
       "203.0.113.7", true},
      // funnel.
      {"funnel: the last forwarded-for entry",
       "funnel",
       "wan",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "198.51.100.1,  203.0.113.9 "}},
       "203.0.113.9",
       true},
      {"funnel: loopback without forwarded-for", "funnel", "wan", "", "127.0.0.1", {}, "", false},
      {"funnel: a last entry that is no address",
       "funnel",
       "wan",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9, unknown"}},
       "",
       false},
      {"funnel: the link header is not read", "funnel", "wan", "", "127.0.0.1", link_client, "",
       false},
      {"funnel: IPv4-mapped loopback", "funnel", "lan", "", "::ffff:127.0.0.1", funnel_client,
       "203.0.113.9", false},
      {"funnel: a peer that is not loopback",
       "funnel",
       "lan",
       "",
       "10.0.0.8",
       {{"X-Forwarded-For", "203.0.113.9"}},
       "10.0.0.8",
       true},
      // none.
      {"none: forwarded headers are ignored under pc",
       "none",
       "pc",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}, {"X-Tallowfen-Client-IP", "203.0.113.7"}},
       "127.0.0.1",
       true},
      {"none: loopback under lan", "none", "lan", link, "127.0.0.1", link_client, "127.0.0.1",
       true},
      {"none: loopback under wan", "none", "wan", "", "127.0.0.1", funnel_client, "127.0.0.1",
       true},
      {"none: an IPv4-mapped peer is normalised",
       "none",
       "lan",
       "",
       "::ffff:10.0.0.8",
       {},
       "10.0.0.8",
       true},
      {"a peer that is no address", "none", "wan", "", "not-an-address", {}, "", false},
  };
  for (const auto& c : cases) {
    settings_t settings;
    settings.trusted_proxy = c.trusted_proxy;
    settings.allowed = c.allowed;
    settings.link_server_url = c.link_server_url;
    apply(settings);
    const auto request = request_from(c.peer, c.headers);
    EXPECT_EQ(webrtc_viewer::client_address(request), c.address) << c.name;

    test::log_capture_t log;
    answer_t answer;
    EXPECT_EQ(webrtc_viewer::origin_allowed(response_into(answer), request), c.admitted) << c.name;
    log.stop();
    if (c.admitted) {
      EXPECT_FALSE(answer.status) << c.name;
      EXPECT_TRUE(log.messages().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(answer.status, 403u) << c.name;
    EXPECT_EQ(answer.body, "Forbidden") << c.name;
    EXPECT_EQ(values(answer.headers, "Content-Type"),
              std::vector<std::string>{"text/plain; charset=utf-8"})
        << c.name;
    EXPECT_EQ(values(answer.headers, "X-Content-Type-Options"), std::vector<std::string>{"nosniff"})
        << c.name;
    // Logged once for its address a while: at Warning for a proxy that named nobody, else at
    // Info with the address.
    const int lines = first_refusal_of(c.address) ? 1 : 0;
    EXPECT_EQ(log.messages().size(), static_cast<std::size_t>(lines)) << c.name;
    if (c.address.empty()) {
      EXPECT_EQ(log.count_exact(warning.severity, proxy_line), lines) << c.name;
    } else {
      EXPECT_EQ(log.count_exact(info.severity,
                                "WebRTC viewer [" + c.address + "]: denied by webrtc_allowed"),
                lines)
          << c.name;
    }
  }
}

// The server fetches the funnel address off its I/O threads exactly when the guard would ask.
TEST_F(ViewerGuards, FunnelDecidesOnlyLoopbackRequestsNoOtherRuleClaims) {
  const std::string link = "https://link.crane-lake.example";
  struct case_t {
    const char* name;
    std::string trusted_proxy;
    std::string link_server_url;
    std::string peer;
    fields_t headers;
    bool decides;
  };
  const std::vector<case_t> cases{
      {"forwarded-for from loopback",
       "auto",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       true},
      {"a proxy header from IPv4-mapped loopback",
       "auto",
       "",
       "::ffff:127.0.0.1",
       {{"X-Forwarded-Host", "fen-desk"}},
       true},
      {"the link client's header alone",
       "auto",
       "",
       "127.0.0.1",
       {{"X-Tallowfen-Client-IP", "203.0.113.7"}},
       false},
      {"the link client's header with forwarded-for, no link server",
       "auto",
       "",
       "127.0.0.1",
       {{"X-Tallowfen-Client-IP", "127.0.0.1"}, {"X-Forwarded-For", "203.0.113.9"}},
       true},
      {"the link client's header with its secret", "auto", link, "127.0.0.1",
       from_link({{"X-Tallowfen-Client-IP", "127.0.0.1"}, {"X-Forwarded-For", "203.0.113.9"}}),
       false},
      {"the link client's header without its secret",
       "auto",
       link,
       "127.0.0.1",
       {{"X-Tallowfen-Client-IP", "127.0.0.1"}, {"X-Forwarded-For", "203.0.113.9"}},
       true},
      {"the link client's proxy header with its secret", "auto", link, "127.0.0.1",
       from_link({{"X-Forwarded-Proto", "https"}}), false},
      {"a proxy header without the secret",
       "auto",
       link,
       "127.0.0.1",
       {{"X-Forwarded-Proto", "https"}},
       true},
      {"forwarded-for with a link server",
       "auto",
       link,
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       true},
      {"a peer that is not loopback",
       "auto",
       "",
       "192.168.1.20",
       {{"X-Forwarded-For", "203.0.113.9"}},
       false},
      {"no forwarding headers", "auto", "", "127.0.0.1", {}, false},
      {"a kind named in the configuration",
       "funnel",
       "",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.9"}},
       false},
  };
  for (const auto& c : cases) {
    settings_t settings;
    settings.trusted_proxy = c.trusted_proxy;
    settings.link_server_url = c.link_server_url;
    apply(settings);
    EXPECT_EQ(webrtc_viewer::funnel_decides(request_from(c.peer, c.headers)), c.decides) << c.name;
  }
}

TEST_F(ViewerGuards, NetworkFilterAndItsLogLines) {
  struct case_t {
    std::string allowed;
    std::string address;
    bool admitted;
  };
  const std::vector<case_t> cases{
      {"pc", "127.0.0.1", true},
      {"pc", "::1", true},
      {"pc", "192.168.1.20", false},
      {"pc", "203.0.113.7", false},
      {"lan", "127.0.0.1", true},
      {"lan", "192.168.1.20", true},
      {"lan", "10.0.0.8", true},
      {"lan", "203.0.113.7", false},
      {"wan", "203.0.113.7", true},
      {"wan", "192.168.1.20", true},
      {"wan", "127.0.0.1", true},
      {"anything", "192.168.1.20", false},
      {"", "127.0.0.1", true},
      {"", "192.168.1.20", false},
      {"pc", "", false},
      {"wan", "", false},
  };
  for (const auto& c : cases) {
    apply(allowing(c.allowed));
    test::log_capture_t log;
    const auto name = c.allowed + " / " + c.address;
    EXPECT_EQ(webrtc_viewer::address_allowed(c.address), c.admitted) << name;
    const auto filter_line = "WebRTC viewer [" + c.address + "]: denied by webrtc_allowed";
    if (c.admitted) {
      EXPECT_TRUE(log.messages().empty()) << name;
      continue;
    }
    const int lines = first_refusal_of(c.address) ? 1 : 0;
    if (c.address.empty()) {
      EXPECT_EQ(log.count_exact(warning.severity, proxy_line), lines) << name;
    } else {
      EXPECT_EQ(log.count_exact(info.severity, filter_line), lines) << name;
    }
    EXPECT_EQ(log.messages().size(), static_cast<std::size_t>(lines)) << name;
  }
}

TEST_F(ViewerGuards, SecurityHeadersAndPolicy) {
  const fields_t fixed{
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "cross-origin"},
      {"Permissions-Policy", "camera=(), microphone=(self), geolocation=(), usb=(), "
                             "hid=(self), gamepad=(self), fullscreen=(self)"},
  };
  const std::string head =
      "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; connect-src "
      "'self'";
  const std::string middle = "; img-src 'self' data:; media-src 'self' blob:; base-uri 'none'; "
                             "form-action 'none'; frame-ancestors ";
  struct case_t {
    const char* name;
    std::string link_server_url;
    std::uint16_t sidecar_port; // 0: no sidecar ready
    std::string content_type;
    std::string policy;
  };
  const std::vector<case_t> cases{
      {"neither sidecar nor link server", "", 0, "text/html; charset=utf-8",
       head + middle + "'self'"},
      {"sidecar ready and a link server", "https://Link.Crane-Lake.example:8443/app?x=1", 4433,
       "application/wasm",
       head + " https://*:4433" + middle + "'self' https://Link.Crane-Lake.example:8443"},
      {"a link server address without an origin", "link.crane-lake.example", 0, "",
       head + middle + "'self'"},
      {"sidecar only", "", 65535, "", head + " https://*:65535" + middle + "'self'"},
  };
  for (const auto& c : cases) {
    apply(with_link_server(c.link_server_url));
    if (c.sidecar_port) {
      webtransport::publish_ready({c.sidecar_port, std::string(64, 'a'), 1'900'000'000});
    } else {
      webtransport::clear_run();
    }
    const auto headers = webrtc_viewer::security_headers(c.content_type);
    fields_t expected;
    if (!c.content_type.empty()) {
      expected.emplace_back("Content-Type", c.content_type);
    }
    expected.emplace_back("Content-Security-Policy", c.policy);
    expected.insert(expected.end(), fixed.begin(), fixed.end());
    EXPECT_EQ(headers, expected) << c.name;
  }
}

TEST_F(ViewerGuards, PlainTextRepliesKeepExtraHeadersBesideTheirOwn) {
  answer_t answer;
  webrtc_viewer::reply(response_into(answer), 401, "Missing invite token.",
                       {{"WWW-Authenticate", "Bearer"}, {"Cache-Control", "private"}});
  ASSERT_EQ(answer.status, 401u);
  EXPECT_EQ(answer.body, "Missing invite token.");
  EXPECT_EQ(values(answer.headers, "WWW-Authenticate"), std::vector<std::string>{"Bearer"});
  EXPECT_EQ(values(answer.headers, "Cache-Control"),
            (std::vector<std::string>{"no-store", "private"}));
  EXPECT_EQ(values(answer.headers, "Content-Type"),
            std::vector<std::string>{"text/plain; charset=utf-8"});
  EXPECT_EQ(values(answer.headers, "Content-Security-Policy").size(), 1u);
}

TEST_F(ViewerGuards, BearerTokens) {
  struct case_t {
    std::string value;
    std::optional<std::string> token;
  };
  const std::vector<case_t> cases{
      {"  bearer   abc  ", "abc"},
      {"Bearer\tabc", "abc"},
      {"BEARER tft1.eyJ.sig", "tft1.eyJ.sig"},
      {"Bearer a b", "a b"},
      {"\r\nBearer x\r\n", "x"},
      {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt},
      {"Bearerabc", std::nullopt},
      {"Bearer\x01"
       "abc",
       std::nullopt},
      {"Basic YWxhZGRpbjpvcGVuc2VzYW1l", std::nullopt},
      {"Beare abc", std::nullopt},
      {"    ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webrtc_viewer::bearer_token(c.value), c.token) << "[" << c.value << "]";
  }
}

} // namespace
