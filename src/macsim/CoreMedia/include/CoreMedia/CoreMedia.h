#pragma once
// Linux stand-in for the parts of CoreMedia that compressed video travels in: rational
// times, block buffers (contiguous or made of several memory blocks), video format
// descriptions holding H.264 or HEVC parameter sets and the NAL length-field size, and
// sample buffers joining data, format and per-sample attachments. Every object is a
// CoreFoundation-style object released with CFRelease.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreMedia/CFBoolean.h>
#include <CoreVideo/CoreVideo.h>

#include <cstddef>
#include <cstdint>

namespace macsim::cm {
class block_buffer_t;
class format_description_t;
class sample_buffer_t;
} // namespace macsim::cm

using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;
using CMVideoCodecType = FourCharCode;
using CMItemCount = CFIndex;
using CMBlockBufferFlags = std::uint32_t;
using CMBlockBufferRef = macsim::cm::block_buffer_t*;
using CMFormatDescriptionRef = const macsim::cm::format_description_t*;
using CMVideoFormatDescriptionRef = CMFormatDescriptionRef;
using CMSampleBufferRef = macsim::cm::sample_buffer_t*;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kCMBlockBufferNoErr = 0;
inline constexpr OSStatus kCMBlockBufferBadCustomBlockSourceErr = -12702;
inline constexpr OSStatus kCMBlockBufferBadOffsetParameterErr = -12703;
inline constexpr OSStatus kCMBlockBufferBadLengthParameterErr = -12704;
inline constexpr OSStatus kCMBlockBufferBadPointerParameterErr = -12705;
inline constexpr OSStatus kCMBlockBufferEmptyBBufErr = -12706;
inline constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;
inline constexpr OSStatus kCMFormatDescriptionBridgeError_InvalidParameter = -12712;
inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
inline constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;

inline constexpr CMVideoCodecType kCMVideoCodecType_H264 = macsim_fourcc("avc1");
inline constexpr CMVideoCodecType kCMVideoCodecType_HEVC = macsim_fourcc("hvc1");
inline constexpr CMVideoCodecType kCMVideoCodecType_AV1 = macsim_fourcc("av01");

// --- Time ---------------------------------------------------------------------------------

using CMTimeValue = std::int64_t;
using CMTimeScale = std::int32_t;
using CMTimeEpoch = std::int64_t;
using CMTimeFlags = std::uint32_t;

inline constexpr CMTimeFlags kCMTimeFlags_Valid = 1u << 0;
inline constexpr CMTimeFlags kCMTimeFlags_HasBeenRounded = 1u << 1;
inline constexpr CMTimeFlags kCMTimeFlags_PositiveInfinity = 1u << 2;
inline constexpr CMTimeFlags kCMTimeFlags_NegativeInfinity = 1u << 3;
inline constexpr CMTimeFlags kCMTimeFlags_Indefinite = 1u << 4;

struct CMTime {
  CMTimeValue value;
  CMTimeScale timescale;
  CMTimeFlags flags;
  CMTimeEpoch epoch;
};

inline constexpr CMTime kCMTimeInvalid{0, 0, 0, 0};

// A valid time unless the time scale is not positive.
CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
inline bool CMTIME_IS_VALID(const CMTime& t) {
  return (t.flags & kCMTimeFlags_Valid) != 0;
}
double CMTimeGetSeconds(CMTime time);

struct CMSampleTimingInfo {
  CMTime duration;
  CMTime presentationTimeStamp;
  CMTime decodeTimeStamp;
};

// --- Block buffers ------------------------------------------------------------------------

CFTypeID CMBlockBufferGetTypeID();
// An empty block buffer, to which memory blocks can be appended.
OSStatus CMBlockBufferCreateEmpty(CFAllocatorRef allocator, std::uint32_t sub_block_capacity,
                                  CMBlockBufferFlags flags, CMBlockBufferRef* buffer_out);
// A buffer over one memory block. With memory_block NULL the buffer allocates
// block_length zeroed bytes. With block_allocator kCFAllocatorNull it refers to the caller's
// block, which must outlive it; with any other allocator it keeps a copy (so the caller
// keeps ownership of what it passed). The data is data_length bytes at offset_to_data.
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef structure_allocator, void* memory_block,
                                            std::size_t block_length,
                                            CFAllocatorRef block_allocator,
                                            const void* custom_block_source,
                                            std::size_t offset_to_data, std::size_t data_length,
                                            CMBlockBufferFlags flags, CMBlockBufferRef* buffer_out);
// Appends another memory block, under the same rules; the buffer is then no longer
// contiguous as a whole.
OSStatus CMBlockBufferAppendMemoryBlock(CMBlockBufferRef buffer, void* memory_block,
                                        std::size_t block_length, CFAllocatorRef block_allocator,
                                        const void* custom_block_source, std::size_t offset_to_data,
                                        std::size_t data_length, CMBlockBufferFlags flags);
std::size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);
// Points at the byte at offset; *length_at_offset says how many follow contiguously.
OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, std::size_t offset,
                                     std::size_t* length_at_offset, std::size_t* total_length,
                                     char** data_pointer);
Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef buffer, std::size_t offset,
                                       std::size_t length);
OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef buffer, std::size_t offset, std::size_t length,
                                    void* destination);
OSStatus CMBlockBufferReplaceDataBytes(const void* source, CMBlockBufferRef buffer,
                                       std::size_t offset, std::size_t length);

// --- Format descriptions --------------------------------------------------------------

