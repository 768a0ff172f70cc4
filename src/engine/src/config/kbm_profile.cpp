// Keyboard-as-gamepad profile text: "key=target" entries separated by commas.
#include "config/kbm_profile.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kbm_gamepad {
namespace {

constexpr std::string_view default_profile_text =
    "W=ls_up,A=ls_left,S=ls_down,D=ls_right,UP=rs_up,LEFT=rs_left,DOWN=rs_down,RIGHT=rs_right,"
    "SPACE=a,LSHIFT=b,F=x,R=y,Q=lb,E=rb,Z=lt,C=rt,ENTER=start,TAB=back,BACKSPACE=back,"
    "1=dpad_up,2=dpad_down,3=dpad_left,4=dpad_right,LCTRL=ls,V=rs";

struct named_key_t {
  std::string_view name;
  int code;
};

constexpr named_key_t named_keys[] = {
    {"SPACE", 0x20},    {"ENTER", 0x0D}, {"TAB", 0x09},    {"BACKSPACE", 0x08}, {"ESC", 0x1B},
    {"CAPSLOCK", 0x14}, {"SHIFT", 0x10}, {"LSHIFT", 0xA0}, {"RSHIFT", 0xA1},    {"CTRL", 0x11},
    {"LCTRL", 0xA2},    {"RCTRL", 0xA3}, {"ALT", 0x12},    {"LALT", 0xA4},      {"RALT", 0xA5},
    {"UP", 0x26},       {"DOWN", 0x28},  {"LEFT", 0x25},   {"RIGHT", 0x27},
};

// Names in target_e order, starting at value 1.
constexpr std::string_view target_names[] = {
    "A",         "B",         "X",          "Y",        "LB",      "RB",      "LT",
    "RT",        "BACK",      "START",      "GUIDE",    "LS",      "RS",      "DPAD_UP",
    "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "LS_UP",    "LS_DOWN", "LS_LEFT", "LS_RIGHT",
    "RS_UP",     "RS_DOWN",   "RS_LEFT",    "RS_RIGHT",
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string upper(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Virtual-key code of an upper-cased key, or -1.
int key_code(const std::string& key) {
  if (key.empty()) {
    return -1;
  }
  if (key.starts_with("0X")) {
    if (key.size() == 2) {
      return -1;
    }
    int value = 0;
    for (char c : std::string_view{key}.substr(2)) {
      int digit = hex_value(c);
      if (digit < 0) {
        return -1;
      }
      // Leading zeros are allowed, so only the value is bounded.
      value = std::min(value * 16 + digit, 0x100);
    }
    return value >= 0x01 && value <= 0xFE ? value : -1;
  }
  if (key.size() == 1) {
    char c = key[0];
    if ((c >= 'A' && c <= 'Z') || is_digit(c)) {
      return static_cast<unsigned char>(c);
    }
    return -1;
  }
  if (key[0] == 'F' && std::all_of(key.begin() + 1, key.end(), is_digit)) {
    int number = 0;
    for (char c : std::string_view{key}.substr(1)) {
      number = std::min(number * 10 + (c - '0'), 100);
    }
    if (number >= 1 && number <= 24) {
      return 0x6F + number;
    }
    return -1;
  }
  for (const auto& named : named_keys) {
    if (named.name == key) {
      return named.code;
    }
  }
  return -1;
}

target_e target_of(const std::string& target) {
  for (std::size_t i = 0; i < std::size(target_names); ++i) {
    if (target_names[i] == target) {
      return static_cast<target_e>(i + 1);
    }
  }
  return target_e::none;
}

} // namespace

parse_result_t parse_profile(std::string_view text) {
  parse_result_t result;
  if (trim(text).empty()) {
    result.map = default_profile();
    result.defaulted = true;
    return result;
  }

  bool accepted = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto piece_end = comma == std::string_view::npos ? text.size() : comma;
    auto entry = trim(text.substr(start, piece_end - start));
    start = piece_end + 1;
    if (entry.empty()) {
      continue;
    }

    auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      result.warnings.push_back("ignoring '" + std::string{entry} + "': expected key=target");
      continue;
    }
    int code = key_code(upper(trim(entry.substr(0, eq))));
    if (code < 0) {
      result.warnings.push_back("ignoring '" + std::string{entry} + "': unknown key");
      continue;
    }
    target_e target = target_of(upper(trim(entry.substr(eq + 1))));
    if (target == target_e::none) {
      result.warnings.push_back("ignoring '" + std::string{entry} + "': unknown gamepad target");
      continue;
    }
    if (result.map[code] != target_e::none) {
      result.warnings.push_back("'" + std::string{entry} +
                                "' rebinds a key that is already mapped; the last mapping wins");
    }
    result.map[code] = target;
    accepted = true;
  }

  if (!accepted) {
    result.warnings.emplace_back("no valid entries; using the default map");
    result.map = default_profile();
    result.defaulted = true;
  }
  return result;
}

const profile_t& default_profile() {
  static const profile_t profile = parse_profile(default_profile_text).map;
  return profile;
}

} // namespace kbm_gamepad
