#include "video/macos/vt_encoder.h"

#include <algorithm>
#include <string>

#include "core/logging.h"

namespace platf::vt {
namespace {

constexpr OSStatus property_not_supported = -12900;

OSStatus set_property(VTCompressionSessionRef session, CFStringRef key, CFTypeRef value,
                      const char* name) {
  const OSStatus status = VTSessionSetProperty(session, key, value);
  if (status == property_not_supported) {
    TF_LOG(debug) << "VideoToolbox: " << name << " is not supported by this encoder";
  } else if (status != 0) {
    TF_LOG(warning) << "VideoToolbox: cannot set " << name << ": " << status;
  }
  return status;
}

OSStatus set_number(VTCompressionSessionRef session, CFStringRef key, std::int64_t value,
                    const char* name) {
  const long long v = value;
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
  const OSStatus status = set_property(session, key, number, name);
  CFRelease(number);
  return status;
}

bool set_rate(VTCompressionSessionRef session, std::int64_t bps) {
  const OSStatus average =
      set_number(session, kVTCompressionPropertyKey_AverageBitRate, bps, "AverageBitRate");
  // At most bps / 8 bytes in any one second.
  const long long bytes = bps / 8;
  const long long seconds = 1;
  CFNumberRef values[2] = {CFNumberCreate(nullptr, kCFNumberSInt64Type, &bytes),
                           CFNumberCreate(nullptr, kCFNumberSInt64Type, &seconds)};
  CFArrayRef limits =
      CFArrayCreate(nullptr, reinterpret_cast<const void**>(values), 2, &kCFTypeArrayCallBacks);
  const OSStatus limit =
      set_property(session, kVTCompressionPropertyKey_DataRateLimits, limits, "DataRateLimits");
  CFRelease(limits);
  CFRelease(values[0]);
  CFRelease(values[1]);
  return average == 0 && (limit == 0 || limit == property_not_supported);
}

void* frame_ref(std::int64_t index) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(index));
}

std::int64_t frame_of(void* ref) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(ref));
}

} // namespace

std::unique_ptr<encoder_t> encoder_t::create(const settings_t& settings) {
  const char* codec_name = settings.hevc ? "HEVC" : "H.264";
  const CMVideoCodecType codec = settings.hevc ? kCMVideoCodecType_HEVC : kCMVideoCodecType_H264;
  bool low_latency = settings.low_latency;

  std::unique_ptr<encoder_t> encoder;
  while (true) {
    encoder.reset(new encoder_t{settings});
    CFMutableDictionaryRef requirements = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (settings.allow_software || settings.require_software) {
      CFDictionarySetValue(requirements,
                           kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder,
                           settings.require_software ? kCFBooleanFalse : kCFBooleanTrue);
    } else {
      CFDictionarySetValue(requirements,
                           kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder,
                           kCFBooleanTrue);
    }
    if (low_latency) {
      CFDictionarySetValue(requirements, kVTVideoEncoderSpecification_EnableLowLatencyRateControl,
                           kCFBooleanTrue);
    }
    VTCompressionSessionRef session = nullptr;
    const OSStatus status = VTCompressionSessionCreate(
        nullptr, static_cast<std::int32_t>(settings.width),
        static_cast<std::int32_t>(settings.height), codec, requirements, nullptr, nullptr,
        &encoder_t::output_callback, encoder.get(), &session);
    CFRelease(requirements);
    if (status == 0 && session) {
      encoder->session = session;
      break;
    }
    if (low_latency) {
      TF_LOG(warning) << "VideoToolbox: no low-latency session (" << status << "), trying without";
      low_latency = false;
      continue;
    }
    TF_LOG(error) << "VideoToolbox: cannot create a " << codec_name << " session: " << status;
    return nullptr;
  }

  VTCompressionSessionRef session = encoder->session;
  set_rate(session, settings.bitrate);
  set_property(session, kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality,
               kCFBooleanTrue, "PrioritizeEncodingSpeedOverQuality");
  set_property(session, kVTCompressionPropertyKey_ProfileLevel,
               settings.hevc ? (settings.ten_bit ? kVTProfileLevel_HEVC_Main10_AutoLevel
                                                 : kVTProfileLevel_HEVC_Main_AutoLevel)
                             : kVTProfileLevel_H264_High_AutoLevel,
               "ProfileLevel");
  // Key frames only when asked for, unless a recording wants them at a fixed interval.
  set_number(session, kVTCompressionPropertyKey_MaxKeyFrameInterval,
             settings.max_keyframe_interval > 0 ? settings.max_keyframe_interval : 2147483647,
             "MaxKeyFrameInterval");
  if (settings.transfer) {
    set_property(session, kVTCompressionPropertyKey_TransferFunction, settings.transfer,
                 "TransferFunction");
  }
  if (settings.matrix) {
    set_property(session, kVTCompressionPropertyKey_YCbCrMatrix, settings.matrix, "YCbCrMatrix");
  }
  if (settings.primaries) {
    set_property(session, kVTCompressionPropertyKey_ColorPrimaries, settings.primaries,
                 "ColorPrimaries");
  }
  set_property(session, kVTCompressionPropertyKey_AllowFrameReordering, kCFBooleanFalse,
               "AllowFrameReordering");
  if (settings.realtime >= 0) {
    set_property(session, kVTCompressionPropertyKey_RealTime,
                 settings.realtime != 0 ? kCFBooleanTrue : kCFBooleanFalse, "RealTime");
  }
  set_property(session, kVTCompressionPropertyKey_AllowOpenGOP, kCFBooleanFalse, "AllowOpenGOP");
  if (settings.hevc) {
    set_number(session, kVTCompressionPropertyKey_ReferenceBufferCount, 1, "ReferenceBufferCount");
  }

  const OSStatus prepared = VTCompressionSessionPrepareToEncodeFrames(session);
  if (prepared != 0) {
    TF_LOG(error) << "VideoToolbox: cannot prepare the session: " << prepared;
    return nullptr;
  }
  TF_LOG(info) << "VideoToolbox: " << codec_name << ' ' << settings.width << 'x' << settings.height
               << (low_latency ? ", low-latency rate control" : "");
  return encoder;
}

