#include "kp_decode/probe.h"

#include <VideoToolbox/VideoToolbox.h>

#include <memory>
#include <vector>

#include "kp_decode/vt.h"
#include "probe_samples.h"

namespace kp_decode::probe {

namespace {

using kp_types::media::VideoCodec;

constexpr std::uint32_t kAvc1 = 0x61766331;
constexpr std::uint32_t kHvc1 = 0x68766331;
constexpr std::uint32_t kAv01 = 0x61763031;

std::uint32_t fourcc_of(VideoCodec codec) {
  switch (codec) {
  case VideoCodec::H264:
    return kAvc1;
  case VideoCodec::Hevc:
    return kHvc1;
  case VideoCodec::Av1:
    return kAv01;
  }
  return 0;
}

} // namespace

std::span<const std::uint8_t> sample_for(kp_types::media::VideoFormat f) {
  using namespace samples;
  switch (f.codec) {
  case VideoCodec::H264:
    if (f.ten_bit) {
      return {};
    }
    return f.yuv444 ? h264_444 : h264_420;
  case VideoCodec::Hevc:
    if (f.yuv444) {
      return f.ten_bit ? hevc_444_10 : hevc_444_8;
    }
    return f.ten_bit ? hevc_420_10 : hevc_420_8;
  case VideoCodec::Av1:
    if (f.yuv444) {
      return f.ten_bit ? av1_444_10 : av1_444_8;
    }
    return f.ten_bit ? av1_420_10 : av1_420_8;
  }
  return {};
}

bool try_decode(kp_types::media::VideoFormat format, std::span<const std::uint8_t> sample,
                bool require_hardware) {
  if (format.codec == VideoCodec::Av1) {
    VTRegisterSupplementalVideoDecoderIfAvailable(kAv01);
  }
  vt::VtDecoder decoder{format, require_hardware, true};
  kp_types::media::AccessUnit unit;
  // The unit shares the embedded bytes without copying them.
  unit.data = std::shared_ptr<const std::vector<std::uint8_t>>(
      std::make_shared<const std::vector<std::uint8_t>>(sample.begin(), sample.end()));
  unit.received_at = kp_types::clock::RawClock::now();
  unit.color = {false, kp_types::color::ColorSpace::Bt709, kp_types::color::TransferCurve::Sdr,
                kp_types::color::ColorSpace::Bt709};
  unit.frame_number = 1;
  unit.rtp_timestamp = 0;
  unit.key_frame = true;
  vt::DecodeResult result = decoder.decode(unit);
  auto* frame = std::get_if<std::unique_ptr<vt::VtFrame>>(&result);
  if (frame == nullptr || *frame == nullptr) {
    return false;
  }
  if (require_hardware && !decoder.session_is_hardware()) {
    return false;
  }
  const auto layout = vt::describe_pixel_format((*frame)->pixel_format());
  return layout && layout->yuv444 == format.yuv444 && layout->ten_bit == format.ten_bit;
}

ProbeVerdict probe(kp_types::media::VideoFormat format) {
  if (format.codec == VideoCodec::H264 && format.ten_bit) {
    return ProbeVerdict::Unsupported;
  }
  const auto sample = sample_for(format);
  if (VTIsHardwareDecodeSupported(fourcc_of(format.codec)) && try_decode(format, sample, true)) {
    return ProbeVerdict::Hardware;
  }
  return try_decode(format, sample, false) ? ProbeVerdict::Software : ProbeVerdict::Unsupported;
}

} // namespace kp_decode::probe
