// The readers of a player's capabilities and a host's pairing answer, and the facts the page
// derives from the capabilities.

#include "player/capabilities.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using player::Capabilities;
using player::HostEncoderCaps;

Capabilities read(const std::string& text) {
  auto result = player::read_capabilities(text);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << text << ": " << *error;
    return {};
  }
  return std::get<Capabilities>(result);
}

TEST(PlayerCapabilities, ReadsDocumentsStrictly) {
  const struct {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"options": []})", true},
      {R"({"options": [], "unknown": {"x": [1]}})", true},
      {R"({"caps": ["mic"]})", false},
      {R"({"options": [], "caps": ["mic"], "caps": []})", false},
      {R"({"options": [1]})", false},
      {R"({"options": [], "protocol_revision": -1})", false},
      {R"({"options": [], "protocol_revision": 4294967296})", false},
      {R"({"options": [], "decoders": {"hevc": {"yuv420": 1}}})", false},
      {R"({"options": [], "decoders": {"hevc": {}, "hevc": {}}})", false},
      {R"({"options": [], "display": {"width": 1, "width": 2}})", false},
      {R"({"options": [], "display": []})", false},
      {R"({"options": [], "default_goal": 3})", false},
      {R"([{"options": []}])", false},
      {R"({"options": []} x)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::holds_alternative<Capabilities>(player::read_capabilities(c.text)), c.readable)
        << c.text;
  }
}

TEST(PlayerCapabilities, MissingKeysTakeTheirDefaults) {
  EXPECT_EQ(read(R"({"options": []})"), Capabilities{});
  const auto hevc = read(R"({"options": [], "decoders": {"hevc": {"yuv420": true}}})");
  ASSERT_TRUE(hevc.decoders);
  EXPECT_EQ(*hevc.decoders, (std::map<std::string, player::DecoderCaps>{{"hevc", {true, false, false, false}}}));
  EXPECT_FALSE(read(R"({"options": [], "display": null, "decoders": null})").display);
  EXPECT_FALSE(read(R"({"options": [], "display": null})").decoders);
  const auto display = read(R"({"options": [], "display": {"width": 3840, "hdr": true}})");
  EXPECT_EQ(display.display, (player::DisplayCaps{3840, 0, 0, true}));
  const auto full = read(R"({"tallowfen_version": "2.1", "protocol_revision": 7, "tfcaps": "x",
      "options": ["--mic"], "goals": ["balanced"], "default_goal": "balanced", "tools": ["t"]})");
  EXPECT_EQ(full.tallowfen_version, "2.1");
  EXPECT_EQ(full.protocol_revision, 7u);
  EXPECT_EQ(full.default_goal, "balanced");
  EXPECT_EQ(full.tools, std::vector<std::string>{"t"});
}

TEST(PlayerCapabilities, ReadsPairingAnswers) {
  const auto minimal = player::read_pairing(R"({"server_cert": "-----BEGIN CERTIFICATE-----"})");
  ASSERT_TRUE(std::holds_alternative<player::Pairing>(minimal));
  EXPECT_EQ(std::get<player::Pairing>(minimal),
            (player::Pairing{"-----BEGIN CERTIFICATE-----", {}, "Desktop", std::nullopt}));

  const auto full = player::read_pairing(
      R"({"server_cert": "a", "server_cert": "b", "app": "Steam Big", "host_name": "den",
          "endpoints": [{"kind": "lan", "address": "10.0.0.2", "https_port": 47984, "http_port": 47989},
                        {"kind": "carrier pigeon", "address": "h", "https_port": 1, "http_port": 65535}]})");
  ASSERT_TRUE(std::holds_alternative<player::Pairing>(full));
  EXPECT_EQ(std::get<player::Pairing>(full),
            (player::Pairing{"b",
                             {{"lan", "10.0.0.2", 47984, 47989}, {"carrier pigeon", "h", 1, 65535}},
                             "Steam Big",
                             "den"}));

  for (const char* text : {
           R"({"endpoints": []})",
           R"({"server_cert": "a", "endpoints": [{"kind": "lan", "address": "h", "https_port": 1}]})",
           R"({"server_cert": "a", "endpoints": [{"kind": "lan", "address": "h", "https_port": 1, "http_port": 65536}]})",
           R"({"server_cert": "a", "endpoints": [{"kind": "lan", "address": "h", "https_port": -1, "http_port": 1}]})",
           R"({"server_cert": "a", "app": null})",
           R"({"server_cert": 1})",
           R"(not json)",
       }) {
    EXPECT_TRUE(std::holds_alternative<std::string>(player::read_pairing(text))) << text;
  }
}

