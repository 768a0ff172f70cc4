#include "AudioToolbox/AudioToolbox.h"

#include <algorithm>
#include <vector>

struct OpaqueAudioConverter {
  UInt32 in_channels = 0;
  UInt32 out_channels = 0;
  double step = 1;             // source frames per destination frame
  double position = 0;         // of the next output frame, relative to `previous`
  std::vector<float> previous; // the last source frame of the previous pull
  bool primed = false;
};

namespace {

bool converter_format_supported(const AudioStreamBasicDescription& d) {
  return d.mFormatID == kAudioFormatLinearPCM && (d.mFormatFlags & kAudioFormatFlagIsFloat) &&
         !(d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && d.mBitsPerChannel == 32 &&
         d.mChannelsPerFrame >= 1 && d.mChannelsPerFrame <= 64 && d.mSampleRate > 0 &&
         d.mFramesPerPacket == 1 && d.mBytesPerFrame == d.mChannelsPerFrame * 4;
}

// One source frame mapped to the destination's channels.
void map_frame(const OpaqueAudioConverter& c, const float* in, float* out) {
  for (UInt32 ch = 0; ch < c.out_channels; ++ch) {
    if (c.in_channels == 1) {
      out[ch] = ch < 2 ? in[0] : 0.0f;
    } else {
      out[ch] = ch < c.in_channels ? in[ch] : 0.0f;
    }
  }
}

} // namespace

OSStatus AudioConverterNew(const AudioStreamBasicDescription* source,
                           const AudioStreamBasicDescription* destination, AudioConverterRef* out) {
  if (!source || !destination || !out) {
    return kAudio_ParamError;
  }
  *out = nullptr;
  if (!converter_format_supported(*source) || !converter_format_supported(*destination)) {
    return kAudioConverterErr_FormatNotSupported;
  }
  auto* c = new OpaqueAudioConverter;
  c->in_channels = source->mChannelsPerFrame;
  c->out_channels = destination->mChannelsPerFrame;
  c->step = source->mSampleRate / destination->mSampleRate;
  c->previous.assign(c->in_channels, 0.0f);
  *out = c;
  return kAudioHardwareNoError;
}

OSStatus AudioConverterDispose(AudioConverterRef converter) {
  delete converter;
  return kAudioHardwareNoError;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef c,
                                         AudioConverterComplexInputDataProc proc, void* user_data,
                                         UInt32* io_packets, AudioBufferList* out,
                                         AudioStreamPacketDescription*) {
  if (!c || !proc || !io_packets || !out || out->mNumberBuffers < 1 || !out->mBuffers[0].mData) {
    return kAudio_ParamError;
  }
  const UInt32 room =
      std::min<UInt32>(*io_packets, out->mBuffers[0].mDataByteSize / (c->out_channels * 4));
  auto* dst = static_cast<float*>(out->mBuffers[0].mData);
  UInt32 produced = 0;
  std::vector<float> mapped_a(c->out_channels), mapped_b(c->out_channels);

  while (produced < room) {
    UInt32 asked = std::max<UInt32>(1, UInt32((room - produced) * c->step) + 1);
    AudioBufferList in{};
    in.mNumberBuffers = 1;
    const OSStatus status = proc(c, &asked, &in, nullptr, user_data);
    if (status != 0) {
      *io_packets = produced;
      return status;
    }
    if (asked == 0 || !in.mBuffers[0].mData) {
      break;
    }
    const auto* src = static_cast<const float*>(in.mBuffers[0].mData);
    const UInt32 frames =
        std::min<UInt32>(asked, in.mBuffers[0].mDataByteSize / (c->in_channels * 4));
    if (!c->primed) {
      // The first frame of the stream stands for itself: no fade-in from silence.
      std::copy(src, src + c->in_channels, c->previous.begin());
      c->primed = true;
      c->position = 1.0;
    }
    // Positions run over [previous, src[0], src[1], ...]: index 0 is `previous`.
    while (produced < room && c->position <= double(frames)) {
      const auto i = std::size_t(c->position);
      const double frac = c->position - double(i);
      const float* a = i == 0 ? c->previous.data() : src + (i - 1) * c->in_channels;
      const float* b = i < frames ? src + i * c->in_channels : a;
      map_frame(*c, a, mapped_a.data());
      map_frame(*c, b, mapped_b.data());
      for (UInt32 ch = 0; ch < c->out_channels; ++ch) {
        dst[std::size_t(produced) * c->out_channels + ch] =
            float(mapped_a[ch] + (mapped_b[ch] - mapped_a[ch]) * frac);
      }
      ++produced;
      c->position += c->step;
    }
    std::copy(src + std::size_t(frames - 1) * c->in_channels,
              src + std::size_t(frames) * c->in_channels, c->previous.begin());
    c->position -= double(frames);
  }
  *io_packets = produced;
  out->mBuffers[0].mDataByteSize = produced * c->out_channels * 4;
  return kAudioHardwareNoError;
}
