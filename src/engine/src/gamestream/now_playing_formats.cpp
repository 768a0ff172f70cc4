// Readers of the game library files: the VDF text of Steam's library and app manifests and
// the JSON items of Epic's manifests. Any text is read without failing; what does not fit
// yields nothing.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "gamestream/now_playing.h"

namespace now_playing {

namespace {

// C-locale classes: only ASCII counts, whatever the process locale says.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

// Walks the key-value pairs of a VDF text: a string directly followed by a string is a pair;
// a lone string names the section that follows.
template <class F> void walk_pairs(std::string_view text, F&& on_pair) {
  const auto tokens = vdf_tokens(text);
  int depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    using kind_e = vdf_token_t::kind_e;
    const auto& token = tokens[i];
    if (token.kind == kind_e::open) {
      ++depth;
    } else if (token.kind == kind_e::close) {
      --depth;
    } else if (i + 1 < tokens.size() && tokens[i + 1].kind == kind_e::string) {
      on_pair(depth, token.text, tokens[i + 1].text);
      ++i;
    }
  }
}

} // namespace

std::vector<vdf_token_t> vdf_tokens(std::string_view text) {
  using kind_e = vdf_token_t::kind_e;
  std::vector<vdf_token_t> tokens;
  std::size_t i = 0;
  const auto n = text.size();
  while (i < n) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '"') {
      std::string value;
      ++i;
      while (i < n && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < n) {
          const char next = text[i + 1];
          value.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
          i += 2;
        } else {
          value.push_back(text[i]);
          ++i;
        }
      }
      ++i; // the closing quote, or past the end
      tokens.push_back({kind_e::string, std::move(value)});
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const auto eol = text.find('\n', i);
      i = eol == std::string_view::npos ? n : eol + 1;
    } else if (c == '{') {
      tokens.push_back({kind_e::open, {}});
      ++i;
    } else if (c == '}') {
      tokens.push_back({kind_e::close, {}});
      ++i;
    } else {
      const auto start = i;
      while (i < n && !is_space(text[i]) && text[i] != '"' && text[i] != '{' && text[i] != '}') {
        ++i;
      }
      tokens.push_back({kind_e::string, std::string{text.substr(start, i - start)}});
    }
  }
  return tokens;
}

std::vector<std::string> parse_library_folders(std::string_view text) {
  std::vector<std::string> folders;
  walk_pairs(text, [&](int depth, const std::string& key, const std::string& value) {
    if (depth == 1 && all_digits(key) && !value.empty()) {
      folders.push_back(value); // the older form: "1" "D:\Games"
    } else if (depth == 2 && iequals(key, "path")) {
      folders.push_back(value);
    }
  });
  return folders;
}

std::optional<steam_app_t> parse_app_manifest(std::string_view text) {
  steam_app_t app;
  walk_pairs(text, [&](int depth, const std::string& key, const std::string& value) {
    if (depth != 1) {
      return;
    }
    if (iequals(key, "appid")) {
      app.appid = value;
    } else if (iequals(key, "name")) {
      app.name = value;
    } else if (iequals(key, "installdir")) {
      app.installdir = value;
    }
  });
  if (!all_digits(app.appid) || app.name.empty() || app.installdir.empty() ||
      app.installdir.find("..") != std::string::npos) {
    return std::nullopt;
  }
  return app;
}

std::optional<epic_app_t> parse_epic_item(std::string_view text) {
  auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::nullopt;
  }
  auto text_of = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string{};
  };
  epic_app_t app{text_of("AppName"), text_of("DisplayName"), text_of("InstallLocation")};
  if (app.app_name.empty() || app.display_name.empty() || app.install_location.empty()) {
    return std::nullopt;
  }
  return app;
}

} // namespace now_playing
