// The tools bar and its clips against our engine recording its desktop for rewind, driven as a
// user drives them: the bar opens on its chord and shows in the window; a clip is asked for,
// trimmed with the card's handle and saved into the desktop's videos folder, and the host lets go
// of its trimmed copy and of the clip; with the desktop app's clip editor the clip is handed
// over on standard output, and the copy goes on "clip done" or at exit, the host's on "clip
// done". With the bar closed the clip card's Save is the card's, and the host sees no click of
// it. The self-test runs the same path by itself under its own switch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <regex>
#include <thread>

#include "tools_rig.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::PlayerProcess;
// Named: the stream tests share one unity file.
namespace tools_engine_test {

using namespace kp_tools_test;

// Asks for a clip and presses "e" until the player prints a further "clip" line: the key is the
// card's Edit once the clip is ready and nothing before.
bool edit_when_ready(const Rig& rig, const std::string& window, const PlayerProcess& p,
                     std::size_t lines, std::chrono::seconds timeout) {
  return clip_until(
      rig.x(), window, "e", [&] { return clip_lines(p).size() >= lines; }, timeout);
}

TEST(ToolsEngine, BarOpensAndClipsAreSavedTrimmedAndHandedToTheEditor) {
  std::signal(SIGPIPE, SIG_IGN);
  Rig rig({.record_host_input = true});
  ASSERT_EQ(rig.error(), "");
  const auto& x = rig.x();

  {
    // Without the desktop app's clip editor the card trims: its handles ride on a trim bar.
    PlayerProcess p({rig.args({"--control-stdin"}), rig.env()});
    ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << diagnostics(p, rig);
    const std::string window = focused_window(x);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(wait_shot(x, window, shows_tools_tab, 60s)) << diagnostics(p, rig);
    // Ten seconds recorded: the clip is as long as the engine makes them.
    ASSERT_TRUE(rig.wait_recorded(10500ms, 120s)) << rig.api("GET", "/api/tallowfen/clips").dump();

    // The bar opens on its chord and shows in the window.
    EXPECT_TRUE(open_bar(x, window, 30s)) << diagnostics(p, rig);

    // The Clip chord asks for the last 30 s; the card waits at the top right until the clip is
    // ready: a trim handle at its start and the Save button in the accent colour. The pointer
    // rests on the card, which keeps it from folding away.
    const auto first = screenshot(x.display(), window);
    ASSERT_TRUE(first);
    const Card card = card_of(first->width);
    bool wiggle = false;
    const auto ready = [&] {
      wiggle = !wiggle;
      x.xdotool({"mousemove", "--window", window, std::to_string(card.x + 60 + (wiggle ? 1 : 0)),
                 std::to_string(card.y + 30)});
      const auto s = screenshot(x.display(), window);
      return s && accent(*s, card.x + 10, card.y + 54, card.x + 22, card.y + 78) >= 40 &&
             accent(*s, card.x + card.w - 40, card.y + 104, card.x + card.w - 14, card.y + 128) >=
                 100;
    };
    ASSERT_TRUE(clip_until(x, window, "", ready, 120s)) << diagnostics(p, rig);
    const auto asked = player_clips(rig);
    ASSERT_EQ(asked.size(), 1u) << rig.api("GET", "/api/tallowfen/clips").dump();
    const nlohmann::json clip = asked.front();

    // The start handle dragged to 30 % of the clip, where it snaps to a whole second.
    const auto to = [&](int px, int py) {
      x.xdotool({"mousemove", "--window", window, std::to_string(px), std::to_string(py)});
    };
    to(card.track_x(0), card.trim_y());
    x.xdotool({"mousedown", "1"});
    for (int i = 1; i <= 10; ++i)
      to(card.track_x(0.03 * i), card.trim_y());
    x.xdotool({"mouseup", "1"});
    EXPECT_TRUE(wait_shot(
        x, window,
        [&](const Shot& s) {
          return accent(s, card.track_x(0.3) - 20, card.y + 54, card.track_x(0.3) + 20,
                        card.y + 62) >= 30 &&
                 accent(s, card.x + 8, card.y + 54, card.x + 20, card.y + 62) == 0;
        },
        30s))
        << diagnostics(p, rig);
    // Save is the card's last button, after Discard.
    to(card.last_button_x(), card.y + 116);
    x.xdotool({"click", "1"});

    // Saved under the readable name in Kestrove of the desktop's videos folder, alone there once written.
    const auto written = [&] {
      const auto files = files_in(rig.clips_folder());
      return files.size() == 1 && files.front().filename().string().rfind('.', 0) != 0;
    };
    ASSERT_TRUE(eventually(written, 120s)) << diagnostics(p, rig);
    // The clicks and drags on the card were the card's alone.
    for (const auto& event : rig.host_input().take(0, 0ms)) EXPECT_FALSE(event.starts_with("button ")) << event;
    const fs::path saved = files_in(rig.clips_folder()).front();
    EXPECT_TRUE(std::regex_match(
        saved.filename().string(),
        std::regex{"Kestrove clip \xE2\x80\x93 Den \xE2\x80\x93 "
                   "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.mp4"}))
        << saved;

    // It lasts from the start handle, taken back to the key frame before it, to the end.
    const long length = clip.value("duration_ms", 0L);
    ASSERT_GT(length, 5000) << clip.dump();
    const long snapped = std::lround(0.3 * double(length) / 1000.0) * 1000;
    const long start = std::min(snapped, std::max(length - 5000, 0L));
    long cut = 0;
    if (clip["cuts_ms"].is_array())
      for (const auto& at : clip["cuts_ms"])
        if (at.is_number() && at.get<long>() <= start)
          cut = std::max(cut, at.get<long>());
    const long seconds = probe_ms(saved);
    EXPECT_NEAR(double(seconds), double(length - cut), 600.0) << clip.dump() << " start " << start;
    EXPECT_LT(seconds, length - 1500) << "not trimmed: " << clip.dump();

    // The host made the trimmed copy for the player and deleted it once fetched; started
    // without the desktop app, the player then has the host let go of the clip itself, which
    // leaves the little memory the engine may lock to the next clips.
    EXPECT_TRUE(eventually([&] { return player_clips(rig).empty(); }, 60s))
        << rig.api("GET", "/api/tallowfen/clips").dump();
    p.write_stdin("quit\n");
    EXPECT_EQ(p.wait(60s), 0) << diagnostics(p, rig);
  }

  // Started as the desktop app starts it, with its clip editor: the card's Edit key hands the
  // clip over on a "clip" line.
  PlayerProcess p({rig.args({"--control-stdin", "--clip-editor"}), rig.env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << diagnostics(p, rig);
  const std::string window = focused_window(x);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_shot(x, window, shows_tools_tab, 60s)) << diagnostics(p, rig);
  ASSERT_TRUE(open_bar(x, window, 30s)) << diagnostics(p, rig);
  ASSERT_TRUE(edit_when_ready(rig, window, p, 1, 120s)) << diagnostics(p, rig);
  const auto line = clip_lines(p).front();
  std::vector<std::string> keys;
  for (const auto& [k, _] : line.items())
    if (k != "event")
      keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"duration_ms", "height", "host", "id", "path", "title",
                                            "width"}))
      << line.dump();
  const std::string id = line.value("id", "");
  ASSERT_TRUE(std::regex_match(id, std::regex{"[0-9a-f]{32}"})) << line.dump();
  const fs::path path = line.value("path", "");
  EXPECT_EQ(path, fs::canonical(rig.clip_edits()) / (id + ".mp4")) << line.dump();
  EXPECT_TRUE(fs::is_regular_file(path)) << line.dump();
  EXPECT_GT(probe_ms(path), 0) << path;
  EXPECT_EQ(line.value("host", ""), "Den");
  EXPECT_TRUE(line["title"].is_null()) << line.dump();
  EXPECT_GT(line.value("duration_ms", 0), 0) << line.dump();
  EXPECT_GT(line.value("width", 0), 0) << line.dump();
  EXPECT_GT(line.value("height", 0), 0) << line.dump();
  // Handed to the editor, the clip stays at the host until the editor took it over.
  EXPECT_EQ(player_clips(rig).size(), 1u) << rig.api("GET", "/api/tallowfen/clips").dump();

  // A second clip for the editor; "clip done" with the first one's id, in upper case as an
  // app may write it, removes that copy alone, and the host lets go of that clip alone.
  ASSERT_TRUE(edit_when_ready(rig, window, p, 2, 120s)) << diagnostics(p, rig);
  const fs::path second = clip_lines(p).back().value("path", "");
  EXPECT_NE(second, path);
  EXPECT_TRUE(fs::is_regular_file(second)) << second;
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  p.write_stdin("clip done " + upper + "\n");
  EXPECT_TRUE(eventually([&] { return !fs::exists(path); }, 30s)) << diagnostics(p, rig);
  EXPECT_TRUE(fs::is_regular_file(second)) << second;
  const std::string second_id = clip_lines(p).back().value("id", "");
  EXPECT_TRUE(eventually(
      [&] {
        const auto now = player_clips(rig);
        return now.size() == 1 && now.front().value("id", "") == second_id;
      },
      60s))
      << rig.api("GET", "/api/tallowfen/clips").dump();

  // The copy the app never answered for goes when the player quits.
  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(60s), 0) << diagnostics(p, rig);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(files_in(rig.clip_edits()), std::vector<fs::path>{});
  // Nothing more was saved in the videos folder.
  EXPECT_EQ(files_in(rig.clips_folder()).size(), 1u);
}

