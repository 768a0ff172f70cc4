#include "kp_mic/backend.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <thread>

#include "kp_audio_out/capture.h"

namespace kestrove_player::mic {

namespace {

class DeviceCapture final : public CaptureHandle {
public:
  explicit DeviceCapture(std::unique_ptr<kp_audio_out::capture::Capture> capture) : capture_(std::move(capture)) {}

private:
  std::unique_ptr<kp_audio_out::capture::Capture> capture_;
};

// The tone generator's thread; going joins it.
class ToneDevice final : public CaptureHandle {
public:
  explicit ToneDevice(SamplesFn callback) {
    thread_ = std::thread([this, cb = std::move(callback)] { run(cb); });
  }
  ~ToneDevice() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ToneDevice(const ToneDevice&) = delete;
  ToneDevice& operator=(const ToneDevice&) = delete;

private:
  void run(const SamplesFn& callback) {
    pthread_setname_np(pthread_self(), "kp-mic-tone");
    const auto t0 = std::chrono::steady_clock::now();
    std::array<std::int16_t, block_samples> block{};
    for (std::uint64_t n = 0; !stop_.load(); ++n) {
      for (std::uint32_t i = 0; i < block_samples; ++i) block[i] = tone_sample(n, i);
      // An absolute deadline: the pace does not drift, and an interrupted sleep goes on.
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (n + 1)));
      if (stop_.load()) break;
      callback(block);
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace

std::int16_t tone_sample(std::uint64_t n, std::uint32_t i) {
  const double t = double(block_samples * n + i) / 48000.0;
  const double v = std::trunc(std::sin(2 * std::numbers::pi * 440 * t) * 8192);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

Opened DeviceBackend::open(const std::optional<std::string>& device, SamplesFn callback) {
  auto opened = kp_audio_out::capture::Capture::open(
      device, block_samples, [cb = std::move(callback)](std::span<const std::int16_t> chunk) { cb(chunk); });
  if (!opened.capture) return {nullptr, opened.error ? opened.error->text() : "no capture"};
  return {std::make_unique<DeviceCapture>(std::move(opened.capture)), {}};
}

Opened ToneBackend::open(const std::optional<std::string>&, SamplesFn callback) {
  try {
    return {std::make_unique<ToneDevice>(std::move(callback)), {}};
  } catch (const std::system_error& e) {
    return {nullptr, std::string("the tone thread could not start: ") + e.what()};
  }
}

std::shared_ptr<MicBackend> default_backend() {
  const char* test = std::getenv("KESTROVE_PLAYER_TEST_MIC");
  if (test != nullptr && std::string_view(test) == "1") {
    std::fputs("Microphone: KESTROVE_PLAYER_TEST_MIC=1, sending a 440 Hz test tone instead of a device\n", stderr);
    std::fflush(stderr);
    return std::make_shared<ToneBackend>();
  }
  return std::make_shared<DeviceBackend>();
}

} // namespace kestrove_player::mic
