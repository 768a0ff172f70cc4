#pragma once
// The in-stream tools bar's state machine: which tools the stream offers and where they sit,
// focus, the open and closed states, the leave confirmation, notes, the clip card and the
// volume. It paints nothing; its owner feeds it facts and input, asks it for a laid-out frame
// and carries out the commands it queues. Times are milliseconds of the caller's monotonic clock.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kp_coach/client.h"
#include "kp_coach/tools_frame.h"

namespace kp_coach::tools {

enum class ToolId : std::uint8_t {
  Point = 0,
  Draw = 1,
  Ask = 2,
  Clear = 3,
  Clip = 4,
  Rewind = 5,
  Record = 6,
  Mic = 7,
  Controller = 8,
  MouseKeys = 9,
  View = 10,
  Fullscreen = 11,
  Stats = 12,
  Quality = 13,
  Keys = 14,
  Sound = 15,
  More = 16,
  Leave = 17,
  Hide = 18,
};
inline constexpr std::uint8_t tool_count = 19;
inline constexpr std::uint8_t no_tool = 255; // an optional ToolId byte with no tool

// What the bar asks its owner to do. SetTool, SaveClip (whole), SetMic, SetInputsOff and
// SetStats carry their value in arg; RequestClip its seconds, SaveClip its start and end,
// SetQuality its height, frame rate and bandwidth (signed values), SetVolume its percent in words.
struct Command {
  enum Kind : std::uint8_t {
    Open = 0,
    SetTool = 1,
    ClearMine = 2,
    RequestDraw = 3,
    RequestClip = 4,
    CancelClip = 5,
    SaveClip = 6,
    DiscardClip = 7,
    EditClip = 8,
    SetMic = 9,
    SetInputsOff = 10,
    ToggleView = 11,
    ToggleFullscreen = 12,
    SetQuality = 13,
    Leave = 14,
    FirstRunSeen = 15,
    SetStats = 16,
    SetVolume = 17,
  };
  std::uint8_t tag = 0;
  std::uint8_t arg = 0;
  std::array<std::uint32_t, 3> words{};
  bool operator==(const Command&) const = default;
};
static_assert(sizeof(Command) == 16);
inline constexpr std::uint8_t command_count = 18;

// Chord codes: from the window's Control+Option+Shift keys, the input handler's tool
// shortcuts and the gamepad's toggle combination.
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
inline constexpr std::uint8_t leave = 12; // and every code above
} // namespace tool_code

struct Key {
  enum Code : std::uint8_t { Char = 0, Backspace, Escape, Enter, Space, Left, Right, Up, Down, Tab };
  Code code = Char;
  char32_t ch = 0;        // Char only
  bool backwards = false; // Tab only

  static Key character(char32_t c) { return Key{Char, c, false}; }
  static Key named(Code c) { return Key{c, 0, false}; }
  static Key tab(bool backwards) { return Key{Tab, 0, backwards}; }
};

// Gamepad navigation, numbered as the input handler sends it.
enum class Pad : std::uint8_t { Left = 0, Right = 1, Up = 2, Down = 3, Confirm = 4, Back = 5 };

struct MicFact {
  enum Kind : std::uint8_t { Live, Muted, Refused, Off };
  Kind kind = Off;
  std::string reason = "Mic is off for this Player"; // Off only
};

struct ClipFact {
  enum Kind : std::uint8_t { May, Off };
  Kind kind = Off;
  bool asks_host = false; // May only
  std::uint32_t ready_s = 0;
};

// Bit 0 the controller, bit 1 mouse and keys.
struct RightsFact {
  std::uint8_t granted = 0; // what the host admits
  std::uint8_t off = 0;     // what the user switched off
};

struct Facts {
  std::string host = "the host";
  std::string now_line;
  std::int32_t height = 0, fps = 0, kbps = 0; // 0 automatic, -1 as the source
  bool changing = false;
  std::optional<client::Status> coach;
  std::optional<std::string> stats_line;
  std::optional<std::string> rewind_off = "Rewind isn\u2019t in this Player yet";
  std::optional<std::string> record_off = "Record isn\u2019t in this Player yet";
  MicFact mic;
  ClipFact clip;
  RightsFact rights;
  bool mac_keys = true;
  bool dark = true;
  bool fill = false;
  bool fullscreen = false;
  bool playing = false;
  bool can_edit = false;
  std::uint8_t volume = 100;
};

struct TileState {
  std::string label;
  std::string value;
  std::optional<std::string> key;
  bool volume_tile = false;
  std::uint8_t volume = 0;
  bool active = false;
  bool muted = false;
  bool changing = false;
  bool leave = false;
  bool confirming = false;
  bool fresh = false;
  std::optional<bool> on;
  std::uint8_t glyph = 0;
};

struct ClipPhase {
  enum Kind : std::uint8_t { Asking, Preparing, Ready, Saving, Sending, InEditor, Saved, Denied, Off, Failed };
  Kind kind = Asking;
  bool later = false; // InEditor
  std::string text;   // Saved: the place; Failed: the reason
  bool operator==(const ClipPhase&) const = default;
};

struct ClipCard {
  ClipPhase phase;
  std::shared_ptr<const Thumb> thumb;
  std::uint64_t since = 0; // last change or touch
  std::uint32_t length_ms = 0;
  std::uint32_t trim_start_ms = 0;
  std::uint32_t trim_end_ms = 0;
  bool kept = false; // folded into the small pill
};

