// The tools bar's state: which tools are offered and where they sit, tile texts, missing-tool
// explanations, fresh highlights, opening, leaving and notes.
#include <gtest/gtest.h>

#include "tools_fixture.h"

using namespace tools_fixture;

namespace {

using Ids = std::vector<ToolId>;
using T = ToolId;

Facts with_coach(kp_coach::client::Status s, Facts f = {}) {
  f.coach = std::move(s);
  return f;
}

} // namespace

TEST(ToolsState, OfferedToolsAndWhereTheySit) {
  struct Case {
    const char* name;
    Facts facts;
    Ids bar;
    Ids overflow;
  };
  auto point_draw_clear = coach(true, true);
  point_draw_clear.has_own_marks = true;
  Facts no_rewind;
  no_rewind.rewind_off = std::nullopt;
  auto ask_only = coach(false, false);
  auto point_ask = coach(true, false);
  point_ask.session_draws = true;
  auto asked_already = point_ask;
  asked_already.asks_draw = true;
  auto owner = coach(true, false, 1);
  Facts owner_records = with_coach(owner);
  owner_records.record_off = std::nullopt;
  Facts guest_no_record = with_coach(coach(true, false, 2));
  guest_no_record.record_off = std::nullopt;
  Facts unavailable = with_coach(coach(true, true));
  unavailable.coach->available = false;

  const std::vector<Case> cases = {
      {"defaults", {}, {T::Fullscreen, T::More, T::Leave}, {}},
      {"full screen and then clip make room",
       live_mic(may_clip(with_coach(point_draw_clear))),
       {T::Point, T::Draw, T::Clear, T::Mic, T::More, T::Leave},
       {T::Clip, T::Fullscreen}},
      {"the microphone stays on the bar",
       live_mic(may_clip(with_coach(coach(true, true), no_rewind))),
       {T::Point, T::Draw, T::Clip, T::Mic, T::More, T::Leave},
       {T::Rewind, T::Fullscreen}},
      {"asking instead of pointing", with_coach(ask_only), {T::Ask, T::Fullscreen, T::More, T::Leave}, {}},
      {"asking to draw beside pointing", with_coach(point_ask), {T::Point, T::Ask, T::Fullscreen, T::More, T::Leave}, {}},
      {"no second ask", with_coach(asked_already), {T::Point, T::Fullscreen, T::More, T::Leave}, {}},
      {"the owner records", owner_records, {T::Point, T::Record, T::Fullscreen, T::More, T::Leave}, {}},
      {"a friend does not", guest_no_record, {T::Point, T::Fullscreen, T::More, T::Leave}, {}},
      {"marks off", unavailable, {T::Fullscreen, T::More, T::Leave}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsUi ui;
    ui.set_facts(c.facts, 0);
    const auto [bar, overflow] = ui.bar_ids();
    EXPECT_EQ(bar, c.bar);
    EXPECT_EQ(overflow, c.overflow);
    Ids more = c.overflow;
    for (ToolId id : {T::View, T::Stats, T::Quality, T::Sound, T::Keys}) more.push_back(id);
    EXPECT_EQ(ui.more_ids(), more);
    Ids all = c.bar;
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_EQ(ui.offered_all(), all);
  }
}

TEST(ToolsState, GrantedInputToolsJoinTheMorePanel) {
  ToolsUi ui;
  Facts f;
  f.rights.granted = 0x03;
  f.rights.off = 0x02;
  ui.set_facts(f, 0);
  EXPECT_EQ(ui.more_ids(), (Ids{T::View, T::Stats, T::Quality, T::Sound, T::Controller, T::MouseKeys, T::Keys}));
  EXPECT_EQ(ui.tile_state(T::Controller, 0).on, std::optional<bool>(true));
  EXPECT_EQ(ui.tile_state(T::MouseKeys, 0).on, std::optional<bool>(false));
  EXPECT_EQ(ui.tile_state(T::View, 0).on, std::nullopt);

  ui.set_open(true, 1);
  ui.take_commands();
  ui.activate(T::Controller, 2);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::SetInputsOff, 0x03}}));
  EXPECT_EQ(ui.note_line->text, "Controller off \u00B7 nothing reaches the host");
  ui.activate(T::MouseKeys, 3);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::SetInputsOff, 0x01}}));
  EXPECT_EQ(ui.note_line->text, "Mouse and keys on");
  EXPECT_EQ(ui.note_line->until, 3003U);

  f.rights.granted = 0x01;
  ui.set_facts(f, 4);
  ui.activate(T::MouseKeys, 5); // no longer offered and has no explanation
  EXPECT_TRUE(ui.take_commands().empty());
}

