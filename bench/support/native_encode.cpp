#include "native_encode.h"

#include <CoreVideo/CoreVideo.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "h264_stream.h"
#include "video/encode_session.h"
#include "video/macos/av_img.h"
#include "video/macos/nv12_zero_device.h"
#include "video/video_colorspace.h"
#include "video/video_encoder.h"

namespace bench {
namespace {

std::vector<std::shared_ptr<platf::av_img_t>> pictures(int width, int height) {
  std::vector<std::shared_ptr<platf::av_img_t>> images;
  for (int i = 0; i < 4; ++i) {
    CVPixelBufferRef pixels = nullptr;
    CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                        nullptr, &pixels);
    auto* luma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 0));
    const std::size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(pixels, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        luma[y * pitch + x] = static_cast<std::uint8_t>(x + y * 2 + i * 5);
      }
    }
    auto img = std::make_shared<platf::av_img_t>();
    img->pixel_buffer = std::make_shared<platf::av_pixel_buf_t>(pixels);
    CVPixelBufferRelease(pixels);
    images.push_back(img);
  }
  return images;
}

} // namespace

void encode_native_1080p(benchmark::State& state) {
  for (auto* codec : {&video::videotoolbox.h264}) {
    (*codec)[video::PASSED] = true;
    (*codec)[video::VUI_PARAMETERS] = true;
  }
  video::config_t r{};
  r.width = h264_width;
  r.height = h264_height;
  r.framerate = 60;
  r.bitrate = 20000;
  r.slices_per_frame = 1;
  r.encoder_csc_mode = 2;
  idle_display_t display;
  auto device = std::make_unique<platf::nv12_zero_device>();
  device->colorspace = video::colorspace_from_client_config(r, false);
  device->init(
      nullptr, platf::pix_fmt_e::nv12, [](void*, int, int) {}, [](void*, unsigned int) {});
  auto session = video::make_encode_session(&display, video::videotoolbox, r, r.width, r.height,
                                            std::move(device));
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  const auto images = pictures(r.width, r.height);
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<video::packet_t>(mail::video_packets);
  std::int64_t n = 0;
  double bytes = 0;
  for (auto _ : state) {
    session->convert(*images[static_cast<std::size_t>(n % 4)]);
    if (n == 0) {
      session->request_idr_frame();
    }
    session->encode(++n, packets, nullptr, std::nullopt);
    session->request_normal_frame();
    while (auto packet = packets->pop(std::chrono::milliseconds{0})) {
      bytes += static_cast<double>(packet->data_size());
    }
  }
  state.counters["kB/frame"] = n > 0 ? bytes / 1000.0 / static_cast<double>(n) : 0.0;
}

} // namespace bench
