#pragma once
// The rig of the viewer page cases, which run in the browser-room namespace: the engine on an
// X desktop with a sound server, enrolled with the suite's link server under the fake cloud's
// key, serving on every address of the room, and the page driven in a headless browser the way
// a friend uses it. A case's fixture derives from it, puts its own windows on the desktop and
// starts the engine:
//
//   if (const auto missing = cannot_run(); !missing.empty()) GTEST_SKIP() << missing;
//   ASSERT_NO_FATAL_FAILURE(start_desktop(1280, 720));
//   ASSERT_NO_FATAL_FAILURE(start_sound());
//   ASSERT_NO_FATAL_FAILURE(make_host("h-1"));
//   start_engine();

#include <gtest/gtest.h>
#include <net/if.h>

#include <filesystem>
#include <memory>
#include <string>

#include <child_process.h>
#include <cloud_service.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <link_server.h>
#include <nlohmann/json.hpp>
#include <pulse_session.h>
#include <viewer_page_host.h>
#include <x_session.h>

#include "linked_host.h"

namespace test {

class viewer_page_rig_t : public ::testing::Test {
protected:
  // Why the cases cannot run here (outside the room, or without the browser or node); empty
  // when they can.
  static std::string cannot_run() {
    if (if_nametoindex("tfroom0") == 0) {
      return "not in the browser-room namespace";
    }
    if (!std::filesystem::exists(TF_CHROMIUM_PATH) || !std::filesystem::exists(TF_NODE_PATH)) {
      return "chromium or node is missing";
    }
    return {};
  }

  // An X desktop of that size with no window manager, for the case's own windows.
  void start_desktop(int width, int height) {
    desktop = std::make_unique<tf::testsupport::x_session_t>(
        tf::testsupport::x_session_t::options_t{.width = width, .height = height, .window_manager = false});
    ASSERT_TRUE(desktop->ok()) << desktop->error();
  }

  // A sound server, the default one, its sink kept awake.
  void start_sound() {
    pulse = std::make_unique<tf::testsupport::pulse_session_t>();
    ASSERT_TRUE(pulse->ok()) << pulse->error();
    pulse->use_as_default();
    ASSERT_GT(pulse->keep_sink_awake(), 0);
  }

  // The link server, welcoming the host as `computer` with the fake cloud's key, and the
  // engine enrolled with it on the desktop, with its page's host; not started yet.
  void make_host(const std::string& computer) {
    keys = std::make_unique<fake_cloud_t>();
    link = std::make_unique<link_server_t>();
    const std::string code = "KMNPQ-RSTVW";
    link->set_script({{"enrollment_codes", {code}},
                      {"welcome", {{"host", computer}, {"cloud_key", keys->public_key()}}}});
    ASSERT_TRUE(link->start()) << link->output();
    host = std::make_unique<engine_host_t>(TF_ENGINE_PATH);
    const auto enrolled = link_through(*host, TF_ENGINE_PATH, *link, code);
    ASSERT_TRUE(enrolled.empty()) << enrolled << link->output();
    // The engine on every address of the room (its own namespace), as on a host in a home
    // network: the link client reaches it on loopback, the friend's browser by the room's.
    host->add_option("bind_address=0.0.0.0");
    host->set_display(desktop->display());
    page = std::make_unique<viewer_page_host_t>(*host);
  }

  // The engine started, online at the link server, the desktop app's lease held.
  void start_engine() {
    ASSERT_TRUE(host->start()) << host->output();
    ASSERT_TRUE(tf::testsupport::eventually([&] {
      return contains(host->output(), "Kestrove link: online at") &&
             contains(host->output(), "WebRTC browser viewer available at");
    })) << host->output();
    ASSERT_TRUE(host->hold_lease()) << host->output();
  }

  // The page, the engine and the link server gone, the desktop and its sound still there.
  void stop_host() {
    page.reset();
    if (host) {
      host->release_lease();
      host->stop();
    }
    host.reset();
    link.reset();
    keys.reset();
  }

  void TearDown() override {
    stop_host();
    pulse.reset();
    desktop.reset();
  }

  // The page driver in the browser, in the suite's browsers; size: the page's viewport.
  std::unique_ptr<child_process_t> start_driver(const std::string& browser, const nlohmann::json& steps,
                                                const std::string& name,
                                                const nlohmann::json& flags = nlohmann::json::array(),
                                                const std::string& size = "1280x800") {
#ifdef TF_FIREFOX_PATH
    const std::string firefox = TF_FIREFOX_PATH;
#else
    const std::string firefox;
#endif
    return page->start_driver({.browser = browser, .steps = steps, .name = name, .flags = flags,
                               .size = size, .chromium = TF_CHROMIUM_PATH, .firefox = firefox,
                               .node = TF_NODE_PATH});
  }

  std::string why(child_process_t& driver) const {
    return driver.output() + "\n--- engine ---\n" + host->output();
  }

  // The ticket the cloud gives the owner of `computer` to join its stream for `lifetime`
  // seconds, named `jti`.
  std::string owner_join_ticket(const std::string& computer, const std::string& jti,
                                int lifetime) const {
    const auto now = unix_seconds();
    return keys->ticket(guest_ticket_prefix,
                        nlohmann::json{{"v", 1},
                                       {"computer", computer},
                                       {"guest", {{"id", "00112233445566778899aabbccddeeff"}, {"name", "Olga"}}},
                                       {"owner", true},
                                       {"approval", "skip"},
                                       {"iat", now - 5},
                                       {"exp", now + lifetime},
                                       {"jti", jti}});
  }

  // The owner signed in to the cloud, and where it opens its computer's page there as the
  // cloud's web app opens it, with its join ticket (named `jti`); empty when the cloud took no
  // computer.
  std::string owner_page_at(fake_cloud_service_t& cloud, const std::string& computer,
                            const std::string& jti) const {
    const auto now = unix_seconds();
    const auto account = cloud.add_computer("Olga", computer, link->front_url(),
                                            keys->owner_ticket(computer, now - 5, now + 900));
    if (account.empty()) {
      return {};
    }
    return cloud.sign_in_url(account, "/c/" + computer + "/view#t=" + owner_join_ticket(computer, jti, 900));
  }

  std::unique_ptr<tf::testsupport::x_session_t> desktop;
  std::unique_ptr<tf::testsupport::pulse_session_t> pulse;
  std::unique_ptr<fake_cloud_t> keys;
  std::unique_ptr<link_server_t> link;
  std::unique_ptr<engine_host_t> host;
  std::unique_ptr<viewer_page_host_t> page;
};

} // namespace test
