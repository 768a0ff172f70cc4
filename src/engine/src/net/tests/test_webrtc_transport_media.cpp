// The viewer fallback's media messages, the Annex B conversion for browser decoders and the
// codec strings, over hand-made parameter sets that show each edge.
#include "net/webrtc_transport_media.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace wt = webrtc_transport;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) {
    out += static_cast<char>(v);
  }
  return out;
}

// Writes fields most significant bit first, as the AV1 sequence header is laid out.
struct bit_writer_t {
  std::string out;
  int used = 8;
  bit_writer_t& put(std::uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        out += '\0';
        used = 0;
      }
      if ((value >> i) & 1U) {
        out.back() = static_cast<char>(out.back() | (0x80 >> used));
      }
      ++used;
    }
    return *this;
  }
};

struct av1_seq_t {
  int profile = 0;
  int level = 8;
  int tier = 0;
  bool high_bitdepth = false;
  bool twelve_bit = false;
  bool reduced = false;
  bool timing = false;  // timing and decoder model info, with a uvlc
  int extra_points = 0; // operating points after the first
};

// A sequence header OBU (with its size field) as an encoder writes one.
std::string av1_sequence_header(const av1_seq_t& s) {
  bit_writer_t w;
  w.put(s.profile, 3).put(0, 1).put(s.reduced, 1);
  if (s.reduced) {
    w.put(s.level, 5);
  } else {
    w.put(s.timing, 1);
    if (s.timing) {
      w.put(1, 32).put(60, 32).put(1, 1).put(0b00101, 5); // uvlc 4
      w.put(1, 1).put(9, 5).put(1, 32).put(20, 5).put(20, 5);
    }
    w.put(s.timing, 1); // initial_display_delay_present_flag
    w.put(s.extra_points, 5);
    for (int i = 0; i <= s.extra_points; ++i) {
      const int level = i == 0 ? s.level : 31 - i;
      w.put(i == 0 ? 0 : 0x101, 12).put(level, 5);
      if (level > 7) {
        w.put(i == 0 ? s.tier : 1, 1);
      }
      if (s.timing) {
        w.put(1, 1).put(0x155, 10).put(0x2aa, 10).put(0, 1); // the decoder model of the point
        w.put(1, 1).put(3, 4);
      }
    }
  }
  w.put(10, 4).put(10, 4).put(1919, 11).put(1079, 11);
  if (!s.reduced) {
    w.put(0, 1); // frame ids
  }
  w.put(0, 1).put(1, 1).put(1, 1);
  if (!s.reduced) {
    w.put(0, 1).put(0, 1).put(1, 1).put(0, 1).put(1, 1); // order hint on
    w.put(1, 1).put(1, 1);
    w.put(0, 1).put(1, 1); // screen content forced on
    w.put(0, 1).put(0, 1); // integer mv forced off
    w.put(6, 3);
  }
  w.put(0, 1).put(1, 1).put(1, 1);
  w.put(s.high_bitdepth, 1);
  if (s.profile == 2 && s.high_bitdepth) {
    w.put(s.twelve_bit, 1);
  }
  w.put(0, 1).put(1, 1).put(0, 8); // the rest of color_config, not read
  std::string obu = bytes({0x0A, static_cast<int>(w.out.size())});
  return obu + w.out;
}

const std::string temporal_delimiter = bytes({0x12, 0x00});
const std::string frame_obu = bytes({0x32, 0x03, 0x10, 0x20, 0x30});

TEST(media_messages, header_sizes_and_flags) {
  const struct {
    bool key;
    std::optional<std::uint32_t> seq;
    std::size_t header;
    int flags;
  } cases[] = {
      {false, std::nullopt, 10, 0},
      {true, std::nullopt, 10, 1},
      {false, 0x01020304u, 14, 2},
      {true, 0xFFFFFFFFu, 14, 3},
  };
  for (const auto& c : cases) {
    const auto message =
        wt::media_message(wt::message_e::video_frame, 0x0102030405060708ull, c.key, "frame", c.seq);
    ASSERT_EQ(message.size(), c.header + 5) << c.header << " " << c.flags;
    EXPECT_EQ(message[0], 1);
    EXPECT_EQ(message[1], c.flags);
    EXPECT_EQ(message.substr(2, 8), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    if (c.seq) {
      const auto v = *c.seq;
      EXPECT_EQ(message.substr(10, 4), bytes({static_cast<int>(v >> 24), static_cast<int>(v >> 16),
                                              static_cast<int>(v >> 8), static_cast<int>(v)}));
    }
    EXPECT_EQ(message.substr(c.header), "frame");
  }
  EXPECT_EQ(wt::media_message(wt::message_e::rewind_message, 0, false, ""),
            std::string(1, 4) + std::string(9, '\0'));
}

TEST(media_messages, video_configuration_payload) {
  EXPECT_EQ(wt::video_config_payload("avc1.64001f", bytes({1, 2})),
            bytes({0, 11}) + "avc1.64001f" + bytes({1, 2}));
  EXPECT_EQ(wt::video_config_payload("", ""), bytes({0, 0}));
}

TEST(annexb, splitting_with_three_and_four_byte_start_codes) {
  const struct {
    const char* name;
    std::string stream;
    std::vector<std::string> units;
  } cases[] = {
      {"four, four, three",
       bytes({0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0x88, 0}),
       {bytes({0x67, 0x64}), bytes({0x68, 0xEE}), bytes({0x65, 0x88, 0})}},
      {"garbage before the first", bytes({9, 9, 0, 0, 1, 0x41, 0x9A}), {bytes({0x41, 0x9A})}},
      {"no start code", bytes({0, 0, 2, 0x41, 0x9A}), {}},
      {"two bytes", bytes({0, 0}), {}},
      {"short tail is not searched",
       bytes({0, 0, 1, 0x41, 0x9A, 0, 0, 1}),
       {bytes({0x41, 0x9A, 0, 0, 1})}},
      {"empty unit between codes",
       bytes({0, 0, 1, 0, 0, 1, 0x41, 0x9A}),
       {"", bytes({0x41, 0x9A})}},
  };
  for (const auto& c : cases) {
    const auto units = wt::split_nal_units(c.stream);
    ASSERT_EQ(units.size(), c.units.size()) << c.name;
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(std::string{units[i]}, c.units[i]) << c.name << " " << i;
    }
  }
}

