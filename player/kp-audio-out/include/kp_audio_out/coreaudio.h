#pragma once
// Sound output through the platform's default output audio unit: the unit's render callback
// drains the queue's ring, and a listener on the default output device tells the owner to
// ask for the I/O buffer size again.

#include <cstdint>
#include <memory>
#include <optional>

#include <AudioToolbox/AudioUnit.h>

#include "kp_audio_out/output.h"

namespace kp_audio_out::coreaudio {

// The unit's render callback; its context is the queue's RenderState (not a counted reference).
OSStatus render(void* context, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time_stamp,
                UInt32 bus, UInt32 frames, AudioBufferList* data);

// The default-output-device listener: a heap copy holding a reference to the state; each
// notification sets the device-changed flag and counts it.
AudioObjectPropertyListenerBlock device_listener(std::shared_ptr<output::RenderState> state);

class AudioOutput {
public:
  struct Opened;
  // Sound starts at once, silent until primed.
  static Opened open(const output::OutputConfig& config);
  ~AudioOutput(); // stop, listener removal, uninitialise, dispose, in that order
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  output::Queue& queue() { return queue_; }
  const std::shared_ptr<output::RenderState>& state() const { return queue_.state(); }
  // Asks for the configured I/O buffer size and reads it back: the actual size, 0 when it
  // cannot be read.
  std::uint32_t apply_io_buffer();
  std::uint32_t io_buffer_frames() const { return actual_io_buffer_; }
  bool has_device_listener() const { return listener_ != nullptr; }

private:
  explicit AudioOutput(const output::OutputConfig& config);

  output::Queue queue_;
  AudioUnit unit_ = nullptr;
  output::OutputConfig config_;
  AudioObjectPropertyListenerBlock listener_;
  std::uint32_t actual_io_buffer_ = 0;
  bool initialized_ = false;
  bool started_ = false;
};

struct AudioOutput::Opened {
  std::unique_ptr<AudioOutput> output;
  std::optional<output::AudioError> error;
};

} // namespace kp_audio_out::coreaudio
