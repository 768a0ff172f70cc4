#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <set>

#include "config/config.h"
#include "cbs/av1.h"
#include "cbs/h264.h"
#include "video/tests/video_test_support.h"
#include "video/video.h"
#include "video/video_encoder.h"
#include "video/video_encoder_avcodec.h"
#include "video/video_sw_device.h"

namespace {

using video::test::fake_display_t;
using video::test::log_capture_t;

// Runs the software family as probing would leave it on this machine; state_ puts back
// the capability bits and configuration it changes.
class avcodec_session : public ::testing::Test {
protected:
  void SetUp() override {
    for (auto* codec : {&video::software.h264, &video::software.hevc}) {
      (*codec)[video::PASSED] = true;
      (*codec)[video::REF_FRAMES_RESTRICT] = true;
      (*codec)[video::VUI_PARAMETERS] = true;
      (*codec)[video::YUV444] = true;
    }
    video::software.hevc[video::DYNAMIC_RANGE] = true;
  }

  std::unique_ptr<video::avcodec_encode_session_t>
  open(const video::config_t& r, bool hdr_display = false, int in_width = 0, int in_height = 0) {
    auto device = std::make_unique<platf::avcodec_encode_device_t>();
    device->colorspace = video::colorspace_from_client_config(r, hdr_display);
    return video::make_avcodec_encode_session(&display_, video::software, r,
                                              in_width ? in_width : r.width,
                                              in_height ? in_height : r.height, std::move(device));
  }

  // Encodes frames 1..count, asking for an IDR on the listed frames.
  std::vector<video::packet_t> run(video::encode_session_t& session, int width, int height,
                                   int count, std::set<int> idr = {1}) {
    video::test::bgra_img_t img{width, height};
    for (int n = 1; n <= count; ++n) {
      img.paint(n);
      EXPECT_EQ(session.convert(img), 0);
      if (idr.count(n)) {
        session.request_idr_frame();
      }
      EXPECT_EQ(session.encode(n, packets_, nullptr, std::chrono::steady_clock::now()), 0);
      session.request_normal_frame();
    }
    return video::test::take_all(packets_);
  }

  video::test::family_state_t state_{video::software};
  fake_display_t display_;
  video::test::packet_mail_t mail_;
  video::packet_queue_t& packets_ = mail_.packets;
};

TEST_F(avcodec_session, H264StreamDecodesWithTheRequestedColours) {
  auto r = video::test::request(0, 96, 64);
  r.encoder_csc_mode = 3; // Rec. 709, full range
  auto session = open(r);
  ASSERT_TRUE(session);
  auto packets = run(*session, 96, 64, 6, {1, 4});
  ASSERT_EQ(packets.size(), 6u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i]->frame_index(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(packets[i]->is_idr(), i == 0 || i == 3) << i;
    EXPECT_TRUE(packets[i]->capture_time && packets[i]->submit_time && packets[i]->output_time);
    ASSERT_TRUE(packets[i]->rewrites);
    EXPECT_TRUE(packets[i]->rewrites->empty()); // the encoder writes the VUI itself
  }
  const auto stream = video::test::stream_of(packets);
  const auto fields = video::test::probe(stream, ".h264");
  EXPECT_EQ(fields.at("codec_name"), "h264");
  EXPECT_EQ(fields.at("profile"), "High");
  EXPECT_EQ(fields.at("color_range"), "pc");
  EXPECT_EQ(fields.at("color_space"), "bt709");
  EXPECT_EQ(fields.at("color_primaries"), "bt709");
  EXPECT_EQ(fields.at("color_transfer"), "bt709");
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(stream, ".h264", frames), "");
  EXPECT_EQ(frames, 6);
}

