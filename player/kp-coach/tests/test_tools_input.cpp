// The tools bar's input: keys, chords, gamepad navigation and focus, the pointer against hit
// areas, volume and trim dragging, and the clip card.
#include <gtest/gtest.h>

#include "tools_fixture.h"

using namespace tools_fixture;

namespace {

using T = ToolId;

ToolsUi opened(Facts f = {}) {
  ToolsUi ui;
  ui.set_facts(std::move(f), 0);
  ui.set_open(true, 0);
  ui.take_commands();
  return ui;
}

// A card in Ready with a clip of the given length, laid out with a 632-wide body at x 0 (its
// trim track runs from 16 to 616) and its two handles.
ToolsUi ready_card(std::uint32_t length_ms, bool can_edit = false) {
  Facts f = may_clip({});
  f.can_edit = can_edit;
  ToolsUi ui = opened(f);
  ui.activate(T::Clip, 10);
  ClipEvent ready;
  ready.kind = ClipEvent::Ready;
  ready.length_ms = length_ms;
  ready.thumb = std::make_shared<Thumb>();
  ui.clip_status(ready, 20);
  ui.take_commands();
  ui.last.hits = {hit(Target::clip(ClipButton::TrimStart), 10, 100, 12, 30),
                  hit(Target::clip(ClipButton::TrimEnd), 610, 100, 12, 30),
                  hit(Target::clip(ClipButton::Save), 500, 200, 80, 30),
                  hit(Target::clip(ClipButton::Body), 0, 0, 632, 300)};
  return ui;
}

void click(ToolsUi& ui, double x, double y, std::uint64_t now = 100) {
  ui.pointer_down(now, x, y);
  ui.pointer_up(now, x, y);
}

} // namespace

TEST(ToolsInput, KeysWhileTheBarIsOpen) {
  struct Case {
    Key key;
    Cmds commands;
  };
  Facts f = live_mic(may_clip({}));
  f.coach = coach(true, true);
  f.coach->has_own_marks = true;
  const std::vector<Case> cases = {
      {Key::character('f'), {{Command::ToggleFullscreen, 0}}},
      {Key::character('F'), {{Command::ToggleFullscreen, 0}}},
      {Key::character('v'), {{Command::ToggleView, 0}}},
      {Key::character('s'), {{Command::SetStats, 1}}},
      {Key::character('m'), {{Command::SetMic, 0}}},
      {Key::character('p'), {{Command::SetTool, 1}}},
      {Key::character('D'), {{Command::SetTool, 2}}},
      {Key::character('c'), {{Command::RequestClip, 0}}},
      {Key::named(Key::Backspace), {{Command::ClearMine, 0}}},
      {Key::character('x'), {}},
      {Key::character(U'\u00E9'), {}},
      {Key::named(Key::Escape), {{Command::Open, 0}}},
  };
  for (const auto& c : cases) {
    ToolsUi ui = opened(f);
    EXPECT_TRUE(ui.key(c.key, 10)) << int(c.key.code) << " " << std::uint32_t(c.key.ch);
    EXPECT_EQ(kinds(ui), c.commands) << int(c.key.code) << " " << std::uint32_t(c.key.ch);
  }
  ToolsUi closed;
  EXPECT_FALSE(closed.key(Key::character('f'), 10));
  EXPECT_FALSE(closed.key(Key::named(Key::Escape), 10));
  EXPECT_TRUE(closed.take_commands().empty());
}

TEST(ToolsInput, KeysHelpConsumesEveryKey) {
  ToolsUi ui;
  ui.tool_key(tool_code::keys, 0); // opens the help over the closed bar
  ASSERT_TRUE(ui.keys_open);
  for (const Key k : {Key::character('f'), Key::character('q'), Key::named(Key::Enter), Key::named(Key::Backspace),
                      Key::tab(true), Key::named(Key::Left)}) {
    EXPECT_TRUE(ui.key(k, 1));
    EXPECT_TRUE(ui.keys_open);
  }
  EXPECT_TRUE(ui.take_commands().empty());
  for (const Key closer : {Key::named(Key::Escape), Key::character('/'), Key::character('?')}) {
    ui.keys_open = true;
    EXPECT_TRUE(ui.key(closer, 2));
    EXPECT_FALSE(ui.keys_open);
  }
  EXPECT_FALSE(ui.open);
  // The gamepad closes it with Confirm or Back only.
  ui.keys_open = true;
  ui.nav(Pad::Right, 3);
  EXPECT_TRUE(ui.keys_open);
  ui.nav(Pad::Back, 3);
  EXPECT_FALSE(ui.keys_open);
  EXPECT_TRUE(ui.take_commands().empty());
}

