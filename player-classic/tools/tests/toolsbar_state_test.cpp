// The tools bar's state: start and stop, the post queue and its drain, the per-frame sync,
// the toast and the note. Times are passed in.

#include "toolsbar_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using toolsbar_test::Calls;
using toolsbar_test::Recorder;

namespace {

// A started bar with a host named Den and clips on, whose user asked for a clip.
struct Asked {
  Recorder rec;
  Tools::Bar bar;
  Asked() {
    rec.facts.hostName = "Den";
    rec.facts.clips = true;
    bar.start(rec.host(), Tools::Platform::Mac, 0);
    bar.run(Tools::Action::Clip, false, 100);
    rec.take();
  }
};

} // namespace

TEST(ToolsBarState, StartShowsTheFirstRunHintUnlessItWasSeen) {
  struct Case {
    const char* what;
    bool withCallback;
    bool seen;
    bool hint;
  };
  for (const Case& c : {Case{"no callback", false, false, true},
                        Case{"not seen", true, false, true}, Case{"seen", true, true, false}}) {
    Recorder rec;
    rec.hintWasSeen = c.seen;
    Tools::Host host = rec.host();
    if (!c.withCallback) {
      host.hintSeen = nullptr;
    }
    Tools::Bar bar;
    bar.start(std::move(host), Tools::Platform::Pc, 500);
    EXPECT_TRUE(bar.running) << c.what;
    EXPECT_EQ(bar.showHint, c.hint) << c.what;
    EXPECT_FALSE(bar.sheetTab) << c.what; // the Pc tab
    EXPECT_EQ(bar.lastActivity, 500u) << c.what;
  }
}

TEST(ToolsBarState, StopKeepsWhatOutlivesAStartAndTheTestResetClearsIt) {
  Recorder rec;
  Tools::Bar bar;
  EXPECT_DOUBLE_EQ(bar.snapshot().volume, -1.0);
  EXPECT_TRUE(bar.snapshot().viewModes);
  EXPECT_TRUE(bar.snapshot().controllerRight);
  EXPECT_TRUE(bar.snapshot().mouseKeysRight);
  EXPECT_FALSE(bar.snapshot().clips);
  EXPECT_EQ(bar.hostName(), "the host");

  bar.start(rec.host(), Tools::Platform::Pc, 0);
  EXPECT_EQ(bar.hostName(), "the host"); // the roster has no host name
  rec.facts.hostName = "Den";
  EXPECT_EQ(bar.hostName(), "Den");
  bar.run(Tools::Action::Open, false, 10);
  bar.run(Tools::Action::GiveBack, false, 20);
  bar.postAction(Tools::Action::Stats);
  bar.targets.push_back({});
  EXPECT_TRUE(bar.showLabels); // the first opening in the process
  bar.stop();
  EXPECT_FALSE(bar.running);
  EXPECT_FALSE(bar.open);
  EXPECT_TRUE(bar.controllerMine.load());
  EXPECT_TRUE(bar.mouseKeysMine.load());
  EXPECT_TRUE(bar.targets.empty());
  EXPECT_EQ(bar.toastIcon, -1);
  EXPECT_TRUE(bar.toastText.empty());
  EXPECT_TRUE(bar.everOpened);
  EXPECT_EQ(bar.platform, Tools::Platform::Pc);

  // The stop emptied the queue: nothing runs after the next start.
  bar.start(rec.host(), Tools::Platform::Pc, 30);
  rec.take();
  bar.applyPosted(40);
  EXPECT_TRUE(rec.take().empty());
  bar.run(Tools::Action::Open, false, 50);
  EXPECT_FALSE(bar.showLabels); // labels show on the first opening only

  bar.resetForTest();
  EXPECT_FALSE(bar.everOpened);
  EXPECT_EQ(bar.platform, Tools::Platform::Mac);
  EXPECT_TRUE(bar.sheetTab);
}