encoder_t::~encoder_t() {
  if (session) {
    VTCompressionSessionCompleteFrames(session, kCMTimeInvalid);
    VTCompressionSessionInvalidate(session);
    CFRelease(session);
  }
  pending.clear();
}

int encoder_t::encode(CVPixelBufferRef pixel_buffer, std::int64_t frame_index, bool force_key,
                      encoded_frame_t& out) {
  const CMTime pts = CMTimeMake(frame_index * settings.frame_duration, settings.timescale);
  const CMTime duration = CMTimeMake(settings.frame_duration, settings.timescale);
  CFDictionaryRef properties = nullptr;
  if (force_key) {
    const void* keys[] = {kVTEncodeFrameOptionKey_ForceKeyFrame};
    const void* values[] = {kCFBooleanTrue};
    properties = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                    &kCFTypeDictionaryValueCallBacks);
  }
  const OSStatus status = VTCompressionSessionEncodeFrame(
      session, pixel_buffer, pts, duration, properties, frame_ref(frame_index), nullptr);
  if (properties) {
    CFRelease(properties);
  }
  if (status != 0) {
    TF_LOG(error) << "VideoToolbox: cannot encode frame " << frame_index << ": " << status;
    return failure;
  }

  std::unique_lock lock{mutex};
  const auto deadline = std::chrono::steady_clock::now() + output_timeout;
  while (true) {
    if (failed) {
      return failure;
    }
    if (last_output >= frame_index) {
      break;
    }
    if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (failed) {
        return failure;
      }
      if (last_output >= frame_index) {
        break;
      }
      TF_LOG(error) << "VideoToolbox: no packet for frame " << frame_index << " within "
                    << output_timeout.count() << " s";
      return failure;
    }
  }
  for (auto& entry : pending) {
    if (entry.frame_index == frame_index) {
      out = std::move(entry);
      pending.clear();
      return frame;
    }
  }
  pending.clear();
  return dropped;
}

bool encoder_t::set_bitrate(std::int64_t bits_per_second) {
  if (bits_per_second <= 0 || !set_rate(session, bits_per_second)) {
    return false;
  }
  settings.bitrate = bits_per_second;
  return true;
}