TEST(ToolsInput, ChordsReachTheirTools) {
  Facts f = live_mic(may_clip({}));
  f.coach = coach(true, true);
  f.coach->has_own_marks = true;
  struct Case {
    std::uint8_t chord;
    Cmds commands;
  };
  const std::vector<Case> cases = {
      {tool_code::toggle, {{Command::Open, 1}}},
      {tool_code::point, {{Command::Open, 1}, {Command::SetTool, 1}}},
      {tool_code::draw, {{Command::Open, 1}, {Command::SetTool, 2}}},
      {tool_code::clear, {{Command::ClearMine, 0}}},
      {tool_code::clip, {{Command::RequestClip, 0}}},
      {tool_code::rewind, {}},
      {tool_code::record, {}},
      {tool_code::mic, {{Command::SetMic, 0}}},
      {tool_code::keys, {}},
      {tool_code::stats, {{Command::SetStats, 1}}},
      {tool_code::fit_fill, {{Command::ToggleView, 0}}},
      {tool_code::full_screen, {{Command::ToggleFullscreen, 0}}},
      {tool_code::leave, {{Command::Open, 1}}},
      {200, {{Command::Open, 1}}},
  };
  for (const auto& c : cases) {
    ToolsUi ui;
    ui.set_facts(f, 0);
    ui.tool_key(c.chord, 10);
    EXPECT_EQ(kinds(ui), c.commands) << int(c.chord);
  }
  // A second toggle closes; a second leave within the confirmation leaves.
  ToolsUi ui;
  ui.tool_key(tool_code::toggle, 10);
  ui.tool_key(tool_code::toggle, 20);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::Open, 1}, {Command::Open, 0}}));
  ui.tool_key(tool_code::leave, 30);
  ui.tool_key(13, 40);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::Open, 1}, {Command::Leave, 0}}));
  // The request asks for thirty seconds.
  ToolsUi clip;
  clip.set_facts(f, 0);
  clip.tool_key(tool_code::clip, 1);
  const auto cmds = clip.take_commands();
  ASSERT_EQ(cmds.size(), 1U);
  EXPECT_EQ(cmds[0].words[0], 30U);
}

TEST(ToolsInput, FocusMovesAroundTheCurrentList) {
  ToolsUi ui = opened(); // bar: Fullscreen, More, Leave
  ui.move_focus(-1);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Leave));
  ui.move_focus(1);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Fullscreen));
  ui.key(Key::tab(true), 1);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Leave));
  ui.key(Key::named(Key::Down), 1);
  ui.key(Key::named(Key::Right), 1);
  EXPECT_EQ(ui.focus, std::uint8_t(T::More));
  ui.key(Key::named(Key::Enter), 2); // opens the panel: the focus goes to its first row
  EXPECT_TRUE(ui.more_open);
  EXPECT_EQ(ui.focus, std::uint8_t(T::View));
  ui.key(Key::named(Key::Up), 3);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Keys));
  ui.nav(Pad::Up, 3);
  ui.nav(Pad::Up, 3);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Quality));
  ui.nav(Pad::Down, 3);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Sound));
  // Left and right on Sound move the volume by ten, within 0..100.
  ui.nav(Pad::Right, 4);
  EXPECT_TRUE(ui.take_commands().empty()); // already at 100
  ui.nav(Pad::Left, 4);
  ui.key(Key::named(Key::Left), 4);
  EXPECT_EQ(ui.facts.volume, 80);
  EXPECT_EQ(ui.take_commands().size(), 2U);
  ui.nav(Pad::Back, 5); // closes the panel, the focus returns to More
  EXPECT_FALSE(ui.more_open);
  EXPECT_EQ(ui.focus, std::uint8_t(T::More));
  ui.key(Key::named(Key::Escape), 6);
  EXPECT_FALSE(ui.open);
  EXPECT_EQ(ui.focus, no_tool);

  // With the bar closed, Confirm only places the focus.
  ui.nav(Pad::Confirm, 7);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Fullscreen));
  ui.nav(Pad::Confirm, 8);
  EXPECT_FALSE(ui.open);
  EXPECT_TRUE(ui.take_commands().empty() == false); // the Escape's closing
}

