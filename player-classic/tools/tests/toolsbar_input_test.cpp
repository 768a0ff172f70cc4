// The tools bar's keys, gamepad and pointer on a bar of the test's own, with the recording host
// and hit regions written here as a layout pass would write them.

#include "toolsbar.h"
#include "toolsbar_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

// Named apart from the bar's other cases, which share one compilation with these.
namespace toolsbar_input_test {

using Tools::Action;
using Tools::Bar;
using Tools::Pad;

constexpr std::uint64_t k_Now = 10000;

Bar::Target target(std::uint8_t kind, double x, double y, double w, double h, int action = 0,
                   const std::string& key = std::string()) {
  Bar::Target t;
  t.kind = kind;
  t.x = x;
  t.y = y;
  t.w = w;
  t.h = h;
  t.action = action;
  t.key = key;
  return t;
}

constexpr int a(Action action) {
  return static_cast<int>(action);
}

// The open bar's regions: its surface under a row of 40-point tiles at y 600, Ask to draw
// before Point so that a letter's focus is told apart from the first one.
std::vector<Bar::Target> openBarTargets() {
  return {
      target(0, 0, 590, 240, 60, 0, "bar"),         target(2, 0, 600, 40, 40, a(Action::AskToDraw)),
      target(2, 40, 600, 40, 40, a(Action::Point)), target(2, 80, 600, 40, 40, a(Action::Clip)),
      target(2, 120, 600, 40, 40, a(Action::More)), target(2, 160, 600, 40, 40, a(Action::Leave))};
}

// A player who may point but not draw, on a host that offers clips.
Tools::Snapshot pointingSnapshot() {
  Tools::Snapshot snapshot;
  snapshot.available = true;
  snapshot.canPoint = true;
  snapshot.clips = true;
  return snapshot;
}

struct ToolsBarInput : ::testing::Test {
  toolsbar_test::Recorder recorder;
  Bar bar;

  void start(Tools::Platform platform = Tools::Platform::Mac) {
    recorder.facts = pointingSnapshot();
    recorder.hintWasSeen = true;
    bar.start(recorder.host(), platform, k_Now);
    recorder.take();
  }

  void openWithTargets() {
    bar.setOpen(true, k_Now);
    bar.targets = openBarTargets();
    recorder.take();
  }

  // The calls since the last take, without the hint marks that every start of taking input
  // makes.
  std::vector<std::string> calls() {
    std::vector<std::string> out = recorder.take();
    std::erase(out, "markHintSeen");
    return out;
  }

