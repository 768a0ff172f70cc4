#include "proxy/proxy.h"

#include <algorithm>

namespace proxy {
namespace {

// The path of a request URL (scheme and authority, query and fragment removed).
std::string_view path_of(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  }
  const auto end = url.find_first_of("?#");
  return url.substr(0, end);
}

bool is_clip_preview(std::string_view path) {
  constexpr std::string_view prefix = "/api/tallowfen/clips/requests/";
  constexpr std::string_view suffix = "/preview";
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix)) {
    return false;
  }
  const auto id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  return !id.empty() && !has_bad_id_char(id);
}

bool is_clip_mp4(std::string_view path) {
  constexpr std::string_view prefix = "/api/tallowfen/clips/";
  constexpr std::string_view suffix = "/mp4";
  if (path.size() != prefix.size() + 32 + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix)) {
    return false;
  }
  const auto id = path.substr(prefix.size(), 32);
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

bool has_bad_id_char(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             c == '-' || c == '_');
  });
}

std::optional<webshell::Response> admit(std::string_view window_label,
                                        const webshell::Request& request) {
  if (window_label == "panel") {
    return std::nullopt;
  }
  if (window_label == "main") {
    const auto path = path_of(request.url);
    if (path == "/_app/thumbnail") {
      return std::nullopt; // other methods get their 405 from the handler
    }
    if (request.method == "GET" && (is_clip_preview(path) || is_clip_mp4(path))) {
      return std::nullopt;
    }
  }
  return html_response(403, "Not available", "This page can't reach the engine.");
}

} // namespace proxy