TEST(ToolsState, TileTextsAndKeyCaps) {
  ToolsUi ui;
  Facts f = live_mic({});
  f.fill = true;
  f.fullscreen = true;
  f.volume = 0;
  ui.set_facts(f, 0);
  EXPECT_EQ(ui.tile_state(T::Clear, 0).key, std::optional<std::string>("\u232B"));
  EXPECT_EQ(ui.tooltip(T::Clear), "Clear \u00B7 \u232B");
  EXPECT_EQ(ui.tooltip(T::Leave), "Leave \u00B7 Q");
  EXPECT_EQ(ui.tooltip(T::Sound), "Sound");
  EXPECT_EQ(ui.tooltip(T::MouseKeys), "Mouse & keys");
  EXPECT_EQ(ui.tile_state(T::View, 0).value, "Fill");
  EXPECT_EQ(ui.tile_state(T::View, 0).glyph, 9);
  EXPECT_EQ(ui.tile_state(T::Fullscreen, 0).glyph, 11);
  EXPECT_EQ(ui.tile_state(T::Sound, 0).glyph, 24);
  EXPECT_TRUE(ui.tile_state(T::Sound, 0).volume_tile);
  EXPECT_FALSE(ui.tile_state(T::Mic, 0).muted);
  EXPECT_EQ(ui.tile_state(T::Mic, 0).glyph, 6);
  EXPECT_EQ(ui.tile_state(T::Stats, 0).value, "Off");
  EXPECT_EQ(ui.tile_state(T::Hide, 0).key, std::optional<std::string>("Esc"));

  f.mac_keys = false;
  f.mic.kind = MicFact::Muted;
  f.changing = true;
  ui.set_facts(f, 0);
  EXPECT_EQ(ui.tile_state(T::Clear, 0).key, std::optional<std::string>("Backspace"));
  EXPECT_EQ(ui.tooltip(T::Clear), "Clear \u00B7 Backspace");
  EXPECT_TRUE(ui.tile_state(T::Mic, 0).muted);
  EXPECT_EQ(ui.tile_state(T::Mic, 0).glyph, 7);
  EXPECT_TRUE(ui.tile_state(T::Quality, 0).changing);
  EXPECT_EQ(ui.tooltip(T::Quality), "Quality\nChanging quality \u00B7 reconnecting");
}

TEST(ToolsState, QualitySummary) {
  struct Case {
    std::int32_t height, fps, kbps;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {1080, 60, 20000, "1080p \u00B7 60 fps \u00B7 20 Mbps"},
      {-1, 0, 0, "Source"},
      {0, 0, 0, "Auto"},
      {900, 0, 0, "Auto"},
      {900, 120, 0, "120 fps"},
      {720, -1, 40000, "720p \u00B7 Source \u00B7 40 Mbps"},
      {1440, 45, 15000, "1440p"},
  };
  for (const auto& c : cases) {
    ToolsUi ui;
    Facts f;
    f.height = c.height;
    f.fps = c.fps;
    f.kbps = c.kbps;
    ui.set_facts(f, 0);
    EXPECT_EQ(ui.tile_state(T::Quality, 0).value, c.summary) << c.height << " " << c.fps << " " << c.kbps;
  }
}

TEST(ToolsState, MissingToolsAreExplainedOnce) {
  ToolsUi ui;
  ui.set_open(true, 0);
  ui.take_commands();
  EXPECT_TRUE(ui.key(Key::character('b'), 10));
  ASSERT_TRUE(ui.note_line);
  EXPECT_EQ(ui.note_line->text, "Rewind isn\u2019t in this Player yet");
  ui.note_line.reset();
  ui.key(Key::character('B'), 20);
  EXPECT_FALSE(ui.note_line);

  // Record's text is only the owner's business.
  ui.key(Key::character('r'), 30);
  EXPECT_FALSE(ui.note_line);
  ToolsUi owner;
  owner.set_facts(with_coach(coach(true, false, 1)), 0);
  owner.set_open(true, 0);
  owner.key(Key::character('r'), 30);
  ASSERT_TRUE(owner.note_line);
  EXPECT_EQ(owner.note_line->text, "Record isn\u2019t in this Player yet");
  EXPECT_EQ(owner.missing_lines(), (std::vector<std::pair<ToolId, std::string>>{
                                       {T::Controller, "You\u2019re watching \u00B7 only the host can give you control"},
                                       {T::Clip, "Clips are off on the host\u2019s PC"},
                                       {T::Rewind, "Rewind isn\u2019t in this Player yet"},
                                       {T::Record, "Record isn\u2019t in this Player yet"},
                                       {T::Mic, "Mic is off for this Player"}}));
  EXPECT_TRUE(owner.take_commands().size() == 1); // only the opening
}