  bool press(int key, bool shift = false) { return bar.key(key, false, true, shift, k_Now); }
  bool chord(int key) { return bar.key(key, true, false, true, k_Now); }
};

TEST(ToolsBarChords, TheChordTableAndItsKeys) {
  const std::vector<std::pair<int, Action>> table = {{'p', Action::Point},
                                                     {'d', Action::Draw},
                                                     {Tools::KeyBackspace, Action::Clear},
                                                     {'c', Action::Clip},
                                                     {'b', Action::Rewind},
                                                     {'r', Action::Record},
                                                     {'t', Action::Toggle},
                                                     {'m', Action::Mic},
                                                     {'v', Action::FitFill},
                                                     {'f', Action::FullScreen},
                                                     {'s', Action::Stats},
                                                     {Tools::KeySlash, Action::Keys},
                                                     {'q', Action::Leave},
                                                     {'z', Action::MouseKeysBack},
                                                     {'e', Action::LeaveAndQuit},
                                                     {'k', Action::KeyboardGrab},
                                                     {'a', Action::MouseMode},
                                                     {'n', Action::Cursor},
                                                     {'h', Action::Minimize},
                                                     {'i', Action::TypeClipboard},
                                                     {'l', Action::PointerLock}};
  for (const auto& [key, action] : table) {
    EXPECT_EQ(Tools::chordAction(key), action) << "key " << key;
    EXPECT_EQ(Tools::chordKey(action), key) << "action " << a(action);
  }
  // Delete is Backspace's twin; other keys and the actions reached otherwise have no chord.
  EXPECT_EQ(Tools::chordAction(Tools::KeyDelete), Action::Clear);
  for (const int key : {int('g'), int('j'), int('o'), int('u'), int('w'), int('x'), int('y'), 0,
                        int(Tools::KeyTab), int(Tools::KeyEscape), int(Tools::KeyLeft), int('T')}) {
    EXPECT_EQ(Tools::chordAction(key), Action::NoAction) << "key " << key;
  }
  for (const Action action :
       {Action::AskToDraw, Action::Controller, Action::MouseKeys, Action::Quality, Action::Close,
        Action::More, Action::Sound, Action::GiveBack, Action::Open}) {
    EXPECT_EQ(Tools::chordKey(action), 0) << "action " << a(action);
  }
}

TEST(ToolsBarChords, OneLetterKeys) {
  const std::vector<std::tuple<int, bool, Action>> table = {
      {'p', false, Action::Point},
      {'d', false, Action::Draw},
      {Tools::KeyBackspace, false, Action::Clear},
      {Tools::KeyDelete, false, Action::Clear},
      {'c', false, Action::Clip},
      {'b', false, Action::Rewind},
      {'r', false, Action::Record},
      {'m', false, Action::Mic},
      {'v', false, Action::FitFill},
      {'f', false, Action::FullScreen},
      {'s', false, Action::Stats},
      {Tools::KeySlash, true, Action::Keys},
      // Only "?" with Shift; the chords' other letters are no letter keys.
      {Tools::KeySlash, false, Action::NoAction},
      {'p', true, Action::NoAction},
      {'q', false, Action::NoAction},
      {'t', false, Action::NoAction},
      {'e', false, Action::NoAction},
      {Tools::KeyEscape, false, Action::NoAction}};
  for (const auto& [key, shift, action] : table) {
    EXPECT_EQ(Tools::letterAction(key, shift), action) << "key " << key << " shift " << shift;
  }
}

// Chords work whether the bar is open or closed, in either case of the letter; a chord
// without an action is the game's while the bar is closed and swallowed while it is open.
TEST_F(ToolsBarInput, ChordsWorkOpenOrClosed) {
  EXPECT_FALSE(chord('t')) << "a stopped bar takes nothing";
  start();
  EXPECT_TRUE(chord('T'));
  EXPECT_TRUE(bar.open);
  EXPECT_TRUE(chord('x'));
  EXPECT_TRUE(chord('t'));
  EXPECT_FALSE(bar.open);
  EXPECT_FALSE(chord('x'));
  EXPECT_FALSE(chord(0));

  const std::vector<std::pair<int, Action>> performed = {
      {'f', Action::FullScreen},    {'s', Action::Stats},       {'k', Action::KeyboardGrab},
      {'a', Action::MouseMode},     {'n', Action::Cursor},      {'h', Action::Minimize},
      {'i', Action::TypeClipboard}, {'l', Action::PointerLock}, {'v', Action::FitFill}};
  for (const bool open : {false, true}) {
    bar.setOpen(open, k_Now);
    calls();
    for (const auto& [key, action] : performed) {
      EXPECT_TRUE(chord(key)) << "key " << key;
      EXPECT_EQ(calls(), std::vector<std::string>{"perform " + std::to_string(a(action))})
          << "key " << key << " open " << open;
    }
  }

  // Backspace and Delete both clear this player's marks.
  recorder.facts.hasOwnMarks = true;
  for (const int key : {int(Tools::KeyBackspace), int(Tools::KeyDelete)}) {
    EXPECT_TRUE(chord(key));
    EXPECT_EQ(calls(), std::vector<std::string>{"clearMarks"}) << "key " << key;
  }
}

// While the bar is closed a letter is the game's; while it is open it focuses its tile and
// runs its action. Keys with Ctrl, Alt or Command, and unknown keys, are taken and ignored.
TEST_F(ToolsBarInput, LetterKeysOnlyWhileTheBarTakesInput) {
  start();
  EXPECT_FALSE(press('p'));
  EXPECT_FALSE(press(Tools::KeySlash, true));
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(bar.open);

  openWithTargets();
  bar.focus = 3;
  EXPECT_TRUE(press('P'));
  EXPECT_EQ(bar.focus, 1) << "the Point tile among the focusable ones";
  EXPECT_EQ(calls(), std::vector<std::string>{"setTool point"});

  // Without pointing rights "p" lands on Ask to draw and asks once.
  recorder.facts.canPoint = false;
  bar.focus = 3;
  EXPECT_TRUE(press('p'));
  EXPECT_EQ(bar.focus, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"askToDraw"});
  recorder.facts.asksDraw = true;
  EXPECT_TRUE(press('p'));
  EXPECT_TRUE(calls().empty());

