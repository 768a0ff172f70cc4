#include <CoreFoundation/macsim_object.h>
#include <VideoToolbox/VideoToolbox.h>
#include <VideoToolbox/macsim_control.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "decompression.h"
#include "picture.h"

namespace macsim::vt {
namespace {

CFTypeID decompression_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}

struct decode_controls_t {
  std::mutex mutex;
  std::deque<decode_fault_t> script;
  std::map<CMVideoCodecType, bool> hardware;
  std::uint32_t forced_format = 0;
  std::optional<std::chrono::milliseconds> session_stall;
};

decode_controls_t& decode_controls() {
  static decode_controls_t c;
  return c;
}

decode_fault_t next_fault() {
  auto& c = decode_controls();
  std::lock_guard lock{c.mutex};
  if (c.script.empty()) {
    return {};
  }
  const decode_fault_t fault = c.script.front();
  c.script.pop_front();
  return fault;
}

// The control's value, else the environment's (for a player run as a child process).
std::chrono::milliseconds session_stall() {
  {
    auto& c = decode_controls();
    std::lock_guard lock{c.mutex};
    if (c.session_stall) {
      return *c.session_stall;
    }
  }
  const char* text = std::getenv(decoder_stall_variable);
  if (text == nullptr) {
    return std::chrono::milliseconds{0};
  }
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return std::chrono::milliseconds{end != text && *end == '\0' && ms > 0 ? ms : 0};
}

bool hardware_for(CMVideoCodecType codec) {
  auto& c = decode_controls();
  std::lock_guard lock{c.mutex};
  const auto it = c.hardware.find(codec);
  if (it != c.hardware.end()) {
    return it->second;
  }
  return codec == kCMVideoCodecType_H264 || codec == kCMVideoCodecType_HEVC ||
         codec == kCMVideoCodecType_AV1;
}

const AVCodec* decoder_for(CMVideoCodecType codec) {
  if (codec == kCMVideoCodecType_H264) {
    return avcodec_find_decoder(AV_CODEC_ID_H264);
  }
  if (codec == kCMVideoCodecType_HEVC) {
    return avcodec_find_decoder(AV_CODEC_ID_HEVC);
  }
  if (codec == kCMVideoCodecType_AV1) {
    if (const AVCodec* dav1d = avcodec_find_decoder_by_name("libdav1d")) {
      return dav1d;
    }
    return avcodec_find_decoder(AV_CODEC_ID_AV1);
  }
  return nullptr;
}

bool same_string(CFStringRef a, CFStringRef b) {
  if (a == b) {
    return true;
  }
  const char* x = a ? CFStringGetCStringPtr(a, kCFStringEncodingUTF8) : nullptr;
  const char* y = b ? CFStringGetCStringPtr(b, kCFStringEncodingUTF8) : nullptr;
  return x != nullptr && y != nullptr && std::string_view{x} == y;
}

bool truthy(CFTypeRef value) {
  return value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID() &&
         CFBooleanGetValue(static_cast<CFBooleanRef>(value));
}

// Parameter sets of a description as Annex B, for the decoder to read before the picture.
std::vector<std::uint8_t> parameter_sets_of(CMFormatDescriptionRef description) {
  std::vector<std::uint8_t> out;
  const CMVideoCodecType codec = CMFormatDescriptionGetMediaSubType(description);
  auto get = codec == kCMVideoCodecType_H264 ? CMVideoFormatDescriptionGetH264ParameterSetAtIndex
                                             : CMVideoFormatDescriptionGetHEVCParameterSetAtIndex;
  std::size_t count = 0;
  if (get(description, 0, nullptr, nullptr, &count, nullptr) != noErr) {
    return out;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* set = nullptr;
    std::size_t size = 0;
    if (get(description, i, &set, &size, nullptr, nullptr) == noErr) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), set, set + size);
    }
  }
  return out;
}

} // namespace

class decompression_session_t : public macsim::cf::object_t {
public:
  decompression_session_t() : object_t{decompression_type()} {}
  ~decompression_session_t() override {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (fed_format) {
      CFRelease(fed_format);
    }
  }

