#pragma once
// The command language of standard input: one command per line, case-insensitive, with the
// exact warning texts the desktop app shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrove_player::control {

struct CommandRow {
  std::string_view name;
  std::uint8_t tag;
};

// The published list (the capabilities document prints it); the parser does not read it.
std::span<const CommandRow> command_table();

// Height and frame rate: 0 auto, all bits set "source".
inline constexpr std::uint32_t source_value = 0xFFFFFFFFu;

namespace cmd {
struct Quit {};
struct ViewFit {};
struct ViewFill {};
struct ViewToggle {};
struct DataSaver { bool on; };
struct MaxFps { std::uint32_t value; };
struct MaxBitrate { std::uint32_t value; };
struct MaxHeight { std::uint32_t value; };
struct Quality {
  std::optional<std::uint64_t> request_id;
  std::uint32_t height;
  std::uint32_t fps;
  std::uint32_t bitrate_kbps;
};
struct MicMute {};
struct MicUnmute {};
struct MicOn {};
struct MicOff {};
struct Marks { std::uint8_t mode; }; // off 0, point 1, draw 2
struct MarksClear {};
struct MarksAsk {};
struct Inputs {
  std::uint8_t kind; // gamepad 1, keyboard_mouse 2
  bool off;
};
struct ClipDone { std::string id; };
} // namespace cmd

using Command = std::variant<cmd::Quit, cmd::ViewFit, cmd::ViewFill, cmd::ViewToggle,
                             cmd::DataSaver, cmd::MaxFps, cmd::MaxBitrate, cmd::MaxHeight,
                             cmd::Quality, cmd::MicMute, cmd::MicUnmute, cmd::MicOn, cmd::MicOff,
                             cmd::Marks, cmd::MarksClear, cmd::MarksAsk, cmd::Inputs,
                             cmd::ClipDone>;

struct ParseError {
  std::string message;
};

// Nothing for a blank line.
using Parsed = std::optional<std::variant<Command, ParseError>>;

Parsed parse_line(std::string_view line);

std::string simplified(std::string_view text);

std::optional<std::uint32_t> quality_value(std::string_view word, bool source_allowed);

} // namespace kestrove_player::control