TEST(annexb, access_unit_to_length_prefixed_units) {
  const auto sps = bytes({0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9});
  const auto pps = bytes({0x68, 0xEB, 0xE3, 0xCB});
  const auto idr = bytes({0x65, 0x88, 0x84, 0x00});
  const auto start4 = bytes({0, 0, 0, 1});
  const auto start3 = bytes({0, 0, 1});
  const auto unit = wt::annexb_to_avc(start4 + sps + start4 + pps + start3 + idr);
  EXPECT_EQ(unit.sps, sps);
  EXPECT_EQ(unit.pps, pps);
  EXPECT_EQ(unit.data, bytes({0, 0, 0, 4}) + idr);
  EXPECT_TRUE(unit.idr);

  // A delimiter never reaches the data; a frame without parameter sets leaves them empty.
  const auto slice = bytes({0x41, 0x9A, 0x02});
  const auto sei = bytes({0x06, 0x05, 0x01});
  const auto p = wt::annexb_to_avc(start4 + bytes({0x09, 0xF0}) + start3 + sei + start3 + slice);
  EXPECT_TRUE(p.sps.empty());
  EXPECT_TRUE(p.pps.empty());
  EXPECT_FALSE(p.idr);
  EXPECT_EQ(p.data, bytes({0, 0, 0, 3}) + sei + bytes({0, 0, 0, 3}) + slice);

  // The last of repeated parameter sets counts.
  const auto twice =
      wt::annexb_to_avc(start3 + sps + start3 + bytes({0x67, 0x42, 0xC0, 0x1E}) + start3 + idr);
  EXPECT_EQ(twice.sps, bytes({0x67, 0x42, 0xC0, 0x1E}));
}

TEST(avc, codec_string_and_description) {
  const auto sps = bytes({0x67, 0x64, 0x00, 0x1F, 0xAC});
  const auto pps = bytes({0x68, 0xEB});
  EXPECT_EQ(wt::avc_codec_string(sps), "avc1.64001f");
  EXPECT_EQ(wt::avcc_description(sps, pps),
            bytes({0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 5}) + sps + bytes({1, 0, 2}) + pps);
  EXPECT_EQ(wt::avc_codec_string(bytes({0x67, 0x42, 0xC0})), "");
  const struct {
    const char* name;
    std::string sps;
    std::string pps;
  } refused[] = {
      {"short sps", bytes({0x67, 0x64, 0x00}), pps},
      {"empty pps", sps, ""},
      {"sps too long", bytes({0x67, 0x64, 0, 0x1F}) + std::string(65532, 'x'), pps},
      {"pps too long", sps, std::string(65536, 'y')},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(wt::avcc_description(c.sps, c.pps), "") << c.name;
  }
  EXPECT_EQ(
      wt::avcc_description(bytes({0x67, 0x64, 0, 0x1F}) + std::string(65531, 'x'), pps).size(),
      11u + 65535u + 2u);
}

// An HEVC parameter set NAL unit with a profile_tier_level after `before` payload bytes.
std::string hevc_unit(int type, std::string before, const std::string& ptl) {
  return bytes({0, 0, 0, 1, type << 1, 0x01}) + before + ptl;
}

