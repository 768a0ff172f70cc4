#pragma once
// What the classic player's session does before a stream, against our engine: pair (the
// engine's state file), ask /serverinfo and /applist and launch over HTTPS with curl and the
// client certificate, fill the records from the replies and declare the engine; then
// QbStartConnection runs the stages.

#include <gtest/gtest.h>

#include <string>

#include "engine_host.h"
#include "protocol/qb_protocol.h"

namespace engine_test {

struct launch_t {
  int width = 1280;
  int height = 720;
  int fps = 30;
  int bitrate = 5000; // kbps
  int packetSize = 1392;
  int videoFormats = VIDEO_FORMAT_H264;
  int encryption = 0; // ENCFLG_*
};

// Runs a shell command and returns what it printed.
std::string run(const std::string& command);
std::string first_match(const std::string& text, const std::string& pattern);

// Media tests ask the engine for its software encoders (add_option("encoder=software")): the
// hardware stand-ins give up on frames that a loaded machine encodes too slowly.
struct driver_t {
  explicit driver_t(const std::string& engine) : host{engine} {}

  test::engine_host_t host;
  std::string appVersion;
  std::string sessionUrl;
  int codecSupport = 0;
  uint32_t hostCaps = 0;
  SERVER_INFORMATION info{};
  STREAM_CONFIGURATION config{};

  std::string get(const std::string& target);
  // Starts the engine (unless running) with the app's lease, reads the host and launches.
  ::testing::AssertionResult launch(const launch_t& launch = {});
  // The stages, with the recording connection callbacks of conn_test.
  int start(PVIDEO_CALLBACKS video = nullptr, PAUDIO_CALLBACKS audio = nullptr);
};

} // namespace engine_test
