#include <CoreFoundation/macsim_object.h>
#include <CoreMedia/CoreMedia.h>

#include "parameter_set_colour.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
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
  ~format_description_t() override {
    if (extensions) {
      CFRelease(extensions);
    }
  }
  CMVideoCodecType codec;
  std::int32_t width = 0;
  std::int32_t height = 0;
  CFDictionaryRef extensions = nullptr;
  int nal_unit_header_length = 4;
  std::vector<std::vector<std::uint8_t>> parameter_sets;
};

} // namespace macsim::cm

using macsim::cm::format_description_t;

namespace {

// Parameter-set descriptions report the VUI's video signal type as their colour extensions.
void describe_colour(format_description_t& description) {
  std::optional<macsim::cm::sps_colour_t> colour;
  for (const auto& set : description.parameter_sets) {
    if (description.codec == kCMVideoCodecType_H264 && (set[0] & 0x1F) == 7) {
      colour = macsim::cm::h264_sps_colour(set.data(), set.size());
    } else if (description.codec == kCMVideoCodecType_HEVC && ((set[0] >> 1) & 0x3F) == 33) {
      colour = macsim::cm::hevc_sps_colour(set.data(), set.size());
    } else {
      continue;
    }
    break;
  }
  if (!colour) {
    return;
  }
  CFMutableDictionaryRef extensions = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_FullRangeVideo,
                       colour->full_range ? kCFBooleanTrue : kCFBooleanFalse);
  if (colour->described) {
    if (CFStringRef s = CVColorPrimariesGetStringForIntegerCodePoint(colour->primaries)) {
      CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_ColorPrimaries, s);
    }
    if (CFStringRef s = CVTransferFunctionGetStringForIntegerCodePoint(colour->transfer)) {
      CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_TransferFunction, s);
    }
    if (CFStringRef s = CVYCbCrMatrixGetStringForIntegerCodePoint(colour->matrix)) {
      CFDictionarySetValue(extensions, kCMFormatDescriptionExtension_YCbCrMatrix, s);
    }
  }
  description.extensions = extensions;
}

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
  describe_colour(*description);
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

OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef, CMVideoCodecType codec_type,
                                        std::int32_t width, std::int32_t height,
                                        CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* format_description_out) {
  if (format_description_out == nullptr || width <= 0 || height <= 0) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  auto description = std::make_unique<format_description_t>(codec_type);
  description->width = width;
  description->height = height;
  if (extensions != nullptr) {
    CFRetain(extensions);
    description->extensions = extensions;
  }
  *format_description_out = description.release();
  return noErr;
}

CFDictionaryRef CMFormatDescriptionGetExtensions(CMFormatDescriptionRef description) {
  return description ? description->extensions : nullptr;
}

CFTypeRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description,
                                          CFStringRef extension_key) {
  if (description == nullptr || description->extensions == nullptr) {
    return nullptr;
  }
  return CFDictionaryGetValue(description->extensions, extension_key);
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description) {
  if (description == nullptr) {
    return CMVideoDimensions{0, 0};
  }
  return CMVideoDimensions{description->width, description->height};
}