TEST_F(avcodec_session, HevcMain10HdrStream) {
  // One thread: x265 then runs one frame thread and hands each packet back at once.
  config::video.min_threads = 1;
  auto r = video::test::request(1, 64, 64);
  r.dynamic_range = 1;
  r.encoder_csc_mode = 5;
  display_.has_hdr = true;
  display_.hdr.displayPrimaries[0] = {34000, 16000};
  display_.hdr.whitePoint = {15635, 16450};
  display_.hdr.maxDisplayLuminance = 1000;
  display_.hdr.maxContentLightLevel = 800;
  auto session = open(r, true);
  ASSERT_TRUE(session);
  AVFrame* frame = session->device->frame;
  EXPECT_TRUE(av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA));
  EXPECT_TRUE(av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL));
  EXPECT_EQ(session->avcodec_ctx->profile, FF_PROFILE_HEVC_MAIN_10);

  auto packets = run(*session, 64, 64, 3);
  ASSERT_EQ(packets.size(), 3u);
  const auto stream = video::test::stream_of(packets);
  const auto fields = video::test::probe(stream, ".h265");
  EXPECT_EQ(fields.at("profile"), "Main 10");
  EXPECT_EQ(fields.at("pix_fmt"), "yuv420p10le");
  EXPECT_EQ(fields.at("color_transfer"), "smpte2084");
  EXPECT_EQ(fields.at("color_primaries"), "bt2020");
  EXPECT_EQ(fields.at("color_space"), "bt2020nc");
  EXPECT_EQ(fields.at("color_range"), "pc");
  int decoded = 0;
  EXPECT_EQ(video::test::decode_errors(stream, ".h265", decoded), "");
  EXPECT_EQ(decoded, 3);
}

TEST_F(avcodec_session, HdrWithoutDisplayMetadataLogsAndStillOpens) {
  log_capture_t logs;
  auto r = video::test::request(1);
  r.dynamic_range = 1;
  auto session = open(r, true);
  ASSERT_TRUE(session);
  EXPECT_TRUE(logs.contains("Couldn't get display hdr metadata when colorspace selection "
                            "indicates it should have one"));
  EXPECT_FALSE(
      av_frame_get_side_data(session->device->frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA));
}

// An encoder that leaves the VUI to us: the first packet's SPS is corrected once, and
// every IDR carries the replacement, so a decoder sees the requested colours and limits.
TEST_F(avcodec_session, H264ParameterSetRewriteReachesTheDecoder) {
  video::software.h264[video::VUI_PARAMETERS] = false;
  auto r = video::test::request(0, 64, 48);
  r.encoder_csc_mode = 1; // Rec. 601, full range
  r.num_ref_frames = 1;
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->rewrite_mode, 1);
  auto packets = run(*session, 64, 48, 5, {1, 3});
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(session->rewrite_mode, 0);
  ASSERT_TRUE(packets[0]->rewrites);
  ASSERT_EQ(packets[0]->rewrites->size(), 1u);
  // Built once: every packet shares the one list.
  EXPECT_EQ(packets[0]->rewrites, packets[4]->rewrites);
  const auto& entry = packets[0]->rewrites->front();
  EXPECT_FALSE(entry.old_bytes.empty());
  EXPECT_FALSE(entry.new_bytes.empty());
  const std::string idr(reinterpret_cast<const char*>(packets[2]->data()), packets[2]->data_size());
  EXPECT_NE(idr.find(entry.old_bytes), std::string::npos);

  EXPECT_NE(entry.old_bytes, entry.new_bytes);

  // The encoder's own VUI carries timing information; the corrected one does not, which
  // shows the decoder read our set.
  EXPECT_EQ(video::test::trace_headers(video::test::stream_of(packets), ".h264")
                .at("timing_info_present_flag"),
            "1");
  const auto stream = video::test::stream_of(packets, true);
  const auto trace = video::test::trace_headers(stream, ".h264");
  EXPECT_EQ(trace.at("timing_info_present_flag"), "0");
  EXPECT_EQ(trace.at("video_full_range_flag"), "1");
  EXPECT_EQ(trace.at("colour_primaries"), "6");
  EXPECT_EQ(trace.at("transfer_characteristics"), "6");
  EXPECT_EQ(trace.at("matrix_coefficients"), "6");
  EXPECT_EQ(trace.at("max_num_ref_frames"), "1");
  EXPECT_EQ(trace.at("max_dec_frame_buffering"), "1");
  EXPECT_EQ(trace.at("max_num_reorder_frames"), "0");
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(stream, ".h264", frames), "");
  EXPECT_EQ(frames, 5);
}

