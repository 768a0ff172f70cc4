#pragma once
// Linux stand-in for CoreVideo pixel buffers. A pixel buffer is a CoreFoundation-style
// object (CFRetain/CFRelease work on it) that owns its pixels; planar formats keep each
// plane in one allocation with its own bytes per row. Base addresses are valid whether
// or not the buffer is locked; locking only counts, as callers on the Mac must lock.

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

namespace macsim::cv {
class pixel_buffer_t;
} // namespace macsim::cv

using OSType = std::uint32_t;
using CVReturn = std::int32_t;
using CVOptionFlags = std::uint64_t;
using CVPixelBufferLockFlags = CVOptionFlags;
using CVPixelBufferRef = macsim::cv::pixel_buffer_t*;
using CVImageBufferRef = CVPixelBufferRef;

// Four-character codes, most significant byte first.
constexpr OSType macsim_fourcc(const char (&code)[5]) {
  return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;
inline constexpr CVReturn kCVReturnPixelBufferNotMetalCompatible = -6684;

inline constexpr OSType kCVPixelFormatType_32BGRA = macsim_fourcc("BGRA");
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = macsim_fourcc("420v");
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = macsim_fourcc("420f");
inline constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange = macsim_fourcc("x420");
inline constexpr OSType kCVPixelFormatType_420YpCbCr10BiPlanarFullRange = macsim_fourcc("xf20");
inline constexpr OSType kCVPixelFormatType_444YpCbCr8BiPlanarVideoRange = macsim_fourcc("444v");
inline constexpr OSType kCVPixelFormatType_444YpCbCr8BiPlanarFullRange = macsim_fourcc("444f");
inline constexpr OSType kCVPixelFormatType_444YpCbCr10BiPlanarVideoRange = macsim_fourcc("x444");
inline constexpr OSType kCVPixelFormatType_444YpCbCr10BiPlanarFullRange = macsim_fourcc("xf44");

inline constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 0x1;

CFTypeID CVPixelBufferGetTypeID();

// Bi-planar Y'CbCr formats: plane 0 luma, plane 1 interleaved Cb, Cr (half width and height
// for 4:2:0, full size for 4:4:4). The 10-bit formats hold each sample in 16 bits, little
// endian, in the top ten bits.
// A new buffer of the given format (zeroed); kCVReturnInvalidPixelFormat for a format
// the stand-in does not know, kCVReturnInvalidSize for a zero size. The buffer keeps the
// attributes it was made with (retained).
CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, std::size_t width, std::size_t height,
                             OSType pixel_format, CFDictionaryRef attributes,
                             CVPixelBufferRef* buffer_out);
// Borrowed; null when the buffer was made without attributes.
CFDictionaryRef macsim_CVPixelBufferGetAttributes(CVPixelBufferRef buffer);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
void CVPixelBufferRelease(CVPixelBufferRef buffer);

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags);
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer, CVPixelBufferLockFlags flags);

std::size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
Boolean CVPixelBufferIsPlanar(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer);
// For planar buffers these give plane 0.
void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
std::size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer, std::size_t plane);
std::size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer, std::size_t plane);
std::size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, std::size_t plane);
std::size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, std::size_t plane);

// Colour tags (values of the encoder's YCbCr matrix, transfer function and primaries).
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_709_2;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_601_4;
extern const CFStringRef kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
extern const CFStringRef kCVImageBufferYCbCrMatrix_ITU_R_2020;
extern const CFStringRef kCVImageBufferColorPrimaries_ITU_R_709_2;
extern const CFStringRef kCVImageBufferColorPrimaries_EBU_3213;
extern const CFStringRef kCVImageBufferColorPrimaries_SMPTE_C;
extern const CFStringRef kCVImageBufferColorPrimaries_ITU_R_2020;
extern const CFStringRef kCVImageBufferTransferFunction_ITU_R_709_2;
extern const CFStringRef kCVImageBufferTransferFunction_SMPTE_240M_1995;
extern const CFStringRef kCVImageBufferTransferFunction_UseGamma;
extern const CFStringRef kCVImageBufferTransferFunction_ITU_R_2020;
extern const CFStringRef kCVImageBufferTransferFunction_SMPTE_ST_428_1;
extern const CFStringRef kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
extern const CFStringRef kCVImageBufferTransferFunction_ITU_R_2100_HLG;
extern const CFStringRef kCVImageBufferTransferFunction_Linear;