TEST(ToolsInput, FocusFollowsToolsThatGoAway) {
  Facts f = may_clip({});
  ToolsUi ui = opened(f);
  ui.focus = std::uint8_t(T::Clip);
  ui.set_facts({}, 1);
  EXPECT_EQ(ui.focus, std::uint8_t(T::Fullscreen));
}

TEST(ToolsInput, PressesOnEmptySpace) {
  auto drawing = coach(true, true);
  drawing.tool = 2;
  Facts f;
  f.coach = drawing;
  ToolsUi ui = opened(f);
  EXPECT_FALSE(ui.pointer_down(1, 5, 5)); // the press is a mark on the picture
  EXPECT_TRUE(ui.open);
  EXPECT_FALSE(ui.pointer_up(1, 5, 5));

  ToolsUi plain = opened();
  plain.more_open = true;
  EXPECT_TRUE(plain.pointer_down(1, 5, 5));
  EXPECT_TRUE(plain.open);
  EXPECT_FALSE(plain.more_open);
  EXPECT_TRUE(plain.pointer_down(2, 5, 5));
  EXPECT_FALSE(plain.open);
  EXPECT_FALSE(plain.pointer_down(3, 5, 5)); // closed: the game's
  EXPECT_EQ(plain.last_input, 3U);
}

TEST(ToolsInput, ReleasesActOnTheirTargets) {
  ToolsUi ui;
  ui.first_run = true;
  ui.last.hits = {hit(Target{Target::Tab, 0, 0}, 0, 0, 50, 20)};
  click(ui, 10, 10);
  EXPECT_TRUE(ui.open);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::FirstRunSeen, 0}, {Command::Open, 1}}));

  ui.last.hits = {hit(Target::tile(std::uint8_t(T::Fullscreen)), 0, 0, 40, 40),
                  hit(Target::tile(std::uint8_t(T::Leave)), 40, 0, 40, 40),
                  hit(Target{Target::Bar, 0, 0}, 0, 0, 200, 40), hit(Target{Target::MoreKeys, 0, 0}, 0, 50, 40, 20)};
  click(ui, 10, 10);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::ToggleFullscreen, 0}}));
  // A press on one tile and a release on another does nothing, but is still the bar's.
  EXPECT_TRUE(ui.pointer_down(1, 10, 10));
  EXPECT_TRUE(ui.pointer_up(1, 50, 10));
  EXPECT_TRUE(ui.take_commands().empty());
  // A press that leaves the bar and is released outside is still consumed.
  EXPECT_TRUE(ui.pointer_down(2, 10, 10));
  EXPECT_TRUE(ui.pointer_up(2, 500, 500));
  // The bar background takes the click and does nothing.
  click(ui, 150, 10);
  EXPECT_TRUE(ui.take_commands().empty());
  click(ui, 10, 60);
  EXPECT_TRUE(ui.more_keys);
  // A release on another kind of target than the press is swallowed.
  EXPECT_TRUE(ui.pointer_down(3, 10, 10));
  EXPECT_TRUE(ui.pointer_up(3, 10, 60));
  EXPECT_TRUE(ui.more_keys);
  EXPECT_TRUE(ui.take_commands().empty());

  // Hover follows the targets and returns false over empty space.
  EXPECT_TRUE(ui.pointer_move(10, 10, 10));
  EXPECT_EQ(ui.hover, Target::tile(std::uint8_t(T::Fullscreen)));
  EXPECT_EQ(ui.hover_at, 10U);
  EXPECT_TRUE(ui.pointer_move(11, 12, 10));
  EXPECT_EQ(ui.hover_at, 10U);
  EXPECT_TRUE(ui.pointer_move(12, 50, 10));
  EXPECT_EQ(ui.hover_at, 12U);
  EXPECT_FALSE(ui.pointer_move(13, 500, 10));
  EXPECT_EQ(ui.hover, Target{});
}