TEST_F(avcodec_session, HevcParameterSetRewriteReachesTheDecoder) {
  config::video.min_threads = 1;
  video::software.hevc[video::VUI_PARAMETERS] = false;
  auto r = video::test::request(1, 64, 64);
  r.encoder_csc_mode = 2; // Rec. 709, limited range
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->rewrite_mode, 2);
  auto packets = run(*session, 64, 64, 3);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_TRUE(packets[0]->rewrites);
  ASSERT_EQ(packets[0]->rewrites->size(), 2u); // VPS, then SPS
  const auto stream = video::test::stream_of(packets, true);
  const auto trace = video::test::trace_headers(stream, ".h265");
  EXPECT_EQ(trace.at("general_profile_compatibility_flag[4]"), "1");
  EXPECT_EQ(trace.at("video_full_range_flag"), "0");
  EXPECT_EQ(trace.at("colour_primaries"), "1");
  EXPECT_EQ(trace.at("restricted_ref_pic_lists_flag"), "1");
  EXPECT_EQ(trace.at("log2_max_mv_length_horizontal"), "15");
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(stream, ".h265", frames), "");
  EXPECT_EQ(frames, 3);
}

// A packet still queued when its session is gone keeps its rewrite list alive.
TEST_F(avcodec_session, PacketsOutliveTheirSession) {
  video::software.h264[video::VUI_PARAMETERS] = false;
  auto r = video::test::request(0, 64, 48);
  auto session = open(r);
  ASSERT_TRUE(session);
  auto packets = run(*session, 64, 48, 2);
  ASSERT_EQ(packets.size(), 2u);
  const std::string expected_old{packets[0]->rewrites->front().old_bytes};
  const std::string expected_new{packets[0]->rewrites->front().new_bytes};
  session.reset();
  ASSERT_TRUE(packets[0]->rewrites);
  EXPECT_EQ(std::string{packets[0]->rewrites->front().old_bytes}, expected_old);
  EXPECT_EQ(std::string{packets[0]->rewrites->front().new_bytes}, expected_new);
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(video::test::stream_of(packets, true), ".h264", frames), "");
}

TEST_F(avcodec_session, FrameRates) {
  struct case_t {
    int framerate;
    int x100;
    int num;
    int den;
  };
  const std::vector<case_t> cases{{60, 5994, 60000, 1001},   {30, 2997, 30000, 1001},
                                  {24, 2398, 24000, 1001},   {24, 2397, 24000, 1001},
                                  {144, 14400, 144, 1},      {60, 0, 60, 1},
                                  {120, 11988, 120000, 1001}};
  for (const auto& c : cases) {
    auto r = video::test::request(0);
    r.framerate = c.framerate;
    r.framerate_x100 = c.x100;
    const auto rate = video::frame_rate_of(r);
    EXPECT_EQ(rate.num * static_cast<std::int64_t>(c.den),
              c.num * static_cast<std::int64_t>(rate.den))
        << c.x100;
  }
  auto r = video::test::request(0);
  r.framerate = 60;
  r.framerate_x100 = 5994;
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->avcodec_ctx->framerate.num, 60000);
  EXPECT_EQ(session->avcodec_ctx->framerate.den, 1001);
  EXPECT_EQ(session->avcodec_ctx->time_base.num, 1001);
  EXPECT_EQ(session->avcodec_ctx->time_base.den, 60000);
}

// A client that asks for no frame rate at all gets no encoder (and no division by zero).
TEST_F(avcodec_session, NoFrameRateNoSession) {
  log_capture_t logs;
  auto r = video::test::request(0);
  r.framerate = 0;
  r.framerate_x100 = 0;
  EXPECT_FALSE(open(r));
  EXPECT_TRUE(logs.contains("Invalid frame rate"));
  // A refresh rate alone is enough.
  r.framerate_x100 = 5994;
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->avcodec_ctx->rc_buffer_size, 1000000 * 3 / (60 * 2));
}

