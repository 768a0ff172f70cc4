// The Metal renderer's CPU-side drawing parameters, checked against the values worked out by
// hand for each colour space, range and depth.

#include "streaming/video/ffmpeg-renderers/vt_metal_params.h"

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

float half(uint16_t h) {
  return VTMetalParams::fromHalf(h);
}

} // namespace

TEST(VTMetalParams, ColourConversionBlock) {
  const struct {
    int colorspace;
    bool full;
    int depth;
    float lumaScale, chromaScale, lumaOffset, chromaOffset;
    float cbToB, crToR, cbToG, crToG;
  } cases[] = {
      {1, false, 8, 255.0f / 219, 255.0f / 224, 16.0f / 255, 128.0f / 255, 1.8556f, 1.5748f,
       -0.1873f, -0.4681f},
      {0, false, 8, 255.0f / 219, 255.0f / 224, 16.0f / 255, 128.0f / 255, 1.772f, 1.402f, -0.3441f,
       -0.7141f},
      {0, true, 8, 1.0f, 1.0f, 0.0f, 128.0f / 255, 1.772f, 1.402f, -0.3441f, -0.7141f},
      {2, false, 10, 1023.0f / 876, 1023.0f / 896, 64.0f / 1023, 512.0f / 1023, 1.8814f, 1.4746f,
       -0.1646f, -0.5714f},
      {2, true, 10, 1.0f, 1.0f, 0.0f, 512.0f / 1023, 1.8814f, 1.4746f, -0.1646f, -0.5714f},
  };
  const float chroma[2] = {0.5f, 0.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "space " << c.colorspace << " full " << c.full << " depth " << c.depth);
    const CscParams p = VTMetalParams::makeCscParams(c.colorspace, c.full, c.depth, chroma,
                                                     c.depth == 10 ? 64.0f : 1.0f);
    const float tolerance = 2e-3f * 2;
    // Columns per output: R = (Y, Cb, Cr) weights.
    EXPECT_NEAR(half(p.matrix[0][0]), c.lumaScale, tolerance);
    EXPECT_NEAR(half(p.matrix[0][1]), 0.0f, tolerance);
    EXPECT_NEAR(half(p.matrix[0][2]), c.crToR * c.chromaScale, tolerance);
    EXPECT_NEAR(half(p.matrix[1][0]), c.lumaScale, tolerance);
    EXPECT_NEAR(half(p.matrix[1][1]), c.cbToG * c.chromaScale, tolerance);
    EXPECT_NEAR(half(p.matrix[1][2]), c.crToG * c.chromaScale, tolerance);
    EXPECT_NEAR(half(p.matrix[2][0]), c.lumaScale, tolerance);
    EXPECT_NEAR(half(p.matrix[2][1]), c.cbToB * c.chromaScale, tolerance);
    EXPECT_NEAR(half(p.matrix[2][2]), 0.0f, tolerance);
    EXPECT_EQ(p.matrix[0][3], 0);
    EXPECT_NEAR(half(p.offsets[0]), c.lumaOffset, 1e-3f);
    EXPECT_NEAR(half(p.offsets[1]), c.chromaOffset, 1e-3f);
    EXPECT_NEAR(half(p.offsets[2]), c.chromaOffset, 1e-3f);
    EXPECT_EQ(half(p.chromaOffset[0]), 0.5f);
    EXPECT_EQ(half(p.bitnessScaleFactor), c.depth == 10 ? 64.0f : 1.0f);
  }
}

TEST(VTMetalParams, HalfPrecisionRounding) {
  const struct {
    float value;
    uint16_t half;
  } cases[] = {{0.0f, 0x0000},   {1.0f, 0x3C00},     {-2.0f, 0xC000}, {0.5f, 0x3800},
               {64.0f, 0x5400},  {65504.0f, 0x7BFF}, {1e6f, 0x7C00},  {1.0f + 1.0f / 2048, 0x3C00},
               {6.0e-8f, 0x0001}};
  for (const auto& c : cases) {
    EXPECT_EQ(VTMetalParams::toHalf(c.value), c.half) << c.value;
  }
}

TEST(VTMetalParams, ChromaOffsetsFollowLocationAndSubsampling) {
  const struct {
    AVChromaLocation location;
    AVPixelFormat format;
    float x, y;
  } cases[] = {
      {AVCHROMA_LOC_CENTER, AV_PIX_FMT_NV12, 0, 0},
      {AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_NV12, 0.5f, 0.5f},
      {AVCHROMA_LOC_TOP, AV_PIX_FMT_YUV420P, 0, 0.5f},
      {AVCHROMA_LOC_BOTTOMLEFT, AV_PIX_FMT_NV12, 0.5f, -0.5f},
      {AVCHROMA_LOC_BOTTOM, AV_PIX_FMT_NV12, 0, -0.5f},
      {AVCHROMA_LOC_LEFT, AV_PIX_FMT_NV12, 0.5f, 0},
      {AVCHROMA_LOC_UNSPECIFIED, AV_PIX_FMT_NV12, 0.5f, 0},
      {AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV444P, 0, 0},
      {AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_YUV422P, 0.5f, 0},
      {AVCHROMA_LOC_TOPLEFT, AV_PIX_FMT_NONE, 0, 0},
  };
  for (const auto& c : cases) {
    float offset[2];
    VTMetalParams::chromaOffsetOf(c.location, c.format, offset);
    EXPECT_EQ(offset[0], c.x) << c.location << " " << c.format;
    EXPECT_EQ(offset[1], c.y) << c.location << " " << c.format;
  }
}

