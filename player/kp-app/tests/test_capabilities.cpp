#include <gtest/gtest.h>

#include <VideoToolbox/VideoToolbox.h>
#include <VideoToolbox/macsim_control.h>

#include <nlohmann/json.hpp>

#include "kp_app/capabilities.h"
#include "kp_app/mediacaps.h"
#include "kp_app/status.h"

using namespace kestrove_player;

TEST(Capabilities, RefreshRatesAndObjects) {
  const struct {
    double hz;
    long whole;
  } cases[] = {{59.94, 60}, {29.97, 30}, {120.0, 120}, {57.4, 57}, {62.4, 60}, {27.5, 30}, {27.4, 27}, {32.49, 30},
               {143.5, 144}, {0.0, 0}, {-5.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(mediacaps::whole_refresh(c.hz), c.whole) << c.hz;

  std::string out;
  status::write_qt_json(mediacaps::display_json(59.94, 2560, 1440, false), out);
  EXPECT_EQ(out, R"({"hdr":false,"height":1440,"refresh_hz":60,"width":2560})");
  out.clear();
  status::write_qt_json(mediacaps::decoders_json({true, false}, {true, false}, {false, false}), out);
  EXPECT_EQ(out, R"({"av1":{"bit10":false,"hdr":false,"yuv420":false,"yuv444":false},)"
                 R"("h264":{"bit10":false,"hdr":false,"yuv420":true,"yuv444":false},)"
                 R"("hevc":{"bit10":false,"hdr":false,"yuv420":true,"yuv444":false}})");
  std::uint32_t word = 0;
  for (const auto& row : capabilities::capability_table()) word |= row.bit;
  EXPECT_EQ(word, capabilities::capability_word);
}

namespace {

// The decoders object of one probe run off the main thread, with the decoder stand-in set up
// by the caller.
std::string probed_decoders() {
  std::vector<std::string> keys;
  std::string out;
  mediacaps::probe_mac(
      [&](std::string_view key, nlohmann::json value) {
        keys.emplace_back(key);
        status::write_qt_json(value, out);
      },
      false);
  EXPECT_EQ(keys, std::vector<std::string>{"decoders"});
  return out;
}

} // namespace

TEST(Capabilities, DecodersCountOnlyWhatDecodesInHardware) {
  macsim::vt::reset();
  EXPECT_EQ(probed_decoders(), R"({"av1":{"bit10":true,"hdr":false,"yuv420":true,"yuv444":false},)"
                               R"("h264":{"bit10":false,"hdr":false,"yuv420":true,"yuv444":false},)"
                               R"("hevc":{"bit10":true,"hdr":false,"yuv420":true,"yuv444":false}})");

  // A codec that decodes only in software is reported as not supported at all.
  macsim::vt::set_hardware_decoder(kCMVideoCodecType_AV1, false);
  // Pictures always come out 8-bit: the 10-bit probes fail, the 8-bit ones still count.
  macsim::vt::force_output_format(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(probed_decoders(), R"({"av1":{"bit10":false,"hdr":false,"yuv420":false,"yuv444":false},)"
                               R"("h264":{"bit10":false,"hdr":false,"yuv420":true,"yuv444":false},)"
                               R"("hevc":{"bit10":false,"hdr":false,"yuv420":true,"yuv444":false}})");
  macsim::vt::reset();
}
