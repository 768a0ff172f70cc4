#include <gtest/gtest.h>

#include "kp_coach/tools.h"
#include "kp_coach/tools_paint.h"
#include "tools_frame_json.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

using namespace kp_coach;
using namespace kp_coach::tools;

namespace {

// The fixed estimate the layout falls back to without a font: every character the same width.
tools_paint::TextMeasure fixed_width() { return tools_paint::TextMeasure(nullptr, 1); }

const View wide{0, 0, 1280, 720};

client::Status coach_status() {
  client::Status s;
  s.available = true;
  s.can_point = true;
  s.can_draw = true;
  s.has_own_marks = true;
  s.you = 2;
  s.people = {{"Marrow", 1, 0, 0x07, 0}, {"Quillan", 2, 1, 0x04, 1}, {"Tessaly Fenwright", 3, 2, 0x04, 2},
              {"Pim", 4, 3, 0x01, 3}};
  return s;
}

Facts streaming() {
  Facts f;
  f.host = "Marrow";
  f.coach = coach_status();
  f.mic.kind = MicFact::Live;
  f.clip.kind = ClipFact::May;
  f.rights.granted = 0x03;
  return f;
}

std::shared_ptr<const Thumb> thumb16x9() {
  auto t = std::make_shared<Thumb>();
  t->width = 16;
  t->height = 9;
  t->pixels.assign(16 * 9, 0xFF335577);
  return t;
}

std::string golden_path(const std::string& name) {
  return std::string(TF_SOURCE_DIR) + "/player/kp-coach/tests/golden/tools_layout/" + name + ".json";
}

// Compares with the committed file; TF_UPDATE_GOLDENS=1 rewrites it instead.
void expect_golden(const std::string& name, const Frame& frame) {
  const std::string got = tools_test::frame_json(frame);
  const char* update = std::getenv("TF_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(golden_path(name)) << got;
    return;
  }
  std::ifstream in(golden_path(name));
  ASSERT_TRUE(in) << "missing golden " << golden_path(name);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name;
}

const Panel* find_panel(const Frame& f, std::uint8_t kind) {
  for (const Panel& p : f.panels)
    if (p.kind == kind) return &p;
  return nullptr;
}

const Hit* find_hit(const Frame& f, Target t) {
  for (const Hit& h : f.hits)
    if (h.target == t) return &h;
  return nullptr;
}

bool has_text(const Panel& p, const std::string& text) {
  for (const Item& i : p.items)
    if (const auto* t = std::get_if<item::Text>(&i); t && t->text == text) return true;
  return false;
}

struct golden_case_t {
  const char* name;
  View view;
  std::uint64_t now;
  std::function<void(ToolsUi&)> setup;
};

} // namespace

TEST(ToolsLayout, FramesMatchTheirGoldens) {
  const golden_case_t cases[] = {
      {"closed_first_run_dark", wide, 1000,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.facts.mic.kind = MicFact::Muted;
         ui.first_run = true;
         ui.hint_until = 5000;
         ui.note_line = ToolsUi::Note{"Mic is muted", 4000};
       }},
      {"closed_light_plain", {10, 20, 800, 500}, 200,
       [](ToolsUi& ui) { ui.facts.dark = false; }},
      {"open_compact_dark", wide, 500,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.open = true;
         ui.focus = static_cast<std::uint8_t>(ToolId::Draw);
         ui.hover = Target::tile(static_cast<std::uint8_t>(ToolId::Clip));
         ui.hover_at = 400;
         ui.leave_until = 2500;
       }},
      {"open_labels_light_tooltip", wide, 2000,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.facts.dark = false;
         ui.facts.mic.kind = MicFact::Muted;
         ui.open = true;
         ui.labels = true;
         ui.hover = Target::tile(static_cast<std::uint8_t>(ToolId::Point));
         ui.hover_at = 1000;
         ui.fresh.push_back({ToolId::Clip, 9000});
       }},
      {"open_wrapped_narrow", {0, 0, 260, 600}, 100,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.open = true;
         ui.labels = true;
       }},
      {"more_panel", {0, 0, 900, 700}, 100,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.facts.volume = 40;
         ui.open = true;
         ui.more_open = true;
         ui.focus = static_cast<std::uint8_t>(ToolId::Stats);
       }},
      {"quality_picker", wide, 100,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.facts.height = 1080;
         ui.facts.fps = 60;
         ui.facts.kbps = 12345; // matches no choice
         ui.facts.now_line = "Now 1920\u00D71080 \u00B7 60 fps \u00B7 12 Mbps";
         ui.open = true;
         ui.quality_open = true;
       }},
      {"clip_ready_trim", wide, 1000,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ClipCard c;
         c.phase.kind = ClipPhase::Ready;
         c.thumb = thumb16x9();
         c.since = 500;
         c.length_ms = 30000;
         c.trim_start_ms = 2000;
         c.trim_end_ms = 28000;
         ui.clip = c;
       }},
      {"clip_asking_bare", {0, 0, 300, 400}, 1000,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ClipCard c;
         c.phase.kind = ClipPhase::Asking;
         ui.clip = c;
       }},
      {"clip_kept_pill", wide, 1000,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.open = true;
         ClipCard c;
         c.phase.kind = ClipPhase::Ready;
         c.kept = true;
         ui.clip = c;
         ui.note_line = ToolsUi::Note{"Clip kept until you leave \u00B7 in Tools", 3000};
       }},
      {"keys_help_wide_more", {0, 0, 1280, 800}, 100,
       [](ToolsUi& ui) {
         ui.facts = streaming();
         ui.facts.coach->people[1].role = 1;
         ui.keys_open = true;
         ui.more_keys = true;
       }},
      {"keys_help_narrow_windows", {0, 0, 600, 420}, 100,
       [](ToolsUi& ui) {
         ui.facts.mac_keys = false;
         ui.facts.dark = false;
         ui.keys_open = true;
       }},
      {"stats_line_shortened", {0, 0, 300, 300}, 100,
       [](ToolsUi& ui) {
         ui.stats_on = true;
         ui.facts.stats_line = "1920\u00D71080 \u00B7 60 fps \u00B7 18.2 Mbps \u00B7 12 ms \u00B7 direct";
       }},
  };
  for (const golden_case_t& c : cases) {
    ToolsUi ui(0);
    c.setup(ui);
    auto measure = fixed_width();
    const Frame f = ui.frame(c.view, c.now, measure);
    expect_golden(c.name, f);
    EXPECT_EQ(ui.last, f) << c.name;
  }
}