// The clip card takes the clicks on it while it shows, the bar closed and the stream holding the
// pointer (in the absolute mouse mode, where the pointer shows over the picture): Save saves,
// and the host sees no click.
TEST(ToolsEngine, TheClipCardsSaveIsTheCardsWithTheBarClosed) {
  std::signal(SIGPIPE, SIG_IGN);
  Rig rig({.record_host_input = true});
  ASSERT_EQ(rig.error(), "");
  const auto& x = rig.x();
  PlayerProcess p({rig.args({"--control-stdin", "--absolute-mouse"}), rig.env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << diagnostics(p, rig);
  const std::string window = focused_window(x);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_shot(x, window, shows_tools_tab, 60s)) << diagnostics(p, rig);
  ASSERT_TRUE(rig.wait_recorded(10500ms, 120s)) << rig.api("GET", "/api/tallowfen/clips").dump();

  // Clicks into the picture reach the host: the stream holds the pointer.
  const auto first = screenshot(x.display(), window);
  ASSERT_TRUE(first);
  auto& host = rig.host_input();
  x.xdotool({"mousemove", "--window", window, std::to_string(first->width / 2), std::to_string(first->height / 2)});
  const auto click_reaches_host = [&] {
    x.xdotool({"click", "1"});
    const auto seen = host.take(2, 2s);
    return std::find(seen.begin(), seen.end(), "button 1 down") != seen.end();
  };
  ASSERT_TRUE(eventually(click_reaches_host, 60s)) << diagnostics(p, rig);

  // The Clip chord with the bar closed; once the card is ready, Save on it.
  const Card card = card_of(first->width);
  const auto ready = [&] {
    const auto s = screenshot(x.display(), window);
    return s && accent(*s, card.x + card.w - 40, card.y + 104, card.x + card.w - 14, card.y + 128) >= 100;
  };
  ASSERT_TRUE(clip_until(x, window, "", ready, 120s)) << diagnostics(p, rig);
  host.take(0, 0ms);
  x.xdotool({"mousemove", "--window", window, std::to_string(card.last_button_x()), std::to_string(card.y + 116)});
  x.xdotool({"click", "1"});
  EXPECT_TRUE(eventually([&] { return files_in(rig.clips_folder()).size() == 1; }, 60s)) << diagnostics(p, rig);
  for (const auto& event : host.take(0, 1s)) EXPECT_FALSE(event.starts_with("button ")) << event;
  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(60s), 0) << diagnostics(p, rig);
}

