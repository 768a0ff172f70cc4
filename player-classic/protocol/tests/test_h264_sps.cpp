// The SPS reader and writer against libx264's streams: every syntax element read as FFmpeg's
// trace_headers filter prints it, written back byte for byte; plus escaping, scaling lists
// and the units and cuts it refuses.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "h264_bits.h"
#include "protocol/h264_stream.h"

namespace {

using bytes_t = std::vector<uint8_t>;
using syntax_t = std::vector<std::pair<std::string, long long>>;

struct h264_t {
  h264_stream_t* h = h264_new();
  ~h264_t() { h264_free(h); }
};

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  return out;
}

struct temp_dir_t {
  std::filesystem::path path;
  temp_dir_t() {
    char name[] = "/tmp/tp_sps_XXXXXX";
    path = mkdtemp(name);
  }
  ~temp_dir_t() { std::filesystem::remove_all(path); }
};

bytes_t read_file(const std::filesystem::path& p) {
  std::ifstream in{p, std::ios::binary};
  return bytes_t{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first SPS unit of an Annex B stream, from its header byte to the next start code.
bytes_t first_sps(const bytes_t& stream) {
  int offset = 0;
  while (offset < static_cast<int>(stream.size())) {
    int start = 0;
    int end = 0;
    auto* at = const_cast<uint8_t*>(stream.data()) + offset;
    if (find_nal_unit(at, static_cast<int>(stream.size()) - offset, &start, &end) <= 0) {
      break;
    }
    if ((at[start] & 0x1F) == 7) {
      return bytes_t(at + start, at + end);
    }
    offset += end;
  }
  return {};
}

// What trace_headers prints for the stream's first SPS, without the NAL header, the reserved
// bits and the trailing bits.
syntax_t traced_sps(const std::filesystem::path& stream) {
  const auto text = run("ffmpeg -hide_banner -nostdin -i " + stream.string() +
                        " -c copy -bsf:v trace_headers -f null - 2>&1");
  syntax_t out;
  const std::regex line{R"(\]\s+\d+\s+(\S+)\s+[01]+\s+=\s+(-?\d+))"};
  bool inside = false;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) {
      to = text.size();
    }
    const std::string l = text.substr(from, to - from);
    from = to + 1;
    if (l.find("Sequence Parameter Set") != std::string::npos) {
      if (!out.empty()) {
        break;
      }
      inside = true;
      continue;
    }
    if (!inside) {
      continue;
    }
    std::smatch m;
    if (!std::regex_search(l, m, line)) {
      break;
    }
    const std::string name = m[1];
    if (name == "forbidden_zero_bit" || name == "nal_ref_idc" || name == "nal_unit_type" ||
        name == "reserved_zero_2bits" || name.rfind("rbsp_", 0) == 0) {
      continue;
    }
    out.emplace_back(name, std::stoll(m[2]));
  }
  return out;
}

void add_hrd(syntax_t& out, const hrd_t& hrd) {
  out.emplace_back("cpb_cnt_minus1", hrd.cpb_cnt_minus1);
  out.emplace_back("bit_rate_scale", hrd.bit_rate_scale);
  out.emplace_back("cpb_size_scale", hrd.cpb_size_scale);
  for (int i = 0; i <= hrd.cpb_cnt_minus1; ++i) {
    const std::string n = "[" + std::to_string(i) + "]";
    out.emplace_back("bit_rate_value_minus1" + n, hrd.bit_rate_value_minus1[i]);
    out.emplace_back("cpb_size_value_minus1" + n, hrd.cpb_size_value_minus1[i]);
    out.emplace_back("cbr_flag" + n, hrd.cbr_flag[i]);
  }
  out.emplace_back("initial_cpb_removal_delay_length_minus1",
                   hrd.initial_cpb_removal_delay_length_minus1);
  out.emplace_back("cpb_removal_delay_length_minus1", hrd.cpb_removal_delay_length_minus1);
  out.emplace_back("dpb_output_delay_length_minus1", hrd.dpb_output_delay_length_minus1);
  out.emplace_back("time_offset_length", hrd.time_offset_length);
}

