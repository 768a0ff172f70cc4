#include "connection_fixture.h"

#include <cstring>
#include <thread>

#include "log_capture.h"

namespace conn_test {

const stub::bytes_t key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

namespace {

void on_starting(int stage) {
  recorder_t::get().add("starting " + std::to_string(stage));
}
void on_complete(int stage) {
  recorder_t::get().add("complete " + std::to_string(stage));
}
void on_failed(int stage, int error) {
  recorder_t::get().add("failed " + std::to_string(stage) + " " + std::to_string(error));
}
void on_started() {
  recorder_t::get().add("started");
}
void on_terminated(int error) {
  recorder_t::get().add("terminated " + std::to_string(error));
}
void on_rumble(unsigned short controller, unsigned short low, unsigned short high) {
  recorder_t::get().add("rumble " + std::to_string(controller) + " " + std::to_string(low) + " " +
                        std::to_string(high));
}
void on_status(int status) {
  recorder_t::get().add("status " + std::to_string(status));
}
void on_hdr(bool enabled) {
  recorder_t::get().add(std::string("hdr ") + (enabled ? "1" : "0"));
}
void on_motion(uint16_t controller, uint8_t type, uint16_t rate) {
  recorder_t::get().add("motion " + std::to_string(controller) + " " + std::to_string(type) + " " +
                        std::to_string(rate));
  while (recorder_t::get().hold_motion) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
void on_led(uint16_t controller, uint8_t r, uint8_t g, uint8_t b) {
  recorder_t::get().add("led " + std::to_string(controller) + " " + std::to_string(r) + " " +
                        std::to_string(g) + " " + std::to_string(b));
}

} // namespace

recorder_t& recorder_t::get() {
  static recorder_t recorder;
  return recorder;
}

void recorder_t::reset() {
  std::lock_guard lock{mutex_};
  events_.clear();
  hold_motion = false;
}

void recorder_t::add(std::string event) {
  std::lock_guard lock{mutex_};
  events_.push_back(std::move(event));
  cv_.notify_all();
}

std::vector<std::string> recorder_t::events() const {
  std::lock_guard lock{mutex_};
  return events_;
}

int recorder_t::count_prefix(const std::string& prefix) const {
  std::lock_guard lock{mutex_};
  int n = 0;
  for (const auto& e : events_) {
    n += e.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return n;
}

bool recorder_t::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock lock{mutex_};
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_) {
      if (e.rfind(prefix, 0) == 0) {
        return true;
      }
    }
    return false;
  });
}

CONNECTION_CALLBACKS callbacks() {
  CONNECTION_CALLBACKS cl;
  QbInitializeConnectionCallbacks(&cl);
  cl.stageStarting = on_starting;
  cl.stageComplete = on_complete;
  cl.stageFailed = on_failed;
  cl.connectionStarted = on_started;
  cl.connectionTerminated = on_terminated;
  cl.logMessage = test_log::capture;
  cl.rumble = on_rumble;
  cl.connectionStatusUpdate = on_status;
  cl.setHdrMode = on_hdr;
  cl.setMotionEventState = on_motion;
  cl.setControllerLED = on_led;
  return cl;
}

connection_t::connection_t(std::string address_, std::string version_, std::string url_)
    : address{std::move(address_)}, version{std::move(version_)}, url{std::move(url_)} {
  QbInitializeServerInformation(&info);
  info.address = address.c_str();
  info.appVersion = version.c_str();
  info.rtspSessionUrl = url.empty() ? nullptr : url.c_str();
  info.serverCodecModeSupport = 0x1;
  QbInitializeStreamConfiguration(&config);
  config.width = 1280;
  config.height = 720;
  config.fps = 60;
  config.bitrate = 20000;
  config.packetSize = 1392;
  config.remoteMode = STREAM_CFG_AUTO;
  config.audioConfiguration = AUDIO_CONFIGURATION_STEREO;
  config.supportedVideoFormats = VIDEO_FORMAT_H264;
  std::memcpy(config.remoteInputAesKey, key.data(), 16);
}

int connection_t::start(PCONNECTION_CALLBACKS cl) {
  CONNECTION_CALLBACKS own = callbacks();
  return QbStartConnection(&info, &config, cl != nullptr ? cl : &own, nullptr, nullptr, nullptr, 0,
                           nullptr, 0);
}

} // namespace conn_test
