#include "kp_app/control.h"

#include <array>
#include <charconv>
#include <vector>

#include "kp_app/features.h"
#include "kp_app/text.h"
#include "number_text.h"

namespace kestrove_player::control {

namespace {

using namespace features;

constexpr std::array<CommandRow, 23> command_rows{{
    {"quit", base},
    {"view fit", base},
    {"view fill", base},
    {"view toggle", base},
    {"prefs data-saver", base},
    {"prefs max-fps", base},
    {"prefs max-bitrate", base},
    {"prefs max-height", base},
    {"prefs quality", base},
    {"mic mute", microphone},
    {"mic unmute", microphone},
    {"mic on", microphone},
    {"mic off", microphone},
    {"marks off", coach},
    {"marks point", coach},
    {"marks draw", coach},
    {"marks clear", coach},
    {"marks ask", coach},
    {"inputs gamepad off", input_rights},
    {"inputs gamepad on", input_rights},
    {"inputs keyboard_mouse off", input_rights},
    {"inputs keyboard_mouse on", input_rights},
    {"clip done", rewind_clips},
}};

ParseError error(std::string_view format_head, std::string_view quoted) {
  return ParseError{std::string(format_head) + text::display_text(quoted)};
}

std::vector<std::string_view> words(std::string_view simplified_text) {
  std::vector<std::string_view> out;
  while (!simplified_text.empty()) {
    const std::size_t sp = simplified_text.find(' ');
    out.push_back(simplified_text.substr(0, sp));
    if (sp == std::string_view::npos) break;
    simplified_text.remove_prefix(sp + 1);
  }
  return out;
}

using number_text::all_digits;
using number_text::parse_signed32;
using number_text::parse_unsigned;

std::optional<Command> parse_prefs(const std::vector<std::string_view>& w) {
  if (w.size() == 2 && w[0] == "data-saver") {
    if (w[1] == "on") return cmd::DataSaver{true};
    if (w[1] == "off") return cmd::DataSaver{false};
  }
  if (w.size() == 2) {
    const auto v = parse_signed32(w[1]);
    if (v && *v >= 0) {
      const auto u = static_cast<std::uint32_t>(*v);
      if (w[0] == "max-bitrate") return cmd::MaxBitrate{u};
      if (w[0] == "max-height" && (u == 0 || (u >= 240 && u <= 4320))) return cmd::MaxHeight{u};
      if (w[0] == "max-fps" && u <= 65534) return cmd::MaxFps{u};
    }
  }
  if (w.size() == 5 && w[0] == "quality") {
    const auto id = parse_unsigned<std::uint64_t>(w[1]);
    const auto height = quality_value(w[2], true);
    const auto fps = quality_value(w[3], true);
    const auto bitrate = quality_value(w[4], false);
    const bool ok = id && *id != 0 && height &&
                    (*height == 0 || *height == source_value || (*height >= 240 && *height <= 4320)) &&
                    fps && (*fps == source_value || *fps <= 65534) && bitrate &&
                    *bitrate <= 2147483647u;
    if (ok) return cmd::Quality{*id, *height, *fps, *bitrate};
  }
  return std::nullopt;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::span<const CommandRow> command_table() { return command_rows; }

std::string simplified(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text::is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !text::is_space(text[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::optional<std::uint32_t> quality_value(std::string_view word, bool source_allowed) {
  if (word == "auto") return 0u;
  if (word == "source" && source_allowed) return source_value;
  return parse_unsigned<std::uint32_t>(word);
}

Parsed parse_line(std::string_view line) {
  if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos)
    line = line.substr(0, nul);
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) return std::nullopt;
  const std::string l = text::ascii_lower(trimmed);
  if (l == "quit") return Command{cmd::Quit{}};
  if (l == "view fit") return Command{cmd::ViewFit{}};
  if (l == "view fill") return Command{cmd::ViewFill{}};
  if (l == "view toggle") return Command{cmd::ViewToggle{}};
  const auto rest = [&](std::string_view head) {
    return simplified(std::string_view(l).substr(head.size()));
  };
  if (l.starts_with("mic ")) {
    const std::string r = rest("mic ");
    if (r == "on") return Command{cmd::MicOn{}};
    if (r == "off") return Command{cmd::MicOff{}};
    if (r == "mute") return Command{cmd::MicMute{}};
    if (r == "unmute") return Command{cmd::MicUnmute{}};
    return error("Invalid mic command: ", r);
  }
  if (l.starts_with("clip ")) {
    const std::string r = rest("clip ");
    if (r.size() == 37 && r.starts_with("done ")) {
      const std::string id = r.substr(5);
      bool hex = true;
      for (char c : id) hex = hex && is_hex(c);
      // Already lower-cased with the line.
      if (hex) return Command{cmd::ClipDone{id}};
    }
    return error("Invalid clip command: ", r);
  }
  if (l.starts_with("prefs ")) {
    const std::string r = rest("prefs ");
    if (auto c = parse_prefs(words(r))) return *c;
    return error("Invalid prefs command: ", r);
  }
  if (l.starts_with("marks ")) {
    const std::string r = rest("marks ");
    if (r == "off") return Command{cmd::Marks{0}};
    if (r == "point") return Command{cmd::Marks{1}};
    if (r == "draw") return Command{cmd::Marks{2}};
    if (r == "clear") return Command{cmd::MarksClear{}};
    if (r == "ask") return Command{cmd::MarksAsk{}};
    return error("Unknown marks command: ", r);
  }
  if (l.starts_with("inputs ")) {
    const std::string r = rest("inputs ");
    const auto w = words(r);
    if (w.size() == 2 && (w[0] == "gamepad" || w[0] == "keyboard_mouse") &&
        (w[1] == "on" || w[1] == "off"))
      return Command{cmd::Inputs{static_cast<std::uint8_t>(w[0] == "gamepad" ? 1 : 2), w[1] == "off"}};
    return error("Invalid inputs command: ", r);
  }
  return error("Unknown stdin command: ", l);
}

} // namespace kestrove_player::control
