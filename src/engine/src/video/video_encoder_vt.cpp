#include "video/video_encoder_vt.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "config/config.h"
#include "core/logging.h"
#include "video/macos/vt_encoder.h"
#include "video/video_encoder_avcodec.h"

namespace video {
namespace {

// VideoToolbox's colour tags for FFmpeg's values; none where VideoToolbox has no tag.
CFStringRef vt_matrix(AVColorSpace matrix) {
  switch (matrix) {
  case AVCOL_SPC_BT2020_CL:
  case AVCOL_SPC_BT2020_NCL:
    return kCVImageBufferYCbCrMatrix_ITU_R_2020;
  case AVCOL_SPC_BT470BG:
  case AVCOL_SPC_SMPTE170M:
    return kCVImageBufferYCbCrMatrix_ITU_R_601_4;
  case AVCOL_SPC_BT709:
    return kCVImageBufferYCbCrMatrix_ITU_R_709_2;
  case AVCOL_SPC_SMPTE240M:
    return kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
  default:
    return nullptr;
  }
}

CFStringRef vt_transfer(AVColorTransferCharacteristic transfer) {
  switch (transfer) {
  case AVCOL_TRC_SMPTE2084:
    return kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
  case AVCOL_TRC_BT2020_10:
  case AVCOL_TRC_BT2020_12:
    return kCVImageBufferTransferFunction_ITU_R_2020;
  case AVCOL_TRC_BT709:
    return kCVImageBufferTransferFunction_ITU_R_709_2;
  case AVCOL_TRC_SMPTE240M:
    return kCVImageBufferTransferFunction_SMPTE_240M_1995;
  case AVCOL_TRC_SMPTE428:
    return kCVImageBufferTransferFunction_SMPTE_ST_428_1;
  case AVCOL_TRC_ARIB_STD_B67:
    return kCVImageBufferTransferFunction_ITU_R_2100_HLG;
  case AVCOL_TRC_GAMMA22:
  case AVCOL_TRC_GAMMA28:
    return kCVImageBufferTransferFunction_UseGamma;
  default:
    return nullptr;
  }
}

CFStringRef vt_primaries(AVColorPrimaries primaries) {
  switch (primaries) {
  case AVCOL_PRI_BT2020:
    return kCVImageBufferColorPrimaries_ITU_R_2020;
  case AVCOL_PRI_BT709:
    return kCVImageBufferColorPrimaries_ITU_R_709_2;
  case AVCOL_PRI_SMPTE170M:
    return kCVImageBufferColorPrimaries_SMPTE_C;
  case AVCOL_PRI_BT470BG:
    return kCVImageBufferColorPrimaries_EBU_3213;
  default:
    return nullptr;
  }
}

std::int64_t capped_bps(int kbps) {
  std::int64_t capped = kbps;
  if (config::video.max_bitrate > 0 && config::video.max_bitrate < capped) {
    capped = config::video.max_bitrate;
  }
  return capped * 1000;
}

} // namespace

vt_encode_session_t::vt_encode_session_t(std::unique_ptr<platf::vt::encoder_t> encoder,
                                         std::unique_ptr<platf::avcodec_encode_device_t> device)
    : vt_encoder{std::move(encoder)}, device{std::move(device)} {}

vt_encode_session_t::~vt_encode_session_t() {
  vt_encoder.reset();
  device.reset();
}

int vt_encode_session_t::convert(platf::img_t& img) {
  return device ? device->convert(img) : -1;
}

void vt_encode_session_t::request_idr_frame() {
  force_idr = true;
}

void vt_encode_session_t::request_normal_frame() {
  force_idr = false;
}

void vt_encode_session_t::invalidate_ref_frames(std::int64_t, std::int64_t) {
  TF_LOG(error) << "Encoder doesn't support reference frame invalidation";
  request_idr_frame();
}

bool vt_encode_session_t::set_bitrate(int kbps) {
  if (!vt_encoder) {
    return false;
  }
  return vt_encoder->set_bitrate(capped_bps(kbps));
}

bool uses_native_videotoolbox(const encoder_t& encoder, const config_t& request,
                              const platf::avcodec_encode_device_t& device) {
  return &encoder == &videotoolbox && (request.video_format == 0 || request.video_format == 1) &&
         request.chroma_sampling_type == 0 && device.zero_copy;
}

std::unique_ptr<encode_session_t>
make_videotoolbox_session(platf::display_t* display, const encoder_t& encoder,
                          const config_t& request, int width, int height,
                          std::unique_ptr<platf::avcodec_encode_device_t> device) {
  if (!device) {
    return nullptr;
  }
  if (uses_native_videotoolbox(encoder, request, *device)) {
    return make_vt_encode_session(display, encoder, request, std::move(device));
  }
  return make_avcodec_encode_session(display, encoder, request, width, height, std::move(device));
}

std::unique_ptr<vt_encode_session_t>
make_vt_encode_session(platf::display_t* display, const encoder_t& encoder, const config_t& request,
                       std::unique_ptr<platf::avcodec_encode_device_t> device) {
  if (!device) {
    return nullptr;
  }
  const auto& codec = encoder.codec_from_config(request);
  if (!codec[PASSED] || (display && !display->is_codec_supported(codec.name, request))) {
    TF_LOG(error) << encoder.name << ": " << codec.name << " mode not supported";
    return nullptr;
  }
  if (request.dynamic_range && !codec[DYNAMIC_RANGE]) {
    TF_LOG(error) << codec.name << ": dynamic range not supported";
    return nullptr;
  }

  const auto colour = avcodec_colorspace_from_brindlow_colorspace(device->colorspace);
  const frame_rate_t rate = frame_rate_of(request);
  if (rate.num <= 0 || rate.den <= 0) {
    TF_LOG(error) << "Invalid frame rate [" << request.framerate << ", " << request.framerate_x100
                  << "], cannot open [" << codec.name << "]";
    return nullptr;
  }

  platf::vt::settings_t settings;
  settings.hevc = request.video_format == 1;
  settings.width = static_cast<std::uint32_t>(request.width);
  settings.height = static_cast<std::uint32_t>(request.height);
  settings.timescale = rate.num;
  settings.frame_duration = rate.den;
  settings.bitrate = capped_bps(request.bitrate);
  settings.ten_bit = settings.hevc && device->colorspace.bit_depth == 10;
  settings.matrix = vt_matrix(colour.matrix);
  settings.transfer = vt_transfer(colour.transfer);
  settings.primaries = vt_primaries(colour.primaries);
  settings.allow_software = config::video.vt_allow_software != 0;
  settings.require_software = config::video.vt_force_software != 0;
  settings.realtime = config::video.vt_realtime;
  settings.low_latency = true;
  if (request.recording && request.keyframe_interval >= 1) {
    settings.max_keyframe_interval = request.keyframe_interval;
  }

  TF_LOG(info) << "Streaming bitrate is " << settings.bitrate;
  auto native = platf::vt::encoder_t::create(settings);
  if (!native) {
    return nullptr;
  }

  AVFrame* frame = av_frame_alloc();
  if (!frame) {
    return nullptr;
  }
  frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
  frame->width = request.width;
  frame->height = request.height;
  frame->color_range = colour.range;
  frame->color_primaries = colour.primaries;
  frame->color_trc = colour.transfer;
  frame->colorspace = colour.matrix;
  // The device owns the frame from here on.
  if (device->set_frame(frame, nullptr) != 0) {
    return nullptr;
  }
  device->apply_colorspace();
  return std::make_unique<vt_encode_session_t>(std::move(native), std::move(device));
}

int vt_encode_session_t::encode(std::int64_t frame_nr, packet_queue_t& packets,
                                stream::session_t* owner,
                                std::optional<steady_time_t> capture_time) {
  if (!device || !device->frame || !device->frame->data[3] || !vt_encoder) {
    return -1;
  }
  device->follow_crop();
  auto* pixels = reinterpret_cast<CVPixelBufferRef>(device->frame->data[3]);
  const bool idr_requested = force_idr;
  platf::vt::encoded_frame_t out;
  const auto submit = std::chrono::steady_clock::now();
  const int result = vt_encoder->encode(pixels, frame_nr, idr_requested, out);
  const auto done = std::chrono::steady_clock::now();

  if (result == platf::vt::encoder_t::dropped) {
    // The key frame is still owed: it goes with the next frame the encoder keeps.
    TF_LOG(debug) << "VideoToolbox dropped frame " << frame_nr;
    ++dropped;
    return 0;
  }
  if (result != platf::vt::encoder_t::frame) {
    return -1;
  }
  force_idr = false;
  if (idr_requested && !out.key) {
    TF_LOG(error) << "Encoder did not produce IDR frame when requested!";
  }
  auto packet = std::make_unique<packet_raw_generic>(std::move(out.data), out.frame_index, out.key);
  packet->owner_session = owner;
  packet->capture_time = capture_time;
  packet->submit_time = submit;
  packet->output_time = done;
  packets->raise(std::move(packet));
  return 0;
}

} // namespace video
