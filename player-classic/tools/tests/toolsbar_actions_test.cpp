// What the tools bar's actions do, when they are unavailable, which tiles show, and how the bar
// opens, takes mouse and keys, arms leaving and picks a quality. Times are passed in.

#include "toolsbar_recorder.h"

#include <gtest/gtest.h>

using toolsbar_test::Calls;
using toolsbar_test::perform;
using toolsbar_test::Recorder;
using A = Tools::Action;

namespace {

struct Started {
  Recorder rec;
  Tools::Bar bar;
  explicit Started(const Tools::Snapshot& facts = {},
                   Tools::Platform platform = Tools::Platform::Mac) {
    rec.facts = facts;
    bar.start(rec.host(), platform, 0);
  }
};

Tools::Snapshot marks(bool point, bool draw) {
  Tools::Snapshot s;
  s.hostName = "Den";
  s.available = true;
  s.canPoint = point;
  s.canDraw = draw;
  s.sessionDraws = true;
  s.myId = 2;
  const std::uint8_t rights = static_cast<std::uint8_t>((point ? 1 : 0) | (draw ? 2 : 0));
  s.people = {{1, 0, 3, 0, "Den"}, {2, 1, rights, 2, "Me"}};
  return s;
}

std::vector<A> actions(const std::vector<Tools::Tile>& tiles, bool inMore) {
  std::vector<A> out;
  for (const Tools::Tile& t : tiles) {
    if (t.inMore == inMore) {
      out.push_back(t.action);
    }
  }
  return out;
}

const Tools::Tile* find(const std::vector<Tools::Tile>& tiles, A action) {
  for (const Tools::Tile& t : tiles) {
    if (t.action == action) {
      return &t;
    }
  }
  return nullptr;
}

} // namespace

TEST(ToolsBarActions, TheTilesOfTheBarAndOfTheMorePanel) {
  struct Case {
    const char* what;
    Tools::Snapshot facts;
    std::vector<A> bar;
    std::vector<A> more;
  };
  Tools::Snapshot all = marks(true, true);
  all.hasOwnMarks = true;
  all.clips = true;
  all.mic = 1;
  Tools::Snapshot pointOnly = marks(true, false);
  pointOnly.hasOwnMarks = true;
  pointOnly.clips = true;
  pointOnly.mic = 2;
  Tools::Snapshot clipMic;
  clipMic.clips = true;
  clipMic.mic = 1;
  Tools::Snapshot six = all;
  six.people[1].rights = 1; // asks for drawing although drawing is offered
  Tools::Snapshot watcher;
  watcher.viewModes = false;
  watcher.controllerRight = false;
  watcher.mouseKeysRight = false;
  watcher.volume = 0.5;
  const std::vector<A> rest = {A::FitFill,   A::Stats,    A::Quality, A::Controller,
                               A::MouseKeys, A::GiveBack, A::Keys};
  auto after = [&](std::vector<A> first) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  const std::vector<Case> cases = {
      {"all",
       all,
       {A::Point, A::Draw, A::Clear, A::Mic, A::More, A::Leave},
       after({A::FullScreen, A::Clip})},
      {"pointing only",
       pointOnly,
       {A::Point, A::AskToDraw, A::Clear, A::Mic, A::More, A::Leave},
       after({A::FullScreen, A::Clip})},
      {"clip and mic", clipMic, {A::Clip, A::Mic, A::FullScreen, A::More, A::Leave}, after({})},
      {"six",
       six,
       {A::Point, A::Draw, A::AskToDraw, A::Mic, A::More, A::Leave},
       after({A::FullScreen, A::Clear, A::Clip})},
      {"watcher",
       watcher,
       {A::FullScreen, A::More, A::Leave},
       {A::Stats, A::Quality, A::Sound, A::Keys}},
  };
  for (const Case& c : cases) {
    Started s(c.facts);
    const std::vector<Tools::Tile> tiles = s.bar.tools();
    EXPECT_EQ(actions(tiles, false), c.bar) << c.what;
    EXPECT_EQ(actions(tiles, true), c.more) << c.what;
  }
}

