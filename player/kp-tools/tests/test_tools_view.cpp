// The tools view over a recording surface and a clock of its own: status lines reach the
// "Now" and statistics lines, the surface is called only when the panels changed and told
// when only their opacities did, the microphone state follows the "mic" lines, and the
// first-run marker keeps the card away.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "kp_tools/tools_view.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
using kp_coach::tools::Command;
using kp_coach::tools::MicFact;
using kp_coach::tools::ToolId;
namespace panel_kind = kp_coach::tools::panel_kind;
using nlohmann::json;

namespace {

struct Call {
  std::vector<kp_coach::tools::Panel> panels;
  bool repaint = false;
  std::uint32_t width = 0, height = 0;
  bool text = false;
  double scale = 0;
};

class ToolsRecorder final : public tools_view::ToolsSurface {
public:
  explicit ToolsRecorder(std::shared_ptr<std::vector<Call>> calls) : calls_(std::move(calls)) {}
  void show(const std::vector<kp_coach::tools::Panel>& panels, bool repaint, std::uint32_t width,
            std::uint32_t height, kp_coach::raster::TextRenderer* text, double scale) override {
    calls_->push_back({panels, repaint, width, height, text != nullptr, scale});
  }

private:
  std::shared_ptr<std::vector<Call>> calls_;
};

// A view with its own clock and a surface that records its calls.
struct Rig {
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point(1000000ms));
  tools_view::ToolsView view;

  explicit Rig(tools_view::ToolsSetup setup = {},
               std::shared_ptr<session_tools::StreamTools> tools = nullptr)
      : view(std::move(tools), nullptr, std::make_unique<ToolsRecorder>(calls), std::move(setup),
             [now = now] { return *now; }) {}

  std::vector<Command> update() { return view.update(0, 0, 1280, 720, 2560, 1440, 1u << 8, 2.0); }
  void advance(std::chrono::milliseconds by) { *now += by; }
};

bool has_panel(const std::vector<kp_coach::tools::Panel>& panels, std::uint8_t kind) {
  for (const auto& p : panels)
    if (p.kind == kind) return true;
  return false;
}

const json stats_event = {{"event", "stats"},        {"decode_ms", 3.44}, {"rtt_ms", 14},   {"fps_rendered", 59.7},
                          {"codec", "hevc"},         {"width", 1920},     {"height", 1080}, {"network_drop_pct", 2.5},
                          {"latency", {{"stages_ms", {{"network", {{"avg", 7.2}}}}}}}};

} // namespace

TEST(ToolsView, StatisticsLineFromTheStatsEvent) {
  struct Case {
    const char* name;
    json change; // merged into the stats event; null members are removed
    std::optional<std::string> connection;
    std::string expected;
  };
  const std::string dot = " \xC2\xB7 ", x = "\xC3\x97";
  const std::vector<Case> cases = {
      {"all parts", json::object(), "Local network",
       "Decode 3.4 ms" + dot + "Network 7 ms" + dot + "60 fps" + dot + "hevc" + dot + "1920" + x + "1080" + dot +
           "Local network" + dot + "14 ms" + dot + "Lost 2.5%"},
      {"no connection, no loss", {{"network_drop_pct", 0}}, std::nullopt,
       "Decode 3.4 ms" + dot + "Network 7 ms" + dot + "60 fps" + dot + "hevc" + dot + "1920" + x + "1080"},
      {"half the round trip without latency", {{"latency", nullptr}, {"rtt_ms", 31}, {"network_drop_pct", nullptr}},
       std::nullopt, "Decode 3.4 ms" + dot + "Network 16 ms" + dot + "60 fps" + dot + "hevc" + dot + "1920" + x + "1080"},
      {"missing and malformed members", {{"decode_ms", "fast"}, {"codec", 7}, {"height", nullptr}, {"rtt_ms", nullptr},
        {"latency", {{"stages_ms", "x"}}}, {"fps_rendered", nullptr}, {"network_drop_pct", -3}},
       "VPN",
       "Decode 0.0 ms" + dot + "Network 0 ms" + dot + "0 fps" + dot + "?" + dot + "1920" + x + "null" + dot + "VPN" +
           dot + "0 ms"},
  };
  for (const auto& c : cases) {
    json event = stats_event;
    event.merge_patch(c.change);
    EXPECT_EQ(tools_view::stats_line(event, c.connection), c.expected) << c.name;
  }
  EXPECT_EQ(tools_view::stats_line(json::array(), std::nullopt),
            "Decode 0.0 ms" + dot + "Network 0 ms" + dot + "0 fps" + dot + "?" + dot + "null" + x + "null");
}

