#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <VideoToolbox/macsim_control.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "config/config.h"
#include "video/encode_session.h"
#include "video/macos/av_img.h"
#include "video/macos/nv12_zero_device.h"
#include "video/macos/vt_encoder.h"
#include "video/tests/video_test_support.h"
#include "video/video.h"
#include "video/video_encoder.h"
#include "video/video_encoder_avcodec.h"
#include "video/video_encoder_vt.h"

namespace {

using video::test::log_capture_t;

// The capture side of the zero-copy device, as far as the device talks to it.
struct capture_stub_t {
  unsigned int pixel_format = 0;
  int width = 0;
  int height = 0;
  int resizes = 0;
  std::vector<std::pair<int, int>> held; // the sizes asked for and not given up
};

std::unique_ptr<platf::nv12_zero_device>
zero_copy_device(capture_stub_t& stub, platf::pix_fmt_e format, const video::config_t& r) {
  auto device = std::make_unique<platf::nv12_zero_device>();
  device->colorspace = video::colorspace_from_client_config(r, true);
  device->init(
      &stub, format,
      [](void* source, int width, int height, bool keep) {
        auto* s = static_cast<capture_stub_t*>(source);
        if (!keep) {
          const auto it = std::find(s->held.begin(), s->held.end(), std::pair{width, height});
          ASSERT_NE(it, s->held.end()) << "gave up " << width << "x" << height << " unasked";
          s->held.erase(it);
          return;
        }
        s->held.emplace_back(width, height);
        s->width = width;
        s->height = height;
        ++s->resizes;
      },
      [](void* source, unsigned int pixel_format) {
        static_cast<capture_stub_t*>(source)->pixel_format = pixel_format;
      });
  return device;
}

// A captured image holding a pixel buffer, as the capture stream hands it over.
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

class native_session : public ::testing::Test {
protected:
  void SetUp() override {
    macsim::vt::reset();
    video::videotoolbox.h264[video::PASSED] = true;
    video::videotoolbox.hevc[video::PASSED] = true;
    video::videotoolbox.hevc[video::DYNAMIC_RANGE] = true;
  }
  void TearDown() override { macsim::vt::reset(); }

  std::unique_ptr<video::encode_session_t> open(const video::config_t& r,
                                                platf::pix_fmt_e format = platf::pix_fmt_e::nv12) {
    return video::make_encode_session(&display_, video::videotoolbox, r, r.width, r.height,
                                      zero_copy_device(stub_, format, r));
  }

  // Encodes frames 1..count from fresh pixel buffers; IDRs on the listed frames.
  std::vector<video::packet_t> run(video::encode_session_t& session, const video::config_t& r,
                                   OSType format, int count, std::set<int> idr = {1}) {
    for (int n = 1; n <= count; ++n) {
      CVPixelBufferRef pixels = video::test::make_pixel_buffer(r.width, r.height, format, n);
      auto img = captured(pixels);
      CVPixelBufferRelease(pixels);
      EXPECT_EQ(session.convert(*img), 0);
      if (idr.count(n)) {
        session.request_idr_frame();
      }
      EXPECT_EQ(session.encode(n, packets_, nullptr, std::nullopt), 0);
    }
    return video::test::take_all(packets_);
  }