TEST(ToolsInput, QualityChoices) {
  ToolsUi ui = opened();
  ui.last.hits = {hit(Target::quality(0, 2), 0, 0, 50, 20), hit(Target::quality(2, 3), 0, 20, 50, 20),
                  hit(Target::quality(1, 0), 0, 40, 50, 20), hit(Target::quality(1, 9), 0, 60, 50, 20)};
  click(ui, 5, 5);
  const auto cmds = ui.take_commands();
  ASSERT_EQ(cmds.size(), 1U);
  EXPECT_EQ(cmds[0].tag, Command::SetQuality);
  EXPECT_EQ(cmds[0].words, (std::array<std::uint32_t, 3>{1080, 0, 0}));
  EXPECT_TRUE(ui.facts.changing);
  EXPECT_EQ(ui.note_line->text, "Changing quality \u00B7 reconnecting");
  click(ui, 5, 25); // a change is under way
  EXPECT_TRUE(ui.take_commands().empty());
  EXPECT_EQ(ui.facts.kbps, 0);

  Facts back = ui.facts;
  back.changing = false;
  ui.set_facts(back, 200);
  click(ui, 5, 45); // already automatic
  click(ui, 5, 65); // no such choice
  EXPECT_TRUE(ui.take_commands().empty());
  click(ui, 5, 25);
  const auto second = ui.take_commands();
  ASSERT_EQ(second.size(), 1U);
  EXPECT_EQ(second[0].words, (std::array<std::uint32_t, 3>{1080, 0, 40000}));
}

// "Source" is the last choice of the resolution and frame rate rows: -1, which reaches the
// session as its all-ones "the source's own" value.
TEST(ToolsInput, SourceQualityChoice) {
  constexpr std::uint32_t source = 0xFFFFFFFFu;
  ToolsUi ui = opened();
  ui.last.hits = {hit(Target::quality(0, 4), 0, 0, 50, 20), hit(Target::quality(1, 4), 0, 20, 50, 20)};
  click(ui, 5, 5);
  auto cmds = ui.take_commands();
  ASSERT_EQ(cmds.size(), 1U);
  EXPECT_EQ(cmds[0].tag, Command::SetQuality);
  EXPECT_EQ(cmds[0].words, (std::array<std::uint32_t, 3>{source, 0, 0}));
  EXPECT_EQ(ui.facts.height, -1);
  EXPECT_TRUE(ui.facts.changing);
  EXPECT_EQ(ui.tile_state(T::Quality, 0).value, "Source");

  Facts back = ui.facts;
  back.changing = false;
  ui.set_facts(back, 200);
  click(ui, 5, 5); // already the source's
  EXPECT_TRUE(ui.take_commands().empty());
  click(ui, 5, 25);
  cmds = ui.take_commands();
  ASSERT_EQ(cmds.size(), 1U);
  EXPECT_EQ(cmds[0].words, (std::array<std::uint32_t, 3>{source, source, 0}));
  EXPECT_EQ(ui.tile_state(T::Quality, 0).value, "Source \u00B7 Source");
}

TEST(ToolsInput, VolumeDragging) {
  ToolsUi ui = opened();
  ui.last.hits = {hit(Target{Target::Volume, 0, 0}, 100, 0, 216, 20)}; // track 108..308
  EXPECT_TRUE(ui.pointer_down(1, 100, 10));
  EXPECT_EQ(ui.facts.volume, 0);
  auto cmds = ui.take_commands();
  ASSERT_EQ(cmds.size(), 1U);
  EXPECT_EQ(cmds[0].tag, Command::SetVolume);
  EXPECT_EQ(cmds[0].words[0], 0U);
  EXPECT_TRUE(ui.pointer_move(2, 50, 10)); // further left stays at 0
  EXPECT_TRUE(ui.pointer_move(3, 104, 300)); // the drag holds off the slider too
  EXPECT_TRUE(ui.take_commands().empty());
  ui.pointer_move(4, 209, 10); // t = 0.505
  EXPECT_EQ(ui.facts.volume, 51);
  ui.pointer_move(5, 1e9, 10);
  EXPECT_EQ(ui.facts.volume, 100);
  EXPECT_TRUE(ui.pointer_up(6, 1e9, 10));
  EXPECT_FALSE(ui.drag);
  ui.take_commands();
  EXPECT_FALSE(ui.pointer_move(7, 1000, 10));
  EXPECT_TRUE(ui.take_commands().empty());

  // Positions that are not numbers, and tracks with no room.
  ToolsUi::Drag d{Target{Target::Volume, 0, 0}, 0, 100};
  ui.drag_to(d, std::nan(""));
  EXPECT_EQ(ui.facts.volume, 0);
  ui.drag_to({d.target, 0, 0}, 50);
  ui.drag_to({d.target, 0, std::nan("")}, 50);
  EXPECT_EQ(ui.facts.volume, 0);
  ui.set_volume(250);
  EXPECT_EQ(ui.facts.volume, 100);
}

