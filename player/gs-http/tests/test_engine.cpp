// The host client against our engine: its binary on free loopback ports with a private home
// and a paired client written before start (the player never pairs).
#include <gtest/gtest.h>

#include <iostream>

#include <openssl/rand.h>

#include "certs.h"
#include "engine_host.h"
#include "gs_http/client.h"

using namespace std::chrono_literals;
using namespace gs_http;

namespace {

ClientIdentity identity_of(const test::engine_host_t& host) {
  return {test::read_text(host.client_cert()), test::read_text(host.client_key()),
          "0123456789ABCDEF"};
}

HttpClient make_client(ClientIdentity identity, const test::engine_host_t& host,
                       std::uint16_t https_port, std::optional<std::string> pin) {
  std::optional<std::string_view> pinned;
  if (pin) {
    pinned = *pin;
  }
  auto client = HttpClient::create(
      std::move(identity),
      {"127.0.0.1", static_cast<std::uint16_t>(host.http_port()), https_port}, pinned);
  EXPECT_TRUE(client) << client.error();
  return std::move(client).value();
}

// One engine, started again on other ports when the first start fails: the ports are picked
// free, but other programs on the machine may take one before the engine binds it.
struct engine_t {
  engine_t() {
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      if (engine) {
        std::cerr << "The engine did not start; once more on other ports:\n"
                  << engine->output() << "\n";
      }
      engine.emplace(TF_ENGINE_PATH);
      engine->pair_client("player");
      // A launch that no RTSP handshake takes up expires quickly, so a resume can follow it.
      engine->add_option("ping_timeout=1500");
      started = engine->start();
    }
  }
  std::optional<test::engine_host_t> engine;
  bool started = false;
};

} // namespace