TEST(ToolsBarActions, TileLooksFollowTheSnapshot) {
  Tools::Snapshot facts = marks(true, true);
  facts.hasOwnMarks = true;
  facts.tool = Coach::Tool::Draw;
  facts.mic = 2;
  facts.fill = true;
  facts.stats = true;
  facts.height = -1;
  facts.volume = 0.0;
  facts.fullScreen = true;
  Started s(facts, Tools::Platform::Pc);
  s.bar.controllerMine.store(false);
  s.bar.moreOpen = true;
  s.bar.armed = A::Leave;
  const std::vector<Tools::Tile> tiles = s.bar.tools();

  EXPECT_FALSE(find(tiles, A::Point)->on);
  EXPECT_TRUE(find(tiles, A::Draw)->on);
  EXPECT_EQ(find(tiles, A::Clear)->keyText, "Backspace");
  EXPECT_EQ(find(tiles, A::Clear)->tooltip, "Clear \u00b7 Backspace");
  EXPECT_EQ(find(tiles, A::Mic)->icon, 10);
  EXPECT_TRUE(find(tiles, A::Mic)->crossed);
  EXPECT_EQ(find(tiles, A::FullScreen)->icon, 14);
  EXPECT_TRUE(find(tiles, A::FullScreen)->on);
  EXPECT_TRUE(find(tiles, A::More)->on);
  EXPECT_EQ(find(tiles, A::More)->tooltip, "More");
  EXPECT_EQ(find(tiles, A::Leave)->label, "Leave?");
  EXPECT_EQ(find(tiles, A::Leave)->tooltip, "Leave \u00b7 Q");
  struct Value {
    A action;
    int icon;
    int section;
    const char* value;
  };
  for (const Value& v : {Value{A::FitFill, 12, 1, "Fill"}, Value{A::Stats, 15, 1, "On"},
                         Value{A::Quality, 16, 1, "Source"}, Value{A::Sound, 25, 1, ""},
                         Value{A::Keys, 17, 3, ""}}) {
    const Tools::Tile* t = find(tiles, v.action);
    ASSERT_NE(t, nullptr) << static_cast<int>(v.action);
    EXPECT_EQ(t->icon, v.icon) << static_cast<int>(v.action);
    EXPECT_EQ(t->section, v.section) << static_cast<int>(v.action);
    EXPECT_EQ(t->value, v.value) << static_cast<int>(v.action);
    EXPECT_TRUE(t->inMore);
    EXPECT_TRUE(t->enabled);
  }
  EXPECT_TRUE(find(tiles, A::Controller)->toggle);
  EXPECT_FALSE(find(tiles, A::Controller)->on);
  EXPECT_TRUE(find(tiles, A::MouseKeys)->on);
  EXPECT_NE(find(tiles, A::GiveBack), nullptr);
  EXPECT_EQ(find(tiles, A::Keys)->tooltip, "Keys \u00b7 ?");

  facts.height = 720;
  s.rec.facts = facts;
  EXPECT_EQ(find(s.bar.tools(), A::Quality)->value, "720p");
  s.bar.mouseKeysMine.store(false);
  EXPECT_EQ(find(s.bar.tools(), A::GiveBack), nullptr);
}