TEST_F(avcodec_session, BitrateCapAndRateControlBuffers) {
  struct case_t {
    int format;
    int bitrate;
    int max_bitrate;
    int min_threads;
    std::int64_t bit_rate;
    int buffer;
  };
  const std::vector<case_t> cases{
      {0, 20000, 15000, 2, 15000000, 15000000 * 3 / 120},
      {0, 20000, 0, 2, 20000000, 500000},
      {0, 20000, 30000, 2, 20000000, 500000},
      {0, 20000, 0, 1, 20000000, 333333},
      {1, 20000, 0, 1, 20000000, 500000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format * 100 + c.min_threads);
    log_capture_t logs;
    config::video.max_bitrate = c.max_bitrate;
    config::video.min_threads = c.min_threads;
    auto r = video::test::request(c.format);
    r.bitrate = c.bitrate;
    auto session = open(r);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->avcodec_ctx->bit_rate, c.bit_rate);
    EXPECT_EQ(session->avcodec_ctx->rc_min_rate, c.bit_rate);
    EXPECT_EQ(session->avcodec_ctx->rc_buffer_size, c.buffer);
    EXPECT_TRUE(logs.contains("Streaming bitrate is " + std::to_string(c.bit_rate)));
  }
}

TEST_F(avcodec_session, RecordingGopAndRate) {
  auto r = video::test::request(0);
  r.recording = true;
  r.keyframe_interval = 60;
  r.bitrate = 2000;
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->avcodec_ctx->gop_size, 60);
  EXPECT_EQ(session->avcodec_ctx->keyint_min, 60);
  EXPECT_EQ(session->avcodec_ctx->rc_max_rate, 3000000);
  EXPECT_EQ(session->avcodec_ctx->rc_buffer_size, 2000000);

  r.recording = false;
  auto live = open(r);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->avcodec_ctx->gop_size, 2147483647);
  EXPECT_EQ(live->avcodec_ctx->max_b_frames, 0);
  EXPECT_EQ(live->avcodec_ctx->flags & (AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_LOW_DELAY),
            AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_LOW_DELAY);
}

TEST_F(avcodec_session, RefusalsNameTheirReason) {
  struct case_t {
    const char* name;
    std::function<void(video::config_t&)> change;
    const char* log;
  };
  const std::vector<case_t> cases{
      {"av1 has no software encoder", [](auto& r) { r.video_format = 2; },
       "software:  mode not supported"},
      {"display refuses", [this](auto&) { display_.supported = false; },
       "software: libx264 mode not supported"},
      {"4:4:4 off",
       [](auto& r) {
         r.chroma_sampling_type = 1;
         video::software.h264[video::YUV444] = false;
       },
       "libx264: YUV 4:4:4 not supported"},
      {"4:4:4 HDR off",
       [](auto& r) {
         r.chroma_sampling_type = 1;
         r.dynamic_range = 1;
       },
       "libx264: YUV 4:4:4 dynamic range not supported"},
      {"HDR off", [](auto& r) { r.dynamic_range = 1; }, "libx264: dynamic range not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture_t logs;
    display_.supported = true;
    video::software.h264[video::YUV444] = true;
    auto r = video::test::request(0);
    c.change(r);
    EXPECT_FALSE(open(r));
    EXPECT_TRUE(logs.contains(c.log));
  }
}

TEST_F(avcodec_session, ReferenceLimitNeedsTheCapability) {
  auto r = video::test::request(0);
  r.num_ref_frames = 2;
  {
    auto session = open(r);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->avcodec_ctx->refs, 2);
  }
  video::software.h264[video::REF_FRAMES_RESTRICT] = false;
  log_capture_t logs;
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_NE(session->avcodec_ctx->refs, 2);
  EXPECT_TRUE(
      logs.contains("Client requested reference frame limit, but encoder doesn't support it!"));
}

