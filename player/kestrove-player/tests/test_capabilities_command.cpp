// The capabilities document as one line, with the display of the X screen and the decoder
// probe under its three-second deadline.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "player_process.h"
#include "x_session.h"

using tf::testsupport::x_session_t;

TEST(PlayerCapabilities, OneLineTwelveKeysDisplayAndDecoders) {
  x_session_t x{{.width = 1280, .height = 720, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  const auto r = kp_test::run_player({{"capabilities"}, kp_test::user_env(x.display())});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  const auto doc = nlohmann::json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [k, _] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"caps", "commands", "decoders", "default_goal", "display",
                                            "farrowick_version", "goals", "options", "protocol_revision",
                                            "stdin_commands", "tallowfen_version", "tfcaps"}));
  EXPECT_EQ(doc["options"].size(), 35u);
  EXPECT_EQ(doc["options"][0], "--help");
  EXPECT_EQ(doc["options"][1], "--version");
  for (const char* gone : {"--hdr", "--no-hdr", "--yuv444", "--no-yuv444"})
    EXPECT_EQ(std::find(doc["options"].begin(), doc["options"].end(), gone), doc["options"].end());
  EXPECT_EQ(doc["stdin_commands"].size(), 23u);
  EXPECT_EQ(doc["caps"].size(), 10u);
  EXPECT_EQ(doc["caps"].back(), "clip_edit");
  EXPECT_EQ(doc["tfcaps"], "7d9");
  EXPECT_EQ(doc["protocol_revision"], 5);
  EXPECT_EQ(doc["tallowfen_version"], "0.2.8");
  EXPECT_TRUE(doc["farrowick_version"].is_null());
  EXPECT_EQ(doc["display"]["width"], 1280);
  EXPECT_EQ(doc["display"]["height"], 720);
  EXPECT_EQ(doc["display"]["hdr"], false);
  // The decoder stand-in decodes every probed configuration in hardware; H.264 has no 10-bit
  // entry and nothing claims 4:4:4 or HDR.
  EXPECT_NE(r.out.find(R"("decoders":{"av1":{"bit10":true,"hdr":false,"yuv420":true,"yuv444":false},)"
                       R"("h264":{"bit10":false,"hdr":false,"yuv420":true,"yuv444":false},)"
                       R"("hevc":{"bit10":true,"hdr":false,"yuv420":true,"yuv444":false}},)"),
            std::string::npos)
      << r.out;
}

TEST(PlayerCapabilities, StalledProbePrintsWithoutDecodersAtTheDeadline) {
  const auto r = kp_test::run_player({{"capabilities"}, {"TALLOWFEN_MACSIM_VT_DECODER_STALL_MS=20000"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "capabilities: the decoder probe passed its 3000 ms deadline\n");
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_FALSE(doc.contains("decoders"));
  EXPECT_TRUE(doc.contains("display"));
  EXPECT_EQ(doc.size(), 11u);
}