TEST(ToolsBarActions, WhyAnActionIsUnavailable) {
  struct Case {
    A action;
    Tools::Snapshot facts;
    const char* reason;
  };
  Tools::Snapshot none;
  none.hostName = "Den";
  none.viewModes = false;
  none.controllerRight = false;
  none.mouseKeysRight = false;
  auto with = [&](auto change) {
    Tools::Snapshot s = none;
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {A::Point, none, "Marks are off on Den\u2019s PC"},
      {A::AskToDraw, none, "Marks are off on Den\u2019s PC"},
      {A::AskToDraw, with([](auto& s) { s.available = s.asksDraw = true; }),
       "Asked Den to let you point and draw"},
      {A::Draw, with([](auto& s) { s.available = true; }), "Drawing is off on Den\u2019s PC"},
      {A::Draw, with([](auto& s) { s.available = s.sessionDraws = true; }), ""},
      {A::Clear, with([](auto& s) { s.available = s.canPoint = true; }),
       "You have no marks to clear"},
      {A::Clip, none, "Clips are off on Den\u2019s PC"},
      {A::Rewind, none, "Rewind isn\u2019t in this Player yet"},
      {A::Record, none, "Record isn\u2019t in this Player yet"},
      {A::Mic, none, "-"},
      {A::Mic, with([](auto& s) { s.isOwner = true; }),
       "Mic is off \u00b7 \u201cSend my microphone\u201d in Kestrove settings"},
      {A::Mic, with([](auto& s) { s.mic = 2; }), ""},
      {A::Mic, with([](auto& s) { s.mic = 3; }), "Den\u2019s PC takes no microphone"},
      {A::Mic, with([](auto& s) { s.mic = 4; }), "No microphone"},
      {A::Controller, none, "You\u2019re watching \u00b7 only Den can give you control"},
      {A::MouseKeys, with([](auto& s) { s.controllerRight = true; }),
       "You\u2019re watching \u00b7 only Den can give you control"},
      {A::GiveBack, with([](auto& s) { s.mouseKeysRight = true; }), ""},
      {A::FitFill, with([](auto& s) { s.hostName = ""; }),
       "Fit and Fill need Kestrove on the host\u2019s PC"},
      {A::Sound, none, "-"},
      {A::Sound, with([](auto& s) { s.volume = 0.0; }), ""},
      {A::Stats, none, ""},
  };
  Started s;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(s.bar.missingReason(cases[i].action, cases[i].facts), cases[i].reason)
        << "case " << i;
  }
  EXPECT_EQ(
      s.bar.missingLines(none),
      (std::vector<std::string>{"You\u2019re watching \u00b7 only Den can give you control",
                                "Marks are off on Den\u2019s PC", "Clips are off on Den\u2019s PC",
                                "Rewind isn\u2019t in this Player yet"}));
  Tools::Snapshot owner = with([](auto& s) {
    s.isOwner = true;
    s.mic = 4;
  });
  EXPECT_EQ(s.bar.missingLines(owner).size(), 6u);
  EXPECT_EQ(s.bar.missingLines(owner)[4], "Record isn\u2019t in this Player yet");
}

TEST(ToolsBarActions, UnavailableActionsSayWhyOnceOrNothing) {
  struct Case {
    A action;
    bool owner;
    const char* toast;
  };
  for (const Case& c :
       {Case{A::Record, false, ""}, Case{A::Record, true, "Record isn\u2019t in this Player yet"},
        Case{A::Clear, true, ""}, Case{A::Mic, false, ""},
        Case{A::Clip, false, "Clips are off on the host\u2019s PC"}}) {
    Tools::Snapshot facts;
    facts.isOwner = c.owner;
    Started s(facts);
    s.rec.take();
    s.bar.run(c.action, false, 100);
    EXPECT_EQ(s.bar.toastText, c.toast) << static_cast<int>(c.action);
    s.bar.toastText.clear();
    s.bar.run(c.action, true, 200);
    EXPECT_EQ(s.bar.toastText, "") << static_cast<int>(c.action);
    EXPECT_TRUE(s.rec.take().empty()) << static_cast<int>(c.action);
  }
}

TEST(ToolsBarActions, PointWithoutRightsAsksOnce) {
  Started s(marks(false, false));
  s.rec.take();
  s.bar.run(A::Point, true, 100);
  EXPECT_EQ(s.rec.take(), (Calls{"askToDraw"}));
  EXPECT_EQ(s.bar.toastText, "Asked Den to let you point and draw");
  EXPECT_EQ(s.bar.toastUntil, 1900u);
  EXPECT_FALSE(s.bar.open);
  // The host now knows: no second request, and the reason shows once.
  s.rec.facts.asksDraw = true;
  s.bar.toastText.clear();
  s.bar.run(A::Draw, false, 200);
  EXPECT_TRUE(s.rec.take().empty());
  EXPECT_EQ(s.bar.toastText, "Asked Den to let you point and draw");
}

TEST(ToolsBarActions, PointAndDrawSwitchTheToolAndClosingEndsIt) {
  Started s(marks(true, true));
  s.bar.run(A::Point, false, 100);
  EXPECT_TRUE(s.bar.open);
  EXPECT_EQ(s.bar.tool, Coach::Tool::Point);
  s.bar.run(A::Draw, false, 200);
  EXPECT_EQ(s.bar.tool, Coach::Tool::Draw);
  s.bar.run(A::Draw, false, 300);
  EXPECT_EQ(s.bar.tool, Coach::Tool::Off);
  s.bar.run(A::Draw, false, 400);
  s.rec.take();
  s.bar.run(A::Close, false, 500);
  EXPECT_EQ(s.rec.take(), (Calls{"setTool off"}));
  EXPECT_EQ(s.bar.tool, Coach::Tool::Off);
  EXPECT_EQ(s.bar.lastActivity, 500u);

  s.rec.facts.hasOwnMarks = true;
  s.bar.run(A::Clear, false, 600);
  EXPECT_EQ(s.rec.take(), (Calls{"clearMarks"}));
  EXPECT_EQ(s.bar.toastText, "Your marks are cleared");
  EXPECT_EQ(s.bar.toastUntil, 2200u);
}