  video::test::family_state_t state_{video::videotoolbox};
  capture_stub_t stub_;
  video::test::fake_display_t display_;
  video::test::packet_mail_t mail_;
  video::packet_queue_t& packets_ = mail_.packets;
};

TEST_F(native_session, ChoiceOfSession) {
  struct case_t {
    const char* name;
    const video::encoder_t* family;
    int format;
    int chroma;
    bool recording;
    bool zero_copy;
    bool native;
  };
  const std::vector<case_t> cases{
      {"h264", &video::videotoolbox, 0, 0, false, true, true},
      {"hevc", &video::videotoolbox, 1, 0, false, true, true},
      {"av1", &video::videotoolbox, 2, 0, false, true, false},
      {"4:4:4", &video::videotoolbox, 0, 1, false, true, false},
      {"recording", &video::videotoolbox, 0, 0, true, true, true},
      {"copying device", &video::videotoolbox, 0, 0, false, false, false},
      {"software family", &video::software, 0, 0, false, true, false},
  };
  for (const auto& c : cases) {
    auto r = video::test::request(c.format);
    r.chroma_sampling_type = c.chroma;
    r.recording = c.recording;
    platf::avcodec_encode_device_t device;
    device.zero_copy = c.zero_copy;
    EXPECT_EQ(video::uses_native_videotoolbox(*c.family, r, device), c.native) << c.name;
  }
}

TEST_F(native_session, H264StreamFromPixelBuffers) {
  auto r = video::test::request(0, 96, 64);
  auto session = open(r);
  ASSERT_TRUE(session);
  ASSERT_TRUE(dynamic_cast<video::vt_encode_session_t*>(session.get()));
  // The device told the capture stream what to deliver.
  EXPECT_EQ(stub_.pixel_format, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(stub_.width, 96);
  EXPECT_EQ(stub_.height, 64);

  auto packets = run(*session, r, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 5, {1, 4});
  ASSERT_EQ(packets.size(), 5u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_TRUE(dynamic_cast<video::packet_raw_generic*>(packets[i].get()));
    EXPECT_EQ(packets[i]->frame_index(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(packets[i]->is_idr(), i == 0 || i == 3) << i;
    EXPECT_FALSE(packets[i]->rewrites);
    EXPECT_FALSE(packets[i]->capture_time);
    EXPECT_TRUE(packets[i]->submit_time && packets[i]->output_time);
  }
  const auto stream = video::test::stream_of(packets);
  const auto fields = video::test::probe(stream, ".h264");
  EXPECT_EQ(fields.at("profile"), "High");
  EXPECT_EQ(fields.at("width"), "96");
  EXPECT_EQ(fields.at("color_primaries"), "bt709");
  EXPECT_EQ(fields.at("color_transfer"), "bt709");
  EXPECT_EQ(fields.at("color_space"), "bt709");
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(stream, ".h264", frames), "");
  EXPECT_EQ(frames, 5);
}

// A recording asks for key frames at a fixed interval, and gets them without asking.
TEST_F(native_session, RecordingKeyFramesComeAtItsInterval) {
  const std::pair<bool, std::vector<int>> cases[] = {{true, {1, 4, 7}}, {false, {1}}};
  for (const auto& [recording, keys] : cases) {
    auto r = video::test::request(0, 96, 64);
    r.recording = recording;
    r.keyframe_interval = 3;
    auto session = open(r);
    ASSERT_TRUE(session);
    ASSERT_TRUE(dynamic_cast<video::vt_encode_session_t*>(session.get()));
    auto packets = run(*session, r, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 8);
    ASSERT_EQ(packets.size(), 8u);
    std::vector<int> seen;
    for (const auto& packet : packets) {
      if (packet->is_idr()) {
        seen.push_back(static_cast<int>(packet->frame_index()));
      }
    }
    EXPECT_EQ(seen, keys) << (recording ? "recording" : "streaming");
    int frames = 0;
    EXPECT_EQ(video::test::decode_errors(video::test::stream_of(packets), ".h264", frames), "");
    EXPECT_EQ(frames, 8);
  }
}

TEST_F(native_session, HevcMain10HdrFromTenBitBuffers) {
  auto r = video::test::request(1, 64, 64);
  r.dynamic_range = 1;
  auto session = open(r, platf::pix_fmt_e::p010);
  ASSERT_TRUE(session);
  EXPECT_EQ(stub_.pixel_format, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
  auto packets = run(*session, r, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, 3);
  ASSERT_EQ(packets.size(), 3u);
  const auto stream = video::test::stream_of(packets);
  const auto fields = video::test::probe(stream, ".h265");
  EXPECT_EQ(fields.at("profile"), "Main 10");
  EXPECT_EQ(fields.at("color_transfer"), "smpte2084");
  EXPECT_EQ(fields.at("color_primaries"), "bt2020");
  EXPECT_EQ(fields.at("color_space"), "bt2020nc");
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(stream, ".h265", frames), "");
  EXPECT_EQ(frames, 3);
}

// The key frame a client asked for is not lost when the encoder drops the frame that was
// to carry it: the next frame that comes out is the key frame.
TEST_F(native_session, IdrRequestSurvivesADroppedFrame) {
  auto r = video::test::request(0);
  auto session = open(r);
  ASSERT_TRUE(session);
  auto* native = dynamic_cast<video::vt_encode_session_t*>(session.get());
  ASSERT_TRUE(native);
  auto first = run(*session, r, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 2);
  ASSERT_EQ(first.size(), 2u);

  macsim::vt::script_outputs({macsim::vt::output_e::drop});
  log_capture_t logs;
  CVPixelBufferRef pixels =
      video::test::make_pixel_buffer(64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 9);
  auto img = captured(pixels);
  CVPixelBufferRelease(pixels);
  ASSERT_EQ(session->convert(*img), 0);
  session->request_idr_frame();
  EXPECT_EQ(session->encode(3, packets_, nullptr, std::nullopt), 0);
  EXPECT_TRUE(logs.contains("VideoToolbox dropped frame 3"));
  EXPECT_TRUE(video::test::take_all(packets_).empty());
  EXPECT_TRUE(native->force_idr);

  EXPECT_EQ(session->encode(4, packets_, nullptr, std::nullopt), 0);
  auto after = video::test::take_all(packets_);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0]->is_idr());
  EXPECT_FALSE(native->force_idr);
}

TEST_F(native_session, LiveBitrateChangeIsCapped) {
  config::video.max_bitrate = 20000;
  auto r = video::test::request(0);
  r.bitrate = 30000;
  log_capture_t logs;
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_TRUE(logs.contains("Streaming bitrate is 20000000"));
  auto* native = dynamic_cast<video::vt_encode_session_t*>(session.get());
  ASSERT_TRUE(native);
  EXPECT_TRUE(session->set_bitrate(25000));
  EXPECT_EQ(native->vt_encoder->average_bitrate(), 20000000);
  EXPECT_TRUE(session->set_bitrate(5000));
  EXPECT_EQ(native->vt_encoder->average_bitrate(), 5000000);
  EXPECT_FALSE(session->set_bitrate(0));
}

TEST_F(native_session, RefusalsAndOtherPaths) {
  {
    log_capture_t logs;
    video::videotoolbox.h264[video::PASSED] = false;
    EXPECT_FALSE(open(video::test::request(0)));
    EXPECT_TRUE(logs.contains("videotoolbox: h264_videotoolbox mode not supported"));
    video::videotoolbox.h264[video::PASSED] = true;
  }
  {
    log_capture_t logs;
    auto r = video::test::request(0);
    r.dynamic_range = 1;
    EXPECT_FALSE(open(r));
    EXPECT_TRUE(logs.contains("h264_videotoolbox: dynamic range not supported"));
  }
  {
    // A device that is not an FFmpeg-style device gets no session at all.
    struct other_device_t : platf::encode_device_t {
      int convert(platf::img_t&) override { return 0; }
    };
    EXPECT_FALSE(video::make_encode_session(&display_, video::videotoolbox, video::test::request(0),
                                            64, 64, std::make_unique<other_device_t>()));
    EXPECT_FALSE(video::make_encode_session(&display_, video::videotoolbox, video::test::request(0),
                                            64, 64, nullptr));
  }
  {
    // Without a converted image there is no pixel buffer to encode.
    auto session = open(video::test::request(0));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->encode(1, packets_, nullptr, std::nullopt), -1);
  }
}

