// SPS reading, writing and the one-reference-frame rewrite, checked against the syntax
// ffmpeg's trace_headers filter reads back.
#include <gtest/gtest.h>

#include <regex>

#include "clip_support.h"
#include "kp_decode/annexb.h"
#include "kp_decode/h264_bitstream.h"

namespace {

namespace annexb = kp_decode::annexb;
using namespace kp_decode::h264_bitstream;
using Bytes = std::vector<std::uint8_t>;

SpsRecord base_record() {
  SpsRecord r;
  r.nal_ref_idc = 3;
  r.nal_unit_type = 7;
  r.profile_idc = 100;
  r.level_idc = 40;
  r.chroma_format_idc = 1;
  r.log2_max_frame_num_minus4 = 4;
  r.log2_max_pic_order_cnt_lsb_minus4 = 2;
  r.max_num_ref_frames = 4;
  r.pic_width_in_mbs_minus1 = 119;
  r.pic_height_in_map_units_minus1 = 67;
  r.frame_mbs_only_flag = 1;
  r.direct_8x8_inference_flag = 1;
  r.frame_cropping_flag = 1;
  r.frame_crop_bottom_offset = 4;
  return r;
}

// A start code and the SPS the record writes.
Bytes annexb_sps(SpsRecord r) {
  Bytes out(300, 0);
  const WriteResult written = write_nal_unit(r, out.data() + 3, out.size() - 3);
  EXPECT_FALSE(written.failed);
  out[3] = 0x01;
  out.resize(3 + written.written);
  return out;
}

SpsRecord read_back(const Bytes& annexb) {
  SpsRecord r;
  const ReadResult read = read_nal_unit(r, std::span{annexb}.subspan(4));
  EXPECT_FALSE(read.failed);
  return r;
}

TEST(SpsRewrite, ReducesReferencesAndBufferingKeepingTheRest) {
  SpsRecord with_restriction = base_record();
  with_restriction.vui_parameters_present_flag = 1;
  with_restriction.timing_info_present_flag = 1;
  with_restriction.num_units_in_tick = 1;
  with_restriction.time_scale = 120;
  with_restriction.bitstream_restriction_flag = 1;
  with_restriction.motion_vectors_over_pic_boundaries_flag = 1;
  with_restriction.log2_max_mv_length_horizontal = 11;
  with_restriction.log2_max_mv_length_vertical = 11;
  with_restriction.max_num_reorder_frames = 2;
  with_restriction.max_dec_frame_buffering = 4;

  const Bytes input = annexb_sps(with_restriction);
  const SpsRecord result = read_back(fixup_sps(input));
  SpsRecord expected = with_restriction;
  expected.max_num_ref_frames = 1;
  expected.max_dec_frame_buffering = 1;
  EXPECT_EQ(result, expected);
}

TEST(SpsRewrite, AddsTheRestrictionBlockToAVuiWithoutOne) {
  SpsRecord r = base_record();
  r.vui_parameters_present_flag = 1;
  r.video_signal_type_present_flag = 1;
  r.video_format = 5;
  r.colour_description_present_flag = 1;
  r.colour_primaries = 1;
  r.transfer_characteristics = 1;
  r.matrix_coefficients = 1;
  const SpsRecord result = read_back(fixup_sps(annexb_sps(r)));
  EXPECT_EQ(result.bitstream_restriction_flag, 1);
  EXPECT_EQ(result.motion_vectors_over_pic_boundaries_flag, 1);
  EXPECT_EQ(result.max_bytes_per_pic_denom, 2);
  EXPECT_EQ(result.max_bits_per_mb_denom, 1);
  EXPECT_EQ(result.log2_max_mv_length_horizontal, 16);
  EXPECT_EQ(result.log2_max_mv_length_vertical, 16);
  EXPECT_EQ(result.max_num_reorder_frames, 0);
  EXPECT_EQ(result.max_dec_frame_buffering, 1);
  EXPECT_EQ(result.max_num_ref_frames, 1);
  EXPECT_EQ(result.colour_primaries, 1);
}

TEST(SpsRewrite, WithoutVuiOnlyTheReferenceCountChanges) {
  const SpsRecord r = base_record();
  const SpsRecord result = read_back(fixup_sps(annexb_sps(r)));
  SpsRecord expected = r;
  expected.max_num_ref_frames = 1;
  EXPECT_EQ(result, expected);
  EXPECT_EQ(result.vui_parameters_present_flag, 0);
}

TEST(SpsRewrite, InputsNeedingNoOrAllowingNoRewriteComeBackUnchanged) {
  SpsRecord done = base_record();
  done.max_num_ref_frames = 1;
  done.vui_parameters_present_flag = 1;
  done.bitstream_restriction_flag = 1;
  done.max_dec_frame_buffering = 1;
  const Bytes already = annexb_sps(done);
  const Bytes pps{0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
  const Bytes no_start_code{0x67, 0x64, 0x00, 0x28};
  const Bytes truncated(already.begin(), already.begin() + 8);
  for (const Bytes& input : {already, pps, no_start_code, truncated}) {
    EXPECT_EQ(fixup_sps(input), input);
  }
}

TEST(SpsReader, EmulationPreventionIsRemovedAndMisuseFails) {
  // A num_units_in_tick of 1 puts 31 zero bits in the RBSP, so the writer must escape.
  SpsRecord r = base_record();
  r.vui_parameters_present_flag = 1;
  r.timing_info_present_flag = 1;
  r.num_units_in_tick = 1;
  r.time_scale = 2;
  const Bytes written = annexb_sps(r);
  const std::span<const std::uint8_t> nal = std::span{written}.subspan(4);
  bool escaped = false;
  for (std::size_t i = 2; i < nal.size(); ++i) {
    if (nal[i - 2] == 0 && nal[i - 1] == 0) {
      EXPECT_EQ(nal[i], 0x03) << "unescaped at " << i;
      escaped = true;
    }
  }
  EXPECT_TRUE(escaped);
  EXPECT_EQ(read_back(written), r);

  SpsRecord ignored;
  const Bytes bad_escape{0x67, 0x64, 0x00, 0x00, 0x03, 0x04, 0x80};
  EXPECT_TRUE(read_nal_unit(ignored, bad_escape).failed);
  const Bytes start_code_inside{0x67, 0x64, 0x00, 0x00, 0x01, 0x80};
  EXPECT_TRUE(read_nal_unit(ignored, start_code_inside).failed);
  EXPECT_TRUE(read_nal_unit(ignored, {}).failed);
}

TEST(SpsReader, ProfilesOutsideTheListCarryNoChromaElements) {
  SpsRecord r = base_record();
  r.profile_idc = 135;
  r.chroma_format_idc = 3; // not written for this profile
  const SpsRecord result = read_back(annexb_sps(r));
  EXPECT_EQ(result.chroma_format_idc, 1);
  EXPECT_EQ(result.pic_width_in_mbs_minus1, r.pic_width_in_mbs_minus1);
}

TEST(SpsReader, ScalingListsAndHrdRoundTrip) {
  SpsRecord r = base_record();
  r.seq_scaling_matrix_present_flag = 1;
  r.seq_scaling_list_present_flag[0] = 1;
  r.UseDefaultScalingMatrixFlag[0] = 1;
  // The reader leaves a default-matrix list at its last value; the flag says it is default.
  r.ScalingList4x4[0].fill(8);
  r.seq_scaling_list_present_flag[1] = 1;
  r.ScalingList4x4[1] = {200, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  r.seq_scaling_list_present_flag[6] = 1;
  for (int i = 0; i < 64; ++i) {
    r.ScalingList8x8[0][static_cast<std::size_t>(i)] = 16 + i;
  }
  r.pic_order_cnt_type = 1;
  r.log2_max_pic_order_cnt_lsb_minus4 = 0; // only with order count type 0
  r.offset_for_non_ref_pic = -3;
  r.num_ref_frames_in_pic_order_cnt_cycle = 3;
  r.offset_for_ref_frame[0] = 5;
  r.offset_for_ref_frame[1] = -7;
  r.offset_for_ref_frame[2] = 0;
  r.vui_parameters_present_flag = 1;
  r.nal_hrd_parameters_present_flag = 1;
  r.nal_hrd.cpb_cnt_minus1 = 2;
  r.nal_hrd.bit_rate_value_minus1 = {100, 200, 300};
  r.nal_hrd.cpb_size_value_minus1 = {10, 20, 30};
  r.nal_hrd.cbr_flag = {1, 0, 1};
  r.nal_hrd.time_offset_length = 24;
  r.low_delay_hrd_flag = 1;
  const SpsRecord result = read_back(annexb_sps(r));
  EXPECT_EQ(result, r);
}

// What trace_headers prints for a syntax element of the stream's SPS.
int traced(const std::string& trace, const std::string& element) {
  const std::regex line{element + R"(\s+[01]+\s+=\s+(\d+))"};
  std::smatch match;
  if (!std::regex_search(trace, match, line)) {
    return -1;
  }
  return std::stoi(match[1].str());
}

TEST(SpsRewrite, FfmpegReadsTheRewrittenStream) {
  using namespace kp_decode::testing;
  TempDir dir;
  const auto clip = dir.path("in.h264");
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 3 "
                "-c:v libx264 -bf 0 -x264-params ref=3 -f h264 " +
                clip.string()),
            0);
  const Bytes stream = read_file(clip);
  // The encoder's own SPS carries a restriction block; the second pass takes it out first
  // so that the rewrite has to add one.
  for (const bool keep_restriction : {true, false}) {
    const auto fixed = dir.path("fixed.h264");
    Bytes out;
    for (const auto nal : annexb::nal_units(stream)) {
      Bytes unit{0, 0, 0, 1};
      unit.insert(unit.end(), nal.begin(), nal.end());
      if ((nal[0] & 0x1F) == 7) {
        SpsRecord record;
        ASSERT_FALSE(read_nal_unit(record, nal).failed);
        ASSERT_EQ(record.vui_parameters_present_flag, 1);
        ASSERT_EQ(record.bitstream_restriction_flag, 1);
        ASSERT_GT(record.max_num_ref_frames, 1);
        if (!keep_restriction) {
          record.bitstream_restriction_flag = 0;
          unit = annexb_sps(record);
        }
        unit = fixup_sps(unit);
      }
      out.insert(out.end(), unit.begin(), unit.end());
    }
    write_file(fixed, out);
    std::string trace;
    ASSERT_EQ(run("ffmpeg -v trace -hide_banner -i " + fixed.string() +
                      " -c:v copy -bsf:v trace_headers -f null -",
                  &trace),
              0);
    EXPECT_EQ(traced(trace, "max_num_ref_frames"), 1);
    EXPECT_EQ(traced(trace, "bitstream_restriction_flag"), 1);
    EXPECT_EQ(traced(trace, "max_dec_frame_buffering"), 1);
    EXPECT_EQ(traced(trace, "max_num_reorder_frames"), 0);
  }
}

} // namespace