// The record as the syntax elements present in the unit, in order, under FFmpeg's names.
syntax_t describe(const sps_t& s) {
  syntax_t out;
  auto add = [&](const char* name, long long v) { out.emplace_back(name, v); };
  add("profile_idc", s.profile_idc);
  add("constraint_set0_flag", s.constraint_set0_flag);
  add("constraint_set1_flag", s.constraint_set1_flag);
  add("constraint_set2_flag", s.constraint_set2_flag);
  add("constraint_set3_flag", s.constraint_set3_flag);
  add("constraint_set4_flag", s.constraint_set4_flag);
  add("constraint_set5_flag", s.constraint_set5_flag);
  add("level_idc", s.level_idc);
  add("seq_parameter_set_id", s.seq_parameter_set_id);
  const int p = s.profile_idc;
  if (p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 ||
      p == 118 || p == 128 || p == 138 || p == 139 || p == 134) {
    add("chroma_format_idc", s.chroma_format_idc);
    if (s.chroma_format_idc == 3) {
      add("separate_colour_plane_flag", s.separate_colour_plane_flag);
    }
    add("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
    add("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
    add("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
    add("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
  }
  add("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  add("pic_order_cnt_type", s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    add("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  }
  add("max_num_ref_frames", s.max_num_ref_frames);
  add("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  add("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  add("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  add("frame_mbs_only_flag", s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) {
    add("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  }
  add("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  add("frame_cropping_flag", s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    add("frame_crop_left_offset", s.frame_crop_left_offset);
    add("frame_crop_right_offset", s.frame_crop_right_offset);
    add("frame_crop_top_offset", s.frame_crop_top_offset);
    add("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  add("vui_parameters_present_flag", s.vui_parameters_present_flag);
  if (!s.vui_parameters_present_flag) {
    return out;
  }
  const vui_t& v = s.vui;
  add("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    add("aspect_ratio_idc", v.aspect_ratio_idc);
    if (v.aspect_ratio_idc == 255) {
      add("sar_width", v.sar_width);
      add("sar_height", v.sar_height);
    }
  }
  add("overscan_info_present_flag", v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) {
    add("overscan_appropriate_flag", v.overscan_appropriate_flag);
  }
  add("video_signal_type_present_flag", v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    add("video_format", v.video_format);
    add("video_full_range_flag", v.video_full_range_flag);
    add("colour_description_present_flag", v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      add("colour_primaries", v.colour_primaries);
      add("transfer_characteristics", v.transfer_characteristics);
      add("matrix_coefficients", v.matrix_coefficients);
    }
  }
  add("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
  if (v.chroma_loc_info_present_flag) {
    add("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
    add("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
  }
  add("timing_info_present_flag", v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    add("num_units_in_tick", v.num_units_in_tick);
    add("time_scale", v.time_scale);
    add("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
  }
  add("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) {
    add_hrd(out, s.hrd_nal);
  }
  add("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) {
    add_hrd(out, s.hrd_vcl);
  }
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
    add("low_delay_hrd_flag", v.low_delay_hrd_flag);
  }
  add("pic_struct_present_flag", v.pic_struct_present_flag);
  add("bitstream_restriction_flag", v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    add("motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
    add("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
    add("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
    add("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
    add("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
    add("max_num_reorder_frames", v.max_num_reorder_frames);
    add("max_dec_frame_buffering", v.max_dec_frame_buffering);
  }
  return out;
}

bytes_t write_back(h264_stream_t* h) {
  bytes_t out(512);
  const int n = write_nal_unit(h, out.data(), static_cast<int>(out.size()));
  if (n <= 1) {
    return {};
  }
  return bytes_t(out.begin() + 1, out.begin() + n); // without the leading 0x00
}

} // namespace

// SPSs of libx264 streams of several kinds: read to what FFmpeg reads, written back unchanged.
TEST(h264_sps, libx264_streams_read_as_ffmpeg_reads_them_and_write_back_unchanged) {
  struct row_t {
    const char* name;
    std::string args;
  };
  const row_t rows[] = {
      {"baseline", "-s 640x360 -pix_fmt yuv420p -profile:v baseline"},
      {"high 1080p with cropping, colour and nal hrd",
       "-s 1920x1080 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
       "-x264-params nal-hrd=cbr:bitrate=4000:vbv-maxrate=4000:vbv-bufsize=2000"},
      {"high 4:4:4 full range", "-s 352x288 -pix_fmt yuv444p -color_range pc"},
      {"high 10 with a sample aspect ratio", "-s 720x576 -pix_fmt yuv420p10le -vf setsar=16/11"},
      {"low latency tune, interlaced", "-s 720x480 -pix_fmt yuv420p -tune zerolatency -flags +ildct"},
  };
  temp_dir_t dir;
  for (const auto& row : rows) {
    const auto file = dir.path / "stream.h264";
    const auto command = "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=rate=30 "
                         "-frames:v 2 -c:v libx264 " +
                         row.args + " -y " + file.string() + " 2>&1";
    ASSERT_EQ(run(command), "") << row.name;
    const auto sps = first_sps(read_file(file));
    ASSERT_FALSE(sps.empty()) << row.name;

    h264_t h;
    auto unit = sps;
    ASSERT_EQ(read_nal_unit(h.h, unit.data(), static_cast<int>(unit.size())),
              static_cast<int>(sps.size()))
        << row.name;
    EXPECT_EQ(h.h->nal->nal_unit_type, 7);
    EXPECT_EQ(h.h->nal->nal_ref_idc, 3);
    EXPECT_EQ(describe(*h.h->sps), traced_sps(file)) << row.name;
    EXPECT_EQ(write_back(h.h), sps) << row.name;
  }
}

// Changed VUI fields (as the player's decoder changes them) come back as written.
TEST(h264_sps, changed_fields_survive_a_round_trip) {
  temp_dir_t dir;
  const auto file = dir.path / "stream.h264";
  ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=rate=60 "
                "-frames:v 1 -s 1280x720 -pix_fmt yuv420p -c:v libx264 -y " +
                file.string() + " 2>&1"),
            "");
  auto unit = first_sps(read_file(file));
  h264_t h;
  ASSERT_GT(read_nal_unit(h.h, unit.data(), static_cast<int>(unit.size())), 0);
  sps_t* s = h.h->sps;
  s->vui_parameters_present_flag = 1;
  s->vui.bitstream_restriction_flag = 1;
  s->vui.max_dec_frame_buffering = 1;
  s->vui.max_num_reorder_frames = 0;
  s->vui.video_signal_type_present_flag = 1;
  s->vui.video_format = 5;
  s->vui.video_full_range_flag = 1;
  s->vui.colour_description_present_flag = 1;
  s->vui.colour_primaries = 9;
  s->vui.transfer_characteristics = 16;
  s->vui.matrix_coefficients = 9;
  const sps_t changed = *s;
  auto written = write_back(h.h);
  ASSERT_FALSE(written.empty());
  h264_t again;
  ASSERT_EQ(read_nal_unit(again.h, written.data(), static_cast<int>(written.size())),
            static_cast<int>(written.size()));
  EXPECT_EQ(describe(*again.h->sps), describe(changed));
}

// Scaling lists, which libx264 never puts in an SPS: a default-marked list, explicit lists
// and lists that end early read back to the same values.
TEST(h264_sps, scaling_lists_round_trip) {
  h264_t h;
  h.h->nal->nal_ref_idc = 3;
  h.h->nal->nal_unit_type = 7;
  sps_t* s = h.h->sps;
  s->profile_idc = 100;
  s->level_idc = 31;
  s->chroma_format_idc = 1;
  s->seq_scaling_matrix_present_flag = 1;
  s->seq_scaling_list_present_flag[0] = 1;
  s->UseDefaultScalingMatrix4x4Flag[0] = 1;
  s->seq_scaling_list_present_flag[1] = 1;
  for (int j = 0; j < 16; ++j) {
    s->ScalingList4x4[1][j] = 6 + j * 3; // rising, deltas of 3
  }
  s->seq_scaling_list_present_flag[6] = 1;
  for (int j = 0; j < 64; ++j) {
    s->ScalingList8x8[0][j] = j < 10 ? 200 - j * 20 : 20; // wrapping deltas, then a flat tail
  }
  s->pic_width_in_mbs_minus1 = 79;
  s->pic_height_in_map_units_minus1 = 44;
  s->frame_mbs_only_flag = 1;
  s->direct_8x8_inference_flag = 1;
  const sps_t before = *s;

  auto written = write_back(h.h);
  ASSERT_FALSE(written.empty());
  h264_t back;
  ASSERT_EQ(read_nal_unit(back.h, written.data(), static_cast<int>(written.size())),
            static_cast<int>(written.size()));
  const sps_t* r = back.h->sps;
  EXPECT_EQ(r->UseDefaultScalingMatrix4x4Flag[0], 1);
  EXPECT_EQ(r->UseDefaultScalingMatrix4x4Flag[1], 0);
  EXPECT_EQ(std::vector<int>(r->ScalingList4x4[1], r->ScalingList4x4[1] + 16),
            std::vector<int>(before.ScalingList4x4[1], before.ScalingList4x4[1] + 16));
  EXPECT_EQ(std::vector<int>(r->ScalingList8x8[0], r->ScalingList8x8[0] + 64),
            std::vector<int>(before.ScalingList8x8[0], before.ScalingList8x8[0] + 64));
  EXPECT_EQ(r->seq_scaling_list_present_flag[2], 0);
  EXPECT_EQ(r->pic_width_in_mbs_minus1, 79);
  EXPECT_EQ(describe(*r), describe(before));

  // The list reader on hand-made bits: +8 then -16 (next scale 0): sixteen entries of 16.
  uint8_t bits[4] = {};
  bs_t w;
  bs_init(&w, bits, sizeof bits);
  bs_write_se(&w, 8);
  bs_write_se(&w, -16);
  bs_t rd;
  bs_init(&rd, bits, sizeof bits);
  int list[16];
  int useDefault = -1;
  read_scaling_list(&rd, list, 16, &useDefault);
  EXPECT_EQ(useDefault, 0);
  EXPECT_EQ(std::vector<int>(list, list + 16), std::vector<int>(16, 16));
}

TEST(h264_sps, find_nal_unit_cases) {
  bytes_t two{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 1, 0x68, 0xce};
  int start = -1;
  int end = -1;
  EXPECT_EQ(find_nal_unit(two.data(), static_cast<int>(two.size()), &start, &end), 4);
  EXPECT_EQ(start, 4);
  EXPECT_EQ(end, 8);
  bytes_t four_after{0, 0, 1, 0x67, 0x11, 0, 0, 0, 1, 0x68};
  EXPECT_EQ(find_nal_unit(four_after.data(), 10, &start, &end), 2);
  EXPECT_EQ(end, 5);
  bytes_t last{0, 0, 1, 0x67, 0x11, 0x22};
  EXPECT_EQ(find_nal_unit(last.data(), 6, &start, &end), 3);
  EXPECT_EQ(end, 6);
  for (const bytes_t& none : {bytes_t{0, 0}, bytes_t{1, 2, 3, 4}, bytes_t{0, 0, 1}}) {
    start = end = -1;
    EXPECT_EQ(find_nal_unit(const_cast<uint8_t*>(none.data()), static_cast<int>(none.size()),
                            &start, &end),
              0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
  }
}

TEST(h264_sps, emulation_prevention_both_ways) {
  struct row_t {
    bytes_t nal;
    bytes_t rbsp; // empty: refused
  };
  const row_t rows[] = {
      {{0x67, 0x00, 0x00, 0x03, 0x02, 0x11}, {0x67, 0x00, 0x00, 0x02, 0x11}},
      {{0x67, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01}, {0x67, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {{0x67, 0x11, 0x00, 0x00, 0x03}, {0x67, 0x11, 0x00, 0x00}}, // a 03 ending the unit goes
      {{0x67, 0x00, 0x00, 0x01}, {}},                             // a start code inside
      {{0x67, 0x00, 0x00, 0x00}, {}},
      {{0x67, 0x00, 0x00, 0x03, 0x04}, {}}, // 03 not followed by 00..03
  };
  for (const auto& row : rows) {
    bytes_t out(32);
    int nalSize = static_cast<int>(row.nal.size());
    int rbspSize = static_cast<int>(out.size());
    const int n = nal_to_rbsp(row.nal.data(), &nalSize, out.data(), &rbspSize);
    if (row.rbsp.empty()) {
      EXPECT_EQ(n, -1);
      continue;
    }
    ASSERT_EQ(n, static_cast<int>(row.rbsp.size()));
    EXPECT_EQ(bytes_t(out.begin(), out.begin() + n), row.rbsp);
    EXPECT_EQ(nalSize, static_cast<int>(row.nal.size()));
  }
  // Escaping: every two zeros before 00..03 get a 03; one leading 00 in front.
  const bytes_t rbsp{0x67, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04};
  bytes_t nal(32);
  int rbspSize = static_cast<int>(rbsp.size());
  int nalSize = static_cast<int>(nal.size());
  const int n = rbsp_to_nal(rbsp.data(), &rbspSize, nal.data(), &nalSize);
  const bytes_t want{0x00, 0x67, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x03,
                     0x00, 0x00, 0x03, 0x00, 0x04};
  ASSERT_EQ(n, static_cast<int>(want.size()));
  EXPECT_EQ(bytes_t(nal.begin(), nal.begin() + n), want);
  EXPECT_EQ(nalSize, n);
  // No room: refused, in both directions.
  nalSize = 5;
  EXPECT_EQ(rbsp_to_nal(rbsp.data(), &rbspSize, nal.data(), &nalSize), -1);
  int small = 2;
  int whole = static_cast<int>(rbsp.size());
  EXPECT_EQ(nal_to_rbsp(rbsp.data(), &whole, nal.data(), &small), -1);
}

// An SPS whose level makes the bytes 00 00 02 is written escaped and reads back.
TEST(h264_sps, written_sps_is_escaped) {
  h264_t h;
  h.h->nal->nal_ref_idc = 3;
  h.h->nal->nal_unit_type = 7;
  h.h->sps->profile_idc = 0;
  h.h->sps->level_idc = 2;
  h.h->sps->chroma_format_idc = 1;
  h.h->sps->frame_mbs_only_flag = 1;
  bytes_t out(64);
  const int n = write_nal_unit(h.h, out.data(), static_cast<int>(out.size()));
  ASSERT_GT(n, 6);
  EXPECT_EQ(bytes_t(out.begin(), out.begin() + 6), (bytes_t{0x00, 0x67, 0x00, 0x00, 0x03, 0x02}));
  h264_t back;
  ASSERT_EQ(read_nal_unit(back.h, out.data() + 1, n - 1), n - 1);
  EXPECT_EQ(back.h->sps->level_idc, 2);
  EXPECT_EQ(describe(*back.h->sps), describe(*h.h->sps));
  EXPECT_EQ(write_nal_unit(h.h, out.data(), 4), -1) << "too small an output";
}

TEST(h264_sps, refused_units) {
  temp_dir_t dir;
  const auto file = dir.path / "stream.h264";
  ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc -frames:v 1 "
                "-s 640x480 -pix_fmt yuv420p -c:v libx264 -y " +
                file.string() + " 2>&1"),
            "");
  const auto sps = first_sps(read_file(file));
  ASSERT_GT(sps.size(), 8u);
  h264_t h;
  // Cut before its last syntax element.
  for (std::size_t cut = 2; cut <= sps.size() - 2; cut += 3) {
    bytes_t shorter(sps.begin(), sps.begin() + static_cast<long>(cut));
    EXPECT_EQ(read_nal_unit(h.h, shorter.data(), static_cast<int>(shorter.size())), -1) << cut;
  }
  // A PPS is not read, nor written.
  bytes_t pps{0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
  EXPECT_EQ(read_nal_unit(h.h, pps.data(), static_cast<int>(pps.size())), -1);
  h.h->nal->nal_unit_type = 8;
  bytes_t out(64);
  EXPECT_EQ(write_nal_unit(h.h, out.data(), static_cast<int>(out.size())), -1);
  // An Exp-Golomb code of more than 31 leading zeros runs off the unit.
  bytes_t zeros{0x67, 0x64, 0x00, 0x1F, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00};
  EXPECT_EQ(read_nal_unit(h.h, zeros.data(), static_cast<int>(zeros.size())), -1);
  EXPECT_EQ(read_nal_unit(h.h, nullptr, 4), -1);
}
