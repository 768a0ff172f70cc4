// What the status handlers read from a player's lines: the statistics block and its readout,
// the "Limited to" line, the marks row, the own inputs, and the quality choices a player
// reports, alone or as the answer to a pending change.

#include "player/status_text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::json;
using player::NotApplied;

std::optional<std::string> none = std::nullopt;

TEST(StatusText, StatsBlockCopiesWhatCameAndFallsBackToNull) {
  const auto full = json::parse(R"({"event":"stats","width":1920,"height":1080,
    "fps_rendered":59.6,"bitrate_mbps":23.4,"rtt_ms":12.5,
    "budget":{"target":{"height":1080,"fps":60,"bitrate_kbps":20000},"limit":"screen",
      "limit_detail":"Fit","goal":"balanced","goal_source":"user","requested_fps":60,
      "source_fps":120,"effective_fps":60,"fps_limit":"display","source_aspect":"16:9"}})");
  EXPECT_EQ(player::stats_json(full), json::parse(R"({"width":1920,"height":1080,"fps":60,
    "mbps":23.4,"rtt_ms":12.5,"target":{"height":1080,"fps":60,"kbps":20000},"limit":"screen",
    "limit_detail":"Fit","goal":"balanced","goal_source":"user","requested_fps":60,
    "source_fps":120,"effective_fps":60,"fps_limit":"display"})"));

  // Ill-typed members: the optional rate keys are left out, the rest are null.
  const auto odd = json::parse(R"({"event":"stats","fps_rendered":"fast","budget":{
    "target":{"height":-1,"fps":60},"limit":3,"requested_fps":-60,"source_fps":59.9,
    "fps_limit":false}})");
  EXPECT_EQ(player::stats_json(odd), json::parse(R"({"width":null,"height":null,"fps":null,
    "mbps":null,"rtt_ms":null,"target":null,"limit":null,"limit_detail":null,"goal":null,
    "goal_source":null})"));
  // A rate past any whole number a clock can show is held at the bound, not converted wildly.
  const auto wild = player::stats_json(json::parse(R"({"width":1,"height":1,"fps_rendered":1e300,
    "bitrate_mbps":-1e300})"));
  EXPECT_EQ(wild["fps"], 9000000000000000000);
  EXPECT_EQ(player::now_text(wild, std::nullopt), "1p9000000000000000000");
  // A budget that isn't an object, or no object at all, reads as empty.
  EXPECT_EQ(player::stats_json(json::parse(R"({"budget":[1]})"))["target"], nullptr);
  EXPECT_EQ(player::stats_json(json::array())["width"], nullptr);
}

TEST(StatusText, ReadoutText) {
  struct Case {
    const char* line;
    std::optional<std::string> codec;
    std::optional<std::string> now;
  };
  const Case cases[] = {
      {R"({"width":1920,"height":1080,"fps_rendered":59.6,"bitrate_mbps":23.4})", "hevc",
       "1080p60 \u00b7 23 Mbps \u00b7 HEVC"},
      {R"({"width":1920,"height":1080,"fps_rendered":59.6,"bitrate_mbps":7.46})", "hevc",
       "1080p60 \u00b7 7.5 Mbps \u00b7 HEVC"},
      {R"({"width":1920,"height":1080,"fps_rendered":59.6,"bitrate_mbps":23.4})", "vp9",
       "1080p60 \u00b7 23 Mbps"},
      {R"({"width":1280,"height":720,"fps_rendered":30,"bitrate_mbps":9.94})", "H264",
       "720p30 \u00b7 9.9 Mbps \u00b7 H.264"},
      {R"({"width":3840,"height":2160,"fps_rendered":120,"bitrate_mbps":80})", "Av1",
       "2160p120 \u00b7 80 Mbps \u00b7 AV1"},
      // No rate yet, or one that rounds to nothing: the height alone.
      {R"({"width":1920,"height":1080,"bitrate_mbps":0})", none, "1080p"},
      {R"({"width":1920,"height":1080,"fps_rendered":0.4,"bitrate_mbps":-3})", "hevc",
       "1080p \u00b7 HEVC"},
      {R"({"width":0,"height":1080,"fps_rendered":60})", "hevc", none},
      {R"({"width":1920,"height":"1080","fps_rendered":60})", "hevc", none},
      {R"({"width":1920.0,"height":1080,"fps_rendered":60})", "hevc", none},
  };
  for (const auto& c : cases) {
    const auto stats = player::stats_json(json::parse(c.line));
    EXPECT_EQ(player::now_text(stats, c.codec), c.now) << c.line;
  }
}

