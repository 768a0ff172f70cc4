#include "kp_decode/vt.h"

#include <algorithm>
#include <span>

#include "kp_decode/av1.h"

namespace kp_decode::vt {

namespace {

using kp_types::media::VideoCodec;

constexpr std::uint32_t k420v = 0x34323076;
constexpr std::uint32_t k420f = 0x34323066;
constexpr std::uint32_t kx420 = 0x78343230;
constexpr std::uint32_t kxf20 = 0x78663230;
constexpr std::uint32_t k444v = 0x34343476;
constexpr std::uint32_t k444f = 0x34343466;
constexpr std::uint32_t kx444 = 0x78343434;
constexpr std::uint32_t kxf44 = 0x78663434;
constexpr std::uint32_t kAv01 = 0x61763031;
constexpr std::uint32_t kFrameDropped = 2;
constexpr std::uint32_t kMaxFailures = 20;

bool session_ending(std::int32_t status) {
  return status == -12903 || status == -12911 || status == -12913 || status == -17690 ||
         status == -17691;
}

// A code point counts only when it says something: above 0 and not "unspecified".
std::optional<std::uint32_t> code_point(CFTypeRef value, int (*to_code)(CFStringRef)) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
    return std::nullopt;
  }
  const int code = to_code(static_cast<CFStringRef>(value));
  if (code <= 0 || code == 2) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(code);
}

color::BitstreamColor colour_of(CMFormatDescriptionRef description) {
  color::BitstreamColor colour;
  colour.primaries = code_point(
      CMFormatDescriptionGetExtension(description, kCMFormatDescriptionExtension_ColorPrimaries),
      CVColorPrimariesGetIntegerCodePointForString);
  colour.transfer = code_point(
      CMFormatDescriptionGetExtension(description, kCMFormatDescriptionExtension_TransferFunction),
      CVTransferFunctionGetIntegerCodePointForString);
  colour.matrix = code_point(
      CMFormatDescriptionGetExtension(description, kCMFormatDescriptionExtension_YCbCrMatrix),
      CVYCbCrMatrixGetIntegerCodePointForString);
  CFTypeRef range =
      CMFormatDescriptionGetExtension(description, kCMFormatDescriptionExtension_FullRangeVideo);
  if (range != nullptr && CFGetTypeID(range) == CFBooleanGetTypeID()) {
    colour.full_range = CFBooleanGetValue(static_cast<CFBooleanRef>(range)) != 0;
  }
  return colour;
}

std::vector<annexb::Bytes> merged(const std::vector<annexb::Bytes>& from_unit,
                                  const std::vector<annexb::Bytes>& stored) {
  return from_unit.empty() ? stored : from_unit;
}

// Releases a CoreFoundation object at scope exit.
struct cf_release_t {
  CFTypeRef object;
  ~cf_release_t() {
    if (object != nullptr) {
      CFRelease(object);
    }
  }
};

} // namespace

std::optional<PixelLayout> describe_pixel_format(std::uint32_t fourcc) {
  switch (fourcc) {
  case k420v:
  case k420f:
    return PixelLayout{false, false};
  case kx420:
  case kxf20:
    return PixelLayout{false, true};
  case k444v:
  case k444f:
    return PixelLayout{true, false};
  case kx444:
  case kxf44:
    return PixelLayout{true, true};
  default:
    return std::nullopt;
  }
}

std::uint32_t pixel_format_for(bool yuv444, bool ten_bit, bool full_range) {
  if (yuv444) {
    return ten_bit ? (full_range ? kxf44 : kx444) : (full_range ? k444f : k444v);
  }
  return ten_bit ? (full_range ? kxf20 : kx420) : (full_range ? k420f : k420v);
}

// --- VtFrame, Callback ----------------------------------------------------------------------

VtFrame::VtFrame(const kp_types::frame::FrameInfo& info, CVPixelBufferRef image,
                 std::uint32_t fourcc)
    : info_{info}, image_{image}, fourcc_{fourcc} {}

VtFrame::~VtFrame() {
  CVPixelBufferRelease(image_);
}

