#include <CoreFoundation/macsim_object.h>
#include <CoreVideo/CoreVideo.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <memory>
#include <mutex>
#include <vector>

namespace macsim::cv {
namespace {
CFTypeID pixel_buffer_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
} // namespace

class pixel_buffer_t : public macsim::cf::object_t {
public:
  struct plane_t {
    std::size_t width;
    std::size_t height;
    std::size_t bytes_per_row;
    std::vector<std::uint8_t> bytes;
  };

  pixel_buffer_t(std::size_t width, std::size_t height, OSType format)
      : object_t{pixel_buffer_type()}, width{width}, height{height}, format{format} {}
  ~pixel_buffer_t() override {
    for (auto& a : attachments) {
      CFRelease(a.key);
      CFRelease(a.value);
    }
    if (attributes != nullptr) {
      CFRelease(attributes);
    }
  }

  struct attachment_t {
    CFStringRef key;
    CFTypeRef value;
    CVAttachmentMode mode;
  };

  std::size_t width;
  std::size_t height;
  OSType format;
  bool planar = false;
  std::vector<plane_t> planes;
  std::atomic<int> locks{0};
  std::mutex attachments_mutex;
  std::vector<attachment_t> attachments;
  CFDictionaryRef attributes = nullptr;
};

} // namespace macsim::cv

using macsim::cv::pixel_buffer_t;

namespace {
// Rows are padded to 64 bytes, as the Mac does for its IOSurface-backed buffers.
std::size_t aligned_row(std::size_t bytes) {
  return (bytes + 63) & ~std::size_t{63};
}

void add_plane(pixel_buffer_t& b, std::size_t width, std::size_t height, std::size_t bytes_per_px) {
  pixel_buffer_t::plane_t plane{width, height, aligned_row(width * bytes_per_px), {}};
  plane.bytes.assign(plane.bytes_per_row * height, 0);
  b.planes.push_back(std::move(plane));
}

const pixel_buffer_t::plane_t* plane_of(CVPixelBufferRef buffer, std::size_t plane) {
  if (buffer == nullptr || plane >= buffer->planes.size()) {
    return nullptr;
  }
  return &buffer->planes[plane];
}
} // namespace

CFTypeID CVPixelBufferGetTypeID() {
  return macsim::cv::pixel_buffer_type();
}

CVReturn CVPixelBufferCreate(CFAllocatorRef, std::size_t width, std::size_t height,
                             OSType pixel_format, CFDictionaryRef attributes,
                             CVPixelBufferRef* buffer_out) {
  if (buffer_out == nullptr) {
    return kCVReturnInvalidArgument;
  }
  *buffer_out = nullptr;
  if (width == 0 || height == 0 || width > 16384 || height > 16384) {
    return kCVReturnInvalidSize;
  }
  auto buffer = std::make_unique<pixel_buffer_t>(width, height, pixel_format);
  const std::size_t chroma_w = (width + 1) / 2;
  const std::size_t chroma_h = (height + 1) / 2;
  if (pixel_format == kCVPixelFormatType_32BGRA) {
    add_plane(*buffer, width, height, 4);
  } else if (pixel_format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
             pixel_format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
    buffer->planar = true;
    add_plane(*buffer, width, height, 1);
    add_plane(*buffer, chroma_w, chroma_h, 2);
  } else if (pixel_format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
             pixel_format == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange) {
    buffer->planar = true;
    add_plane(*buffer, width, height, 2);
    add_plane(*buffer, chroma_w, chroma_h, 4);
  } else if (pixel_format == kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange ||
             pixel_format == kCVPixelFormatType_444YpCbCr8BiPlanarFullRange) {
    buffer->planar = true;
    add_plane(*buffer, width, height, 1);
    add_plane(*buffer, width, height, 2);
  } else if (pixel_format == kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange ||
             pixel_format == kCVPixelFormatType_444YpCbCr10BiPlanarFullRange) {
    buffer->planar = true;
    add_plane(*buffer, width, height, 2);
    add_plane(*buffer, width, height, 4);
  } else {
    return kCVReturnInvalidPixelFormat;
  }
  if (attributes != nullptr) {
    CFRetain(attributes);
    buffer->attributes = attributes;
  }
  *buffer_out = buffer.release();
  return kCVReturnSuccess;
}

CFDictionaryRef macsim_CVPixelBufferGetAttributes(CVPixelBufferRef buffer) {
  return buffer ? buffer->attributes : nullptr;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer) {
  if (buffer != nullptr) {
    CFRetain(buffer);
  }
  return buffer;
}

void CVPixelBufferRelease(CVPixelBufferRef buffer) {
  if (buffer != nullptr) {
    CFRelease(buffer);
  }
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
  if (buffer == nullptr) {
    return kCVReturnInvalidArgument;
  }
  buffer->locks.fetch_add(1);
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags) {
  if (buffer == nullptr || buffer->locks.load() <= 0) {
    return kCVReturnInvalidArgument;
  }
  buffer->locks.fetch_sub(1);
  return kCVReturnSuccess;
}

std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer) {
  return buffer ? buffer->width : 0;
}

