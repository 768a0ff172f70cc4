#pragma once
// Linux stand-in for VideoToolbox compression sessions. It stands for the Mac's hardware
// video encoder: H.264 ("avc1") and HEVC ("hvc1") sessions that take pixel buffers and
// call their output callback, on a thread of their own, with one sample buffer per frame
// (length-prefixed NAL units, the parameter sets in the format description, NotSync on
// frames that are not key frames). Underneath, libavcodec's x264 and x265 encoders do the
// work at zero latency, so every submitted frame comes back before the next one is
// encoded. It reports itself as a hardware encoder unless software is required.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>

#include <cstdint>

namespace macsim::vt {
class compression_session_t;
class decompression_session_t;
} // namespace macsim::vt

using VTSessionRef = CFTypeRef;
using VTCompressionSessionRef = macsim::vt::compression_session_t*;
using VTEncodeInfoFlags = std::uint32_t;

inline constexpr VTEncodeInfoFlags kVTEncodeInfo_Asynchronous = 1u << 0;
inline constexpr VTEncodeInfoFlags kVTEncodeInfo_FrameDropped = 1u << 1;

inline constexpr OSStatus kVTPropertyNotSupportedErr = -12900;
inline constexpr OSStatus kVTPropertyReadOnlyErr = -12901;
inline constexpr OSStatus kVTParameterErr = -12902;
inline constexpr OSStatus kVTInvalidSessionErr = -12903;
inline constexpr OSStatus kVTAllocationFailedErr = -12904;
inline constexpr OSStatus kVTCouldNotFindVideoEncoderErr = -12908;
inline constexpr OSStatus kVTVideoEncoderMalfunctionErr = -12911;
inline constexpr OSStatus kVTPixelTransferNotSupportedErr = -12905;
inline constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;
inline constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;
inline constexpr OSStatus kVTVideoDecoderUnsupportedDataFormatErr = -12910;
inline constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;
inline constexpr OSStatus kVTVideoDecoderNotAvailableNowErr = -12913;
inline constexpr OSStatus kVTVideoDecoderRemovedErr = -17690;
inline constexpr OSStatus kVTSessionMalfunctionErr = -17691;

using VTCompressionOutputCallback = void (*)(void* output_callback_refcon,
                                             void* source_frame_refcon, OSStatus status,
                                             VTEncodeInfoFlags info_flags,
                                             CMSampleBufferRef sample_buffer);

CFTypeID VTCompressionSessionGetTypeID();

OSStatus VTCompressionSessionCreate(
    CFAllocatorRef allocator, std::int32_t width, std::int32_t height, CMVideoCodecType codec_type,
    CFDictionaryRef encoder_specification, CFDictionaryRef source_image_buffer_attributes,
    CFAllocatorRef compressed_data_allocator, VTCompressionOutputCallback output_callback,
    void* output_callback_refcon, VTCompressionSessionRef* compression_session_out);

// Properties may be changed while the session encodes; a new bit rate applies from the
// next submitted frame.
OSStatus VTSessionSetProperty(VTSessionRef session, CFStringRef property_key,
                              CFTypeRef property_value);
// value_out receives a new reference (release it) or NULL.
OSStatus VTSessionCopyProperty(VTSessionRef session, CFStringRef property_key,
                               CFAllocatorRef allocator, void* value_out);

OSStatus VTCompressionSessionPrepareToEncodeFrames(VTCompressionSessionRef session);
// Queues the frame and returns; the output callback follows on the session's thread.
OSStatus VTCompressionSessionEncodeFrame(VTCompressionSessionRef session,
                                         CVImageBufferRef image_buffer,
                                         CMTime presentation_time_stamp, CMTime duration,
                                         CFDictionaryRef frame_properties,
                                         void* source_frame_refcon,
                                         VTEncodeInfoFlags* info_flags_out);
// Waits until every frame up to the time (an invalid time: all of them) has been output.
OSStatus VTCompressionSessionCompleteFrames(VTCompressionSessionRef session,
                                            CMTime complete_until_presentation_time_stamp);
// Stops the session: frames not yet encoded are dropped, no callback runs afterwards.
void VTCompressionSessionInvalidate(VTCompressionSessionRef session);

