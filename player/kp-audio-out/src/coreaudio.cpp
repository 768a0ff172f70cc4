#include "kp_audio_out/coreaudio.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace kp_audio_out::coreaudio {
namespace {

constexpr AudioObjectPropertyAddress kDefaultOutputAddress{
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
    kAudioObjectPropertyElementMain};

std::vector<AudioChannelLabel> labels_for(std::uint16_t channels) {
  switch (channels) {
  case 2: return {kAudioChannelLabel_Left, kAudioChannelLabel_Right};
  case 6:
    return {kAudioChannelLabel_Left,        kAudioChannelLabel_Right,
            kAudioChannelLabel_Center,      kAudioChannelLabel_LFEScreen,
            kAudioChannelLabel_LeftSurround, kAudioChannelLabel_RightSurround};
  default:
    return {kAudioChannelLabel_Left,           kAudioChannelLabel_Right,
            kAudioChannelLabel_Center,         kAudioChannelLabel_LFEScreen,
            kAudioChannelLabel_RearSurroundLeft, kAudioChannelLabel_RearSurroundRight,
            kAudioChannelLabel_LeftSurround,   kAudioChannelLabel_RightSurround};
  }
}

output::AudioError failed(const char* call, OSStatus status) {
  return output::AudioError::call_failed(call, status);
}

} // namespace

OSStatus render(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp* time_stamp,
                UInt32, UInt32 frames, AudioBufferList* data) {
  if (!data || data->mNumberBuffers == 0 || !data->mBuffers[0].mData) {
    return 0;
  }
  auto* state = static_cast<output::RenderState*>(context);
  const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(frames) * state->channels(),
                                                      data->mBuffers[0].mDataByteSize / 4);
  state->fill(static_cast<float*>(data->mBuffers[0].mData), count,
              time_stamp ? time_stamp->mHostTime : 0);
  return 0;
}

AudioObjectPropertyListenerBlock device_listener(std::shared_ptr<output::RenderState> state) {
  return std::make_shared<const std::function<void(UInt32, const AudioObjectPropertyAddress*)>>(
      [state = std::move(state)](UInt32, const AudioObjectPropertyAddress*) {
        state->device_changed.store(true, std::memory_order_release);
        state->device_changes.fetch_add(1, std::memory_order_relaxed);
      });
}

AudioOutput::AudioOutput(const output::OutputConfig& config)
    : queue_{config.sample_rate, config.target_millis, config.max_millis, config.prime_millis,
             config.channels},
      config_{config} {}

AudioOutput::~AudioOutput() {
  if (started_) {
    AudioOutputUnitStop(unit_);
  }
  if (listener_) {
    AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &kDefaultOutputAddress,
                                           nullptr, listener_);
  }
  if (initialized_) {
    AudioUnitUninitialize(unit_);
  }
  if (unit_) {
    AudioComponentInstanceDispose(unit_);
  }
}

AudioOutput::Opened AudioOutput::open(const output::OutputConfig& config) {
  if (config.channels != 2 && config.channels != 6 && config.channels != 8) {
    return {nullptr, output::AudioError::unsupported_channel_count(config.channels)};
  }
  const AudioComponentDescription description{kAudioUnitType_Output,
                                              kAudioUnitSubType_DefaultOutput,
                                              kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &description);
  if (!component) {
    return {nullptr, output::AudioError::no_output_device()};
  }
  // From here the destructor undoes whatever was built.
  std::unique_ptr<AudioOutput> out{new AudioOutput{config}};
  if (const OSStatus st = AudioComponentInstanceNew(component, &out->unit_); st != 0) {
    out->unit_ = nullptr;
    return {nullptr, failed("AudioComponentInstanceNew", st)};
  }

  const UInt32 bytes = 4u * config.channels;
  const AudioStreamBasicDescription format{double(config.sample_rate),
                                           kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                           bytes,
                                           1,
                                           bytes,
                                           config.channels,
                                           32,
                                           0};
  if (const OSStatus st = AudioUnitSetProperty(out->unit_, kAudioUnitProperty_StreamFormat,
                                               kAudioUnitScope_Input, 0, &format, sizeof format);
      st != 0) {
    return {nullptr, failed("StreamFormat", st)};
  }

  const auto labels = labels_for(config.channels);
  const std::size_t head = offsetof(AudioChannelLayout, mChannelDescriptions);
  std::vector<std::byte> layout(head + labels.size() * sizeof(AudioChannelDescription));
  const AudioChannelLayoutTag tag = kAudioChannelLayoutTag_UseChannelDescriptions;
  const AudioChannelBitmap bitmap = 0;
  const UInt32 count = UInt32(labels.size());
  std::memcpy(layout.data() + offsetof(AudioChannelLayout, mChannelLayoutTag), &tag, sizeof tag);
  std::memcpy(layout.data() + offsetof(AudioChannelLayout, mChannelBitmap), &bitmap, sizeof bitmap);
  std::memcpy(layout.data() + offsetof(AudioChannelLayout, mNumberChannelDescriptions), &count,
              sizeof count);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const AudioChannelDescription d{labels[i], 0, {0, 0, 0}};
    std::memcpy(layout.data() + head + i * sizeof d, &d, sizeof d);
  }
  if (const OSStatus st = AudioUnitSetProperty(out->unit_, kAudioUnitProperty_AudioChannelLayout,
                                               kAudioUnitScope_Input, 0, layout.data(),
                                               UInt32(layout.size()));
      st != 0) {
    return {nullptr, failed("AudioChannelLayout", st)};
  }

  const AURenderCallbackStruct callback{&render, out->queue_.state().get()};
  if (const OSStatus st = AudioUnitSetProperty(out->unit_, kAudioUnitProperty_SetRenderCallback,
                                               kAudioUnitScope_Input, 0, &callback,
                                               sizeof callback);
      st != 0) {
    return {nullptr, failed("SetRenderCallback", st)};
  }

  out->apply_io_buffer();

  auto listener = device_listener(out->queue_.state());
  if (AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &kDefaultOutputAddress,
                                          nullptr, listener) == 0) {
    out->listener_ = std::move(listener);
  } // else runs without one; the block is released here

  if (const OSStatus st = AudioUnitInitialize(out->unit_); st != 0) {
    return {nullptr, failed("AudioUnitInitialize", st)};
  }
  out->initialized_ = true;
  if (const OSStatus st = AudioOutputUnitStart(out->unit_); st != 0) {
    return {nullptr, failed("AudioOutputUnitStart", st)};
  }
  out->started_ = true;
  return {std::move(out), std::nullopt};
}

std::uint32_t AudioOutput::apply_io_buffer() {
  const UInt32 wanted = config_.io_buffer_frames;
  AudioUnitSetProperty(unit_, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                       &wanted, sizeof wanted);
  UInt32 actual = 0;
  UInt32 size = sizeof actual;
  if (AudioUnitGetProperty(unit_, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                           &actual, &size) != 0) {
    actual = 0;
  }
  actual_io_buffer_ = actual;
  return actual;
}

} // namespace kp_audio_out::coreaudio
