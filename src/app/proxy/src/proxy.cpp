#include "proxy/proxy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <strings.h>

namespace proxy {
namespace {

constexpr std::array<std::string_view, 10> forwarded_headers{
    "accept",        "accept-language", "cache-control", "content-type", "if-match",
    "if-modified-since", "if-none-match", "pragma",    "range",        "x-requested-with"};
constexpr std::array<std::string_view, 2> credential_headers{"authorization", "x-guest-id"};
constexpr std::array<std::string_view, 13> dropped_headers{
    "alt-svc", "connection",  "content-length", "keep-alive", "proxy-authenticate",
    "proxy-connection", "set-cookie", "strict-transport-security", "te", "trailer",
    "transfer-encoding", "upgrade", "www-authenticate"};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](auto n) { return same_name(n, name); });
}

// Tab, space, visible ASCII and bytes above it; no other control character.
bool valid_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool visible(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte > 0x20 && byte < 0x7f);
  });
}

std::string lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct url_t {
  std::string scheme; // lower case
  std::string host;   // lower case, IPv6 in brackets
  int port = -1;      // the scheme's default when none is written
  std::string path;
  std::optional<std::string> query;
};

int default_port(const std::string& scheme) {
  if (scheme == "https") {
    return 443;
  }
  if (scheme == "http") {
    return 80;
  }
  return -1;
}

// An absolute URL with an authority ("scheme://host[:port]..."); none for anything else.
std::optional<url_t> parse_absolute(std::string_view text) {
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  url_t url;
  url.scheme = lower(text.substr(0, colon));
  if (!std::all_of(url.scheme.begin(), url.scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }) ||
      !std::isalpha(static_cast<unsigned char>(url.scheme.front()))) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    url.host = lower(authority.substr(0, close + 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port_text = after.substr(1);
    }
  } else {
    const auto port_colon = authority.rfind(':');
    url.host = lower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      port_text = authority.substr(port_colon + 1);
    }
  }
  if (url.host.empty()) {
    return std::nullopt;
  }
  url.port = default_port(url.scheme);
  if (!port_text.empty()) {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    url.port = std::stoi(std::string{port_text});
    if (url.port > 65535) {
      return std::nullopt;
    }
  }
  const auto fragment = rest.find('#');
  rest = rest.substr(0, fragment);
  const auto question = rest.find('?');
  url.path = std::string{rest.substr(0, question)};
  if (url.path.empty()) {
    url.path = "/";
  }
  if (question != std::string_view::npos) {
    url.query = std::string{rest.substr(question + 1)};
  }
  return url;
}

// The path and query of the page's request URL ("tfhost://localhost/a/b?c#d").
std::pair<std::string, std::optional<std::string>> path_and_query(std::string_view url) {
  std::string_view rest = url;
  if (const auto authority = url.find("://"); authority != std::string_view::npos) {
    rest = url.substr(authority + 3);
    const auto start = rest.find_first_of("/?#");
    rest = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
  }
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  std::string path{rest.substr(0, question)};
  if (path.empty()) {
    path = "/";
  }
  std::optional<std::string> query;
  if (question != std::string_view::npos) {
    query = std::string{rest.substr(question + 1)};
  }
  return {path, query};
}

std::string origin_text(const url_t& url) {
  std::string text = url.scheme + "://" + url.host;
  if (url.port != default_port(url.scheme)) {
    text += ":" + std::to_string(url.port);
  }
  return text;
}

} // namespace

Forwarded forward(const webshell::Request& request, std::string_view origin,
                  const tls::HttpClient& client, const webshell::Headers& extra_headers,
                  const std::optional<std::string>& csp, bool pass_credentials,
                  std::optional<std::size_t> max_body) {
  Forwarded result;
  const auto base = parse_absolute(origin);
  const auto [path, query] = path_and_query(request.url);
  tls::HttpRequest outgoing;
  outgoing.method = request.method.empty() ? "GET" : request.method;
  outgoing.url = (base ? origin_text(*base) : std::string{origin}) + path;
  if (query) {
    outgoing.url += "?" + *query;
  }
  auto copy = [&](std::string_view name) {
    for (const auto& [key, value] : request.headers) {
      if (same_name(key, name)) {
        outgoing.headers.emplace_back(name, value);
      }
    }
  };
  for (auto name : forwarded_headers) {
    copy(name);
  }
  if (pass_credentials) {
    for (auto name : credential_headers) {
      copy(name);
    }
  }
  outgoing.headers.insert(outgoing.headers.end(), extra_headers.begin(), extra_headers.end());
  outgoing.body = request.body;
  outgoing.max_body = max_body;

  auto answer = client.send(outgoing);
  if (!answer.response) {
    result.failure = answer.failure;
    return result;
  }
  webshell::Response response;
  response.status = answer.response->status;
  for (auto& [name, value] : answer.response->headers) {
    if (listed(dropped_headers, name) || !valid_value(value)) {
      continue;
    }
    if (same_name(name, "location")) {
      if (!visible(value)) {
        continue;
      }
      const auto target = parse_absolute(value);
      if (target && base && target->scheme == base->scheme && target->host == base->host &&
          target->port == base->port) {
        std::string local = target->path;
        if (target->query) {
          local += "?" + *target->query;
        }
        response.headers.emplace_back(name, std::move(local));
        continue;
      }
    }
    if (csp && same_name(name, "content-security-policy")) {
      continue;
    }
    response.headers.emplace_back(name, value);
  }
  if (csp) {
    response.headers.emplace_back("Content-Security-Policy", *csp);
  }
  response.body = std::move(answer.response->body);
  result.response = std::move(response);
  return result;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

webshell::Response html_response(int status, std::string_view title, std::string_view message) {
  const std::string t = escape_html(title);
  const std::string m = escape_html(message);
  webshell::Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                      {"Cache-Control", "no-store"}};
  response.body = "<!doctype html><meta charset=utf-8><title>" + t +
                  "</title><style>body{font:15px system-ui,sans-serif;margin:0;display:grid;"
                  "place-items:center;min-height:100vh;background:#0f1115;color:#e7e9ee}"
                  "main{max-width:28rem;padding:2rem}h1{font-size:1.25rem}"
                  "p{color:#aab0bd;line-height:1.5}</style><main><h1>" +
                  t + "</h1><p>" + m + "</p></main>";
  return response;
}

} // namespace proxy
