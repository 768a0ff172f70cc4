// Clips of a 1920×1080 stream from our engine, taken as a user takes them: the host's desktop
// shows its own stream time, and the player, not started by the desktop app, asks for a clip
// with the tools bar's Clip chord and saves it with the card's Save button. The saved file ends
// at the picture the window showed when the clip was asked for and lasts the 30 s asked for,
// not all that the host holds; then the host lets go of its copy, and a second clip saves too.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "tools_rig.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::PlayerProcess;
// Named: the stream tests share one unity file.
namespace clip_frames_test {

using namespace kp_tools_test;

int luma(std::uint32_t rgb) {
  return static_cast<int>((((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114) / 1000);
}

// The stream time the window shows: the 16:9 picture fitted and centred in the window.
std::optional<std::uint32_t> shown_tenths(const tf::testsupport::x_session_t& x, const std::string& window) {
  const auto s = screenshot(x.display(), window);
  if (!s)
    return std::nullopt;
  const double scale = std::min(s->width / 1920.0, s->height / 1080.0);
  const double w = 1920 * scale, h = 1080 * scale;
  const double left = (s->width - w) / 2, top = (s->height - h) / 2;
  return tf::testsupport::x_clock_read([&](double fx, double fy) {
    return luma(s->at(static_cast<int>(left + fx * w), static_cast<int>(top + fy * h)));
  });
}

// The stream time of a clip's first or last picture, decoded by ffmpeg at a quarter size.
std::optional<std::uint32_t> clip_tenths(const fs::path& file, bool last) {
  test::temp_dir_t dir;
  const auto frames = dir.path() / "frames.gray";
  std::vector<std::string> args = {"-v", "error"};
  if (last)
    args.insert(args.end(), {"-sseof", "-3"});
  args.insert(args.end(), {"-i", file.string()});
  if (!last)
    args.insert(args.end(), {"-frames:v", "1"});
  args.insert(args.end(), {"-vf", "scale=480:270,format=gray", "-f", "rawvideo", "-y", frames.string()});
  test::child_process_t ffmpeg{"/usr/bin/ffmpeg", args, {}, dir.path() / "out"};
  if (ffmpeg.wait(120s) != 0)
    return std::nullopt;
  const std::string bytes = test::read_text(frames);
  constexpr std::size_t frame = 480 * 270;
  if (bytes.size() < frame)
    return std::nullopt;
  const std::size_t at = last ? bytes.size() - bytes.size() % frame - frame : 0;
  return tf::testsupport::x_clock_read([&](double fx, double fy) {
    const auto px = std::min<std::size_t>(static_cast<std::size_t>(fx * 480), 479);
    const auto py = std::min<std::size_t>(static_cast<std::size_t>(fy * 270), 269);
    return static_cast<int>(static_cast<unsigned char>(bytes[at + py * 480 + px]));
  });
}

// The saved clips, without the files the player writes while it saves (their names begin with
// a dot).
std::vector<fs::path> saved_clips(const fs::path& folder) {
  std::vector<fs::path> out = files_in(folder);
  std::erase_if(out, [](const fs::path& path) { return path.filename().string().rfind('.', 0) == 0; });
  return out;
}

// The clips this player asked for that the host still holds.
std::size_t held_clips(const Rig& rig) {
  return player_clips(rig).size();
}

std::string clip_diagnostics(const PlayerProcess& p, Rig& rig) {
  return diagnostics(p, rig) + "\nclips: " + rig.api("GET", "/api/tallowfen/clips").dump();
}

TEST(ClipFramesEngine, TwoClipsInARowEndAtThePictureShownAndSave) {
  std::signal(SIGPIPE, SIG_IGN);
  // As a user's engine runs: its own encoder and recording, clips up to a minute long.
  Rig rig({.host_width = 1920,
           .host_height = 1080,
           .clock = true,
           .player_width = 2560,
           .player_height = 1440,
           .engine_options = {"rewind_seconds=60", "rewind_clip_max_seconds=60"},
           .resolution = "1920x1080",
           .fps = "30"});
  ASSERT_EQ(rig.error(), "");
  const auto& x = rig.x();
  PlayerProcess p({rig.args({"--control-stdin"}), rig.env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << clip_diagnostics(p, rig);
  const std::string window = focused_window(x);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_shot(x, window, shows_tools_tab, 60s)) << clip_diagnostics(p, rig);
  // More recorded than the 30 s the Clip chord asks for.
  ASSERT_TRUE(rig.wait_recorded(40s, 180s)) << clip_diagnostics(p, rig);
  ASSERT_TRUE(open_bar(x, window, 30s)) << clip_diagnostics(p, rig);

  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("clip " + std::to_string(round));
    const auto first = screenshot(x.display(), window);
    ASSERT_TRUE(first);
    const Card card = card_of(first->width);
    // The picture on screen just before the chord, and once the card shows that it was taken.
    const auto before = shown_tenths(x, window);
    ASSERT_TRUE(before) << "no clock in the window";
    std::optional<std::uint32_t> after;
    bool wiggle = false;
    const auto ready = [&] {
      wiggle = !wiggle;
      x.xdotool({"mousemove", "--window", window, std::to_string(card.x + 60 + (wiggle ? 1 : 0)),
                 std::to_string(card.y + 30)});
      const auto s = screenshot(x.display(), window);
      if (!s)
        return false;
      if (!after && shows_card(*s))
        after = shown_tenths(x, window);
      // Ready: a trim handle at the card's start and the Save button in the accent colour.
      return after && accent(*s, card.x + 10, card.y + 54, card.x + 22, card.y + 78) >= 40 &&
             accent(*s, card.x + card.w - 40, card.y + 104, card.x + card.w - 14, card.y + 128) >= 100;
    };
    ASSERT_TRUE(clip_until(x, window, "", ready, 180s)) << clip_diagnostics(p, rig);
    ASSERT_TRUE(after);
    x.xdotool({"mousemove", "--window", window, std::to_string(card.last_button_x()), std::to_string(card.y + 116)});
    x.xdotool({"click", "1"});

    ASSERT_TRUE(eventually([&] { return saved_clips(rig.clips_folder()).size() == round; }, 180s))
        << clip_diagnostics(p, rig);
    const fs::path saved = saved_clips(rig.clips_folder()).back();
    // The 30 s asked for, not the minute the host may give: from the key frame at or before its
    // start, so at most one key frame's interval more (a second of pictures, longer in time on a
    // machine too busy to capture them all).
    const long length = probe_ms(saved);
    const long key_gap = first_key_gap_ms(saved);
    EXPECT_GE(length, 29000) << saved;
    EXPECT_LE(length, 30000 + std::max(1000L, key_gap)) << saved << ", key frames " << key_gap << " ms apart";
    // Its last picture is the one on screen at the chord, within a second of stream time.
    const auto last = clip_tenths(saved, true);
    const auto start = clip_tenths(saved, false);
    ASSERT_TRUE(last && start) << saved;
    EXPECT_GE(*last + 10, *before) << "shown " << *before << ".." << *after << ", clip ends at " << *last;
    EXPECT_LE(*last, *after + 10) << "shown " << *before << ".." << *after << ", clip ends at " << *last;
    EXPECT_NEAR(double(*last) - double(*start), 300.0, 15.0) << *start << ".." << *last;
    // Saved without the desktop app: the host lets go of its copy.
    EXPECT_TRUE(eventually([&] { return held_clips(rig) == 0; }, 60s)) << clip_diagnostics(p, rig);
  }

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(60s), 0) << clip_diagnostics(p, rig);
}

} // namespace clip_frames_test