TEST(StatusText, LimitedLine) {
  struct Case {
    const char* resolution;
    const char* rate;
    std::uint32_t native_height;
    std::uint32_t native_fps;
    const char* line;
    std::optional<std::string> limited;
  };
  const Case cases[] = {
      {"native", "auto", 4320, 0, R"({"height":2160,"budget":{"limit":"host"}})",
       "Limited to 4K \u00b7 host"},
      {"auto", "auto", 0, 0,
       R"({"height":900,"budget":{"target":{"height":1080},"limit":"screen",
           "limit_detail":"Fit \u00b7 32:9 source on 16:9 screen"}})",
       "Limited to 900p \u00b7 this screen (Fit \u00b7 32:9 source on 16:9 screen)"},
      {"1440", "auto", 0, 0, R"({"height":1080,"budget":{"limit":"screen","limit_detail":""}})",
       "Limited to 1080p \u00b7 this screen"},
      {"+2160", "auto", 0, 0, R"({"height":1440,"budget":{"limit":"encoder"}})",
       "Limited to 1440p \u00b7 host"},
      // "native" without a known native height reads the player's target.
      {"native", "auto", 0, 0,
       R"({"height":720,"budget":{"target":{"height":1080},"limit":"host"}})",
       "Limited to 720p \u00b7 host"},
      // Full height: the rate decides.
      {"1080", "60", 0, 0, R"({"height":1080,"fps_rendered":29.7,"budget":{"limit":"host"}})",
       "Limited to 30 fps \u00b7 host"},
      {"1080", "native", 0, 144, R"({"height":1080,"fps_rendered":120,"budget":{"limit":"host"}})",
       "Limited to 120 fps \u00b7 host"},
      {"1080", "60", 0, 0, R"({"height":1080,"fps_rendered":60,"budget":{"limit":"host"}})", none},
      {"1080", "auto", 0, 0, R"({"height":1080,"fps_rendered":30,"budget":{"limit":"host"}})",
       none},
      // The network's limits and unknown reasons never make a line.
      {"2160", "120", 0, 0, R"({"height":720,"fps_rendered":30,"budget":{"limit":"network"}})",
       none},
      {"2160", "120", 0, 0, R"({"height":720,"fps_rendered":30})", none},
      {"2160", "120", 0, 0, R"({"height":0,"fps_rendered":30,"budget":{"limit":"host"}})", none},
      {"2160", "120", 0, 0, R"({"height":720,"fps_rendered":-30,"budget":{"limit":"host"}})",
       "Limited to 720p \u00b7 host"},
      {"1080", "120", 0, 0, R"({"height":1080,"fps_rendered":-30,"budget":{"limit":"host"}})",
       none},
  };
  for (const auto& c : cases) {
    shell::Picture choice;
    choice.resolution = c.resolution;
    choice.rate = c.rate;
    const auto stats = player::stats_json(json::parse(c.line));
    EXPECT_EQ(player::limited_text(choice, c.native_height, c.native_fps, stats), c.limited)
        << c.line;
  }
}

TEST(StatusText, ChosenValue) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* word;
    std::uint64_t native;
    json target; // as a line gives it: whole numbers from 0 are unsigned
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"", 1080, 1080u, std::nullopt},
      {"auto", 4320, 1080u, 1080},
      {"auto", 4320, nullptr, std::nullopt},
      {"auto", 0, -1080, std::nullopt},
      {"native", 4320, 1080u, 4320},
      {"native", 0, 1080u, 1080},
      {"native", 0, nullptr, std::nullopt},
      {"+", 0, 1080u, std::nullopt},
      {"-", 0, 1080u, std::nullopt},
      {"+1080", 0, nullptr, 1080},
      {"0720", 0, nullptr, 720},
      {"++1080", 0, nullptr, std::nullopt},
      {"-720", 0, nullptr, std::nullopt},
      {"1080p", 0, nullptr, std::nullopt},
      {"18446744073709551615", 0, nullptr, max},
      {"18446744073709551616", 0, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player::chosen_value(c.word, c.native, c.target), c.value) << c.word;
  }
}

json person(std::uint64_t id) {
  return json{{"id", id}, {"name", "P"}};
}

