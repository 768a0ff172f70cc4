#include "log_filter.h"

#include <array>
#include <utility>

#include <utf8/utf8.h>

namespace link_client {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) {
      return false;
    }
  }
  return true;
}

// A level word; none for "off". False when the text is no level.
bool read_level(std::string_view text, std::optional<log_level_e>& level) {
  static constexpr std::array<std::pair<std::string_view, log_level_e>, 5> words{{
      {"trace", log_level_e::trace},
      {"debug", log_level_e::debug},
      {"info", log_level_e::info},
      {"warn", log_level_e::warn},
      {"error", log_level_e::error},
  }};
  for (const auto& [word, value] : words) {
    if (same_word(text, word)) {
      level = value;
      return true;
    }
  }
  if (same_word(text, "off")) {
    level.reset();
    return true;
  }
  return false;
}

// Targets are module paths: names of letters, digits and "_" joined by "::".
bool valid_target(std::string_view target) {
  if (target.empty()) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const auto end = target.find("::", start);
    const auto name = target.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty()) {
      return false;
    }
    for (const char c : name) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) {
        return false;
      }
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 2;
  }
}

// The directive's target names the event's target or a module above it.
bool covers(std::string_view directive, std::string_view target) {
  return target == directive ||
         (target.size() > directive.size() + 2 && target.starts_with(directive) &&
          target.substr(directive.size(), 2) == "::");
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

std::optional<log_filter_t> log_filter_t::parse(std::string_view text) {
  log_filter_t filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const auto directive = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) {
      continue;
    }
    directive_t read;
    const auto equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (!read_level(directive, read.max)) {
        return std::nullopt;
      }
    } else {
      read.target = std::string{trimmed(directive.substr(0, equals))};
      if (!valid_target(read.target) ||
          !read_level(trimmed(directive.substr(equals + 1)), read.max)) {
        return std::nullopt;
      }
    }
    filter.directives_.push_back(std::move(read));
  }
  return filter;
}

log_filter_t log_filter_t::from_variable(const char* value) {
  if (value != nullptr && utf8::valid(value)) {
    if (auto filter = parse(value)) {
      return std::move(*filter);
    }
  }
  return *parse("info");
}

bool log_filter_t::allows(std::string_view target, log_level_e level) const {
  const directive_t* best = nullptr;
  // The longest matching target wins; of equal ones the last written.
  for (const auto& directive : directives_) {
    const bool matches = directive.target.empty() || covers(directive.target, target);
    if (matches && (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  return best != nullptr && best->max.has_value() && level >= *best->max;
}

} // namespace link_client
