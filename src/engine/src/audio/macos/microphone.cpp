// Microphone capture: devices found by their localised name, an AVFoundation capture
// session that delivers interleaved 32-bit floats into the AVAudio ring, and the
// microphone permission decision.
#include <Foundation/Foundation.h>

#include <condition_variable>
#include <mutex>

#include "core/logging.h"
#include "audio/macos/av_audio.h"

namespace platf {

std::vector<AVCaptureDeviceRef> AVAudio::microphones() {
  TF_LOG(debug) << "Discovering microphones";
  std::vector<AVCaptureDeviceRef> devices;
  if (NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({10, 15, 0})) {
    TF_LOG(debug) << "Using modern AVCaptureDeviceDiscoverySession API";
    auto session = AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
        {AVCaptureDeviceTypeMicrophone, AVCaptureDeviceTypeExternal}, AVMediaTypeAudio,
        AVCaptureDevicePositionUnspecified);
    devices = session.devices();
    TF_LOG(debug) << "Found " << devices.size() << " devices using discovery session";
  } else {
    TF_LOG(debug) << "Using legacy AVCaptureDevice API";
    devices = AVCaptureDevice::devicesWithMediaType(AVMediaTypeAudio);
    TF_LOG(debug) << "Found " << devices.size() << " devices using legacy API";
  }
  return devices;
}

std::vector<std::string> AVAudio::microphoneNames() {
  TF_LOG(debug) << "Retrieving microphone names";
  std::vector<std::string> names;
  for (const auto& device : microphones()) {
    names.push_back(device->localizedName());
  }
  TF_LOG(info) << "Found " << names.size() << " microphones";
  return names;
}

AVCaptureDeviceRef AVAudio::findMicrophone(const std::string* name) {
  if (!name) {
    TF_LOG(warning) << "Microphone not found: (nil)";
    return nullptr;
  }
  TF_LOG(debug) << "Searching for microphone: " << *name;
  for (const auto& device : microphones()) {
    if (device->localizedName() == *name) {
      TF_LOG(info) << "Found microphone: " << *name;
      return device;
    }
  }
  TF_LOG(warning) << "Microphone not found: " << *name;
  return nullptr;
}

int AVAudio::setupMicrophone(const AVCaptureDeviceRef& device, std::uint32_t sample_rate,
                             std::uint32_t frame_size, std::uint8_t channels) {
  if (!device) {
    TF_LOG(error) << "Cannot setup microphone: device is nil";
    return -1;
  }
  TF_LOG(info) << "Setting up microphone: " << device->localizedName() << " with " << sample_rate
               << "Hz, " << frame_size << " frames, " << int(channels) << " channels";
  audioCaptureSession = std::make_unique<AVCaptureSession>();

  std::string reason;
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(device, &reason);
  if (!input) {
    TF_LOG(error) << "Failed to create audio input from device: "
                  << (reason.empty() ? "unknown error" : reason);
    return -1;
  }
  if (!audioCaptureSession->canAddInput(input)) {
    TF_LOG(error) << "Cannot add audio input to capture session";
    return -1;
  }
  audioCaptureSession->addInput(input);
  TF_LOG(debug) << "Successfully added audio input to capture session";

  auto output = std::make_shared<AVCaptureAudioDataOutput>();
  output->setAudioSettings({
      {AVFormatIDKey, kAudioFormatLinearPCMNumber},
      {AVSampleRateKey, double(sample_rate)},
      {AVNumberOfChannelsKey, double(channels)},
      {AVLinearPCMBitDepthKey, 32},
      {AVLinearPCMIsFloatKey, 1},
      {AVLinearPCMIsNonInterleaved, 0},
  });
  TF_LOG(debug) << "Configured audio output with settings: " << sample_rate << "Hz, "
                << int(channels) << " channels, 32-bit float";
  output->setSampleBufferDelegate(this, "audioSamplingQueue");
  if (!audioCaptureSession->canAddOutput(output)) {
    TF_LOG(error) << "Cannot add audio output to capture session";
    return -1;
  }
  audioCaptureSession->addOutput(output);
  TF_LOG(debug) << "Successfully added audio output to capture session";

  audioConnection = output->connectionWithMediaType(AVMediaTypeAudio);
  if (!initializeAudioBuffer(channels)) {
    // Nothing may write into a ring that does not exist: the session never starts.
    return -1;
  }
  TF_LOG(debug) << "Audio buffer initialized for microphone capture";

  audioCaptureSession->startRunning();
  if (!audioCaptureSession->isRunning()) {
    TF_LOG(error) << "Audio capture session could not start";
    return -1;
  }
  TF_LOG(info) << "Audio capture session started successfully";
  return 0;
}

void AVAudio::captureOutput(AVCaptureAudioDataOutput*, CMSampleBufferRef sample_buffer,
                            AVCaptureConnection* connection) {
  if (connection != audioConnection) {
    return;
  }
  AudioBufferList list{};
  CMBlockBufferRef block = nullptr;
  const OSStatus status = CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
      sample_buffer, nullptr, &list, sizeof list, nullptr, nullptr, 0, &block);
  if (status == noErr && list.mNumberBuffers > 0) {
    write_whole(list.mBuffers[0].mData, list.mBuffers[0].mDataByteSize);
  }
  if (block) {
    CFRelease(block);
  }
  if (audioSemaphore) {
    audioSemaphore->release();
  }
}

bool request_microphone_permission(AVAuthorizationStatus status,
                                   const std::function<void(std::function<void(bool)>)>& request,
                                   std::chrono::milliseconds answer_limit,
                                   const std::shared_ptr<util::wait_clock_t>& clock) {
  bool granted = status == AVAuthorizationStatusAuthorized;
  if (status == AVAuthorizationStatusNotDetermined) {
    TF_LOG(info) << "Requesting microphone permission for the configured audio sink.";
    struct answer_t {
      std::mutex mutex;
      std::condition_variable given;
      bool answered = false;
      bool granted = false;
    };
    auto answer = std::make_shared<answer_t>();
    request([answer](bool ok) {
      {
        std::lock_guard lock{answer->mutex};
        answer->answered = true;
        answer->granted = ok;
      }
      answer->given.notify_all();
    });
    // Nobody may be there to answer the system's prompt; the stream's audio set-up must not
    // wait for ever. An answer that comes later is still recorded by the system.
    std::unique_lock lock{answer->mutex};
    if (clock->wait_until(lock, answer->given, clock->now() + answer_limit,
                          [&] { return answer->answered; })) {
      granted = answer->granted;
    } else {
      TF_LOG(warning) << "Microphone permission: no answer within "
                      << std::chrono::duration_cast<std::chrono::seconds>(answer_limit).count()
                      << " s; counting it as refused";
    }
  }
  if (granted) {
    return true;
  }
  if (status == AVAuthorizationStatusRestricted) {
    TF_LOG(error) << "Microphone access is restricted by macOS.";
  } else {
    TF_LOG(error) << "Microphone access was denied. Enable Kestrove in System Settings -> Privacy "
                     "& Security -> Microphone.";
  }
  return false;
}

bool request_microphone_permission(const std::shared_ptr<util::wait_clock_t>& clock) {
  return request_microphone_permission(
      AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeAudio),
      [](std::function<void(bool)> done) {
        AVCaptureDevice::requestAccessForMediaType(AVMediaTypeAudio,
                                                   [done](bool granted) { done(granted); });
      },
      microphone_answer_limit, clock);
}

} // namespace platf