TEST(ToolsLayout, FirstRunCardAndNoteStackAboveTheTab) {
  ToolsUi ui(0);
  ui.first_run = true;
  ui.note_line = ToolsUi::Note{"Hello", 5000};
  auto measure = fixed_width();
  const Frame f = ui.frame(wide, 100, measure);
  const Hit* tab = find_hit(f, Target{Target::Tab, 0, 0});
  const Hit* card = find_hit(f, Target{Target::Card, 0, 0});
  ASSERT_TRUE(tab && card);
  EXPECT_DOUBLE_EQ(tab->y + 5 - card->y, 146);
  const Panel* note = find_panel(f, panel_kind::note);
  ASSERT_TRUE(note);
  // The note's box ends 10 above the card; its panel is the box grown by 26.
  EXPECT_DOUBLE_EQ(note->y + 26 + 40, card->y - 10);
  EXPECT_EQ(f.wake_at, 3000u); // the tab dims before the note expires
}

TEST(ToolsLayout, ANoteShowsUntilItsTimeAndThenGoes) {
  ToolsUi ui(0);
  ui.note_line = ToolsUi::Note{"Hello", 5000};
  auto measure = fixed_width();
  EXPECT_TRUE(find_panel(ui.frame(wide, 4999, measure), panel_kind::note));
  EXPECT_TRUE(ui.note_line.has_value());
  EXPECT_FALSE(find_panel(ui.frame(wide, 5000, measure), panel_kind::note));
  EXPECT_FALSE(ui.note_line.has_value());
}

TEST(ToolsLayout, TabDimsAfterQuietAndComesBackOnHover) {
  ToolsUi ui(0);
  auto measure = fixed_width();
  struct step_t {
    std::uint64_t now;
    bool hover;
    double alpha;
    bool animating;
  };
  const step_t steps[] = {
      {100, false, 1.0, false},  {2999, false, 1.0, false}, {3000, false, 1.0, true},
      {3150, false, 0.71, true}, {3300, false, 0.42, false}, {5000, false, 0.42, false},
      {5000, true, 0.42, true},  {5150, true, 0.71, true},   {5300, true, 1.0, false},
  };
  for (const step_t& s : steps) {
    ui.hover = s.hover ? Target{Target::Tab, 0, 0} : Target{};
    const Frame f = ui.frame(wide, s.now, measure);
    const Panel* tab = find_panel(f, panel_kind::tab);
    ASSERT_TRUE(tab);
    EXPECT_NEAR(tab->alpha, s.alpha, 1e-9) << s.now;
    EXPECT_EQ(f.animating, s.animating) << s.now;
  }
}

