#pragma once
// The capture side on the platform's audio input queue: device choice by name, the alive and
// hog checks, and the accumulator that cuts the queue's buffers into fixed-size chunks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <AudioToolbox/AudioQueue.h>

#include "kp_audio_out/capture.h"

namespace kp_audio_out::capture_coreaudio {

struct Delivery {
  std::vector<std::int16_t> accumulator; // chunk-size samples
  std::size_t filled = 0;
  capture::ChunkCallback callback;
};

struct State {
  std::mutex mutex;
  Delivery delivery;                // under mutex
  std::atomic<bool> stopping{false}; // release on store, acquire on load
  bool stopped = false;             // under mutex
};

struct InputDevice {
  std::string name;
  AudioObjectID id = 0;
};

// A property's bytes in 8-byte words (at least one), with the byte size; nothing when the
// size or the data cannot be read.
struct Variable {
  std::vector<std::uint64_t> words;
  UInt32 size = 0;
  const void* data() const { return words.data(); }
};
std::optional<Variable> get_variable(AudioObjectID object, const AudioObjectPropertyAddress& address);

// The input-capable devices in the system's order, named with trailing blanks removed;
// devices without a usable name are left out. Nothing when the device list cannot be read.
std::optional<std::vector<InputDevice>> input_devices();

// The chosen device must be alive and not hogged by another process.
std::optional<capture::CaptureError> check_device(AudioObjectID device);

// How many queue buffers of how many bytes a chunk size asks for: enough for 15 ms queued.
struct BufferPlan {
  std::uint32_t count;
  std::uint32_t bytes;
};
BufferPlan buffer_plan(std::uint32_t chunk_samples);

// The queue's input callback: appends the buffer's samples, delivers each full chunk under
// the delivery lock, and hands the buffer back to the queue unless the capture is stopping.
void recording_buffer_ready(State* state, AudioQueueRef queue, AudioQueueBufferRef buffer);

class AudioQueueCapture {
public:
  AudioQueueCapture(AudioQueueRef queue, std::unique_ptr<State> state)
      : queue_{queue}, state_{std::move(state)} {}
  // Stopping, then stopped under the lock, then flush, stop and dispose.
  ~AudioQueueCapture();
  AudioQueueCapture(const AudioQueueCapture&) = delete;
  AudioQueueCapture& operator=(const AudioQueueCapture&) = delete;

private:
  AudioQueueRef queue_;
  std::unique_ptr<State> state_;
};

} // namespace kp_audio_out::capture_coreaudio