TEST(ToolsBarState, ClipPostsFollowOnlyARequestAndTheLastOneWins) {
  {
    // Before any request the card stays idle.
    Recorder rec;
    Tools::Bar bar;
    bar.start(rec.host(), Tools::Platform::Mac, 0);
    bar.postClip(Tools::ClipPhase::Ready, 15000, "");
    bar.applyPosted(10);
    EXPECT_EQ(bar.clipPhase, Tools::ClipPhase::Idle);
    EXPECT_FALSE(bar.cardShown);
    bar.applyPosted(20); // taken: a later drain does not bring it back
    EXPECT_EQ(bar.clipPhase, Tools::ClipPhase::Idle);
  }

  Asked a;
  EXPECT_EQ(a.bar.clipPhase, Tools::ClipPhase::Preparing);
  a.bar.cardShown = false;
  a.bar.clipKept = true;
  a.bar.postClip(Tools::ClipPhase::Saved, 0, "/clips/a.mp4");
  a.bar.postClip(Tools::ClipPhase::Ready, 15000, "first");
  a.bar.applyPosted(200);
  EXPECT_EQ(a.bar.clipPhase, Tools::ClipPhase::Ready);
  EXPECT_EQ(a.bar.clipDurationMs, 15000u);
  EXPECT_EQ(a.bar.clipText, "first");
  EXPECT_TRUE(a.bar.cardShown);
  EXPECT_FALSE(a.bar.clipKept);
  EXPECT_EQ(a.bar.cardAt, 200u);

  // A later zero duration keeps the one known.
  a.bar.postClip(Tools::ClipPhase::Ready, 0, "");
  a.bar.applyPosted(300);
  EXPECT_EQ(a.bar.clipDurationMs, 15000u);
  EXPECT_EQ(a.bar.clipText, "");
  EXPECT_EQ(a.bar.cardAt, 300u);
}

TEST(ToolsBarState, ClipsTurnedOffClearTheCardAndSayWhere) {
  struct Case {
    const char* hostName;
    const char* toast;
  };
  for (const Case& c : {Case{"", "Clips are off on the host\u2019s PC"},
                        Case{"Den", "Clips are off on Den\u2019s PC"}}) {
    Asked a;
    a.rec.facts.hostName = c.hostName;
    a.bar.postClip(Tools::ClipPhase::ClipsOff, 0, "");
    a.bar.applyPosted(1000);
    EXPECT_EQ(a.bar.clipPhase, Tools::ClipPhase::Idle) << c.hostName;
    EXPECT_FALSE(a.bar.cardShown) << c.hostName;
    EXPECT_EQ(a.bar.cardAt, 0u) << c.hostName;
    EXPECT_EQ(a.bar.toastText, c.toast);
    EXPECT_EQ(a.bar.toastIcon, -1);
    EXPECT_EQ(a.bar.toastUntil, 3600u);
  }
}

TEST(ToolsBarState, PostedCardButtonsFitThePhaseTheyMeet) {
  struct Case {
    Tools::ClipPhase phase;
    std::vector<std::string> buttons;
    Calls calls;
    Tools::ClipPhase after;
  };
  using P = Tools::ClipPhase;
  const std::vector<Case> cases = {
      {P::Preparing, {"Save"}, {}, P::Preparing},
      {P::Asking, {"Save", "Discard", "Edit"}, {}, P::Asking},
      {P::Preparing, {"Cancel"}, {"cancelClip"}, P::Idle},
      {P::Ready, {"Cancel"}, {}, P::Ready},
      {P::Ready, {"Save"}, {"saveClip"}, P::Saving},
      {P::SaveFailed, {"Save"}, {"saveClip"}, P::Saving},
      {P::Ready, {"Edit"}, {"editClip"}, P::Opening},
      // An earlier button changes the phase the next one meets.
      {P::Ready, {"Save", "Save", "Discard"}, {"saveClip"}, P::Saving},
      {P::Ready, {"Discard", "Save"}, {}, P::Idle},
      {P::Ready, {"Keep", "save"}, {}, P::Ready},
      {P::Saved, {"Save", "Cancel", "Discard"}, {}, P::Saved},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Asked a;
    a.rec.facts.editor = true;
    a.bar.clipPhase = cases[i].phase;
    for (const std::string& name : cases[i].buttons) {
      a.bar.postCardButton(name);
    }
    a.bar.applyPosted(500);
    EXPECT_EQ(a.rec.take(), cases[i].calls) << "case " << i;
    EXPECT_EQ(a.bar.clipPhase, cases[i].after) << "case " << i;
  }
}

