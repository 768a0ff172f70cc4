#include "kp_audio_out/capture_coreaudio.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kp_audio_out::capture_coreaudio {

using capture::Capture;
using capture::CaptureError;

namespace {

constexpr AudioObjectPropertyAddress address_of(AudioObjectPropertySelector selector,
                                                AudioObjectPropertyScope scope) {
  return AudioObjectPropertyAddress{selector, scope, kAudioObjectPropertyElementMain};
}

std::optional<std::string> text_of(CFStringRef s) {
  if (!s || CFGetTypeID(s) != CFStringGetTypeID()) {
    return std::nullopt;
  }
  const CFIndex length = CFStringGetLength(s);
  std::string out(std::size_t(length) * 4, '\0');
  CFIndex used = 0;
  CFStringGetBytes(s, CFRange{0, length}, kCFStringEncodingUTF8, 0, false,
                   reinterpret_cast<UInt8*>(out.data()), CFIndex(out.size()), &used);
  out.resize(std::size_t(used));
  return out;
}

// A string property; the reference the read hands over is released here.
std::optional<std::string> string_property(AudioObjectID object,
                                           const AudioObjectPropertyAddress& address) {
  auto v = get_variable(object, address);
  if (!v || v->size < sizeof(CFStringRef)) {
    return std::nullopt;
  }
  CFStringRef s = nullptr;
  std::memcpy(&s, v->data(), sizeof s);
  if (!s) {
    return std::nullopt;
  }
  auto text = text_of(s);
  CFRelease(s);
  return text;
}

void input_ready(void* user, AudioQueueRef queue, AudioQueueBufferRef buffer,
                 const AudioTimeStamp*, UInt32, const AudioStreamPacketDescription*) {
  recording_buffer_ready(static_cast<State*>(user), queue, buffer);
}

// Stops and frees a queue that never became a capture.
struct QueueGuard {
  AudioQueueRef queue = nullptr;
  ~QueueGuard() {
    if (queue) {
      AudioQueueStop(queue, true);
      AudioQueueDispose(queue, true);
    }
  }
};

struct Chosen {
  AudioObjectID device = 0;
  std::optional<CaptureError> error;
};

Chosen choose_device(const std::optional<std::string>& name) {
  if (name && !name->empty()) {
    auto devices = input_devices();
    if (!devices) {
      return {0, CaptureError::call_failed(
                     "AudioObjectGetPropertyData (kAudioHardwarePropertyDevices)", -1)};
    }
    for (const InputDevice& d : *devices) {
      if (d.name == *name) {
        return {d.id, std::nullopt};
      }
    }
    return {0, CaptureError::no_device(*name)};
  }
  auto v = get_variable(kAudioObjectSystemObject,
                        address_of(kAudioHardwarePropertyDefaultInputDevice,
                                   kAudioObjectPropertyScopeGlobal));
  AudioObjectID id = 0;
  if (v && v->size >= sizeof id) {
    std::memcpy(&id, v->data(), sizeof id);
  }
  if (id == 0) {
    return {0, CaptureError::no_device()};
  }
  return {id, std::nullopt};
}

} // namespace

std::optional<Variable> get_variable(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  UInt32 size = 0;
  if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != kAudioHardwareNoError) {
    return std::nullopt;
  }
  Variable v;
  v.words.assign(std::max<std::size_t>(1, (std::size_t(size) + 7) / 8), 0);
  v.size = size;
  if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &v.size, v.words.data()) !=
      kAudioHardwareNoError) {
    return std::nullopt;
  }
  return v;
}

