// OBU walking, the size-field form, sequence headers and the av1C record, the latter
// checked against the record ffmpeg writes into MP4.
#include <gtest/gtest.h>

#include <algorithm>

#include "clip_support.h"
#include "kp_decode/av1.h"
#include "kp_decode/probe.h"

namespace {

using namespace kp_decode::av1;
using namespace kp_decode::testing;

enum class Expect { Unchanged, Rewritten, Malformed };

struct SanitizeCase {
  const char* name;
  Bytes input;
  Expect expect;
  Bytes output; // when rewritten
};

// Temporal delimiter (type 2) and a frame OBU (type 6), both with size fields.
const Bytes kTd{0x12, 0x00};
const Bytes kFrame{0x32, 0x03, 0xAA, 0xBB, 0xCC};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

const SanitizeCase kSanitizeCases[] = {
    {"sized_units_unchanged", cat({kTd, kFrame}), Expect::Unchanged, {}},
    {"padding_removed", cat({kTd, Bytes{0x7A, 0x02, 0x00, 0x00}, kFrame}), Expect::Rewritten,
     cat({kTd, kFrame})},
    {"last_frame_gains_size_field", cat({kTd, Bytes{0x30, 0xAA, 0xBB, 0xCC}}), Expect::Rewritten,
     cat({kTd, kFrame})},
    {"extension_byte_kept", cat({kTd, Bytes{0x34, 0x10, 0xAA}}), Expect::Rewritten,
     cat({kTd, Bytes{0x36, 0x10, 0x01, 0xAA}})},
    {"trailing_zeros_dropped", cat({kTd, kFrame, Bytes{0, 0, 0}}), Expect::Rewritten,
     cat({kTd, kFrame})},
    {"forbidden_bit", cat({kTd, Bytes{0xB2, 0x00}}), Expect::Malformed, {}},
    {"size_beyond_32_bits",
     cat({kTd, Bytes{0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}),
     Expect::Malformed,
     {}},
    {"nine_byte_size",
     Bytes{0x32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
     Expect::Malformed,
     {}},
    {"truncated_payload", Bytes{0x32, 0x05, 0xAA}, Expect::Malformed, {}},
    {"empty", {}, Expect::Unchanged, {}},
};

class Sanitize : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, BringsUnitsIntoSizedForm) {
  const auto& c = GetParam();
  const Sanitized result = sanitize_temporal_unit(c.input);
  switch (c.expect) {
  case Expect::Unchanged: {
    auto* same = std::get_if<std::span<const std::uint8_t>>(&result);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->data(), c.input.data());
    break;
  }
  case Expect::Rewritten: {
    auto* copy = std::get_if<Bytes>(&result);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*copy, c.output);
    break;
  }
  case Expect::Malformed:
    EXPECT_TRUE(std::holds_alternative<Malformed>(result));
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Units, Sanitize, ::testing::ValuesIn(kSanitizeCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(ParseObu, ZerosAfterTheLastObuReadAsOneSizelessObu) {
  const Bytes zeros{0, 0, 0, 0};
  auto parsed = parse_obu(zeros);
  ASSERT_TRUE(std::holds_alternative<Obu>(parsed));
  EXPECT_EQ(std::get<Obu>(parsed).obu_type, 0);
  EXPECT_EQ(std::get<Obu>(parsed).payload.size(), 3u);
  EXPECT_EQ(std::get<Obu>(parsed).consumed, 4u);
  EXPECT_EQ(std::get<ObuError>(parse_obu({})), ObuError::Truncated);
}

// The first sequence header OBU of a stream.
Obu first_sequence_header(const Bytes& stream) {
  for (std::size_t pos = 0; pos < stream.size();) {
    auto parsed = parse_obu(std::span{stream}.subspan(pos));
    if (!std::holds_alternative<Obu>(parsed)) {
      break;
    }
    const Obu obu = std::get<Obu>(parsed);
    if (obu.obu_type == 1) {
      return obu;
    }
    pos += obu.consumed;
  }
  ADD_FAILURE() << "no sequence header";
  return {};
}

TEST(SequenceHeader, CutsBeforeTheLastFieldFailToParse) {
  const auto sample = kp_decode::probe::sample_for({false, true, kp_types::media::VideoCodec::Av1});
  const Bytes stream(sample.begin(), sample.end());
  const Obu obu = first_sequence_header(stream);
  const auto header = parse_sequence_header(obu.payload);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->max_frame_width, 1280u);
  EXPECT_EQ(header->max_frame_height, 720u);
  EXPECT_TRUE(header->high_bitdepth);
  EXPECT_TRUE(header->subsampling_x);
  EXPECT_TRUE(header->subsampling_y);
  // The payload ends with film_grain_params_present and the trailing bits; any cut that
  // takes a whole byte away loses at least one field.
  for (std::size_t length = 0; length + 1 < obu.payload.size(); ++length) {
    EXPECT_FALSE(parse_sequence_header(obu.payload.first(length)).has_value()) << length;
  }
}

// The av1C box's payload in an MP4 file.
Bytes mp4_av1c(const Bytes& file) {
  const Bytes tag{'a', 'v', '1', 'C'};
  const auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
  if (at == file.end() || at - file.begin() < 4) {
    return {};
  }
  const auto box = at - 4;
  const std::size_t size = (std::size_t{box[0]} << 24) | (std::size_t{box[1]} << 16) |
                           (std::size_t{box[2]} << 8) | box[3];
  if (size < 8 || static_cast<std::size_t>(file.end() - box) < size) {
    return {};
  }
  return Bytes(at + 4, box + static_cast<std::ptrdiff_t>(size));
}

TEST(Av1C, EqualsTheRecordFfmpegWritesIntoMp4) {
  TempDir dir;
  struct Source {
    const char* encode;
  };
  const Source sources[] = {
      {"-pix_fmt yuv420p -c:v libaom-av1 -cpu-used 8 -color_primaries bt709 -color_trc bt709 "
       "-colorspace bt709"},
      {"-pix_fmt yuv444p10le -c:v libaom-av1 -cpu-used 8"},
      {"-pix_fmt yuv420p10le -c:v libsvtav1 -preset 12"},
  };
  for (const auto& source : sources) {
    const auto obu_file = dir.path("clip.obu");
    const auto mp4_file = dir.path("clip.mp4");
    ASSERT_EQ(run(std::string{"ffmpeg -v error -y -f lavfi -i testsrc2=size=208x120:rate=30 "
                              "-frames:v 1 "} +
                  source.encode + " -f obu " + obu_file.string()),
              0);
    ASSERT_EQ(run("ffmpeg -v error -y -i " + obu_file.string() + " -c copy " + mp4_file.string()),
              0);
    const Bytes stream = read_file(obu_file);
    const Obu obu = first_sequence_header(stream);
    const auto header = parse_sequence_header(obu.payload);
    ASSERT_TRUE(header.has_value()) << source.encode;
    EXPECT_EQ(build_av1c(*header, obu.whole), mp4_av1c(read_file(mp4_file))) << source.encode;
  }
}

} // namespace