TEST(ToolsInput, TrimSnapsToWholeSecondsAndKeepsTheShortestSelection) {
  ToolsUi ui = ready_card(60000);
  // 58.4 s on a 60 s track: x = 16 + 600 * 58.4 / 60 = 600.
  EXPECT_TRUE(ui.pointer_down(30, 15, 110));
  EXPECT_TRUE(ui.drag);
  ui.pointer_move(31, 600, 110);
  EXPECT_EQ(ui.clip->trim_start_ms, 55000U);
  ui.pointer_move(32, 16 + 600 * 12.4 / 60, 110);
  EXPECT_EQ(ui.clip->trim_start_ms, 12000U);
  ui.pointer_move(33, 16 + 600 * 12.6 / 60, 110);
  EXPECT_EQ(ui.clip->trim_start_ms, 13000U);
  ui.pointer_up(34, 0, 0);
  // The end handle cannot come within five seconds of the start.
  ui.pointer_down(40, 615, 110);
  ui.pointer_move(41, 16, 110);
  EXPECT_EQ(ui.clip->trim_end_ms, 18000U);
  ui.pointer_move(42, 5000, 110);
  EXPECT_EQ(ui.clip->trim_end_ms, 60000U);
  ui.pointer_up(43, 0, 0);

  // The test mode's nudges keep the same rule.
  ui.nudge_trim(true, -100000);
  EXPECT_EQ(ui.clip->trim_end_ms, 18000U);
  ui.nudge_trim(false, INT64_MAX);
  EXPECT_EQ(ui.clip->trim_start_ms, 13000U);
  ui.nudge_trim(false, INT64_MIN);
  EXPECT_EQ(ui.clip->trim_start_ms, 0U);
  ui.nudge_trim(true, INT64_MAX);
  EXPECT_EQ(ui.clip->trim_end_ms, 60000U);

  // A clip no longer than the shortest selection cannot be trimmed at all.
  ToolsUi short_clip = ready_card(3000);
  short_clip.pointer_down(30, 15, 110);
  short_clip.pointer_move(31, 400, 110);
  short_clip.pointer_up(32, 400, 110);
  short_clip.pointer_down(33, 615, 110);
  short_clip.pointer_move(34, 16, 110);
  short_clip.nudge_trim(true, -1000);
  short_clip.nudge_trim(false, 1000);
  EXPECT_EQ(short_clip.clip->trim_start_ms, 0U);
  EXPECT_EQ(short_clip.clip->trim_end_ms, 3000U);

  // Without a body there is no track to drag on.
  ToolsUi no_body = ready_card(60000);
  no_body.last.hits.pop_back();
  EXPECT_TRUE(no_body.pointer_down(30, 15, 110));
  EXPECT_FALSE(no_body.drag);
}

TEST(ToolsInput, SavingSendsTheSelection) {
  ToolsUi untouched = ready_card(60000);
  click(untouched, 510, 210);
  auto cmds = untouched.take_commands();
  ASSERT_EQ(cmds.size(), 1U);
  EXPECT_EQ(cmds[0].tag, Command::SaveClip);
  EXPECT_EQ(cmds[0].arg, 1);
  EXPECT_EQ(cmds[0].words[1], 60000U);
  EXPECT_EQ(untouched.clip->phase.kind, ClipPhase::Saving);
  click(untouched, 510, 210); // saving already
  EXPECT_TRUE(untouched.take_commands().empty());

  ToolsUi trimmed = ready_card(60000);
  trimmed.nudge_trim(false, 2000);
  trimmed.clip_click(ClipButton::Save, 30);
  cmds = trimmed.take_commands();
  ASSERT_EQ(cmds.size(), 1U);
  EXPECT_EQ(cmds[0].arg, 0);
  EXPECT_EQ(cmds[0].words[0], 2000U);
  EXPECT_EQ(cmds[0].words[1], 60000U);
}