  for (const int key : {int('x'), 0, int('q'), int('t')}) {
    EXPECT_TRUE(press(key)) << "key " << key;
  }
  EXPECT_TRUE(bar.key('c', false, false, false, k_Now)) << "Ctrl or Alt with a letter";
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(bar.open);

  // "e" opens a ready clip in the editor, only when there is one.
  bar.clipPhase = Tools::ClipPhase::Ready;
  EXPECT_TRUE(press('e'));
  EXPECT_TRUE(calls().empty());
  recorder.facts.editor = true;
  EXPECT_TRUE(press('e', true));
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(press('e'));
  EXPECT_EQ(calls(), std::vector<std::string>{"editClip"});
}

// Shift+"/" shows the keys sheet; "/" or Escape hides it, and while it is shown the other
// letters do nothing.
TEST_F(ToolsBarInput, TheKeysSheetByQuestionMarkSlashAndEscape) {
  start();
  openWithTargets();
  EXPECT_TRUE(press(Tools::KeySlash, true));
  EXPECT_TRUE(bar.sheetOpen);
  EXPECT_TRUE(press('p'));
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(press(Tools::KeySlash));
  EXPECT_FALSE(bar.sheetOpen);
  EXPECT_TRUE(bar.open);
  EXPECT_TRUE(press(Tools::KeySlash, true));
  EXPECT_TRUE(press(Tools::KeyEscape));
  EXPECT_FALSE(bar.sheetOpen);
  EXPECT_TRUE(bar.open) << "Escape on the sheet leaves the bar open";

  // The sheet alone takes the keys too, and hiding it gives them back.
  bar.setOpen(false, k_Now);
  EXPECT_TRUE(chord(Tools::KeySlash));
  EXPECT_TRUE(bar.sheetOpen);
  EXPECT_TRUE(press('x'));
  EXPECT_TRUE(press(Tools::KeyEscape));
  EXPECT_FALSE(bar.sheetOpen);
  EXPECT_FALSE(press('x'));
}

// Escape takes back the nearest thing: an armed leave, then an open panel, then the bar.
TEST_F(ToolsBarInput, EscapeDisarmsThenClosesThePanelThenTheBar) {
  for (const bool quality : {true, false}) {
    start();
    openWithTargets();
    (quality ? bar.qualityOpen : bar.moreOpen) = true;
    bar.arm(Action::Leave, k_Now);
    bar.focus = 2;

    EXPECT_TRUE(press(Tools::KeyEscape));
    EXPECT_EQ(bar.armed, Action::NoAction);
    EXPECT_TRUE(bar.qualityOpen || bar.moreOpen);
    EXPECT_TRUE(press(Tools::KeyEscape));
    EXPECT_FALSE(bar.qualityOpen || bar.moreOpen);
    EXPECT_EQ(bar.focus, 0);
    EXPECT_TRUE(bar.open);
    EXPECT_TRUE(press(Tools::KeyEscape));
    EXPECT_FALSE(bar.open) << "quality " << quality;
    EXPECT_FALSE(press(Tools::KeyEscape)) << "a closed bar leaves Escape to the game";
    EXPECT_TRUE(calls().empty()) << "nothing left the stream";
  }
}