std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer) {
  return buffer ? buffer->height : 0;
}

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer) {
  return buffer ? buffer->format : 0;
}

Boolean CVPixelBufferIsPlanar(CVPixelBufferRef buffer) {
  return buffer && buffer->planar;
}

std::size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer) {
  return buffer && buffer->planar ? buffer->planes.size() : 0;
}

std::size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer) {
  std::size_t total = 0;
  if (buffer) {
    for (const auto& plane : buffer->planes) {
      total += plane.bytes.size();
    }
  }
  return total;
}

void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer) {
  return CVPixelBufferGetBaseAddressOfPlane(buffer, 0);
}

std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer) {
  return CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
}

void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
  auto* p = plane_of(buffer, plane);
  return p ? const_cast<std::uint8_t*>(p->bytes.data()) : nullptr;
}

std::size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
  auto* p = plane_of(buffer, plane);
  return p ? p->bytes_per_row : 0;
}

std::size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
  auto* p = plane_of(buffer, plane);
  return p ? p->width : 0;
}

std::size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, std::size_t plane) {
  auto* p = plane_of(buffer, plane);
  return p ? p->height : 0;
}

const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4 = CFSTR("ITU_R_601_4");
const CFStringRef kCVImageBufferYCbCrMatrix_SMPTE_240M_1995 = CFSTR("SMPTE_240M_1995");
const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_2020 = CFSTR("ITU_R_2020");
const CFStringRef kCVImageBufferColorPrimaries_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCVImageBufferColorPrimaries_EBU_3213 = CFSTR("EBU_3213");
const CFStringRef kCVImageBufferColorPrimaries_SMPTE_C = CFSTR("SMPTE_C");
const CFStringRef kCVImageBufferColorPrimaries_ITU_R_2020 = CFSTR("ITU_R_2020");
const CFStringRef kCVImageBufferTransferFunction_ITU_R_709_2 = CFSTR("ITU_R_709_2");
const CFStringRef kCVImageBufferTransferFunction_SMPTE_240M_1995 = CFSTR("SMPTE_240M_1995");
const CFStringRef kCVImageBufferTransferFunction_UseGamma = CFSTR("UseGamma");
const CFStringRef kCVImageBufferTransferFunction_ITU_R_2020 = CFSTR("ITU_R_2020");
const CFStringRef kCVImageBufferTransferFunction_SMPTE_ST_428_1 = CFSTR("SMPTE_ST_428_1");
const CFStringRef kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ = CFSTR("SMPTE_ST_2084_PQ");
const CFStringRef kCVImageBufferTransferFunction_ITU_R_2100_HLG = CFSTR("ITU_R_2100_HLG");
const CFStringRef kCVImageBufferTransferFunction_Linear = CFSTR("Linear");

namespace {
bool same_key(CFStringRef a, CFStringRef b) {
  const char* x = CFStringGetCStringPtr(a, kCFStringEncodingUTF8);
  const char* y = CFStringGetCStringPtr(b, kCFStringEncodingUTF8);
  return a == b || (x != nullptr && y != nullptr && std::strcmp(x, y) == 0);
}
} // namespace

void CVBufferSetAttachment(CVImageBufferRef buffer, CFStringRef key, CFTypeRef value,
                           CVAttachmentMode mode) {
  if (buffer == nullptr || key == nullptr || value == nullptr) {
    return;
  }
  CFRetain(key);
  CFRetain(value);
  std::lock_guard lock{buffer->attachments_mutex};
  for (auto& a : buffer->attachments) {
    if (same_key(a.key, key)) {
      CFRelease(a.key);
      CFRelease(a.value);
      a = {key, value, mode};
      return;
    }
  }
  buffer->attachments.push_back({key, value, mode});
}

CFTypeRef CVBufferGetAttachment(CVImageBufferRef buffer, CFStringRef key,
                                CVAttachmentMode* mode_out) {
  if (buffer == nullptr || key == nullptr) {
    return nullptr;
  }
  std::lock_guard lock{buffer->attachments_mutex};
  for (const auto& a : buffer->attachments) {
    if (same_key(a.key, key)) {
      if (mode_out != nullptr) {
        *mode_out = a.mode;
      }
      return a.value;
    }
  }
  return nullptr;
}

void CVBufferRemoveAttachment(CVImageBufferRef buffer, CFStringRef key) {
  if (buffer == nullptr || key == nullptr) {
    return;
  }
  std::lock_guard lock{buffer->attachments_mutex};
  for (auto it = buffer->attachments.begin(); it != buffer->attachments.end(); ++it) {
    if (same_key(it->key, key)) {
      CFRelease(it->key);
      CFRelease(it->value);
      buffer->attachments.erase(it);
      return;
    }
  }
}

const CFStringRef kCVImageBufferChromaLocationTopFieldKey = CFSTR("CVImageBufferChromaLocationTopField");
const CFStringRef kCVImageBufferChromaLocationBottomFieldKey =
    CFSTR("CVImageBufferChromaLocationBottomField");