CFTypeID CMFormatDescriptionGetTypeID();
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef allocator, std::size_t parameter_set_count,
    const std::uint8_t* const* parameter_set_pointers, const std::size_t* parameter_set_sizes,
    int nal_unit_header_length, CMFormatDescriptionRef* format_description_out);
OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(
    CFAllocatorRef allocator, std::size_t parameter_set_count,
    const std::uint8_t* const* parameter_set_pointers, const std::size_t* parameter_set_sizes,
    int nal_unit_header_length, CFDictionaryRef extensions,
    CMFormatDescriptionRef* format_description_out);
// Any out pointer may be NULL. A description of the other codec, or an index past the
// last set, is kCMFormatDescriptionBridgeError_InvalidParameter.
OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(
    CMFormatDescriptionRef description, std::size_t index,
    const std::uint8_t** parameter_set_pointer_out, std::size_t* parameter_set_size_out,
    std::size_t* parameter_set_count_out, int* nal_unit_header_length_out);
OSStatus CMVideoFormatDescriptionGetHEVCParameterSetAtIndex(
    CMFormatDescriptionRef description, std::size_t index,
    const std::uint8_t** parameter_set_pointer_out, std::size_t* parameter_set_size_out,
    std::size_t* parameter_set_count_out, int* nal_unit_header_length_out);
FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef description);

struct CMVideoDimensions {
  std::int32_t width;
  std::int32_t height;
};

// A description of any codec, carrying the given extensions (retained). Descriptions made
// from parameter sets have extensions too: the colour that the SPS's VUI signals.
OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef allocator, CMVideoCodecType codec_type,
                                        std::int32_t width, std::int32_t height,
                                        CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* format_description_out);
// Borrowed; NULL when the description has none.
CFDictionaryRef CMFormatDescriptionGetExtensions(CMFormatDescriptionRef description);
CFTypeRef CMFormatDescriptionGetExtension(CMFormatDescriptionRef description,
                                          CFStringRef extension_key);
// Zero for descriptions made from parameter sets (the stand-in does not read their size).
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef description);

// Colour extensions: strings as CoreVideo's code-point helpers read them, and a boolean.
extern const CFStringRef kCMFormatDescriptionExtension_ColorPrimaries;
extern const CFStringRef kCMFormatDescriptionExtension_TransferFunction;
extern const CFStringRef kCMFormatDescriptionExtension_YCbCrMatrix;
extern const CFStringRef kCMFormatDescriptionExtension_FullRangeVideo;
// A dictionary from atom names ("av1C") to their contents as data.
extern const CFStringRef kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms;

// A description of an image buffer: its pixel format as the media subtype, its size, and as
// extensions the buffer's attachments that propagate (colour tags, colour space, HDR records,
// pixel aspect ratio), as the Mac copies them. kCMFormatDescriptionError_InvalidParameter
// without a buffer or out pointer.
OSStatus CMVideoFormatDescriptionCreateForImageBuffer(CFAllocatorRef allocator,
                                                      CVImageBufferRef image_buffer,
                                                      CMVideoFormatDescriptionRef* format_description_out);
// Whether the description still describes the buffer: the same pixel format, size and
// propagating attachments (strings and data compared by value, other values by identity).
Boolean CMVideoFormatDescriptionMatchesImageBuffer(CMVideoFormatDescriptionRef description,
                                                   CVImageBufferRef image_buffer);

// --- Clocks -------------------------------------------------------------------------------

namespace macsim::cm {
class clock_t;
} // namespace macsim::cm
using CMClockRef = const macsim::cm::clock_t*;

// The host's clock, in nanoseconds of the raw monotonic clock (QuartzCore's media time).
CMClockRef CMClockGetHostTimeClock();
CMTime CMClockGetTime(CMClockRef clock);

// --- Sample buffers -------------------------------------------------------------------

CFTypeID CMSampleBufferGetTypeID();
// One sample (num_samples must be 1) whose data is ready.
OSStatus CMSampleBufferCreateReady(CFAllocatorRef allocator, CMBlockBufferRef data_buffer,
                                   CMFormatDescriptionRef format_description,
                                   CMItemCount num_samples, CMItemCount num_timing_entries,
                                   const CMSampleTimingInfo* timing, CMItemCount num_size_entries,
                                   const std::size_t* sizes, CMSampleBufferRef* sample_out);
// One sample holding the image buffer (retained) with its description and timing.
// kCMSampleBufferError_RequiredParameterMissing without a buffer, description, timing or out
// pointer; kCMSampleBufferError_InvalidMediaFormat when the description does not match the
// buffer.
OSStatus CMSampleBufferCreateReadyWithImageBuffer(CFAllocatorRef allocator,
                                                  CVImageBufferRef image_buffer,
                                                  CMVideoFormatDescriptionRef format_description,
                                                  const CMSampleTimingInfo* sample_timing,
                                                  CMSampleBufferRef* sample_buffer_out);
// Borrowed; NULL for a sample of coded data.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sample);
CMTime CMSampleBufferGetDuration(CMSampleBufferRef sample);
CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef sample);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sample);
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sample);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sample);
// An array with one mutable dictionary per sample; NULL unless create_if_necessary or
// attachments were made before.
CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sample,
                                                   Boolean create_if_necessary);

extern const CFStringRef kCMSampleAttachmentKey_NotSync;
extern const CFStringRef kCMSampleAttachmentKey_DependsOnOthers;
