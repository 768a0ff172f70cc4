// The tools bar's scripted self-test: its schedule through the controller switch, a clip
// request, the ready card, a trimmed save and the hand-over to the editor, and the variable
// that arms it in the tools view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "kp_tools/tools_selftest.h"
#include "kp_tools/tools_view.h"

using namespace std::chrono_literals;
using namespace kestrove_player;
using kp_coach::tools::ClipEvent;
using kp_coach::tools::ClipFact;
using kp_coach::tools::Command;
namespace selftest = tools_view::selftest;

namespace {

// The script run against a bar of its own, the way the view runs it at every update; the
// host's clip answers are handed to the bar as the stream tools would queue them.
struct Script {
  kp_coach::tools::ToolsUi ui{0};
  selftest::TestTools test;
  std::vector<std::string> lines;
  std::vector<Command> commands;
  std::uint64_t now = 1000;

  explicit Script(ClipFact clip, bool can_edit) {
    ui.facts.clip = clip;
    ui.facts.rights = {3, 0};
    ui.facts.can_edit = can_edit;
  }
  // The lines written at this step.
  std::vector<std::string> at(std::uint64_t t) {
    now = t;
    const auto before = lines.size();
    selftest::advance(test, ui, now, [this](const std::string& line) { lines.push_back(line); });
    for (auto& c : ui.take_commands()) commands.push_back(c);
    return {lines.begin() + std::ptrdiff_t(before), lines.end()};
  }
  void host(ClipEvent event) { ui.clip_status(event, now); }
  const Command* last(Command::Kind tag) const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
      if (it->tag == tag) return &*it;
    return nullptr;
  }
};

using Lines = std::vector<std::string>;

ClipEvent event(ClipEvent::Kind kind, std::uint32_t length_ms = 0, std::string text = {}, bool later = false) {
  ClipEvent e;
  e.kind = kind;
  e.length_ms = length_ms;
  e.text = std::move(text);
  e.later = later;
  return e;
}

} // namespace

TEST(ToolsSelfTest, WorksTheBarThenSavesATrimmedClipAndHandsOneToTheEditor) {
  Script s({ClipFact::May, true, 30}, true);
  EXPECT_EQ(s.at(1000), Lines{}); // the clock starts
  EXPECT_EQ(s.at(2999), Lines{});

  const auto opened = s.at(3000);
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(opened[0].rfind("bar [", 0), 0U) << opened[0];
  EXPECT_NE(opened[0].find("More, Leave] more ["), std::string::npos) << opened[0];
  EXPECT_NE(opened[0].find("Controller"), std::string::npos) << opened[0];
  EXPECT_NE(opened[0].find(" missing [("), std::string::npos) << opened[0];
  EXPECT_EQ(opened[1], "open true");
  EXPECT_TRUE(s.ui.open);

  EXPECT_EQ(s.at(4000), Lines{"more open true"});
  EXPECT_EQ(s.at(4500), Lines{"controller off asked (rights RightsFact { granted: 3, off: 1 })"});
  ASSERT_TRUE(s.last(Command::SetInputsOff));
  EXPECT_EQ(s.last(Command::SetInputsOff)->arg, 1);
  EXPECT_EQ(s.at(6000), Lines{"controller on asked (rights RightsFact { granted: 3, off: 0 })"});
  EXPECT_EQ(s.last(Command::SetInputsOff)->arg, 0);
  EXPECT_EQ(s.at(7000), Lines{"open false"});

  EXPECT_EQ(s.at(8000), Lines{"clip fact May { asks_host: true, ready_s: 30 }"});
  ASSERT_TRUE(s.last(Command::RequestClip));
  EXPECT_EQ(s.last(Command::RequestClip)->words[0], 30U);
  EXPECT_EQ(s.at(8100), Lines{"clip Asking"});
  EXPECT_EQ(s.at(8200), Lines{}); // nothing new to tell
  s.host(event(ClipEvent::Preparing));
  EXPECT_EQ(s.at(8300), Lines{"clip Preparing"});
  s.host(event(ClipEvent::Ready, 30000));
  EXPECT_EQ(s.at(8400), (Lines{"clip Ready", "trim 5000..30000 of 30000 ms"}));
  const Command* save = s.last(Command::SaveClip);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->words[0], 5000U);
  EXPECT_EQ(save->words[1], 30000U);
  EXPECT_EQ(save->arg, 0); // trimmed, not the whole clip
  EXPECT_EQ(s.at(8500), Lines{"clip Saving"});
  s.host(event(ClipEvent::Saved, 0, "Movies/Kestrove"));
  EXPECT_EQ(s.at(8600), Lines{"clip Saved { text: \"Movies/Kestrove\" }"});

  // With an editor, a second clip goes to it three seconds after the first was asked for.
  EXPECT_EQ(s.at(10999), Lines{});
  const auto requests = std::count_if(s.commands.begin(), s.commands.end(),
                                      [](const Command& c) { return c.tag == Command::RequestClip; });
  EXPECT_EQ(s.at(11000), Lines{"clip for the editor"});
  EXPECT_EQ(std::count_if(s.commands.begin(), s.commands.end(),
                          [](const Command& c) { return c.tag == Command::RequestClip; }),
            requests + 1);
  EXPECT_EQ(s.at(11100), Lines{"clip Asking"});
  s.host(event(ClipEvent::Ready, 12000));
  EXPECT_EQ(s.at(11200), Lines{"clip Ready"});
  EXPECT_TRUE(s.last(Command::EditClip));
  EXPECT_EQ(s.at(11300), Lines{"clip Sending"});
  s.host(event(ClipEvent::InEditor, 0, {}, true));
  EXPECT_EQ(s.at(11400), (Lines{"clip InEditor { later: true }", "done"}));
  EXPECT_EQ(s.test.step, selftest::stopped);
  EXPECT_EQ(s.at(200000), Lines{});
}