TEST(ToolsLayout, ClipCardsCloseOrFoldOnTheirOwn) {
  struct case_t {
    ClipPhase::Kind phase;
    std::uint64_t timeout; // 0: never
  };
  const case_t cases[] = {
      {ClipPhase::Asking, 0},       {ClipPhase::Preparing, 0}, {ClipPhase::Saving, 0},
      {ClipPhase::Sending, 0},      {ClipPhase::Ready, 12000}, {ClipPhase::Saved, 12000},
      {ClipPhase::InEditor, 6000},  {ClipPhase::Denied, 6000}, {ClipPhase::Off, 6000},
      {ClipPhase::Failed, 6000},
  };
  auto measure = fixed_width();
  for (const case_t& c : cases) {
    const std::uint64_t since = 1000;
    const auto with_card = [&]() {
      ToolsUi ui(0);
      ClipCard card;
      card.phase.kind = c.phase;
      card.since = since;
      ui.clip = card;
      return ui;
    };
    ToolsUi ui = with_card();
    const Frame before = ui.frame(wide, since + 10, measure);
    EXPECT_TRUE(find_panel(before, panel_kind::clip_card)) << int(c.phase);
    if (c.timeout == 0) {
      ui.frame(wide, since + 100000, measure);
      EXPECT_TRUE(ui.clip.has_value()) << int(c.phase);
      continue;
    }
    EXPECT_LE(before.wake_at, since + c.timeout);
    ui.frame(wide, since + c.timeout - 1, measure);
    ASSERT_TRUE(ui.clip.has_value()) << int(c.phase);
    // Hovering the card or dragging holds it.
    ui.hover = Target::clip(ClipButton::Body);
    ui.frame(wide, since + c.timeout, measure);
    EXPECT_TRUE(ui.clip.has_value());
    ui.hover = Target{};
    ui.drag = ToolsUi::Drag{Target::clip(ClipButton::TrimEnd), 0, 100};
    ui.frame(wide, since + c.timeout, measure);
    EXPECT_TRUE(ui.clip.has_value());
    ui.drag.reset();
    const Frame after = ui.frame(wide, since + c.timeout, measure);
    if (c.phase == ClipPhase::Ready) {
      ASSERT_TRUE(ui.clip.has_value());
      EXPECT_TRUE(ui.clip->kept);
      ASSERT_TRUE(ui.note_line.has_value());
      EXPECT_EQ(ui.note_line->text, "Clip kept until you leave \u00B7 in Tools");
      EXPECT_EQ(ui.note_line->until, since + c.timeout + 3000);
      EXPECT_FALSE(find_panel(after, panel_kind::clip_card));
      EXPECT_TRUE(find_panel(after, panel_kind::note));
    } else {
      EXPECT_FALSE(ui.clip.has_value()) << int(c.phase);
      EXPECT_FALSE(find_panel(after, panel_kind::clip_card));
    }
  }
}

TEST(ToolsLayout, ClipLengthRoundsToTheNearestSecond) {
  struct case_t {
    std::uint32_t start, end;
    const char* title;
  };
  const case_t cases[] = {{0, 59500, "Clip \u00B7 1:00"}, {0, 59499, "Clip \u00B7 0:59"},
                          {1000, 1000, "Clip \u00B7 0:00"}, {5000, 1000, "Clip \u00B7 0:00"},
                          {0, 754000, "Clip \u00B7 12:34"}};
  auto measure = fixed_width();
  for (const case_t& c : cases) {
    ToolsUi ui(0);
    ClipCard card;
    card.phase.kind = ClipPhase::Saving;
    card.trim_start_ms = c.start;
    card.trim_end_ms = c.end;
    ui.clip = card;
    const Frame f = ui.frame(wide, 10, measure);
    const Panel* p = find_panel(f, panel_kind::clip_card);
    ASSERT_TRUE(p);
    EXPECT_TRUE(has_text(*p, c.title)) << c.title;
  }
}

TEST(ToolsLayout, UnmatchedQualityHighlightsNothing) {
  ToolsUi ui(0);
  ui.open = true;
  ui.quality_open = true;
  ui.facts.height = 900;
  ui.facts.fps = 30;
  ui.facts.kbps = 7;
  auto measure = fixed_width();
  const Frame f = ui.frame(wide, 10, measure);
  const Panel* p = find_panel(f, panel_kind::quality);
  ASSERT_TRUE(p);
  const Colour accent = dark_theme[role::accent];
  int highlighted = 0;
  for (const Item& i : p->items) {
    if (const auto* fill = std::get_if<item::Fill>(&i); fill && fill->colour == accent.rgb && fill->h == 32) ++highlighted;
  }
  EXPECT_EQ(highlighted, 1); // only "30" in the frame-rate row
}