TEST(ToolsState, MissingTexts) {
  Facts none;
  none.host = "Wren";
  Facts asked = with_coach(coach(true, false), none);
  asked.coach->asks_draw = true;
  Facts refused = none;
  refused.mic.kind = MicFact::Refused;
  Facts friend_mic = with_coach(coach(true, false, 2), none);
  struct Case {
    Facts facts;
    ToolId id;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {none, T::Point, "Marks are off on Wren\u2019s PC"},
      {none, T::Clear, "Marks are off on Wren\u2019s PC"},
      {asked, T::Draw, "Asked Wren to let you point and draw"},
      {with_coach(coach(true, true), none), T::Draw, std::nullopt},
      {none, T::Mic, "Mic is off for this Player"},
      {refused, T::Mic, "Wren\u2019s PC takes no microphone"},
      {friend_mic, T::Mic, std::nullopt},
      {live_mic(none), T::Mic, std::nullopt},
      {none, T::MouseKeys, "You\u2019re watching \u00B7 only Wren can give you control"},
      {none, T::Stats, std::nullopt},
  };
  for (const auto& c : cases) {
    ToolsUi ui;
    ui.set_facts(c.facts, 0);
    EXPECT_EQ(ui.missing(c.id), c.text) << int(c.id);
  }
  // Two tools with one reason show it once.
  ToolsUi ui;
  ui.set_facts(none, 0);
  const auto lines = ui.missing_lines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], (std::pair<ToolId, std::string>{T::Point, "Marks are off on Wren\u2019s PC"}));
}

TEST(ToolsState, DrawKeyAsksOrExplains) {
  ToolsUi asks;
  auto s = coach(false, false);
  asks.set_facts(with_coach(s), 0);
  asks.set_open(true, 0);
  asks.take_commands();
  asks.key(Key::character('d'), 1);
  EXPECT_EQ(kinds(asks), (Cmds{{Command::RequestDraw, 0}}));

  ToolsUi neither;
  neither.set_open(true, 0);
  neither.take_commands();
  neither.key(Key::character('d'), 1);
  ASSERT_TRUE(neither.note_line);
  EXPECT_EQ(neither.note_line->text, "Marks are off on the host\u2019s PC");
  neither.note_line.reset();
  neither.key(Key::character('d'), 2);
  EXPECT_FALSE(neither.note_line);
  EXPECT_TRUE(neither.take_commands().empty());
}

TEST(ToolsState, FreshToolsAreHighlightedBriefly) {
  ToolsUi ui;
  auto s = coach(true, false);
  ui.set_facts(with_coach(s), 0);
  Facts next = may_clip(with_coach(s));
  next.coach->has_own_marks = true;
  EXPECT_TRUE(ui.tile_state(T::Point, 0).fresh); // it came with the first facts
  ui.set_facts(next, 5000);
  EXPECT_TRUE(ui.tile_state(T::Clip, 5000).fresh);
  EXPECT_TRUE(ui.tile_state(T::Clip, 6199).fresh);
  EXPECT_FALSE(ui.tile_state(T::Clip, 6200).fresh);
  EXPECT_FALSE(ui.tile_state(T::Clear, 5000).fresh);
  EXPECT_FALSE(ui.tile_state(T::Point, 5000).fresh);
  // A tool that goes away loses its highlight.
  ui.set_facts(with_coach(s), 5100);
  EXPECT_TRUE(ui.fresh.empty());
}

TEST(ToolsState, OpeningClosingAndTheFirstRun) {
  ToolsUi ui(50, true, false);
  EXPECT_EQ(ui.last_input, 50U);
  ui.set_open(true, 100);
  EXPECT_TRUE(ui.labels);
  EXPECT_FALSE(ui.first_run);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::FirstRunSeen, 0}, {Command::Open, 1}}));
  ui.set_open(true, 110); // no change
  EXPECT_TRUE(ui.take_commands().empty());
  ui.set_open(false, 200);
  EXPECT_FALSE(ui.labels);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::Open, 0}}));
  ui.set_open(true, 300);
  EXPECT_FALSE(ui.labels); // only the first opening of a run
  EXPECT_EQ(ui.last_input, 300U);

  // Closing ends a coach mode.
  auto s = coach(true, true);
  s.tool = 2;
  ui.set_facts(with_coach(s), 310);
  ui.take_commands();
  ui.activate(T::Hide, 320);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::SetTool, 0}, {Command::Open, 0}}));
}