TEST(ToolsSelfTest, EndsOnTheClipsOutcome) {
  struct Case {
    const char* name;
    ClipFact fact;
    bool can_edit;
    std::optional<ClipEvent> answer; // none: the host never answers
    Lines tail;                      // the lines after "clip fact ..."
  };
  const std::vector<Case> cases = {
      // Without clips the tile only explains itself: no card, and the editor round finds none either.
      {"clips off", {ClipFact::Off, false, 0}, true, std::nullopt, {"clip none", "clip for the editor", "done"}},
      {"denied", {ClipFact::May, true, 20}, false, event(ClipEvent::Denied), {"clip Asking", "clip Denied", "done"}},
      {"host turns clips off", {ClipFact::May, false, 20}, false, event(ClipEvent::Off),
       {"clip Preparing", "clip none", "done"}},
      {"failed", {ClipFact::May, false, 20}, false, event(ClipEvent::Failed, 0, "The clip could not be made."),
       {"clip Preparing", "clip Failed { text: \"The clip could not be made.\" }", "done"}},
      {"no answer", {ClipFact::May, true, 20}, false, std::nullopt, {"clip Asking", "clip timed out"}},
  };
  for (const auto& c : cases) {
    Script s(c.fact, c.can_edit);
    for (std::uint64_t t = 1000; t <= 8000; t += 500) s.at(t);
    ASSERT_FALSE(s.lines.empty()) << c.name;
    EXPECT_EQ(s.lines.back().rfind("clip fact ", 0), 0U) << c.name;
    const auto from = s.lines.size();
    s.at(8100);
    if (c.answer) s.host(*c.answer);
    for (std::uint64_t t = 8200; t <= 8000 + 90000 + 200; t += 100) s.at(t);
    EXPECT_EQ(Lines(s.lines.begin() + std::ptrdiff_t(from), s.lines.end()), c.tail) << c.name;
    EXPECT_EQ(s.test.step, selftest::stopped) << c.name;
  }
}

TEST(ToolsSelfTest, TheVariableArmsItOnlyWhenExactlyOne) {
  struct Case {
    const char* value; // null: unset
    bool armed;
  };
  for (const auto& c : std::vector<Case>{{"1", true}, {nullptr, false}, {"0", false}, {"true", false}, {"1 ", false}}) {
    if (c.value) setenv(selftest::env_name, c.value, 1);
    else unsetenv(selftest::env_name);
    EXPECT_EQ(selftest::armed(), c.armed) << (c.value ? c.value : "unset");

    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point(500000ms));
    tools_view::ToolsView view(nullptr, nullptr, nullptr, {}, [now] { return *now; });
    ::testing::internal::CaptureStderr();
    view.update(0, 0, 1280, 720, 1280, 720, 1u << 8, 1.0);
    ASSERT_TRUE(view.wake());
    // Armed, the view looks in at least every 100 ms.
    EXPECT_EQ(*view.wake() - *now <= 100ms, c.armed) << (c.value ? c.value : "unset");
    *now += 2000ms;
    view.update(0, 0, 1280, 720, 1280, 720, 1u << 8, 1.0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.armed) {
      EXPECT_EQ(err.rfind("tools-test: bar [", 0), 0U) << err;
      EXPECT_NE(err.find("\ntools-test: open true\n"), std::string::npos) << err;
      EXPECT_TRUE(view.ui().open);
    } else {
      EXPECT_EQ(err.find("tools-test: "), std::string::npos) << err;
      EXPECT_FALSE(view.ui().open);
    }
  }
  unsetenv(selftest::env_name);
}
