// Clips from Debian's ffmpeg encoders decode through VtDecoder into planes equal to
// ffmpeg's own decode of the same clip, after the bi-planar repack.
#include <gtest/gtest.h>

#include <CoreVideo/CoreVideo.h>

#include <cstring>

#include "clip_support.h"
#include "kp_decode/vt.h"

namespace {

namespace vt = kp_decode::vt;
using namespace kp_decode::testing;
using kp_types::media::VideoCodec;
using kp_types::media::VideoFormat;

struct ClipCase {
  const char* name;
  VideoFormat format;
  const char* encode; // ffmpeg output options
  const char* raw_format;
  const char* decoder; // ffmpeg's reference decoder
  std::uint32_t expected_fourcc;
};

constexpr int kFrames = 6;
constexpr int kWidth = 176;
constexpr int kHeight = 144;

const ClipCase kCases[] = {
    {"h264_420_8",
     {false, false, VideoCodec::H264},
     "-pix_fmt yuv420p -c:v libx264 -bf 0 -x264-params aud=1:keyint=60:ref=1 -f h264",
     "yuv420p",
     "h264",
     vt::pixel_format_for(false, false, false)},
    {"h264_420_8_full",
     {false, false, VideoCodec::H264},
     "-pix_fmt yuvj420p -color_range pc -c:v libx264 -bf 0 -x264-params aud=1:ref=1 -f h264",
     "yuvj420p",
     "h264",
     vt::pixel_format_for(false, false, true)},
    {"h264_444_8",
     {true, false, VideoCodec::H264},
     "-pix_fmt yuv444p -c:v libx264 -profile:v high444 -bf 0 -x264-params aud=1:ref=1 -f h264",
     "yuv444p",
     "h264",
     vt::pixel_format_for(true, false, false)},
    {"hevc_420_8",
     {false, false, VideoCodec::Hevc},
     "-pix_fmt yuv420p -c:v libx265 -x265-params log-level=error:aud=1:bframes=0 -f hevc",
     "yuv420p",
     "hevc",
     vt::pixel_format_for(false, false, false)},
    {"hevc_420_10",
     {false, true, VideoCodec::Hevc},
     "-pix_fmt yuv420p10le -c:v libx265 -x265-params log-level=error:aud=1:bframes=0 -f hevc",
     "yuv420p10le",
     "hevc",
     vt::pixel_format_for(false, true, false)},
    {"hevc_444_10",
     {true, true, VideoCodec::Hevc},
     "-pix_fmt yuv444p10le -c:v libx265 -x265-params log-level=error:aud=1:bframes=0 -f hevc",
     "yuv444p10le",
     "hevc",
     vt::pixel_format_for(true, true, false)},
    {"av1_420_8",
     {false, false, VideoCodec::Av1},
     "-pix_fmt yuv420p -c:v libaom-av1 -cpu-used 8 -lag-in-frames 0 -f obu",
     "yuv420p",
     "libdav1d",
     vt::pixel_format_for(false, false, false)},
    {"av1_420_10",
     {false, true, VideoCodec::Av1},
     "-pix_fmt yuv420p10le -c:v libsvtav1 -preset 12 -f obu",
     "yuv420p10le",
     "libdav1d",
     vt::pixel_format_for(false, true, false)},
    {"av1_444_8",
     {true, false, VideoCodec::Av1},
     "-pix_fmt yuv444p -c:v libaom-av1 -cpu-used 8 -lag-in-frames 0 -f obu",
     "yuv444p",
     "libdav1d",
     vt::pixel_format_for(true, false, false)},
};

class Clips : public ::testing::TestWithParam<ClipCase> {};

// Bytes per sample of the reference and of the pixel buffer's samples.
int sample_bytes(bool ten_bit) {
  return ten_bit ? 2 : 1;
}

std::uint16_t buffer_sample(const std::uint8_t* row, std::size_t index, bool ten_bit) {
  if (!ten_bit) {
    return row[index];
  }
  std::uint16_t v = 0;
  std::memcpy(&v, row + 2 * index, 2);
  return static_cast<std::uint16_t>(v >> 6);
}

std::uint16_t raw_sample(const std::uint8_t* plane, std::size_t index, bool ten_bit) {
  if (!ten_bit) {
    return plane[index];
  }
  std::uint16_t v = 0;
  std::memcpy(&v, plane + 2 * index, 2);
  return v;
}

TEST_P(Clips, DecodeMatchesFfmpeg) {
  const ClipCase& c = GetParam();
  TempDir dir;
  const auto clip = dir.path("clip");
  const auto raw = dir.path("clip.yuv");
  const std::string encode =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
      std::to_string(kHeight) + ":rate=30 -frames:v " + std::to_string(kFrames) + " " + c.encode +
      " " + clip.string();
  ASSERT_EQ(run(encode), 0) << encode;
  const std::string decode = std::string{"ffmpeg -v error -y -c:v "} + c.decoder + " -i " +
                             clip.string() + " -f rawvideo -pix_fmt " + c.raw_format + " " +
                             raw.string();
  ASSERT_EQ(run(decode), 0) << decode;
  const Bytes reference = read_file(raw);
  const auto units = split_units(c.format.codec, read_file(clip));
  ASSERT_EQ(units.size(), static_cast<std::size_t>(kFrames));

  const bool ten = c.format.ten_bit;
  const std::size_t chroma_w = c.format.yuv444 ? kWidth : kWidth / 2;
  const std::size_t chroma_h = c.format.yuv444 ? kHeight : kHeight / 2;
  const std::size_t luma_size = std::size_t{kWidth} * kHeight * sample_bytes(ten);
  const std::size_t chroma_size = chroma_w * chroma_h * sample_bytes(ten);
  const std::size_t frame_size = luma_size + 2 * chroma_size;
  ASSERT_EQ(reference.size(), frame_size * kFrames);

  vt::VtDecoder decoder{c.format, true, c.format.codec == VideoCodec::H264};
  for (int i = 0; i < kFrames; ++i) {
    auto result = decoder.decode(
        make_unit(units[static_cast<std::size_t>(i)], i == 0, static_cast<std::uint32_t>(i)));
    auto* frame = std::get_if<std::unique_ptr<vt::VtFrame>>(&result);
    ASSERT_NE(frame, nullptr) << "frame " << i << " error kind "
                              << static_cast<int>(std::get<vt::DecodeError>(result).kind)
                              << " status " << std::get<vt::DecodeError>(result).status;
    ASSERT_NE(*frame, nullptr) << "frame " << i;
    const auto& info = (*frame)->info();
    EXPECT_EQ(info.width, static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(info.height, static_cast<std::uint32_t>(kHeight));
    EXPECT_EQ(info.yuv444, c.format.yuv444);
    EXPECT_EQ(info.ten_bit, c.format.ten_bit);
    EXPECT_EQ(info.frame_number, static_cast<std::uint32_t>(i));
    EXPECT_EQ((*frame)->pixel_format(), c.expected_fourcc);
    EXPECT_TRUE(decoder.session_is_hardware());

    CVPixelBufferRef image = (*frame)->image();
    const std::uint8_t* ref = reference.data() + frame_size * static_cast<std::size_t>(i);
    const auto* luma =
        static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 0));
    const std::size_t luma_pitch = CVPixelBufferGetBytesPerRowOfPlane(image, 0);
    std::size_t mismatches = 0;
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        mismatches +=
            buffer_sample(luma + y * luma_pitch, x, ten) != raw_sample(ref, y * kWidth + x, ten);
      }
    }
    const auto* chroma =
        static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 1));
    const std::size_t chroma_pitch = CVPixelBufferGetBytesPerRowOfPlane(image, 1);
    for (std::size_t y = 0; y < chroma_h; ++y) {
      for (std::size_t x = 0; x < chroma_w; ++x) {
        const std::uint8_t* row = chroma + y * chroma_pitch;
        mismatches +=
            buffer_sample(row, 2 * x, ten) != raw_sample(ref + luma_size, y * chroma_w + x, ten);
        mismatches += buffer_sample(row, 2 * x + 1, ten) !=
                      raw_sample(ref + luma_size + chroma_size, y * chroma_w + x, ten);
      }
    }
    EXPECT_EQ(mismatches, 0u) << "frame " << i;
    if (!c.format.yuv444) {
      EXPECT_NE(CVBufferGetAttachment(image, kCVImageBufferChromaLocationTopFieldKey, nullptr),
                nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, Clips, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string{info.param.name}; });

} // namespace