TEST_F(avcodec_session, Yuv444Stream) {
  auto r = video::test::request(0, 64, 48);
  r.chroma_sampling_type = 1;
  auto session = open(r);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->avcodec_ctx->profile, FF_PROFILE_H264_HIGH_444_PREDICTIVE);
  auto packets = run(*session, 64, 48, 2);
  const auto fields = video::test::probe(video::test::stream_of(packets), ".h264");
  EXPECT_EQ(fields.at("pix_fmt"), "yuv444p");
  EXPECT_EQ(fields.at("profile"), "High 4:4:4 Predictive");
}

TEST_F(avcodec_session, LetterboxesAnImageOfAnotherShape) {
  auto r = video::test::request(0, 1920, 1200);
  auto session = open(r, false, 1280, 720);
  ASSERT_TRUE(session);
  auto* device = dynamic_cast<video::avcodec_software_encode_device_t*>(session->device.get());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->scaled_frame->width, 1920);
  EXPECT_EQ(device->scaled_frame->height, 1080);
  EXPECT_EQ(device->offset_x, 0);
  EXPECT_EQ(device->offset_y, 60);

  video::test::bgra_img_t white{1280, 720};
  std::fill(white.pixels.begin(), white.pixels.end(), 0xFF);
  ASSERT_EQ(session->convert(white), 0);
  const AVFrame* frame = device->sw_frame.get();
  auto luma = [frame](int x, int y) { return frame->data[0][y * frame->linesize[0] + x]; };
  EXPECT_EQ(luma(960, 30), 16); // black bar, limited range
  EXPECT_EQ(luma(960, 1170), 16);
  EXPECT_EQ(luma(960, 600), 235); // white picture
  EXPECT_EQ(luma(5, 61), 235);

  // An image of another size than the encoder input is refused.
  video::test::bgra_img_t other{640, 360};
  EXPECT_EQ(session->convert(other), -1);
}

// A source crop shows only its part of the display, scaled to the whole frame with no bars;
// it may move and change size while the stream runs, and a held stream shows nothing.
TEST_F(avcodec_session, ASourceCropFillsTheFrameWithItsPartOfTheDisplay) {
  auto r = video::test::request(0, 640, 360);
  auto session = open(r, false, 1280, 720);
  ASSERT_TRUE(session);
  auto* device = dynamic_cast<video::avcodec_software_encode_device_t*>(session->device.get());
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->can_crop());
  auto crop = std::make_shared<platf::source_crop_t>();
  device->source_crop = crop;
  // The display lies at (100, 50) on the desktop.
  device->crop_source = {100, 50, 1280, 720};

  // Four quadrants of their own grey: 0x20 top left, 0x60 top right, 0xA0 bottom left, 0xE0
  // bottom right.
  video::test::bgra_img_t quadrants{1280, 720};
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const std::uint8_t grey = 0x20 + (x >= 640 ? 0x40 : 0) + (y >= 360 ? 0x80 : 0);
      auto* px = &quadrants.pixels[(static_cast<std::size_t>(y) * 1280 + x) * 4];
      px[0] = px[1] = px[2] = grey;
      px[3] = 0xFF;
    }
  }
  auto luma = [device](int x, int y) {
    const AVFrame* f = device->sw_frame.get();
    return static_cast<int>(f->data[0][y * f->linesize[0] + x]);
  };
  auto corners = [&] {
    return std::vector<int>{luma(4, 4), luma(635, 4), luma(4, 355), luma(635, 355)};
  };
  ASSERT_EQ(session->convert(quadrants), 0);
  const int top_left = luma(160, 90), top_right = luma(480, 90);
  const int bottom_left = luma(160, 270), bottom_right = luma(480, 270);
  EXPECT_LT(top_left, top_right);
  EXPECT_LT(top_right, bottom_left);
  EXPECT_LT(bottom_left, bottom_right);

  struct crop_case_t {
    const char* what;
    platf::crop_rect_t rect; // desktop coordinates
    std::vector<int> corners;
  };
  const std::vector<crop_case_t> cases = {
      {"the top right quadrant", {740, 50, 640, 360}, {top_right, top_right, top_right, top_right}},
      {"moved to the bottom left", {100, 410, 640, 360}, {bottom_left, bottom_left, bottom_left, bottom_left}},
      {"the middle, smaller",
       {580, 320, 320, 180},
       {top_left, top_right, bottom_left, bottom_right}},
      {"the bottom half, of another shape: letterboxed", {100, 410, 1280, 360}, {16, 16, 16, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lg{crop->mutex};
      crop->active = true;
      crop->visible = true;
      crop->rect = c.rect;
    }
    ASSERT_EQ(session->convert(quadrants), 0);
    EXPECT_EQ(corners(), c.corners);
  }
  // The letterboxed bottom half: bars above and below, the two quadrants between.
  EXPECT_EQ(luma(160, 180), bottom_left);
  EXPECT_EQ(luma(480, 180), bottom_right);

  // Held: nothing of the display.
  {
    std::lock_guard lg{crop->mutex};
    crop->visible = false;
  }
  ASSERT_EQ(session->convert(quadrants), 0);
  EXPECT_EQ(corners(), (std::vector<int>{16, 16, 16, 16}));
  EXPECT_EQ(luma(320, 180), 16);

  // The crop ended: the whole display again.
  {
    std::lock_guard lg{crop->mutex};
    crop->active = false;
    crop->visible = true;
  }
  ASSERT_EQ(session->convert(quadrants), 0);
  EXPECT_EQ(luma(160, 90), top_left);
  EXPECT_EQ(luma(480, 270), bottom_right);
}

