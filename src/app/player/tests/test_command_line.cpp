// The `stream` command line: the full list for each preference, the cut to what a player
// accepts, the microphone notices with their toast, and what the real players' documents say
// they can do during a run.

#include "player/command_line.h"

#include "child_process.h"
#include "logging/logging.h"
#include "shell/shell.h"
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace {

using player::Capabilities;
using player::CommandLineInputs;
using Args = std::vector<std::string>;

Capabilities read_fixture(const std::string& name) {
  std::ifstream file(std::filesystem::path{TF_SOURCE_DIR} / "src/app/player/tests/fixtures" / name);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  auto read = player::read_capabilities(text);
  if (const auto* complaint = std::get_if<std::string>(&read)) {
    ADD_FAILURE() << name << ": " << *complaint;
    return {};
  }
  return std::get<Capabilities>(read);
}

// A new player that accepts every option the app writes and toggles its view.
Capabilities accepts_everything() {
  Capabilities caps;
  caps.options = {"--host",         "--https-port",  "--http-port", "--app",
                  "--identity-dir", "--server-cert", "--name",      "--codec",
                  "--fullscreen",   "--windowed",    "--view",      "--control-stdin",
                  "--goal",         "--quality",     "--tier",      "--fps",
                  "--bitrate",      "--yuv444",      "--no-yuv444", "--no-hdr",
                  "--overlay",      "--stats",       "--mic",       "--clip-editor"};
  caps.stdin_commands = {"quit", "view toggle"};
  caps.caps = {"mic"};
  return caps;
}

CommandLineInputs base_inputs() {
  CommandLineInputs in;
  in.address = "192.168.40.12";
  in.https_port = 47984;
  in.http_port = 47989;
  in.app = "Desktop";
  in.identity_dir = "/home/wren/.local/share/tallowfen/player/identity";
  in.server_cert = "/home/wren/.local/share/tallowfen/player/hosts/pc-7.pem";
  in.host_name = "Den PC";
  in.capabilities = accepts_everything();
  in.entry = "friend";
  return in;
}

// The always-present head of the list for base_inputs().
Args head(const std::string& screen = "--fullscreen", const std::string& view = "auto") {
  Args list{"stream",
            "--host",
            "192.168.40.12",
            "--https-port",
            "47984",
            "--http-port",
            "47989",
            "--app",
            "Desktop",
            "--identity-dir",
            "/home/wren/.local/share/tallowfen/player/identity",
            "--server-cert",
            "/home/wren/.local/share/tallowfen/player/hosts/pc-7.pem",
            "--name",
            "Den PC",
            "--codec",
            "auto",
            screen};
  if (!view.empty()) {
    list.insert(list.end(), {"--view", view});
  }
  list.emplace_back("--control-stdin");
  return list;
}

Args operator+(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CommandLine, GoldenLists) {
  struct Case {
    const char* name;
    std::function<void(CommandLineInputs&)> change;
    Args expected;
  };
  const Case cases[] = {
      {"the worked example", [](CommandLineInputs& in) { in.prefs.resolution = "1080"; },
       head() + Args{"--goal", "balanced", "--quality", "fixed", "--tier", "1080", "--stats"}},
      {"everything automatic", [](CommandLineInputs&) {},
       head() + Args{"--goal", "balanced", "--quality", "auto", "--stats"}},
      {"source resolution, source rate unknown",
       [](CommandLineInputs& in) {
         in.prefs.resolution = "native";
         in.prefs.rate = "native";
       },
       head() + Args{"--goal", "balanced", "--quality", "fixed", "--tier", "2160", "--stats"}},
      {"900 is no tier", [](CommandLineInputs& in) { in.prefs.resolution = "900"; },
       head() + Args{"--goal", "balanced", "--quality", "auto", "--stats"}},
      {"rates out of range",
       [](CommandLineInputs& in) {
         in.prefs.rate = "65535";
         in.prefs.resolution = "-720";
       },
       head() + Args{"--goal", "balanced", "--quality", "auto", "--stats"}},
      {"zero rate", [](CommandLineInputs& in) { in.prefs.rate = "0"; },
       head() + Args{"--goal", "balanced", "--quality", "auto", "--stats"}},
      {"rates the command line reads",
       [](CommandLineInputs& in) {
         in.prefs.rate = "+060";
         in.prefs.resolution = "0720";
       },
       head() + Args{"--goal", "balanced", "--quality", "fixed", "--tier", "720", "--fps", "60",
                     "--stats"}},
      {"bitrate alone", [](CommandLineInputs& in) { in.prefs.bitrate_kbps = 20000; },
       head() + Args{"--goal", "balanced", "--quality", "fixed", "--bitrate", "20000", "--stats"}},
      {"everything at once",
       [](CommandLineInputs& in) {
         in.prefs.resolution = "+1440";
         in.prefs.rate = "native";
         in.native_fps = 120;
         in.prefs.bitrate_kbps = 8000;
         in.prefs.colour = "444";
         in.prefs.hdr = "off";
         in.prefs.stats = true;
         in.prefs.mic = true;
         in.host_offers_mic = true;
         in.prefs.goal = "performance";
         in.prefs.codec = "hevc";
       },
       [] {
         auto list = head();
         list[16] = "hevc";
         return list + Args{"--goal",   "performance", "--quality", "fixed",     "--tier",
                            "1440",     "--fps",       "120",       "--bitrate", "8000",
                            "--yuv444", "--no-hdr",    "--overlay", "--stats",   "--mic"};
       }()},
      {"windowed, fill, 4:2:0, odd words",
       [](CommandLineInputs& in) {
         in.prefs.fullscreen = false;
         in.prefs.view = "fill";
         in.prefs.colour = "420";
         in.prefs.hdr = "on";
         in.prefs.goal = "smooth";
       },
       head("--windowed", "fill") +
           Args{"--goal", "balanced", "--quality", "auto", "--no-yuv444", "--stats"}},
      {"the microphone the host doesn't offer", [](CommandLineInputs& in) { in.prefs.mic = true; },
       head() + Args{"--goal", "balanced", "--quality", "auto", "--stats"}},
      {"an older player without capabilities",
       [](CommandLineInputs& in) {
         in.capabilities.reset();
         in.prefs.colour = "444";
         in.prefs.hdr = "off";
         in.prefs.mic = true;
         in.host_offers_mic = true;
         in.prefs.goal = "quality";
       },
       head("--fullscreen", "") + Args{"--quality", "auto", "--stats"}},
      {"an older player keeps --view fit",
       [](CommandLineInputs& in) {
         in.capabilities.reset();
         in.prefs.colour = "420";
         in.prefs.view = "fit";
       },
       head("--fullscreen", "fit") + Args{"--quality", "auto", "--stats"}},
      {"auto view without the toggle",
       [](CommandLineInputs& in) { in.capabilities->stdin_commands = {"quit"}; },
       head("--fullscreen", "") + Args{"--goal", "balanced", "--quality", "auto", "--stats"}},
      {"goal outside the player's goals falls back to its default",
       [](CommandLineInputs& in) {
         in.prefs.goal = "performance";
         in.capabilities->goals = {"quality"};
         in.capabilities->default_goal = "quality";
       },
       head() + Args{"--goal", "quality", "--quality", "auto", "--stats"}},
      {"goal outside the player's goals without a default",
       [](CommandLineInputs& in) {
         in.prefs.goal = "performance";
         in.capabilities->goals = {"quality"};
       },
       head() + Args{"--quality", "auto", "--stats"}},
      {"goal inside the player's goals",
       [](CommandLineInputs& in) {
         in.prefs.goal = "quality";
         in.capabilities->goals = {"quality", "balanced"};
         in.capabilities->default_goal = "balanced";
       },
       head() + Args{"--goal", "quality", "--quality", "auto", "--stats"}},
      {"a removed option takes its value, even one that looks like an option",
       [](CommandLineInputs& in) {
         in.host_name = "--stats";
         std::erase(in.capabilities->options, "--name");
       },
       [] {
         auto list = head();
         list.erase(list.begin() + 13, list.begin() + 15);
         return list + Args{"--goal", "balanced", "--quality", "auto", "--stats"};
       }()},
      {"a kept option keeps a value that looks like an unknown option",
       [](CommandLineInputs& in) {
         in.host_name = "--no-hdr";
         std::erase(in.capabilities->options, "--no-hdr");
         in.prefs.hdr = "off";
       },
       [] {
         auto list = head();
         list[14] = "--no-hdr";
         return list + Args{"--goal", "balanced", "--quality", "auto", "--stats"};
       }()},
      {"options the player doesn't list are cut",
       [](CommandLineInputs& in) {
         in.capabilities->options = {"--host",        "--https-port", "--http-port", "--app",
                                     "--server-cert", "--tier",       "--stats",     "--overlay"};
         in.prefs.resolution = "2160";
         in.prefs.stats = true;
       },
       Args{"stream", "--host", "192.168.40.12", "--https-port", "47984", "--http-port", "47989",
            "--app", "Desktop", "--server-cert",
            "/home/wren/.local/share/tallowfen/player/hosts/pc-7.pem", "--tier", "2160",
            "--overlay", "--stats"}},
  };
  for (const auto& c : cases) {
    auto in = base_inputs();
    c.change(in);
    const auto line = player::build_command_line(in);
    EXPECT_EQ(line.arguments, c.expected) << c.name;
    EXPECT_EQ(session::has_stats_option(line.arguments),
              std::find(c.expected.begin(), c.expected.end(), "--stats") != c.expected.end())
        << c.name;
  }
}

TEST(CommandLine, TheWorkedExampleReachesAPlayerByteForByte) {
  test::temp_dir_t dir;
  const auto script = dir.path() / "print-arguments";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto in = base_inputs();
  in.prefs.resolution = "1080";
  const auto line = player::build_command_line(in);

  test::child_process_t player(script.string(), line.arguments, {}, dir.path() / "out");
  ASSERT_EQ(player.wait(std::chrono::seconds(30)), 0);
  const std::string worked =
      "stream --host 192.168.40.12 --https-port 47984 --http-port 47989 --app Desktop "
      "--identity-dir /home/wren/.local/share/tallowfen/player/identity --server-cert "
      "/home/wren/.local/share/tallowfen/player/hosts/pc-7.pem --name Den@PC --codec auto "
      "--fullscreen --view auto --control-stdin --goal balanced --quality fixed --tier 1080 "
      "--stats";
  std::string expected;
  std::istringstream words(worked);
  for (std::string word; words >> word;) {
    std::replace(word.begin(), word.end(), '@', ' '); // the host name's own space
    expected += word + "\n";
  }
  EXPECT_EQ(player.output(), expected);
}

TEST(CommandLine, WhatThePlayersCanDoDuringTheRun) {
  auto without_ask = accepts_everything();
  without_ask.caps.push_back("coach");
  without_ask.stdin_commands.insert(
      without_ask.stdin_commands.end(),
      {"marks off", "marks point", "marks draw", "marks clear", "clip done <id>", "prefs quality"});
  without_ask.caps.push_back("clip_edit");
  auto clip_not_finished = accepts_everything();
  clip_not_finished.tools = {"clip_edit"};
  clip_not_finished.stdin_commands.push_back("clip donex");
  auto clip_not_an_option = read_fixture("classic_capabilities.json");
  std::erase(clip_not_an_option.options, "--clip-editor");

  struct Case {
    const char* name;
    std::optional<Capabilities> caps;
    player::SessionFlags flags; // marks, own inputs, clip editor, live quality
  };
  const Case cases[] = {
      {"new player", read_fixture("kestrove_capabilities.json"), {true, true, true, true}},
      {"classic player", read_fixture("classic_capabilities.json"), {true, true, true, false}},
      {"no capabilities", std::nullopt, {false, false, false, false}},
      {"coach without \"marks ask\"", without_ask, {false, false, true, true}},
      {"clip editing without \"clip done\"", clip_not_finished, {false, false, false, false}},
      {"clip editing without the option", clip_not_an_option, {true, true, false, false}},
  };
  for (const auto& c : cases) {
    auto in = base_inputs();
    in.capabilities = c.caps;
    const auto line = player::build_command_line(in);
    EXPECT_EQ(line.flags, c.flags) << c.name;
    const auto clip = std::find(line.arguments.begin(), line.arguments.end(), "--clip-editor");
    EXPECT_EQ(clip != line.arguments.end(), c.flags.clip_editor) << c.name;
    if (c.flags.clip_editor) {
      EXPECT_EQ(clip, line.arguments.end() - 1) << c.name; // after the cut, not cut
    }
  }

  // The real players' documents keep what each accepts.
  auto in = base_inputs();
  in.prefs.colour = "444";
  in.prefs.hdr = "off";
  in.prefs.mic = true;
  in.host_offers_mic = true;
  in.capabilities = read_fixture("kestrove_capabilities.json");
  const Args kestrove_list =
      head() + Args{"--goal", "balanced", "--quality", "auto", "--stats", "--mic", "--clip-editor"};
  EXPECT_EQ(player::build_command_line(in).arguments, kestrove_list);
  in.capabilities = read_fixture("classic_capabilities.json");
  in.classic = true;
  const Args classic_list =
      head() + Args{"--goal",   "balanced", "--quality", "auto",         "--yuv444",
                    "--no-hdr", "--stats",  "--mic",     "--clip-editor"};
  EXPECT_EQ(player::build_command_line(in).arguments, classic_list);
}

TEST(CommandLine, PlayingWithoutTheMicrophoneIsToldWithAToast) {
  test::temp_dir_t dir;
  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  webshell::Builder builder;
  auto app = fixture.build(builder);
  auto shell = std::make_shared<shell::Shell>(shell::StoredPrefs{}, dir.path() / "prefs.json");
  app.manage(shell);
  logging::Settings settings;
  settings.to_stdout = false;
  settings.file_path = (dir.path() / "app.log").string();
  ASSERT_EQ(logging::configure(settings), "");

  auto no_mic = accepts_everything();
  no_mic.caps.clear();
  const auto classic_with_mic = read_fixture("classic_capabilities.json");
  const std::string update =
      "Update Kestrove to talk through your microphone. This stream plays without it.";
  const std::string choose_classic =
      "Kestrove Player (new) can't send your microphone yet, so this stream plays without it. "
      "To talk, choose Auto or Classic in Settings → Client → Player.";
  const std::string not_yet =
      "Kestrove Player can't send your microphone yet. This stream plays without it.";
  struct Case {
    const char* name;
    bool classic;
    const char* choice;
    std::optional<Capabilities> caps;
    std::optional<Capabilities> classic_caps;
    std::optional<std::string> notice;
    const char* player;
  };
  const Case cases[] = {
      {"classic player without it", true, "classic", std::nullopt, std::nullopt, update,
       "the classic player"},
      {"new player chosen, classic has it", false, "kestrove", no_mic, classic_with_mic,
       choose_classic, "Kestrove Player"},
      {"new player chosen, classic unknown", false, "kestrove", no_mic, std::nullopt, not_yet,
       "Kestrove Player"},
      {"automatic choice", false, "auto", no_mic, classic_with_mic, not_yet, "Kestrove Player"},
      {"a player that sends it", false, "auto", accepts_everything(), std::nullopt, std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    auto in = base_inputs();
    in.prefs.mic = true;
    in.host_offers_mic = true;
    in.classic = c.classic;
    in.prefs.choice = c.choice;
    in.capabilities = c.caps;
    in.classic_capabilities = c.classic_caps;
    const auto line = player::build_command_line(in);
    EXPECT_EQ(line.mic_notice, c.notice) << c.name;
    const bool sent =
        std::find(line.arguments.begin(), line.arguments.end(), "--mic") != line.arguments.end();
    EXPECT_EQ(sent, !c.notice.has_value()) << c.name;
    if (!line.mic_notice) {
      continue;
    }
    player::tell_mic_notice(app, in, *line.mic_notice);
    const auto toasts = shell->live_toasts();
    ASSERT_FALSE(toasts.empty()) << c.name;
    EXPECT_EQ(toasts.back().text, *c.notice) << c.name;
    EXPECT_EQ(toasts.back().tone, "info") << c.name;
    const auto log = test::read_text(dir.path() / "app.log");
    EXPECT_TRUE(test::contains(
        log, "[tallowfen_app_lib::session][INFO] session friend: " + std::string{c.player} +
                 " plays without the microphone (" + *c.notice + ")"))
        << log;
  }
  logging::reset();
}

} // namespace
