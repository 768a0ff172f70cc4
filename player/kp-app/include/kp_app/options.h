#pragma once
// The command line: the option table, the parsed record and the help and version texts.
// Parsing reads only the arguments; the entry prints and exits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrove_player::options {

inline constexpr std::string_view version_text = "0.2.8";

struct OptionRow {
  std::string_view name;
  std::string_view value; // placeholder; empty for a flag
  std::uint8_t tag;
};

std::span<const OptionRow> option_table();

std::string_view help_text();

enum class Command { none, stream, identity, capabilities };
enum class WindowMode { default_mode = 0, fullscreen = 1, windowed = 2 };
enum class View : std::uint8_t { fit = 0, fill = 1, automatic = 2 };

enum class Goal : std::uint8_t { performance = 0, balanced = 1, quality = 2 };
std::optional<Goal> parse_goal(std::string_view text);

enum class PresentMode : std::uint8_t { lowest = 0, balanced = 1, smooth = 2 };
std::optional<PresentMode> parse_present(std::string_view text);

struct Options {
  Command command = Command::none;
  std::string host;
  std::uint16_t https_port = 47984;
  std::uint16_t http_port = 47989;
  std::string app = "Desktop";
  std::string identity_dir;
  std::string server_cert;
  std::string name;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t tier = 0;
  std::int32_t fps = 0;
  std::int32_t bitrate_kbps = 0;
  std::string codec = "auto";
  WindowMode window_mode = WindowMode::default_mode;
  View view = View::automatic;
  std::optional<bool> absolute_mouse;
  bool overlay = false;
  bool stats = false;
  bool clip_editor = false;
  bool control_stdin = false;
  bool quality_auto = false;
  bool data_saver = false;
  bool auto_tuning = false;
  bool goal_given = false;
  Goal goal = Goal::balanced;
  PresentMode present = PresentMode::balanced;
  std::string latency_log;
  bool mic = false;
  bool mic_muted = false;
  std::string mic_device;
};

struct HelpRequested {};
struct VersionRequested {};
struct ParseError {
  std::string message;
};

using Outcome = std::variant<Options, HelpRequested, VersionRequested, ParseError>;

Outcome parse(const std::vector<std::string>& arguments);

} // namespace kestrove_player::options