TEST(hevc, codec_strings_from_profile_tier_level) {
  const auto main_ptl = bytes({0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 93});
  const struct {
    const char* name;
    std::string access_unit;
    std::string codec;
  } cases[] = {
      {"main sps", hevc_unit(33, bytes({0x01}), main_ptl), "hev1.1.6.L93.90"},
      {"vps first",
       hevc_unit(32, bytes({0x0C, 0x01, 0xFF, 0xFF}),
                 bytes({0x22, 0x20, 0, 0, 0, 0xB0, 0, 0, 0, 0, 0, 153})) +
           hevc_unit(33, bytes({0x01}), main_ptl),
       "hev1.2.4.H153.B0"},
      {"15-byte vps falls back to the sps",
       hevc_unit(32, bytes({0x0C, 0x01, 0xFF, 0xFF}), std::string(11, '\x22')) +
           hevc_unit(33, bytes({0x01}), main_ptl),
       "hev1.1.6.L93.90"},
      {"profile space, high tier, later constraint bytes",
       hevc_unit(33, bytes({0x01}), bytes({0xE4, 0x08, 0, 0, 0, 0x11, 0, 0x0A, 0, 0, 0, 186})),
       "hev1.C4.10.H186.11.0.A"},
      {"all constraint bytes zero",
       hevc_unit(33, bytes({0x01}), bytes({0x01, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90})),
       "hev1.1.6.L90"},
      {"emulation prevention removed",
       hevc_unit(33, bytes({0x01}),
                 bytes({0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x90, 0, 0, 0, 0, 120})),
       "hev1.1.0.L120.0.90"},
      {"no parameter sets", bytes({0, 0, 1, 0x26, 0x01, 0xAF, 0x00}), ""},
      {"sps too short", hevc_unit(33, bytes({0x01}), std::string(11, '\x01')), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wt::hevc_codec_string(c.access_unit), c.codec) << c.name;
  }
}

TEST(av1, codec_strings_from_sequence_headers) {
  const struct {
    const char* name;
    std::string unit;
    std::string codec;
  } cases[] = {
      {"profile 0 level 8 main tier 8-bit",
       temporal_delimiter + av1_sequence_header({}) + frame_obu, "av01.0.08M.08"},
      {"high tier ten-bit",
       av1_sequence_header({.profile = 0, .level = 13, .tier = 1, .high_bitdepth = true}),
       "av01.0.13H.10"},
      {"profile 2 twelve-bit",
       av1_sequence_header({.profile = 2, .level = 9, .high_bitdepth = true, .twelve_bit = true}),
       "av01.2.09M.12"},
      {"profile 2 ten-bit", av1_sequence_header({.profile = 2, .level = 9, .high_bitdepth = true}),
       "av01.2.09M.10"},
      {"tier not read below level 8", av1_sequence_header({.profile = 1, .level = 5, .tier = 1}),
       "av01.1.05M.08"},
      {"reduced still picture", av1_sequence_header({.level = 4, .reduced = true}),
       "av01.0.04M.08"},
      {"timing, decoder model and three operating points",
       av1_sequence_header(
           {.level = 12, .tier = 1, .high_bitdepth = true, .timing = true, .extra_points = 2}),
       "av01.0.12H.10"},
      {"only frame obus", temporal_delimiter + frame_obu + frame_obu, ""},
      {"truncated sequence header", bytes({0x0A, 0x04}) + av1_sequence_header({}).substr(2, 4), ""},
      {"size field past the end", bytes({0x0A, 0x40, 0x00}), ""},
      {"endless size field", bytes({0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wt::av1_codec_string(c.unit), c.codec) << c.name;
  }
  // Without a size field the header runs to the end of the unit.
  auto unsized = av1_sequence_header({.level = 8});
  unsized = bytes({0x08}) + unsized.substr(2);
  EXPECT_EQ(wt::av1_codec_string(unsized), "av01.0.08M.08");
  // An extension byte is stepped over.
  const auto with_extension = bytes({0x0E, 0x00}) + av1_sequence_header({}).substr(1);
  EXPECT_EQ(wt::av1_codec_string(with_extension), "av01.0.08M.08");
}

TEST(bit_reader, fields_and_variable_length_codes) {
  const auto data = bytes({0xA5, 0xFF, 0x00});
  wt::bit_reader_t r{data};
  EXPECT_EQ(r.bits(0), 0u);
  EXPECT_EQ(r.bits(-3), 0u);
  EXPECT_EQ(r.bits(3), 5u);
  EXPECT_EQ(r.bits(13), 0x05FFu);
  EXPECT_EQ(r.bits(9), std::nullopt); // 8 left
  EXPECT_EQ(r.bits(8), 0u);
  EXPECT_EQ(r.bits(1), std::nullopt);

  const struct {
    const char* name;
    std::string data;
    std::optional<std::uint32_t> value;
  } codes[] = {
      {"one", bytes({0x80}), 0u},
      {"010", bytes({0x40}), 1u},
      {"00111", bytes({0x38}), 6u},
      {"31 zeros", bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}), 0xFFFFFFFEu},
      {"32 zeros", bytes({0, 0, 0, 0, 0x80, 0, 0, 0, 0}), std::nullopt},
      {"ends in the zeros", bytes({0, 0}), std::nullopt},
      {"ends in the value", bytes({0x01}), std::nullopt},
  };
  for (const auto& c : codes) {
    wt::bit_reader_t v{c.data};
    EXPECT_EQ(v.uvlc(), c.value) << c.name;
  }
}

} // namespace