// The self-test, switched on for the player alone, goes through the controller switch, a clip
// request, the ready card, a trimmed save and the hand-over to the editor.
TEST(ToolsEngine, SelfTestWalksTheBarsSteps) {
  std::signal(SIGPIPE, SIG_IGN);
  Rig rig;
  ASSERT_EQ(rig.error(), "");
  PlayerProcess p(
      {rig.args({"--control-stdin", "--clip-editor"}), rig.env({"KESTROVE_PLAYER_TEST_TOOLS=1"})});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << diagnostics(p, rig);
  ASSERT_TRUE(eventually(
      [&] {
        const auto err = p.err();
        return err.find("tools-test: done\n") != std::string::npos ||
               err.find("tools-test: clip timed out\n") != std::string::npos;
      },
      240s))
      << diagnostics(p, rig);
  const auto lines = err_lines(p, "tools-test: ");

  // Each step in turn: a line that begins with the head and holds the text.
  const struct {
    const char* head;
    const char* holds;
  } steps[] = {
      {"tools-test: bar ", ""},
      {"tools-test: open ", "true"},
      {"tools-test: more open ", "true"},
      // The controller is the rights' first bit: switched off, then on again.
      {"tools-test: controller off asked (rights ", "off: 1 "},
      {"tools-test: controller on asked (rights ", "off: 0 "},
      {"tools-test: open ", "false"},
      {"tools-test: clip fact ", "May"},
      {"tools-test: clip ", "Ready"},
      {"tools-test: trim ", " ms"},
      {"tools-test: clip ", "Saved { text: \"Saved \xC2\xB7 in Videos \xE2\x80\xBA Kestrove\" }"},
      {"tools-test: clip for the editor", ""},
      {"tools-test: clip ", "InEditor { later: false }"},
      {"tools-test: done", ""},
  };
  std::string all;
  for (const auto& line : lines)
    all += line + "\n";
  std::size_t at = 0;
  for (const auto& step : steps) {
    while (at < lines.size() &&
           !(lines[at].rfind(step.head, 0) == 0 && lines[at].find(step.holds) != std::string::npos))
      ++at;
    ASSERT_LT(at, lines.size()) << "no " << step.head << "… " << step.holds << " in order:\n"
                                << all << diagnostics(p, rig);
    ++at;
  }
  EXPECT_EQ(lines.back(), "tools-test: done") << all;

  // What the steps did outside the player: the trimmed save in the desktop's videos folder, from
  // the key frame at or before the trim's start (one a second) to its end, and the editor's
  // "clip" line with its copy, which goes at exit.
  const auto saved = files_in(rig.clips_folder());
  ASSERT_EQ(saved.size(), 1u);
  std::smatch trim;
  for (const auto& line : lines)
    if (std::regex_match(line, trim,
                         std::regex{"tools-test: trim ([0-9]+)\\.\\.([0-9]+) of ([0-9]+) ms"}))
      break;
  ASSERT_EQ(trim.size(), 4u) << all;
  const long kept = std::stol(trim[2].str()) - std::stol(trim[1].str());
  const long seconds = probe_ms(saved.front());
  EXPECT_GE(seconds, kept - 600) << all;
  EXPECT_LE(seconds, kept + 1600) << all;
  const auto handed = clip_lines(p);
  ASSERT_EQ(handed.size(), 1u) << p.out();
  const fs::path copy = handed.front().value("path", "");
  EXPECT_TRUE(fs::is_regular_file(copy)) << copy;
  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(60s), 0) << diagnostics(p, rig);
  EXPECT_FALSE(fs::exists(copy));
}

} // namespace tools_engine_test
