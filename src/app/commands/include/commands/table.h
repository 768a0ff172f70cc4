#pragma once
// The main window's command table: every command's name, whether it runs at once or as a
// task, and its arguments (camelCase keys, in the order the wrapper reads them); and the
// wrapper's first steps, which read the arguments and check the calling window. Pure data
// and text: no window system needed.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace commands {

enum class ArgType { string, boolean, number, object, strings, any };

struct Param {
  std::string_view key;
  ArgType type = ArgType::string;
  bool optional = false; // may be absent or null
};

enum class Kind { sync, async };

// Who may call it: the main window, or a window the command's body checks itself.
enum class Guard { main_window, in_body };

struct Shape {
  std::string_view name;
  Kind kind = Kind::async;
  std::vector<Param> params;
  Guard guard = Guard::main_window;
  bool raw = false; // takes bytes and headers instead of an argument object
};

// The 80 commands of the main window.
const std::vector<Shape>& main_table();
// The entry of exactly `name` (byte for byte), or nullptr.
const Shape* find_command(std::string_view name);

// Steps 2 and 3 of every wrapper: the argument object with each parameter read (absent optional
// ones left out), or the answer text: the shell's missing-key and invalid-argument texts, then
// the window guard's.
std::variant<nlohmann::json, std::string> admit(const Shape& shape, std::string_view label,
                                                std::string_view args_json);

} // namespace commands
