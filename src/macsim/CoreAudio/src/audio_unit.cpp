#include "AudioToolbox/AudioUnit.h"

#include "CoreAudio/macsim_output.h"
#include "pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

struct OpaqueAudioComponent {};

struct OpaqueAudioComponentInstance {
  AudioStreamBasicDescription format{48000.0, kAudioFormatLinearPCM,
                                     kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                     8, 1, 8, 2, 32, 0};
  std::vector<int> positions; // server channel positions; empty: default order
  AURenderCallbackStruct callback{nullptr, nullptr};
  UInt32 buffer_frames = 512;
  bool initialized = false;
  double sample_time = 0;
  std::unique_ptr<macsim::pulse::playback_t> playback;
};

namespace {

OpaqueAudioComponent g_default_output;

std::uint64_t host_time_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1'000'000'000u + std::uint64_t(ts.tv_nsec);
}

int position_of(AudioChannelLabel label) {
  switch (label) {
  case kAudioChannelLabel_Left: return PA_CHANNEL_POSITION_FRONT_LEFT;
  case kAudioChannelLabel_Right: return PA_CHANNEL_POSITION_FRONT_RIGHT;
  case kAudioChannelLabel_Center: return PA_CHANNEL_POSITION_FRONT_CENTER;
  case kAudioChannelLabel_LFEScreen: return PA_CHANNEL_POSITION_LFE;
  case kAudioChannelLabel_LeftSurround: return PA_CHANNEL_POSITION_SIDE_LEFT;
  case kAudioChannelLabel_RightSurround: return PA_CHANNEL_POSITION_SIDE_RIGHT;
  case kAudioChannelLabel_RearSurroundLeft: return PA_CHANNEL_POSITION_REAR_LEFT;
  case kAudioChannelLabel_RearSurroundRight: return PA_CHANNEL_POSITION_REAR_RIGHT;
  default: return -1;
  }
}

// Renders one server request through the unit's callback; silence without one.
void render_into(OpaqueAudioComponentInstance* unit, float* out, std::uint32_t frames) {
  const UInt32 channels = unit->format.mChannelsPerFrame;
  const std::size_t bytes = std::size_t(frames) * channels * sizeof(float);
  std::memset(out, 0, bytes);
  if (!unit->callback.inputProc) {
    return;
  }
  AudioBufferList list{};
  list.mNumberBuffers = 1;
  list.mBuffers[0] = AudioBuffer{channels, UInt32(bytes), out};
  AudioTimeStamp stamp{};
  stamp.mSampleTime = unit->sample_time;
  stamp.mHostTime = host_time_now();
  stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  unit->callback.inputProc(unit->callback.inputProcRefCon, &flags, &stamp, 0, frames, &list);
  unit->sample_time += frames;
}

// Watches the server's default sink on the connection's own thread.
struct default_output_watch_t {
  AudioObjectPropertyListenerBlock block;
  std::unique_ptr<macsim::pulse::connection_t> conn;
  std::string default_sink;

  static void on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<default_output_watch_t*>(user);
    const std::string name = info && info->default_sink_name ? info->default_sink_name : "";
    if (name == self->default_sink) {
      return;
    }
    self->default_sink = name;
    const AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultOutputDevice,
                                             kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    (*self->block)(1, &address);
  }

  static void on_event(pa_context* ctx, pa_subscription_event_type_t type, std::uint32_t,
                       void* user) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
      if (auto* op = pa_context_get_server_info(ctx, &on_server_info, user)) {
        pa_operation_unref(op);
      }
    }
  }
};

std::mutex g_watch_mutex;
std::vector<std::unique_ptr<default_output_watch_t>> g_watches;

bool is_default_output_address(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  return object == kAudioObjectSystemObject && address &&
         address->mSelector == kAudioHardwarePropertyDefaultOutputDevice;
}

} // namespace