// A picture the encoder still holds is never written: the next image goes into another
// picture of the pool (black bars included), and a released picture is taken again.
TEST_F(avcodec_session, HeldPicturesAreNeverOverwritten) {
  auto r = video::test::request(0, 640, 400);
  auto session = open(r, false, 320, 180);
  ASSERT_TRUE(session);
  auto* device = dynamic_cast<video::avcodec_software_encode_device_t*>(session->device.get());
  ASSERT_TRUE(device);
  auto luma = [](const AVFrame* f, int x, int y) { return f->data[0][y * f->linesize[0] + x]; };

  video::test::bgra_img_t white{320, 180};
  std::fill(white.pixels.begin(), white.pixels.end(), 0xFF);
  video::test::bgra_img_t dark{320, 180};
  for (std::size_t i = 0; i < dark.pixels.size(); ++i) {
    dark.pixels[i] = (i % 4 == 3) ? 0xFF : 0x40;
  }

  ASSERT_EQ(session->convert(white), 0);
  video::avcodec_frame_t held{av_frame_alloc()};
  ASSERT_EQ(av_frame_ref(held.get(), device->frame), 0);
  const std::uint8_t* held_plane = held->data[0];

  ASSERT_EQ(session->convert(dark), 0);
  EXPECT_NE(device->frame->data[0], held_plane);
  EXPECT_EQ(luma(held.get(), 320, 200), 235) << "the held picture was written";
  const int dark_luma = luma(device->frame, 320, 200);
  EXPECT_LT(dark_luma, 100);
  EXPECT_EQ(luma(device->frame, 320, 10), 16) << "a new picture has black bars";
  EXPECT_EQ(device->pictures.size(), 2u);

  // Released: the pool has a free picture again and grows no further.
  av_frame_unref(held.get());
  ASSERT_EQ(session->convert(white), 0);
  ASSERT_EQ(session->convert(dark), 0);
  EXPECT_EQ(luma(device->frame, 320, 200), dark_luma);
  EXPECT_EQ(device->pictures.size(), 2u);

  // An encoder that never lets go runs the pool dry: the conversion fails, nothing is reused.
  std::vector<video::avcodec_frame_t> hoard;
  int status = 0;
  for (std::size_t i = 0; i <= video::avcodec_software_encode_device_t::max_pictures && status == 0;
       ++i) {
    status = session->convert(white);
    hoard.emplace_back(av_frame_alloc());
    av_frame_ref(hoard.back().get(), device->frame);
  }
  EXPECT_EQ(status, -1);
  EXPECT_EQ(device->pictures.size(), video::avcodec_software_encode_device_t::max_pictures);
}

