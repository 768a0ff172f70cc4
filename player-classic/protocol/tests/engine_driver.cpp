#include "engine_driver.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "connection_fixture.h"

namespace engine_test {

namespace {

std::string hex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

} // namespace

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  return out;
}

std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex{pattern}) ? m[1].str() : std::string{};
}

std::string driver_t::get(const std::string& target) {
  return run("curl -sk --max-time 120 --cert " + host.client_cert().string() + " --key " +
             host.client_key().string() + " 'https://127.0.0.1:" +
             std::to_string(host.https_port()) + target + "' 2>&1");
}

::testing::AssertionResult driver_t::launch(const launch_t& launch) {
  if (host.process() == nullptr) {
    host.pair_client("classic");
    if (!host.start()) {
      return ::testing::AssertionFailure() << "engine did not start\n" << host.output();
    }
    if (!host.hold_lease()) {
      return ::testing::AssertionFailure() << "no lease\n" << host.output();
    }
  }
  const auto serverinfo = get("/serverinfo?uniqueid=0123456789ABCDEF");
  appVersion = first_match(serverinfo, "<appversion>([^<]+)</appversion>");
  codecSupport = std::atoi(first_match(serverinfo, "<ServerCodecModeSupport>([0-9]+)<").c_str());
  hostCaps = static_cast<uint32_t>(
      std::stoul(first_match(serverinfo, "<TallowfenCaps>([0-9a-f]+)<") + "0", nullptr, 16) >> 4);
  if (appVersion.empty() || codecSupport == 0) {
    return ::testing::AssertionFailure() << serverinfo;
  }
  const auto apps = get("/applist");
  const auto appId = first_match(apps, "<ID>([0-9]+)</ID>");

  // The engine, with its capability list; the player's own word and a view and goal.
  QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, hostCaps);
  QbSetTallowfenCapabilities(TF_CAP_KNOWN);
  QbSetTallowfenInitialViewMode(TF_VIEW_FILL);
  QbSetTallowfenGoal(TF_GOAL_BALANCED);

  QbInitializeStreamConfiguration(&config);
  config.width = launch.width;
  config.height = launch.height;
  config.fps = launch.fps;
  config.bitrate = launch.bitrate;
  config.packetSize = launch.packetSize;
  config.remoteMode = STREAM_CFG_LOCAL;
  config.audioConfiguration = AUDIO_CONFIGURATION_STEREO;
  config.supportedVideoFormats = launch.videoFormats;
  config.encryptionFlags = launch.encryption;
  for (int i = 0; i < 16; ++i) {
    config.remoteInputAesKey[i] = static_cast<uint8_t>(0x10 + i * 7);
  }
  const uint32_t keyId = 0x01020304;
  for (int i = 0; i < 4; ++i) {
    config.remoteInputAesIv[i] = static_cast<uint8_t>(keyId >> (24 - 8 * i));
  }

  const auto mode = std::to_string(launch.width) + "x" + std::to_string(launch.height) + "x" +
                    std::to_string(launch.fps);
  const auto reply = get("/launch?uniqueid=0123456789ABCDEF&rikey=" +
                         hex(config.remoteInputAesKey, 16) + "&rikeyid=" + std::to_string(keyId) +
                         "&appid=" + appId + "&mode=" + mode + "&localAudioPlayMode=0" +
                         QbGetLaunchUrlQueryParameters());
  sessionUrl = first_match(reply, "<sessionUrl0>([^<]+)</sessionUrl0>");
  if (sessionUrl.empty()) {
    return ::testing::AssertionFailure() << reply << host.output();
  }
  QbInitializeServerInformation(&info);
  info.address = "127.0.0.1";
  info.appVersion = appVersion.c_str();
  info.gfeVersion = "";
  info.rtspSessionUrl = sessionUrl.c_str();
  info.serverCodecModeSupport = codecSupport;
  return ::testing::AssertionSuccess();
}

int driver_t::start(PVIDEO_CALLBACKS video, PAUDIO_CALLBACKS audio) {
  CONNECTION_CALLBACKS cl = conn_test::callbacks();
  return QbStartConnection(&info, &config, &cl, video, audio, nullptr, 0, nullptr, 0);
}

} // namespace engine_test