TEST(VTMetalParams, PixelFormatRuleAndBitnessScale) {
  EXPECT_EQ(VTMetalParams::bitnessScaleOf(AV_PIX_FMT_YUV420P10LE), 64.0f);
  EXPECT_EQ(VTMetalParams::bitnessScaleOf(AV_PIX_FMT_YUV420P), 1.0f);
  EXPECT_EQ(VTMetalParams::bitnessScaleOf(AV_PIX_FMT_NV12), 1.0f);
  // P010 keeps its ten bits at the top of each sample: scaled by 64 it would be all white.
  EXPECT_EQ(VTMetalParams::bitnessScaleOf(AV_PIX_FMT_P010LE), 1.0f);

  const struct {
    bool hardware;
    int videoFormat;
    AVPixelFormat format;
    bool ok;
  } cases[] = {
      {true, VIDEO_FORMAT_H264, AV_PIX_FMT_VIDEOTOOLBOX, true},
      {true, VIDEO_FORMAT_H264, AV_PIX_FMT_NV12, false},
      {false, VIDEO_FORMAT_H264, AV_PIX_FMT_NV12, true},
      {false, VIDEO_FORMAT_H264, AV_PIX_FMT_YUV420P, true},
      {false, VIDEO_FORMAT_H264, AV_PIX_FMT_YUV444P, false},
      {false, VIDEO_FORMAT_H264, AV_PIX_FMT_BGR0, false},
      {false, VIDEO_FORMAT_H265_MAIN10, AV_PIX_FMT_YUV420P10LE, true},
      {false, VIDEO_FORMAT_H265_MAIN10, AV_PIX_FMT_P010LE, true},
      {false, VIDEO_FORMAT_H265_MAIN10, AV_PIX_FMT_YUV420P, false},
      {false, VIDEO_FORMAT_H264_HIGH8_444, AV_PIX_FMT_YUV444P, true},
      {false, VIDEO_FORMAT_H265_REXT10_444, AV_PIX_FMT_YUV444P10LE, true},
      {false, VIDEO_FORMAT_H264, AV_PIX_FMT_GRAY8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VTMetalParams::isPixelFormatSupported(c.hardware, c.videoFormat, c.format), c.ok)
        << c.hardware << " " << c.videoFormat << " " << c.format;
  }
}

TEST(VTMetalParams, OverlayPlacement) {
  const SDL_Rect stats = VTMetalParams::overlayRect(0, 300, 80, 1080);
  const SDL_Rect status = VTMetalParams::overlayRect(1, 400, 50, 1080);
  const SDL_Rect coach = VTMetalParams::overlayRect(2, 1920, 1080, 1080);
  EXPECT_EQ((std::vector<int>{stats.x, stats.y, stats.w, stats.h}),
            (std::vector<int>{0, 0, 300, 80}));
  EXPECT_EQ((std::vector<int>{status.x, status.y, status.w, status.h}),
            (std::vector<int>{0, 1030, 400, 50}));
  EXPECT_EQ((std::vector<int>{coach.x, coach.y}), (std::vector<int>{0, 0}));
}

// The painted part of an overlay picture: every pixel that is not fully transparent, however
// few and wherever they are; none at all; and the whole picture when it has no alpha.
TEST(VTMetalParams, PaintedBoundsHoldEveryPixelThatShows) {
  struct Case {
    const char* name;
    std::vector<SDL_Point> painted;
    std::vector<int> bounds; // x, y, w, h
  };
  const Case cases[] = {
      {"nothing painted", {}, {0, 0, 0, 0}},
      {"one pixel", {{17, 9}}, {17, 9, 1, 1}},
      {"the corners", {{0, 0}, {63, 35}}, {0, 0, 64, 36}},
      {"a wide row under a narrow one", {{30, 4}, {2, 20}, {50, 20}}, {2, 4, 49, 17}},
      {"a row inside the bounds only", {{5, 1}, {40, 1}, {20, 12}, {10, 30}}, {5, 1, 36, 30}},
  };
  for (const Case& c : cases) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 36, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_FillRect(surface, nullptr, 0x00FFFFFF); // white, fully transparent
    for (const SDL_Point& p : c.painted) {
      static_cast<uint32_t*>(surface->pixels)[p.y * surface->pitch / 4 + p.x] = 0x01000000;
    }
    const SDL_Rect r = VTMetalParams::paintedBounds(surface);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), c.bounds) << c.name;
    SDL_FreeSurface(surface);
  }
  SDL_Surface* opaque = SDL_CreateRGBSurfaceWithFormat(0, 20, 10, 32, SDL_PIXELFORMAT_XRGB8888);
  ASSERT_NE(opaque, nullptr);
  SDL_FillRect(opaque, nullptr, 0);
  const SDL_Rect whole = VTMetalParams::paintedBounds(opaque);
  EXPECT_EQ((std::vector<int>{whole.x, whole.y, whole.w, whole.h}), (std::vector<int>{0, 0, 20, 10}));
  SDL_FreeSurface(opaque);
}