struct ClipEvent {
  enum Kind : std::uint8_t { Asking, Preparing, Ready, Denied, Off, Failed, Saved, InEditor };
  Kind kind = Asking;
  std::uint32_t length_ms = 0;        // Ready
  std::shared_ptr<const Thumb> thumb; // Ready
  std::string text;                   // Failed: the reason; Saved: the place
  bool later = false;                 // InEditor
};

struct View {
  double x = 0, y = 0, width = 0, height = 0;
};

// The layout's drawing context for one frame, with the helpers it shares with notes and caps.
struct Layout {
  Measure* measure = nullptr;
  std::vector<Panel> panels;
  const Theme* theme = &dark_theme;
  View view;

  // The four key caps of a Control+Option+Shift chord.
  static std::vector<std::string> chord_keys(bool mac, const std::string& key);
  // Appends key caps left to right from x, centred on centre_y; returns the last cap's right
  // edge (x - 2 without keys).
  static double caps(Layout& layout, std::vector<Item>& items, const std::vector<std::string>& keys, double x,
                     double centre_y, double size, bool muted);
  // Appends a note pill whose box ends at anchor_y.
  static void note(Layout& layout, const std::string& text, double anchor_y);
};

class ToolsUi {
public:
  struct Fresh {
    ToolId id = ToolId::Point;
    std::uint64_t until = 0;
  };
  struct Note {
    std::string text;
    std::uint64_t until = 0;
  };
  struct Drag {
    Target target;
    double start = 0; // the track's left, view points
    double width = 0; // the track's usable width
  };
  struct TabFade {
    double from = 1.0, to = 1.0;
    std::uint64_t start = 0;
  };

  explicit ToolsUi(std::uint64_t now = 0, bool first_run = false, bool stats_on = false);

  Facts facts;
  std::vector<Command> commands;
  std::vector<Fresh> fresh;
  std::vector<ToolId> asked;
  Frame last; // the last laid-out frame; its hits are what the pointer is tested against
  std::optional<Note> note_line;
  std::optional<ClipCard> clip;
  Target hover;
  std::uint64_t hover_at = 0;
  Target press;
  std::optional<Drag> drag;
  std::uint64_t last_input = 0;
  std::uint64_t hint_until = 0;
  std::uint64_t leave_until = 0;
  TabFade tab;
  bool open = false;
  bool pointer_in = true;
  bool first_run = false;
  bool labels = false;
  bool seen = false;
  bool keys_open = false;
  bool quality_open = false;
  bool more_open = false;
  bool stats_on = false;
  bool more_keys = false;
  std::uint8_t focus = no_tool;

  void set_facts(Facts next, std::uint64_t now);

  std::vector<ToolId> offered() const;
  std::pair<std::vector<ToolId>, std::vector<ToolId>> bar_ids() const;
  std::vector<ToolId> more_ids() const;
  std::vector<ToolId> offered_all() const;

  TileState tile_state(ToolId id, std::uint64_t now) const;
  std::string tooltip(ToolId id) const;
  std::optional<std::string> missing(ToolId id) const;
  std::vector<std::pair<ToolId, std::string>> missing_lines() const;
  std::string quality_summary() const;

  void activate(ToolId id, std::uint64_t now);
  void set_open(bool open, std::uint64_t now);
  void back(std::uint64_t now);
  void note(const std::string& text, std::uint64_t now);

  bool key(Key key, std::uint64_t now);
  void tool_key(std::uint8_t chord, std::uint64_t now);
  void nav(Pad pad, std::uint64_t now);
  void move_focus(int step);
  ToolId mark_tool(bool draw) const;

  // Whether the topmost hit area at the point is the clip card's.
  bool on_clip_card(double x, double y) const { return target_at(x, y).tag == Target::Clip; }
  bool pointer_down(std::uint64_t now, double x, double y);
  bool pointer_move(std::uint64_t now, double x, double y);
  bool pointer_up(std::uint64_t now, double x, double y);
  void drag_to(const Drag& drag, double x);

  void set_volume(std::uint32_t percent);
  void nudge_trim(bool end, std::int64_t delta_ms);

  void clip_status(const ClipEvent& event, std::uint64_t now);
  void clip_click(ClipButton button, std::uint64_t now);

  // Lays out the bar for the view and keeps the result as the last frame.
  Frame frame(View view, std::uint64_t now, Measure& measure);

  // The commands queued since the last call, in order.
  std::vector<Command> take_commands() { return std::exchange(commands, {}); }

private:
  void queue(Command c) { commands.push_back(c); }
  void close_more();
  void start_clip(std::uint64_t now);
  Target target_at(double x, double y) const;
  std::vector<ToolId> focus_list() const;
};

// The tile's fixed label, key cap and glyph.
std::string tool_label(ToolId id);

// The quality picker's choices, each row led by 0 for automatic.
inline constexpr std::array<std::int32_t, 5> height_choices{0, 720, 1080, 1440, -1};
inline constexpr std::array<std::int32_t, 5> fps_choices{0, 30, 60, 120, -1};
inline constexpr std::array<std::int32_t, 4> kbps_choices{0, 10000, 20000, 40000};

} // namespace kp_coach::tools
