// The tools bar's clip card: the request, the card buttons, closing and keeping, and the card
// closing by itself. Times are passed in.

#include "toolsbar_recorder.h"

#include <gtest/gtest.h>

using toolsbar_test::Calls;
using toolsbar_test::Recorder;
using P = Tools::ClipPhase;

namespace {

struct Card {
  Recorder rec;
  Tools::Bar bar;
  Card() {
    rec.facts.clips = true;
    rec.facts.editor = true;
    bar.start(rec.host(), Tools::Platform::Mac, 0);
    bar.sync(rec.facts, 0);
  }
  void clip(std::uint64_t now) { bar.run(Tools::Action::Clip, false, now); }
  void post(P phase, std::uint64_t now, std::uint32_t durationMs = 0) {
    bar.postClip(phase, durationMs, "");
    bar.applyPosted(now);
  }
};

} // namespace

TEST(ToolsBarCard, TheRequestStartsAskingPreparingOrFailed) {
  struct Case {
    const char* what;
    bool approval;
    bool callback;
    bool asked;
    P phase;
  };
  for (const Case& c : {Case{"approval", true, true, true, P::Asking},
                        Case{"no approval", false, true, true, P::Preparing},
                        Case{"not asked", false, true, false, P::Failed},
                        Case{"no callback", true, false, true, P::Failed}}) {
    Card k;
    k.rec.facts.clipNeedsApproval = c.approval;
    k.rec.clipAsked = c.asked;
    if (!c.callback) {
      k.bar.host.requestClip = nullptr;
    }
    k.clip(500);
    EXPECT_EQ(k.bar.clipPhase, c.phase) << c.what;
    EXPECT_TRUE(k.bar.cardShown) << c.what;
    EXPECT_EQ(k.bar.cardAt, 500u) << c.what;
  }
}

TEST(ToolsBarCard, ClipAgainReopensARunningRequestAndRestartsAnEndedOne) {
  Card k;
  k.clip(100);
  for (const P phase : {P::Asking, P::Preparing, P::Saving, P::Opening}) {
    k.bar.clipPhase = phase;
    k.bar.cardShown = false;
    k.clip(200);
    EXPECT_EQ(k.bar.clipPhase, phase);
    EXPECT_TRUE(k.bar.cardShown);
    EXPECT_EQ(k.bar.cardAt, 200u);
  }
  EXPECT_EQ(k.rec.take(), (Calls{"requestClip"}));

  // A finished or kept clip is forgotten by a new request.
  for (const P phase : {P::Saved, P::Ready, P::Failed}) {
    k.bar.clipPhase = phase;
    k.bar.clipKept = true;
    k.bar.clipDurationMs = 9000;
    k.clip(300);
    EXPECT_EQ(k.rec.take(), (Calls{"requestClip"}));
    EXPECT_EQ(k.bar.clipPhase, P::Preparing);
    EXPECT_FALSE(k.bar.clipKept);
    EXPECT_EQ(k.bar.clipDurationMs, 0u);
  }
}

TEST(ToolsBarCard, CardButtons) {
  struct Case {
    const char* name;
    bool editor;
    Calls calls;
    P after;
    const char* toast;
  };
  const std::vector<Case> cases = {
      {"Save", true, {"saveClip"}, P::Saving, ""},
      {"Edit", true, {"editClip"}, P::Opening, ""},
      {"Edit", false, {}, P::Ready, ""},
      {"Discard", true, {}, P::Idle, "Clip discarded"},
      {"Cancel", true, {"cancelClip"}, P::Idle, ""},
      {"Done", true, {}, P::Idle, ""},
  };
  for (const Case& c : cases) {
    Card k;
    k.rec.facts.editor = c.editor;
    k.clip(100);
    k.post(P::Ready, 200, 30000);
    k.rec.take();
    k.bar.cardAction(c.name, 1000);
    EXPECT_EQ(k.rec.take(), c.calls) << c.name;
    EXPECT_EQ(k.bar.clipPhase, c.after) << c.name;
    EXPECT_EQ(k.bar.toastText, c.toast) << c.name;
    if (c.after == P::Idle) {
      EXPECT_FALSE(k.bar.cardShown) << c.name;
      EXPECT_FALSE(k.bar.clipKept) << c.name;
      EXPECT_EQ(k.bar.clipDurationMs, 0u) << c.name;
    } else if (c.after != P::Ready) {
      EXPECT_EQ(k.bar.cardAt, 1000u) << c.name;
    }
    if (*c.toast) {
      EXPECT_EQ(k.bar.toastIcon, 3);
      EXPECT_EQ(k.bar.toastUntil, 2400u);
    }
  }
}

