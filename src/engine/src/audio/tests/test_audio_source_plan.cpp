#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_source_plan.h"
#include "config/config.h"
#include "audio/mix_timeline.h"

namespace {

using namespace audio_source;
using platf::audio_session_entry_t;
using platf::process_entry_t;

inputs_t with(std::int32_t mode, std::vector<process_entry_t> processes,
              std::vector<audio_session_entry_t> sessions = {}) {
  inputs_t in;
  in.mode = mode;
  in.processes = std::move(processes);
  in.sessions = std::move(sessions);
  in.self_pid = 1;
  in.loopback_supported = true;
  return in;
}

TEST(AudioSourcePlan, ParseModeAndCurrentPlan) {
  EXPECT_EQ(parse_mode("system"), MODE_SYSTEM);
  EXPECT_EQ(parse_mode("app"), MODE_APP);
  EXPECT_EQ(parse_mode("exclude"), MODE_EXCLUDE);
  EXPECT_EQ(parse_mode("auto"), MODE_AUTO);
  EXPECT_EQ(parse_mode("System"), MODE_AUTO);

  const auto saved = config::audio;
  config::audio.audio_source = "app";
  config::audio.external_audio = true;
  auto plan = current_plan();
  EXPECT_EQ(plan.kind, KIND_ALL);
  EXPECT_EQ(plan.label, "All audio");
  config::audio.external_audio = false;
  plan = current_plan(); // single apps cannot be captured here
  EXPECT_EQ(plan.kind, KIND_ALL);
  EXPECT_EQ(plan.label, "All audio (this version of Windows can't capture single apps)");
  EXPECT_TRUE(current_apps().empty());
  config::audio = saved;

  set_shared_window(77);
  EXPECT_EQ(shared_window_pid(), 77u);
  set_shared_window(std::nullopt);
  EXPECT_EQ(shared_window_pid(), std::nullopt);
}

TEST(AudioSourcePlan, AppMode) {
  auto in = with(MODE_APP, {{10, 0, "game.exe", 5}, {11, 10, "game.exe", 6}, {12, 0, "x.exe", 1}});
  in.app = "Game.EXE";
  auto plan = make_plan(in);
  EXPECT_EQ(plan.kind, KIND_TREE);
  EXPECT_EQ(plan.pids, std::vector<std::uint32_t>{10});
  EXPECT_EQ(plan.label, "Game.EXE");

  in.processes = {{12, 0, "x.exe", 1}};
  plan = make_plan(in);
  EXPECT_EQ(plan.kind, KIND_NOTHING);
  EXPECT_EQ(plan.label, "Waiting for Game.EXE");

  in.app = "";
  EXPECT_EQ(make_plan(in).label, "No app chosen");

  // Two unrelated copies are two trees; the engine itself never counts.
  in.app = "game.exe";
  in.processes = {{20, 0, "game.exe", 1}, {30, 0, "game.exe", 1}, {1, 0, "game.exe", 1}};
  plan = make_plan(in);
  EXPECT_EQ(plan.kind, KIND_TREES);
  EXPECT_EQ(plan.pids, (std::vector<std::uint32_t>{20, 30}));
}

TEST(AudioSourcePlan, TreesIgnoreReusedParentIds) {
  // 11 names 10 as its parent, but 10 started after it: the id was reused.
  const std::vector<process_entry_t> procs{
      {10, 0, "a.exe", 50}, {11, 10, "a.exe", 40}, {12, 10, "b.exe", 60}, {13, 13, "c.exe", 0}};
  EXPECT_FALSE(in_tree(procs, 11, 10));
  EXPECT_TRUE(in_tree(procs, 12, 10));
  EXPECT_TRUE(in_tree(procs, 10, 10));
  EXPECT_FALSE(in_tree(procs, 99, 10));
  EXPECT_FALSE(in_tree(procs, 13, 10)); // its own parent: a root
  EXPECT_EQ(app_root(procs, 11), 11u);
  EXPECT_EQ(app_root(procs, 12), 12u); // a different name stops the walk
  EXPECT_EQ(app_root(procs, 99), 99u);

  // A loop of parents ends after 256 steps instead of hanging.
  const std::vector<process_entry_t> loop{{40, 41, "l.exe", 0}, {41, 40, "l.exe", 0}};
  EXPECT_FALSE(in_tree(loop, 40, 7));
  const auto root = app_root(loop, 40);
  EXPECT_TRUE(root == 40 || root == 41);
}

TEST(AudioSourcePlan, SharedWindowFollowsItsApp) {
  auto in = with(MODE_AUTO, {{10, 0, "browser", 1}, {11, 10, "browser", 2}});
  in.shared_window = 11;
  auto plan = make_plan(in);
  EXPECT_EQ(plan.kind, KIND_TREE);
  EXPECT_EQ(plan.pids, std::vector<std::uint32_t>{10});
  EXPECT_EQ(plan.label, "browser (shared window)");
  in.shared_window = 55;
  EXPECT_EQ(make_plan(in).label, "process 55 (shared window)");
}

TEST(AudioSourcePlan, ExcludeMode) {
  struct {
    std::vector<process_entry_t> processes;
    std::vector<std::string> exclude;
    std::int32_t kind;
    std::vector<std::uint32_t> pids;
    std::string label;
  } cases[] = {
      {{{5, 0, "game.exe", 1}}, {"discord.exe"}, KIND_ALL, {}, "All audio"},
      {{{5, 0, "Discord.exe", 1}, {6, 5, "discord.exe", 2}},
       {"discord.exe"},
       KIND_ALL_EXCEPT,
       {5},
       "All audio except Discord.exe and discord.exe"},
      {{{7, 0, "b.exe", 1}, {5, 0, "a.exe", 1}, {6, 0, "a.exe", 1}},
       {"a.exe", "b.exe", ""},
       KIND_TREES,
       {21}, // the only session left; its parent had none
       "All audio except a.exe and b.exe"},
      {{{7, 0, "b.exe", 1}, {5, 0, "a.exe", 1}, {6, 5, "a.exe", 1}, {8, 0, "c.exe", 1}},
       {"a.exe", "b.exe", "c.exe"},
       KIND_TREES,
       {21},
       "All audio except a.exe, b.exe and c.exe"},
  };
  for (const auto& c : cases) {
    auto procs = c.processes;
    procs.push_back({20, 0, "game.exe", 1});
    procs.push_back({21, 20, "helper.exe", 2});
    auto in = with(MODE_EXCLUDE, procs,
                   {{21, true, ""}, {5, true, ""}, {0, true, ""}, {1, true, ""}, {6, true, ""}});
    in.exclude = c.exclude;
    const auto plan = make_plan(in);
    EXPECT_EQ(plan.kind, c.kind) << c.label;
    EXPECT_EQ(plan.label, c.label);
    if (c.kind != KIND_ALL) {
      EXPECT_EQ(plan.pids, c.pids);
    }
  }
}

TEST(AudioSourcePlan, ExcludeWithTwoDiscordsOrARenderedMicIncludesInstead) {
  // Two unrelated discord.exe: two roots, so the plan lists the sessions to include.
  auto in = with(MODE_AUTO,
                 {{5, 0, "discord.exe", 1},
                  {6, 0, "discord.exe", 1},
                  {9, 0, "game.exe", 1},
                  {3, 0, "launcher", 1},
                  {1, 3, "engine", 2},
                  {4, 3, "music", 2}},
                 {{9, true, ""}, {5, true, ""}, {4, false, ""}, {3, true, ""}});
  in.exclude = {"discord.exe"};
  auto plan = make_plan(in);
  EXPECT_EQ(plan.kind, KIND_TREES);
  EXPECT_EQ(plan.pids, (std::vector<std::uint32_t>{3, 9})); // 4 lies in 3's tree
  EXPECT_EQ(plan.label, "All audio except discord.exe");

  // While a virtual microphone is rendered, the engine's own tree (launcher 3) is left out.
  in.exclude = {};
  in.renderer_running = true;
  plan = make_plan(in);
  EXPECT_EQ(plan.kind, KIND_TREES);
  EXPECT_EQ(plan.pids, (std::vector<std::uint32_t>{4, 5, 9}));
  EXPECT_EQ(plan.label, "All audio");

  in.sessions = {{3, true, ""}};
  plan = make_plan(in);
  EXPECT_EQ(plan.kind, KIND_NOTHING);
  EXPECT_TRUE(plan.pids.empty());
}

TEST(AudioSourcePlan, AppList) {
  const std::vector<process_entry_t> procs{{10, 0, "Game.exe", 1},  {11, 10, "game.exe", 2},
                                           {20, 0, "music.exe", 1}, {30, 0, "Discord.exe", 1},
                                           {1, 0, "engine", 1},     {40, 0, "", 1}};
  const std::vector<audio_session_entry_t> sessions{{11, false, ""}, {20, false, ""},
                                                    {11, true, ""},  {1, true, ""},
                                                    {40, true, ""},  {99, true, ""}};
  const auto apps = list_apps(procs, sessions, {"discord.exe", "Engine"}, 1);
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].exe, "Game.exe"); // playing first, named after its topmost process
  EXPECT_TRUE(apps[0].playing);
  EXPECT_EQ(apps[1].exe, "Discord.exe");
  EXPECT_TRUE(apps[1].excluded);
  EXPECT_FALSE(apps[1].playing);
  EXPECT_EQ(apps[2].exe, "music.exe");
  EXPECT_FALSE(apps[2].excluded);
}