TEST(ToolsBarState, PostedActionsRunInOrderAsPostedOnes) {
  Recorder rec;
  rec.facts.available = true;
  Tools::Bar bar;
  bar.start(rec.host(), Tools::Platform::Mac, 0);
  rec.take();
  bar.postAction(Tools::Action::Open);
  bar.postAction(Tools::Action::Stats);
  bar.postAction(Tools::Action::Controller);
  bar.postAction(Tools::Action::Close);
  EXPECT_TRUE(rec.calls.empty()); // nothing runs on the posting thread
  bar.applyPosted(10);
  EXPECT_EQ(rec.take(), (Calls{"markHintSeen", toolsbar_test::perform(Tools::Action::Stats),
                               "setControls 01"}));
  EXPECT_FALSE(bar.open);
  EXPECT_FALSE(bar.controllerMine.load());
}

// A post that comes before the stream's bar starts runs once it has; the end of a stream drops
// what it left unrun.
TEST(ToolsBarState, ActionsPostedBeforeTheStartRunAndThoseLeftAtTheStopDoNot) {
  Recorder rec;
  rec.facts.available = true;
  Tools::Bar bar;
  bar.postAction(Tools::Action::Open);
  bar.start(rec.host(), Tools::Platform::Mac, 0);
  bar.applyPosted(10);
  EXPECT_TRUE(bar.open);
  bar.stop();
  bar.start(rec.host(), Tools::Platform::Mac, 20);
  bar.postAction(Tools::Action::Toggle);
  bar.stop();
  bar.start(rec.host(), Tools::Platform::Mac, 30);
  bar.applyPosted(40);
  EXPECT_FALSE(bar.open) << "the earlier stream's toggle ran in this one";
}

TEST(ToolsBarState, CaptureChangesCloseTheBarAndLeaveANote) {
  Recorder rec;
  rec.facts.available = true;
  rec.facts.canPoint = true;
  Tools::Bar bar;
  bar.start(rec.host(), Tools::Platform::Mac, 0);

  // The first sync only learns the state.
  rec.facts.capture = true;
  bar.sync(rec.facts, 100);
  EXPECT_TRUE(bar.captureKnown);
  EXPECT_TRUE(bar.lastCapture);
  EXPECT_TRUE(bar.noteText.empty());

  // Capture off, elsewhere (the handler's own toggle).
  rec.facts.capture = false;
  bar.sync(rec.facts, 200);
  EXPECT_EQ(bar.noteText, "Mouse and keys are yours again");
  EXPECT_FALSE(bar.noteChord);
  EXPECT_EQ(bar.noteUntil, 2000u);
  bar.sync(rec.facts, 1999);
  EXPECT_FALSE(bar.noteText.empty());
  bar.sync(rec.facts, 2000);
  EXPECT_TRUE(bar.noteText.empty());
  EXPECT_EQ(bar.noteUntil, 0u);

  // Pointing with the bar open, then capture on: the bar closes and the tool goes off.
  bar.run(Tools::Action::Point, false, 3000);
  bar.run(Tools::Action::Leave, false, 3100);
  ASSERT_TRUE(bar.open);
  ASSERT_EQ(bar.armed, Tools::Action::Leave);
  rec.take();
  rec.facts.capture = true;
  bar.sync(rec.facts, 3200);
  EXPECT_FALSE(bar.open);
  EXPECT_FALSE(bar.sheetOpen);
  EXPECT_EQ(bar.armed, Tools::Action::NoAction);
  EXPECT_FALSE(bar.captureBeforeOpen);
  EXPECT_EQ(rec.take(), (Calls{"setTool off"}));
  EXPECT_EQ(bar.noteText, "Playing \u00b7 keys go to the game");
  EXPECT_TRUE(bar.noteChord);
  EXPECT_EQ(bar.noteUntil, 8200u);
}

TEST(ToolsBarState, AMarksToolSwitchedOnElsewhereBringsTheBarUp) {
  Recorder rec;
  Tools::Bar bar;
  bar.start(rec.host(), Tools::Platform::Mac, 0);
  rec.facts.tool = Coach::Tool::Draw;
  bar.sync(rec.facts, 100);
  EXPECT_TRUE(bar.open);
  EXPECT_EQ(bar.tool, Coach::Tool::Draw);
  // Closed by the user while the tool is still on: it stays closed.
  bar.open = false;
  bar.sync(rec.facts, 200);
  EXPECT_FALSE(bar.open);
}