std::int64_t encoder_t::average_bitrate() const {
  CFTypeRef value = nullptr;
  if (VTSessionCopyProperty(session, kVTCompressionPropertyKey_AverageBitRate, nullptr, &value) !=
          0 ||
      value == nullptr) {
    return 0;
  }
  long long rate = 0;
  const bool ok = CFGetTypeID(value) == CFNumberGetTypeID() &&
                  CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &rate);
  CFRelease(value);
  return ok ? rate : 0;
}

void encoder_t::output_callback(void* encoder_ref, void* source_frame, OSStatus status,
                                VTEncodeInfoFlags, CMSampleBufferRef sample) {
  auto* encoder = static_cast<encoder_t*>(encoder_ref);
  const std::int64_t index = frame_of(source_frame);
  encoded_frame_t frame;
  frame.frame_index = index;
  bool ok = status == 0;
  const bool has_sample = ok && sample != nullptr;
  if (has_sample) {
    ok = to_annexb(sample, encoder->settings.hevc, frame.data, frame.key);
  }
  {
    std::lock_guard lock{encoder->mutex};
    if (!ok) {
      TF_LOG(error) << "VideoToolbox: frame " << index << " failed: " << status;
      encoder->failed = true;
    } else if (has_sample) {
      encoder->pending.push_back(std::move(frame));
    }
    encoder->last_output = std::max(encoder->last_output, index);
  }
  encoder->cv.notify_all();
}

bool to_annexb(CMSampleBufferRef sample, bool hevc, std::vector<std::uint8_t>& out, bool& key) {
  out.clear();
  key = true;
  if (CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
      attachments && CFArrayGetCount(attachments) > 0) {
    auto dictionary = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 0));
    auto not_sync =
        static_cast<CFBooleanRef>(CFDictionaryGetValue(dictionary, kCMSampleAttachmentKey_NotSync));
    if (not_sync) {
      key = !CFBooleanGetValue(not_sync);
    }
  }

  CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
  if (!format || !block) {
    return false;
  }
  auto parameter_set = hevc ? CMVideoFormatDescriptionGetHEVCParameterSetAtIndex
                            : CMVideoFormatDescriptionGetH264ParameterSetAtIndex;
  std::size_t set_count = 0;
  int length_size = 0;
  if (parameter_set(format, 0, nullptr, nullptr, &set_count, &length_size) != 0 ||
      length_size < 1 || length_size > 4) {
    return false;
  }

  const std::size_t length = CMBlockBufferGetDataLength(block);
  out.reserve(length + 64 + (key ? 256 : 0));
  if (key) {
    for (std::size_t i = 0; i < set_count; ++i) {
      const std::uint8_t* set = nullptr;
      std::size_t size = 0;
      if (parameter_set(format, i, &set, &size, nullptr, nullptr) != 0) {
        return false;
      }
      out.insert(out.end(), START_CODE, START_CODE + 4);
      out.insert(out.end(), set, set + size);
    }
  }

  char* pointer = nullptr;
  std::size_t contiguous = 0;
  std::vector<std::uint8_t> copy;
  const std::uint8_t* data = nullptr;
  if (length > 0 &&
      CMBlockBufferGetDataPointer(block, 0, &contiguous, nullptr, &pointer) ==
          kCMBlockBufferNoErr &&
      contiguous >= length) {
    data = reinterpret_cast<const std::uint8_t*>(pointer);
  } else {
    copy.resize(length);
    if (length > 0 &&
        CMBlockBufferCopyDataBytes(block, 0, length, copy.data()) != kCMBlockBufferNoErr) {
      return false;
    }
    data = copy.data();
  }

  std::size_t offset = 0;
  const auto field = static_cast<std::size_t>(length_size);
  while (offset < length) {
    if (length - offset < field) {
      return false;
    }
    std::size_t nal_size = 0;
    for (std::size_t i = 0; i < field; ++i) {
      nal_size = (nal_size << 8) | data[offset + i];
    }
    offset += field;
    if (nal_size > length - offset) {
      return false;
    }
    out.insert(out.end(), START_CODE, START_CODE + 4);
    out.insert(out.end(), data + offset, data + offset + nal_size);
    offset += nal_size;
  }
  return offset == length;
}

} // namespace platf::vt