TEST(AudioSourcePlan, ValidNamesAndListForm) {
  for (const char* ok : {"game.exe", "My Game.exe", "a"}) {
    EXPECT_TRUE(valid_exe(ok)) << ok;
  }
  for (const std::string& bad :
       {std::string{}, std::string{" game.exe"}, std::string{"game.exe "}, std::string{"a/b.exe"},
        std::string{"a,b.exe"}, std::string(261, 'a'), std::string{"a\tb.exe"},
        std::string{"a[1].exe"}, std::string{"c:x"}, std::string{"a|b"}}) {
    EXPECT_FALSE(valid_exe(bad)) << bad;
  }
  EXPECT_TRUE(valid_exe(std::string(260, 'a')));
  EXPECT_EQ(encode_list({"a.exe", "b.exe"}), "[a.exe, b.exe]");
  EXPECT_EQ(encode_list({}), "[]");
}

TEST(MixTimeline, JoinsBlocksAndLeavesGaps) {
  mix_timeline_t t{1, 1, 1000, 0};
  const std::vector<float> block(100, 0.25f);
  t.write(0, 0, block.data(), 100);
  t.write(0, 250, block.data(), 100); // next is 100: within 192, placed at 100
  t.write(0, 400, block.data(), 100); // next is 200: 200 away, placed as stamped
  std::vector<float> out(500);
  t.read(500, out.data());
  for (std::size_t i = 0; i < 500; ++i) {
    const bool filled = i < 200 || (i >= 400);
    EXPECT_EQ(out[i], filled ? 0.25f : 0.0f) << i;
  }
  EXPECT_EQ(t.read_pos(), 500);
  EXPECT_TRUE(t.ready(600, 50, 50));
  EXPECT_FALSE(t.ready(599, 50, 50));
}

