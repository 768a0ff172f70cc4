// The capability probe's pure parts: which formats it asks for and what it concludes, the
// refresh rate rounding and the JSON texts; and the probe's platform calls on the stand-ins.

#include "streaming/video/mediacaps.h"
#include "streaming/video/mediaprobe.h"

#include <AppKit/NSApplication.h>
#include <QuartzDisplayServices/macsim_display_backend.h>
#include <protocol/qb_protocol.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

struct DecoderCase {
  const char* name;
  std::set<int> supported;
  std::set<int> hdr; // answers hdr (taken only where supported)
  std::vector<int> asked;
  QByteArray json;
};

TEST(MediaCaps, ProbeDecodersAsksThe420FormatFirstAndOnlyTheFormatsEachFamilyHas)
{
  const DecoderCase cases[] = {
      {"nothing: one question per family",
       {},
       {VIDEO_FORMAT_H265_MAIN10},
       {VIDEO_FORMAT_H264, VIDEO_FORMAT_H265, VIDEO_FORMAT_AV1_MAIN8},
       R"({"h264":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false},)"
       R"("hevc":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false},)"
       R"("av1":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false}})"},
      {"H.264 has no 10-bit format to ask",
       {VIDEO_FORMAT_H264, VIDEO_FORMAT_H264_HIGH8_444},
       {VIDEO_FORMAT_H264, VIDEO_FORMAT_H264_HIGH8_444},
       {VIDEO_FORMAT_H264, VIDEO_FORMAT_H264_HIGH8_444, VIDEO_FORMAT_H265, VIDEO_FORMAT_AV1_MAIN8},
       R"({"h264":{"yuv420":true,"yuv444":true,"bit10":false,"hdr":false},)"
       R"("hevc":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false},)"
       R"("av1":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false}})"},
      {"HEVC 10-bit with HDR, AV1 10-bit without; an unsupported answer's hdr is ignored",
       {VIDEO_FORMAT_H265, VIDEO_FORMAT_H265_MAIN10, VIDEO_FORMAT_AV1_MAIN8, VIDEO_FORMAT_AV1_MAIN10},
       {VIDEO_FORMAT_H265_MAIN10, VIDEO_FORMAT_AV1_HIGH8_444},
       {VIDEO_FORMAT_H264, VIDEO_FORMAT_H265, VIDEO_FORMAT_H265_REXT8_444, VIDEO_FORMAT_H265_MAIN10,
        VIDEO_FORMAT_AV1_MAIN8, VIDEO_FORMAT_AV1_HIGH8_444, VIDEO_FORMAT_AV1_MAIN10},
       R"({"h264":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false},)"
       R"("hevc":{"yuv420":true,"yuv444":false,"bit10":true,"hdr":true},)"
       R"("av1":{"yuv420":true,"yuv444":false,"bit10":true,"hdr":false}})"},
      {"a 10-bit format without its 4:2:0 one is never asked",
       {VIDEO_FORMAT_H265_MAIN10, VIDEO_FORMAT_AV1_MAIN10},
       {VIDEO_FORMAT_H265_MAIN10},
       {VIDEO_FORMAT_H264, VIDEO_FORMAT_H265, VIDEO_FORMAT_AV1_MAIN8},
       R"({"h264":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false},)"
       R"("hevc":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false},)"
       R"("av1":{"yuv420":false,"yuv444":false,"bit10":false,"hdr":false}})"},
  };
  for (const DecoderCase& c : cases) {
    std::vector<int> asked;
    const MediaCaps::Decoders decoders = MediaCaps::probeDecoders([&](int format) {
      asked.push_back(format);
      return MediaCaps::ProbeAnswer{c.supported.count(format) != 0, c.hdr.count(format) != 0};
    });
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(MediaCaps::decodersJson(decoders), c.json) << c.name;
  }
}

TEST(MediaCaps, RefreshRatesNearSixtyAndThirtyAreRoundedAndNegativeOnesAreZero)
{
  const std::pair<int, int> cases[] = {{59, 60},  {58, 60},   {62, 60},   {57, 57}, {63, 63}, {31, 30},
                                       {28, 30},  {32, 30},   {27, 27},   {33, 33}, {144, 144}, {0, 0},
                                       {-1, 0},   {-60, 0},   {120, 120}};
  for (const auto& [hz, expected] : cases) {
    EXPECT_EQ(MediaCaps::normalRefreshHz(hz), expected) << hz;
  }
}

TEST(MediaCaps, DisplayJsonKeepsItsMemberOrder)
{
  EXPECT_EQ(MediaCaps::displayJson({false, 0, 0, 0}), R"({"hdr":false,"refresh_hz":0,"width":0,"height":0})");
  EXPECT_EQ(MediaCaps::displayJson({true, 144, 3456, 2234}),
            R"({"hdr":true,"refresh_hz":144,"width":3456,"height":2234})");
}

TEST(MediaProbe, BecomesABackgroundAppAndFindsNoHdrOnTheStandInDisplays)
{
  MediaProbe::beBackgroundApp();
  EXPECT_EQ(NSApplication::sharedApplication().activationPolicy(), NSApplicationActivationPolicyProhibited);
  EXPECT_STREQ(SDL_GetHint("SDL_MAC_BACKGROUND_APP"), "1");

  auto fake = std::make_shared<macsim::display::fake_backend_t>();
  for (std::uint32_t id : {4u, 9u}) {
    macsim::display::fake_backend_t::display_t display;
    display.id = id;
    display.main = id == 4;
    display.modes = {{1, 1920, 1080, 1920, 1080, 60.0, true, true}};
    display.current_mode = 1;
    fake->addDisplay(display);
  }
  macsim::display::setBackend(fake);
  for (int index : {-1, 0, 1, 2, 16}) {
    EXPECT_FALSE(MediaProbe::displayHdr(index)) << index;
  }
  macsim::display::setBackend(nullptr);
}

} // namespace
