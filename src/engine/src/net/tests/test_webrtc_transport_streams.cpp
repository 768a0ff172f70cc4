// Codec strings of real streams: ffmpeg encodes test pictures with libx264, libx265, libaom
// and libsvtav1 at several sizes, profiles and levels, and the strings must agree with what
// ffprobe reads from the same streams in MP4 (its profile, level and pixel format, and the
// decoder configuration record the muxer wrote).
#include "net/webrtc_transport_media.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "stream_probe.h"

namespace {

namespace wt = webrtc_transport;
using stream_probe::at;
using stream_probe::run;

bool has_encoder(const std::string& name) {
  static const std::string list = run("ffmpeg -hide_banner -encoders 2>/dev/null");
  return list.find(" " + name + " ") != std::string::npos;
}

struct encoded_t {
  std::string stream;            // the elementary stream as the encoder wrote it
  stream_probe::probed_t probed; // ffprobe of the same stream in MP4
};

// Three frames of a moving test picture.
encoded_t encode(const std::string& size, const std::string& args, const std::string& format) {
  const auto stream =
      run("ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=" + size +
          ":rate=30 -frames:v 3 " + args + " -f " + format + " - 2>/dev/null");
  return {stream, stream_probe::probe(stream, format)};
}

TEST(codec_strings_of_real_streams, h264_from_libx264) {
  if (!has_encoder("libx264")) {
    GTEST_SKIP() << "ffmpeg has no libx264";
  }
  const struct {
    const char* size;
    const char* args;
    const char* profile;
    int profile_idc;
    int level;
  } cases[] = {
      {"320x240", "-c:v libx264 -profile:v baseline -level 3.0", "Constrained Baseline", 66, 30},
      {"640x360", "-c:v libx264 -profile:v main -level 3.1", "Main", 77, 31},
      {"1280x720", "-c:v libx264 -profile:v high -level 4.0", "High", 100, 40},
      {"1920x1080", "-c:v libx264 -profile:v high -level 4.2", "High", 100, 42},
      {"352x288", "-c:v libx264 -pix_fmt yuv420p10le -profile:v high10 -level 2.1", "High 10", 110,
       21},
      {"320x240", "-c:v libx264 -pix_fmt yuv444p -profile:v high444 -level 1.3",
       "High 4:4:4 Predictive", 244, 13},
  };
  for (const auto& c : cases) {
    const auto e = encode(c.size, std::string{c.args} + " -x264-params log=-1", "h264");
    const auto unit = wt::annexb_to_avc(e.stream);
    ASSERT_FALSE(unit.sps.empty()) << c.args;
    ASSERT_FALSE(unit.pps.empty()) << c.args;
    EXPECT_TRUE(unit.idr) << c.args;
    EXPECT_EQ(e.probed.fields.at("profile"), c.profile) << c.args;
    EXPECT_EQ(e.probed.fields.at("level"), std::to_string(c.level)) << c.args;
    char expected[16];
    std::snprintf(expected, sizeof expected, "avc1.%02x%02x%02x", at(e.probed.extradata, 1),
                  at(e.probed.extradata, 2), at(e.probed.extradata, 3));
    const auto codec = wt::avc_codec_string(unit.sps);
    EXPECT_EQ(codec, expected) << c.args;
    EXPECT_EQ(std::stoi(codec.substr(5, 2), nullptr, 16), c.profile_idc) << codec;
    EXPECT_EQ(std::stoi(codec.substr(9, 2), nullptr, 16), c.level) << codec;
    // The muxer's record may add the high profiles' extension; ours is the part before it.
    const auto description = wt::avcc_description(unit.sps, unit.pps);
    ASSERT_FALSE(description.empty()) << c.args;
    EXPECT_EQ(e.probed.extradata.substr(0, description.size()), description) << c.args;
  }
}

TEST(codec_strings_of_real_streams, hevc_from_libx265) {
  if (!has_encoder("libx265")) {
    GTEST_SKIP() << "ffmpeg has no libx265";
  }
  const struct {
    const char* size;
    const char* args;
    const char* profile;
    int level;
  } cases[] = {
      {"320x240", "-c:v libx265 -x265-params log-level=none:level-idc=3.0", "Main", 90},
      {"1280x720", "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none:level-idc=4.1",
       "Main 10", 123},
      {"1920x1080", "-c:v libx265 -x265-params log-level=none:level-idc=5.1:high-tier=1", "Main",
       153},
      {"640x360", "-c:v libx265 -pix_fmt yuv444p -x265-params log-level=none", "Rext", -1},
  };
  for (const auto& c : cases) {
    const auto e = encode(c.size, c.args, "hevc");
    const auto& hvcc = e.probed.extradata;
    ASSERT_GE(hvcc.size(), 13u) << c.args;
    EXPECT_EQ(e.probed.fields.at("profile"), c.profile) << c.args;
    if (c.level >= 0) {
      EXPECT_EQ(e.probed.fields.at("level"), std::to_string(c.level)) << c.args;
    }
    // The record's bytes 1..12 are the general profile_tier_level fields in the same order.
    std::uint32_t flags = 0;
    for (std::size_t i = 2; i <= 5; ++i) {
      flags = (flags << 8) | at(hvcc, i);
    }
    std::uint32_t reversed = 0;
    for (int i = 0; i < 32; ++i) {
      reversed |= ((flags >> i) & 1U) << (31 - i);
    }
    std::string text = "hev1.";
    if (at(hvcc, 1) >> 6) {
      text += " ABC"[at(hvcc, 1) >> 6];
    }
    char part[64];
    std::snprintf(part, sizeof part, "%d.%x.%c%s", at(hvcc, 1) & 0x1F, reversed,
                  (at(hvcc, 1) & 0x20) ? 'H' : 'L', e.probed.fields.at("level").c_str());
    text += part;
    int last = 0;
    for (int i = 6; i <= 11; ++i) {
      if (at(hvcc, i)) {
        last = i;
      }
    }
    for (int i = 6; last && i <= last; ++i) {
      std::snprintf(part, sizeof part, ".%X", at(hvcc, i));
      text += part;
    }
    const auto codec = wt::hevc_codec_string(e.stream);
    EXPECT_EQ(codec, text) << c.args;
    if (std::string{c.args}.find("high-tier") != std::string::npos) {
      EXPECT_NE(codec.find(".H153"), std::string::npos) << codec;
    }

    // With the VPS cut to 15 payload bytes the SPS gives the same answer.
    std::string cut_vps;
    std::string sps;
    for (const auto nal : wt::split_nal_units(e.stream)) {
      const unsigned type = (at(std::string{nal}, 0) >> 1) & 0x3F;
      if (type == 32 && cut_vps.empty()) {
        cut_vps = std::string("\0\0\0\1", 4) + std::string{nal.substr(0, 2 + 15)};
      } else if (type == 33 && sps.empty()) {
        sps = std::string("\0\0\0\1", 4) + std::string{nal};
      }
    }
    ASSERT_FALSE(cut_vps.empty()) << c.args;
    ASSERT_FALSE(sps.empty()) << c.args;
    EXPECT_EQ(wt::hevc_codec_string(cut_vps), "") << c.args;
    EXPECT_EQ(wt::hevc_codec_string(cut_vps + sps), codec) << c.args;
  }
}

TEST(codec_strings_of_real_streams, av1_from_libaom_and_libsvtav1) {
  const struct {
    const char* encoder;
    const char* size;
    const char* args;
    const char* profile;
    int depth;
  } cases[] = {
      {"libaom-av1", "320x240", "-c:v libaom-av1 -cpu-used 8", "Main", 8},
      {"libaom-av1", "1280x720", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv420p10le", "Main", 10},
      {"libaom-av1", "640x360", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv444p", "High", 8},
      {"libaom-av1", "352x288", "-c:v libaom-av1 -cpu-used 8 -pix_fmt yuv422p12le", "Professional",
       12},
      {"libsvtav1", "1920x1080", "-c:v libsvtav1 -preset 12", "Main", 8},
      {"libsvtav1", "640x480", "-c:v libsvtav1 -preset 12 -pix_fmt yuv420p10le", "Main", 10},
  };
  int ran = 0;
  for (const auto& c : cases) {
    if (!has_encoder(c.encoder)) {
      continue;
    }
    ++ran;
    const auto e = encode(c.size, c.args, "obu");
    const auto& av1c = e.probed.extradata;
    ASSERT_GE(av1c.size(), 4u) << c.args;
    EXPECT_EQ(e.probed.fields.at("profile"), c.profile) << c.args;
    const int profile = at(av1c, 1) >> 5;
    const int level = at(av1c, 1) & 0x1F;
    const bool tier = at(av1c, 2) & 0x80;
    const int depth = (at(av1c, 2) & 0x40) ? ((at(av1c, 2) & 0x20) ? 12 : 10) : 8;
    EXPECT_EQ(depth, c.depth) << c.args << " " << e.probed.fields.at("pix_fmt");
    char expected[32];
    std::snprintf(expected, sizeof expected, "av01.%d.%02d%c.%02d", profile, level,
                  tier ? 'H' : 'M', depth);
    EXPECT_EQ(wt::av1_codec_string(e.stream), expected) << c.args;
  }
  if (ran == 0) {
    GTEST_SKIP() << "ffmpeg has no AV1 encoder";
  }
}

} // namespace