  CMVideoCodecType codec = 0;
  OSType output_format = 0;
  bool hardware = false;
  bool real_time = false;
  bool invalidated = false;
  VTDecompressionOutputCallbackRecord callback{};
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The description whose parameter sets the decoder has been given.
  CMFormatDescriptionRef fed_format = nullptr;
  // The decoded pictures, as many as a player keeps queued and shown.
  macsim::cv::pixel_buffer_pool_t pictures{16};
  std::mutex mutex;
};

namespace {

decompression_session_t* decompression_of(CFTypeRef ref) {
  if (ref == nullptr || CFGetTypeID(ref) != decompression_type()) {
    return nullptr;
  }
  return static_cast<decompression_session_t*>(
      const_cast<macsim::cf::object_t*>(macsim::cf::fromRef(ref)));
}

// The sample as the libavcodec decoder reads it: Annex B for H.264 and HEVC, with the
// description's parameter sets in front when they are new to the decoder; AV1 as it is.
bool packet_bytes(decompression_session_t& s, CMSampleBufferRef sample,
                  std::vector<std::uint8_t>& out) {
  CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
  CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
  if (block == nullptr || format == nullptr) {
    return false;
  }
  std::vector<std::uint8_t> data(CMBlockBufferGetDataLength(block));
  if (!data.empty() && CMBlockBufferCopyDataBytes(block, 0, data.size(), data.data()) != noErr) {
    return false;
  }
  if (s.codec == kCMVideoCodecType_AV1) {
    out = std::move(data);
    return true;
  }
  if (format != s.fed_format) {
    out = parameter_sets_of(format);
    CFRetain(format);
    if (s.fed_format) {
      CFRelease(s.fed_format);
    }
    s.fed_format = format;
  }
  int length_size = 4;
  auto get = s.codec == kCMVideoCodecType_H264 ? CMVideoFormatDescriptionGetH264ParameterSetAtIndex
                                               : CMVideoFormatDescriptionGetHEVCParameterSetAtIndex;
  get(format, 0, nullptr, nullptr, nullptr, &length_size);
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < static_cast<std::size_t>(length_size)) {
      return false;
    }
    std::size_t length = 0;
    for (int i = 0; i < length_size; ++i) {
      length = (length << 8) | data[pos++];
    }
    if (length == 0 || length > data.size() - pos) {
      return false;
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
  }
  return true;
}

void emit(decompression_session_t& s, void* frame_ref, OSStatus status, VTDecodeInfoFlags flags,
          CVPixelBufferRef image, CMTime pts, CMTime duration) {
  if (s.callback.decompressionOutputCallback != nullptr) {
    s.callback.decompressionOutputCallback(s.callback.decompressionOutputRefCon, frame_ref, status,
                                           flags, image, pts, duration);
  }
}

} // namespace

bool is_decompression_session(VTSessionRef ref) {
  return decompression_of(ref) != nullptr;
}

OSStatus decompression_set_property(VTSessionRef ref, CFStringRef key, CFTypeRef value) {
  auto* s = decompression_of(ref);
  std::lock_guard lock{s->mutex};
  if (s->invalidated) {
    return kVTInvalidSessionErr;
  }
  if (same_string(key, kVTDecompressionPropertyKey_RealTime)) {
    s->real_time = truthy(value);
    return noErr;
  }
  return kVTPropertyNotSupportedErr;
}

OSStatus decompression_copy_property(VTSessionRef ref, CFStringRef key, CFTypeRef* value_out) {
  auto* s = decompression_of(ref);
  std::lock_guard lock{s->mutex};
  *value_out = nullptr;
  if (s->invalidated) {
    return kVTInvalidSessionErr;
  }
  if (same_string(key, kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder)) {
    *value_out = s->hardware ? kCFBooleanTrue : kCFBooleanFalse;
    return noErr;
  }
  if (same_string(key, kVTDecompressionPropertyKey_RealTime)) {
    *value_out = s->real_time ? kCFBooleanTrue : kCFBooleanFalse;
    return noErr;
  }
  return kVTPropertyNotSupportedErr;
}

void script_decodes(std::initializer_list<decode_fault_t> faults) {
  auto& c = decode_controls();
  std::lock_guard lock{c.mutex};
  c.script.insert(c.script.end(), faults.begin(), faults.end());
}

void set_hardware_decoder(CMVideoCodecType codec, bool present) {
  auto& c = decode_controls();
  std::lock_guard lock{c.mutex};
  c.hardware[codec] = present;
}