TEST(StatusText, MarksRow) {
  EXPECT_EQ(player::marks_json(json::parse(R"({"available":false,"tool":"draw"})")), nullptr);
  EXPECT_EQ(player::marks_json(json::parse(R"({"available":"true"})")), nullptr);

  // The row keeps 16 people; one without a numeric id is skipped and doesn't count.
  json line = {{"available", true}, {"tool", "draw"}, {"can_draw", true}, {"asks_draw", 1}};
  line["people"] = json::array({json{{"id", "7"}}});
  for (std::uint64_t id = 1; id <= 20; ++id) {
    line["people"].push_back(person(id));
  }
  const auto marks = player::marks_json(line);
  ASSERT_EQ(marks["people"].size(), 16u);
  EXPECT_EQ(marks["people"][0]["id"], 1);
  EXPECT_EQ(marks["people"][15]["id"], 16);
  EXPECT_EQ(marks, (json{{"tool", "draw"},
                         {"can_point", false},
                         {"can_draw", true},
                         {"session_draws", false},
                         {"asks_draw", false},
                         {"needs_absolute_pointer", false},
                         {"people", marks["people"]}}));

  for (const auto& [tool, word] : {std::pair{json("point"), "point"},
                                   {json("erase"), "off"},
                                   {json(nullptr), "off"},
                                   {json("Draw"), "off"}}) {
    EXPECT_EQ(player::marks_json(json{{"available", true}, {"tool", tool}})["tool"], word) << tool;
  }
  EXPECT_EQ(player::marks_json(json{{"available", true}, {"people", "many"}})["people"],
            json::array());
}