// --- Attachments --------------------------------------------------------------------------

using CVBufferRef = CVPixelBufferRef;
enum CVAttachmentMode : std::uint32_t {
  kCVAttachmentMode_ShouldNotPropagate = 0,
  kCVAttachmentMode_ShouldPropagate = 1,
};
// The value is retained by the buffer; Get gives a borrowed reference or NULL.
void CVBufferSetAttachment(CVBufferRef buffer, CFStringRef key, CFTypeRef value,
                           CVAttachmentMode attachment_mode);
CFTypeRef CVBufferGetAttachment(CVBufferRef buffer, CFStringRef key,
                                CVAttachmentMode* attachment_mode);
void CVBufferRemoveAttachment(CVBufferRef buffer, CFStringRef key);

// What a buffer's pixels are and how they are shown: the colour tags below (the same keys
// as the format description extensions), a CGColorSpace, the HDR records (CFData, big-endian,
// 24 and 4 bytes) and the pixel aspect ratio (a dictionary).
extern const CFStringRef kCVImageBufferYCbCrMatrixKey;
extern const CFStringRef kCVImageBufferColorPrimariesKey;
extern const CFStringRef kCVImageBufferTransferFunctionKey;
extern const CFStringRef kCVImageBufferCGColorSpaceKey;
extern const CFStringRef kCVImageBufferMasteringDisplayColorVolumeKey;
extern const CFStringRef kCVImageBufferContentLightLevelInfoKey;
extern const CFStringRef kCVImageBufferPixelAspectRatioKey;

extern const CFStringRef kCVImageBufferChromaLocationTopFieldKey;
extern const CFStringRef kCVImageBufferChromaLocationBottomFieldKey;
extern const CFStringRef kCVImageBufferChromaLocation_Left;
extern const CFStringRef kCVImageBufferChromaLocation_Center;
extern const CFStringRef kCVImageBufferChromaLocation_TopLeft;
extern const CFStringRef kCVImageBufferChromaLocation_Top;
extern const CFStringRef kCVImageBufferChromaLocation_BottomLeft;
extern const CFStringRef kCVImageBufferChromaLocation_Bottom;
extern const CFStringRef kCVImageBufferChromaLocation_DV420;

// Pixel buffer attributes a decoder's destination is described with. A buffer made with
// kCVPixelBufferMetalCompatibilityKey false cannot become a Metal texture.
extern const CFStringRef kCVPixelBufferPixelFormatTypeKey;
extern const CFStringRef kCVPixelBufferMetalCompatibilityKey;
extern const CFStringRef kCVPixelBufferIOSurfacePropertiesKey;

// ITU-T H.273 code points of the colour tags, both ways; 0 (or NULL) for what has none.
extern const CFStringRef kCVImageBufferColorPrimaries_P3_D65;
extern const CFStringRef kCVImageBufferTransferFunction_sRGB;
int CVColorPrimariesGetIntegerCodePointForString(CFStringRef string);
int CVTransferFunctionGetIntegerCodePointForString(CFStringRef string);
int CVYCbCrMatrixGetIntegerCodePointForString(CFStringRef string);
CFStringRef CVColorPrimariesGetStringForIntegerCodePoint(int code_point);
CFStringRef CVTransferFunctionGetStringForIntegerCodePoint(int code_point);
CFStringRef CVYCbCrMatrixGetStringForIntegerCodePoint(int code_point);
