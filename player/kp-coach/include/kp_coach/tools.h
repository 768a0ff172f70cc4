#pragma once
// The in-stream tools bar: its state and the commands it hands the window. This Player's bar
// draws nothing yet, so it never opens and never takes the pointer or keys; the tool keys that
// need no panel (leave, full screen, fit or fill, microphone, statistics) turn straight into
// their commands, so the key chords and the gamepad combination work.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kp_coach::tools {

// What the window carries out; the arguments' meaning is the tag's.
struct Command {
  std::uint8_t tag = 0;
  std::uint8_t arg = 0;
  std::array<std::uint32_t, 3> words{};
};
static_assert(sizeof(Command) == 16);

namespace tag {
inline constexpr std::uint8_t opened = 0;
inline constexpr std::uint8_t coach_tool = 1;
inline constexpr std::uint8_t clear_mine = 2;
inline constexpr std::uint8_t ask_draw = 3;
inline constexpr std::uint8_t request_clip = 4;
inline constexpr std::uint8_t cancel_clip = 5;
inline constexpr std::uint8_t save_clip = 6;
inline constexpr std::uint8_t dismiss_clip = 7;
inline constexpr std::uint8_t edit_clip = 8;
inline constexpr std::uint8_t microphone = 9;
inline constexpr std::uint8_t my_inputs = 10;
inline constexpr std::uint8_t fit_fill = 11;
inline constexpr std::uint8_t full_screen = 12;
inline constexpr std::uint8_t quality = 13;
inline constexpr std::uint8_t leave = 14;
inline constexpr std::uint8_t first_run = 15;
inline constexpr std::uint8_t statistics = 16;
inline constexpr std::uint8_t volume = 17;
} // namespace tag

// The tool keys of the chords, the input handler and the gamepad.
namespace tool_code {
inline constexpr std::uint8_t toggle = 0;
inline constexpr std::uint8_t point = 1;
inline constexpr std::uint8_t draw = 2;
inline constexpr std::uint8_t clear = 3;
inline constexpr std::uint8_t clip = 4;
inline constexpr std::uint8_t rewind = 5;
inline constexpr std::uint8_t record = 6;
inline constexpr std::uint8_t mic = 7;
inline constexpr std::uint8_t keys = 8;
inline constexpr std::uint8_t stats = 9;
inline constexpr std::uint8_t fit_fill = 10;
inline constexpr std::uint8_t full_screen = 11;
inline constexpr std::uint8_t leave = 12;
} // namespace tool_code

// A key for the open bar: code 0 is a character, the others are named keys.
struct Key {
  enum Code : std::uint8_t {
    character = 0, backspace = 1, escape = 2, enter = 3, space = 4,
    left = 5, right = 6, up = 7, down = 8, tab = 9,
  };
  Code code = character;
  char32_t ch = 0;
};

class ToolsUi {
public:
  // Fields the window reads and writes.
  bool open = false;
  bool help_shown = false;
  bool hover = false;

  bool pointer_down(std::uint64_t time_ms, double x, double y);
  void pointer_up(std::uint64_t time_ms, double x, double y);
  bool pointer_move(std::uint64_t time_ms, double x, double y);
  void set_open(bool open, std::uint64_t time_ms);
  void key(Key key, std::uint64_t time_ms);
  void tool_key(std::uint8_t code, std::uint64_t time_ms);
  void nav(std::uint8_t code, std::uint64_t time_ms);

  // The microphone as the bar offers it: muted or live, or not offered at all.
  void set_microphone(std::optional<bool> muted) { mic_muted_ = muted; }
  std::optional<bool> microphone() const { return mic_muted_; }
  bool statistics_shown() const { return stats_shown_; }
  void set_statistics_shown(bool shown) { stats_shown_ = shown; }

  // The commands produced since the last call, in order.
  std::vector<Command> take_commands();

private:
  std::vector<Command> pending_;
  std::optional<bool> mic_muted_;
  bool stats_shown_ = false;
};

} // namespace kp_coach::tools
