#pragma once
// Audio capture sessions: one device input and one audio data output whose sample-buffer
// delegate gets interleaved linear PCM in the output's format on a serial delivery thread
// (the stand-in's dispatch queue). Backed by a PulseAudio record stream on the device.

#include "AVFoundation/AVCaptureDevice.h"

#include <CoreAudio/CoreAudio.h>
#include <CoreMedia/CoreMedia.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace macsim::pulse {
class capture_t;
} // namespace macsim::pulse

// Output settings keys; values are numbers.
inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* AVLinearPCMIsNonInterleaved = "AVLinearPCMIsNonInterleaved";
inline constexpr double kAudioFormatLinearPCMNumber = double(macsim_ca_code("lpcm"));
using AVAudioSettings = std::map<std::string, double>;

class AVCaptureDeviceInput {
public:
  // Empty, with a description in *error when given, if the device cannot be opened.
  static std::shared_ptr<AVCaptureDeviceInput>
  deviceInputWithDevice(const AVCaptureDeviceRef& device, std::string* error);
  const AVCaptureDeviceRef& device() const { return device_; }

private:
  AVCaptureDeviceRef device_;
};

class AVCaptureConnection {};
class AVCaptureAudioDataOutput;

class AVCaptureAudioDataOutputSampleBufferDelegate {
public:
  virtual ~AVCaptureAudioDataOutputSampleBufferDelegate() = default;
  // The buffer is valid for the call only (retain it to keep it).
  virtual void captureOutput(AVCaptureAudioDataOutput* output, CMSampleBufferRef sample_buffer,
                             AVCaptureConnection* connection) = 0;
};

class AVCaptureAudioDataOutput {
public:
  AVCaptureAudioDataOutput() = default;
  void setAudioSettings(AVAudioSettings settings) { settings_ = std::move(settings); }
  const AVAudioSettings& audioSettings() const { return settings_; }
  // The delegate is not owned; queue_label names the delivery queue.
  void setSampleBufferDelegate(AVCaptureAudioDataOutputSampleBufferDelegate* delegate,
                               std::string queue_label);
  AVCaptureConnection* connectionWithMediaType(AVMediaType media_type);

private:
  friend class AVCaptureSession;
  AVAudioSettings settings_;
  AVCaptureAudioDataOutputSampleBufferDelegate* delegate_ = nullptr;
  std::string queue_label_;
  AVCaptureConnection connection_;
  bool attached_ = false;
};

class AVCaptureSession {
public:
  AVCaptureSession();
  ~AVCaptureSession(); // stops running
  AVCaptureSession(const AVCaptureSession&) = delete;
  AVCaptureSession& operator=(const AVCaptureSession&) = delete;

  bool canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const;
  void addInput(std::shared_ptr<AVCaptureDeviceInput> input);
  // Only audio outputs with linear PCM, 32-bit float, interleaved settings are accepted.
  bool canAddOutput(const std::shared_ptr<AVCaptureAudioDataOutput>& output) const;
  void addOutput(std::shared_ptr<AVCaptureAudioDataOutput> output);

  // Starts delivery; a device that cannot be recorded leaves the session not running.
  void startRunning();
  // Once it returns no delegate call is in flight.
  void stopRunning();
  bool isRunning() const;

private:
  mutable std::mutex mutex_;
  std::shared_ptr<AVCaptureDeviceInput> input_;
  std::shared_ptr<AVCaptureAudioDataOutput> output_;
  std::unique_ptr<macsim::pulse::capture_t> capture_;
};

// The audio of a sample buffer as a buffer list of one buffer, pointing into the buffer's
// data, with a retained reference to its block buffer (release it when done). Fails with
// kCMSampleBufferError_RequiredParameterMissing when the list or the block are missing, and
// kCMBlockBufferBadLengthParameterErr when the list has no room for one buffer.
OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
    CMSampleBufferRef sample_buffer, std::size_t* buffer_list_size_needed,
    AudioBufferList* buffer_list, std::size_t buffer_list_size, CFAllocatorRef structure_allocator,
    CFAllocatorRef memory_allocator, std::uint32_t flags, CMBlockBufferRef* block_buffer_out);