TEST(ToolsLayout, LabelsTooltipWaitsForTheHoverDelayButFocusShowsAtOnce) {
  auto measure = fixed_width();
  ToolsUi ui(0);
  ui.facts = streaming();
  ui.open = true;
  ui.labels = true;
  ui.hover = Target::tile(static_cast<std::uint8_t>(ToolId::Point));
  ui.hover_at = 1000;
  Frame f = ui.frame(wide, 1599, measure);
  EXPECT_FALSE(find_panel(f, panel_kind::tooltip));
  EXPECT_EQ(f.wake_at, 1600u);
  f = ui.frame(wide, 1600, measure);
  EXPECT_TRUE(find_panel(f, panel_kind::tooltip));

  ui.hover = Target{};
  ui.focus = static_cast<std::uint8_t>(ToolId::Point);
  f = ui.frame(wide, 1001, measure);
  EXPECT_TRUE(find_panel(f, panel_kind::tooltip));
  // The More panel replaces the tooltip.
  ui.more_open = true;
  f = ui.frame(wide, 1001, measure);
  EXPECT_FALSE(find_panel(f, panel_kind::tooltip));
  EXPECT_TRUE(find_panel(f, panel_kind::more));
}

TEST(ToolsLayout, WrappedRowsAreCentredAndFitTheView) {
  auto measure = fixed_width();
  for (const double width : {120.0, 260.0, 400.0, 2000.0}) {
    ToolsUi ui(0);
    ui.facts = streaming();
    ui.open = true;
    ui.labels = true;
    const View v{0, 0, width, 600};
    const Frame f = ui.frame(v, 10, measure);
    const Hit* bar = find_hit(f, Target{Target::Bar, 0, 0});
    ASSERT_TRUE(bar);
    EXPECT_NEAR(bar->x + bar->w / 2, width / 2, 1e-9);
    double lowest = 0;
    for (const Hit& h : f.hits) {
      if (h.target.tag != Target::Tile) continue;
      EXPECT_GE(h.x, bar->x) << width;
      EXPECT_LE(h.x + h.w, bar->x + bar->w + 1e-9) << width;
      lowest = std::max(lowest, h.y + h.h);
    }
    EXPECT_DOUBLE_EQ(lowest, bar->y + bar->h - 4);
    EXPECT_DOUBLE_EQ(bar->y + bar->h, 600 - 16);
  }
}

TEST(ToolsLayout, NarrowKeysHelpHasNoControllerColumn) {
  auto measure = fixed_width();
  for (const double width : {723.0, 724.0}) { // the panel is 24 narrower than the view
    ToolsUi ui(0);
    ui.keys_open = true;
    ui.more_keys = true;
    const Frame f = ui.frame({0, 0, width, 800}, 10, measure);
    const Panel* p = find_panel(f, panel_kind::keys_help);
    ASSERT_TRUE(p);
    const bool two = width - 24 >= 700;
    EXPECT_EQ(has_text(*p, "CONTROLLER"), two) << width;
    EXPECT_EQ(has_text(*p, "Minimize"), two) << width;
    EXPECT_EQ(find_hit(f, Target{Target::MoreKeys, 0, 0}) != nullptr, two) << width;
    // Topmost first: the help's own hits, then its panel, then the backdrop over the closed tab.
    std::vector<std::uint8_t> order;
    for (const Hit& h : f.hits) order.push_back(h.target.tag);
    const std::vector<std::uint8_t> want =
        two ? std::vector<std::uint8_t>{Target::MoreKeys, Target::KeysClose, Target::KeysPanel, Target::KeysScrim,
                                        Target::Tab}
            : std::vector<std::uint8_t>{Target::KeysClose, Target::KeysPanel, Target::KeysScrim, Target::Tab};
    EXPECT_EQ(order, want) << width;
  }
}

TEST(ToolsLayout, OddViewsLayOutWithoutTrouble) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const View views[] = {{0, 0, 0, 0}, {0, 0, -50, -50}, {nan, nan, nan, nan}, {0, 0, inf, inf}, {0, 0, 1e12, 1e12},
                        {-1e9, 1e9, 10, 10}};
  for (const View& v : views) {
    ToolsUi ui(0);
    ui.facts = streaming();
    ui.facts.stats_line = "a \u00B7 b \u00B7 c";
    ui.stats_on = true;
    ui.open = true;
    ui.more_open = true;
    ui.quality_open = true;
    ui.keys_open = true;
    ClipCard card;
    card.phase.kind = ClipPhase::Ready;
    card.length_ms = 1000;
    card.trim_end_ms = 1000;
    card.thumb = thumb16x9();
    ui.clip = card;
    auto measure = fixed_width();
    const Frame f = ui.frame(v, 10, measure);
    EXPECT_FALSE(f.panels.empty());
    // The painter takes whatever the layout made.
    raster::Canvas c;
    c.width = c.height = 16;
    c.pixels.assign(256, 0);
    tools_paint::paint(c, f.panels, true, nullptr, 0, 0, 2);
  }
}
