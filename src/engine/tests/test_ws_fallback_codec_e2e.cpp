// The fallback's H.264 codec string and decoder description for the engine's own encoder at
// several sizes: they agree with what ffprobe reads from the same stream in MP4.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "engine_h264_stream.h"
#include "net/tests/stream_probe.h"
#include "net/webrtc_transport_media.h"

namespace {

namespace wt = webrtc_transport;
using stream_probe::at;

TEST(fallback_codec_strings, engine_h264_agrees_with_ffprobe) {
  const std::map<std::string, int> profiles{
      {"Constrained Baseline", 66}, {"Baseline", 66}, {"Main", 77}, {"High", 100}};
  const struct {
    int width;
    int height;
    int bitrate_kbps;
  } cases[] = {{96, 64, 500}, {640, 360, 2000}, {1280, 720, 8000}, {1920, 1080, 20000}};
  for (const auto& c : cases) {
    const auto where = std::to_string(c.width) + "x" + std::to_string(c.height);
    const auto units = engine_stream::h264_access_units(c.width, c.height, 3, {1}, c.bitrate_kbps);
    ASSERT_EQ(units.size(), 3u) << where;
    const auto key = wt::annexb_to_avc(units[0]);
    ASSERT_TRUE(key.idr) << where;
    ASSERT_FALSE(key.sps.empty()) << where;
    ASSERT_FALSE(key.pps.empty()) << where;
    std::string stream;
    for (const auto& unit : units) {
      stream += unit;
      EXPECT_FALSE(wt::annexb_to_avc(unit).data.empty()) << where;
    }
    const auto probed = stream_probe::probe(stream, "h264");
    ASSERT_GE(probed.extradata.size(), 4u) << where;
    EXPECT_EQ(probed.fields.at("width"), std::to_string(c.width));
    char expected[16];
    std::snprintf(expected, sizeof expected, "avc1.%02x%02x%02x", at(probed.extradata, 1),
                  at(probed.extradata, 2), at(probed.extradata, 3));
    const auto codec = wt::avc_codec_string(key.sps);
    EXPECT_EQ(codec, expected) << where;
    ASSERT_TRUE(profiles.count(probed.fields.at("profile"))) << probed.fields.at("profile");
    EXPECT_EQ(std::stoi(codec.substr(5, 2), nullptr, 16), profiles.at(probed.fields.at("profile")))
        << codec;
    EXPECT_EQ(std::stoi(codec.substr(9, 2), nullptr, 16), std::stoi(probed.fields.at("level")))
        << codec;
    const auto description = wt::avcc_description(key.sps, key.pps);
    ASSERT_FALSE(description.empty()) << where;
    // The record up to the SPS's end is byte for byte the muxer's. Its PPS may keep the zero
    // byte of a four-byte start code that follows it; ours leaves it out, as it belongs to the
    // start code.
    const auto head = 8 + key.sps.size();
    EXPECT_EQ(probed.extradata.substr(0, head), description.substr(0, head)) << where;
    ASSERT_GE(probed.extradata.size(), head + 3) << where;
    const std::size_t pps_size =
        (at(probed.extradata, head + 1) << 8) | at(probed.extradata, head + 2);
    auto pps = probed.extradata.substr(head + 3, pps_size);
    while (!pps.empty() && pps.back() == '\0') {
      pps.pop_back();
    }
    EXPECT_EQ(pps, key.pps) << where;
  }
}

} // namespace