namespace {

// The attachments a description of an image buffer carries.
const CFStringRef* const image_extension_keys[] = {
    &kCVImageBufferYCbCrMatrixKey,
    &kCVImageBufferColorPrimariesKey,
    &kCVImageBufferTransferFunctionKey,
    &kCVImageBufferCGColorSpaceKey,
    &kCVImageBufferMasteringDisplayColorVolumeKey,
    &kCVImageBufferContentLightLevelInfoKey,
    &kCVImageBufferPixelAspectRatioKey,
    &kCVImageBufferChromaLocationTopFieldKey,
    &kCVImageBufferChromaLocationBottomFieldKey,
};

CFDictionaryRef image_extensions(CVImageBufferRef buffer) {
  CFMutableDictionaryRef extensions = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (const CFStringRef* key : image_extension_keys) {
    CVAttachmentMode mode = kCVAttachmentMode_ShouldNotPropagate;
    const CFTypeRef value = CVBufferGetAttachment(buffer, *key, &mode);
    if (value != nullptr && mode == kCVAttachmentMode_ShouldPropagate) {
      CFDictionarySetValue(extensions, *key, value);
    }
  }
  return extensions;
}

bool same_value(CFTypeRef a, CFTypeRef b) {
  if (a == b) {
    return true;
  }
  if (a == nullptr || b == nullptr || CFGetTypeID(a) != CFGetTypeID(b)) {
    return false;
  }
  if (CFGetTypeID(a) == CFStringGetTypeID()) {
    const char* x = CFStringGetCStringPtr(static_cast<CFStringRef>(a), kCFStringEncodingUTF8);
    const char* y = CFStringGetCStringPtr(static_cast<CFStringRef>(b), kCFStringEncodingUTF8);
    return x != nullptr && y != nullptr && std::strcmp(x, y) == 0;
  }
  if (CFGetTypeID(a) == CFDataGetTypeID()) {
    const auto x = static_cast<CFDataRef>(a);
    const auto y = static_cast<CFDataRef>(b);
    return CFDataGetLength(x) == CFDataGetLength(y) &&
           std::memcmp(CFDataGetBytePtr(x), CFDataGetBytePtr(y),
                       static_cast<std::size_t>(CFDataGetLength(x))) == 0;
  }
  return false;
}

} // namespace

OSStatus CMVideoFormatDescriptionCreateForImageBuffer(CFAllocatorRef, CVImageBufferRef image_buffer,
                                                      CMVideoFormatDescriptionRef* out) {
  if (out == nullptr || image_buffer == nullptr) {
    return kCMFormatDescriptionError_InvalidParameter;
  }
  auto description = std::make_unique<format_description_t>(CVPixelBufferGetPixelFormatType(image_buffer));
  description->width = static_cast<std::int32_t>(CVPixelBufferGetWidth(image_buffer));
  description->height = static_cast<std::int32_t>(CVPixelBufferGetHeight(image_buffer));
  description->extensions = image_extensions(image_buffer);
  *out = description.release();
  return noErr;
}

Boolean CMVideoFormatDescriptionMatchesImageBuffer(CMVideoFormatDescriptionRef description,
                                                   CVImageBufferRef image_buffer) {
  if (description == nullptr || image_buffer == nullptr ||
      description->codec != CVPixelBufferGetPixelFormatType(image_buffer) ||
      description->width != static_cast<std::int32_t>(CVPixelBufferGetWidth(image_buffer)) ||
      description->height != static_cast<std::int32_t>(CVPixelBufferGetHeight(image_buffer))) {
    return false;
  }
  for (const CFStringRef* key : image_extension_keys) {
    CVAttachmentMode mode = kCVAttachmentMode_ShouldNotPropagate;
    CFTypeRef value = CVBufferGetAttachment(image_buffer, *key, &mode);
    if (mode != kCVAttachmentMode_ShouldPropagate) {
      value = nullptr;
    }
    if (!same_value(value, CMFormatDescriptionGetExtension(description, *key))) {
      return false;
    }
  }
  return true;
}

const CFStringRef kCMFormatDescriptionExtension_ColorPrimaries = CFSTR("CVImageBufferColorPrimaries");
const CFStringRef kCMFormatDescriptionExtension_TransferFunction =
    CFSTR("CVImageBufferTransferFunction");
const CFStringRef kCMFormatDescriptionExtension_YCbCrMatrix = CFSTR("CVImageBufferYCbCrMatrix");
const CFStringRef kCMFormatDescriptionExtension_FullRangeVideo = CFSTR("FullRangeVideo");
const CFStringRef kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms =
    CFSTR("SampleDescriptionExtensionAtoms");
