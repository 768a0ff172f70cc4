// The typed readers: how an option's text becomes the value of a record field.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/config_internal.h"
#include "core/logging.h"
#include "core/utility.h"

namespace fs = std::filesystem;

namespace config {
namespace {

// Takes the value of name out of the map.
std::optional<std::string> take(option_map_t& vars, std::string_view name) {
  auto it = vars.find(name);
  if (it == vars.end()) {
    return std::nullopt;
  }
  std::string value = std::move(it->second);
  vars.erase(it);
  return value;
}

// Splits a list value; see list_string_f.
std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> items;
  auto pos = value.begin();
  auto end = value.end();
  if (pos != end && *pos == '[') {
    ++pos;
  }
  pos = std::find_if_not(pos, end, whitespace);
  if (pos == end) {
    return items;
  }

  // A trailing comment inside a list leaves blanks and line ends behind an item.
  auto add = [&items](auto first, auto last) {
    while (last != first && whitespace(last[-1])) {
      --last;
    }
    items.emplace_back(first, last);
  };

  auto item_begin = pos;
  while (pos != end) {
    if (*pos == ',') {
      add(item_begin, pos);
      pos = std::find_if_not(pos + 1, end, whitespace);
      item_begin = pos;
      continue;
    }
    if (*pos == '[') {
      // A nested list stays part of its item.
      int depth = 1;
      ++pos;
      while (pos != end && depth > 0) {
        depth += *pos == '[' ? 1 : *pos == ']' ? -1 : 0;
        ++pos;
      }
      continue;
    }
    if (*pos == ']') {
      break;
    }
    ++pos;
  }
  if (pos != item_begin) {
    add(item_begin, pos);
    if (items.back().empty()) {
      items.pop_back();
    }
  }
  return items;
}

} // namespace

int parse_config_integer(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"') {
    // The closing quote is assumed, not checked.
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() >= 2 && text.starts_with("0x")) {
    return util::from_hex<int>(text.substr(2), false);
  }

  // Plain positional arithmetic that wraps at 32 bits; other characters are not rejected.
  bool negative = !text.empty() && text.front() == '-';
  std::uint32_t sum = 0;
  std::uint32_t scale = 1;
  for (std::size_t i = text.size(); i-- > (negative ? 1u : 0u);) {
    auto digit = static_cast<std::uint32_t>(static_cast<int>(text[i]) - '0');
    sum += digit * scale;
    scale *= 10;
  }
  return static_cast<int>(negative ? 0u - sum : sum);
}

bool to_bool(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return value == "on" || value == "yes" || value == "true" || value == "enable" ||
         value == "enabled" || value.find('1') != std::string::npos;
}

void string_f(option_map_t& vars, std::string_view name, std::string& input) {
  if (auto value = take(vars, name)) {
    input = std::move(*value);
  }
}

void string_restricted_f(option_map_t& vars, std::string_view name, std::string& input,
                         const std::vector<std::string_view>& allowed) {
  if (auto value = take(vars, name)) {
    if (std::find(allowed.begin(), allowed.end(), *value) != allowed.end()) {
      input = std::move(*value);
    }
  }
}

void path_f(option_map_t& vars, std::string_view name, std::string& input) {
  if (auto value = take(vars, name); value && !value->empty()) {
    input = std::move(*value);
  }

  fs::path path{input};
  if (path.is_relative()) {
    path = fs::path{appdata_text()} / path;
    input = path.string();
  }

  // Throws filesystem_error, which ends the configuration with an error.
  auto folder = path.parent_path();
  if (!folder.empty() && !fs::exists(folder)) {
    fs::create_directories(folder);
  }
}

void int_f(option_map_t& vars, std::string_view name, int& input) {
  if (auto value = take(vars, name)) {
    input = parse_config_integer(*value);
  }
}

void int_f(option_map_t& vars, std::string_view name, std::optional<int>& input) {
  if (auto value = take(vars, name)) {
    input = parse_config_integer(*value);
  }
}

void int_between_f(option_map_t& vars, std::string_view name, int& input,
                   const std::pair<int, int>& range) {
  int temp = input;
  int_f(vars, name, temp);
  if (temp >= range.first && temp <= range.second) {
    input = temp;
  }
}

void whole_int_between_f(option_map_t& vars, std::string_view name, int& input,
                         const std::pair<int, int>& range) {
  auto value = take(vars, name);
  if (!value) {
    return;
  }
  std::string_view text = *value;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  int parsed = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec == std::errc{} && ptr == text.data() + text.size() && !text.empty() &&
      parsed >= range.first && parsed <= range.second) {
    input = parsed;
  }
}