TEST(ToolsView, ConnectionPathOfTheConnectedEventJoinsTheStatisticsLine) {
  const std::string dot = " \xC2\xB7 ";
  struct Case {
    json connection;
    bool part;
  };
  for (const auto& c : std::vector<Case>{{"lan", true}, {"internet", true}, {"wifi", false}, {nullptr, false}}) {
    Rig rig;
    json connected = {{"event", "connected"}};
    if (!c.connection.is_null()) connected["connection"] = c.connection;
    rig.view.status_event(connected);
    rig.view.status_event(stats_event);
    ASSERT_TRUE(rig.view.stats());
    const bool lan = rig.view.stats()->find("Local network" + dot + "14 ms") != std::string::npos;
    const bool any = rig.view.stats()->find(dot + "14 ms") != std::string::npos;
    EXPECT_EQ(any, c.part) << c.connection.dump();
    EXPECT_EQ(lan, c.connection == "lan") << c.connection.dump();
    rig.update();
    EXPECT_EQ(rig.view.ui().facts.stats_line, rig.view.stats());
  }
}

TEST(ToolsView, NowLineOfTheConnectedEvent) {
  const std::string dot = " \xC2\xB7 ", x = "\xC3\x97";
  struct Case {
    json event;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"width", 2560}, {"height", 1440}, {"fps", 120}, {"quality_selection", {{"bitrate_kbps", 19500}}}},
       "Now 2560" + x + "1440" + dot + "120 fps" + dot + "20 Mbps"},
      {{{"width", 1280}, {"height", 720}, {"fps", 60}, {"quality_selection", {{"bitrate_kbps", 0}}}},
       "Now 1280" + x + "720" + dot + "60 fps" + dot + "Auto bandwidth"},
      {{{"width", 1280}, {"height", 720}, {"fps", 60}, {"quality_selection", {{"bitrate_kbps", 499}}}},
       "Now 1280" + x + "720" + dot + "60 fps" + dot + "0 Mbps"},
      {{{"width", -5}, {"fps", 1.5}, {"quality_selection", {{"bitrate_kbps", "lots"}}}},
       "Now 0" + x + "0" + dot + "0 fps" + dot + "Auto bandwidth"},
      {json::object(), "Now 0" + x + "0" + dot + "0 fps" + dot + "Auto bandwidth"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools_view::now_text(c.event), c.expected) << c.event.dump();
}