// The device's conversion is the bare scaler's, pixel for pixel, whatever its slice threads
// and while the encoder holds the previous picture: the pool and the in-place reads cost no
// accuracy, and the conversion benchmark compares equal work.
TEST_F(avcodec_session, ConversionMatchesTheBareScalerForEveryThreadCount) {
  constexpr int width = 640;
  constexpr int height = 360;
  video::test::bgra_img_t first{width, height, 3};
  video::test::bgra_img_t second{width, height, 11};
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    config::video.min_threads = threads;

    video::avcodec_software_encode_device_t device;
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_MPEG;
    ASSERT_EQ(device.init(width, height, frame, AV_PIX_FMT_YUV420P, false), 0);
    ASSERT_EQ(device.set_frame(frame, nullptr), 0);
    device.colorspace.colorspace = video::colorspace_e::sdr_rec709;
    device.colorspace.full_range = false;
    device.colorspace.bit_depth = 8;
    device.apply_colorspace();
    ASSERT_EQ(device.convert(first), 0);
    video::avcodec_frame_t held{av_frame_alloc()};
    ASSERT_EQ(av_frame_ref(held.get(), device.frame), 0);
    ASSERT_EQ(device.convert(second), 0);
    ASSERT_NE(device.frame->data[0], held->data[0]);

    SwsContext* sws = sws_alloc_context();
    ASSERT_TRUE(sws);
    av_opt_set_int(sws, "srcw", width, 0);
    av_opt_set_int(sws, "srch", height, 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(sws, "sws_flags", SWS_LANCZOS | SWS_ACCURATE_RND, 0);
    av_opt_set_int(sws, "threads", threads, 0);
    ASSERT_GE(sws_init_context(sws, nullptr, nullptr), 0);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 0,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    video::avcodec_frame_t bare{av_frame_alloc()};
    bare->format = AV_PIX_FMT_YUV420P;
    bare->width = width;
    bare->height = height;
    ASSERT_EQ(av_frame_get_buffer(bare.get(), 0), 0);
    const std::uint8_t* src[4] = {second.data, nullptr, nullptr, nullptr};
    const int src_stride[4] = {second.row_pitch, 0, 0, 0};
    const int rows = sws_scale(sws, src, src_stride, 0, height, bare->data, bare->linesize);
    sws_freeContext(sws);
    ASSERT_EQ(rows, height);

    const AVFrame* ours = device.frame;
    for (int plane = 0; plane < 3; ++plane) {
      const int plane_width = plane == 0 ? width : width / 2;
      const int plane_height = plane == 0 ? height : height / 2;
      int differing_rows = 0;
      for (int y = 0; y < plane_height; ++y) {
        differing_rows +=
            std::memcmp(ours->data[plane] + y * ours->linesize[plane],
                        bare->data[plane] + y * bare->linesize[plane], plane_width) != 0;
      }
      EXPECT_EQ(differing_rows, 0) << "plane " << plane;
    }
  }
}

TEST_F(avcodec_session, ReferenceInvalidationFallsBackToAnIdr) {
  log_capture_t logs;
  auto r = video::test::request(0);
  auto session = open(r);
  ASSERT_TRUE(session);
  session->invalidate_ref_frames(3, 5);
  EXPECT_TRUE(logs.contains("Encoder doesn't support reference frame invalidation"));
  EXPECT_EQ(session->device->frame->pict_type, AV_PICTURE_TYPE_I);
  EXPECT_FALSE(session->set_bitrate(5000));
}