TEST(ToolsState, PlayingHint) {
  ToolsUi ui;
  Facts f;
  f.playing = true;
  ui.set_facts(f, 1000);
  EXPECT_EQ(ui.hint_until, 6000U);
  ui.set_facts(f, 2000); // still playing: the hint keeps its time
  EXPECT_EQ(ui.hint_until, 6000U);
  f.playing = false;
  ui.set_facts(f, 3000);
  EXPECT_EQ(ui.hint_until, 0U);
}

TEST(ToolsState, LeaveNeedsASecondPressWithinFourSeconds) {
  ToolsUi ui;
  Facts f = may_clip({});
  ui.set_facts(f, 0);
  ui.activate(T::Leave, 1000);
  EXPECT_TRUE(ui.open);
  EXPECT_EQ(ui.tile_state(T::Leave, 1000).label, "Leave?");
  EXPECT_TRUE(ui.tile_state(T::Leave, 4999).confirming);
  ui.activate(T::Leave, 4999);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::Open, 1}, {Command::Leave, 0}}));

  ui.activate(T::Leave, 5000); // the confirmation ran out at 5000: this one restarts it
  EXPECT_TRUE(ui.take_commands().empty());
  EXPECT_EQ(ui.leave_until, 9000U);
  ui.activate(T::Stats, 5100); // any other tool cancels it
  EXPECT_EQ(ui.leave_until, 0U);
  EXPECT_EQ(ui.tile_state(T::Leave, 5100).label, "Leave");
  ui.take_commands();
  ui.activate(T::Leave, 5200);
  ui.activate(T::Hide, 5300);
  EXPECT_EQ(ui.leave_until, 0U);

  // An unsaved clip is worth a warning.
  ui.activate(T::Clip, 6000);
  ClipEvent ready;
  ready.kind = ClipEvent::Ready;
  ready.length_ms = 30000;
  ui.clip_status(ready, 6100);
  ui.activate(T::Leave, 6200);
  ASSERT_TRUE(ui.note_line);
  EXPECT_EQ(ui.note_line->text, "Leave drops your unsaved clip");
}

TEST(ToolsState, ToolsThatActOnThePanels) {
  ToolsUi ui;
  ui.set_facts(live_mic({}), 0);
  ui.activate(T::More, 10);
  EXPECT_TRUE(ui.open);
  EXPECT_TRUE(ui.more_open);
  EXPECT_TRUE(ui.tile_state(T::More, 10).active);
  ui.activate(T::Stats, 11); // acts inside the panel
  EXPECT_TRUE(ui.more_open);
  ui.activate(T::Quality, 12); // opens the picker and closes the panel
  EXPECT_FALSE(ui.more_open);
  EXPECT_TRUE(ui.quality_open);
  ui.back(13);
  EXPECT_FALSE(ui.quality_open);
  EXPECT_TRUE(ui.open);
  ui.back(14);
  EXPECT_FALSE(ui.open);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::Open, 1}, {Command::SetStats, 1}, {Command::Open, 0}}));

  ui.activate(T::Mic, 20);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::SetMic, 0}}));
  EXPECT_EQ(ui.note_line->text, "Mic muted");
  ui.activate(T::Sound, 21);
  ui.activate(T::Sound, 22);
  ui.activate(T::View, 23);
  ui.activate(T::Fullscreen, 24);
  const auto cmds = ui.take_commands();
  ASSERT_EQ(cmds.size(), 4U);
  EXPECT_EQ(cmds[0].tag, Command::SetVolume);
  EXPECT_EQ(cmds[0].words[0], 0U);
  EXPECT_EQ(cmds[1].tag, Command::SetVolume);
  EXPECT_EQ(cmds[1].words[0], 100U);
  EXPECT_EQ(cmds[2].tag, Command::ToggleView);
  EXPECT_EQ(cmds[3].tag, Command::ToggleFullscreen);

  Facts changing;
  changing.changing = true;
  ui.set_facts(changing, 30);
  ui.activate(T::Quality, 31);
  EXPECT_FALSE(ui.quality_open);
  EXPECT_EQ(ui.note_line->text, "Changing quality \u00B7 reconnecting");
}

TEST(ToolsState, PointAndDrawToggleTheCoachMode) {
  ToolsUi ui;
  auto s = coach(true, true);
  ui.set_facts(with_coach(s), 0);
  ui.activate(T::Draw, 1);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::Open, 1}, {Command::SetTool, 2}}));
  s.tool = 2;
  ui.set_facts(with_coach(s), 2);
  EXPECT_TRUE(ui.tile_state(T::Draw, 2).active);
  ui.activate(T::Draw, 3);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::SetTool, 0}}));
  ui.activate(T::Point, 4);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::SetTool, 1}}));
}