TEST(ToolsBarCard, ClosingByPhase) {
  struct Case {
    P phase;
    bool shown;
    bool kept;
    P after;
  };
  for (const Case& c :
       {Case{P::Preparing, false, false, P::Preparing}, Case{P::Opening, false, false, P::Opening},
        Case{P::Ready, false, true, P::Ready}, Case{P::SaveFailed, false, true, P::SaveFailed},
        Case{P::Saved, false, false, P::Idle}, Case{P::Denied, false, false, P::Idle},
        Case{P::Idle, false, false, P::Idle}}) {
    Card k;
    k.bar.clipPhase = c.phase;
    k.bar.cardShown = true;
    k.bar.cardHovered = true;
    k.bar.closeCard(700);
    EXPECT_EQ(k.bar.cardShown, c.shown) << static_cast<int>(c.phase);
    EXPECT_EQ(k.bar.clipKept, c.kept) << static_cast<int>(c.phase);
    EXPECT_EQ(k.bar.clipPhase, c.after) << static_cast<int>(c.phase);
    if (c.kept) {
      EXPECT_FALSE(k.bar.cardHovered);
      EXPECT_EQ(k.bar.toastIcon, 6);
      EXPECT_EQ(k.bar.toastText, "Clip kept until you leave");
      EXPECT_EQ(k.bar.toastDetail, "in Tools");
      EXPECT_EQ(k.bar.toastUntil, 3300u);
    } else {
      EXPECT_TRUE(k.bar.toastText.empty());
    }
  }
}

TEST(ToolsBarCard, TheCardClosesByItselfUnlessHovered) {
  // A ready card nobody touches is kept after twelve seconds.
  Card k;
  k.clip(0);
  k.post(P::Ready, 1000, 30000);
  k.bar.sync(k.rec.facts, 12999);
  EXPECT_TRUE(k.bar.cardShown);
  k.bar.sync(k.rec.facts, 13000);
  EXPECT_FALSE(k.bar.cardShown);
  EXPECT_TRUE(k.bar.clipKept);
  EXPECT_EQ(k.bar.clipPhase, P::Ready);
  EXPECT_EQ(k.bar.toastText, "Clip kept until you leave");
  EXPECT_EQ(k.bar.toastDetail, "in Tools");

  // A saved card goes after six seconds and is forgotten.
  k.bar.cardShown = true;
  k.bar.cardAction("Save", 20000);
  k.post(P::Saved, 21000);
  k.bar.sync(k.rec.facts, 26999);
  EXPECT_TRUE(k.bar.cardShown);
  k.bar.sync(k.rec.facts, 27000);
  EXPECT_FALSE(k.bar.cardShown);
  EXPECT_EQ(k.bar.clipPhase, P::Idle);

  // Hovered past its time, it stays; moving away counts the full time again.
  k.clip(30000);
  k.post(P::Ready, 30000);
  k.bar.cardHovered = true;
  k.bar.sync(k.rec.facts, 50000);
  EXPECT_TRUE(k.bar.cardShown);
  k.bar.cardHovered = false;
  k.bar.cardAt = 50000;
  k.bar.sync(k.rec.facts, 61999);
  EXPECT_TRUE(k.bar.cardShown);
  k.bar.sync(k.rec.facts, 62000);
  EXPECT_FALSE(k.bar.cardShown);

  // A request in progress never closes by itself.
  k.clip(70000);
  k.bar.sync(k.rec.facts, 200000);
  EXPECT_TRUE(k.bar.cardShown);
  EXPECT_EQ(k.bar.clipPhase, P::Preparing);
}
