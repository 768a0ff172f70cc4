#include <gtest/gtest.h>

#include <algorithm>

#include "cbs/h265.h"
#include "cbs/rewrite.h"
#include "testing/encode_support.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

bytes_t nal_with_start_code(std::span<const std::uint8_t> unit) {
  bytes_t out{0, 0, 0, 1};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

test::encode_request_t x265(const std::string& params, int pix_fmt = 0,
                                 const char* tune = nullptr) {
  test::encode_request_t r;
  r.encoder = "libx265";
  r.pix_fmt = pix_fmt;
  r.options = {{"preset", "ultrafast"}, {"x265-params", "log-level=0:" + params}};
  if (tune) {
    r.options.emplace_back("tune", tune);
  }
  return r;
}

TEST(CbsH265, EncoderSetsWriteBackBitExact) {
  struct case_t {
    const char* name;
    test::encode_request_t request;
  };
  auto bframes = x265("bframes=3:b-pyramid=1:ref=3");
  bframes.frames = 8;
  auto colour = x265("");
  colour.colour_primaries = 9;
  colour.transfer = 16;
  colour.matrix = 9;
  colour.range = 2;
  const std::vector<case_t> cases{
      {"zero latency", x265("", 0, "zerolatency")},
      {"reference sets with prediction", bframes},
      {"hrd", x265("hrd=1:vbv-bufsize=800:vbv-maxrate=800")},
      {"main10", x265("", 62)}, // yuv420p10le
      {"4:4:4", x265("", 5)},   // yuv444p
      {"colour", colour},
      {"scaling lists", x265("scaling-list=default")},
      {"temporal layers", x265("temporal-layers=1:bframes=2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packets = test::encode(c.request);
    ASSERT_FALSE(packets.empty());
    const auto au = cbs::h265::read_access_unit(packets[0]);
    ASSERT_TRUE(au && au->active_sps && au->active_vps);
    EXPECT_EQ(cbs::h265::write_sps(*au->active_sps), nal_with_start_code(au->active_sps_bytes));
    EXPECT_EQ(cbs::h265::write_vps(*au->active_vps), nal_with_start_code(au->active_vps_bytes));
  }
}

TEST(CbsH265, RewriteCompletesTheVuiAndMarksMain10Compatibility) {
  auto request = x265("hrd=1:vbv-bufsize=800:vbv-maxrate=800");
  const auto packets = test::encode(request);
  ASSERT_FALSE(packets.empty());
  const auto original = cbs::h265::read_access_unit(packets[0]);
  ASSERT_TRUE(original && original->active_vps && original->active_sps);

  const cbs::colour_params_t params{0, true, 9, 16, 9};
  const auto result = cbs::rewrite_h265(packets[0], params);
  ASSERT_EQ(result.error, cbs::error_e::ok);
  EXPECT_EQ(result.vps.as_encoded, nal_with_start_code(original->active_vps_bytes));
  EXPECT_EQ(result.sps.as_encoded, nal_with_start_code(original->active_sps_bytes));

  auto vps_units = cbs::split_annexb(result.vps.corrected);
  ASSERT_EQ(vps_units.size(), 1u);
  const auto vps = cbs::h265::parse_vps(vps_units[0].bytes);
  ASSERT_TRUE(vps);
  EXPECT_TRUE(vps->profile_tier_level.general_profile_compatibility_flag[4]);
  EXPECT_EQ(vps->hrd_parameters.size(), original->active_vps->hrd_parameters.size());

  auto sps_units = cbs::split_annexb(result.sps.corrected);
  ASSERT_EQ(sps_units.size(), 1u);
  const auto sps = cbs::h265::parse_sps(sps_units[0].bytes);
  ASSERT_TRUE(sps);
  EXPECT_TRUE(sps->profile_tier_level.general_profile_compatibility_flag[4]);
  const auto& vui = sps->vui;
  EXPECT_TRUE(sps->vui_parameters_present_flag);
  EXPECT_EQ(vui.video_format, 5);
  EXPECT_TRUE(vui.video_full_range_flag);
  EXPECT_EQ(vui.colour_primaries, 9);
  EXPECT_EQ(vui.transfer_characteristics, 16);
  EXPECT_EQ(vui.matrix_coefficients, 9);
  // Timing comes from the VPS; the encoder's HRD is left out.
  EXPECT_EQ(vui.vui_timing_info_present_flag, original->active_vps->vps_timing_info_present_flag);
  EXPECT_EQ(vui.vui_time_scale, original->active_vps->vps_time_scale);
  EXPECT_EQ(vui.vui_num_units_in_tick, original->active_vps->vps_num_units_in_tick);
  EXPECT_FALSE(vui.vui_hrd_parameters_present_flag);
  EXPECT_TRUE(vui.restricted_ref_pic_lists_flag);
  EXPECT_EQ(vui.log2_max_mv_length_horizontal, 15u);
  EXPECT_EQ(vui.log2_max_mv_length_vertical, 15u);
  EXPECT_EQ(sps->st_ref_pic_sets.size(), original->active_sps->st_ref_pic_sets.size());
}

TEST(CbsH265, RewriteTakesTimingFromTheVps) {
  cbs::h265::vps_t vps;
  vps.vps_timing_info_present_flag = true;
  vps.vps_num_units_in_tick = 1001;
  vps.vps_time_scale = 60000;
  vps.vps_poc_proportional_to_timing_flag = true;
  vps.vps_num_ticks_poc_diff_one_minus1 = 0;
  cbs::h265::sps_t sps;
  sps.pic_width_in_luma_samples = 64;
  sps.pic_height_in_luma_samples = 64;
  auto stream = cbs::h265::write_vps(vps);
  const auto sps_unit = cbs::h265::write_sps(sps);
  stream.insert(stream.end(), sps_unit.begin(), sps_unit.end());

  const auto result = cbs::rewrite_h265(stream, {0, false, 1, 1, 1});
  ASSERT_EQ(result.error, cbs::error_e::ok);
  EXPECT_EQ(result.sps.as_encoded, sps_unit);
  const auto units = cbs::split_annexb(result.sps.corrected);
  ASSERT_EQ(units.size(), 1u);
  const auto back = cbs::h265::parse_sps(units[0].bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->vui.vui_timing_info_present_flag);
  EXPECT_EQ(back->vui.vui_num_units_in_tick, 1001u);
  EXPECT_EQ(back->vui.vui_time_scale, 60000u);
  EXPECT_TRUE(back->vui.vui_poc_proportional_to_timing_flag);
  EXPECT_FALSE(back->vui.video_full_range_flag);
  EXPECT_EQ(back->vui.colour_primaries, 1);
}

TEST(CbsH265, ReferenceSetPredictionMatchesTheExplicitSets) {
  // Set 0: two negative pictures (-1, -3); set 1 predicted from it with delta -1 and every
  // picture kept: (-1 - 1, -3 - 1) plus the delta itself, -1: {-1, -2, -4}.
  cbs::h265::sps_t s;
  s.pic_width_in_luma_samples = 64;
  s.pic_height_in_luma_samples = 64;
  s.log2_max_pic_order_cnt_lsb_minus4 = 4;
  s.sps_max_dec_pic_buffering_minus1[0] = 4;
  cbs::h265::st_ref_pic_set_t first;
  first.delta_poc_s0_minus1 = {0, 1};
  first.used_by_curr_pic_s0_flag = {true, true};
  cbs::h265::st_ref_pic_set_t second;
  second.inter_ref_pic_set_prediction_flag = true;
  second.delta_rps_sign = true;
  second.abs_delta_rps_minus1 = 0;
  second.used_by_curr_pic_flag = {true, true, true};
  second.use_delta_flag = {true, true, true};
  s.st_ref_pic_sets = {first, second};

  const auto written = cbs::h265::write_sps(s);
  const auto units = cbs::split_annexb(written);
  ASSERT_EQ(units.size(), 1u);
  const auto back = cbs::h265::parse_sps(units[0].bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->st_ref_pic_sets.size(), 2u);
  EXPECT_EQ(back->st_ref_pic_sets[0].delta_poc_s0, (std::vector<std::int32_t>{-1, -3}));
  EXPECT_EQ(back->st_ref_pic_sets[1].delta_poc_s0, (std::vector<std::int32_t>{-1, -2, -4}));
  EXPECT_TRUE(back->st_ref_pic_sets[1].delta_poc_s1.empty());
  EXPECT_EQ(cbs::h265::write_sps(*back), written);
}

TEST(CbsH265, DamagedInputIsRefusedWithoutHarm) {
  const auto packets = test::encode(x265("", 0, "zerolatency"));
  ASSERT_FALSE(packets.empty());
  for (const auto& unit : cbs::split_annexb(packets[0])) {
    const int type = cbs::h265_nal_type(unit.bytes);
    if (type != cbs::h265::nal_sps && type != cbs::h265::nal_vps) {
      continue;
    }
    for (std::size_t n = 0; n < unit.bytes.size(); ++n) {
      const auto cut = unit.bytes.first(n);
      EXPECT_FALSE(type == cbs::h265::nal_sps ? cbs::h265::parse_sps(cut).has_value()
                                              : cbs::h265::parse_vps(cut).has_value())
          << type << " cut at " << n;
    }
  }
  cbs::error_e e{};
  EXPECT_FALSE(cbs::h265_has_vui(bytes_t{0, 0, 1}, e));
  const bytes_t only_a_slice{0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00};
  EXPECT_EQ(cbs::rewrite_h265(only_a_slice, {}).error, cbs::error_e::no_parameter_set);
}

} // namespace