// The first Tab after opening shows the ring where the focus is; the next ones move it, and
// it wraps at both ends. Return runs the focused tile.
TEST_F(ToolsBarInput, FocusByTabArrowsHomeAndEnd) {
  start();
  openWithTargets();
  ASSERT_EQ(bar.focusables().size(), 5u) << "every tile of the bar";
  EXPECT_EQ(bar.focus, 0);
  EXPECT_FALSE(bar.keyboardFocus);

  struct step_t {
    int key;
    bool shift;
    int focus;
  };
  const std::vector<step_t> steps = {
      {Tools::KeyTab, false, 0},  {Tools::KeyTab, false, 1},  {Tools::KeyTab, true, 0},
      {Tools::KeyTab, true, 4},   {Tools::KeyTab, false, 0},  {Tools::KeyRight, false, 1},
      {Tools::KeyDown, false, 2}, {Tools::KeyLeft, false, 1}, {Tools::KeyUp, false, 0},
      {Tools::KeyUp, false, 4},   {Tools::KeyHome, false, 0}, {Tools::KeyEnd, false, 4}};
  for (size_t i = 0; i < steps.size(); i++) {
    EXPECT_TRUE(press(steps[i].key, steps[i].shift));
    EXPECT_EQ(bar.focus, steps[i].focus) << "step " << i;
    EXPECT_TRUE(bar.keyboardFocus);
  }

  // The last one is Leave: Return arms it, Space confirms it.
  EXPECT_TRUE(press(Tools::KeyReturn));
  EXPECT_EQ(bar.armed, Action::Leave);
  EXPECT_TRUE(press(Tools::KeySpace));
  EXPECT_EQ(calls(), std::vector<std::string>{"perform " + std::to_string(a(Action::Leave))});
}

TEST_F(ToolsBarInput, FocusWithoutRegionsAndBeforeTheRingShows) {
  start();
  bar.setOpen(true, k_Now);
  EXPECT_TRUE(press(Tools::KeyTab));
  EXPECT_EQ(bar.focus, -1) << "no layout pass wrote regions yet";

  bar.targets = openBarTargets();
  bar.focus = -1;
  bar.moveFocus(-1, false, k_Now);
  EXPECT_EQ(bar.focus, 4) << "an invalid focus goes to the end backwards";
  bar.keyboardFocus = false;
  bar.focus = 2;
  bar.pressFocus(k_Now);
  EXPECT_EQ(bar.focus, 0) << "without the ring, a press only shows it on the first";
  EXPECT_TRUE(bar.keyboardFocus);
  bar.moveFocus(9, true, k_Now);
  EXPECT_EQ(bar.focus, 4);
  bar.moveFocus(2, true, k_Now);
  EXPECT_EQ(bar.focus, 2);
  EXPECT_TRUE(calls().empty());
}