Callback::~Callback() {
  if (slot_.result && slot_.result->image) {
    CVPixelBufferRelease(slot_.result->image);
  }
}

void Callback::store(std::int32_t status, std::uint32_t flags, CVPixelBufferRef image) {
  if (image != nullptr) {
    CVPixelBufferRetain(image);
  }
  CVPixelBufferRef previous = nullptr;
  {
    std::lock_guard lock{mutex_};
    if (slot_.result) {
      previous = slot_.result->image;
    }
    slot_.result = CallbackResult{status, flags, image};
  }
  CVPixelBufferRelease(previous);
}

void Callback::arm() {
  CVPixelBufferRef previous = nullptr;
  {
    std::lock_guard lock{mutex_};
    if (slot_.result) {
      previous = slot_.result->image;
    }
    slot_.result.reset();
    slot_.expecting = true;
  }
  CVPixelBufferRelease(previous);
}

std::optional<CallbackResult> Callback::take() {
  std::lock_guard lock{mutex_};
  slot_.expecting = false;
  std::optional<CallbackResult> result = slot_.result;
  slot_.result.reset();
  return result;
}

void output_callback(void* context, void*, OSStatus status, VTDecodeInfoFlags flags,
                     CVImageBufferRef image, CMTime, CMTime) {
  static_cast<Callback*>(context)->store(status, flags, image);
}

// --- VtDecoder --------------------------------------------------------------------------

VtDecoder::VtDecoder(kp_types::media::VideoFormat format, bool require_hardware, bool rewrite_sps)
    : callback_{std::make_unique<Callback>()}, format_{format}, require_hardware_{require_hardware},
      rewrite_sps_{rewrite_sps} {}

VtDecoder::~VtDecoder() {
  drop_session();
  if (format_description_) {
    CFRelease(format_description_);
  }
}

void VtDecoder::drop_session() {
  if (session_) {
    VTDecompressionSessionInvalidate(session_->session);
    CFRelease(session_->session);
    session_.reset();
  }
}

void VtDecoder::reset() {
  drop_session();
  if (format_description_) {
    CFRelease(format_description_);
    format_description_ = nullptr;
  }
  sets_ = {};
  sequence_header_.clear();
  started_ = false;
  consecutive_failures_ = 0;
}

DecodeResult VtDecoder::decode(const kp_types::media::AccessUnit& unit) {
  const auto decode_started_at = kp_types::clock::RawClock::now();
  DecodeResult result = run(unit, decode_started_at);
  if (auto* error = std::get_if<DecodeError>(&result)) {
    if (error->kind != DecodeErrorKind::AwaitingKeyFrame &&
        ++consecutive_failures_ >= kMaxFailures) {
      error->kind = DecodeErrorKind::TooManyFailures;
    }
  } else {
    consecutive_failures_ = 0;
  }
  return result;
}

std::optional<DecodeError> VtDecoder::update_h26x(const kp_types::media::AccessUnit& unit,
                                                  annexb::Bytes& sample) {
  std::span<const std::uint8_t> data;
  if (unit.data) {
    data = *unit.data;
  }
  annexb::PreparedUnit prepared = annexb::prepare(format_.codec, data, rewrite_sps_);
  annexb::ParameterSets sets{merged(prepared.sets.vps, sets_.vps),
                             merged(prepared.sets.sps, sets_.sps),
                             merged(prepared.sets.pps, sets_.pps)};
  if (!(sets == sets_ && format_description_ != nullptr)) {
    const bool hevc = format_.codec == VideoCodec::Hevc;
    if (sets.sps.empty() || sets.pps.empty() || (hevc && sets.vps.empty())) {
      return DecodeError{DecodeErrorKind::AwaitingKeyFrame, 0};
    }
    std::vector<const std::uint8_t*> pointers;
    std::vector<std::size_t> sizes;
    for (const auto* list : {&sets.vps, &sets.sps, &sets.pps}) {
      for (const auto& set : *list) {
        pointers.push_back(set.data());
        sizes.push_back(set.size());
      }
    }
    CMFormatDescriptionRef description = nullptr;
    const OSStatus status =
        hevc ? CMVideoFormatDescriptionCreateFromHEVCParameterSets(nullptr, pointers.size(),
                                                                   pointers.data(), sizes.data(), 4,
                                                                   nullptr, &description)
             : CMVideoFormatDescriptionCreateFromH264ParameterSets(
                   nullptr, pointers.size(), pointers.data(), sizes.data(), 4, &description);
    if (status != noErr || description == nullptr) {
      if (description) {
        CFRelease(description);
      }
      return DecodeError{DecodeErrorKind::FormatFailed, status};
    }
    bitstream_color_ = colour_of(description);
    switch_format(description, unit.color);
    sets_ = std::move(sets);
  }
  sample = std::move(prepared.data);
  return std::nullopt;
}