TEST_F(avcodec_session, FallbackOptionsGetOneRetry) {
  // A family whose first attempt fails on an option and whose fallback list mends it.
  int attempts = 0;
  bool mend = true;
  video::encoder_t family{
      "test",
      std::make_unique<video::encoder_platform_formats_avcodec>(
          AV_HWDEVICE_TYPE_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV420P,
          AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE, nullptr),
      {},
      {},
      {},
      0,
  };
  family.h264.name = "libx264";
  family.h264[video::PASSED] = true;
  family.h264.options_common = {
      {"profile", std::function<std::string(const video::config_t&)>{[&](const video::config_t&) {
         return ++attempts == 1 || !mend ? "bogus" : "high";
       }}}};
  family.h264.options_fallback = {{"flags", std::string{"-low_delay"}}};

  auto r = video::test::request(0);
  auto open_family = [&] {
    auto device = std::make_unique<platf::avcodec_encode_device_t>();
    device->colorspace = video::colorspace_from_client_config(r, false);
    return video::make_avcodec_encode_session(&display_, family, r, 64, 64, std::move(device));
  };
  {
    log_capture_t logs;
    auto session = open_family();
    ASSERT_TRUE(session);
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(
        logs.contains("Retrying with fallback configuration options for [libx264] after error: "));
    EXPECT_FALSE(session->avcodec_ctx->flags & AV_CODEC_FLAG_LOW_DELAY);
  }
  // Failing twice gives up.
  mend = false;
  log_capture_t logs;
  EXPECT_FALSE(open_family());
  EXPECT_TRUE(logs.contains("Could not open codec [libx264]: "));
}

TEST_F(avcodec_session, DynamicRangeFallsBackToSdrWhereMissing) {
  log_capture_t logs;
  auto r = video::test::request(0);
  r.dynamic_range = 1;
  EXPECT_EQ(video::resolve_dynamic_range(video::software, r).dynamic_range, 0);
  EXPECT_TRUE(logs.contains("libx264: dynamic range not supported, falling back to SDR"));
  r.video_format = 1;
  EXPECT_EQ(video::resolve_dynamic_range(video::software, r).dynamic_range, 1);
  r.chroma_sampling_type = 1;
  EXPECT_EQ(video::resolve_dynamic_range(video::software, r).dynamic_range, 0);
  EXPECT_TRUE(logs.contains("libx265: YUV 4:4:4 dynamic range not supported, falling back to SDR"));
}

} // namespace

namespace {

// No family here offers AV1, but the session code path is the same: a family that names
// an AV1 encoder gets Main profile, the colours asked for, and never a rewrite list.
TEST_F(avcodec_session, Av1SessionCarriesColourAndNeverRewrites) {
  video::encoder_t family{
      "av1-test",
      std::make_unique<video::encoder_platform_formats_avcodec>(
          AV_HWDEVICE_TYPE_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV420P,
          AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE, nullptr),
      {},
      {},
      {},
      0,
  };
  family.av1.name = "libsvtav1";
  family.av1.options_common = video::software.av1.options_common;
  family.av1[video::PASSED] = true;
  auto r = video::test::request(2, 64, 64);
  r.encoder_csc_mode = 3;
  auto device = std::make_unique<platf::avcodec_encode_device_t>();
  device->colorspace = video::colorspace_from_client_config(r, false);
  auto session =
      video::make_avcodec_encode_session(&display_, family, r, 64, 64, std::move(device));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->rewrite_mode, 0);
  EXPECT_EQ(session->avcodec_ctx->profile, FF_PROFILE_AV1_MAIN);
  // SVT-AV1 holds a few frames back before its first packet.
  auto packets = run(*session, 64, 64, 12);
  session.reset(); // packets stay valid without their session
  ASSERT_FALSE(packets.empty());
  EXPECT_TRUE(packets[0]->is_idr());
  ASSERT_TRUE(packets[0]->rewrites);
  EXPECT_TRUE(packets[0]->rewrites->empty());
  const auto header = cbs::av1::find_sequence_header({packets[0]->data(), packets[0]->data_size()});
  ASSERT_TRUE(header);
  EXPECT_EQ(header->seq_profile, 0);
  EXPECT_TRUE(header->color_config.color_range);
  EXPECT_EQ(header->color_config.color_primaries, 1);
  EXPECT_EQ(header->color_config.matrix_coefficients, 1);
}

} // namespace