void bool_f(option_map_t& vars, std::string_view name, bool& input) {
  if (auto value = take(vars, name)) {
    input = to_bool(std::move(*value));
  }
}

void bool_f(option_map_t& vars, std::string_view name, std::optional<int>& input) {
  if (auto value = take(vars, name)) {
    bool on = to_bool(std::move(*value));
    // The value follows the word; whether the field is set does not change.
    if (input) {
      *input = on ? 1 : 0;
    }
  }
}

void double_f(option_map_t& vars, std::string_view name, double& input) {
  auto value = take(vars, name);
  if (!value) {
    return;
  }
  std::string_view text = *value;
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  double parsed = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars reads the longest leading number; a value too large or too small for a
  // double is not taken.
  if (ec == std::errc{} && ptr != text.data()) {
    input = parsed;
  }
}

void double_between_f(option_map_t& vars, std::string_view name, double& input,
                      const std::pair<double, double>& range) {
  double temp = input;
  double_f(vars, name, temp);
  if (temp >= range.first && temp <= range.second) {
    input = temp;
  }
}

void list_string_f(option_map_t& vars, std::string_view name, std::vector<std::string>& input) {
  auto value = take(vars, name);
  if (!value || value->empty()) {
    return;
  }
  input = split_list(*value);
}

void string_list_f(option_map_t& vars, std::string_view name, std::vector<std::string>& input) {
  auto value = take(vars, name);
  if (!value || value->empty()) {
    return;
  }
  input.clear();
  std::string_view rest = *value;
  while (true) {
    auto comma = rest.find(',');
    auto piece = rest.substr(0, comma);
    while (!piece.empty() && whitespace(piece.front())) {
      piece.remove_prefix(1);
    }
    while (!piece.empty() && whitespace(piece.back())) {
      piece.remove_suffix(1);
    }
    if (!piece.empty()) {
      input.emplace_back(piece);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
}

void list_int_f(option_map_t& vars, std::string_view name, std::vector<int>& input) {
  std::vector<std::string> list;
  list_string_f(vars, name, list);
  if (list.empty()) {
    return;
  }
  input.clear();
  for (const auto& item : list) {
    input.push_back(parse_config_integer(item));
  }
}

void map_int_int_f(option_map_t& vars, std::string_view name, std::unordered_map<int, int>& input) {
  std::vector<int> list;
  list_int_f(vars, name, list);
  if (list.size() % 2 != 0) {
    TF_LOG(warning) << "config: expected " << name << " to have a multiple of two elements --> not "
                    << list.size();
    return;
  }
  for (std::size_t i = 0; i < list.size(); i += 2) {
    input.emplace(list[i], list[i + 1]); // a key already there keeps its value
  }
}

void list_prep_cmd_f(option_map_t& vars, std::string_view name, std::vector<prep_cmd_t>& input) {
  auto value = take(vars, name);
  if (!value) {
    return;
  }

  auto reject = [&name](std::string_view why) {
    TF_LOG(warning) << "config: Ignoring option [" << name << "]: " << why;
  };

  auto json = nlohmann::json::parse("{\"prep_cmd\": " + *value + "}", nullptr, false);
  if (json.is_discarded()) {
    reject("not valid JSON");
    return;
  }
  const auto& list = json["prep_cmd"];
  if (!list.is_array()) {
    reject("expected a JSON array");
    return;
  }

  std::vector<prep_cmd_t> cmds;
  for (const auto& element : list) {
    if (!element.is_object()) {
      reject("expected an object for each command");
      return;
    }
    auto text_of = [&element](const char* key, std::string& out) {
      auto it = element.find(key);
      if (it == element.end()) {
        return true;
      }
      if (!it->is_string()) {
        return false;
      }
      out = it->get<std::string>();
      return true;
    };
    prep_cmd_t cmd;
    if (!text_of("do", cmd.do_cmd) || !text_of("undo", cmd.undo_cmd)) {
      reject("\"do\" and \"undo\" must be text");
      return;
    }
    auto elevated = element.find("elevated");
    cmd.elevated = elevated != element.end() && elevated->is_boolean() && elevated->get<bool>();
    cmds.push_back(std::move(cmd));
  }
  input.insert(input.end(), std::make_move_iterator(cmds.begin()),
               std::make_move_iterator(cmds.end()));
}

} // namespace config