std::optional<DecodeError> VtDecoder::update_av1(const kp_types::media::AccessUnit& unit,
                                                 annexb::Bytes& sample, bool& sample_is_input) {
  std::span<const std::uint8_t> data;
  if (unit.data) {
    data = *unit.data;
  }
  for (std::size_t pos = 0; pos < data.size();) {
    auto parsed = av1::parse_obu(data.subspan(pos));
    if (!std::holds_alternative<av1::Obu>(parsed)) {
      break;
    }
    const av1::Obu& obu = std::get<av1::Obu>(parsed);
    pos += obu.consumed;
    if (obu.obu_type != 1) {
      continue;
    }
    const auto header = av1::parse_sequence_header(obu.payload);
    const bool changed = !std::equal(obu.whole.begin(), obu.whole.end(), sequence_header_.begin(),
                                     sequence_header_.end());
    if (header && (changed || format_description_ == nullptr)) {
      const annexb::Bytes record = av1::build_av1c(*header, obu.whole);
      CFDataRef record_data =
          CFDataCreate(nullptr, record.data(), static_cast<CFIndex>(record.size()));
      cf_release_t release_data{record_data};
      const void* atom_keys[] = {CFSTR("av1C")};
      const void* atom_values[] = {record_data};
      CFDictionaryRef atoms =
          CFDictionaryCreate(nullptr, atom_keys, atom_values, 1, &kCFTypeDictionaryKeyCallBacks,
                             &kCFTypeDictionaryValueCallBacks);
      cf_release_t release_atoms{atoms};
      const void* keys[] = {kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms,
                            kCMFormatDescriptionExtension_FullRangeVideo};
      const void* values[] = {atoms, header->color_range ? kCFBooleanTrue : kCFBooleanFalse};
      CFDictionaryRef extensions =
          CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                             &kCFTypeDictionaryValueCallBacks);
      cf_release_t release_extensions{extensions};
      CMFormatDescriptionRef description = nullptr;
      const OSStatus status = CMVideoFormatDescriptionCreate(
          nullptr, kAv01,
          static_cast<std::int32_t>(std::min<std::uint32_t>(header->max_frame_width, 1u << 30)),
          static_cast<std::int32_t>(std::min<std::uint32_t>(header->max_frame_height, 1u << 30)),
          extensions, &description);
      if (status != noErr || description == nullptr) {
        if (description) {
          CFRelease(description);
        }
        return DecodeError{DecodeErrorKind::FormatFailed, status};
      }
      bitstream_color_ = {};
      if (header->color_description_present_flag) {
        bitstream_color_.primaries = header->color_primaries;
        bitstream_color_.transfer = header->transfer_characteristics;
        bitstream_color_.matrix = header->matrix_coefficients;
      }
      bitstream_color_.full_range = header->color_range;
      switch_format(description, unit.color);
      sequence_header_.assign(obu.whole.begin(), obu.whole.end());
    }
    break;
  }
  if (format_description_ == nullptr) {
    return DecodeError{DecodeErrorKind::AwaitingKeyFrame, 0};
  }
  av1::Sanitized sanitized = av1::sanitize_temporal_unit(data);
  if (std::holds_alternative<av1::Malformed>(sanitized)) {
    return DecodeError{DecodeErrorKind::DecodeFailed, kBadDataStatus};
  }
  if (auto* copy = std::get_if<av1::Bytes>(&sanitized)) {
    sample = std::move(*copy);
    sample_is_input = false;
  } else {
    sample_is_input = true;
  }
  return std::nullopt;
}