extern const CFStringRef kVTCompressionPropertyKey_AverageBitRate;
extern const CFStringRef kVTCompressionPropertyKey_DataRateLimits;
extern const CFStringRef kVTCompressionPropertyKey_PrioritizeEncodingSpeedOverQuality;
extern const CFStringRef kVTCompressionPropertyKey_ProfileLevel;
extern const CFStringRef kVTCompressionPropertyKey_MaxKeyFrameInterval;
extern const CFStringRef kVTCompressionPropertyKey_TransferFunction;
extern const CFStringRef kVTCompressionPropertyKey_YCbCrMatrix;
extern const CFStringRef kVTCompressionPropertyKey_ColorPrimaries;
extern const CFStringRef kVTCompressionPropertyKey_AllowFrameReordering;
extern const CFStringRef kVTCompressionPropertyKey_RealTime;
extern const CFStringRef kVTCompressionPropertyKey_AllowOpenGOP;
extern const CFStringRef kVTCompressionPropertyKey_ReferenceBufferCount;
extern const CFStringRef kVTCompressionPropertyKey_UsingHardwareAcceleratedVideoEncoder;

extern const CFStringRef kVTEncodeFrameOptionKey_ForceKeyFrame;

extern const CFStringRef kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder;
extern const CFStringRef kVTVideoEncoderSpecification_RequireHardwareAcceleratedVideoEncoder;
extern const CFStringRef kVTVideoEncoderSpecification_EnableLowLatencyRateControl;

extern const CFStringRef kVTProfileLevel_H264_Baseline_AutoLevel;
extern const CFStringRef kVTProfileLevel_H264_Main_AutoLevel;
extern const CFStringRef kVTProfileLevel_H264_High_AutoLevel;
extern const CFStringRef kVTProfileLevel_HEVC_Main_AutoLevel;
extern const CFStringRef kVTProfileLevel_HEVC_Main10_AutoLevel;

// --- Decompression ------------------------------------------------------------------------
// Decompression sessions stand for the Mac's hardware decoder: H.264 ("avc1"), HEVC ("hvc1")
// and AV1 ("av01") on libavcodec (libdav1d for AV1). Decoding is synchronous: the output
// callback runs inside VTDecompressionSessionDecodeFrame with a bi-planar Y'CbCr pixel
// buffer in the format the destination attributes ask for, carrying the chroma location.

using VTDecompressionSessionRef = macsim::vt::decompression_session_t*;
using VTDecodeFrameFlags = std::uint32_t;
using VTDecodeInfoFlags = std::uint32_t;

inline constexpr VTDecodeInfoFlags kVTDecodeInfo_Asynchronous = 1u << 0;
inline constexpr VTDecodeInfoFlags kVTDecodeInfo_FrameDropped = 1u << 1;

using VTDecompressionOutputCallback = void (*)(void* decompression_output_ref_con,
                                               void* source_frame_ref_con, OSStatus status,
                                               VTDecodeInfoFlags info_flags,
                                               CVImageBufferRef image_buffer,
                                               CMTime presentation_time_stamp,
                                               CMTime presentation_duration);

struct VTDecompressionOutputCallbackRecord {
  VTDecompressionOutputCallback decompressionOutputCallback;
  void* decompressionOutputRefCon;
};

CFTypeID VTDecompressionSessionGetTypeID();

// kVTCouldNotFindVideoDecoderErr for a codec without a decoder, or when hardware is
// required and the codec has none; kVTPixelTransferNotSupportedErr for an output format
// other than the eight bi-planar Y'CbCr ones.
OSStatus VTDecompressionSessionCreate(CFAllocatorRef allocator,
                                      CMVideoFormatDescriptionRef video_format_description,
                                      CFDictionaryRef video_decoder_specification,
                                      CFDictionaryRef destination_image_buffer_attributes,
                                      const VTDecompressionOutputCallbackRecord* output_callback,
                                      VTDecompressionSessionRef* decompression_session_out);
// The sample's data: length-prefixed NAL units (H.264, HEVC) or OBUs with size fields (AV1).
OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session,
                                           CMSampleBufferRef sample_buffer,
                                           VTDecodeFrameFlags decode_flags,
                                           void* source_frame_ref_con,
                                           VTDecodeInfoFlags* info_flags_out);
OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef session);
// True for a description of the session's codec: the decoder follows new parameter sets.
Boolean VTDecompressionSessionCanAcceptFormatDescription(VTDecompressionSessionRef session,
                                                         CMFormatDescriptionRef new_format_desc);
void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session);

Boolean VTIsHardwareDecodeSupported(CMVideoCodecType codec_type);
void VTRegisterSupplementalVideoDecoderIfAvailable(CMVideoCodecType codec_type);

extern const CFStringRef kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder;
extern const CFStringRef kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder;
extern const CFStringRef kVTDecompressionPropertyKey_RealTime;
extern const CFStringRef kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder;
