// Annex B units into length-prefixed picture data and parameter-set lists.
#include <gtest/gtest.h>

#include "kp_decode/annexb.h"

namespace {

using namespace kp_decode::annexb;
using kp_types::media::VideoCodec;

struct PrepareCase {
  const char* name;
  VideoCodec codec;
  Bytes input;
  Bytes picture;
  ParameterSets sets;
};

const PrepareCase kPrepareCases[] = {
    {"h264_sps_pps_idr",
     VideoCodec::H264,
     {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0x88, 0x80, 0},
     {0, 0, 0, 3, 0x65, 0x88, 0x80},
     {{}, {{0x67, 0xAA}}, {{0x68, 0xBB}}}},
    {"no_start_code", VideoCodec::H264, {0x67, 0xAA, 0x68, 0xBB}, {}, {}},
    {"same_sps_twice_listed_once",
     VideoCodec::H264,
     {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x67, 0xAB},
     {},
     {{}, {{0x67, 0xAA}, {0x67, 0xAB}}, {}}},
    {"h264_sei_aud_dropped_slices_in_order",
     VideoCodec::H264,
     {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x41, 0x01, 0, 0, 1, 0x41, 0x02},
     {0, 0, 0, 2, 0x41, 0x01, 0, 0, 0, 2, 0x41, 0x02},
     {}},
    {"hevc_sets_sei_cra",
     VideoCodec::Hevc,
     {0,    0,    0,    1, 0x40, 0x01, 0xA1, 0,    0,    1, 0x42, 0x01, 0xA2, 0,    0,   1,
      0x44, 0x01, 0xA3, 0, 0,    1,    0x4E, 0x01, 0xA4, 0, 0,    1,    0x2A, 0x01, 0xA5},
     {0, 0, 0, 3, 0x2A, 0x01, 0xA5},
     {{{0x40, 0x01, 0xA1}}, {{0x42, 0x01, 0xA2}}, {{0x44, 0x01, 0xA3}}}},
    {"trailing_zeros_and_empty_units",
     VideoCodec::H264,
     {0, 0, 1, 0, 0, 1, 0x65, 0x11, 0, 0, 0, 0},
     {0, 0, 0, 2, 0x65, 0x11},
     {}},
};

class Prepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(Prepare, SplitsPictureDataFromParameterSets) {
  const auto& c = GetParam();
  const PreparedUnit prepared = prepare(c.codec, c.input, false);
  EXPECT_EQ(prepared.data, c.picture);
  EXPECT_EQ(prepared.sets, c.sets);
}

INSTANTIATE_TEST_SUITE_P(Units, Prepare, ::testing::ValuesIn(kPrepareCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(Prepare, RewritesH264SpsOnlyWhenAsked) {
  // profile 66, level 30, id 0, frame num bits, poc type 2, four references, 20x15 MBs,
  // frame only, direct 8x8, no cropping, no VUI.
  const Bytes sps_nal{0x67, 0x42, 0x00, 0x1E, 0xD9, 0x41, 0x41, 0xF9};
  Bytes input{0, 0, 0, 1};
  input.insert(input.end(), sps_nal.begin(), sps_nal.end());
  const PreparedUnit untouched = prepare(VideoCodec::H264, input, false);
  ASSERT_EQ(untouched.sets.sps.size(), 1u);
  EXPECT_EQ(untouched.sets.sps[0], sps_nal);
  const PreparedUnit rewritten = prepare(VideoCodec::H264, input, true);
  ASSERT_EQ(rewritten.sets.sps.size(), 1u);
  EXPECT_NE(rewritten.sets.sps[0], sps_nal);
  EXPECT_EQ(rewritten.sets.sps[0][0], 0x67);
}

} // namespace
