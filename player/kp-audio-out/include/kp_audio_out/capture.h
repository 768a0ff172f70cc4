#pragma once
// Microphone capture: mono 16-bit PCM at 48 kHz from a named input device or the default
// one, handed to a callback in fixed-size chunks on the platform queue's own thread. Nothing
// is logged; failures come back as CaptureError and the owner decides what to print.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kp_audio_out::capture_coreaudio {
class AudioQueueCapture;
}

namespace kp_audio_out::capture {

inline constexpr std::uint32_t sample_rate = 48'000;

class CaptureError {
public:
  enum class Kind { NoDevice, DeviceUnusable, CallFailed, NotAvailable, InvalidChunkSize };

  // No default input device, or none by the requested name.
  static CaptureError no_device() { return CaptureError{Kind::NoDevice, {}, false, 0}; }
  static CaptureError no_device(std::string requested) {
    return CaptureError{Kind::NoDevice, std::move(requested), true, 0};
  }
  static CaptureError device_unusable(std::string message) {
    return CaptureError{Kind::DeviceUnusable, std::move(message), false, 0};
  }
  static CaptureError call_failed(std::string call, std::int32_t status) {
    return CaptureError{Kind::CallFailed, std::move(call), false, status};
  }
  static CaptureError not_available() { return CaptureError{Kind::NotAvailable, {}, false, 0}; }
  static CaptureError invalid_chunk_size() {
    return CaptureError{Kind::InvalidChunkSize, {}, false, 0};
  }

  Kind kind() const { return kind_; }
  // The requested device name, the unusable device's message or the failed call's name.
  const std::string& detail() const { return detail_; }
  std::int32_t status() const { return status_; }
  std::string text() const;

private:
  CaptureError(Kind kind, std::string detail, bool named, std::int32_t status)
      : kind_{kind}, detail_{std::move(detail)}, named_{named}, status_{status} {}

  Kind kind_;
  std::string detail_;
  bool named_;
  std::int32_t status_;
};

// Receives every full chunk: exactly the chunk size of samples. It runs under the capture's
// delivery lock, so it must not block for long nor drop the Capture.
using ChunkCallback = std::function<void(std::span<const std::int16_t> chunk)>;

class Capture {
public:
  struct Opened;
  // An empty or missing name means the system's default input. The player asks for
  // 480-sample (10 ms) chunks; a chunk size of 0 is refused.
  static Opened open(const std::optional<std::string>& device_name, std::uint32_t chunk_samples,
                     ChunkCallback callback);
  // Stops the capture; a chunk in delivery finishes first and none follows.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

private:
  explicit Capture(std::unique_ptr<capture_coreaudio::AudioQueueCapture> queue);
  std::unique_ptr<capture_coreaudio::AudioQueueCapture> queue_;
};

struct Capture::Opened {
  std::unique_ptr<Capture> capture;
  std::optional<CaptureError> error;
};

} // namespace kp_audio_out::capture