TEST(zero_copy_device, TellsTheCaptureFormatAndSize) {
  capture_stub_t stub;
  auto r = video::test::request(0, 128, 72);
  auto device = zero_copy_device(stub, platf::pix_fmt_e::p010, r);
  EXPECT_TRUE(device->zero_copy);
  EXPECT_EQ(stub.pixel_format, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange);
  auto eight_bit = zero_copy_device(stub, platf::pix_fmt_e::nv12, r);
  EXPECT_EQ(stub.pixel_format, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);

  AVFrame* first = av_frame_alloc();
  first->width = 128;
  first->height = 72;
  EXPECT_EQ(device->set_frame(first, nullptr), 0);
  EXPECT_EQ(stub.width, 128);
  AVFrame* second = av_frame_alloc();
  second->width = 256;
  second->height = 144;
  EXPECT_EQ(device->set_frame(second, nullptr), 0); // frees the first (ASan would tell)
  EXPECT_EQ(stub.width, 256);
  EXPECT_EQ(stub.height, 144);
  EXPECT_EQ(stub.resizes, 2);
  EXPECT_EQ(device->frame, second);
  // The first size is given up once the second is asked for, and the second with the device.
  EXPECT_EQ(stub.held, (std::vector<std::pair<int, int>>{{256, 144}}));
  device.reset();
  EXPECT_TRUE(stub.held.empty());
}