TEST(ToolsView, QualityPickStandsUntilThePlayerReportsBack) {
  Rig rig;
  rig.view.status_event({{"event", "connected"},
                         {"width", 1920},
                         {"height", 1080},
                         {"fps", 60},
                         {"quality_selection", {{"height", 1080}, {"fps", 60}, {"bitrate_kbps", 19500}}}});
  rig.update();
  auto& facts = rig.view.ui().facts;
  EXPECT_EQ(facts.height, 1080);
  EXPECT_EQ(facts.kbps, 19500);
  EXPECT_FALSE(facts.changing);
  EXPECT_NE(facts.now_line.find("20 Mbps"), std::string::npos);

  // The bar's own pick, as its quality panel makes it.
  facts.height = 720;
  facts.changing = true;
  rig.view.status_event(stats_event);
  rig.update();
  EXPECT_EQ(rig.view.ui().facts.height, 720);
  EXPECT_TRUE(rig.view.ui().facts.changing);
  EXPECT_TRUE(rig.view.ui().facts.stats_line);

  rig.view.status_event({{"event", "quality_error"}});
  rig.update();
  EXPECT_FALSE(rig.view.ui().facts.changing);
  EXPECT_EQ(rig.view.ui().facts.now_line, "Quality change failed");
  EXPECT_EQ(rig.view.ui().facts.height, 1080); // back to what the stream runs at

  rig.view.ui().facts.changing = true;
  rig.view.status_event({{"event", "quality_error"}, {"message", "The host refused 120 fps"}});
  rig.update();
  EXPECT_EQ(rig.view.ui().facts.now_line, "The host refused 120 fps");
  EXPECT_FALSE(rig.view.ui().facts.changing);

  rig.view.ui().facts.changing = true;
  rig.view.status_event({{"event", "connected"},
                         {"quality_selection", {{"height", 4294967296.0}, {"fps", std::uint64_t(1) << 40}}}});
  rig.update();
  EXPECT_FALSE(rig.view.ui().facts.changing);
  EXPECT_EQ(rig.view.ui().facts.height, 0);  // not an integer
  EXPECT_EQ(rig.view.ui().facts.fps, -1);    // saturated: the source's own
  EXPECT_EQ(rig.view.ui().facts.kbps, 0);
}

TEST(ToolsView, SurfaceIsCalledOnlyWhenThePanelsChange) {
  Rig rig;
  rig.update();
  rig.update();
  ASSERT_EQ(rig.calls->size(), 1U);
  const Call& first = rig.calls->front();
  EXPECT_TRUE(first.repaint);
  EXPECT_FALSE(first.panels.empty());
  EXPECT_EQ(first.width, 2560U);
  EXPECT_EQ(first.height, 1440U);
  EXPECT_EQ(first.scale, 2.0);
  EXPECT_TRUE(first.text);

  // Opening the bar changes the panels themselves.
  rig.view.ui().set_open(true, 1000000);
  rig.update();
  ASSERT_EQ(rig.calls->size(), 2U);
  EXPECT_TRUE(rig.calls->back().repaint);
  EXPECT_TRUE(has_panel(rig.calls->back().panels, panel_kind::bar));
  rig.update();
  EXPECT_EQ(rig.calls->size(), 2U);
}

TEST(ToolsView, FadingTabOnlyMovesOpacities) {
  Rig rig;
  rig.update();
  ASSERT_EQ(rig.calls->size(), 1U);
  ASSERT_TRUE(rig.view.wake()); // the tab dims after a while without input
  *rig.now = *rig.view.wake();
  std::size_t steps = 0;
  for (int i = 0; i < 100; ++i) {
    const auto before = rig.calls->size();
    rig.update();
    if (rig.calls->size() != before) {
      ++steps;
      EXPECT_FALSE(rig.calls->back().repaint) << "step " << i;
    }
    if (!rig.view.wake()) break;
    EXPECT_LE(*rig.view.wake() - *rig.now, 16ms);
    *rig.now = *rig.view.wake();
  }
  EXPECT_GT(steps, 5U);
  EXPECT_FALSE(rig.view.wake()); // dimmed: nothing more to do
  const auto& tab = rig.calls->back().panels;
  ASSERT_TRUE(has_panel(tab, panel_kind::tab));
  for (const auto& p : tab) {
    if (p.kind == panel_kind::tab) {
      EXPECT_LT(p.alpha, 1.0);
    }
  }
}

TEST(ToolsView, AttachClearsTheOldSurfaceAndPaintsTheNewOne) {
  Rig rig;
  rig.update();
  auto fresh = std::make_shared<std::vector<Call>>();
  rig.view.attach(nullptr, nullptr, std::make_unique<ToolsRecorder>(fresh));
  ASSERT_EQ(rig.calls->size(), 2U);
  EXPECT_TRUE(rig.calls->back().panels.empty());
  EXPECT_TRUE(rig.calls->back().repaint);
  EXPECT_FALSE(rig.calls->back().text);
  rig.update();
  ASSERT_EQ(fresh->size(), 1U);
  EXPECT_TRUE(fresh->front().repaint);
  EXPECT_EQ(fresh->front().panels, rig.calls->front().panels);
  rig.view.clear_surface();
  EXPECT_TRUE(fresh->back().panels.empty());
}

