// The stream tools' clip calls against our engine's HTTPS clip routes: every status is a
// reply with its body; a call that never reached the host is its error text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_host.h"
#include "live_clips.h"

using kestrove_player::live::ClipHttps;

namespace {

std::shared_ptr<gs_http::HttpClient> client(const test::engine_host_t& host, const std::string& pinned_pem) {
  gs_http::ClientIdentity identity{test::read_text(host.client_cert()), test::read_text(host.client_key()),
                                   "0123456789ABCDEF"};
  gs_http::HostAddress address{"127.0.0.1", static_cast<std::uint16_t>(host.http_port()),
                               static_cast<std::uint16_t>(host.https_port())};
  auto made = gs_http::HttpClient::create(identity, address, pinned_pem);
  if (!made) return nullptr;
  return std::make_shared<gs_http::HttpClient>(std::move(*made));
}

} // namespace

TEST(LiveClips, CallsReachTheEnginesClipRoutes) {
  test::engine_host_t host(TF_ENGINE_PATH);
  host.pair_client("player");
  ASSERT_TRUE(host.start()) << host.output();
  auto http = client(host, host.server_cert_pem());
  ASSERT_TRUE(http);
  ClipHttps clips(http);
  const std::string id = "0123456789abcdef0123456789abcdef";

  struct Case {
    const char* method;
    std::string path, body;
    std::uint16_t status;
    const char* error;
  };
  const Case cases[] = {
      {"GET", "/tallowfen/clips/" + id + ".mp4", "", 404, "No such clip"},
      {"POST", "/tallowfen/clips/" + id + "/trim", R"({"start_ms":"soon","end_ms":5})", 400,
       "start_ms and end_ms must be integers, title a string"},
      {"DELETE", "/tallowfen/clips/" + id, "", 404, "No such clip"},
  };
  for (const auto& c : cases) {
    const auto reply = clips.call(c.method, c.path, c.body);
    ASSERT_TRUE(reply.ok) << c.method << " " << c.path << ": " << reply.text;
    EXPECT_EQ(reply.status, c.status) << c.path;
    const auto body = nlohmann::json::parse(reply.text, nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.text;
    EXPECT_EQ(body.value("error", ""), c.error) << reply.text;
  }

  // Nothing is sent for a path that would change the request line.
  const auto split = clips.call("GET", "/tallowfen/clips/a b", "");
  EXPECT_FALSE(split.ok);
  EXPECT_FALSE(split.text.empty());

  // A host whose certificate is not the pinned one is never asked.
  auto other = client(host, test::read_text(host.client_cert()));
  ASSERT_TRUE(other);
  const auto refused = ClipHttps(other).call("GET", "/tallowfen/clips/" + id + ".mp4", "");
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.text.empty());
}