// The frame keeps its pixel buffer even after the capture side let go of the image.
TEST(zero_copy_device, FrameHoldsThePixelBuffer) {
  capture_stub_t stub;
  auto r = video::test::request(0);
  auto device = zero_copy_device(stub, platf::pix_fmt_e::nv12, r);
  AVFrame* frame = av_frame_alloc();
  frame->width = 64;
  frame->height = 64;
  device->set_frame(frame, nullptr);

  CVPixelBufferRef pixels =
      video::test::make_pixel_buffer(64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 0);
  auto img = captured(pixels);
  EXPECT_EQ(CFGetRetainCount(pixels), 2); // ours and the image's
  ASSERT_EQ(device->convert(*img), 0);
  EXPECT_EQ(frame->data[3], reinterpret_cast<std::uint8_t*>(pixels));
  // And the frame's, and the device's own, for a new crop of the last picture.
  EXPECT_EQ(CFGetRetainCount(pixels), 4);
  img.reset();
  EXPECT_EQ(CFGetRetainCount(pixels), 3);
  // The next image replaces the frame's reference, and the device's.
  CVPixelBufferRef next =
      video::test::make_pixel_buffer(64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 1);
  auto next_img = captured(next);
  ASSERT_EQ(device->convert(*next_img), 0);
  EXPECT_EQ(CFGetRetainCount(pixels), 1);
  CVPixelBufferRelease(pixels);
  next_img.reset();
  device.reset();
  CVPixelBufferRelease(next);

  // A plain image is not a captured pixel buffer.
  auto other = zero_copy_device(stub, platf::pix_fmt_e::nv12, r);
  AVFrame* f = av_frame_alloc();
  other->set_frame(f, nullptr);
  video::test::bgra_img_t plain{8, 8};
  EXPECT_EQ(other->convert(plain), -1);
}

