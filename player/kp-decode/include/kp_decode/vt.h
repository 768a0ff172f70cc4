#pragma once
// The player's video decoder on the platform's hardware decoder: one per stream, fed one
// access unit at a time, synchronously. It owns the parameter sets or sequence header in
// force, the format description built from them and the decompression session, rebuilds
// the description only when those bytes change and makes a new session only when the old
// one cannot take the change.

#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>
#include <VideoToolbox/VideoToolbox.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "kp_decode/annexb.h"
#include "kp_decode/color.h"
#include "kp_types/frame.h"
#include "kp_types/media.h"

namespace kp_decode::vt {

enum class DecodeErrorKind : std::uint8_t {
  AwaitingKeyFrame = 0,
  FormatFailed = 1,
  SessionFailed = 2,
  DecodeFailed = 3,
  SessionLost = 4,
  TooManyFailures = 5,
};

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::DecodeFailed;
  std::int32_t status = 0;
};

// The status a decode fails with when no platform call reported one.
inline constexpr std::int32_t kBadDataStatus = -12909;

struct PixelLayout {
  bool yuv444 = false;
  bool ten_bit = false;
};

// The eight bi-planar output formats; none for any other FourCC.
std::optional<PixelLayout> describe_pixel_format(std::uint32_t fourcc);
// The format a session asks for.
std::uint32_t pixel_format_for(bool yuv444, bool ten_bit, bool full_range);

class VtFrame final : public kp_types::frame::DecodedFrame {
public:
  // Takes over the caller's reference to the image.
  VtFrame(const kp_types::frame::FrameInfo& info, CVPixelBufferRef image, std::uint32_t fourcc);
  ~VtFrame() override;
  VtFrame(const VtFrame&) = delete;
  VtFrame& operator=(const VtFrame&) = delete;

  const kp_types::frame::FrameInfo& info() const override { return info_; }
  std::any as_any() override { return this; }
  CVPixelBufferRef image() const { return image_; }
  std::uint32_t pixel_format() const { return fourcc_; }

private:
  kp_types::frame::FrameInfo info_;
  CVPixelBufferRef image_;
  std::uint32_t fourcc_;
};

struct CallbackResult {
  std::int32_t status = 0;
  std::uint32_t info_flags = 0;
  CVPixelBufferRef image = nullptr; // retained by the slot
};

struct CallbackSlot {
  std::optional<CallbackResult> result;
  bool expecting = false;
};

// Holder of the slot the output callback fills; its address is the callback's context.
class Callback {
public:
  Callback() = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;
  ~Callback();

  void store(std::int32_t status, std::uint32_t flags, CVPixelBufferRef image);
  void arm();
  std::optional<CallbackResult> take();

private:
  std::mutex mutex_;
  CallbackSlot slot_;
};

void output_callback(void* context, void* frame_context, OSStatus status, VTDecodeInfoFlags flags,
                     CVImageBufferRef image, CMTime presentation_time, CMTime duration);

struct Session {
  VTDecompressionSessionRef session = nullptr;
  bool hardware = false;
};

// A frame, no frame (nullptr) or an error.
using DecodeResult = std::variant<std::unique_ptr<VtFrame>, DecodeError>;

class VtDecoder {
public:
  VtDecoder(kp_types::media::VideoFormat format, bool require_hardware, bool rewrite_sps);
  ~VtDecoder();
  VtDecoder(const VtDecoder&) = delete;
  VtDecoder& operator=(const VtDecoder&) = delete;

  DecodeResult decode(const kp_types::media::AccessUnit& unit);
  void reset();

  // For tests and the probe.
  bool session_is_hardware() const { return session_.has_value() && session_->hardware; }
  bool has_session() const { return session_.has_value(); }
  VTDecompressionSessionRef session_ref() const { return session_ ? session_->session : nullptr; }
  CMFormatDescriptionRef format_description() const { return format_description_; }
  std::uint32_t consecutive_failures() const { return consecutive_failures_; }
  const color::BitstreamColor& bitstream_color() const { return bitstream_color_; }

private:
  DecodeResult run(const kp_types::media::AccessUnit& unit,
                   kp_types::clock::Instant decode_started_at);
  std::optional<DecodeError> update_h26x(const kp_types::media::AccessUnit& unit,
                                         annexb::Bytes& sample);
  std::optional<DecodeError> update_av1(const kp_types::media::AccessUnit& unit,
                                        annexb::Bytes& sample, bool& sample_is_input);
  std::optional<DecodeError> create_session(const kp_types::media::VideoColor& unit_color);
  void switch_format(CMFormatDescriptionRef description,
                     const kp_types::media::VideoColor& unit_color);
  DecodeError classify(std::int32_t status);
  void drop_session();

  annexb::ParameterSets sets_;
  annexb::Bytes sequence_header_;
  std::optional<Session> session_;
  std::unique_ptr<Callback> callback_;
  CMFormatDescriptionRef format_description_ = nullptr;
  std::uint32_t consecutive_failures_ = 0;
  kp_types::media::VideoFormat format_;
  bool require_hardware_;
  bool rewrite_sps_;
  color::BitstreamColor bitstream_color_;
  bool started_ = false;
  std::optional<bool> session_range_;
};

} // namespace kp_decode::vt