std::optional<std::vector<InputDevice>> input_devices() {
  auto list = get_variable(kAudioObjectSystemObject,
                           address_of(kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal));
  if (!list) {
    return std::nullopt;
  }
  std::vector<InputDevice> out;
  const std::size_t count = list->size / sizeof(AudioObjectID);
  for (std::size_t i = 0; i < count; ++i) {
    AudioObjectID id = 0;
    std::memcpy(&id, reinterpret_cast<const char*>(list->data()) + i * sizeof id, sizeof id);
    auto config = get_variable(
        id, address_of(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput));
    if (!config || config->size < sizeof(UInt32)) {
      continue;
    }
    // The list's buffer records follow its count; read only those that arrived.
    const auto* bytes = reinterpret_cast<const char*>(config->data());
    UInt32 buffers = 0;
    std::memcpy(&buffers, bytes, sizeof buffers);
    std::uint64_t channels = 0;
    for (UInt32 b = 0; b < buffers; ++b) {
      const std::size_t at = offsetof(AudioBufferList, mBuffers) + b * sizeof(AudioBuffer);
      if (at + sizeof(AudioBuffer) > config->size) {
        break;
      }
      AudioBuffer buffer{};
      std::memcpy(&buffer, bytes + at, sizeof buffer);
      channels += buffer.mNumberChannels;
    }
    if (channels == 0) {
      continue;
    }
    auto name = string_property(id, address_of(kAudioObjectPropertyName, kAudioObjectPropertyScopeInput));
    if (!name) {
      continue;
    }
    name->erase(name->find_last_not_of(' ') + 1); // npos + 1 empties an all-blank name
    if (name->empty()) {
      continue;
    }
    out.push_back(InputDevice{std::move(*name), id});
  }
  return out;
}

std::optional<CaptureError> check_device(AudioObjectID device) {
  auto alive = get_variable(device, address_of(kAudioDevicePropertyDeviceIsAlive,
                                               kAudioObjectPropertyScopeInput));
  if (!alive || alive->size < sizeof(UInt32)) {
    return CaptureError::call_failed("AudioDeviceGetProperty (kAudioDevicePropertyDeviceIsAlive)",
                                     -1);
  }
  UInt32 is_alive = 0;
  std::memcpy(&is_alive, alive->data(), sizeof is_alive);
  if (is_alive == 0) {
    return CaptureError::device_unusable("CoreAudio: requested device exists, but isn't alive.");
  }
  // An unreadable hog mode is no reason to refuse the device.
  auto hog = get_variable(device, address_of(kAudioDevicePropertyHogMode,
                                             kAudioObjectPropertyScopeInput));
  if (hog && hog->size >= sizeof(pid_t)) {
    pid_t owner = -1;
    std::memcpy(&owner, hog->data(), sizeof owner);
    if (owner != -1) {
      return CaptureError::device_unusable("CoreAudio: requested device is being hogged.");
    }
  }
  return std::nullopt;
}

BufferPlan buffer_plan(std::uint32_t chunk_samples) {
  const double duration_ms = double(chunk_samples) / double(capture::sample_rate) * 1000.0;
  const std::uint32_t count =
      duration_ms >= 15.0 ? 3 : std::uint32_t(std::ceil(15.0 / duration_ms)) * 2;
  return BufferPlan{count, chunk_samples * 2};
}

void recording_buffer_ready(State* state, AudioQueueRef queue, AudioQueueBufferRef buffer) {
  {
    std::lock_guard lg{state->mutex};
    if (!state->stopped) {
      Delivery& d = state->delivery;
      const auto* samples = static_cast<const std::int16_t*>(buffer->mAudioData);
      std::size_t left = buffer->mAudioDataByteSize / 2;
      const std::size_t chunk = d.accumulator.size();
      while (left > 0) {
        const std::size_t n = std::min(left, chunk - d.filled);
        std::copy_n(samples, n, d.accumulator.begin() + std::ptrdiff_t(d.filled));
        d.filled += n;
        samples += n;
        left -= n;
        if (d.filled == chunk) {
          d.filled = 0;
          d.callback(std::span<const std::int16_t>(d.accumulator));
        }
      }
    }
  }
  if (!state->stopping.load(std::memory_order_acquire)) {
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
  }
}

AudioQueueCapture::~AudioQueueCapture() {
  state_->stopping.store(true, std::memory_order_release);
  {
    std::lock_guard lg{state_->mutex}; // waits for a delivery in progress
    state_->stopped = true;
  }
  AudioQueueFlush(queue_);
  AudioQueueStop(queue_, true);
  AudioQueueDispose(queue_, true);
}

} // namespace kp_audio_out::capture_coreaudio