void force_output_format(std::uint32_t fourcc) {
  auto& c = decode_controls();
  std::lock_guard lock{c.mutex};
  c.forced_format = fourcc;
}

void set_decoder_session_stall(std::chrono::milliseconds stall) {
  auto& c = decode_controls();
  std::lock_guard lock{c.mutex};
  c.session_stall = stall;
}

void reset_decoding() {
  auto& c = decode_controls();
  std::lock_guard lock{c.mutex};
  c.script.clear();
  c.hardware.clear();
  c.forced_format = 0;
  c.session_stall.reset();
}

} // namespace macsim::vt

using macsim::vt::decompression_session_t;

CFTypeID VTDecompressionSessionGetTypeID() {
  return macsim::vt::decompression_type();
}

OSStatus VTDecompressionSessionCreate(CFAllocatorRef, CMVideoFormatDescriptionRef description,
                                      CFDictionaryRef decoder_choice,
                                      CFDictionaryRef destination_attributes,
                                      const VTDecompressionOutputCallbackRecord* output_callback,
                                      VTDecompressionSessionRef* session_out) {
  using namespace macsim::vt;
  if (session_out == nullptr || description == nullptr) {
    return kVTParameterErr;
  }
  *session_out = nullptr;
  if (const auto stall = session_stall(); stall.count() > 0) {
    std::this_thread::sleep_for(stall);
  }
  const CMVideoCodecType codec = CMFormatDescriptionGetMediaSubType(description);
  const AVCodec* decoder = decoder_for(codec);
  if (decoder == nullptr) {
    return kVTCouldNotFindVideoDecoderErr;
  }
  const bool hardware = hardware_for(codec);
  if (decoder_choice != nullptr &&
      truthy(CFDictionaryGetValue(
          decoder_choice, kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder)) &&
      !hardware) {
    return kVTCouldNotFindVideoDecoderErr;
  }
  OSType format = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  if (destination_attributes != nullptr) {
    const void* value =
        CFDictionaryGetValue(destination_attributes, kCVPixelBufferPixelFormatTypeKey);
    if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
      std::int64_t number = 0;
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
      format = static_cast<OSType>(number);
    }
  }
  if (!decodable_output(format)) {
    return kVTPixelTransferNotSupportedErr;
  }
  auto session = std::unique_ptr<decompression_session_t, void (*)(decompression_session_t*)>(
      new decompression_session_t, [](decompression_session_t* s) { CFRelease(s); });
  session->codec = codec;
  session->output_format = format;
  session->hardware = hardware;
  if (output_callback != nullptr) {
    session->callback = *output_callback;
  }
  session->context = avcodec_alloc_context3(decoder);
  session->frame = av_frame_alloc();
  session->packet = av_packet_alloc();
  if (!session->context || !session->frame || !session->packet) {
    return kVTAllocationFailedErr;
  }
  // Every picture comes out of the call that submitted it, as a low-latency stream needs.
  session->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  session->context->thread_type = FF_THREAD_SLICE;
  session->context->thread_count = 2;
  session->context->max_pixels = 8192 * 8192;
  // The platform decoder is silent: the library's notices (its version, stream warnings)
  // drop below the default log level; its errors still show.
  session->context->log_level_offset = AV_LOG_INFO - AV_LOG_ERROR;
  if (codec == kCMVideoCodecType_AV1) {
    av_opt_set_int(session->context->priv_data, "max_frame_delay", 1, 0);
  }
  if (avcodec_open2(session->context, decoder, nullptr) < 0) {
    return kVTCouldNotFindVideoDecoderErr;
  }
  *session_out = session.release();
  return noErr;
}

OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session,
                                           CMSampleBufferRef sample, VTDecodeFrameFlags,
                                           void* frame_ref, VTDecodeInfoFlags* info_flags_out) {
  using namespace macsim::vt;
  if (info_flags_out) {
    *info_flags_out = 0;
  }
  auto* s = decompression_of(session);
  if (s == nullptr) {
    return kVTInvalidSessionErr;
  }
  if (sample == nullptr) {
    return kVTParameterErr;
  }
  std::lock_guard lock{s->mutex};
  if (s->invalidated) {
    return kVTInvalidSessionErr;
  }
  const decode_fault_t fault = next_fault();
  const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);
  const CMTime duration = kCMTimeInvalid;
  switch (fault.kind) {
  case decode_e::fail_submit:
    return fault.status;
  case decode_e::fail_callback:
    emit(*s, frame_ref, fault.status, 0, nullptr, pts, duration);
    return noErr;
  case decode_e::drop:
    emit(*s, frame_ref, noErr, kVTDecodeInfo_FrameDropped, nullptr, pts, duration);
    return noErr;
  case decode_e::no_image:
    emit(*s, frame_ref, noErr, 0, nullptr, pts, duration);
    return noErr;
  case decode_e::withhold:
    return noErr;
  case decode_e::normal:
    break;
  }

  std::vector<std::uint8_t> bytes;
  if (!packet_bytes(*s, sample, bytes) || bytes.empty()) {
    emit(*s, frame_ref, kVTVideoDecoderBadDataErr, 0, nullptr, pts, duration);
    return noErr;
  }
  av_packet_unref(s->packet);
  if (av_new_packet(s->packet, static_cast<int>(bytes.size())) < 0) {
    return kVTAllocationFailedErr;
  }
  std::memcpy(s->packet->data, bytes.data(), bytes.size());
  s->packet->pts = pts.value;
  if (avcodec_send_packet(s->context, s->packet) < 0) {
    emit(*s, frame_ref, kVTVideoDecoderBadDataErr, 0, nullptr, pts, duration);
    return noErr;
  }
  bool delivered = false;
  while (true) {
    const int received = avcodec_receive_frame(s->context, s->frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
      break;
    }
    if (received < 0) {
      emit(*s, frame_ref, kVTVideoDecoderBadDataErr, 0, nullptr, pts, duration);
      return noErr;
    }
    std::uint32_t forced = 0;
    {
      std::lock_guard controls_lock{decode_controls().mutex};
      forced = decode_controls().forced_format;
    }
    CVPixelBufferRef image = nullptr;
    const CVReturn repacked =
        repack_picture(*s->frame, forced != 0 ? forced : s->output_format, s->pictures, &image);
    av_frame_unref(s->frame);
    if (repacked != kCVReturnSuccess) {
      emit(*s, frame_ref,
           repacked == kCVReturnInvalidPixelFormat ? kVTVideoDecoderUnsupportedDataFormatErr
                                                   : kVTAllocationFailedErr,
           0, nullptr, pts, duration);
      return noErr;
    }
    emit(*s, frame_ref, noErr, 0, image, pts, duration);
    CVPixelBufferRelease(image);
    delivered = true;
  }
  if (!delivered) {
    emit(*s, frame_ref, noErr, kVTDecodeInfo_FrameDropped, nullptr, pts, duration);
  }
  return noErr;
}

OSStatus VTDecompressionSessionWaitForAsynchronousFrames(VTDecompressionSessionRef session) {
  auto* s = macsim::vt::decompression_of(session);
  if (s == nullptr) {
    return kVTInvalidSessionErr;
  }
  std::lock_guard lock{s->mutex};
  return s->invalidated ? kVTInvalidSessionErr : noErr;
}

Boolean VTDecompressionSessionCanAcceptFormatDescription(VTDecompressionSessionRef session,
                                                         CMFormatDescriptionRef description) {
  auto* s = macsim::vt::decompression_of(session);
  if (s == nullptr || description == nullptr) {
    return false;
  }
  std::lock_guard lock{s->mutex};
  return !s->invalidated && CMFormatDescriptionGetMediaSubType(description) == s->codec;
}

void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session) {
  auto* s = macsim::vt::decompression_of(session);
  if (s == nullptr) {
    return;
  }
  std::lock_guard lock{s->mutex};
  s->invalidated = true;
  avcodec_free_context(&s->context);
}

Boolean VTIsHardwareDecodeSupported(CMVideoCodecType codec_type) {
  return macsim::vt::hardware_for(codec_type) && macsim::vt::decoder_for(codec_type) != nullptr;
}

void VTRegisterSupplementalVideoDecoderIfAvailable(CMVideoCodecType) {}

const CFStringRef kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder =
    CFSTR("EnableHardwareAcceleratedVideoDecoder");
const CFStringRef kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder =
    CFSTR("RequireHardwareAcceleratedVideoDecoder");
const CFStringRef kVTDecompressionPropertyKey_RealTime = CFSTR("RealTime");
const CFStringRef kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder =
    CFSTR("UsingHardwareAcceleratedVideoDecoder");
