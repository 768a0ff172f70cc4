// Shortcut texts: modifiers and one key joined by "+".

#include "webshell/plugins.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace webshell {
namespace {

std::string lower(std::string_view text) {
  std::string result{text};
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

struct named_key_t {
  const char* name;
  const char* alias;
};

constexpr std::array<named_key_t, 18> named_keys{{
    {"Space", "space"},       {"Enter", "return"},    {"Escape", "esc"},
    {"Tab", "tab"},           {"Backspace", "backspace"}, {"Delete", "del"},
    {"Insert", "insert"},     {"Home", "home"},       {"End", "end"},
    {"PageUp", "pageup"},     {"PageDown", "pagedown"}, {"Up", "arrowup"},
    {"Down", "arrowdown"},    {"Left", "arrowleft"},  {"Right", "arrowright"},
    {"Plus", "plus"},         {"Minus", "minus"},     {"Comma", "comma"},
}};

std::optional<std::string> canonical_key(std::string_view token) {
  const std::string name = lower(token);
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24 && name[1] != '0') {
      return "F" + std::to_string(number);
    }
    return std::nullopt;
  }
  for (const auto& key : named_keys) {
    if (name == lower(key.name) || name == key.alias) {
      return std::string{key.name};
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<Shortcut> Shortcut::parse(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('+', start);
    tokens.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  Shortcut shortcut;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string word = lower(tokens[i]);
    if (word == "shift") {
      shortcut.modifiers |= shift;
    } else if (word == "control" || word == "ctrl" || word == "commandorcontrol" ||
               word == "cmdorctrl" || word == "cmdorcontrol" || word == "commandorctrl") {
      shortcut.modifiers |= control;
    } else if (word == "alt" || word == "option") {
      shortcut.modifiers |= alt;
    } else if (word == "super" || word == "command" || word == "cmd" || word == "meta") {
      shortcut.modifiers |= super;
    } else {
      return std::nullopt;
    }
  }
  auto key = canonical_key(tokens.back());
  if (!key) {
    return std::nullopt;
  }
  shortcut.key = *key;
  return shortcut;
}

std::string Shortcut::text() const {
  std::string result;
  if (modifiers & super) {
    result += "Super+";
  }
  if (modifiers & control) {
    result += "Control+";
  }
  if (modifiers & alt) {
    result += "Alt+";
  }
  if (modifiers & shift) {
    result += "Shift+";
  }
  return result + key;
}

} // namespace webshell
