#pragma once
// The tools bar against our engine, as a user drives it: the engine records its own X desktop
// (flat grey, a tone on its sound server) for rewind and lets the paired owner take clips at
// once; the player runs under an X desktop of its own, with a home and an identity folder laid
// out as the desktop app lays them out. Keys and clicks reach the player's window through
// xdotool; window screenshots tell what the bar shows.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_host.h"
#include "eventually.h"
#include "player_process.h"
#include "pulse_session.h"
#include "x_clock.h"
#include "x_event_recorder.h"
#include "x_session.h"

namespace kp_tools_test {

// A window's pixels as 0xRRGGBB, row by row.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const;
};
std::optional<Shot> screenshot(const std::string& display, const std::string& window);

bool near(std::uint32_t a, std::uint32_t b, int tolerance);
// Pixels of the box [x0, x1) × [y0, y1) within tolerance of colour.
int count(const Shot& s, std::uint32_t colour, int x0, int y0, int x1, int y1, int tolerance = 30);
// Pixels of the box that differ by more than tolerance between two shots of one size.
int changed(const Shot& a, const Shot& b, int x0, int y0, int x1, int y1, int tolerance = 24);

// The bar's accent (buttons, trim handles), in either theme.
int accent(const Shot& s, int x0, int y0, int x1, int y1);

// The host's grey desktop fills the middle of the window, and the closed bar's tab sits at the
// bottom: the tools are there for keys and chords.
bool shows_picture(const Shot& s);
bool shows_tools_tab(const Shot& s);

// Where the clip card lies in a window of this width (top right, 16 from the edges).
struct Card {
  int x = 0, y = 16, w = 0;
  // The trim bar's handles ride on this row; the track starts 16 into the card.
  int trim_y() const { return y + 66; }
  int track_x(double fraction) const { return x + 16 + static_cast<int>((w - 32) * fraction); }
  // A point inside the last (rightmost) button of a card whose buttons start at `top`.
  int last_button_x() const { return x + w - 22; }
};
Card card_of(int window_width);

// What differs between the rigs' streams.
struct RigOptions {
  // The host's desktop, flat grey unless it shows the stream-time clock (x_clock.h).
  int host_width = 1280, host_height = 720;
  bool clock = false;
  // The player's desktop, larger than its window with the frame around it.
  int player_width = 1920, player_height = 1080;
  // The software encoder's one rendition leaves room in the little memory a process may lock
  // for a clip beside the recording.
  std::vector<std::string> engine_options = {"encoder=software", "rewind_seconds=30", "rewind_clip_max_seconds=10"};
  // A small, slow stream: the cases look at the bar, not the picture.
  std::string resolution = "960x540";
  std::string fps = "30";
  // A window of the host's grey over its whole desktop writes down the keys and clicks the
  // host receives.
  bool record_host_input = false;
};

class Rig {
public:
  explicit Rig(RigOptions options = {});
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  // Empty when the desktops, the sound and the recording engine are up.
  std::string error() const { return error_; }

  test::engine_host_t& host() { return *host_; }
  const tf::testsupport::x_session_t& x() const { return x_; }
  // With record_host_input.
  tf::testsupport::x_event_recorder_t& host_input() { return *recorder_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& identity() const { return identity_; }
  // The engine's certificate, pinned.
  const std::filesystem::path& server_cert() const { return cert_; }
  // The folder where the player hands clips to the desktop app's editor.
  std::filesystem::path clip_edits() const { return identity_.parent_path() / "clip-edits"; }
  // "Kestrove" in the videos folder the rig's desktop names.
  std::filesystem::path clips_folder() const { return home_ / "Films" / "Kestrove"; }

  std::vector<std::string> args(const std::vector<std::string>& extra = {}) const;
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;

  // The engine's local API, as the desktop app calls it: the reply's JSON body.
  nlohmann::json api(const std::string& method, const std::string& path) const;
  // Waits until the engine has this much of the stream recorded.
  bool wait_recorded(std::chrono::milliseconds length, std::chrono::seconds timeout);

private:
  RigOptions options_;
  tf::testsupport::x_session_t host_x_;
  tf::testsupport::x_session_t x_;
  tf::testsupport::pulse_session_t pulse_;
  std::optional<tf::testsupport::x_clock_t> clock_;
  std::optional<tf::testsupport::x_event_recorder_t> recorder_;
  pid_t tone_ = -1;
  test::temp_dir_t tmp_;
  std::filesystem::path home_, identity_, cert_;
  std::optional<test::engine_host_t> host_;
  std::string error_;
};

// The player's window on its desktop, focused, with the keys going to it.
std::string focused_window(const tf::testsupport::x_session_t& x);

// Sends a key chord ("ctrl+alt+shift+t") to the focused window.
void key(const tf::testsupport::x_session_t& x, const std::string& keys);

// Polls the window until pred accepts a screenshot, calling between() in between.
bool wait_shot(const tf::testsupport::x_session_t& x, const std::string& window,
               const std::function<bool(const Shot&)>& pred, std::chrono::milliseconds timeout,
               const std::function<void()>& between = {});

// Opens the bar on its chord and waits until the window shows it: above where the closed tab
// sat, the picture gives way to the bar's surface.
bool open_bar(const tf::testsupport::x_session_t& x, const std::string& window,
              std::chrono::milliseconds timeout);

// Presses the Clip chord, then `then` (empty: nothing) until done() holds. A chord that comes
// too close after another can go by unseen: while the window shows no clip card for a few
// seconds, the chord goes again.
bool clip_until(const tf::testsupport::x_session_t& x, const std::string& window,
                const std::string& then, const std::function<bool()>& done,
                std::chrono::milliseconds timeout);

// A clip card, in any phase, shows at the window's top right.
bool shows_card(const Shot& s);

// ffprobe's duration of a file in milliseconds; -1 when it cannot read it.
long probe_ms(const std::filesystem::path& file);
// The time between the video's first two key frames, or -1.
long first_key_gap_ms(const std::filesystem::path& file);

// The "clip" status lines the player printed, with their keys in the order printed.
std::vector<nlohmann::ordered_json> clip_lines(const kp_test::PlayerProcess& p);

// The last lines of a long text (the engine's log, say), for a failure's message.
std::string tail(const std::string& text, std::size_t lines = 80);

// The lines of standard error that begin with head.
std::vector<std::string> err_lines(const kp_test::PlayerProcess& p, const std::string& head);

// The player's streams and the tail of the engine's log, for a failure's message.
std::string diagnostics(const kp_test::PlayerProcess& p, Rig& rig);

// The player's clips at the host, as the desktop app lists them.
std::vector<nlohmann::json> player_clips(const Rig& rig);

// A folder's entries, sorted; none when it cannot be read.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

// Looks every 100 ms, as each look takes a screenshot or asks the engine.
template <typename F> bool eventually(F f, std::chrono::milliseconds limit) {
  return tf::testsupport::eventually(f, limit, std::chrono::milliseconds{100});
}

} // namespace kp_tools_test
