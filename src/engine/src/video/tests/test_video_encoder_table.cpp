#include <gtest/gtest.h>

#include "config/config.h"
#include "video/video.h"
#include "video/video_encoder.h"
#include "video/tests/video_test_support.h"

namespace {

// Option names of a list with the variant kind of each value.
std::vector<std::pair<std::string, std::size_t>>
shape(const std::vector<video::encoder_t::option_t>& l) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const auto& o : l) {
    out.emplace_back(o.name, o.value.index());
  }
  return out;
}

using shape_t = std::vector<std::pair<std::string, std::size_t>>;

TEST(VideoEncoderTable, FamiliesInProbeOrder) {
  ASSERT_EQ(video::encoders.size(), 2u);
  EXPECT_EQ(video::encoders[0], &video::videotoolbox);
  EXPECT_EQ(video::encoders[1], &video::software);

  const auto& vt = video::videotoolbox;
  EXPECT_EQ(vt.name, "videotoolbox");
  EXPECT_EQ(vt.flags, video::CAPTURE_ON_OWN_THREAD);
  EXPECT_EQ(vt.platform_formats->mem_type, platf::mem_type_e::videotoolbox);
  EXPECT_EQ(vt.platform_formats->format_8bit, platf::pix_fmt_e::nv12);
  EXPECT_EQ(vt.platform_formats->format_10bit, platf::pix_fmt_e::p010);
  EXPECT_EQ(vt.platform_formats->format_444_8bit, platf::pix_fmt_e::unknown);
  EXPECT_EQ(vt.platform_formats->format_444_10bit, platf::pix_fmt_e::unknown);
  EXPECT_EQ(vt.h264.name, "h264_videotoolbox");
  EXPECT_EQ(vt.hevc.name, "hevc_videotoolbox");
  EXPECT_EQ(vt.av1.name, "av1_videotoolbox");
  const shape_t vt_common{{"allow_sw", 1},
                          {"require_sw", 1},
                          {"realtime", 1},
                          {"prio_speed", 0},
                          {"max_ref_frames", 0}};
  EXPECT_EQ(shape(vt.hevc.options_common), vt_common);
  EXPECT_EQ(shape(vt.av1.options_common), vt_common);
  EXPECT_EQ(shape(vt.h264.options_common), shape_t(vt_common.begin(), vt_common.end() - 1));
  EXPECT_EQ(shape(vt.h264.options_fallback), (shape_t{{"flags", 4}}));
  EXPECT_TRUE(vt.hevc.options_fallback.empty());
  EXPECT_EQ(std::get<int*>(vt.h264.options_common[0].value), &config::video.vt_allow_software);
  EXPECT_EQ(std::get<int*>(vt.h264.options_common[1].value), &config::video.vt_force_software);
  EXPECT_EQ(std::get<int*>(vt.h264.options_common[2].value), &config::video.vt_realtime);

  const auto& sw = video::software;
  EXPECT_EQ(sw.name, "software");
  EXPECT_EQ(sw.flags, 0x606u);
  EXPECT_EQ(sw.platform_formats->mem_type, platf::mem_type_e::system);
  EXPECT_EQ(sw.platform_formats->format_8bit, platf::pix_fmt_e::yuv420p);
  EXPECT_EQ(sw.platform_formats->format_10bit, platf::pix_fmt_e::yuv420p10);
  EXPECT_EQ(sw.platform_formats->format_444_8bit, platf::pix_fmt_e::yuv444p);
  EXPECT_EQ(sw.platform_formats->format_444_10bit, platf::pix_fmt_e::unknown);
  EXPECT_EQ(sw.h264.name, "libx264");
  EXPECT_EQ(sw.hevc.name, "libx265");
  EXPECT_EQ(sw.av1.name, "");
  EXPECT_EQ(shape(sw.h264.options_common), (shape_t{{"preset", 5}, {"tune", 5}}));
  EXPECT_EQ(shape(sw.hevc.options_common),
            (shape_t{{"forced-idr", 0}, {"x265-params", 4}, {"preset", 5}, {"tune", 5}}));
  EXPECT_EQ(std::get<std::string>(sw.hevc.options_common[1].value), "info=0:keyint=-1");
  EXPECT_EQ(shape(sw.av1.options_common), (shape_t{{"svtav1-params", 4}, {"preset", 2}}));
  EXPECT_EQ(std::get<std::optional<int>*>(sw.av1.options_common[1].value),
            &config::video.svtav1_preset);
}

TEST(VideoEncoderTable, CodecByVideoFormat) {
  video::test::log_capture_t logs;
  auto r = video::test::request(0);
  EXPECT_EQ(&video::software.codec_from_config(r), &video::software.h264);
  r.video_format = 1;
  EXPECT_EQ(&video::software.codec_from_config(r), &video::software.hevc);
  r.video_format = 2;
  EXPECT_EQ(&video::software.codec_from_config(r), &video::software.av1);
  EXPECT_TRUE(logs.lines().empty());
  r.video_format = 3;
  EXPECT_EQ(&video::software.codec_from_config(r), &video::software.h264);
  EXPECT_TRUE(logs.contains("Unknown video format 3, falling back to H.264"));
}

TEST(VideoEncoderTable, FfmpegToPlatformMappings) {
  const std::vector<std::pair<AVHWDeviceType, platf::mem_type_e>> devices{
      {AV_HWDEVICE_TYPE_NONE, platf::mem_type_e::system},
      {AV_HWDEVICE_TYPE_CUDA, platf::mem_type_e::cuda},
      {AV_HWDEVICE_TYPE_VAAPI, platf::mem_type_e::vaapi},
      {AV_HWDEVICE_TYPE_D3D11VA, platf::mem_type_e::d3d11},
      {AV_HWDEVICE_TYPE_VIDEOTOOLBOX, platf::mem_type_e::videotoolbox},
      {AV_HWDEVICE_TYPE_VDPAU, platf::mem_type_e::unknown},
      {AV_HWDEVICE_TYPE_QSV, platf::mem_type_e::unknown},
      {AV_HWDEVICE_TYPE_VULKAN, platf::mem_type_e::unknown},
  };
  for (const auto& [type, mem] : devices) {
    EXPECT_EQ(video::map_base_dev_type(type), mem) << type;
  }
  const std::vector<std::pair<AVPixelFormat, platf::pix_fmt_e>> formats{
      {AV_PIX_FMT_YUV420P, platf::pix_fmt_e::yuv420p},
      {AV_PIX_FMT_YUV420P10LE, platf::pix_fmt_e::yuv420p10},
      {AV_PIX_FMT_NV12, platf::pix_fmt_e::nv12},
      {AV_PIX_FMT_P010LE, platf::pix_fmt_e::p010},
      {AV_PIX_FMT_YUV444P16LE, platf::pix_fmt_e::yuv444p16},
      {AV_PIX_FMT_YUV444P, platf::pix_fmt_e::yuv444p},
      {AV_PIX_FMT_YUV444P10LE, platf::pix_fmt_e::unknown},
      {AV_PIX_FMT_NONE, platf::pix_fmt_e::unknown},
  };
  for (const auto& [format, pix] : formats) {
    EXPECT_EQ(video::map_pix_fmt(format), pix) << format;
  }
}

TEST(VideoEncoderTable, NoVideoToolboxDeviceOnThisPlatform) {
  video::test::log_capture_t logs;
  auto result = video::vt_init_avcodec_hardware_input_buffer(nullptr);
  ASSERT_TRUE(result.has_right());
  EXPECT_EQ(result.right(), -1);
  EXPECT_TRUE(logs.contains("Failed to create a VideoToolbox device: "));
}

} // namespace
