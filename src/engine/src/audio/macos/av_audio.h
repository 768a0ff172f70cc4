#pragma once
// One sound source's capture object: a process tap wrapped in an aggregate device, or one
// microphone through a capture session. Either producer writes interleaved 32-bit floats
// into the object's ring and signals its semaphore after every callback; the capture
// thread reads them through av_mic_t. Only the platform layer includes this header.

#include <AVFoundation/AVFoundation.h>
#include <AudioToolbox/AudioToolbox.h>
#include <CoreAudio/CATapDescription.h>
#include <CoreAudio/CoreAudio.h>
#include <TPCircularBuffer/TPCircularBuffer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "core/wait_clock.h"

#include "audio/macos/audio_control.h"

namespace platf {

class AVAudio;

// What the tap's I/O callback needs; one per AVAudio, freed in the clean-up.
struct tap_context_t {
  AVAudio* owner;
  std::uint32_t channels;    // the client's
  std::uint32_t sample_rate; // the client's
  std::uint32_t frame_size;  // frames per device cycle
  std::uint32_t device_sample_rate;
  std::uint32_t device_channels;
  AudioConverterRef converter;
  float* conversion_buffer;
  std::uint32_t conversion_buffer_size; // bytes
};

// The source data handed to the converter during one conversion.
struct converter_input_t {
  const float* data;
  std::uint32_t total_frames;
  std::uint32_t consumed_frames;
  std::uint32_t channels; // the device's
};

using audio_semaphore_t = std::counting_semaphore<>;

class AVAudio final : public AVCaptureAudioDataOutputSampleBufferDelegate {
public:
  AVAudio() = default;
  ~AVAudio() override; // tears the capture down
  AVAudio(const AVAudio&) = delete;
  AVAudio& operator=(const AVAudio&) = delete;

  // Microphones.
  static std::vector<AVCaptureDeviceRef> microphones();
  static std::vector<std::string> microphoneNames();
  // name may be null (no name).
  static AVCaptureDeviceRef findMicrophone(const std::string* name);
  int setupMicrophone(const AVCaptureDeviceRef& device, std::uint32_t sample_rate,
                      std::uint32_t frame_size, std::uint8_t channels);
  void captureOutput(AVCaptureAudioDataOutput* output, CMSampleBufferRef sample_buffer,
                     AVCaptureConnection* connection) override;

  // System tap.
  int setupSystemTap(std::uint32_t sample_rate, std::uint32_t frame_size, std::uint8_t channels);
  int initializeSystemTapContext(std::uint32_t sample_rate, std::uint32_t frame_size,
                                 std::uint8_t channels);
  CATapDescription* createSystemTapDescriptionForChannels(std::uint8_t channels);
  OSStatus createAggregateDeviceWithTapDescription(CATapDescription* description,
                                                   std::uint32_t sample_rate,
                                                   std::uint32_t frame_size);
  OSStatus configureDevicePropertiesAndConverter(std::uint32_t client_sample_rate,
                                                 std::uint8_t client_channels);
  OSStatus createAndStartAggregateDeviceIOProc(CATapDescription* description);
  OSStatus getDeviceProperty(AudioObjectID device, AudioObjectPropertySelector selector,
                             AudioObjectPropertyScope scope, AudioObjectPropertyElement element,
                             UInt32* size, void* data);
  void cleanupSystemTapContext(CATapDescription* description);

  // Ring and semaphore for a channel count; false (and no ring) when the ring cannot be made.
  bool initializeAudioBuffer(std::uint8_t channels);
  void cleanupAudioBuffer();

  // Producer side: writes n bytes whole or drops them when they do not fit.
  void write_whole(const void* bytes, std::uint32_t n);

  TPCircularBuffer audioSampleBuffer;
  std::unique_ptr<audio_semaphore_t> audioSemaphore;
  AudioObjectID tapObjectID = 0;
  AudioObjectID aggregateDeviceID = 0;
  AudioDeviceIOProcID ioProcID = nullptr;
  tap_context_t* ioProcData = nullptr;
  bool hostAudioEnabled = false;
  std::unique_ptr<AVCaptureSession> audioCaptureSession;
  AVCaptureConnection* audioConnection = nullptr;
};

// Reads the blocks an AVAudio collects.
class av_mic_t final : public mic_t {
public:
  explicit av_mic_t(std::unique_ptr<AVAudio> av_audio) : av_audio_{std::move(av_audio)} {}
  capture_status_e sample(std::vector<float>& block) override;
  AVAudio& av_audio() { return *av_audio_; }

private:
  std::unique_ptr<AVAudio> av_audio_;
};

class macos_audio_control_t final : public audio_control_t {
public:
  int set_sink(const std::string& sink) override;
  std::unique_ptr<mic_t> microphone(const std::uint8_t* mapping, int channels,
                                    std::uint32_t sample_rate, std::uint32_t frame_size,
                                    bool continuous, bool host_audio) override;
  bool is_sink_available(const std::string& sink) override;
  std::optional<sink_t> sink_info() override;

  AVCaptureDeviceRef mic; // the device the last microphone() found
  // What the wait for the user's answer to the microphone prompt is measured on.
  std::shared_ptr<util::wait_clock_t> answer_clock = util::steady_wait_clock();
};

OSStatus systemAudioIOProc(AudioObjectID device, const AudioTimeStamp* now,
                           const AudioBufferList* input_data, const AudioTimeStamp* input_time,
                           AudioBufferList* output_data, const AudioTimeStamp* output_time,
                           void* client_data);
OSStatus audioConverterComplexInputProc(AudioConverterRef converter, UInt32* io_packets,
                                        AudioBufferList* io_data,
                                        AudioStreamPacketDescription** out_descriptions,
                                        void* user_data);

// How long the question to the user may wait for an answer before it counts as refused.
inline constexpr std::chrono::milliseconds microphone_answer_limit{5000};

// Decides from status, asking through request when the user has not decided yet; an
// answer that does not come within answer_limit (on clock) counts as refused.
bool request_microphone_permission(
    AVAuthorizationStatus status, const std::function<void(std::function<void(bool)>)>& request,
    std::chrono::milliseconds answer_limit = microphone_answer_limit,
    const std::shared_ptr<util::wait_clock_t>& clock = util::steady_wait_clock());
bool request_microphone_permission(const std::shared_ptr<util::wait_clock_t>& clock);

} // namespace platf

namespace ca::detail {
// A Core Audio status in a log line: four quoted characters when all are printable,
// otherwise a signed decimal number.
struct StatusView {
  OSStatus status;
};
std::ostream& operator<<(std::ostream& os, StatusView view);
} // namespace ca::detail