TEST(PlayerCapabilities, AdvancedOptionsMeetBothSides) {
  const std::array<bool, 3> all{true, true, true};
  const std::array<bool, 3> none{false, false, false};
  const std::array<bool, 3> no_h264{false, true, true};
  const std::array<bool, 3> no_hevc{true, false, true};
  const auto hevc_only = read(R"({"options": [], "decoders": {"hevc": {"yuv420": true, "yuv444": true,
      "hdr": true}}, "display": {"width": 1920, "height": 1080, "refresh_hz": 60, "hdr": true}})");
  const auto sdr_screen = read(R"({"options": [], "decoders": {"h264": {"yuv420": true, "hdr": true}},
      "display": {"width": 1920, "height": 1080, "refresh_hz": 60}})");
  const auto no_display = read(R"({"options": [], "decoders": {"av1": {"yuv420": true, "yuv444": true}}})");
  const struct {
    const char* name;
    HostEncoderCaps host;
    std::optional<Capabilities> caps;
    json expected;
  } cases[] = {
      {"unknown", {}, std::nullopt,
       {{"codecs", {"auto", "h264", "hevc", "av1"}}, {"colours", {"auto", "420", "444"}}, {"hdr", {"auto", "off"}}}},
      {"host without h264", {no_h264, std::nullopt, std::nullopt, std::nullopt}, std::nullopt,
       {{"codecs", {"auto", "hevc", "av1"}}, {"colours", {"auto", "420", "444"}}, {"hdr", {"auto", "off"}}}},
      {"host without 444, 10-bit", {all, none, none, std::nullopt}, std::nullopt,
       {{"codecs", {"auto", "h264", "hevc", "av1"}}, {"colours", {"auto", "420"}}, {"hdr", {"auto"}}}},
      {"host without hdr", {std::nullopt, std::nullopt, std::nullopt, false}, std::nullopt,
       {{"codecs", {"auto", "h264", "hevc", "av1"}}, {"colours", {"auto", "420", "444"}}, {"hdr", {"auto"}}}},
      // H.264 is offered without a decoder entry; HEVC only with 4:2:0.
      {"player with hevc", {}, hevc_only,
       {{"codecs", {"auto", "h264", "hevc"}}, {"colours", {"auto", "420", "444"}}, {"hdr", {"auto", "off"}}}},
      {"hevc host without hevc", {no_hevc, std::nullopt, std::nullopt, std::nullopt}, hevc_only,
       {{"codecs", {"auto", "h264"}}, {"colours", {"auto", "420"}}, {"hdr", {"auto"}}}},
      {"screen without hdr", {}, sdr_screen,
       {{"codecs", {"auto", "h264"}}, {"colours", {"auto", "420"}}, {"hdr", {"auto"}}}},
      {"no display", {}, no_display,
       {{"codecs", {"auto", "h264", "av1"}}, {"colours", {"auto", "420", "444"}}, {"hdr", {"auto"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player::advanced_options(c.host, c.caps), c.expected) << c.name;
  }
}

TEST(PlayerCapabilities, DerivedFacts) {
  EXPECT_EQ(player::screen_options(read(R"({"options": [], "display": {"width": 2560, "height": 1440,
      "refresh_hz": 120}})")),
            json({{"width", 2560}, {"height", 1440}, {"refresh_hz", 120}}));
  for (const char* text : {R"({"options": []})", R"({"options": [], "display": {"width": 2560}})",
                           R"({"options": [], "display": {"height": 1440, "refresh_hz": 60}})"}) {
    EXPECT_TRUE(player::screen_options(read(text)).is_null()) << text;
  }
  EXPECT_TRUE(player::screen_options(std::nullopt).is_null());

  const std::string four =
      R"("stdin_commands": ["inputs gamepad on", "inputs gamepad off", "inputs keyboard_mouse on", "inputs keyboard_mouse off"])";
  const struct {
    std::string text;
    bool switches;
    bool mic;
  } cases[] = {
      {R"({"options": ["--mic"], "caps": ["self_inputs", "mic"], )" + four + "}", true, true},
      {R"({"options": [], "caps": ["self_inputs", "mic"], "stdin_commands": ["inputs gamepad on",
          "inputs gamepad off", "inputs keyboard_mouse on"]})", false, false},
      {R"({"options": ["--mic"], "caps": ["self_inputs"], "tools": ["my_controls"]})", true, false},
      {R"({"options": ["--mic"], "caps": [], )" + four + "}", false, false},
  };
  for (const auto& c : cases) {
    const std::optional<Capabilities> caps = read(c.text);
    EXPECT_EQ(player::can_switch_inputs(caps), c.switches) << c.text;
    EXPECT_EQ(Capabilities::has_mic(caps), c.mic) << c.text;
  }
  EXPECT_FALSE(player::can_switch_inputs(std::nullopt));
  EXPECT_FALSE(Capabilities::has_mic(std::nullopt));
}

} // namespace
