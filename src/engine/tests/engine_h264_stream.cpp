#include "engine_h264_stream.h"

#include <VideoToolbox/macsim_control.h>

#include "video/encode_session.h"
#include "video/macos/av_img.h"
#include "video/macos/nv12_zero_device.h"
#include "video/tests/video_test_support.h"
#include "video/video.h"
#include "video/video_colorspace.h"
#include "video/video_encoder.h"

namespace engine_stream {

namespace {

// The capture side of the zero-copy device, as far as the device talks to it.
struct capture_stub_t {
  unsigned int pixel_format = 0;
  int width = 0;
  int height = 0;
};

std::shared_ptr<platf::av_img_t> captured(CVPixelBufferRef pixels) {
  auto img = std::make_shared<platf::av_img_t>();
  img->pixel_buffer = std::make_shared<platf::av_pixel_buf_t>(pixels);
  img->data = img->pixel_buffer->data();
  img->width = static_cast<int>(CVPixelBufferGetWidth(pixels));
  img->height = static_cast<int>(CVPixelBufferGetHeight(pixels));
  img->row_pitch = static_cast<int>(CVPixelBufferGetBytesPerRow(pixels));
  img->pixel_pitch = img->width ? img->row_pitch / img->width : 0;
  return img;
}

} // namespace

std::vector<std::string> h264_access_units(int width, int height, int frames, std::set<int> idr,
                                           int bitrate_kbps) {
  video::test::family_state_t state{video::videotoolbox};
  macsim::vt::reset();
  video::videotoolbox.h264[video::PASSED] = true;
  auto r = video::test::request(0, width, height);
  r.bitrate = bitrate_kbps;
  capture_stub_t stub;
  auto device = std::make_unique<platf::nv12_zero_device>();
  device->colorspace = video::colorspace_from_client_config(r, true);
  device->init(
      &stub, platf::pix_fmt_e::nv12,
      [](void* source, int w, int h, bool keep) {
        if (keep) {
          static_cast<capture_stub_t*>(source)->width = w;
          static_cast<capture_stub_t*>(source)->height = h;
        }
      },
      [](void* source, unsigned int pixel_format) {
        static_cast<capture_stub_t*>(source)->pixel_format = pixel_format;
      });
  video::test::fake_display_t display;
  auto session = video::make_encode_session(&display, video::videotoolbox, r, r.width, r.height,
                                            std::move(device));
  std::vector<std::string> units;
  if (!session) {
    return units;
  }
  video::test::packet_mail_t mail;
  for (int n = 1; n <= frames; ++n) {
    CVPixelBufferRef pixels = video::test::make_pixel_buffer(
        width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, n);
    auto img = captured(pixels);
    CVPixelBufferRelease(pixels);
    if (session->convert(*img) != 0) {
      break;
    }
    if (idr.count(n)) {
      session->request_idr_frame();
    }
    if (session->encode(n, mail.packets, nullptr, std::nullopt) != 0) {
      break;
    }
    session->request_normal_frame();
    for (auto& packet : video::test::take_all(mail.packets)) {
      units.emplace_back(reinterpret_cast<const char*>(packet->data()), packet->data_size());
    }
  }
  session.reset();
  macsim::vt::reset();
  return units;
}

} // namespace engine_stream