// Left and Right on the focused sound slider move the volume in tenths between 0 and 1; on
// another region of the More panel they move the focus.
TEST_F(ToolsBarInput, TheSoundSliderStepsByATenth) {
  start();
  bar.setOpen(true, k_Now);
  bar.moreOpen = true;
  bar.targets = {target(0, 0, 300, 200, 200, 0, "more"), target(12, 20, 320, 100, 20),
                 target(2, 20, 350, 100, 30, a(Action::Stats), "more")};
  bar.keyboardFocus = true;

  struct case_t {
    double volume;
    int key;
    const char* call;
  };
  const std::vector<case_t> cases = {
      {0.5, Tools::KeyRight, "setVolume 0.600000"},  {0.5, Tools::KeyLeft, "setVolume 0.400000"},
      {0.33, Tools::KeyRight, "setVolume 0.400000"}, {0.95, Tools::KeyRight, "setVolume 1.000000"},
      {1.0, Tools::KeyRight, "setVolume 1.000000"},  {0.04, Tools::KeyLeft, "setVolume 0.000000"},
      {0.0, Tools::KeyLeft, "setVolume 0.000000"}};
  for (const case_t& c : cases) {
    recorder.facts.volume = c.volume;
    bar.focus = 0;
    EXPECT_TRUE(press(c.key));
    EXPECT_EQ(calls(), std::vector<std::string>{c.call}) << c.volume;
    EXPECT_EQ(bar.focus, 0);
  }
  recorder.facts.volume = -1.0;
  EXPECT_TRUE(press(Tools::KeyRight));
  EXPECT_TRUE(calls().empty()) << "no sound to control";

  recorder.facts.volume = 0.5;
  bar.focus = 1;
  EXPECT_TRUE(press(Tools::KeyRight));
  EXPECT_EQ(bar.focus, 0);
  EXPECT_TRUE(calls().empty());
}

// The pad chord opens and closes the bar, hiding the keys sheet first; the pad moves the
// focus and presses only while the bar takes input.
TEST_F(ToolsBarInput, ThePadChordAndThePad) {
  bar.padChord(k_Now);
  EXPECT_FALSE(bar.open) << "a stopped bar";
  start();
  EXPECT_FALSE(bar.pad(Pad::Press, k_Now));
  bar.padChord(k_Now);
  EXPECT_TRUE(bar.open);
  bar.targets = openBarTargets();

  EXPECT_TRUE(bar.pad(Pad::Right, k_Now));
  EXPECT_TRUE(bar.pad(Pad::Down, k_Now));
  EXPECT_EQ(bar.focus, 1);
  EXPECT_TRUE(bar.pad(Pad::Left, k_Now));
  EXPECT_TRUE(bar.pad(Pad::Up, k_Now));
  EXPECT_EQ(bar.focus, 4);
  EXPECT_TRUE(bar.pad(Pad::Press, k_Now));
  EXPECT_EQ(bar.armed, Action::Leave);
  EXPECT_TRUE(bar.pad(Pad::Back, k_Now));
  EXPECT_EQ(bar.armed, Action::NoAction);
  EXPECT_TRUE(bar.pad(Pad::Back, k_Now));
  EXPECT_FALSE(bar.open);
  EXPECT_FALSE(bar.pad(Pad::Back, k_Now));

  bar.setSheet(true);
  bar.padChord(k_Now);
  EXPECT_FALSE(bar.sheetOpen);
  EXPECT_TRUE(bar.open);
  bar.padChord(k_Now);
  EXPECT_FALSE(bar.open);
  EXPECT_TRUE(calls().empty());
}