TEST(EngineHost, APairedPlayerFindsTheHostListsLaunchesResumesAndCancels) {
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();

  // Plain server information: no pin, so HTTP only.
  auto plain = make_client(identity_of(host), host, 0, std::nullopt);
  auto info = plain.server_info(false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->host_name.empty());
  EXPECT_NE(info->host_name, "UNKNOWN");
  EXPECT_FALSE(info->unique_id.empty());
  EXPECT_FALSE(info->mac);           // withheld as zeros over HTTP
  EXPECT_FALSE(info->local_address); // 127.0.0.1 for a loopback client
  EXPECT_FALSE(info->external_address);
  EXPECT_EQ(info->https_port, host.https_port());
  EXPECT_EQ(info->external_port, host.http_port());
  EXPECT_EQ(info->state, "BRINDLOW_SERVER_FREE");
  EXPECT_FALSE(info->gamestream_server);
  EXPECT_FALSE(info->paired);
  EXPECT_EQ(info->current_game, 0);
  EXPECT_EQ(info->app_version, "7.1.431.-1"); // an extended host
  EXPECT_FALSE(info->gfe_version.empty());
  EXPECT_EQ(info->gpu_type, "");              // the engine sends none
  EXPECT_TRUE(info->display_modes.empty());   // nor display modes
  EXPECT_NE(info->server_codec_mode_support & 0x1, 0);
  ASSERT_TRUE(info->tallowfen_caps);
  EXPECT_EQ(*info->tallowfen_caps & 0x651u, 0x651u);
  EXPECT_TRUE(info->tallowfen_host);
  EXPECT_FALSE(info->tallowfen_budget_path); // HTTPS replies only
  EXPECT_FALSE(info->tallowfen_goal);
  EXPECT_EQ(plain.address().https_port, host.https_port());

  // With the engine's certificate pinned: the HTTPS port is learnt, then asked over HTTPS.
  auto client = make_client(identity_of(host), host, 0, host.server_cert_pem());
  info = client.server_info(false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->paired);
  EXPECT_EQ(client.address().https_port, host.https_port());
  EXPECT_EQ(info->tallowfen_budget_path, "lan");
  ASSERT_TRUE(info->tallowfen_goal);
  EXPECT_TRUE(*info->tallowfen_goal == "performance" || *info->tallowfen_goal == "balanced" ||
              *info->tallowfen_goal == "quality")
      << *info->tallowfen_goal;
  EXPECT_GE(info->tallowfen_budget_max_kbps, 0);

  auto apps = client.app_list();
  ASSERT_TRUE(apps) << apps.error();
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ(apps->front().title, "Desktop");
  EXPECT_NE(apps->front().id, 0);
  EXPECT_FALSE(apps->front().app_collector_game); // absent means false
  const auto app_id = apps->front().id;

  // The engine streams only while the desktop app holds its lease.
  ASSERT_TRUE(host.hold_lease()) << host.output();
  LaunchParams params;
  params.app_id = app_id;
  params.width = 1280;
  params.height = 720;
  params.fps = 30;
  params.video_formats = 0x0001;
  params.audio_configuration = 0x302CA;
  params.sops = true;
  ASSERT_EQ(RAND_bytes(params.remote_input_key.data(), 16), 1);
  ASSERT_EQ(RAND_bytes(params.remote_input_key_id.data(), 16), 1);
  params.extension_query = "&corever=1&tfview=fit&tfcaps=651&tfgoal=balanced";
  const auto rtsp_suffix = ":" + std::to_string(host.rtsp_port());

  auto url = client.launch(params);
  ASSERT_TRUE(url) << url.error() << host.output();
  ASSERT_TRUE(url->has_value());
  EXPECT_TRUE(url->value().starts_with("rtspenc://")) << url->value();
  EXPECT_TRUE(url->value().ends_with(rtsp_suffix)) << url->value();

  info = client.server_info(true);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->current_game, app_id);
  EXPECT_EQ(info->state, "BRINDLOW_SERVER_BUSY");

  ASSERT_TRUE(host.process()->wait_for_output("Event timeout:", 30s)) << host.output();
  url = client.resume(params);
  ASSERT_TRUE(url) << url.error() << host.output();
  ASSERT_TRUE(url->has_value());
  EXPECT_TRUE(url->value().starts_with("rtspenc://")) << url->value();

  // A clip this player never took: a reply with the engine's status, not an error.
  auto clip = client.tallowfen("DELETE", "/tallowfen/clips/0123456789abcdef0123456789abcdef",
                               std::nullopt, 120000);
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->status, 404);

  auto cancelled = client.cancel();
  ASSERT_TRUE(cancelled) << cancelled.error() << host.output();
  info = client.server_info(false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->current_game, 0);
  host.release_lease();
}

TEST(EngineHost, UnpairedPlayersAndForeignCertificatesAreNotPaired) {
  engine_t engine;
  auto& host = *engine.engine;
  ASSERT_TRUE(engine.started) << host.output();
  test::temp_dir_t dir;
  const auto stranger = test::make_certificate(dir.path(), "stranger", true);
  const auto https = static_cast<std::uint16_t>(host.https_port());

  // A certificate the engine does not trust: it answers 401 before reading the request. The
  // server information then comes over plain HTTP, not paired; other calls report the 401.
  auto unpaired = make_client(stranger.identity(), host, https, host.server_cert_pem());
  auto info = unpaired.server_info(false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->paired);
  EXPECT_FALSE(info->tallowfen_budget_path); // it was the HTTP reply
  for (int i = 0; i < 3; ++i) { // the reply is there whatever happens to the request
    auto apps = unpaired.app_list();
    ASSERT_FALSE(apps);
    EXPECT_TRUE(apps.error().is_status(401)) << apps.error();
  }

  // The paired identity, but a host certificate other than the pinned one.
  auto foreign = make_client(identity_of(host), host, https, stranger.cert_pem());
  info = foreign.server_info(false);
  ASSERT_TRUE(info) << info.error();
  EXPECT_FALSE(info->paired);
  auto apps = foreign.app_list();
  ASSERT_FALSE(apps);
  EXPECT_EQ(apps.error().text(), "Server certificate mismatch (401)");
  EXPECT_TRUE(apps.error().is_status(401));
}
