#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "video/video.h"
#include "video/video_colorspace.h"
#include "video/tests/video_test_support.h"

namespace {

using video::colorspace_e;

TEST(VideoColorspace, ClientRequestsMapToColourSpaces) {
  struct case_t {
    int csc;
    int dynamic_range;
    bool hdr_display;
    colorspace_e colorspace;
    bool full_range;
    int bit_depth;
    const char* error; // nullptr: no error line
  };
  const std::vector<case_t> cases{
      {0, 0, false, colorspace_e::sdr_rec601, false, 8, nullptr},
      {1, 0, false, colorspace_e::sdr_rec601, true, 8, nullptr},
      {2, 0, false, colorspace_e::sdr_rec709, false, 8, nullptr},
      {3, 0, false, colorspace_e::sdr_rec709, true, 8, nullptr},
      {5, 1, false, colorspace_e::sdr_bt2020, true, 10, nullptr},
      {4, 0, false, colorspace_e::sdr_rec709, false, 8,
       "BT.2020 SDR colorspace expects 10-bit color depth, falling back to Rec. 709"},
      {7, 0, false, colorspace_e::sdr_rec709, true, 8,
       "Unknown video colorspace in csc, falling back to Rec. 709"},
      // HDR on an HDR display, whatever the matrix bits say (and without a complaint).
      {7, 1, true, colorspace_e::hdr_bt2020_pq, true, 10, nullptr},
      {2, 1, true, colorspace_e::hdr_bt2020_pq, false, 10, nullptr},
      // HDR asked of an SDR display: SDR colours at 10 bits.
      {2, 1, false, colorspace_e::sdr_rec709, false, 10, nullptr},
      {2, 2, false, colorspace_e::sdr_rec709, false, 10,
       "Unknown dynamicRange value, falling back to 10-bit color depth"},
      {2, -1, true, colorspace_e::sdr_rec709, false, 10,
       "Unknown dynamicRange value, falling back to 10-bit color depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("csc " + std::to_string(c.csc) + " range " + std::to_string(c.dynamic_range));
    video::test::log_capture_t logs;
    auto r = video::test::request(0);
    r.encoder_csc_mode = c.csc;
    r.dynamic_range = c.dynamic_range;
    const auto cs = video::colorspace_from_client_config(r, c.hdr_display);
    EXPECT_EQ(cs.colorspace, c.colorspace);
    EXPECT_EQ(cs.full_range, c.full_range);
    EXPECT_EQ(cs.bit_depth, c.bit_depth);
    if (c.error) {
      EXPECT_TRUE(logs.contains(c.error));
    } else {
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

TEST(VideoColorspace, NamesAndHdr) {
  EXPECT_STREQ(video::colorspace_to_string(colorspace_e::sdr_rec601), "SDR (Rec. 601)");
  EXPECT_STREQ(video::colorspace_to_string(colorspace_e::sdr_rec709), "SDR (Rec. 709)");
  EXPECT_STREQ(video::colorspace_to_string(colorspace_e::sdr_bt2020), "SDR (Rec. 2020)");
  EXPECT_STREQ(video::colorspace_to_string(colorspace_e::hdr_bt2020_pq),
               "HDR (Rec. 2020 + SMPTE 2084 PQ)");
  EXPECT_STREQ(video::colorspace_to_string(static_cast<colorspace_e>(9)), "unknown");

  EXPECT_TRUE(video::colorspace_is_hdr({colorspace_e::hdr_bt2020_pq, false, 10}));
  EXPECT_FALSE(video::colorspace_is_hdr({colorspace_e::sdr_bt2020, false, 10}));
}

TEST(VideoColorspace, FfmpegValues) {
  struct case_t {
    video::brindlow_colorspace_t in;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVColorSpace matrix;
    AVColorRange range;
    int sws;
  };
  const std::vector<case_t> cases{
      {{colorspace_e::sdr_rec601, true, 8},
       AVCOL_PRI_SMPTE170M,
       AVCOL_TRC_SMPTE170M,
       AVCOL_SPC_SMPTE170M,
       AVCOL_RANGE_JPEG,
       SWS_CS_ITU601},
      {{colorspace_e::sdr_rec709, false, 8},
       AVCOL_PRI_BT709,
       AVCOL_TRC_BT709,
       AVCOL_SPC_BT709,
       AVCOL_RANGE_MPEG,
       SWS_CS_ITU709},
      {{colorspace_e::sdr_bt2020, false, 10},
       AVCOL_PRI_BT2020,
       AVCOL_TRC_BT2020_10,
       AVCOL_SPC_BT2020_NCL,
       AVCOL_RANGE_MPEG,
       SWS_CS_BT2020},
      {{colorspace_e::hdr_bt2020_pq, true, 10},
       AVCOL_PRI_BT2020,
       AVCOL_TRC_SMPTE2084,
       AVCOL_SPC_BT2020_NCL,
       AVCOL_RANGE_JPEG,
       SWS_CS_BT2020},
  };
  for (const auto& c : cases) {
    const auto av = video::avcodec_colorspace_from_brindlow_colorspace(c.in);
    EXPECT_EQ(av.primaries, c.primaries);
    EXPECT_EQ(av.transfer, c.transfer);
    EXPECT_EQ(av.matrix, c.matrix);
    EXPECT_EQ(av.range, c.range);
    EXPECT_EQ(av.sws_colorspace, c.sws);
  }
}

} // namespace