// A press completes only with a release over the same region; presses outside the regions
// close what is open, except that they start a mark while a marks tool is on.
TEST_F(ToolsBarInput, PointerPressAndReleaseOverTheRegions) {
  start();
  openWithTargets();
  const std::string clip = "requestClip";

  EXPECT_TRUE(bar.pointerDown(90, 610, k_Now));
  EXPECT_EQ(bar.pressed, 3);
  EXPECT_TRUE(bar.pointerUp(95, 615, k_Now));
  EXPECT_EQ(calls(), std::vector<std::string>{clip});
  EXPECT_EQ(bar.pressed, -1);

  EXPECT_TRUE(bar.pointerDown(90, 610, k_Now));
  EXPECT_TRUE(bar.pointerUp(170, 610, k_Now));
  EXPECT_TRUE(bar.pointerDown(90, 610, k_Now));
  EXPECT_TRUE(bar.pointerUp(500, 100, k_Now)) << "the release of a press the bar took is its own";
  EXPECT_TRUE(calls().empty()) << "released over another region or none";
  EXPECT_FALSE(bar.pointerUp(500, 100, k_Now)) << "a release without a press, outside";
  EXPECT_TRUE(bar.pointerUp(10, 595, k_Now)) << "a release without a press, over the bar";
  EXPECT_TRUE(bar.pointerDown(10, 595, k_Now));
  EXPECT_TRUE(bar.pointerUp(10, 595, k_Now));
  EXPECT_TRUE(bar.open) << "the bar's surface does nothing";

  // Outside: the More panel closes first, then a press while pointing starts a mark, and
  // without a tool it closes the bar.
  bar.moreOpen = true;
  EXPECT_TRUE(bar.pointerDown(500, 100, k_Now));
  EXPECT_FALSE(bar.moreOpen);
  EXPECT_TRUE(bar.open);
  recorder.facts.tool = Coach::Tool::Point;
  EXPECT_FALSE(bar.pointerDown(500, 100, k_Now));
  EXPECT_TRUE(bar.open);
  recorder.facts.tool = Coach::Tool::Off;
  EXPECT_TRUE(bar.pointerDown(500, 100, k_Now));
  EXPECT_FALSE(bar.open);
  EXPECT_FALSE(bar.pointerDown(500, 100, k_Now)) << "a closed bar leaves the press to the game";

  // The closed bar's handle opens it; a press clears the focus ring.
  bar.targets = {target(1, 100, 690, 40, 10)};
  bar.keyboardFocus = true;
  EXPECT_TRUE(bar.pointerDown(110, 695, k_Now));
  EXPECT_FALSE(bar.keyboardFocus);
  EXPECT_TRUE(bar.pointerUp(110, 695, k_Now));
  EXPECT_TRUE(bar.open);

  // The keys sheet goes with a press outside it.
  bar.targets = openBarTargets();
  bar.setSheet(true);
  EXPECT_TRUE(bar.pointerDown(500, 100, k_Now));
  EXPECT_FALSE(bar.sheetOpen);
  EXPECT_TRUE(bar.open);
}

// What activating each kind of region does.
TEST_F(ToolsBarInput, ActivatingEachKindOfRegion) {
  start();
  openWithTargets();
  const auto click = [this](const Bar::Target& t) {
    bar.targets = {t};
    EXPECT_TRUE(bar.pointerDown(t.x + 1, t.y + 1, k_Now));
    EXPECT_TRUE(bar.pointerUp(t.x + 1, t.y + 1, k_Now));
  };

  bar.showHint = true;
  click(target(3, 0, 0, 10, 10));
  EXPECT_FALSE(bar.showHint);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"markHintSeen"});

  // A quality option is row × 8 + index.
  click(target(8, 0, 0, 10, 10, 0 * 8 + 4));
  click(target(8, 0, 0, 10, 10, 2 * 8 + 4));
  EXPECT_EQ(calls(), std::vector<std::string>{"setQuality -1 0 0"});

  bar.setSheet(true);
  click(target(6, 0, 0, 10, 10));
  EXPECT_FALSE(bar.sheetTab);
  click(target(5, 0, 0, 10, 10));
  EXPECT_TRUE(bar.sheetTab);
  click(target(7, 0, 0, 10, 10));
  EXPECT_TRUE(bar.sheetMoreKeys);
  click(target(4, 0, 0, 10, 10));
  EXPECT_FALSE(bar.sheetOpen);

  // A tile that is not enabled shows its tooltip instead of running.
  Tools::Tile tile;
  tile.action = Action::Clip;
  tile.enabled = false;
  tile.icon = 6;
  tile.tooltip = "Clip · C";
  bar.tiles = {tile};
  click(target(2, 0, 0, 10, 10, a(Action::Clip)));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(bar.toastIcon, 6);
  EXPECT_EQ(bar.toastText, "Clip · C");
  EXPECT_EQ(bar.toastUntil, k_Now + 2600);
  bar.tiles.clear();

  // The card: Save from a ready clip, Review after closing it.
  bar.clipPhase = Tools::ClipPhase::Ready;
  bar.cardShown = true;
  click(target(10, 0, 0, 10, 10));
  EXPECT_FALSE(bar.cardShown);
  EXPECT_TRUE(bar.clipKept);
  click(target(11, 0, 0, 10, 10));
  EXPECT_TRUE(bar.cardShown);
  EXPECT_EQ(bar.cardAt, k_Now);
  click(target(9, 0, 0, 10, 10, 0, "Save"));
  EXPECT_EQ(calls(), std::vector<std::string>{"saveClip"});
}

