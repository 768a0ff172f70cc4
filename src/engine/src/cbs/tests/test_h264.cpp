#include <gtest/gtest.h>

#include <algorithm>

#include "cbs/h264.h"
#include "cbs/rewrite.h"
#include "testing/encode_support.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

bytes_t unit_with_start_code(std::span<const std::uint8_t> unit) {
  bytes_t out{0, 0, 0, 1};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

bool contains(const bytes_t& haystack, const bytes_t& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

test::encode_request_t x264(std::vector<std::pair<std::string, std::string>> options = {}) {
  test::encode_request_t r;
  r.encoder = "libx264";
  r.options = {{"preset", "superfast"}, {"tune", "zerolatency"}};
  r.options.insert(r.options.end(), options.begin(), options.end());
  return r;
}

// The SPS as read from a real encoder's stream writes back to exactly the same bytes, so a
// byte-string replacement finds it in the packets.
TEST(CbsH264, EncoderSetsWriteBackBitExact) {
  struct case_t {
    const char* name;
    test::encode_request_t request;
  };
  auto with_hrd = x264({{"x264-params", "nal-hrd=vbr:vbv-maxrate=600:vbv-bufsize=600"}});
  auto high444 = x264();
  high444.pix_fmt = 5; // yuv444p
  auto cropped = x264();
  cropped.width = 70;
  cropped.height = 50;
  auto poc1 = x264({{"x264-params", "bframes=2:b-pyramid=none"}});
  auto matrices = x264({{"x264-params", "cqm=jvt"}});
  const std::vector<case_t> cases{{"plain", x264()},  {"hrd", with_hrd},
                                  {"4:4:4", high444}, {"cropping", cropped},
                                  {"b-frames", poc1}, {"scaling matrices", matrices}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packets = test::encode(c.request);
    ASSERT_FALSE(packets.empty());
    const auto au = cbs::h264::read_access_unit(packets[0]);
    ASSERT_TRUE(au && au->active_sps);
    EXPECT_EQ(cbs::h264::write_sps(*au->active_sps), unit_with_start_code(au->active_sps_bytes));
    EXPECT_TRUE(contains(packets[0], cbs::h264::write_sps(*au->active_sps)));
  }
}

TEST(CbsH264, RewriteSetsColourAndReferenceLimits) {
  auto request = x264({{"x264-params", "ref=4"}});
  const auto packets = test::encode(request);
  ASSERT_FALSE(packets.empty());
  const auto original = cbs::h264::read_access_unit(packets[0]);
  ASSERT_TRUE(original && original->active_sps);
  ASSERT_EQ(original->active_sps->max_num_ref_frames, 4u);

  struct case_t {
    cbs::colour_params_t params;
    std::uint32_t refs;
  };
  const std::vector<case_t> cases{
      {{1, false, 1, 1, 1}, 1}, // limited-range BT.709, client limit of one reference
      {{0, true, 6, 6, 6}, 4},  // full-range BT.601, the encoder's own limit
      {{2, false, 9, 16, 9}, 2},
  };
  for (const auto& c : cases) {
    const auto result = cbs::rewrite_h264(packets[0], c.params);
    ASSERT_EQ(result.error, cbs::error_e::ok);
    EXPECT_EQ(result.sps.as_encoded, unit_with_start_code(original->active_sps_bytes));
    const auto units = cbs::split_annexb(result.sps.corrected);
    ASSERT_EQ(units.size(), 1u);
    const auto sps = cbs::h264::parse_sps(units[0].bytes);
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->max_num_ref_frames, c.refs);
    ASSERT_TRUE(sps->vui_parameters_present_flag);
    const auto& vui = sps->vui;
    EXPECT_TRUE(vui.video_signal_type_present_flag);
    EXPECT_EQ(vui.video_format, 5);
    EXPECT_EQ(vui.video_full_range_flag, c.params.full_range);
    EXPECT_TRUE(vui.colour_description_present_flag);
    EXPECT_EQ(vui.colour_primaries, c.params.colour_primaries);
    EXPECT_EQ(vui.transfer_characteristics, c.params.transfer_characteristics);
    EXPECT_EQ(vui.matrix_coefficients, c.params.matrix_coefficients);
    EXPECT_FALSE(vui.timing_info_present_flag);
    EXPECT_FALSE(vui.aspect_ratio_info_present_flag);
    EXPECT_TRUE(vui.bitstream_restriction_flag);
    EXPECT_EQ(vui.max_num_reorder_frames, 0u);
    EXPECT_EQ(vui.max_dec_frame_buffering, c.refs);
    EXPECT_EQ(vui.log2_max_mv_length_horizontal, 16u);
    // The rest of the set is untouched.
    EXPECT_EQ(sps->pic_width_in_mbs_minus1, original->active_sps->pic_width_in_mbs_minus1);
    EXPECT_EQ(sps->profile_idc, original->active_sps->profile_idc);
  }
}

TEST(CbsH264, HandWrittenSetsRoundTrip) {
  cbs::h264::sps_t s;
  s.profile_idc = 100;
  s.level_idc = 40;
  s.seq_parameter_set_id = 3;
  s.seq_scaling_matrix_present_flag = true;
  s.seq_scaling_list_present_flag[0] = true;
  s.scaling_list_deltas[0].assign(16, 0); // 8 -> 16, then 16 throughout
  s.scaling_list_deltas[0][0] = 8;
  s.seq_scaling_list_present_flag[7] = true;
  s.scaling_list_deltas[7] = {-8}; // next scale 0 at once: use the default list
  s.pic_order_cnt_type = 1;
  s.offset_for_non_ref_pic = -2;
  s.offset_for_ref_frame = {1, -1, 3};
  s.max_num_ref_frames = 2;
  s.pic_width_in_mbs_minus1 = 79;
  s.pic_height_in_map_units_minus1 = 44;
  s.frame_mbs_only_flag = false;
  s.mb_adaptive_frame_field_flag = true;
  s.frame_cropping_flag = true;
  s.frame_crop_bottom_offset = 4;
  s.vui_parameters_present_flag = true;
  s.vui.aspect_ratio_info_present_flag = true;
  s.vui.aspect_ratio_idc = 255;
  s.vui.sar_width = 4;
  s.vui.sar_height = 3;
  s.vui.timing_info_present_flag = true;
  s.vui.num_units_in_tick = 1001;
  s.vui.time_scale = 60000;
  s.vui.vcl_hrd_parameters_present_flag = true;
  s.vui.vcl_hrd.cpb_cnt_minus1 = 1;
  s.vui.vcl_hrd.bit_rate_value_minus1 = {100, 200};
  s.vui.low_delay_hrd_flag = true;

  const auto written = cbs::h264::write_sps(s);
  const auto units = cbs::split_annexb(written);
  ASSERT_EQ(units.size(), 1u);
  const auto back = cbs::h264::parse_sps(units[0].bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(cbs::h264::write_sps(*back), written);
  EXPECT_EQ(back->offset_for_ref_frame, s.offset_for_ref_frame);
  EXPECT_EQ(back->scaling_list_deltas[7], s.scaling_list_deltas[7]);
  EXPECT_EQ(back->vui.vcl_hrd.bit_rate_value_minus1[1], 200u);
  EXPECT_TRUE(back->mb_adaptive_frame_field_flag);
}

TEST(CbsH264, DamagedInputIsRefusedWithoutHarm) {
  const auto packets = test::encode(x264());
  ASSERT_FALSE(packets.empty());
  const auto units = cbs::split_annexb(packets[0]);
  auto sps = std::find_if(units.begin(), units.end(), [](const auto& u) {
    return cbs::h264_nal_type(u.bytes) == cbs::h264::nal_sps;
  });
  ASSERT_NE(sps, units.end());
  // Every truncation of the SPS fails cleanly.
  for (std::size_t n = 1; n < sps->bytes.size(); ++n) {
    EXPECT_FALSE(cbs::h264::parse_sps(sps->bytes.first(n))) << n;
  }
  EXPECT_FALSE(cbs::h264::parse_sps({}));

  cbs::error_e e{};
  const bytes_t no_start_code{0x67, 0x42, 0x00};
  EXPECT_FALSE(cbs::h264_has_vui(no_start_code, e));
  EXPECT_EQ(e, cbs::error_e::no_units);
  const bytes_t only_a_slice{0, 0, 0, 1, 0x65, 0x88, 0x84};
  EXPECT_EQ(cbs::rewrite_h264(only_a_slice, {}).error, cbs::error_e::no_parameter_set);
}

TEST(CbsH264, ActiveSetIsTheOneTheSliceUses) {
  // Two SPS (ids 0 and 1), the PPS points at id 1: the slice activates the second.
  cbs::h264::sps_t a;
  a.profile_idc = 66;
  a.seq_parameter_set_id = 0;
  a.pic_width_in_mbs_minus1 = 3;
  cbs::h264::sps_t b = a;
  b.seq_parameter_set_id = 1;
  b.pic_width_in_mbs_minus1 = 7;
  bytes_t stream = cbs::h264::write_sps(a);
  const auto second = cbs::h264::write_sps(b);
  stream.insert(stream.end(), second.begin(), second.end());
  // PPS: pps_id 0 (1), sps_id 1 (010), then stop bit: 1010 1000
  const bytes_t pps{0, 0, 0, 1, 0x68, 0xA8};
  // IDR slice: first_mb 0 (1), slice_type 7 (0001000), pps_id 0 (1): 1000 1000 1xxx
  const bytes_t slice{0, 0, 0, 1, 0x65, 0x88, 0x80};
  stream.insert(stream.end(), pps.begin(), pps.end());
  stream.insert(stream.end(), slice.begin(), slice.end());
  const auto au = cbs::h264::read_access_unit(stream);
  ASSERT_TRUE(au && au->active_sps);
  EXPECT_EQ(au->active_sps->seq_parameter_set_id, 1u);
  EXPECT_EQ(au->active_sps->pic_width_in_mbs_minus1, 7u);
}

} // namespace