TEST(ToolsView, MicrophoneTileFollowsTheMicLines) {
  tools_view::ToolsSetup setup;
  setup.mic = {MicFact::Muted, {}};
  Rig rig(setup);
  rig.update();
  const auto offered = [&] {
    const auto ids = rig.view.ui().offered_all();
    return std::find(ids.begin(), ids.end(), ToolId::Mic) != ids.end();
  };
  EXPECT_EQ(rig.view.ui().facts.mic.kind, MicFact::Muted);
  EXPECT_TRUE(offered());
  rig.view.status_event({{"event", "mic"}, {"state", "live"}});
  rig.update();
  EXPECT_EQ(rig.view.ui().facts.mic.kind, MicFact::Live);

  rig.view.status_event({{"event", "mic"}, {"state", "refused"}});
  rig.update();
  EXPECT_EQ(rig.view.ui().facts.mic.kind, MicFact::Refused);
  EXPECT_FALSE(offered());
  const auto why = rig.view.ui().missing(ToolId::Mic);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("PC takes no microphone"), std::string::npos) << *why;

  rig.view.status_event({{"event", "mic"}, {"state", "unplugged"}});
  rig.update();
  EXPECT_EQ(rig.view.ui().facts.mic.kind, MicFact::Off);
  EXPECT_EQ(rig.view.ui().facts.mic.reason, "No microphone");
  rig.view.status_event({{"event", "mic"}});
  rig.view.status_event({{"event", "other"}, {"state", "live"}});
  rig.view.status_event(json::array());
  rig.update();
  EXPECT_EQ(rig.view.ui().facts.mic.reason, "No microphone");
}

class ToolsViewMarker : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tools-view-marker-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

bool card_shows(Rig& rig) {
  rig.update();
  return rig.view.ui().first_run && has_panel(rig.calls->back().panels, panel_kind::first_run);
}

TEST_F(ToolsViewMarker, WithoutAMarkerPathTheCardNeverShows) {
  Rig rig;
  EXPECT_FALSE(card_shows(rig));
}

TEST_F(ToolsViewMarker, AnExistingMarkerKeepsTheCardAway) {
  const auto marker = dir_ / "tools-first-run-seen";
  std::ofstream(marker) << "";
  tools_view::ToolsSetup setup;
  setup.marker = marker;
  Rig rig(setup);
  EXPECT_FALSE(card_shows(rig));
}

TEST_F(ToolsViewMarker, AnsweringTheCardWritesTheMarkerForTheNextRun) {
  const auto marker = dir_ / "tools-first-run-seen";
  tools_view::ToolsSetup setup;
  setup.marker = marker;
  {
    Rig rig(setup);
    EXPECT_TRUE(card_shows(rig));
    EXPECT_FALSE(std::filesystem::exists(marker));
    rig.view.ui().set_open(true, 1000000);
    const auto commands = rig.update();
    ASSERT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const Command& c) { return c.tag == Command::FirstRunSeen; }),
              1);
    std::ifstream in(marker, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Kestrove Tools first-run card answered\n");
  }
  Rig next(setup);
  EXPECT_FALSE(card_shows(next));
}

TEST_F(ToolsViewMarker, AMarkerThatCannotBeWrittenIsIgnored) {
  tools_view::ToolsSetup setup;
  setup.marker = dir_ / "no-such-folder" / "tools-first-run-seen";
  Rig rig(setup);
  EXPECT_TRUE(card_shows(rig));
  rig.view.ui().set_open(true, 1000000);
  EXPECT_FALSE(rig.update().empty());
  EXPECT_FALSE(std::filesystem::exists(*setup.marker));
}