// Dragging the slider sets the volume from where the pointer is, clamped to its ends.
TEST_F(ToolsBarInput, DraggingTheSoundSlider) {
  start();
  bar.setOpen(true, k_Now);
  bar.moreOpen = true;
  bar.targets = {target(0, 0, 300, 200, 200, 0, "more"), target(12, 20, 320, 100, 20)};
  EXPECT_TRUE(bar.pointerDown(45, 325, k_Now));
  EXPECT_TRUE(bar.draggingSound);
  bar.dirty = false;
  bar.pointerMove(95, 390, k_Now);
  EXPECT_TRUE(bar.dirty);
  EXPECT_TRUE(bar.pointerUp(400, 390, k_Now));
  EXPECT_FALSE(bar.draggingSound);
  EXPECT_EQ(calls(), (std::vector<std::string>{"setVolume 0.250000", "setVolume 0.750000",
                                               "setVolume 1.000000"}));
  EXPECT_TRUE(bar.moreOpen);
}

// Hovering the card holds its timeout; leaving it or the window starts it again. Motion says
// whether it was over the bar, and asks for a redraw when the hover changed or the faded
// handle must come back.
TEST_F(ToolsBarInput, HoverTheCardAndTheRedrawsOfMotion) {
  start();
  bar.targets = {target(0, 400, 100, 300, 120, 0, "card"), target(9, 420, 180, 80, 30, 0, "Save"),
                 target(1, 100, 690, 40, 10)};
  bar.lastActivity = k_Now;
  bar.takeDirty();

  EXPECT_FALSE(bar.pointerMove(10, 10, k_Now + 100));
  EXPECT_FALSE(bar.takeDirty());
  EXPECT_TRUE(bar.pointerMove(110, 695, k_Now + 200));
  EXPECT_EQ(bar.hover, 2);
  EXPECT_TRUE(bar.takeDirty()) << "the hover changed";
  EXPECT_FALSE(bar.pointerMove(10, 10, k_Now + 300));
  bar.takeDirty();
  EXPECT_FALSE(bar.pointerMove(20, 10, k_Now + 3400));
  EXPECT_TRUE(bar.takeDirty()) << "the handle had faded";

  EXPECT_TRUE(bar.pointerMove(450, 150, k_Now + 4000));
  EXPECT_TRUE(bar.cardHovered);
  EXPECT_TRUE(bar.pointerMove(430, 190, k_Now + 20000));
  EXPECT_TRUE(bar.cardHovered);
  EXPECT_FALSE(bar.pointerMove(10, 10, k_Now + 30000));
  EXPECT_FALSE(bar.cardHovered);
  EXPECT_EQ(bar.cardAt, k_Now + 30000);

  EXPECT_TRUE(bar.pointerMove(450, 150, k_Now + 31000));
  bar.pointerLeave(k_Now + 32000);
  EXPECT_FALSE(bar.cardHovered);
  EXPECT_EQ(bar.cardAt, k_Now + 32000);
  EXPECT_EQ(bar.hover, -1);
  EXPECT_EQ(bar.pointerX, -1.0);
  EXPECT_EQ(bar.pointerY, -1.0);

  // Over nothing the motion is the sheet's while it shows.
  bar.setSheet(true);
  EXPECT_TRUE(bar.pointerMove(10, 10, k_Now + 33000));
}

