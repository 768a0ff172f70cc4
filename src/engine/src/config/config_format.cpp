// The configuration text format: option lines, lists that span lines, comments, and the
// rewriting of one option. Pure text work; the files are read and written elsewhere.
#include <algorithm>

#include "config/config.h"
#include "core/logging.h"

namespace config {

bool endline(char c) {
  return c == '\r' || c == '\n';
}

bool space_tab(char c) {
  return c == ' ' || c == '\t';
}

bool whitespace(char c) {
  return space_tab(c) || endline(c);
}

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && whitespace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && whitespace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// A value that opens a list must close it, or reading the file back would take every
// following line into it.
bool list_closes(std::string_view value) {
  auto start = value.find_first_not_of(" \t");
  if (start == std::string_view::npos || value[start] != '[') {
    return true;
  }
  int depth = 0;
  for (char c : value.substr(start)) {
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    if (depth == 0) {
      return true;
    }
  }
  return false;
}

} // namespace

namespace {

// "\#" is a "#" that belongs to the value: the file's writer escapes every "#" of a value this
// way, so a password or a name holding one reads back whole. Any other backslash is itself.
bool escaped_hash(const char* it, const char* end) {
  return *it == '\\' && it + 1 != end && it[1] == '#';
}

const char* comment_start(const char* begin, const char* end) {
  for (auto it = begin; it != end; ++it) {
    if (escaped_hash(it, end)) {
      ++it;
    } else if (*it == '#') {
      return it;
    }
  }
  return end;
}

} // namespace

std::string to_string(const char* begin, const char* end) {
  std::string result;
  result.reserve(end - begin);
  bool comment = false;
  for (auto it = begin; it != end; ++it) {
    if (endline(*it)) {
      comment = false;
    } else if (!comment && escaped_hash(it, end)) {
      ++it;
    } else if (*it == '#') {
      comment = true;
    }
    if (!comment) {
      result.push_back(*it);
    }
  }
  return result;
}

option_parse_result_t parse_option(const char* begin, const char* end) {
  auto line_begin = std::find_if_not(begin, end, whitespace);
  auto line_end = std::find_if(line_begin, end, endline);

  auto content_end = comment_start(line_begin, line_end);
  while (content_end != line_begin && whitespace(content_end[-1])) {
    --content_end;
  }

  auto eq = std::find(line_begin, content_end, '=');
  if (eq == content_end || eq == line_begin) {
    return {line_end, std::nullopt};
  }

  auto name_end = eq;
  while (name_end != line_begin && space_tab(name_end[-1])) {
    --name_end;
  }

  auto value_begin = std::find_if_not(eq + 1, content_end, space_tab);
  if (value_begin == line_end) {
    return {line_end, std::nullopt};
  }

  auto value_end = line_end;
  if (value_begin != content_end && *value_begin == '[') {
    if (value_begin + 1 == end) {
      TF_LOG(warning) << "config: Missing ']' in config option: "
                      << std::string_view{line_begin,
                                          static_cast<std::size_t>(name_end - line_begin)};
      return {end, std::nullopt};
    }
    // A list may span lines: its value runs to the matching "]" (or to the end).
    int depth = 1;
    value_end = value_begin + 1;
    while (value_end != end && depth > 0) {
      depth += *value_end == '[' ? 1 : *value_end == ']' ? -1 : 0;
      ++value_end;
    }
  }

  // White space around the value (and before a trailing comment) is layout, not value.
  auto value = std::string{trim(to_string(value_begin, value_end))};
  if (value.empty()) {
    return {value_end, std::nullopt};
  }
  return {value_end, std::pair{std::string{line_begin, name_end}, std::move(value)}};
}

option_map_t parse_config(std::string_view text) {
  option_map_t vars;
  vars.max_load_factor(1.0f);

  auto pos = text.data();
  auto end = pos + text.size();
  while (pos < end) {
    auto result = parse_option(pos, end);
    pos = result.resume;
    if (pos != end) {
      // A CRLF is one line end; a lone CR must not swallow the next line's first character.
      bool cr = *pos == '\r';
      ++pos;
      if (cr && pos != end && *pos == '\n') {
        ++pos;
      }
    }
    if (result.option) {
      vars.try_emplace(std::move(result.option->first), std::move(result.option->second));
    }
  }
  return vars;
}

std::optional<std::string> set_config_option(std::string_view text, std::string_view name,
                                             std::string_view value) {
  constexpr std::string_view line_breaks = "\r\n";
  if (name.empty() || name.find_first_of("\r\n=#") != std::string_view::npos ||
      trim(name) != name || value.find_first_of(line_breaks) != std::string_view::npos ||
      !list_closes(value)) {
    return std::nullopt;
  }

  // Written so that reading the file gives the value back: a "#" would start a comment.
  std::string written;
  written.reserve(value.size());
  for (char c : value) {
    if (c == '#') {
      written.push_back('\\');
    }
    written.push_back(c);
  }
  auto option_line = [&](std::string_view cr, std::string_view lf) {
    std::string line;
    line.append(name).append(" = ").append(written).append(cr).append(lf);
    return line;
  };

  if (text.empty()) {
    return option_line("", "\n");
  }

  std::string result;
  result.reserve(text.size() + name.size() + value.size() + 4);
  bool replaced = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    auto line_end = lf == std::string_view::npos ? text.size() : lf + 1;
    auto line = text.substr(start, line_end - start);
    start = line_end;

    auto rest = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    bool is_option = false;
    if (rest.starts_with(name) && rest.size() > name.size()) {
      auto after = rest.substr(name.size());
      auto first = after.find_first_not_of(" \t");
      is_option = first != std::string_view::npos && after[first] == '=';
    }
    if (!is_option) {
      result.append(line);
      continue;
    }
    if (replaced) {
      continue; // later lines of the same name are dropped
    }
    bool has_lf = line.ends_with('\n');
    auto content = has_lf ? line.substr(0, line.size() - 1) : line;
    result.append(option_line(content.ends_with('\r') ? "\r" : "", has_lf ? "\n" : ""));
    replaced = true;
  }

  if (!replaced) {
    if (!result.empty() && result.back() != '\n') {
      result.push_back('\n');
    }
    result.append(option_line("", "\n"));
  }
  return result;
}

} // namespace config