TEST(StatusText, MarksPerson) {
  struct Case {
    const char* entry;
    const char* person; // null: not accepted
  };
  const Case cases[] = {
      {R"({"id":3,"name":"Ada","colour":"#a0B9fF","kind":"owner","you":true})",
       R"({"id":3,"name":"Ada","colour":"#a0B9fF","kind":"owner","you":true})"},
      {R"({"id":4,"name":5,"colour":"#12345","kind":"Friend","you":"yes"})",
       R"({"id":4,"name":"","colour":null,"kind":"guest","you":false})"},
      {R"({"id":5,"colour":"#1234567","kind":"host"})",
       R"({"id":5,"name":"","colour":null,"kind":"host","you":false})"},
      {R"({"id":6,"colour":"123456#","kind":"friend"})",
       R"({"id":6,"name":"","colour":null,"kind":"friend","you":false})"},
      {R"({"id":7,"colour":"#12345g","kind":"guest"})",
       R"({"id":7,"name":"","colour":null,"kind":"guest","you":false})"},
      {R"({"id":-1})", nullptr},
      {R"({"id":1.5})", nullptr},
      {R"({"name":"no id"})", nullptr},
      {R"("just text")", nullptr},
  };
  for (const auto& c : cases) {
    const auto expected = c.person ? std::optional<json>{json::parse(c.person)} : std::nullopt;
    EXPECT_EQ(player::marks_person(json::parse(c.entry)), expected) << c.entry;
  }
}

TEST(StatusText, OwnInputs) {
  struct Case {
    bool classic;
    const char* line;
    const char* inputs;
  };
  const Case cases[] = {
      {false,
       R"({"granted":{"gamepad":false,"keyboard_mouse":false},"off":{"gamepad":true},"host":true})",
       "null"},
      {false,
       R"({"granted":{"gamepad":true,"keyboard_mouse":"true"},"off":{"keyboard_mouse":true},"host":true})",
       R"({"granted":{"gamepad":true,"keyboard_mouse":false},"off":{"gamepad":false,"keyboard_mouse":true},"host":true})"},
      {false, R"({"granted":{"keyboard_mouse":true},"host":1})",
       R"({"granted":{"gamepad":false,"keyboard_mouse":true},"off":{"gamepad":false,"keyboard_mouse":false},"host":false})"},
      {false, R"({"granted":true})", "null"},
      // The classic player's rights always come from the host, whatever the line says.
      {true, R"({"controller":true,"mouse_keys_off":true,"host":false})",
       R"({"granted":{"gamepad":true,"keyboard_mouse":false},"off":{"gamepad":false,"keyboard_mouse":true},"host":true})"},
      {true, R"({"controller":false,"mouse_keys":false,"controller_off":true})", "null"},
  };
  for (const auto& c : cases) {
    const auto line = json::parse(c.line);
    EXPECT_EQ(c.classic ? player::input_rights_json(line) : player::inputs_json(line),
              json::parse(c.inputs))
        << c.line;
  }
}

shell::Picture picture(std::string resolution, std::string rate, std::uint32_t kbps) {
  shell::Picture result;
  result.resolution = std::move(resolution);
  result.rate = std::move(rate);
  result.bitrate_kbps = kbps;
  return result;
}

TEST(StatusText, AppliedPicture) {
  auto current = picture("1080", "60", 20000);
  current.goal = "quality";
  current.codec = "hevc";
  current.colour = "444";
  current.hdr = "off";
  auto native_auto = current;
  native_auto.resolution = "native";
  native_auto.rate = "auto";
  native_auto.bitrate_kbps = 0;
  auto sized = current;
  sized.resolution = "1440";
  sized.rate = "144";
  sized.bitrate_kbps = 500000;

  const std::string head = R"({"event":"prefs","native_quality":true,"applied":true,)";
  struct Case {
    std::string line;
    player::Applied applied;
  };
  const Case cases[] = {
      {head + R"("max_height":4294967295,"requested_fps":0,"requested_bitrate_kbps":0})",
       native_auto},
      {head + R"("max_height":1440,"requested_fps":144,"requested_bitrate_kbps":500000})", sized},
      {head + R"("max_height":4294967295,"requested_fps":0})",
       std::string{"Player omitted requested_bitrate_kbps"}},
      {head + R"("requested_fps":"60"})", std::string{"Player omitted max_height"}},
      {head + R"("max_height":1080,"requested_fps":4294967296,"requested_bitrate_kbps":0})",
       std::string{"Player omitted requested_fps"}},
      {head + R"("max_height":900,"requested_fps":60,"requested_bitrate_kbps":0})",
       std::string{"Resolution must be Auto, 720p, 1080p, 1440p, 4K or Source."}},
      {head + R"("max_height":1080,"requested_fps":65535,"requested_bitrate_kbps":0})",
       std::string{"Frame rate must be Auto, Source or a whole number from 1 to 65534."}},
      {head + R"("max_height":1080,"requested_fps":60,"requested_bitrate_kbps":499})",
       std::string{"Bandwidth must be Auto or 0.5\u2013500 Mbps."}},
      {R"({"event":"prefs","native_quality":true,"applied":false,"max_height":1080})",
       NotApplied{}},
      {R"({"event":"prefs","native_quality":1,"applied":true,"max_height":1080})", NotApplied{}},
      {R"({"event":"quality_error","native_quality":true,"applied":true})", NotApplied{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player::applied_picture(current, json::parse(c.line)), c.applied) << c.line;
  }
}

TEST(StatusText, QualityAnswer) {
  session::QualityChange pending;
  pending.base = picture("1080", "60", 0);
  pending.picture = picture("2160", "60", 0);
  pending.request_id = 7;
  pending.generation = 2;
  pending.live = true;
  const std::string ok = R"({"event":"prefs","native_quality":true,"applied":true,
    "max_height":2160,"requested_fps":60,"requested_bitrate_kbps":0)";
  using Answer = std::optional<session::QualityAnswer>;
  const Answer success = session::QualityAnswer{};
  struct Case {
    std::uint64_t generation;
    bool live;
    std::string line;
    Answer answer;
  };
  const Case cases[] = {
      {2, true, ok + R"(,"request_id":7})", success},
      {3, true, ok + R"(,"request_id":7})", std::nullopt},
      {2, false, ok + R"(,"request_id":7})", std::nullopt},
      {2, true, ok + R"(,"request_id":8})", std::nullopt},
      {2, true, ok + R"(,"request_id":"7"})", std::nullopt},
      {2, true, ok + "}", std::nullopt},
      {2, true,
       R"({"event":"prefs","native_quality":true,"applied":true,"request_id":7,
          "max_height":1440,"requested_fps":60,"requested_bitrate_kbps":0})",
       session::QualityAnswer{"The Player acknowledged a different quality request."}},
      {2, true, R"({"event":"prefs","native_quality":true,"applied":true,"request_id":7})",
       session::QualityAnswer{"Player omitted max_height"}},
      {2, true, R"({"event":"prefs","native_quality":true,"applied":false,"request_id":7})",
       std::nullopt},
      {2, true, R"({"event":"quality_error","request_id":7,"message":"Decoder refused 4K."})",
       session::QualityAnswer{"Decoder refused 4K."}},
      {2, true, R"({"event":"quality_error","request_id":7,"message":12})",
       session::QualityAnswer{"Quality change failed."}},
      {2, true, R"({"event":"stats","request_id":7})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto change = pending;
    change.live = c.live;
    EXPECT_EQ(session::quality_answer(change, c.generation, json::parse(c.line)), c.answer)
        << c.line << " generation " << c.generation << " live " << c.live;
  }
}

} // namespace