const CFStringRef kCVImageBufferChromaLocation_Left = CFSTR("Left");
const CFStringRef kCVImageBufferChromaLocation_Center = CFSTR("Center");
const CFStringRef kCVImageBufferChromaLocation_TopLeft = CFSTR("TopLeft");
const CFStringRef kCVImageBufferChromaLocation_Top = CFSTR("Top");
const CFStringRef kCVImageBufferChromaLocation_BottomLeft = CFSTR("BottomLeft");
const CFStringRef kCVImageBufferChromaLocation_Bottom = CFSTR("Bottom");
const CFStringRef kCVImageBufferYCbCrMatrixKey = CFSTR("CVImageBufferYCbCrMatrix");
const CFStringRef kCVImageBufferColorPrimariesKey = CFSTR("CVImageBufferColorPrimaries");
const CFStringRef kCVImageBufferTransferFunctionKey = CFSTR("CVImageBufferTransferFunction");
const CFStringRef kCVImageBufferCGColorSpaceKey = CFSTR("CGColorSpace");
const CFStringRef kCVImageBufferMasteringDisplayColorVolumeKey = CFSTR("MasteringDisplayColorVolume");
const CFStringRef kCVImageBufferContentLightLevelInfoKey = CFSTR("ContentLightLevelInfo");
const CFStringRef kCVImageBufferPixelAspectRatioKey = CFSTR("CVPixelAspectRatio");
const CFStringRef kCVPixelBufferPixelFormatTypeKey = CFSTR("PixelFormatType");
const CFStringRef kCVPixelBufferMetalCompatibilityKey = CFSTR("MetalCompatibility");
const CFStringRef kCVPixelBufferIOSurfacePropertiesKey = CFSTR("IOSurfaceProperties");
const CFStringRef kCVImageBufferColorPrimaries_P3_D65 = CFSTR("P3_D65");
const CFStringRef kCVImageBufferTransferFunction_sRGB = CFSTR("IEC_sRGB");

namespace {
struct code_point_t {
  int code;
  const CFStringRef* string;
};
const code_point_t primaries_codes[] = {
    {1, &kCVImageBufferColorPrimaries_ITU_R_709_2}, {5, &kCVImageBufferColorPrimaries_EBU_3213},
    {6, &kCVImageBufferColorPrimaries_SMPTE_C},     {9, &kCVImageBufferColorPrimaries_ITU_R_2020},
    {12, &kCVImageBufferColorPrimaries_P3_D65}};
const code_point_t transfer_codes[] = {
    {1, &kCVImageBufferTransferFunction_ITU_R_709_2},
    {7, &kCVImageBufferTransferFunction_SMPTE_240M_1995},
    {8, &kCVImageBufferTransferFunction_Linear},
    {13, &kCVImageBufferTransferFunction_sRGB},
    {14, &kCVImageBufferTransferFunction_ITU_R_2020},
    {16, &kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ},
    {17, &kCVImageBufferTransferFunction_SMPTE_ST_428_1},
    {18, &kCVImageBufferTransferFunction_ITU_R_2100_HLG}};
const code_point_t matrix_codes[] = {{1, &kCVImageBufferYCbCrMatrix_ITU_R_709_2},
                                     {6, &kCVImageBufferYCbCrMatrix_ITU_R_601_4},
                                     {7, &kCVImageBufferYCbCrMatrix_SMPTE_240M_1995},
                                     {9, &kCVImageBufferYCbCrMatrix_ITU_R_2020},
                                     {5, &kCVImageBufferYCbCrMatrix_ITU_R_601_4}};

template <std::size_t N>
int code_for(const code_point_t (&table)[N], CFStringRef string) {
  const char* text = string ? CFStringGetCStringPtr(string, kCFStringEncodingUTF8) : nullptr;
  if (text == nullptr) {
    return 0;
  }
  for (const auto& entry : table) {
    if (std::string_view{CFStringGetCStringPtr(*entry.string, kCFStringEncodingUTF8)} == text) {
      return entry.code;
    }
  }
  return 0;
}

template <std::size_t N>
CFStringRef string_for(const code_point_t (&table)[N], int code) {
  for (const auto& entry : table) {
    if (entry.code == code) {
      return *entry.string;
    }
  }
  return nullptr;
}
} // namespace

int CVColorPrimariesGetIntegerCodePointForString(CFStringRef string) {
  return code_for(primaries_codes, string);
}
int CVTransferFunctionGetIntegerCodePointForString(CFStringRef string) {
  return code_for(transfer_codes, string);
}
int CVYCbCrMatrixGetIntegerCodePointForString(CFStringRef string) {
  return code_for(matrix_codes, string);
}
CFStringRef CVColorPrimariesGetStringForIntegerCodePoint(int code_point) {
  return string_for(primaries_codes, code_point);
}
CFStringRef CVTransferFunctionGetStringForIntegerCodePoint(int code_point) {
  return string_for(transfer_codes, code_point);
}
CFStringRef CVYCbCrMatrixGetStringForIntegerCodePoint(int code_point) {
  return string_for(matrix_codes, code_point);
}
const CFStringRef kCVImageBufferChromaLocation_DV420 = CFSTR("DV 4:2:0");