TEST(ToolsLayoutHelpers, ChordKeysCapsAndNote) {
  EXPECT_EQ(kp_coach::tools::Layout::chord_keys(true, "T"), (std::vector<std::string>{"\u2303", "\u2325", "\u21E7", "T"}));
  EXPECT_EQ(kp_coach::tools::Layout::chord_keys(false, "T"), (std::vector<std::string>{"Ctrl", "Alt", "Shift", "T"}));

  FixedMeasure measure;
  kp_coach::tools::Layout layout;
  layout.measure = &measure;
  layout.theme = &light_theme;
  layout.view = {0, 0, 400, 300};
  std::vector<Item> items;
  EXPECT_EQ(kp_coach::tools::Layout::caps(layout, items, {}, 50, 20, 11, false), 48);
  EXPECT_TRUE(items.empty());
  // "P" is 7 wide: the cap is the 19-point square; "Shift" is 35 + 8 wide.
  EXPECT_EQ(kp_coach::tools::Layout::caps(layout, items, {"P", "Shift"}, 50, 20, 11, false), 50 + 19 + 2 + 43);
  ASSERT_EQ(items.size(), 6U);
  EXPECT_EQ(std::get<item::Fill>(items[0]), (item::Fill{50, 10.5, 19, 19, 1.0, 0xEBEBF5, 4}));
  EXPECT_EQ(std::get<item::Stroke>(items[1]), (item::Stroke{50, 10.5, 19, 19, 1.0, 0xDDDDEF, 4, 1}));
  EXPECT_EQ(std::get<item::Text>(items[2]), (item::Text{"P", 56, 20, 11, 1.0, 0x202232, true}));
  EXPECT_EQ(std::get<item::Fill>(items[3]).x, 71);
  items.clear();
  kp_coach::tools::Layout::caps(layout, items, {"Q"}, 0, 10, 11, true);
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(std::get<item::Stroke>(items[0]), (item::Stroke{0, 0.5, 19, 19, 0.16, 0x202232, 4, 1}));
  EXPECT_EQ(std::get<item::Text>(items[1]).colour, 0x4D5066U);

  kp_coach::tools::Layout::note(layout, "Mic on", 200); // 42 wide
  ASSERT_EQ(layout.panels.size(), 1U);
  const Panel& p = layout.panels[0];
  EXPECT_EQ(p.kind, panel_kind::note);
  EXPECT_EQ(p.items.size(), 4U);
  EXPECT_EQ(std::get<item::Fill>(p.items[1]), (item::Fill{165, 160, 70, 40, 1.0, 0xFFFFFF, 12}));
  EXPECT_EQ(std::get<item::Text>(p.items[3]), (item::Text{"Mic on", 179, 180, 13, 1.0, 0x202232, false}));
  EXPECT_EQ(p.x, 139);
  EXPECT_EQ(p.y, 134);
  EXPECT_EQ(p.w, 122);
  EXPECT_EQ(p.h, 92);
  // A long note never runs past the view's margins.
  kp_coach::tools::Layout::note(layout, std::string(200, 'x'), 200);
  EXPECT_EQ(std::get<item::Fill>(layout.panels[1].items[1]).w, 376);
}

TEST(ToolsState, ViewsTooSmallForTheBarTakeThePointerOnlyWhereVisible) {
  Facts f = live_mic(may_clip(with_coach(coach(true, true))));
  f.rights.granted = 3;
  for (const View view : {View{0, 0, 0, 0}, View{0, 0, 100, 60}, View{40, 30, 180, 90}, View{0, 0, 1280, 720}}) {
    for (const bool more : {false, true}) {
      ToolsUi ui;
      ui.set_facts(f, 0);
      ui.set_open(true, 0);
      ui.more_open = more;
      FixedMeasure measure;
      const Frame frame = ui.frame(view, 10, measure);
      for (const Hit& h : frame.hits) {
        SCOPED_TRACE(std::to_string(view.width) + "x" + std::to_string(view.height));
        EXPECT_GT(h.w, 0);
        EXPECT_GT(h.h, 0);
        EXPECT_GE(h.x, view.x);
        EXPECT_GE(h.y, view.y);
        EXPECT_LE(h.x + h.w, view.x + view.width);
        EXPECT_LE(h.y + h.h, view.y + view.height);
      }
      if (view.width == 1280) {
        EXPECT_FALSE(frame.hits.empty());
      }
      if (view.width == 0) {
        EXPECT_TRUE(frame.hits.empty());
      }
    }
  }
}
