#include "context/config.h"

#include <cctype>

namespace context {

extern const unsigned char default_icon_rgba[];
extern const int default_icon_width;
extern const int default_icon_height;

namespace {

bool number(std::string_view text, unsigned long long& value) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return true;
}

bool identifiers(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('.', start);
    const auto part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (part.empty()) {
      return false;
    }
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
        return false;
      }
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string{text.substr(plus + 1)};
    if (!identifiers(version.build)) {
      return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string{text.substr(dash + 1)};
    if (!identifiers(version.pre_release)) {
      return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || !number(text.substr(0, first), version.major) ||
      !number(text.substr(first + 1, second - first - 1), version.minor) ||
      !number(text.substr(second + 1), version.patch)) {
    return std::nullopt;
  }
  return version;
}

const AppConfig& app_config() {
  static const AppConfig config = [] {
    AppConfig c;
    c.product_name = "Kestrove";
    c.version = "0.2.8";
    c.identifier = "com.tallowfen.kestrove";
    c.package.name = c.product_name;
    c.package.version = *parse_semver(c.version);
    c.package.authors = {"Kestrove"};
    c.package.description = "Kestrove desktop app: host panel and guest viewer";
    c.package.package_name = "tallowfen-app";
    c.transparent_views = true;
    c.plugin_settings_json = R"({"deep-link":{"desktop":{"schemes":["tallowfen"]}}})";
    c.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
    c.default_icon.width = default_icon_width;
    c.default_icon.height = default_icon_height;
    c.default_icon.rgba.assign(
        default_icon_rgba,
        default_icon_rgba + static_cast<std::size_t>(default_icon_width) * default_icon_height * 4);
    c.frontend_dist = "../ui";
    return c;
  }();
  return config;
}

} // namespace context
