// The macOS audio control: no sink switching, and sources that read what an AVAudio object
// collects from the system tap or a named microphone.
#include "audio/macos/audio_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "config/config.h"
#include "core/logging.h"
#include "audio/macos/av_audio.h"

namespace platf {

namespace {
// 30 ms of one channel at 48 kHz: 1440 floats.
constexpr std::uint32_t ring_bytes_per_channel = 5760;
} // namespace

std::unique_ptr<audio_control_t> audio_control() {
  return std::make_unique<macos_audio_control_t>();
}

int macos_audio_control_t::set_sink(const std::string& sink) {
  TF_LOG(warning) << "audio_control_t::set_sink() unimplemented: " << sink;
  return 0;
}

bool macos_audio_control_t::is_sink_available(const std::string& sink) {
  TF_LOG(warning) << "audio_control_t::is_sink_available() unimplemented: " << sink;
  return true;
}

std::optional<sink_t> macos_audio_control_t::sink_info() {
  return sink_t{};
}

std::unique_ptr<mic_t> macos_audio_control_t::microphone(const std::uint8_t*, int channels,
                                                         std::uint32_t sample_rate,
                                                         std::uint32_t frame_size, bool,
                                                         bool host_audio) {
  // Channel counts cross to the capture object as one byte; the capture loop's layouts
  // stay within 1..8, anything else is refused here rather than truncated.
  if (channels < 1 || channels > 255) {
    TF_LOG(error) << "Refusing an audio source with " << channels << " channels";
    return nullptr;
  }
  auto source = std::make_unique<av_mic_t>(std::make_unique<AVAudio>());
  AVAudio& av = source->av_audio();
  av.hostAudioEnabled = host_audio;
  TF_LOG(debug) << "Set hostAudioEnabled to: " << (host_audio ? "YES" : "NO");

  const std::string& sink = config::audio.audio_sink;
  if (sink.empty()) {
    TF_LOG(info) << "Using macOS system audio tap for capture.";
    TF_LOG(info) << "Sample rate: " << sample_rate << ", Frame size: " << frame_size
                 << ", Channels: " << channels;
    if (av.setupSystemTap(sample_rate, frame_size, std::uint8_t(channels)) == 0) {
      return source;
    }
    TF_LOG(error) << "Failed to setup system audio tap.";
    return nullptr;
  }

  TF_LOG(info) << "Using configured audio sink " << sink << " for capture.";
  if (!request_microphone_permission(answer_clock)) {
    return nullptr;
  }
  mic = AVAudio::findMicrophone(&sink);
  if (mic) {
    if (av.setupMicrophone(mic, sample_rate, frame_size, std::uint8_t(channels)) == 0) {
      return source;
    }
    TF_LOG(error) << "Failed to setup microphone.";
    return nullptr;
  }
  TF_LOG(error) << "opening microphone '" << sink
                << "' failed. Please set a valid input source in the Kestrove config.";
  TF_LOG(error) << "Available inputs:";
  for (const auto& name : AVAudio::microphoneNames()) {
    TF_LOG(error) << "\t" << name;
  }
  return nullptr;
}

capture_status_e av_mic_t::sample(std::vector<float>& block) {
  auto* out = reinterpret_cast<std::uint8_t*>(block.data());
  std::size_t remaining = block.size() * sizeof(float);
  TPCircularBuffer& ring = av_audio_->audioSampleBuffer;
  while (remaining > 0) {
    std::uint32_t filled = 0;
    if (void* tail = TPCircularBufferTail(&ring, &filled); tail && filled > 0) {
      const auto n = std::uint32_t(std::min<std::size_t>(filled, remaining));
      std::memcpy(out, tail, n);
      TPCircularBufferConsume(&ring, n);
      out += n;
      remaining -= n;
      continue;
    }
    auto* sem = av_audio_->audioSemaphore.get();
    if (!sem || !sem->try_acquire_for(std::chrono::seconds(5))) {
      TF_LOG(warning) << "Audio sample timeout - no audio data received within 5 seconds";
      std::fill(block.begin(), block.end(), 0.0f);
      return capture_status_e::timeout;
    }
  }
  return capture_status_e::ok;
}

bool AVAudio::initializeAudioBuffer(std::uint8_t channels) {
  TF_LOG(debug) << "Initializing audio buffer for " << int(channels) << " channels";
  TPCircularBufferCleanup(&audioSampleBuffer);
  const std::uint32_t bytes = std::uint32_t(channels) * ring_bytes_per_channel;
  const bool ring_ok = TPCircularBufferInit(&audioSampleBuffer, bytes);
  audioSemaphore = std::make_unique<audio_semaphore_t>(0);
  if (!ring_ok) {
    // Producers check the ring before writing; the set-up that asked fails.
    TF_LOG(error) << "Failed to initialize audio buffer of " << bytes << " bytes";
    return false;
  }
  TF_LOG(debug) << "Audio buffer initialized successfully with size: " << bytes << " bytes";
  return true;
}

void AVAudio::cleanupAudioBuffer() {
  TF_LOG(debug) << "Cleaning up audio buffer";
  if (audioSemaphore) {
    audioSemaphore->release(); // wakes a reader that still waits
    audioSemaphore.reset();
  }
  TPCircularBufferCleanup(&audioSampleBuffer);
  TF_LOG(debug) << "Audio buffer cleanup completed";
}

void AVAudio::write_whole(const void* bytes, std::uint32_t n) {
  std::uint32_t space = 0;
  void* head = TPCircularBufferHead(&audioSampleBuffer, &space);
  if (head && bytes && space >= n) {
    std::memcpy(head, bytes, n);
    TPCircularBufferProduce(&audioSampleBuffer, n);
  }
}

AVAudio::~AVAudio() {
  TF_LOG(debug) << "AVAudio dealloc started";
  cleanupSystemTapContext(nullptr);
  if (audioCaptureSession) {
    audioCaptureSession->stopRunning();
    audioCaptureSession.reset();
    TF_LOG(debug) << "Audio capture session stopped and released";
  }
  audioConnection = nullptr;
  cleanupAudioBuffer();
  TF_LOG(debug) << "AVAudio dealloc completed";
}

} // namespace platf