TEST(ToolsView, StreamToolsFactsReachTheBar) {
  auto tools = std::make_shared<session_tools::StreamTools>("/nonexistent", "Studio Box", std::nullopt,
                                                            std::make_shared<std::atomic<std::uint8_t>>(35),
                                                            nullptr, nullptr, nullptr);
  Rig rig({}, tools);
  EXPECT_EQ(rig.view.ui().facts.volume, 35);
  rig.update();
  EXPECT_EQ(rig.view.ui().facts.host, "Studio Box");
  EXPECT_EQ(rig.view.ui().facts.rights.granted, tools->rights().granted);
  EXPECT_FALSE(rig.view.ui().facts.can_edit);
  rig.view.update(0, 0, 640, 360, 640, 360, 1 | 1u << 16, 1.0);
  EXPECT_TRUE(rig.view.ui().facts.fullscreen);
  EXPECT_TRUE(rig.view.ui().facts.playing);
  EXPECT_FALSE(rig.view.ui().facts.dark);
}

namespace {

void view_put_le(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

} // namespace

// The host's rewind state makes the clip tile offered, the bar's request goes out through the
// stream tools, and the host's answer reaches the card at the next update.
TEST(ToolsView, ClipAnswersOfTheStreamToolsReachTheCard) {
  auto tools = std::make_shared<session_tools::StreamTools>("/nonexistent", "Studio Box", std::nullopt, nullptr,
                                                            nullptr, nullptr, [] { return std::uint64_t(0); });
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> sent;
  tools->connected(session_tools::rewind_capability,
                   [&](std::uint16_t type, std::span<const std::uint8_t> bytes) {
                     sent.emplace_back(type, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
                   },
                   nullptr);
  std::vector<std::uint8_t> rewind(52, 0);
  rewind[0] = 1;
  rewind[1] = 0x04 | 0x08; // recording, asks the host
  rewind[3] = 30;
  view_put_le(rewind, 4, 7, 4);         // epoch
  view_put_le(rewind, 16, 60000000, 8); // a minute recorded
  ASSERT_TRUE(tools->receive(session_tools::rewind_state_message, rewind));

  Rig rig({}, tools);
  rig.update();
  const auto& clip = rig.view.ui().facts.clip;
  EXPECT_EQ(clip.kind, kp_coach::tools::ClipFact::May);
  EXPECT_TRUE(clip.asks_host);
  EXPECT_EQ(clip.ready_s, 30U);

  rig.view.ui().activate(ToolId::Clip, 1000000);
  const auto commands = rig.update();
  ASSERT_EQ(commands.size(), 1U);
  ASSERT_EQ(commands[0].tag, Command::RequestClip);
  tools->request_clip(commands[0].words[0]); // as the window carries it out
  ASSERT_EQ(sent.size(), 1U);
  ASSERT_EQ(sent[0].first, session_tools::clip_request_message);
  const std::uint16_t id = std::uint16_t(sent[0].second[2] | sent[0].second[3] << 8);

  std::vector<std::uint8_t> status(32, 0);
  status[0] = 1;
  status[1] = 2; // ready
  view_put_le(status, 2, id, 2);
  view_put_le(status, 8, 20000, 4);
  status[16] = 0xAB;
  ASSERT_TRUE(tools->receive(session_tools::clip_status_message, status));
  ASSERT_TRUE(rig.view.ui().clip);
  EXPECT_EQ(rig.view.ui().clip->phase.kind, kp_coach::tools::ClipPhase::Asking); // not before the update
  rig.update();
  ASSERT_TRUE(rig.view.ui().clip);
  EXPECT_EQ(rig.view.ui().clip->phase.kind, kp_coach::tools::ClipPhase::Ready);
  EXPECT_EQ(rig.view.ui().clip->length_ms, 20000U);
  EXPECT_TRUE(has_panel(rig.calls->back().panels, panel_kind::clip_card));
  EXPECT_TRUE(tools->take_clip_events().empty()); // taken by the view
}