TEST(ToolsInput, ClipCardPhasesAndButtons) {
  struct Case {
    const char* name;
    std::vector<ClipEvent::Kind> events;
    ClipButton button;
    std::optional<ClipPhase::Kind> after; // none: the card closed
    Cmds commands;
  };
  using E = ClipEvent;
  using P = ClipPhase;
  const std::vector<Case> cases = {
      {"cancel while preparing", {E::Preparing}, ClipButton::Cancel, std::nullopt, {{Command::CancelClip, 0}}},
      {"keep while preparing closes", {E::Preparing}, ClipButton::Keep, std::nullopt, {}},
      {"keep a ready clip", {E::Ready}, ClipButton::Keep, P::Ready, {}},
      {"discard", {E::Ready}, ClipButton::Discard, std::nullopt, {{Command::DiscardClip, 0}}},
      {"edit", {E::Ready}, ClipButton::Edit, P::Sending, {{Command::EditClip, 0}}},
      {"done after saving", {E::Ready, E::Saved}, ClipButton::Close, std::nullopt, {}},
      {"denied", {E::Asking, E::Denied}, ClipButton::Save, P::Denied, {}},
      {"failed", {E::Ready, E::Failed}, ClipButton::Body, P::Failed, {}},
      {"in the editor", {E::Ready, E::InEditor}, ClipButton::TrimEnd, P::InEditor, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Facts f = may_clip({});
    f.can_edit = true;
    ToolsUi ui = opened(f);
    ui.activate(T::Clip, 10);
    EXPECT_EQ(kinds(ui), (Cmds{{Command::RequestClip, 0}}));
    ASSERT_TRUE(ui.clip);
    EXPECT_EQ(ui.clip->phase.kind, P::Preparing);
    std::uint64_t now = 20;
    for (const auto kind : c.events) {
      ClipEvent e;
      e.kind = kind;
      e.length_ms = 30000;
      e.text = "somewhere";
      ui.clip_status(e, now++);
    }
    ui.clip_click(c.button, 100);
    EXPECT_EQ(kinds(ui), c.commands);
    ASSERT_EQ(ui.clip.has_value(), c.after.has_value());
    if (ui.clip) {
      EXPECT_EQ(ui.clip->phase.kind, *c.after);
      EXPECT_EQ(ui.clip->since, 100U);
    }
  }
}

TEST(ToolsInput, ClipCardLifecycle) {
  Facts f = may_clip({}, true);
  ToolsUi ui = opened(f);
  ClipEvent ready;
  ready.kind = ClipEvent::Ready;
  ready.length_ms = 20000;
  ui.clip_status(ready, 5); // no card: dropped
  EXPECT_FALSE(ui.clip);

  ui.activate(T::Clip, 10);
  EXPECT_EQ(ui.clip->phase.kind, ClipPhase::Asking);
  ui.take_commands();
  ui.activate(T::Clip, 11); // a clip is on its way
  EXPECT_TRUE(ui.take_commands().empty());
  ui.clip_status(ready, 20);
  EXPECT_EQ(ui.clip->trim_end_ms, 20000U);
  ui.clip_click(ClipButton::Keep, 30);
  EXPECT_TRUE(ui.clip->kept);
  EXPECT_EQ(ui.note_line->text, "Clip kept until you leave \u00B7 in Tools");
  ui.last.hits = {hit(Target{Target::Kept, 0, 0}, 0, 0, 60, 20)};
  click(ui, 5, 5, 40);
  EXPECT_FALSE(ui.clip->kept);
  EXPECT_EQ(ui.clip->since, 40U);
  // "E" edits only with an editor.
  ui.key(Key::character('e'), 41);
  EXPECT_EQ(ui.clip->phase.kind, ClipPhase::Ready);
  ClipEvent saved;
  saved.kind = ClipEvent::Saved;
  saved.text = "Clips";
  ui.clip_status(saved, 50);
  EXPECT_EQ(ui.clip->phase, (ClipPhase{ClipPhase::Saved, false, "Clips"}));
  ui.take_commands();
  ui.activate(T::Clip, 60); // a finished card makes way for a new clip
  EXPECT_EQ(ui.clip->phase.kind, ClipPhase::Asking);
  EXPECT_EQ(ui.clip->length_ms, 0U);
  EXPECT_EQ(kinds(ui), (Cmds{{Command::RequestClip, 0}}));
  ClipEvent off;
  off.kind = ClipEvent::Off;
  ui.clip_status(off, 70);
  EXPECT_FALSE(ui.clip);
  EXPECT_EQ(ui.note_line->text, "Clips are off on the host\u2019s PC");

  // Hovering the card keeps it alive.
  ui.activate(T::Clip, 80);
  ui.last.hits = {hit(Target::clip(ClipButton::Body), 0, 0, 100, 100)};
  ui.pointer_move(90, 5, 5);
  ui.pointer_move(95, 6, 5);
  EXPECT_EQ(ui.clip->since, 95U);

  ToolsUi editor = ready_card(30000, true);
  editor.key(Key::character('E'), 30);
  EXPECT_EQ(editor.clip->phase.kind, ClipPhase::Sending);
  EXPECT_EQ(kinds(editor), (Cmds{{Command::EditClip, 0}}));

  // Without clips the card only says so.
  ToolsUi none = opened();
  none.clip_status(ready, 1);
  EXPECT_FALSE(none.clip);
}