namespace kp_audio_out::capture {

using namespace capture_coreaudio;

Capture::Opened Capture::open(const std::optional<std::string>& device_name,
                              std::uint32_t chunk_samples, ChunkCallback callback) {
  // A zero chunk could never fill: refuse it before touching any device.
  if (chunk_samples == 0) {
    return {nullptr, CaptureError::invalid_chunk_size()};
  }
  const Chosen chosen = choose_device(device_name);
  if (chosen.error) {
    return {nullptr, chosen.error};
  }
  if (auto unusable = check_device(chosen.device)) {
    return {nullptr, unusable};
  }

  auto state = std::make_unique<State>();
  state->delivery.accumulator.assign(chunk_samples, 0);
  state->delivery.callback = std::move(callback);

  AudioStreamBasicDescription format{};
  format.mSampleRate = sample_rate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
  format.mBytesPerPacket = 2;
  format.mFramesPerPacket = 1;
  format.mBytesPerFrame = 2;
  format.mChannelsPerFrame = 1;
  format.mBitsPerChannel = 16;

  QueueGuard guard;
  if (OSStatus st = AudioQueueNewInput(&format, &input_ready, state.get(), nullptr, nullptr, 0,
                                       &guard.queue);
      st != 0) {
    guard.queue = nullptr;
    return {nullptr, CaptureError::call_failed("AudioQueueNewInput", st)};
  }

  if (device_name && !device_name->empty()) {
    const auto uid_address = AudioObjectPropertyAddress{
        kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeInput, kAudioObjectPropertyElementMain};
    auto uid = get_variable(chosen.device, uid_address);
    if (!uid || uid->size < sizeof(CFStringRef)) {
      return {nullptr, CaptureError::call_failed(
                           "AudioObjectGetPropertyData (kAudioDevicePropertyDeviceUID)", -1)};
    }
    CFStringRef uid_string = nullptr;
    std::memcpy(&uid_string, uid->data(), sizeof uid_string);
    if (!uid_string) {
      return {nullptr, CaptureError::call_failed(
                           "AudioObjectGetPropertyData (kAudioDevicePropertyDeviceUID)", -1)};
    }
    const OSStatus st = AudioQueueSetProperty(guard.queue, kAudioQueueProperty_CurrentDevice,
                                              &uid_string, sizeof uid_string);
    CFRelease(uid_string);
    if (st != 0) {
      return {nullptr,
              CaptureError::call_failed("AudioQueueSetProperty (kAudioQueueProperty_CurrentDevice)", st)};
    }
  }

  AudioChannelLayout layout{};
  layout.mChannelLayoutTag = kAudioChannelLayoutTag_Mono;
  if (OSStatus st = AudioQueueSetProperty(guard.queue, kAudioQueueProperty_ChannelLayout, &layout,
                                          sizeof layout);
      st != 0) {
    return {nullptr,
            CaptureError::call_failed("AudioQueueSetProperty(kAudioQueueProperty_ChannelLayout)", st)};
  }

  const BufferPlan plan = buffer_plan(chunk_samples);
  for (std::uint32_t i = 0; i < plan.count; ++i) {
    AudioQueueBufferRef buffer = nullptr;
    if (OSStatus st = AudioQueueAllocateBuffer(guard.queue, plan.bytes, &buffer); st != 0) {
      return {nullptr, CaptureError::call_failed("AudioQueueAllocateBuffer", st)};
    }
    std::memset(buffer->mAudioData, 0, buffer->mAudioDataBytesCapacity);
    buffer->mAudioDataByteSize = buffer->mAudioDataBytesCapacity;
    if (OSStatus st = AudioQueueEnqueueBuffer(guard.queue, buffer, 0, nullptr); st != 0) {
      return {nullptr, CaptureError::call_failed("AudioQueueEnqueueBuffer", st)};
    }
  }
  if (OSStatus st = AudioQueueStart(guard.queue, nullptr); st != 0) {
    return {nullptr, CaptureError::call_failed("AudioQueueStart", st)};
  }

  auto queue = std::make_unique<AudioQueueCapture>(guard.queue, std::move(state));
  guard.queue = nullptr;
  return {std::unique_ptr<Capture>(new Capture(std::move(queue))), std::nullopt};
}

} // namespace kp_audio_out::capture