TEST_F(ToolsBarInput, RectangleQueriesAndTheTopmostRegion) {
  start();
  bar.targets = {target(0, 0, 0, 500, 500, 0, "card"),
                 target(9, 10, 10, 20, 20, 0, "Save"),
                 target(10, 40, 10, 20, 20),
                 target(11, 70, 10, 20, 20, 0, "Review?"),
                 target(2, 100, 10, 20, 20, a(Action::Clip)),
                 target(1, 130, 10, 20, 20),
                 target(3, 160, 10, 20, 20),
                 target(2, 190, 10, 20, 20, a(Action::Clip))};
  EXPECT_EQ(bar.cardButtonRect("Save"), (Ui::Rect{10, 10, 20, 20}));
  EXPECT_EQ(bar.cardButtonRect("close"), (Ui::Rect{40, 10, 20, 20})) << "its key is empty";
  EXPECT_EQ(bar.cardButtonRect("Review"), (Ui::Rect{70, 10, 20, 20}));
  EXPECT_EQ(bar.cardButtonRect("Edit"), Ui::Rect{});
  EXPECT_EQ(bar.toolRect(Action::Clip), (Ui::Rect{100, 10, 20, 20})) << "the first";
  EXPECT_EQ(bar.toolRect(Action::Mic), Ui::Rect{});
  EXPECT_EQ(bar.handleRect(), (Ui::Rect{130, 10, 20, 20}));
  EXPECT_EQ(bar.hintButtonRect(), (Ui::Rect{160, 10, 20, 20}));

  ASSERT_NE(bar.hit(15, 15), nullptr);
  EXPECT_EQ(bar.hit(15, 15)->kind, 9) << "the last region holding the point";
  EXPECT_EQ(bar.hit(30, 15)->kind, 0) << "the right edge is outside";
  EXPECT_EQ(bar.hit(600, 15), nullptr);
}

TEST_F(ToolsBarInput, KeyCapsAndChordTextsByPlatform) {
  struct case_t {
    Tools::Platform platform;
    int key;
    const char* cap;
    std::vector<std::string> caps;
    const char* text;
  };
  const std::vector<case_t> cases = {
      {Tools::Platform::Mac, 't', "T", {"⌃", "⌥", "⇧", "T"}, "⌃⌥⇧T"},
      {Tools::Platform::Mac, Tools::KeyBackspace, "⌫", {"⌃", "⌥", "⇧", "⌫"}, "⌃⌥⇧⌫"},
      {Tools::Platform::Mac, Tools::KeyEscape, "Esc", {"⌃", "⌥", "⇧", "Esc"}, "⌃⌥⇧Esc"},
      {Tools::Platform::Mac, Tools::KeySlash, "/", {"⌃", "⌥", "⇧", "/"}, "⌃⌥⇧/"},
      {Tools::Platform::Pc, 'e', "E", {"Ctrl", "Alt", "Shift", "E"}, "Ctrl+Alt+Shift+E"},
      {Tools::Platform::Pc,
       Tools::KeyBackspace,
       "Backspace",
       {"Ctrl", "Alt", "Shift", "Backspace"},
       "Ctrl+Alt+Shift+Backspace"},
      {Tools::Platform::Pc,
       Tools::KeyEscape,
       "Esc",
       {"Ctrl", "Alt", "Shift", "Esc"},
       "Ctrl+Alt+Shift+Esc"}};
  for (const case_t& c : cases) {
    start(c.platform);
    EXPECT_EQ(bar.keyCap(c.key), c.cap);
    EXPECT_EQ(bar.chordCaps(c.key), c.caps);
    EXPECT_EQ(bar.chordText(c.key), c.text);
  }
}

} // namespace toolsbar_input_test
