#include <gtest/gtest.h>

#include <map>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mp4_media.h"
#include "rewind/rewind_mp4_h264.h"

namespace {

using rewind_test::bytes_t;

// Writes an RBSP bit by bit, for hand-made parameter sets.
class bit_writer_t {
public:
  void bit(unsigned value) {
    if (count_ % 8 == 0) {
      bytes_.push_back(0);
    }
    if (value != 0) {
      bytes_.back() |= static_cast<std::uint8_t>(0x80U >> (count_ % 8));
    }
    ++count_;
  }
  void ue(std::uint32_t value) {
    const std::uint64_t code = std::uint64_t{value} + 1;
    int length = 0;
    while ((code >> length) > 1) {
      ++length;
    }
    for (int i = 0; i < length; ++i) {
      bit(0);
    }
    for (int i = length; i >= 0; --i) {
      bit(static_cast<unsigned>((code >> i) & 1));
    }
  }
  std::size_t bit_count() const { return count_; }
  bytes_t finish() {
    bit(1);  // rbsp_stop_one_bit
    return bytes_;
  }

private:
  bytes_t bytes_;
  std::size_t count_ = 0;
};

struct hand_sps_t {
  std::uint8_t profile = 100;
  std::uint32_t width_mbs = 120;
  std::uint32_t height_units = 68;
  std::uint32_t chroma = 1;
  bool frame_mbs_only = true;
  std::uint32_t crop[4] = {0, 0, 0, 0};
};

// The SPS as bytes, and how many bytes the syntax up to its last read field needs.
std::pair<bytes_t, std::size_t> make_sps(const hand_sps_t& sps) {
  bit_writer_t bits;
  bits.ue(0);  // seq_parameter_set_id
  if (sps.profile == 100 || sps.profile == 244) {
    bits.ue(sps.chroma);
    if (sps.chroma == 3) {
      bits.bit(0);
    }
    bits.ue(0);
    bits.ue(0);
    bits.bit(0);
    bits.bit(0);
  }
  bits.ue(0);  // log2_max_frame_num_minus4
  bits.ue(0);  // pic_order_cnt_type
  bits.ue(2);  // log2_max_pic_order_cnt_lsb_minus4
  bits.ue(1);  // max_num_ref_frames
  bits.bit(0);
  bits.ue(sps.width_mbs - 1);
  bits.ue(sps.height_units - 1);
  bits.bit(sps.frame_mbs_only ? 1 : 0);
  if (!sps.frame_mbs_only) {
    bits.bit(0);
  }
  bits.bit(1);  // direct_8x8_inference_flag
  const bool cropping = sps.crop[0] + sps.crop[1] + sps.crop[2] + sps.crop[3] > 0;
  bits.bit(cropping ? 1 : 0);
  if (cropping) {
    for (const auto c : sps.crop) {
      bits.ue(c);
    }
  }
  const std::size_t needed = 4 + (bits.bit_count() + 7) / 8;
  bits.bit(0);  // vui_parameters_present_flag
  bytes_t nal = {0x67, sps.profile, 0x00, 0x28};
  const auto rbsp = bits.finish();
  nal.insert(nal.end(), rbsp.begin(), rbsp.end());
  return {nal, needed};
}

struct sps_case_t {
  const char* name;
  hand_sps_t sps;
  std::uint32_t width;
  std::uint32_t height;
  std::int32_t chroma;
};

TEST(RewindSps, HandMadeSetsGiveTheirCroppedSizes) {
  const std::vector<sps_case_t> cases = {
      {"high 1920x1088 cropped at the bottom", {100, 120, 68, 1, true, {0, 0, 0, 4}}, 1920, 1080, 1},
      {"main profile defaults", {77, 80, 45, 1, true, {0, 0, 0, 0}}, 1280, 720, 1},
      {"4:4:4 crops in single pixels", {244, 41, 23, 3, true, {0, 15, 0, 7}}, 641, 361, 3},
      {"monochrome crops in single pixels", {100, 2, 2, 0, true, {1, 2, 3, 4}}, 29, 25, 0},
      {"fields double the height", {77, 45, 18, 1, false, {0, 0, 0, 0}}, 720, 576, 1},
      {"fields crop in four lines", {77, 120, 34, 1, false, {0, 0, 0, 2}}, 1920, 1080, 1},
  };
  for (const auto& c : cases) {
    const auto [nal, needed] = make_sps(c.sps);
    const auto info = rewind_mp4::parse_sps(nal);
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(info->width, c.width) << c.name;
    EXPECT_EQ(info->height, c.height) << c.name;
    EXPECT_EQ(info->chroma_format_idc, c.chroma) << c.name;
    EXPECT_EQ(info->luma_bit_depth, 8) << c.name;
    EXPECT_EQ(info->chroma_bit_depth, 8) << c.name;
    EXPECT_EQ(info->profile_idc, c.sps.profile) << c.name;
    EXPECT_EQ(info->level_idc, 0x28) << c.name;
  }
}

// Inserts the emulation prevention byte wherever two zero bytes meet a byte of 3 or less.
bytes_t escape(const bytes_t& nal) {
  bytes_t out(nal.begin(), nal.begin() + 4);
  int zeros = 0;
  for (std::size_t i = 4; i < nal.size(); ++i) {
    if (zeros >= 2 && nal[i] <= 3) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(nal[i]);
    zeros = nal[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

TEST(RewindSps, EmulationPreventionBytesAreDropped) {
  // Huge pictures code long runs of zero bits (2^k - 1 codes as k zeros, a one, k zeros), which
  // the stream must escape; from 29 zeros in a row on an escape is certain.
  int escaped = 0;
  for (std::uint32_t width_mbs : {1U << 16, 1U << 20, (1U << 20) + 1}) {
    for (std::uint32_t height_units : {1U << 10, 1U << 12, 68U}) {
      const auto [raw, needed] = make_sps({77, width_mbs, height_units, 1, true, {0, 0, 0, 0}});
      const auto nal = escape(raw);
      if (nal == raw) {
        continue;
      }
      ++escaped;
      const auto info = rewind_mp4::parse_sps(nal);
      ASSERT_TRUE(info.has_value()) << width_mbs << "x" << height_units;
      EXPECT_EQ(info->width, width_mbs * 16) << width_mbs << "x" << height_units;
      EXPECT_EQ(info->height, height_units * 16) << width_mbs << "x" << height_units;
    }
  }
  EXPECT_GT(escaped, 0) << "no case needed escaping";
}

TEST(RewindSps, BrokenSetsGiveNoValue) {
  const auto [good, needed] = make_sps({100, 120, 68, 1, true, {0, 0, 0, 4}});
  for (std::size_t size = 0; size < needed; ++size) {
    EXPECT_FALSE(rewind_mp4::parse_sps({good.data(), size}).has_value()) << "cut to " << size;
  }
  EXPECT_TRUE(rewind_mp4::parse_sps({good.data(), needed}).has_value());

  struct broken_t {
    const char* name;
    bytes_t nal;
  };
  auto not_sps = good;
  not_sps[0] = 0x68;
  const std::vector<broken_t> cases = {
      {"32 leading zero bits", {0x67, 0x4D, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF}},
      {"40 leading zero bits", {0x67, 0x4D, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {"not an SPS", not_sps},
      {"cropped to nothing", make_sps({77, 1, 1, 1, true, {0, 0, 0, 8}}).first},
      {"chroma format 4", make_sps({100, 10, 10, 4, true, {0, 0, 0, 0}}).first},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(rewind_mp4::parse_sps(c.nal).has_value()) << c.name;
  }
}

TEST(RewindSps, CodecTextIsLowerCaseHex) {
  rewind_mp4::sps_info_t info;
  info.profile_idc = 100;
  info.compatibility = 0;
  info.level_idc = 40;
  EXPECT_EQ(rewind_mp4::avc_codec_string(info), "avc1.640028");
  info.profile_idc = 66;
  info.compatibility = 0xC0;
  info.level_idc = 31;
  EXPECT_EQ(rewind_mp4::avc_codec_string(info), "avc1.42c01f");
}

TEST(RewindAnnexB, SplitsPicksAndPrefixes) {
  const bytes_t unit = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x67, 0x64,
                        0x00, 0x28, 0xAC, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0x80, 0x00, 0x00,
                        0x01, 0x65, 0x88, 0x84, 0x21, 0x00, 0x00};
  const auto units = rewind_mp4::split_annexb(unit);
  ASSERT_EQ(units.size(), 4U);
  EXPECT_EQ(bytes_t(units[0].begin(), units[0].end()), (bytes_t{0x09, 0xF0}));
  EXPECT_EQ(bytes_t(units[1].begin(), units[1].end()), (bytes_t{0x67, 0x64, 0x00, 0x28, 0xAC}));
  EXPECT_EQ(bytes_t(units[3].begin(), units[3].end()), (bytes_t{0x65, 0x88, 0x84, 0x21}));

  const auto sets = rewind_mp4::parameter_sets(unit);
  EXPECT_EQ(sets.sps, (bytes_t{0x67, 0x64, 0x00, 0x28, 0xAC}));
  EXPECT_EQ(sets.pps, (bytes_t{0x68, 0xEE, 0x3C, 0x80}));

  bytes_t out = {0xAA};
  EXPECT_EQ(rewind_mp4::append_avcc(unit, out), 8U);
  EXPECT_EQ(out, (bytes_t{0xAA, 0x00, 0x00, 0x00, 0x04, 0x65, 0x88, 0x84, 0x21}));
}

TEST(RewindAnnexB, EdgesOfTheScan) {
  struct split_case_t {
    const char* name;
    bytes_t data;
    std::vector<bytes_t> units;
  };
  const std::vector<split_case_t> cases = {
      {"too short", {0x00, 0x01}, {}},
      {"bytes before the first start code belong to nothing",
       {0x12, 0x34, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x00},
       {{0x41, 0x9A}}},
      {"start code too near the end", {0x00, 0x00, 0x01, 0x41, 0x9A, 0x00, 0x00, 0x01, 0x41}, {{0x41, 0x9A}}},
      {"empty units are dropped", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x80}, {{0x06, 0x05, 0x80}}},
      {"no start code", {0x41, 0x9A, 0x22, 0x33}, {}},
  };
  for (const auto& c : cases) {
    const auto units = rewind_mp4::split_annexb(c.data);
    std::vector<bytes_t> got;
    for (const auto u : units) {
      got.emplace_back(u.begin(), u.end());
    }
    EXPECT_EQ(got, c.units) << c.name;
  }
  bytes_t out;
  EXPECT_EQ(rewind_mp4::append_avcc(bytes_t{0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x67,
                                            0x42, 0x00, 0x1F},
                                    out),
            0U);
  EXPECT_TRUE(out.empty());
}

// The scan as plainly written, position by position, for the fast one to be checked against.
std::vector<bytes_t> split_by_position(const bytes_t& data) {
  std::vector<bytes_t> units;
  if (data.size() < 3) {
    return units;
  }
  std::size_t unit_start = 0;
  bool in_unit = false;
  auto close = [&](std::size_t end) {
    while (end > unit_start && data[end - 1] == 0) {
      --end;
    }
    if (end > unit_start) {
      units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(unit_start),
                         data.begin() + static_cast<std::ptrdiff_t>(end));
    }
  };
  for (std::size_t i = 0; i + 3 <= data.size();) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const std::size_t code = i > 0 && data[i - 1] == 0 ? i - 1 : i;
      if (in_unit) {
        close(std::max(code, unit_start));
      }
      if (data.size() - (i + 3) <= 2) {
        return units;
      }
      unit_start = i + 3;
      in_unit = true;
      i = unit_start;
    } else {
      ++i;
    }
  }
  if (in_unit) {
    close(data.size());
  }
  return units;
}

TEST(RewindAnnexB, FastScanMatchesThePlainOne) {
  std::mt19937 random(86);
  const std::uint8_t alphabet[] = {0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x09, 0x41, 0x65, 0x67};
  for (int round = 0; round < 20000; ++round) {
    bytes_t data(random() % 40);
    for (auto& b : data) {
      b = alphabet[random() % sizeof(alphabet)];
    }
    std::vector<bytes_t> fast;
    for (const auto unit : rewind_mp4::split_annexb(data)) {
      fast.emplace_back(unit.begin(), unit.end());
    }
    ASSERT_EQ(fast, split_by_position(data)) << "round " << round;
  }
}

// profile_idc of the names ffprobe gives.
int profile_number(const std::string& name) {
  static const std::map<std::string, int> numbers = {
      {"Constrained Baseline", 66}, {"Baseline", 66},    {"Main", 77},
      {"High", 100},                {"High 10", 110},    {"High 4:2:2", 122},
      {"High 4:4:4 Predictive", 244}};
  const auto found = numbers.find(name);
  return found == numbers.end() ? -1 : found->second;
}

TEST(RewindSps, AgreesWithTheProbeOverEncodedStreams) {
  struct encoded_case_t {
    const char* size;
    const char* args;
  };
  const std::vector<encoded_case_t> cases = {
      {"1920x1080", "-preset veryfast -profile:v high -pix_fmt yuv420p"},
      {"1366x768", "-preset veryfast -profile:v main -pix_fmt yuv420p"},
      {"854x480", "-preset veryfast -profile:v baseline -pix_fmt yuv420p"},
      {"642x362", "-preset veryfast -profile:v high -pix_fmt yuv420p"},
      {"1280x720", "-preset veryfast -profile:v main -pix_fmt yuv420p"},
      {"176x144", "-preset veryfast -profile:v baseline -pix_fmt yuv420p"},
      {"2560x1440", "-preset ultrafast -pix_fmt yuv420p"},
      {"641x361", "-preset veryfast -profile:v high444 -pix_fmt yuv444p"},
      {"854x480", "-preset veryfast -profile:v high444 -pix_fmt yuv444p"},
      {"322x242", "-preset veryfast -profile:v high422 -pix_fmt yuv422p"},
      {"1366x768", "-preset veryfast -profile:v high10 -pix_fmt yuv420p10le"},
      {"720x576", "-preset veryfast -profile:v main -pix_fmt yuv420p -flags +ildct+ilme"},
      {"1920x1080", "-preset veryfast -profile:v high -pix_fmt yuv420p -flags +ildct+ilme"},
  };
  const std::string folder = rewind_test::temp_dir();
  for (const auto& c : cases) {
    const std::string label = std::string(c.size) + " " + c.args;
    const auto stream = rewind_test::make_h264(c.size, 1, 30, c.args);
    ASSERT_FALSE(stream.access_units.empty()) << label;
    const auto sets = rewind_mp4::parameter_sets(stream.access_units.front());
    ASSERT_FALSE(sets.sps.empty()) << label;
    const auto info = rewind_mp4::parse_sps(sets.sps);
    ASSERT_TRUE(info.has_value()) << label;

    bytes_t raw;
    for (const auto& unit : stream.access_units) {
      raw.insert(raw.end(), unit.begin(), unit.end());
    }
    const std::string path = folder + "/probe.h264";
    rewind_test::write_file(path, raw);
    std::string text;
    ASSERT_EQ(rewind_test::run("ffprobe -v error -show_entries "
                               "stream=width,height,profile,level -of json " + path,
                               &text),
              0)
        << label;
    const auto probe = nlohmann::json::parse(text).at("streams").at(0);
    EXPECT_EQ(info->width, probe.at("width").get<std::uint32_t>()) << label;
    EXPECT_EQ(info->height, probe.at("height").get<std::uint32_t>()) << label;
    EXPECT_EQ(info->profile_idc, profile_number(probe.at("profile").get<std::string>())) << label;
    EXPECT_EQ(info->level_idc, probe.at("level").get<int>()) << label;
  }
}

}  // namespace
