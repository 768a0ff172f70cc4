#pragma once
// What the launch-to-stream tests share: a host serving /launch over HTTPS and RTSP on free
// ports, a paired player's certificate, an app that runs until it is ended, and HTTPS
// requests as the player sends them.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "config/config.h"
#include "core/crypto.h"
#include "reference_enet.h"
#include "core/globals.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "gamestream/nvhttp.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "gamestream/process.h"
#include "stream/rtsp.h"
#include "stream/tests/stream_test_support.h"

namespace stream_test {

inline std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

inline std::string header_value(const std::string& reply, const std::string& name) {
  std::smatch m;
  const std::regex re(name + ": ([^\r]*)\r\n");
  return std::regex_search(reply, m, re) ? m[1].str() : std::string{};
}

class launch_fixture_t : public nvtest::config_fixture_t {
protected:
  // Run after config_fixture_t::SetUp and the test's own settings: the host's certificate,
  // free ports, the HTTPS and RTSP services, the paired player and the app.
  void start_host(const crypto::creds_t& player) {
    const auto host = test::kept_creds("Kestrove Gamestream Host");
    nvtest::write_file(config::nvhttp.cert, host.x509);
    nvtest::write_file(config::nvhttp.pkey, host.pkey);
    base_ = free_base_port();
    ASSERT_NE(base_, 0);
    config::brindlow.port = base_;
    mail::man = std::make_shared<safe::mail_raw_t>();
    shutdown_ = mail::man->event<bool>(mail::shutdown);
    task_pool.start(1);
    service_ = std::thread{[] { nvhttp::start(); }};
    rtsp_ = std::thread{[] { rtsp_stream::start(); }};
    ASSERT_TRUE(wait_for([&] { return get("/serverinfo", false).first != CURLE_COULDNT_CONNECT; }));

    cert_file_ = path("deck.pem");
    key_file_ = path("deck.key");
    nvtest::write_file(cert_file_, player.x509);
    nvtest::write_file(key_file_, player.pkey);
    nvhttp::add_authorized_client("deck", player.x509, 0x3DF);

    // An app that runs until it is ended.
    const auto script = path("game.sh");
    nvtest::write_file(script, "trap 'exit 0' TERM\nwhile true; do sleep 0.1; done\n");
    proc::ctx_t game;
    game.name = "Game";
    game.id = "1234";
    game.cmd = "/bin/sh " + script;
    game.auto_detach = false;
    game.exit_timeout = 10s;
    proc::proc.update_apps_and_env(proc::proc_t{{{"PATH", "/usr/bin:/bin"}}, {game}});
  }

  // Everything start_host began, then config_fixture_t::TearDown; nothing when the host
  // never started.
  void stop_host() {
    if (!shutdown_) {
      return;
    }
    rtsp_stream::terminate_all_sessions();
    shutdown_->raise(true);
    service_.join();
    rtsp_.join();
    proc::proc.terminate();
    proc::proc.update_apps_and_env(proc::proc_t{{}, {}});
    launch_test::clear_pending();
    nvhttp::erase_all_clients();
    task_pool.stop();
    task_pool.join();
    config_fixture_t::TearDown();
  }

  // /launch, the RTSP handshake, both pings and the control connection, as a player runs them.
  // announce_extra: ANNOUNCE attributes of the test's own (control mode, encryption).
  std::unique_ptr<enet_reference::host_t> play(test::log_capture_t& logs,
                                               const std::string& announce_extra = {}) {
    const auto launch = get("/launch?rikey=00112233445566778899aabbccddeeff&rikeyid=1&appid=1234"
                            "&mode=1280x720x60&localAudioPlayMode=0&uniqueid=DECK");
    EXPECT_EQ(launch.first, CURLE_OK);
    EXPECT_NE(launch.second.find("<gamesession>1</gamesession>"), std::string::npos)
        << launch.second;

    const std::uint16_t port = static_cast<std::uint16_t>(base_ + 21);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(rtsp_request(port, request("OPTIONS", url, 1)), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    const auto video = rtsp_request(port, request("SETUP", url + "/streamid=video/0/0", 2));
    ping_payload_ = header_value(video, "X-BL-Ping-Payload");
    EXPECT_EQ(ping_payload_.size(), 16u) << video;
    const auto control = rtsp_request(port, request("SETUP", url + "/streamid=control/13/0", 3));
    const auto connect_data =
        static_cast<std::uint32_t>(std::stoul(header_value(control, "X-BL-Connect-Data")));
    EXPECT_EQ(rtsp_request(port, request("ANNOUNCE", url, 4, announce_body + announce_extra)),
              "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
    EXPECT_EQ(rtsp_request(port, request("PLAY", url, 5)), "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");

    auto client = enet_reference::host_t::create(false, 1, 0);
    EXPECT_TRUE(client);
    if (!client) {
      return client;
    }
    EXPECT_GE(client->connect(static_cast<std::uint16_t>(base_ + 10), 1, connect_data), 0);
    enet_reference::event_t event;
    EXPECT_TRUE(wait_for([&] {
      return client->service(event, 10) > 0 && event.kind == enet_reference::event_kind_e::connect;
    }));
    client->flush();

    // No pings: the media threads keep waiting for them, so the session stays up until the
    // end under test whatever the host's encoders can do (pings are covered elsewhere).
    EXPECT_TRUE(wait_for([&] { return logs.contains("CLIENT CONNECTED"); }));
    return client;
  }

  bool wait_disconnect(enet_reference::host_t& client) {
    enet_reference::event_t event;
    return wait_for([&] {
      return client.service(event, 10) > 0 &&
             event.kind == enet_reference::event_kind_e::disconnect;
    });
  }

  std::pair<CURLcode, std::string> get(const std::string& target, bool with_cert = true) {
    std::string body;
    CURL* curl = curl_easy_init();
    const auto url = "https://127.0.0.1:" + std::to_string(base_ - 5) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (with_cert) {
      curl_easy_setopt(curl, CURLOPT_SSLCERT, cert_file_.c_str());
      curl_easy_setopt(curl, CURLOPT_SSLKEY, key_file_.c_str());
    }
    const auto result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return {result, body};
  }

  std::uint16_t base_ = 0;
  std::string ping_payload_; // of the last play(), for a test that starts the media
  std::shared_ptr<safe::event_t<bool>> shutdown_;
  std::thread service_;
  std::thread rtsp_;
  std::string cert_file_;
  std::string key_file_;
};

} // namespace stream_test
