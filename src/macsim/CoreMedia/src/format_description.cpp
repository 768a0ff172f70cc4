#include <CoreFoundation/macsim_object.h>
#include <CoreMedia/CoreMedia.h>

#include <cmath>
#include <memory>
#include <vector>

namespace macsim::cm {
namespace {
CFTypeID format_description_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
} // namespace

class format_description_t : public macsim::cf::object_t {
public:
  explicit format_description_t(CMVideoCodecType codec)
      : object_t{format_description_type()}, codec{codec} {}
  CMVideoCodecType codec;
  int nal_unit_header_length = 4;
  std::vector<std::vector<std::uint8_t>> parameter_sets;
};

} // namespace macsim::cm

using macsim::cm::format_description_t;

namespace {

OSStatus create(CMVideoCodecType codec, std::size_t count, const std::uint8_t* const* pointers,
                const std::size_t* sizes, int header_length, CMFormatDescriptionRef* out) {
  if (out == nullptr || pointers == nullptr || sizes == nullptr || count == 0) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  if (header_length != 1 && header_length != 2 && header_length != 4) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  auto description = std::make_unique<format_description_t>(codec);
  description->nal_unit_header_length = header_length;
  for (std::size_t i = 0; i < count; ++i) {
    if (pointers[i] == nullptr || sizes[i] == 0) {
      return kCMFormatDescriptionError_InvalidParameter;
    }
    description->parameter_sets.emplace_back(pointers[i], pointers[i] + sizes[i]);
  }
  *out = description.release();
  return noErr;
}

OSStatus get(CMFormatDescriptionRef description, CMVideoCodecType codec, std::size_t index,
             const std::uint8_t** pointer_out, std::size_t* size_out, std::size_t* count_out,
             int* header_length_out) {
  if (description == nullptr || description->codec != codec) {
    return kCMFormatDescriptionBridgeError_InvalidParameter;
  }
  if (count_out) {
    *count_out = description->parameter_sets.size();
  }
  if (header_length_out) {
    *header_length_out = description->nal_unit_header_length;
  }
  if (pointer_out || size_out) {
    if (index >= description->parameter_sets.size()) {
      return kCMFormatDescriptionBridgeError_InvalidParameter;
    }
    if (pointer_out) {
      *pointer_out = description->parameter_sets[index].data();
    }
    if (size_out) {
      *size_out = description->parameter_sets[index].size();
    }
  }
  return noErr;
}

} // namespace

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale) {
  if (timescale <= 0) {
    return kCMTimeInvalid;
  }
  return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}

double CMTimeGetSeconds(CMTime time) {
  if (!CMTIME_IS_VALID(time)) {
    return std::nan("");
  }
  return static_cast<double>(time.value) / time.timescale;
}

CFTypeID CMFormatDescriptionGetTypeID() {
  return macsim::cm::format_description_type();
}

OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(CFAllocatorRef, std::size_t count,
                                                             const std::uint8_t* const* pointers,
                                                             const std::size_t* sizes,
                                                             int header_length,
                                                             CMFormatDescriptionRef* out) {
  return create(kCMVideoCodecType_H264, count, pointers, sizes, header_length, out);
}

OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(CFAllocatorRef, std::size_t count,
                                                             const std::uint8_t* const* pointers,
                                                             const std::size_t* sizes,
                                                             int header_length, CFDictionaryRef,
                                                             CMFormatDescriptionRef* out) {
  return create(kCMVideoCodecType_HEVC, count, pointers, sizes, header_length, out);
}

OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(
    CMFormatDescriptionRef description, std::size_t index, const std::uint8_t** pointer_out,
    std::size_t* size_out, std::size_t* count_out, int* header_length_out) {
  return get(description, kCMVideoCodecType_H264, index, pointer_out, size_out, count_out,
             header_length_out);
}

OSStatus CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(
    CMFormatDescriptionRef description, std::size_t index, const std::uint8_t** pointer_out,
    std::size_t* size_out, std::size_t* count_out, int* header_length_out) {
  return get(description, kCMVideoCodecType_HEVC, index, pointer_out, size_out, count_out,
             header_length_out);
}

FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description) {
  return description ? description->codec : 0;
}
