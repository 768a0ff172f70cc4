#include <gtest/gtest.h>

#include "kp_app/control.h"

namespace kp_app_control_tests {

using namespace kestrove_player::control;

namespace {

// The command as a short description, or "!" and the error text, or "-" for nothing.
std::string describe(std::string_view line) {
  const Parsed p = parse_line(line);
  if (!p) return "-";
  if (const auto* e = std::get_if<ParseError>(&*p)) return "!" + e->message;
  const Command& c = std::get<Command>(*p);
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cmd::Quit>) return "quit";
        else if constexpr (std::is_same_v<T, cmd::ViewFit>) return "fit";
        else if constexpr (std::is_same_v<T, cmd::ViewFill>) return "fill";
        else if constexpr (std::is_same_v<T, cmd::ViewToggle>) return "toggle";
        else if constexpr (std::is_same_v<T, cmd::DataSaver>) return v.on ? "saver on" : "saver off";
        else if constexpr (std::is_same_v<T, cmd::MaxFps>) return "fps " + std::to_string(v.value);
        else if constexpr (std::is_same_v<T, cmd::MaxBitrate>) return "bitrate " + std::to_string(v.value);
        else if constexpr (std::is_same_v<T, cmd::MaxHeight>) return "height " + std::to_string(v.value);
        else if constexpr (std::is_same_v<T, cmd::Quality>)
          return "quality " + std::to_string(v.request_id.value_or(0)) + " " + std::to_string(v.height) +
                 " " + std::to_string(v.fps) + " " + std::to_string(v.bitrate_kbps);
        else if constexpr (std::is_same_v<T, cmd::MicMute>) return "mute";
        else if constexpr (std::is_same_v<T, cmd::MicUnmute>) return "unmute";
        else if constexpr (std::is_same_v<T, cmd::MicOn>) return "mic on";
        else if constexpr (std::is_same_v<T, cmd::MicOff>) return "mic off";
        else if constexpr (std::is_same_v<T, cmd::Marks>) return "marks " + std::to_string(v.mode);
        else if constexpr (std::is_same_v<T, cmd::MarksClear>) return "marks clear";
        else if constexpr (std::is_same_v<T, cmd::MarksAsk>) return "marks ask";
        else if constexpr (std::is_same_v<T, cmd::Inputs>)
          return "inputs " + std::to_string(v.kind) + (v.off ? " off" : " on");
        else return "clip " + v.id;
      },
      c);
}

} // namespace

TEST(ControlLine, EveryCommandAndMessage) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {"quit\n", "quit"},
      {"  QUIT \t\r\n", "quit"},
      {"quit now", "!Unknown stdin command: quit now"},
      {"View Fill", "fill"},
      {"view fit", "fit"},
      {"view toggle", "toggle"},
      {"view fill please", "!Unknown stdin command: view fill please"},
      {"view  fit", "!Unknown stdin command: view  fit"},
      {"", "-"},
      {" \t\r\n", "-"},
      {"mic", "!Unknown stdin command: mic"},
      {"mic   ", "!Unknown stdin command: mic"},
      {"mic   Mute  ", "mute"},
      {"mic unmute", "unmute"},
      {"mic on", "mic on"},
      {"mic off", "mic off"},
      {"mic loud  now", "!Invalid mic command: loud now"},
      {"prefs max-height 1080", "height 1080"},
      {"prefs max-height 0", "height 0"},
      {"prefs max-height 200", "!Invalid prefs command: max-height 200"},
      {"prefs max-height 5000", "!Invalid prefs command: max-height 5000"},
      {"prefs max-fps 65534", "fps 65534"},
      {"prefs max-fps 65535", "!Invalid prefs command: max-fps 65535"},
      {"prefs max-fps -5", "!Invalid prefs command: max-fps -5"},
      {"prefs max-fps +30", "fps 30"},
      {"prefs max-fps -0", "fps 0"},
      {"prefs max-fps +-3", "!Invalid prefs command: max-fps +-3"},
      {"prefs   max-fps   60", "fps 60"},
      {"prefs max-bitrate 2147483647", "bitrate 2147483647"},
      {"prefs max-bitrate 2147483648", "!Invalid prefs command: max-bitrate 2147483648"},
      {"prefs data-saver ON", "saver on"},
      {"prefs data-saver off", "saver off"},
      {"prefs data-saver 1", "!Invalid prefs command: data-saver 1"},
      {"prefs 60 max-fps", "!Invalid prefs command: 60 max-fps"},
      {"prefs quality 7 auto source 0", "quality 7 0 4294967295 0"},
      {"prefs quality +9 720 30 2000", "quality 9 720 30 2000"},
      {"prefs quality 7 source 65534 2147483647", "quality 7 4294967295 65534 2147483647"},
      {"prefs quality 0 auto auto auto", "!Invalid prefs command: quality 0 auto auto auto"},
      {"prefs quality 7 720 60 source", "!Invalid prefs command: quality 7 720 60 source"},
      {"prefs quality 7 100 60 0", "!Invalid prefs command: quality 7 100 60 0"},
      {"prefs quality 7 720 65535 0", "!Invalid prefs command: quality 7 720 65535 0"},
      {"prefs quality 18446744073709551616 720 60 0",
       "!Invalid prefs command: quality 18446744073709551616 720 60 0"},
      {"marks point", "marks 1"},
      {"marks draw", "marks 2"},
      {"marks off", "marks 0"},
      {"marks clear", "marks clear"},
      {"marks ask", "marks ask"},
      {"marks erase", "!Unknown marks command: erase"},
      {"inputs gamepad off", "inputs 1 off"},
      {"inputs keyboard_mouse on", "inputs 2 on"},
      {"inputs gamepad", "!Invalid inputs command: gamepad"},
      {"inputs mouse on", "!Invalid inputs command: mouse on"},
      {"clip done 0123456789ABCDEF0123456789abcdef", "clip 0123456789abcdef0123456789abcdef"},
      {"clip done 0123456789abcdef0123456789abcde", "!Invalid clip command: done 0123456789abcdef0123456789abcde"},
      {"clip done 0123456789abcdef0123456789abcdef0", "!Invalid clip command: done 0123456789abcdef0123456789abcdef0"},
      {"clip done 0123456789abcdef0123456789abcdeg", "!Invalid clip command: done 0123456789abcdef0123456789abcdeg"},
      {std::string("quit\0junk", 9), "quit"},
      {std::string("\0quit", 5), "-"},
      {"\xEF\xBB\xBFquit", "!Unknown stdin command: quit"},
      {"caf\xC3\xA9 \xFF\xFEz", "!Unknown stdin command: caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"Hello", "!Unknown stdin command: hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.line), c.expected) << c.line;
}

TEST(ControlLine, SimplifiedAndTable) {
  EXPECT_EQ(simplified("  a \t b\r\n\vc  "), "a b c");
  EXPECT_EQ(simplified(" \t "), "");
  EXPECT_EQ(command_table().size(), 23u);
  EXPECT_EQ(command_table().front().name, "quit");
  EXPECT_EQ(command_table().back().name, "clip done");
}

} // namespace kp_app_control_tests
