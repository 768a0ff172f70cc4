#include "session/join.h"

#include "web_url/url.h"

#include <algorithm>

namespace session {
namespace {

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

bool same_ascii_text(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The page address with the relative reference "view" resolved against it.
std::optional<web_url::url_t> view_of(const std::string& page) {
  auto url = web_url::parse_url(page);
  if (!url) {
    return std::nullopt;
  }
  url->path = url->path.substr(0, url->path.rfind('/') + 1) + "view";
  return url;
}

bool leads_to(const web_url::url_t& link, const web_url::url_t& view) {
  return link.scheme == view.scheme && link.host == view.host && link.port == view.port &&
         without_trailing_slashes(link.path) == without_trailing_slashes(view.path);
}

} // namespace

std::optional<std::string> own_computer_of_link(const std::vector<cloud::Computer>& computers,
                                                const LinkTarget& link) {
  const auto address = web_url::parse_url(link.link);
  for (const auto& computer : computers) {
    if (const auto view = view_of(computer.url); address && view && leads_to(*address, *view)) {
      return computer.id;
    }
    if (!computer.direct) {
      continue;
    }
    for (const auto& endpoint : computer.direct->endpoints) {
      // An IPv6 endpoint may be written with or without its brackets.
      std::string_view host = endpoint.address;
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
      }
      if (!host.empty() && same_ascii_text(host, link.host)) {
        return computer.id;
      }
    }
  }
  return std::nullopt;
}

} // namespace session
