#pragma once
// Where the microphone's sound comes from and where its messages go: the capture back-ends
// (this computer's input device, or a 440 Hz test tone) and the transport to the host.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kestrove_player::mic {

inline constexpr std::uint32_t block_samples = 480; // 10 ms at 48 kHz, mono

// Blocks of signed 16-bit mono samples at 48 kHz, on the capture's own thread.
using SamplesFn = std::function<void(std::span<const std::int16_t> samples)>;

// Dropping it stops the capture; no block is delivered afterwards.
class CaptureHandle {
public:
  virtual ~CaptureHandle() = default;
};

struct Opened {
  std::unique_ptr<CaptureHandle> handle;
  std::string error; // when there is no handle
};

class MicBackend {
public:
  virtual ~MicBackend() = default;
  // No device name means the system's default input.
  virtual Opened open(const std::optional<std::string>& device, SamplesFn callback) = 0;
};

class MicTransport {
public:
  virtual ~MicTransport() = default;
  virtual void send(std::uint16_t type, std::span<const std::uint8_t> bytes, bool reliable) = 0;
};

// The input device, in blocks of 480 samples.
class DeviceBackend final : public MicBackend {
public:
  Opened open(const std::optional<std::string>& device, SamplesFn callback) override;
};

// A 440 Hz sine at amplitude 8192 in blocks of 480 samples, paced by absolute 10 ms
// deadlines on the thread "kp-mic-tone".
class ToneBackend final : public MicBackend {
public:
  Opened open(const std::optional<std::string>& device, SamplesFn callback) override;
};

// Sample i of block n of the test tone.
std::int16_t tone_sample(std::uint64_t n, std::uint32_t i);

// The tone when KESTROVE_PLAYER_TEST_MIC is exactly "1" (said on standard error), else the device.
std::shared_ptr<MicBackend> default_backend();

} // namespace kestrove_player::mic