TEST(ToolsBarActions, MicSaysWhatItDid) {
  for (int mic : {1, 2}) {
    Tools::Snapshot facts;
    facts.hostName = "Den";
    facts.mic = static_cast<std::uint8_t>(mic);
    Started s(facts);
    s.rec.take();
    s.bar.run(A::Mic, false, 100);
    EXPECT_EQ(s.rec.take(), (Calls{perform(A::Mic)}));
    EXPECT_EQ(s.bar.toastText, mic == 1 ? "Mic muted" : "Mic on \u00b7 Den hears you");
    EXPECT_EQ(s.bar.toastUntil, 1700u);
  }
}

TEST(ToolsBarActions, OwnControlsAndGivingBackWithAndWithoutCallbacks) {
  Started s;
  s.rec.take();
  s.bar.run(A::Controller, false, 0);
  s.bar.run(A::MouseKeys, false, 0);
  s.bar.run(A::Controller, false, 0);
  EXPECT_EQ(s.rec.take(), (Calls{"setControls 01", "setControls 00", "setControls 10"}));
  s.bar.run(A::GiveBack, false, 100);
  EXPECT_EQ(s.rec.take(), (Calls{"setControls 00"}));
  EXPECT_EQ(s.bar.toastText, "You gave back control");
  EXPECT_EQ(s.bar.toastUntil, 2300u);

  Tools::Bar bare;
  bare.start(Tools::Host{}, Tools::Platform::Mac, 0);
  bare.run(A::GiveBack, false, 0);
  EXPECT_FALSE(bare.controllerMine.load());
  EXPECT_FALSE(bare.mouseKeysMine.load());
  bare.run(A::Open, false, 0);
  EXPECT_TRUE(bare.open);
}

TEST(ToolsBarActions, LeaveNeedsTwoPressesWithinFourSeconds) {
  Started s;
  s.rec.take();
  s.bar.run(A::Leave, false, 1000);
  EXPECT_TRUE(s.bar.open);
  EXPECT_EQ(s.bar.armed, A::Leave);
  EXPECT_TRUE(s.bar.toastText.empty());
  s.bar.run(A::Leave, false, 4999);
  EXPECT_EQ(s.rec.take(), (Calls{"markHintSeen", perform(A::Leave)}));
  EXPECT_EQ(s.bar.armed, A::NoAction);

  // Another action in between, or a late second press, arms again.
  s.bar.run(A::Leave, true, 6000);
  s.bar.run(A::Stats, true, 6100);
  s.bar.run(A::Leave, true, 6200);
  EXPECT_EQ(s.rec.take(), (Calls{perform(A::Stats)}));
  s.bar.run(A::Leave, true, 10200);
  EXPECT_TRUE(s.rec.take().empty());
  s.bar.run(A::Leave, true, 10300);
  EXPECT_EQ(s.rec.take(), (Calls{perform(A::Leave)}));

  // Leaving and closing the game warns with its chord, or of an unsaved clip.
  s.bar.run(A::Close, false, 11000);
  s.bar.run(A::LeaveAndQuit, true, 11100);
  EXPECT_FALSE(s.bar.open);
  EXPECT_EQ(s.bar.toastText.rfind("Press ", 0), 0u);
  EXPECT_NE(s.bar.toastText.find(" again to leave and close the game"), std::string::npos);
  EXPECT_EQ(s.bar.toastUntil, 15100u);
  s.bar.disarm();
  EXPECT_TRUE(s.bar.toastText.empty());
  for (const bool kept : {false, true}) {
    s.bar.clipPhase = kept ? Tools::ClipPhase::Idle : Tools::ClipPhase::SaveFailed;
    s.bar.clipKept = kept;
    s.bar.run(A::LeaveAndQuit, true, 12000);
    EXPECT_EQ(s.bar.toastText, "Leave drops your unsaved clip") << kept;
    s.bar.disarm();
  }
}