// Given a way to ask the capture for the display at its own size, the device crops itself, as
// the capture serves every consumer of the display: its frame is its own picture of the crop's
// part (the crop in desktop coordinates, the picture the display at its own size or still
// scaled), copied where the part has the frame's size and scaled into it once otherwise; the
// captured picture stays as it was, and a held stream encodes a black picture.
TEST(zero_copy_device, CropsItsOwnPictureOfThePartAndHoldsWithBlack) {
  capture_stub_t stub;
  auto r = video::test::request(0);
  for (const auto format : {kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                            kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange}) {
    SCOPED_TRACE(format);
    const bool ten_bit = format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
    const std::size_t sample = ten_bit ? 2 : 1;
    auto device =
        zero_copy_device(stub, ten_bit ? platf::pix_fmt_e::p010 : platf::pix_fmt_e::nv12, r);
    EXPECT_FALSE(device->can_crop()) << "no way to ask the capture for the whole display";
    std::vector<bool> asked;
    device->native_size_fn = [&](void* source, bool keep) {
      EXPECT_EQ(source, &stub);
      asked.push_back(keep);
    };
    EXPECT_TRUE(device->can_crop());
    device->source_crop = std::make_shared<platf::source_crop_t>();
    // The display is 640x360 at (100, 50) of the desktop.
    device->crop_source = {100, 50, 640, 360};
    AVFrame* frame = av_frame_alloc();
    frame->width = 64;
    frame->height = 36;
    device->set_frame(frame, nullptr);
    const auto set_crop = [&](bool active, bool visible, platf::crop_rect_t rect) {
      std::lock_guard lg{device->source_crop->mutex};
      device->source_crop->active = active;
      device->source_crop->visible = visible;
      device->source_crop->rect = rect;
    };
    const auto shown = [&] { return reinterpret_cast<CVPixelBufferRef>(frame->data[3]); };
    // The byte of a plane at a pixel's sample (chroma: the pair that holds the pixel).
    const auto byte = [&](CVPixelBufferRef buffer, std::size_t plane, std::size_t x,
                          std::size_t y) {
      CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
      const auto* base =
          static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
      const auto value = base[(y >> plane) * CVPixelBufferGetBytesPerRowOfPlane(buffer, plane) +
                              (plane ? (x >> 1) * 2 : x) * sample + (sample - 1)];
      CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
      return value;
    };
    // A chroma sample's value: the component of a pair of a chroma row.
    const auto chroma = [&](CVPixelBufferRef buffer, std::size_t pair, std::size_t component,
                            std::size_t row) {
      CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
      const auto* p =
          static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1)) +
          row * CVPixelBufferGetBytesPerRowOfPlane(buffer, 1) + (2 * pair + component) * sample;
      const unsigned value = ten_bit ? static_cast<unsigned>(p[0] | (p[1] << 8)) >> 6 : p[0];
      CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
      return value;
    };
    // Whether the frame's picture is the part of `whole` at (x, y): luma sample for sample,
    // chroma from the pair that holds the part's first pixel or, at an odd edge, the mean of
    // the pairs each of the part's pairs lies across.
    const auto copies = [&](CVPixelBufferRef whole, std::size_t x, std::size_t y) {
      bool same = true;
      for (std::size_t row = 0; row < 36; ++row) {
        for (std::size_t column = 0; column < 64; ++column) {
          same = same && byte(shown(), 0, column, row) == byte(whole, 0, x + column, y + row);
        }
      }
      for (std::size_t row = 0; row < 18; ++row) {
        for (std::size_t pair = 0; pair < 32; ++pair) {
          for (std::size_t component = 0; component < 2; ++component) {
            const std::size_t from_pair = x / 2 + pair;
            const std::size_t from_row = y / 2 + row;
            const unsigned sum = chroma(whole, from_pair, component, from_row) +
                                 chroma(whole, from_pair + x % 2, component, from_row) +
                                 chroma(whole, from_pair, component, from_row + y % 2) +
                                 chroma(whole, from_pair + x % 2, component, from_row + y % 2);
            same = same && chroma(shown(), pair, component, row) == (sum + 2) / 4;
          }
        }
      }
      return same;
    };

    CVPixelBufferRef pixels = video::test::make_pixel_buffer(640, 360, format, 3);
    CVPixelBufferRef copy = video::test::make_pixel_buffer(640, 360, format, 3);
    auto img = captured(pixels);
    ASSERT_EQ(device->convert(*img), 0);
    EXPECT_EQ(shown(), pixels) << "the whole picture, the capture's own";
    EXPECT_TRUE(asked.empty()) << "the capture keeps its frame size";

    // (180, 110) of the desktop is (80, 60) of the display: the part has the frame's size.
    set_crop(true, true, {180, 110, 64, 36});
    ASSERT_EQ(device->convert(*img), 0);
    EXPECT_EQ(asked, std::vector<bool>{true}) << "the display at its own size, asked once";
    ASSERT_NE(shown(), pixels);
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(shown()), format);
    EXPECT_TRUE(copies(pixels, 80, 60));
    // An odd edge: luma from the part's own first pixel, chroma between the pairs.
    // A still screen brings no new picture: the change of the crop shows in the frame at once.
    set_crop(true, true, {181, 111, 64, 36});
    device->follow_crop();
    EXPECT_TRUE(copies(pixels, 81, 61));
    ASSERT_EQ(device->convert(*img), 0);
    EXPECT_TRUE(copies(pixels, 81, 61));
    EXPECT_TRUE(copies(copy, 81, 61)) << "the captured picture is left as it was";

    // A part of another size is scaled into the frame: a light part on a dark display comes
    // out light all over.
    CVPixelBufferRef two_tone = video::test::make_pixel_buffer(640, 360, format, 0);
    CVPixelBufferLockBaseAddress(two_tone, 0);
    auto* luma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(two_tone, 0));
    const std::size_t luma_row = CVPixelBufferGetBytesPerRowOfPlane(two_tone, 0);
    for (std::size_t y = 0; y < 360; ++y) {
      for (std::size_t x = 0; x < 640; ++x) {
        const bool light = x >= 160 && x < 480 && y >= 90 && y < 270;
        const std::uint8_t value = light ? 200 : 30;
        if (ten_bit) {
          reinterpret_cast<std::uint16_t*>(luma + y * luma_row)[x] =
              static_cast<std::uint16_t>((value << 2) << 6);
        } else {
          luma[y * luma_row + x] = value;
        }
      }
    }
    CVPixelBufferUnlockBaseAddress(two_tone, 0);
    const auto all_light = [&] {
      int lightest = 0;
      int darkest = 255;
      for (std::size_t y = 0; y < 36; ++y) {
        for (std::size_t x = 0; x < 64; ++x) {
          lightest = std::max<int>(lightest, byte(shown(), 0, x, y));
          darkest = std::min<int>(darkest, byte(shown(), 0, x, y));
        }
      }
      return std::pair{darkest, lightest};
    };
    auto two_tone_img = captured(two_tone);
    set_crop(true, true, {260, 140, 320, 180});
    ASSERT_EQ(device->convert(*two_tone_img), 0);
    EXPECT_EQ(CVPixelBufferGetWidth(shown()), 64u);
    EXPECT_EQ(CVPixelBufferGetHeight(shown()), 36u);
    EXPECT_GE(all_light().first, 195);
    // The capture has not taken up its own size yet: the same part of the display scaled to
    // half.
    CVPixelBufferRef half = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 320, 180, format, nullptr, &half), kCVReturnSuccess);
    CVPixelBufferLockBaseAddress(half, 0);
    CVPixelBufferLockBaseAddress(two_tone, kCVPixelBufferLock_ReadOnly);
    for (std::size_t plane = 0; plane < 2; ++plane) {
      const auto* from =
          static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(two_tone, plane));
      auto* to = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(half, plane));
      for (std::size_t y = 0; y < CVPixelBufferGetHeightOfPlane(half, plane); ++y) {
        for (std::size_t x = 0; x < CVPixelBufferGetWidthOfPlane(half, plane) * (plane ? 2 : 1);
             ++x) {
          const std::size_t pair = plane ? (x / 2) * 4 + x % 2 : 2 * x;
          std::copy_n(from + 2 * y * CVPixelBufferGetBytesPerRowOfPlane(two_tone, plane) +
                          pair * sample,
                      sample, to + y * CVPixelBufferGetBytesPerRowOfPlane(half, plane) + x * sample);
        }
      }
    }
    CVPixelBufferUnlockBaseAddress(two_tone, kCVPixelBufferLock_ReadOnly);
    CVPixelBufferUnlockBaseAddress(half, 0);
    auto half_img = captured(half);
    ASSERT_EQ(device->convert(*half_img), 0);
    EXPECT_GE(all_light().first, 195);

    // Held: nothing of the display, and no need of the whole display.
    set_crop(true, false, {});
    ASSERT_EQ(device->convert(*img), 0);
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
    auto* held = shown();
    ASSERT_NE(held, pixels);
    EXPECT_EQ(CVPixelBufferGetWidth(held), 64u);
    EXPECT_EQ(CVPixelBufferGetHeight(held), 36u);
    EXPECT_EQ(byte(held, 0, 0, 0), ten_bit ? (64 << 6) >> 8 : 16);
    EXPECT_EQ(byte(held, 0, 63, 35), ten_bit ? (64 << 6) >> 8 : 16);
    EXPECT_EQ(byte(held, 1, 63, 35), ten_bit ? (512 << 6) >> 8 : 128) << "black in the video range";

    // A crop wholly outside the captured picture is refused, not read past its end.
    set_crop(true, true, {900, 500, 64, 36});
    EXPECT_EQ(device->convert(*img), -1);
    // The crop ends: the whole picture again, at the capture's frame size.
    set_crop(false, true, {});
    ASSERT_EQ(device->convert(*img), 0);
    EXPECT_EQ(shown(), pixels);
    EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false}));
    // A device that goes while it crops lets the capture go back to its frame size.
    set_crop(true, true, {180, 110, 64, 36});
    ASSERT_EQ(device->convert(*img), 0);
    img.reset();
    two_tone_img.reset();
    half_img.reset();
    device.reset();
    EXPECT_EQ(asked, (std::vector<bool>{true, false, true, false, true, false}));
    for (auto* buffer : {pixels, copy, two_tone, half}) {
      EXPECT_EQ(CFGetRetainCount(buffer), 1) << "nothing of the device holds it";
      CVPixelBufferRelease(buffer);
    }
  }
}

TEST(zero_copy_device, BaseDeviceDefaults) {
  log_capture_t logs;
  platf::avcodec_encode_device_t base;
  video::test::bgra_img_t img{4, 4};
  EXPECT_EQ(base.convert(img), -1);
  // The software conversion that replaces it crops; a zero-copy device cannot.
  EXPECT_TRUE(base.can_crop());
  base.zero_copy = true;
  EXPECT_FALSE(base.can_crop());
  EXPECT_EQ(base.prepare_to_derive_context(0), 0);
  EXPECT_EQ(base.set_frame(nullptr, nullptr), -1);
  EXPECT_TRUE(
      logs.contains("Illegal call to hwdevice_t::set_frame(). Did you forget to override it?"));
}

} // namespace