TEST(ToolsBarState, ArmedLeaveToastAndNoteExpireInSync) {
  Recorder rec;
  Tools::Bar bar;
  bar.start(rec.host(), Tools::Platform::Mac, 0);
  bar.sync(rec.facts, 0);
  bar.arm(Tools::Action::Leave, 1000);
  bar.toast(6, "Clip kept until you leave", "in Tools", 1000, 2600);
  bar.sync(rec.facts, 3599);
  EXPECT_EQ(bar.toastText, "Clip kept until you leave");
  bar.sync(rec.facts, 3600);
  EXPECT_TRUE(bar.toastText.empty());
  EXPECT_TRUE(bar.toastDetail.empty());
  EXPECT_EQ(bar.toastIcon, -1);
  EXPECT_EQ(bar.toastUntil, 3600u);
  bar.sync(rec.facts, 4999);
  EXPECT_EQ(bar.armed, Tools::Action::Leave);
  bar.sync(rec.facts, 5000);
  EXPECT_EQ(bar.armed, Tools::Action::NoAction);
}

TEST(ToolsBarState, NoteOnceShowsOncePerStart) {
  Recorder rec;
  Tools::Bar bar;
  bar.start(rec.host(), Tools::Platform::Mac, 0);
  bar.noteOnce(Tools::Action::Rewind, "first", 100);
  EXPECT_EQ(bar.toastText, "first");
  EXPECT_EQ(bar.toastUntil, 2300u);
  bar.noteOnce(Tools::Action::Rewind, "again", 200);
  EXPECT_EQ(bar.toastText, "first");
  bar.noteOnce(Tools::Action::PointerLock, "other", 300);
  EXPECT_EQ(bar.toastText, "other");
  bar.start(rec.host(), Tools::Platform::Mac, 400);
  bar.noteOnce(Tools::Action::Rewind, "again", 500);
  EXPECT_EQ(bar.toastText, "again");

  // A value that is no action, posted by mistake, runs nothing and says nothing.
  rec.take();
  bar.postAction(static_cast<Tools::Action>(200));
  bar.applyPosted(600);
  bar.noteOnce(static_cast<Tools::Action>(40), "never", 700);
  EXPECT_EQ(bar.toastText, "again");
  EXPECT_TRUE(rec.take().empty());
}

TEST(ToolsBarState, TakeDirtyAnswersOnce) {
  Tools::Bar bar;
  EXPECT_FALSE(bar.takeDirty());
  bar.dirty = true;
  EXPECT_TRUE(bar.takeDirty());
  EXPECT_FALSE(bar.takeDirty());
}

// Other threads post while the window thread drains; every action runs once, on the window
// thread, and buttons that do not fit are dropped.
TEST(ToolsBarState, PostsFromOtherThreadsWhileTheWindowThreadDrains) {
  Asked a;
  int stats = 0;
  a.bar.host.perform = [&](Tools::Action action) {
    stats += action == Tools::Action::Stats ? 1 : 0;
  };
  constexpr int k_Threads = 4;
  constexpr int k_Posts = 500;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < k_Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < k_Posts; ++i) {
        a.bar.postAction(Tools::Action::Stats);
        a.bar.postClip(Tools::ClipPhase::Preparing, static_cast<std::uint32_t>(t * k_Posts + i + 1),
                       "working");
        a.bar.postCardButton("Save"); // never fits while preparing
      }
      done.fetch_add(1);
    });
  }
  std::uint64_t now = 1000;
  while (done.load() < k_Threads) {
    a.bar.applyPosted(++now);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  a.bar.applyPosted(++now);
  EXPECT_EQ(stats, k_Threads * k_Posts);
  EXPECT_EQ(a.bar.clipPhase, Tools::ClipPhase::Preparing);
  EXPECT_EQ(a.bar.clipText, "working");
  EXPECT_NE(a.bar.clipDurationMs, 0u);
  EXPECT_TRUE(a.rec.take().empty()); // no save was asked
}
