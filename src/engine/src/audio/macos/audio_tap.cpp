// The system audio tap: every process's output mixed to stereo by a Core Audio process
// tap, wrapped in a private aggregate device, converted to the client's rate and channel
// count when they differ, and written into the AVAudio ring by the device's I/O callback.
#include <Foundation/Foundation.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "audio/macos/av_audio.h"
#include "core/byte_order.h"
#include "core/logging.h"

namespace ca::detail {
std::ostream& operator<<(std::ostream& os, StatusView view) {
  const auto code = std::uint32_t(view.status);
  char chars[4];
  byte_order::store_be32(chars, code);
  const bool printable =
      std::all_of(std::begin(chars), std::end(chars), [](char c) { return c >= 32 && c <= 126; });
  if (printable) {
    return os << '\'' << std::string_view(chars, 4) << '\'';
  }
  return os << view.status;
}
} // namespace ca::detail

namespace platf {

using ca::detail::StatusView;

namespace {

constexpr OSStatus status_ExtA = 1165521985; // 'ExtA': the aggregate device is usable anyway

bool public_tap() {
  return std::getenv("BRINDLOW_PUBLIC_AUDIO_TAP") != nullptr;
}

std::string with_address(const char* prefix, const void* self) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", self);
  return std::string(prefix) + address;
}

CFStringRef cf_text(const std::string& text) {
  return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

AudioStreamBasicDescription float_format(double rate, std::uint32_t channels) {
  AudioStreamBasicDescription d{};
  d.mSampleRate = rate;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  d.mFramesPerPacket = 1;
  d.mBitsPerChannel = 32;
  d.mChannelsPerFrame = channels;
  d.mBytesPerFrame = channels * 4;
  d.mBytesPerPacket = channels * 4;
  return d;
}

} // namespace

int AVAudio::setupSystemTap(std::uint32_t sample_rate, std::uint32_t frame_size,
                            std::uint8_t channels) {
  TF_LOG(debug) << "setupSystemTap called with sampleRate:" << sample_rate
                << " frameSize:" << frame_size << " channels:" << int(channels);
  if (initializeSystemTapContext(sample_rate, frame_size, channels) != 0) {
    return -1;
  }
  CATapDescription* description = createSystemTapDescriptionForChannels(channels);
  if (description &&
      createAggregateDeviceWithTapDescription(description, sample_rate, frame_size) == 0 &&
      configureDevicePropertiesAndConverter(sample_rate, channels) == 0 &&
      initializeAudioBuffer(channels) && createAndStartAggregateDeviceIOProc(description) == 0) {
    description->release();
    TF_LOG(debug) << "System tap setup completed successfully!";
    return 0;
  }
  cleanupSystemTapContext(description);
  return -1;
}

int AVAudio::initializeSystemTapContext(std::uint32_t sample_rate, std::uint32_t frame_size,
                                        std::uint8_t channels) {
  const auto version = NSProcessInfo::processInfo().operatingSystemVersion();
  if (!NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({14, 0, 0})) {
    TF_LOG(error) << "macOS version requirement not met (need 14.0+)";
    return -1;
  }
  TF_LOG(debug) << "macOS version check passed (running " << version.majorVersion << "."
                << version.minorVersion << "." << version.patchVersion << ")";
  tapObjectID = 0;
  aggregateDeviceID = 0;
  ioProcID = nullptr;
  delete ioProcData;
  ioProcData = new (std::nothrow) tap_context_t{};
  if (!ioProcData) {
    TF_LOG(error) << "Failed to allocate IOProc data structure";
    return -1;
  }
  ioProcData->owner = this;
  ioProcData->sample_rate = sample_rate;
  ioProcData->frame_size = frame_size;
  ioProcData->channels = channels;
  ioProcData->converter = nullptr;
  ioProcData->conversion_buffer = nullptr;
  ioProcData->conversion_buffer_size = 0;
  TF_LOG(debug) << "System tap initialization completed";
  return 0;
}

CATapDescription* AVAudio::createSystemTapDescriptionForChannels(std::uint8_t channels) {
  TF_LOG(debug) << "Creating tap description for " << int(channels)
                << " channels (using stereo tap)";
  CATapDescription* description = CATapDescription::initStereoGlobalTapButExcludeProcesses({});
  const std::string name = with_address("BrindlowAVAudio-Tap-", this);
  description->setName(name);
  description->setUUID(macsim_new_uuid_string());
  if (public_tap()) {
    TF_LOG(debug) << "Setting tap as public (visible in Audio MIDI Setup and HALLab)";
    description->setPrivate(false);
  } else {
    TF_LOG(debug) << "Setting tap as private (hidden from Audio MIDI Setup and HALLab)";
    description->setPrivate(true);
  }
  if (hostAudioEnabled) {
    description->setMuteBehavior(CATapUnmuted);
    TF_LOG(debug) << "Core Audio tap: Host audio enabled (unmuted)";
  } else {
    description->setMuteBehavior(CATapMuted);
    TF_LOG(debug) << "Core Audio tap: Host audio disabled (muted)";
  }
  TF_LOG(debug) << "Creating process tap with name: " << name;
  const OSStatus status = AudioHardwareCreateProcessTap(description, &tapObjectID);
  if (status != kAudioHardwareNoError) {
    TF_LOG(error) << "AudioHardwareCreateProcessTap failed: " << StatusView{status};
    description->release();
    return nullptr;
  }
  TF_LOG(debug) << "Process tap created successfully with ID: " << tapObjectID;
  return description;
}

OSStatus AVAudio::createAggregateDeviceWithTapDescription(CATapDescription* description,
                                                          std::uint32_t sample_rate,
                                                          std::uint32_t frame_size) {
  if (!description || description->UUID().empty()) {
    TF_LOG(error) << "Failed to get tap UUID from description";
    return kAudioHardwareUnspecifiedError;
  }
  const std::string uuid = description->UUID();

  CFStringRef tap_uid = cf_text(uuid);
  CFStringRef sub_uid_key = cf_text(kAudioSubTapUIDKey);
  CFStringRef drift_key = cf_text(kAudioSubTapDriftCompensationKey);
  const void* tap_keys[] = {sub_uid_key, drift_key};
  const void* tap_values[] = {tap_uid, kCFBooleanTrue};
  CFDictionaryRef tap_entry =
      CFDictionaryCreate(nullptr, tap_keys, tap_values, 2, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  const void* tap_list_values[] = {tap_entry};
  CFArrayRef tap_list = CFArrayCreate(nullptr, tap_list_values, 1, &kCFTypeArrayCallBacks);

  CFStringRef name = cf_text(with_address("BrindlowAggregate-", this));
  CFStringRef uid = cf_text(with_address("com.quorvantis.brindlow.aggregate-", this));
  CFStringRef name_key = cf_text(kAudioAggregateDeviceNameKey);
  CFStringRef uid_key = cf_text(kAudioAggregateDeviceUIDKey);
  CFStringRef taps_key = cf_text(kAudioAggregateDeviceTapListKey);
  CFStringRef autostart_key = cf_text(kAudioAggregateDeviceTapAutoStartKey);
  CFStringRef private_key = cf_text(kAudioAggregateDeviceIsPrivateKey);
  const void* keys[] = {name_key, uid_key, taps_key, autostart_key, private_key};
  const void* values[] = {name, uid, tap_list, kCFBooleanFalse,
                          public_tap() ? kCFBooleanFalse : kCFBooleanTrue};
  CFDictionaryRef device = CFDictionaryCreate(
      nullptr, keys, values, 5, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);

  TF_LOG(debug) << "Creating aggregate device with tap UID: " << uuid;
  const OSStatus status = AudioHardwareCreateAggregateDevice(device, &aggregateDeviceID);
  for (CFTypeRef object :
       {CFTypeRef(device), CFTypeRef(private_key), CFTypeRef(autostart_key), CFTypeRef(taps_key),
        CFTypeRef(uid_key), CFTypeRef(name_key), CFTypeRef(uid), CFTypeRef(name), CFTypeRef(tap_list),
        CFTypeRef(tap_entry), CFTypeRef(drift_key), CFTypeRef(sub_uid_key), CFTypeRef(tap_uid)}) {
    CFRelease(object);
  }
  if (status != kAudioHardwareNoError && status != status_ExtA) {
    TF_LOG(error) << "AudioHardwareCreateAggregateDevice failed: " << StatusView{status};
    return status;
  }
  TF_LOG(debug) << "Aggregate device created with ID: " << aggregateDeviceID;

  if (aggregateDeviceID != 0) {
    const AudioObjectPropertyAddress rate_address{kAudioDevicePropertyNominalSampleRate,
                                                  kAudioObjectPropertyScopeGlobal,
                                                  kAudioObjectPropertyElementMain};
    const Float64 rate = sample_rate;
    if (OSStatus s = AudioObjectSetPropertyData(aggregateDeviceID, &rate_address, 0, nullptr,
                                                sizeof rate, &rate);
        s != 0) {
      TF_LOG(warning) << "Failed to set aggregate device sample rate: " << s;
    } else {
      TF_LOG(debug) << "Set aggregate device sample rate to " << sample_rate << "Hz";
    }
    const AudioObjectPropertyAddress size_address{kAudioDevicePropertyBufferFrameSize,
                                                  kAudioObjectPropertyScopeGlobal,
                                                  kAudioObjectPropertyElementMain};
    const UInt32 frames = frame_size;
    if (OSStatus s = AudioObjectSetPropertyData(aggregateDeviceID, &size_address, 0, nullptr,
                                                sizeof frames, &frames);
        s != 0) {
      TF_LOG(warning) << "Failed to set aggregate device buffer size: " << s;
    } else {
      TF_LOG(debug) << "Set aggregate device buffer size to " << frame_size << " frames";
    }
  }
  TF_LOG(debug) << "Aggregate device created and configured successfully";
  return 0;
}

OSStatus AVAudio::getDeviceProperty(AudioObjectID device, AudioObjectPropertySelector selector,
                                    AudioObjectPropertyScope scope,
                                    AudioObjectPropertyElement element, UInt32* size, void* data) {
  const AudioObjectPropertyAddress address{selector, scope, element};
  const OSStatus status = AudioObjectGetPropertyData(device, &address, 0, nullptr, size, data);
  if (status != 0) {
    TF_LOG(warning) << "Failed to get device property (selector: " << selector
                    << ", scope: " << scope << ", element: " << element
                    << ") with status: " << status;
  }
  return status;
}

OSStatus AVAudio::configureDevicePropertiesAndConverter(std::uint32_t client_sample_rate,
                                                        std::uint8_t client_channels) {
  Float64 device_rate = 0;
  UInt32 size = sizeof device_rate;
  OSStatus status = getDeviceProperty(aggregateDeviceID, kAudioDevicePropertyNominalSampleRate,
                                      kAudioObjectPropertyScopeGlobal, 0, &size, &device_rate);
  if (status != 0) {
    TF_LOG(error) << "Failed to get device sample rate, falling back to client rate ("
                  << client_sample_rate << "Hz): " << StatusView{status};
    device_rate = client_sample_rate;
  } else if (!(device_rate > 0)) {
    TF_LOG(error) << "getDeviceProperty returned noErr but got invalid sample rate: " << device_rate
                  << "Hz - falling back to client rate (" << client_sample_rate << "Hz)";
    device_rate = client_sample_rate;
  }

  std::uint32_t device_channels = client_channels;
  UInt32 list_size = 0;
  const AudioObjectPropertyAddress layout{kAudioDevicePropertyStreamConfiguration,
                                          kAudioObjectPropertyScopeInput, 0};
  status = AudioObjectGetPropertyDataSize(aggregateDeviceID, &layout, 0, nullptr, &list_size);
  if (status != 0 || list_size == 0) {
    TF_LOG(error) << "Failed to get stream configuration size, falling back to client channels ("
                  << int(client_channels) << "): " << status;
  } else {
    // Aligned room for the variable-length list.
    std::vector<AudioBufferList> storage(list_size / sizeof(AudioBufferList) + 1);
    UInt32 read_size = list_size;
    status = getDeviceProperty(aggregateDeviceID, kAudioDevicePropertyStreamConfiguration,
                               kAudioObjectPropertyScopeInput, 0, &read_size, storage.data());
    if (status == 0 && storage[0].mNumberBuffers > 0) {
      device_channels = storage[0].mBuffers[0].mNumberChannels;
      TF_LOG(debug) << "Device reports " << device_channels << " input channels";
    } else {
      TF_LOG(error) << "Failed to get stream configuration, falling back to client channels ("
                    << int(client_channels) << "): " << status;
    }
  }
  if (device_channels == 0) {
    device_channels = client_channels; // nothing to convert from
  }
  TF_LOG(debug) << "Device properties - Sample Rate: " << device_rate
                << "Hz, Channels: " << device_channels;

  const auto device_rate_whole = std::uint32_t(device_rate);
  const bool needs_conversion =
      device_channels != client_channels || device_rate_whole != client_sample_rate;
  TF_LOG(debug) << "needsConversion: " << (needs_conversion ? "YES" : "NO")
                << " (device: " << device_rate_whole << "Hz/" << device_channels << "ch"
                << " -> client: " << client_sample_rate << "Hz/" << int(client_channels) << "ch)";
  if (needs_conversion) {
    const auto source = float_format(device_rate, device_channels);
    const auto destination = float_format(client_sample_rate, client_channels);
    status = AudioConverterNew(&source, &destination, &ioProcData->converter);
    if (status != 0) {
      TF_LOG(error) << "AudioConverterNew failed: " << StatusView{status};
      ioProcData->converter = nullptr;
      return status;
    }
    TF_LOG(debug) << "AudioConverter created successfully for " << device_rate_whole << "Hz/"
                  << device_channels << "ch -> " << client_sample_rate << "Hz/"
                  << int(client_channels) << "ch";
  } else {
    TF_LOG(debug) << "No conversion needed - formats match (device: " << device_rate_whole << "Hz/"
                  << device_channels << "ch)";
  }

  const std::uint64_t frames = std::uint64_t(ioProcData->frame_size) * 8;
  const std::uint64_t bytes = std::uint64_t(client_channels) * 4 * frames;
  float* buffer =
      bytes > 0 && bytes <= 0xFFFFFFFFu ? static_cast<float*>(std::malloc(bytes)) : nullptr;
  if (!buffer) {
    TF_LOG(error) << "Failed to allocate conversion buffer";
    if (ioProcData->converter) {
      AudioConverterDispose(ioProcData->converter);
      ioProcData->converter = nullptr;
    }
    return kAudioHardwareUnspecifiedError;
  }
  ioProcData->conversion_buffer = buffer;
  ioProcData->conversion_buffer_size = std::uint32_t(bytes);
  TF_LOG(debug) << "Pre-allocated conversion buffer: " << bytes << " bytes (" << frames
                << " frames)";
  ioProcData->device_sample_rate = device_rate_whole;
  ioProcData->device_channels = device_channels;
  TF_LOG(debug) << "Device properties and converter configuration completed";
  return 0;
}

OSStatus AVAudio::createAndStartAggregateDeviceIOProc(CATapDescription*) {
  TF_LOG(debug) << "Creating IOProc for aggregate device ID: " << aggregateDeviceID;
  OSStatus status =
      AudioDeviceCreateIOProcID(aggregateDeviceID, systemAudioIOProc, ioProcData, &ioProcID);
  if (status != 0) {
    TF_LOG(error) << "AudioDeviceCreateIOProcID failed: " << StatusView{status};
    return status;
  }
  TF_LOG(debug) << "Starting IOProc for aggregate device";
  status = AudioDeviceStart(aggregateDeviceID, ioProcID);
  if (status != 0) {
    TF_LOG(error) << "AudioDeviceStart failed: " << StatusView{status};
    AudioDeviceDestroyIOProcID(aggregateDeviceID, ioProcID);
    ioProcID = nullptr;
    return status;
  }
  TF_LOG(debug) << "System tap IO proc created and started successfully";
  return 0;
}

void AVAudio::cleanupSystemTapContext(CATapDescription* description) {
  TF_LOG(debug) << "Starting system tap context cleanup";
  if (ioProcID && aggregateDeviceID) {
    AudioDeviceStop(aggregateDeviceID, ioProcID);
    AudioDeviceDestroyIOProcID(aggregateDeviceID, ioProcID);
    ioProcID = nullptr;
    TF_LOG(debug) << "IOProc stopped and destroyed";
  }
  if (aggregateDeviceID) {
    AudioHardwareDestroyAggregateDevice(aggregateDeviceID);
    aggregateDeviceID = 0;
    TF_LOG(debug) << "Aggregate device destroyed";
  }
  if (tapObjectID) {
    AudioHardwareDestroyProcessTap(tapObjectID);
    tapObjectID = 0;
    TF_LOG(debug) << "Process tap destroyed";
  }
  if (ioProcData) {
    if (ioProcData->conversion_buffer) {
      std::free(ioProcData->conversion_buffer);
      TF_LOG(debug) << "Conversion buffer freed";
    }
    if (ioProcData->converter) {
      AudioConverterDispose(ioProcData->converter);
      TF_LOG(debug) << "AudioConverter disposed";
    }
    delete ioProcData;
    ioProcData = nullptr;
    TF_LOG(debug) << "IOProc data freed";
  }
  if (description) {
    description->release();
    TF_LOG(debug) << "Tap description released";
  }
  TF_LOG(debug) << "System tap context cleanup completed";
}

OSStatus audioConverterComplexInputProc(AudioConverterRef, UInt32* io_packets,
                                        AudioBufferList* io_data, AudioStreamPacketDescription**,
                                        void* user_data) {
  auto* input = static_cast<converter_input_t*>(user_data);
  if (input->consumed_frames >= input->total_frames) {
    *io_packets = 0;
    return 0;
  }
  const UInt32 n = std::min(input->total_frames - input->consumed_frames, *io_packets);
  io_data->mNumberBuffers = 1;
  io_data->mBuffers[0].mNumberChannels = input->channels;
  io_data->mBuffers[0].mDataByteSize = n * input->channels * 4;
  io_data->mBuffers[0].mData =
      const_cast<float*>(input->data + std::size_t(input->consumed_frames) * input->channels);
  input->consumed_frames += n;
  *io_packets = n;
  return 0;
}

namespace {

// Zeros for `frames` client frames: from the conversion buffer when there is one, else a
// fixed stack buffer. Never allocates (this runs on the real-time thread).
void write_silence(tap_context_t& ctx, std::uint32_t frames) {
  const std::uint32_t frame_bytes = ctx.channels * 4;
  if (frame_bytes == 0) {
    return;
  }
  if (ctx.conversion_buffer && ctx.conversion_buffer_size > 0) {
    frames = std::min(frames, ctx.conversion_buffer_size / frame_bytes);
    std::memset(ctx.conversion_buffer, 0, std::size_t(frames) * frame_bytes);
    ctx.owner->write_whole(ctx.conversion_buffer, frames * frame_bytes);
  } else {
    alignas(float) std::uint8_t zeros[16384];
    frames = std::min(frames, std::uint32_t(sizeof zeros) / frame_bytes);
    std::memset(zeros, 0, std::size_t(frames) * frame_bytes);
    ctx.owner->write_whole(zeros, frames * frame_bytes);
  }
}

} // namespace

OSStatus systemAudioIOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input_data,
                           const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                           void* client_data) {
  auto* ctx = static_cast<tap_context_t*>(client_data);
  if (!ctx || !ctx->owner) {
    return 0;
  }
  const bool input_present = input_data && input_data->mNumberBuffers > 0 &&
                             input_data->mBuffers[0].mData &&
                             input_data->mBuffers[0].mDataByteSize > 0;
  if (input_present && ctx->converter) {
    const AudioBuffer& in = input_data->mBuffers[0];
    const std::uint32_t device_frame_bytes = std::max<std::uint32_t>(ctx->device_channels, 1) * 4;
    converter_input_t source{static_cast<const float*>(in.mData),
                             in.mDataByteSize / device_frame_bytes, 0, ctx->device_channels};
    UInt32 frames = ctx->conversion_buffer_size / (ctx->channels * 4);
    AudioBufferList out{};
    out.mNumberBuffers = 1;
    out.mBuffers[0] =
        AudioBuffer{ctx->channels, ctx->conversion_buffer_size, ctx->conversion_buffer};
    const OSStatus status = AudioConverterFillComplexBuffer(
        ctx->converter, audioConverterComplexInputProc, &source, &frames, &out, nullptr);
    if (status == 0 && frames > 0) {
      ctx->owner->write_whole(ctx->conversion_buffer, frames * ctx->channels * 4);
    } else {
      // The device's samples are in the wrong layout for the reader: silence of the same
      // length keeps the timing without passing them on as if converted.
      const double ratio =
          ctx->device_sample_rate > 0 ? double(ctx->sample_rate) / ctx->device_sample_rate : 1.0;
      write_silence(*ctx, std::uint32_t(source.total_frames * ratio));
    }
  } else if (input_present) {
    ctx->owner->write_whole(input_data->mBuffers[0].mData, input_data->mBuffers[0].mDataByteSize);
  } else {
    std::uint32_t frames = ctx->frame_size == 0 ? 512 : ctx->frame_size;
    write_silence(*ctx, std::min<std::uint32_t>(frames, 2048));
  }
  if (ctx->owner->audioSemaphore) {
    ctx->owner->audioSemaphore->release();
  }
  return 0;
}

bool request_system_audio_permission() {
  AVAudio av;
  av.hostAudioEnabled = true;
  return av.setupSystemTap(48000, 512, 2) == 0;
}

} // namespace platf