TEST(ToolsBarActions, PickingAQuality) {
  struct Case {
    int row;
    int index;
    const char* call; // empty: nothing happens
    const char* toast;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {0, 4, "setQuality -1 60 20000", "Resolution: Source", "reconnecting at the new size"},
      {0, 1, "setQuality 720 60 20000", "Resolution: 720p", "reconnecting at the new size"},
      {1, 0, "setQuality 1080 0 20000", "Frame rate: Auto", "asked the host"},
      {1, 3, "setQuality 1080 120 20000", "Frame rate: 120", "asked the host"},
      {2, 3, "setQuality 1080 60 40000", "Bandwidth: 40 Mbps", "asked the host"},
      {2, 4, "", "", ""},
      {0, 5, "", "", ""},
      {3, 0, "", "", ""},
      {-1, 0, "", "", ""},
      {0, -1, "", "", ""},
  };
  for (const Case& c : cases) {
    Tools::Snapshot facts;
    facts.height = 1080;
    facts.fps = 60;
    facts.bandwidthKbps = 20000;
    Started s(facts);
    s.rec.take();
    s.bar.pickQuality(c.row, c.index, 100);
    const Calls expected = *c.call ? Calls{c.call} : Calls{};
    EXPECT_EQ(s.rec.take(), expected) << c.row << "," << c.index;
    EXPECT_EQ(s.bar.toastText, c.toast) << c.row << "," << c.index;
    EXPECT_EQ(s.bar.toastDetail, c.detail) << c.row << "," << c.index;
    if (*c.call) {
      EXPECT_EQ(s.bar.toastIcon, 16);
      EXPECT_EQ(s.bar.toastUntil, 1900u);
    }
  }
}

TEST(ToolsBarActions, TheBarTakesMouseAndKeysOnlyFromTheGame) {
  for (const bool capture : {true, false}) {
    Tools::Snapshot facts;
    facts.capture = capture;
    Started s(facts);
    s.rec.take();
    s.bar.run(A::Open, false, 100);
    s.bar.run(A::Keys, false, 200); // the sheet over the open bar: still taking
    s.bar.run(A::Close, false, 300);
    s.bar.run(A::Keys, false, 400);
    const Calls expected =
        capture ? Calls{"setCapture 0", "markHintSeen", "setCapture 1"} : Calls{"markHintSeen"};
    EXPECT_EQ(s.rec.take(), expected) << capture;
    EXPECT_FALSE(s.bar.sheetOpen);
    EXPECT_FALSE(s.bar.showHint);
  }
}

TEST(ToolsBarActions, PanelsAndTheKeysSheet) {
  Started s;
  s.bar.run(A::More, false, 100);
  EXPECT_TRUE(s.bar.open);
  EXPECT_TRUE(s.bar.moreOpen);
  EXPECT_EQ(s.bar.focus, -1);
  s.bar.run(A::Quality, false, 200);
  EXPECT_TRUE(s.bar.qualityOpen);
  EXPECT_FALSE(s.bar.moreOpen);
  s.bar.keyboardFocus = true;
  s.bar.run(A::More, false, 300);
  EXPECT_FALSE(s.bar.qualityOpen);
  EXPECT_EQ(s.bar.focus, 0);
  s.bar.run(A::Keys, false, 400);
  EXPECT_TRUE(s.bar.sheetOpen);
  EXPECT_FALSE(s.bar.moreOpen);
  s.bar.setSheet(false);
  EXPECT_EQ(s.bar.focus, 0);

  // Mouse and keys back from the open bar hands them to the game; closed, the session does it.
  s.rec.take();
  s.bar.run(A::MouseKeysBack, true, 500);
  EXPECT_FALSE(s.bar.open);
  EXPECT_EQ(s.rec.take(), (Calls{"setCapture 1"}));
  s.bar.run(A::MouseKeysBack, true, 600);
  EXPECT_EQ(s.rec.take(), (Calls{perform(A::MouseKeysBack)}));

  s.bar.stop();
  s.bar.run(A::Open, false, 700); // not running: nothing
  EXPECT_FALSE(s.bar.open);
}
