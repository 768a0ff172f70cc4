// The audio input queue over a PulseAudio capture stream. The stream's thread fills the
// oldest enqueued buffer and calls the owner without the queue's lock held, so the callback
// may enqueue the buffer again.
#include "AudioToolbox/AudioQueue.h"

#include "CoreAudio/macsim_pulse.h"
#include "TCC/permission_store.h"
#include "sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct OpaqueAudioQueue {
  AudioStreamBasicDescription format{};
  AudioQueueInputCallback callback = nullptr;
  void* user_data = nullptr;

  std::mutex mutex;
  std::string device_source; // empty: the server's default source
  std::vector<std::unique_ptr<AudioQueueBuffer>> buffers;
  std::vector<std::unique_ptr<std::byte[]>> storage;
  std::deque<AudioQueueBufferRef> enqueued;
  std::unique_ptr<macsim::pulse::capture_t> capture;
  bool silenced = false;
  Float64 sample_time = 0;

  bool owns(AudioQueueBufferRef b) const {
    return std::any_of(buffers.begin(), buffers.end(), [b](auto& p) { return p.get() == b; });
  }
  bool is_float() const { return (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0; }
};

namespace {

bool queue_format_supported(const AudioStreamBasicDescription& f) {
  if (f.mFormatID != kAudioFormatLinearPCM || !(f.mSampleRate >= 8000 && f.mSampleRate <= 192000) ||
      f.mChannelsPerFrame < 1 || f.mChannelsPerFrame > 8 || f.mFramesPerPacket != 1 ||
      (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 ||
      (f.mFormatFlags & kAudioFormatFlagIsPacked) == 0) {
    return false;
  }
  const bool is_float = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
  const bool is_int = (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
  const UInt32 bits = is_float ? 32 : 16;
  return is_float != is_int && f.mBitsPerChannel == bits &&
         f.mBytesPerFrame == bits / 8 * f.mChannelsPerFrame && f.mBytesPerPacket == f.mBytesPerFrame;
}

std::int16_t to_int16(float v) {
  return std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

// On the capture stream's thread: one chunk into the oldest enqueued buffer.
void deliver(AudioQueueRef q, const float* samples, UInt32 frames) {
  AudioQueueBufferRef buffer = nullptr;
  AudioTimeStamp stamp{};
  UInt32 packets = 0;
  {
    std::lock_guard lg{q->mutex};
    if (q->enqueued.empty()) {
      q->sample_time += frames; // nowhere to put it: lost
      return;
    }
    buffer = q->enqueued.front();
    q->enqueued.pop_front();
    const UInt32 channels = q->format.mChannelsPerFrame;
    packets = std::min(frames, buffer->mAudioDataBytesCapacity / q->format.mBytesPerFrame);
    const std::size_t count = std::size_t(packets) * channels;
    const bool silent = !samples || q->silenced;
    if (q->is_float()) {
      auto* out = static_cast<float*>(buffer->mAudioData);
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = silent ? 0.0f : samples[i];
      }
    } else {
      auto* out = static_cast<std::int16_t*>(buffer->mAudioData);
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = silent ? 0 : to_int16(samples[i]);
      }
    }
    buffer->mAudioDataByteSize = packets * q->format.mBytesPerFrame;
    stamp.mSampleTime = q->sample_time;
    q->sample_time += frames;
  }
  q->callback(q->user_data, q, buffer, &stamp, packets, nullptr);
}

std::string utf8_text_of(CFStringRef s) {
  if (!s || CFGetTypeID(s) != CFStringGetTypeID()) {
    return {};
  }
  const CFIndex length = CFStringGetLength(s);
  std::string out(std::size_t(length) * 4, '\0');
  CFIndex used = 0;
  CFStringGetBytes(s, CFRange{0, length}, kCFStringEncodingUTF8, 0, false,
                   reinterpret_cast<UInt8*>(out.data()), CFIndex(out.size()), &used);
  out.resize(std::size_t(used));
  return out;
}

} // namespace

OSStatus AudioQueueNewInput(const AudioStreamBasicDescription* format,
                            AudioQueueInputCallback callback, void* user_data,
                            const void* run_loop, CFStringRef run_loop_mode, UInt32 flags,
                            AudioQueueRef* out_queue) {
  if (!format || !callback || !out_queue || run_loop || run_loop_mode || flags != 0) {
    return kAudio_ParamError;
  }
  if (!queue_format_supported(*format)) {
    return kAudioFormatUnsupportedDataFormatError;
  }
  auto q = std::make_unique<OpaqueAudioQueue>();
  q->format = *format;
  q->callback = callback;
  q->user_data = user_data;
  *out_queue = q.release();
  return kAudioHardwareNoError;
}

OSStatus AudioQueueAllocateBuffer(AudioQueueRef queue, UInt32 bytes, AudioQueueBufferRef* out) {
  if (!queue || !out || bytes == 0) {
    return kAudio_ParamError;
  }
  auto data = std::make_unique<std::byte[]>(bytes);
  auto buffer = std::make_unique<AudioQueueBuffer>(
      AudioQueueBuffer{bytes, data.get(), 0, nullptr, 0, nullptr, 0});
  std::lock_guard lg{queue->mutex};
  *out = buffer.get();
  queue->buffers.push_back(std::move(buffer));
  queue->storage.push_back(std::move(data));
  return kAudioHardwareNoError;
}

OSStatus AudioQueueEnqueueBuffer(AudioQueueRef queue, AudioQueueBufferRef buffer, UInt32,
                                 const AudioStreamPacketDescription*) {
  if (!queue) {
    return kAudio_ParamError;
  }
  std::lock_guard lg{queue->mutex};
  if (!queue->owns(buffer)) {
    return kAudioQueueErr_InvalidBuffer;
  }
  if (std::find(queue->enqueued.begin(), queue->enqueued.end(), buffer) != queue->enqueued.end()) {
    return kAudioQueueErr_BufferInQueue;
  }
  queue->enqueued.push_back(buffer);
  return kAudioHardwareNoError;
}

OSStatus AudioQueueSetProperty(AudioQueueRef queue, AudioQueuePropertyID id, const void* data,
                               UInt32 size) {
  if (!queue || !data) {
    return kAudio_ParamError;
  }
  switch (id) {
  case kAudioQueueProperty_CurrentDevice: {
    if (size != sizeof(CFStringRef)) {
      return kAudioQueueErr_InvalidPropertySize;
    }
    CFStringRef uid = nullptr;
    std::memcpy(&uid, data, sizeof uid);
    auto source = macsim::coreaudio::source_for_uid(utf8_text_of(uid));
    if (!source) {
      return kAudioQueueErr_InvalidDevice;
    }
    std::lock_guard lg{queue->mutex};
    if (queue->capture) {
      return kAudioQueueErr_InvalidPropertyValue; // not while recording
    }
    queue->device_source = *source;
    return kAudioHardwareNoError;
  }
  case kAudioQueueProperty_ChannelLayout: {
    if (size < offsetof(AudioChannelLayout, mChannelDescriptions)) {
      return kAudioQueueErr_InvalidPropertySize;
    }
    AudioChannelLayout layout{};
    std::memcpy(&layout, data, offsetof(AudioChannelLayout, mChannelDescriptions));
    // Layouts by tag only; the tag's low 16 bits are its channel count.
    if (layout.mNumberChannelDescriptions != 0 || layout.mChannelBitmap != 0 ||
        (layout.mChannelLayoutTag & 0xFFFF) != queue->format.mChannelsPerFrame) {
      return kAudioQueueErr_InvalidPropertyValue;
    }
    return kAudioHardwareNoError;
  }
  default:
    return kAudioQueueErr_InvalidProperty;
  }
}

OSStatus AudioQueueStart(AudioQueueRef queue, const AudioTimeStamp* start_time) {
  if (!queue || start_time) {
    return kAudio_ParamError;
  }
  std::string source;
  UInt32 chunk_frames = 0;
  {
    std::lock_guard lg{queue->mutex};
    if (queue->capture) {
      return kAudioHardwareNoError;
    }
    source = queue->device_source.empty() ? "@DEFAULT_SOURCE@" : queue->device_source;
    chunk_frames = queue->enqueued.empty()
                       ? UInt32(queue->format.mSampleRate / 100)
                       : queue->enqueued.front()->mAudioDataBytesCapacity /
                             queue->format.mBytesPerFrame;
  }
  if (chunk_frames == 0) {
    return kAudioQueueErr_InvalidParameter;
  }
  // Recording the microphone is what asks the user; without the grant the queue records
  // silence rather than failing, so the owner cannot tell the two apart.
  const bool granted = macsim::tcc::prompt("microphone") == macsim::tcc::state_e::granted;
  auto capture = macsim::pulse::capture_t::open(
      source, UInt32(queue->format.mSampleRate), queue->format.mChannelsPerFrame, chunk_frames,
      [queue](const float* samples, std::uint32_t frames) { deliver(queue, samples, frames); },
      false);
  if (!capture) {
    return kAudioQueueErr_CannotStart;
  }
  std::lock_guard lg{queue->mutex};
  queue->silenced = !granted;
  queue->capture = std::move(capture);
  return kAudioHardwareNoError;
}

OSStatus AudioQueueFlush(AudioQueueRef queue) {
  return queue ? kAudioHardwareNoError : kAudio_ParamError; // input keeps nothing back
}

OSStatus AudioQueueStop(AudioQueueRef queue, Boolean) {
  if (!queue) {
    return kAudio_ParamError;
  }
  std::unique_ptr<macsim::pulse::capture_t> capture;
  {
    std::lock_guard lg{queue->mutex};
    capture = std::move(queue->capture);
  }
  capture.reset(); // outside the lock: a callback in flight may be enqueueing
  return kAudioHardwareNoError;
}

OSStatus AudioQueueDispose(AudioQueueRef queue, Boolean immediate) {
  if (!queue) {
    return kAudio_ParamError;
  }
  AudioQueueStop(queue, immediate);
  delete queue;
  return kAudioHardwareNoError;
}