void VtDecoder::switch_format(CMFormatDescriptionRef description,
                              const kp_types::media::VideoColor& unit_color) {
  bool may_stay = false;
  if (session_) {
    const auto resolved = color::resolve(format_.codec, unit_color, bitstream_color_);
    may_stay = session_range_.has_value() && *session_range_ == resolved.full_range &&
               VTDecompressionSessionCanAcceptFormatDescription(session_->session, description);
  }
  if (format_description_) {
    CFRelease(format_description_);
  }
  format_description_ = description;
  if (!may_stay) {
    drop_session();
  }
}

std::optional<DecodeError>
VtDecoder::create_session(const kp_types::media::VideoColor& unit_color) {
  const auto resolved = color::resolve(format_.codec, unit_color, bitstream_color_);
  const std::uint32_t fourcc =
      pixel_format_for(format_.yuv444, format_.ten_bit, resolved.full_range);

  const void* decoder_keys[] = {
      kVTVideoDecoderSpecification_EnableHardwareAcceleratedVideoDecoder,
      kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder};
  const void* decoder_values[] = {kCFBooleanTrue,
                                  require_hardware_ ? kCFBooleanTrue : kCFBooleanFalse};
  CFDictionaryRef decoder_choice =
      CFDictionaryCreate(nullptr, decoder_keys, decoder_values, 2, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  cf_release_t release_decoder_choice{decoder_choice};

  const auto format_number = static_cast<std::int32_t>(fourcc);
  CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &format_number);
  cf_release_t release_number{number};
  CFDictionaryRef surface =
      CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  cf_release_t release_surface{surface};
  const void* attr_keys[] = {kCVPixelBufferPixelFormatTypeKey, kCVPixelBufferMetalCompatibilityKey,
                             kCVPixelBufferIOSurfacePropertiesKey};
  const void* attr_values[] = {number, kCFBooleanTrue, surface};
  CFDictionaryRef attributes =
      CFDictionaryCreate(nullptr, attr_keys, attr_values, 3, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  cf_release_t release_attributes{attributes};

  const VTDecompressionOutputCallbackRecord record{output_callback, callback_.get()};
  VTDecompressionSessionRef session = nullptr;
  const OSStatus status = VTDecompressionSessionCreate(nullptr, format_description_, decoder_choice,
                                                       attributes, &record, &session);
  if (status != noErr || session == nullptr) {
    if (session) {
      VTDecompressionSessionInvalidate(session);
      CFRelease(session);
    }
    return DecodeError{DecodeErrorKind::SessionFailed, status};
  }
  VTSessionSetProperty(session, kVTDecompressionPropertyKey_RealTime, kCFBooleanTrue);
  CFTypeRef hardware = nullptr;
  VTSessionCopyProperty(session, kVTDecompressionPropertyKey_UsingHardwareAcceleratedVideoDecoder,
                        nullptr, &hardware);
  const bool is_hardware = hardware != nullptr && CFGetTypeID(hardware) == CFBooleanGetTypeID() &&
                           CFBooleanGetValue(static_cast<CFBooleanRef>(hardware));
  if (hardware) {
    CFRelease(hardware);
  }
  session_ = Session{session, is_hardware};
  session_range_ = resolved.full_range;
  return std::nullopt;
}

DecodeError VtDecoder::classify(std::int32_t status) {
  if (session_ending(status)) {
    drop_session();
    started_ = false;
    return DecodeError{DecodeErrorKind::SessionLost, status};
  }
  return DecodeError{DecodeErrorKind::DecodeFailed, status};
}

DecodeResult VtDecoder::run(const kp_types::media::AccessUnit& unit,
                            kp_types::clock::Instant decode_started_at) {
  if (!started_ && !unit.key_frame) {
    return DecodeError{DecodeErrorKind::AwaitingKeyFrame, 0};
  }
  annexb::Bytes prepared;
  bool sample_is_input = false;
  std::optional<DecodeError> error;
  if (format_.codec == VideoCodec::Av1) {
    error = update_av1(unit, prepared, sample_is_input);
  } else {
    error = update_h26x(unit, prepared);
  }
  if (error) {
    return *error;
  }
  if (!session_) {
    if (!unit.key_frame) {
      return DecodeError{DecodeErrorKind::AwaitingKeyFrame, 0};
    }
    if (auto failed = create_session(unit.color)) {
      return *failed;
    }
  }
  started_ = true;

  std::span<const std::uint8_t> sample_data = prepared;
  if (sample_is_input && unit.data) {
    sample_data = *unit.data;
  }
  if (sample_data.empty()) {
    return DecodeError{DecodeErrorKind::DecodeFailed, kBadDataStatus};
  }
  const auto colour = color::resolve(format_.codec, unit.color, bitstream_color_);

  // The block buffer refers to the prepared bytes, which outlive the synchronous decode.
  CMBlockBufferRef block = nullptr;
  OSStatus status = CMBlockBufferCreateWithMemoryBlock(
      nullptr, const_cast<std::uint8_t*>(sample_data.data()), sample_data.size(), kCFAllocatorNull,
      nullptr, 0, sample_data.size(), 0, &block);
  if (status != noErr) {
    return DecodeError{DecodeErrorKind::DecodeFailed, status};
  }
  cf_release_t release_block{block};
  const CMSampleTimingInfo timing{CMTimeMake(1, 60), CMTimeMake(unit.rtp_timestamp, 90000),
                                  CMTimeMake(unit.rtp_timestamp, 90000)};
  const std::size_t size = sample_data.size();
  CMSampleBufferRef sample = nullptr;
  status = CMSampleBufferCreateReady(nullptr, block, format_description_, 1, 1, &timing, 1, &size,
                                     &sample);
  if (status != noErr) {
    return DecodeError{DecodeErrorKind::DecodeFailed, status};
  }

  callback_->arm();
  VTDecodeInfoFlags submit_flags = 0;
  status = VTDecompressionSessionDecodeFrame(session_->session, sample, 0, nullptr, &submit_flags);
  if (status == noErr) {
    status = VTDecompressionSessionWaitForAsynchronousFrames(session_->session);
  }
  std::optional<CallbackResult> result = callback_->take();
  CFRelease(sample);
  const auto decoded_at = kp_types::clock::RawClock::now();

  if (status != noErr) {
    if (result && result->image) {
      CVPixelBufferRelease(result->image);
    }
    return classify(status);
  }
  if (!result) {
    return std::unique_ptr<VtFrame>{};
  }
  if (result->status != noErr) {
    if (result->image) {
      CVPixelBufferRelease(result->image);
    }
    return classify(result->status);
  }
  if (result->image == nullptr) {
    if (result->info_flags & kFrameDropped) {
      return std::unique_ptr<VtFrame>{};
    }
    return DecodeError{DecodeErrorKind::DecodeFailed, kBadDataStatus};
  }
  const std::uint32_t fourcc = CVPixelBufferGetPixelFormatType(result->image);
  const PixelLayout layout =
      describe_pixel_format(fourcc).value_or(PixelLayout{format_.yuv444, format_.ten_bit});
  kp_types::frame::FrameInfo info;
  info.source_time_us = unit.source_time_us;
  info.received_at = unit.received_at;
  info.decode_started_at = decode_started_at;
  info.decoded_at = decoded_at;
  info.frame_number = unit.frame_number;
  info.rtp_timestamp = unit.rtp_timestamp;
  info.hdr = unit.hdr;
  info.color = colour;
  info.width = static_cast<std::uint32_t>(CVPixelBufferGetWidth(result->image));
  info.height = static_cast<std::uint32_t>(CVPixelBufferGetHeight(result->image));
  info.yuv444 = layout.yuv444;
  info.ten_bit = layout.ten_bit;
  info.codec = format_.codec;
  return std::make_unique<VtFrame>(info, result->image, fourcc);
}

} // namespace kp_decode::vt