TEST(MixTimeline, LateFrames) {
  const std::vector<float> pos(200, 0.8f);
  mix_timeline_t t{1, 1, 100, 50};
  t.write(0, 40, pos.data(), 4); // wholly before read_pos
  EXPECT_EQ(t.late_frames(), 4u);
  mix_timeline_t u{1, 1, 100, 50};
  u.write(0, 40, pos.data(), 30); // 10 late, the last 20 mixed at 50..69
  EXPECT_EQ(u.late_frames(), 10u);
  std::vector<float> out(21);
  u.read(21, out.data());
  EXPECT_EQ(out[0], 0.8f);
  EXPECT_EQ(out[19], 0.8f);
  EXPECT_EQ(out[20], 0.0f);
  u.write(0, 400, nullptr, 10);    // bookkeeping only
  u.write(5, 300, pos.data(), 10); // no such source: ignored
  EXPECT_EQ(u.late_frames(), 10u);
}

TEST(MixTimeline, ClampsTheSumAndKeepsWithinCapacity) {
  const std::vector<float> pos(200, 0.8f);
  const std::vector<float> neg(200, -0.8f);
  mix_timeline_t t{2, 2, 100, 0};
  t.write(0, 0, pos.data(), 5);
  t.write(1, 0, pos.data(), 5);
  t.write(0, 5, neg.data(), 5);
  t.write(1, 5, neg.data(), 5);
  std::vector<float> out(20);
  t.read(10, out.data());
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[9], 1.0f);
  EXPECT_EQ(out[10], -1.0f);
  EXPECT_EQ(out[19], -1.0f);

  mix_timeline_t c{1, 1, 100, 0};
  c.write(0, 30, pos.data(), 200); // keeps 100 − 30 frames: 30..99
  std::vector<float> first(100);
  c.read(100, first.data());
  EXPECT_EQ(first[29], 0.0f);
  EXPECT_EQ(first[30], 0.8f);
  EXPECT_EQ(first[99], 0.8f);
  // The same positions cannot be read again, and the reused cells hold zero.
  std::vector<float> second(100, 1.0f);
  c.read(100, second.data());
  for (float v : second) {
    EXPECT_EQ(v, 0.0f);
  }

  mix_timeline_t tiny{0, 0, 0, 0};
  EXPECT_EQ(tiny.channels(), 1);
  EXPECT_EQ(tiny.capacity(), 1u);
}

} // namespace
