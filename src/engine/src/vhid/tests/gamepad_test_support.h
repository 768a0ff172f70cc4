#pragma once
// A private broker folder with a fake broker in it, and the client pointed at it with short
// time limits.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ovk/macos/gamepad_broker_client.h"
#include "fake_gamepad_broker.h"

namespace test {

class broker_fixture_t : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tf-broker-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    ::chmod(folder.c_str(), 0755);
    socket_path = folder + "/broker.sock";
    previous_ = ovk::detail::macos_broker::settings();
    ovk::detail::macos_broker::Settings s;
    s.socket_path = socket_path;
    s.send_timeout = std::chrono::seconds{5};
    s.create_timeout = std::chrono::seconds{5};
    s.report_timeout = std::chrono::seconds{10};
    ovk::detail::macos_broker::set_settings(s);
  }

  void TearDown() override {
    broker.reset();
    ovk::detail::macos_broker::set_settings(previous_);
    std::filesystem::remove_all(folder);
  }

  void start_broker(uid_t peer_uid = 0) {
    broker = std::make_unique<fake_gamepad_broker_t>(socket_path, peer_uid);
  }

  void set_report_timeout(std::chrono::milliseconds timeout) {
    auto s = ovk::detail::macos_broker::settings();
    s.report_timeout = timeout;
    ovk::detail::macos_broker::set_settings(s);
  }

  std::string folder;
  std::string socket_path;
  std::unique_ptr<fake_gamepad_broker_t> broker;

private:
  ovk::detail::macos_broker::Settings previous_;
};

} // namespace test