AudioComponent AudioComponentFindNext(AudioComponent previous,
                                      const AudioComponentDescription* description) {
  if (previous || !description || description->componentType != kAudioUnitType_Output ||
      description->componentSubType != kAudioUnitSubType_DefaultOutput ||
      (description->componentManufacturer != 0 &&
       description->componentManufacturer != kAudioUnitManufacturer_Apple)) {
    return nullptr;
  }
  // The default output exists only while there is a server with somewhere to play.
  const auto sinks = macsim::pulse::list_sinks();
  return sinks && !sinks->empty() ? &g_default_output : nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* out) {
  if (component != &g_default_output || !out) {
    return kAudio_ParamError;
  }
  *out = new OpaqueAudioComponentInstance;
  return 0;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance unit) {
  delete unit; // a playing stream stops first, in the member's destructor
  return 0;
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, UInt32 size) {
  if (!unit || !data) {
    return kAudio_ParamError;
  }
  if (unit->playback && id != kAudioDevicePropertyBufferFrameSize) {
    return kAudioUnitErr_CannotDoInCurrentContext;
  }
  switch (id) {
  case kAudioUnitProperty_StreamFormat: {
    if (scope != kAudioUnitScope_Input || element != 0) {
      return kAudioUnitErr_InvalidScope;
    }
    if (size < sizeof(AudioStreamBasicDescription)) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    AudioStreamBasicDescription f;
    std::memcpy(&f, data, sizeof f);
    const UInt32 c = f.mChannelsPerFrame;
    if (f.mFormatID != kAudioFormatLinearPCM || f.mBitsPerChannel != 32 ||
        (f.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved)) !=
            kAudioFormatFlagIsFloat ||
        c < 1 || c > 8 || f.mFramesPerPacket != 1 || f.mBytesPerFrame != 4 * c ||
        f.mBytesPerPacket != 4 * c || !(f.mSampleRate >= 1000 && f.mSampleRate <= 384000)) {
      return kAudioUnitErr_FormatNotSupported;
    }
    unit->format = f;
    if (unit->positions.size() != c) {
      unit->positions.clear();
    }
    return 0;
  }
  case kAudioUnitProperty_AudioChannelLayout: {
    if (scope != kAudioUnitScope_Input || element != 0) {
      return kAudioUnitErr_InvalidScope;
    }
    const std::size_t head = offsetof(AudioChannelLayout, mChannelDescriptions);
    if (size < head) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    AudioChannelLayout layout;
    std::memcpy(&layout, data, head);
    const UInt32 n = layout.mNumberChannelDescriptions;
    if (layout.mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelDescriptions ||
        n != unit->format.mChannelsPerFrame ||
        size < head + std::size_t(n) * sizeof(AudioChannelDescription)) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    std::vector<int> positions;
    for (UInt32 i = 0; i < n; ++i) {
      AudioChannelDescription d;
      std::memcpy(&d, static_cast<const std::uint8_t*>(data) + head + i * sizeof d, sizeof d);
      const int p = position_of(d.mChannelLabel);
      if (p < 0 || std::count(positions.begin(), positions.end(), p) != 0) {
        return kAudioUnitErr_InvalidPropertyValue;
      }
      positions.push_back(p);
    }
    unit->positions = std::move(positions);
    return 0;
  }
  case kAudioUnitProperty_SetRenderCallback:
    if (scope != kAudioUnitScope_Input || element != 0) {
      return kAudioUnitErr_InvalidScope;
    }
    if (size < sizeof(AURenderCallbackStruct)) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    std::memcpy(&unit->callback, data, sizeof unit->callback);
    return 0;
  case kAudioDevicePropertyBufferFrameSize: {
    if (scope != kAudioUnitScope_Global || size < sizeof(UInt32)) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    UInt32 frames;
    std::memcpy(&frames, data, sizeof frames);
    if (frames < 15 || frames > 4096) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    unit->buffer_frames = frames;
    return 0;
  }
  default: return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement, void* data, UInt32* io_size) {
  if (!unit || !data || !io_size) {
    return kAudio_ParamError;
  }
  switch (id) {
  case kAudioUnitProperty_StreamFormat:
    if (*io_size < sizeof(AudioStreamBasicDescription)) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    std::memcpy(data, &unit->format, sizeof unit->format);
    *io_size = sizeof unit->format;
    return 0;
  case kAudioDevicePropertyBufferFrameSize:
    if (scope != kAudioUnitScope_Global || *io_size < sizeof(UInt32)) {
      return kAudioUnitErr_InvalidPropertyValue;
    }
    std::memcpy(data, &unit->buffer_frames, sizeof(UInt32));
    *io_size = sizeof(UInt32);
    return 0;
  default: return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus AudioUnitInitialize(AudioUnit unit) {
  if (!unit) {
    return kAudio_ParamError;
  }
  unit->initialized = true;
  return 0;
}

OSStatus AudioUnitUninitialize(AudioUnit unit) {
  if (!unit) {
    return kAudio_ParamError;
  }
  unit->playback.reset();
  unit->initialized = false;
  return 0;
}

OSStatus AudioOutputUnitStart(AudioUnit unit) {
  if (!unit) {
    return kAudio_ParamError;
  }
  if (!unit->initialized) {
    return kAudioUnitErr_Uninitialized;
  }
  if (unit->playback) {
    return 0;
  }
  unit->sample_time = 0;
  unit->playback = macsim::pulse::playback_t::open(
      "", std::uint32_t(unit->format.mSampleRate), unit->format.mChannelsPerFrame,
      unit->buffer_frames, [unit](float* out, std::uint32_t frames) { render_into(unit, out, frames); },
      [](std::size_t) {}, unit->positions);
  return unit->playback ? 0 : kAudioUnitErr_NoConnection;
}

OSStatus AudioOutputUnitStop(AudioUnit unit) {
  if (!unit) {
    return kAudio_ParamError;
  }
  unit->playback.reset();
  return 0;
}

OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             dispatch_queue_t, AudioObjectPropertyListenerBlock listener) {
  if (!listener || !*listener) {
    return kAudio_ParamError;
  }
  if (!is_default_output_address(object, address)) {
    return kAudioHardwareUnknownPropertyError;
  }
  auto watch = std::make_unique<default_output_watch_t>();
  watch->block = std::move(listener);
  watch->conn = macsim::pulse::connection_t::connect("Kestrove output device watch");
  if (!watch->conn) {
    return kAudioHardwareBadObjectError;
  }
  auto* conn = watch->conn.get();
  pa_threaded_mainloop_lock(conn->loop);
  // The current default first, so only later changes notify.
  conn->wait(pa_context_get_server_info(
      conn->ctx,
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* w = static_cast<default_output_watch_t*>(user);
        w->default_sink = info && info->default_sink_name ? info->default_sink_name : "";
        pa_threaded_mainloop_signal(w->conn->loop, 0);
      },
      watch.get()));
  pa_context_set_subscribe_callback(conn->ctx, &default_output_watch_t::on_event, watch.get());
  pa_operation* op = pa_context_subscribe(conn->ctx, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
  if (op) {
    pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(conn->loop);
  if (!op) {
    return kAudioHardwareUnspecifiedError;
  }
  std::lock_guard lock{g_watch_mutex};
  g_watches.push_back(std::move(watch));
  return 0;
}

OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID object,
                                                const AudioObjectPropertyAddress* address,
                                                dispatch_queue_t,
                                                AudioObjectPropertyListenerBlock listener) {
  if (!is_default_output_address(object, address)) {
    return kAudioHardwareUnknownPropertyError;
  }
  std::unique_ptr<default_output_watch_t> found;
  {
    std::lock_guard lock{g_watch_mutex};
    const auto it = std::find_if(g_watches.begin(), g_watches.end(),
                                 [&](const auto& w) { return w->block == listener; });
    if (it == g_watches.end()) {
      return kAudioHardwareIllegalOperationError;
    }
    found = std::move(*it);
    g_watches.erase(it);
  }
  // Stopping the loop outside the lock: a notification in flight may still be running.
  pa_threaded_mainloop_lock(found->conn->loop);
  pa_context_set_subscribe_callback(found->conn->ctx, nullptr, nullptr);
  pa_threaded_mainloop_unlock(found->conn->loop);
  found->conn.reset();
  return 0;
}
