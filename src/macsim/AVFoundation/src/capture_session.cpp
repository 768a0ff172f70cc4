#include "AVFoundation/AVCaptureSession.h"

#include <CoreAudio/macsim_pulse.h>

#include <cmath>

std::shared_ptr<AVCaptureDeviceInput>
AVCaptureDeviceInput::deviceInputWithDevice(const AVCaptureDeviceRef& device, std::string* error) {
  if (!device || device->uniqueID().empty()) {
    if (error) {
      *error = "The device is not available.";
    }
    return nullptr;
  }
  auto input = std::shared_ptr<AVCaptureDeviceInput>(new AVCaptureDeviceInput);
  input->device_ = device;
  return input;
}

void AVCaptureAudioDataOutput::setSampleBufferDelegate(
    AVCaptureAudioDataOutputSampleBufferDelegate* delegate, std::string queue_label) {
  delegate_ = delegate;
  queue_label_ = std::move(queue_label);
}

AVCaptureConnection* AVCaptureAudioDataOutput::connectionWithMediaType(AVMediaType media_type) {
  return attached_ && media_type == AVMediaTypeAudio ? &connection_ : nullptr;
}

AVCaptureSession::AVCaptureSession() = default;

AVCaptureSession::~AVCaptureSession() {
  stopRunning();
}

bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const {
  std::lock_guard lg{mutex_};
  return input && !input_;
}

void AVCaptureSession::addInput(std::shared_ptr<AVCaptureDeviceInput> input) {
  if (canAddInput(input)) {
    std::lock_guard lg{mutex_};
    input_ = std::move(input);
  }
}

namespace {

double setting(const AVAudioSettings& s, const char* key, double fallback) {
  auto it = s.find(key);
  return it == s.end() ? fallback : it->second;
}

bool settings_supported(const AVAudioSettings& s) {
  const double rate = setting(s, AVSampleRateKey, 48000);
  const double channels = setting(s, AVNumberOfChannelsKey, 2);
  return setting(s, AVFormatIDKey, kAudioFormatLinearPCMNumber) == kAudioFormatLinearPCMNumber &&
         setting(s, AVLinearPCMBitDepthKey, 32) == 32 &&
         setting(s, AVLinearPCMIsFloatKey, 1) != 0 &&
         setting(s, AVLinearPCMIsNonInterleaved, 0) == 0 && rate >= 8000 && rate <= 384000 &&
         std::floor(rate) == rate && channels >= 1 && channels <= 32 &&
         std::floor(channels) == channels;
}

} // namespace

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureAudioDataOutput>& output) const {
  std::lock_guard lg{mutex_};
  return output && !output_ && settings_supported(output->audioSettings());
}

void AVCaptureSession::addOutput(std::shared_ptr<AVCaptureAudioDataOutput> output) {
  if (canAddOutput(output)) {
    std::lock_guard lg{mutex_};
    output->attached_ = true;
    output_ = std::move(output);
  }
}

void AVCaptureSession::startRunning() {
  std::lock_guard lg{mutex_};
  if (capture_ || !input_ || !output_) {
    return;
  }
  const auto rate = std::uint32_t(setting(output_->settings_, AVSampleRateKey, 48000));
  const auto channels = std::uint32_t(setting(output_->settings_, AVNumberOfChannelsKey, 2));
  AVCaptureAudioDataOutput* output = output_.get();
  // About 10 ms per delivery, as a device would hand them out.
  const std::uint32_t chunk = std::max<std::uint32_t>(rate / 100, 1);
  auto deliver = [output, channels](const float* samples, std::uint32_t frames) {
    if (!output->delegate_) {
      return;
    }
    const std::size_t bytes = std::size_t(frames) * channels * sizeof(float);
    CMBlockBufferRef block = nullptr;
    if (CMBlockBufferCreateWithMemoryBlock(nullptr, const_cast<float*>(samples), bytes, nullptr,
                                           nullptr, 0, bytes, 0, &block) != 0) {
      return;
    }
    CMSampleBufferRef sample = nullptr;
    if (CMSampleBufferCreateReady(nullptr, block, nullptr, 1, 0, nullptr, 0, nullptr, &sample) ==
        0) {
      output->delegate_->captureOutput(output, sample, &output->connection_);
      CFRelease(sample);
    }
    CFRelease(block);
  };
  capture_ = macsim::pulse::capture_t::open(input_->device()->uniqueID(), rate, channels, chunk,
                                            deliver, false);
}

void AVCaptureSession::stopRunning() {
  std::unique_ptr<macsim::pulse::capture_t> capture;
  {
    std::lock_guard lg{mutex_};
    capture = std::move(capture_);
  }
  capture.reset();
}

bool AVCaptureSession::isRunning() const {
  std::lock_guard lg{mutex_};
  return capture_ != nullptr;
}

OSStatus CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(
    CMSampleBufferRef sample_buffer, std::size_t* buffer_list_size_needed,
    AudioBufferList* buffer_list, std::size_t buffer_list_size, CFAllocatorRef, CFAllocatorRef,
    std::uint32_t, CMBlockBufferRef* block_buffer_out) {
  if (buffer_list_size_needed) {
    *buffer_list_size_needed = sizeof(AudioBufferList);
  }
  if (!sample_buffer || !buffer_list || !block_buffer_out) {
    return kCMSampleBufferError_RequiredParameterMissing;
  }
  if (buffer_list_size < sizeof(AudioBufferList)) {
    return kCMBlockBufferBadLengthParameterErr;
  }
  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample_buffer);
  if (!block) {
    return kCMSampleBufferError_RequiredParameterMissing;
  }
  char* data = nullptr;
  std::size_t contiguous = 0, total = 0;
  if (const OSStatus status = CMBlockBufferGetDataPointer(block, 0, &contiguous, &total, &data);
      status != 0) {
    return status;
  }
  if (contiguous != total) {
    return kCMBlockBufferBadLengthParameterErr; // only single-block audio is delivered here
  }
  CFRetain(block);
  buffer_list->mNumberBuffers = 1;
  // The stand-in's sample buffers carry no audio format; the channel count is the output's.
  buffer_list->mBuffers[0] = AudioBuffer{0, std::uint32_t(total), data};
  *block_buffer_out = block;
  return noErr;
}
