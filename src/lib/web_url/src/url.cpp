#include "web_url/url.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace web_url {
namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class set_t { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, set_t set) {
  if (c < 0x20 || c > 0x7e) {
    return true;
  }
  if (set == set_t::c0) {
    return false;
  }
  const auto any = [c](const char* chars) { return std::strchr(chars, c) != nullptr; };
  switch (set) {
  case set_t::fragment:
    return any(" \"<>`");
  case set_t::query:
    return any(" \"#<>");
  case set_t::special_query:
    return any(" \"#<>'");
  case set_t::path:
    return any(" \"#<>?`{}");
  case set_t::userinfo:
    return any(" \"#<>?`{}/:;=@[\\]^|");
  default:
    return false;
  }
}

std::string encode(std::string_view text, set_t set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_set(byte, set)) {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> ipv6(std::string_view text) {
  in6_addr address{};
  if (inet_pton(AF_INET6, std::string{text}.c_str(), &address) != 1) {
    return std::nullopt;
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) {
    pieces[i] = address.s6_addr[2 * i] * 256u + address.s6_addr[2 * i + 1];
  }
  // The first longest run of two or more zero pieces is written "::".
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && pieces[end] == 0) {
      ++end;
    }
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) {
      out += ':';
    }
  }
  return out + "]";
}

// One part of an IPv4 address: decimal, octal after a "0", hexadecimal after "0x".
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const bool ok = base == 16 ? is_hex(c) : base == 8 ? (c >= '0' && c <= '7') : is_digit(c);
    if (!ok) {
      return std::nullopt;
    }
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(hex_value(c));
    if (value > 0xffffffffull) {
      value = 0x100000000ull; // stays out of range without overflowing
    }
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                     : at - start));
    if (at == std::string_view::npos) {
      return parts;
    }
    start = at + 1;
  }
}

bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = part.empty() ? std::nullopt : ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  const unsigned rest_bits = 8 * static_cast<unsigned>(5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << rest_bits)) {
    return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> special_host(std::string_view text, error_e& why) {
  if (!text.empty() && text.front() == '[') {
    why = error_e::invalid_ipv6;
    return text.back() == ']' ? ipv6(text.substr(1, text.size() - 2)) : std::nullopt;
  }
  std::string host = decode(text);
  for (auto& c : host) {
    const auto byte = static_cast<unsigned char>(c);
    // Names outside ASCII would need their international form: not read.
    if (byte >= 0x80) {
      why = error_e::non_ascii_domain;
      return std::nullopt;
    }
    if (byte < 0x21 || byte == 0x7f || std::strchr("#%/:<>?@[\\]^|", c) != nullptr) {
      why = error_e::invalid_domain_character;
      return std::nullopt;
    }
    c = lower(c);
  }
  if (host.empty()) {
    why = error_e::empty_host;
    return std::nullopt;
  }
  why = error_e::invalid_ipv4;
  return ends_in_number(host) ? ipv4(host) : std::optional<std::string>{host};
}

std::optional<std::string> opaque_host(std::string_view text, error_e& why) {
  if (!text.empty() && text.front() == '[') {
    why = error_e::invalid_ipv6;
    return text.back() == ']' ? ipv6(text.substr(1, text.size() - 2)) : std::nullopt;
  }
  for (const char c : text) {
    if (c == 0 || std::strchr("\t\n\r #/:<>?@[\\]^|", c) != nullptr) {
      why = error_e::invalid_host_character;
      return std::nullopt;
    }
  }
  return encode(text, set_t::c0);
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) {
    return s == "..";
  }
  std::string low;
  for (const char c : s) {
    low += lower(c);
  }
  return low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// The path after the host: segments with dot segments resolved, each percent-encoded.
std::string list_path(std::string_view text, bool special) {
  std::vector<std::string> segments;
  if (!text.empty()) {
    text.remove_prefix(1); // the leading slash
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && !(text[end] == '/' || (special && text[end] == '\\'))) {
      ++end;
    }
    const auto segment = text.substr(start, end - start);
    const bool last = end >= text.size();
    if (double_dot(segment)) {
      if (!segments.empty()) {
        segments.pop_back();
      }
      if (last) {
        segments.emplace_back();
      }
    } else if (single_dot(segment)) {
      if (last) {
        segments.emplace_back();
      }
    } else {
      segments.push_back(encode(segment, set_t::path));
    }
    if (last) {
      break;
    }
    start = end + 1;
  }
  std::string path;
  for (const auto& segment : segments) {
    path += "/" + segment;
  }
  return path;
}

bool read_port(std::string_view text, const std::string& scheme, url_t& url) {
  if (text.empty()) {
    return true;
  }
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  unsigned long value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) {
      return false;
    }
  }
  if (default_port(scheme) != value) {
    url.port = static_cast<std::uint16_t>(value);
  }
  return true;
}

bool read_authority(std::string_view authority, url_t& url, error_e& why) {
  const bool special = url.special();
  why = error_e::empty_host;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), set_t::userinfo);
    if (colon != std::string_view::npos) {
      url.password = encode(userinfo.substr(colon + 1), set_t::userinfo);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) {
      return false;
    }
  }
  std::size_t host_end = 0;
  if (!authority.empty() && authority.front() == '[') {
    why = error_e::invalid_ipv6;
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) {
      return false;
    }
    ++host_end;
    if (host_end < authority.size() && authority[host_end] != ':') {
      return false;
    }
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  const auto host_text = authority.substr(0, host_end);
  if (host_end < authority.size()) {
    if (host_text.empty()) {
      why = error_e::empty_host;
      return false;
    }
    if (!read_port(authority.substr(host_end + 1), url.scheme, url)) {
      why = error_e::invalid_port;
      return false;
    }
  }
  if (host_text.empty()) {
    why = error_e::empty_host;
    if (special && url.scheme != "file") {
      return false;
    }
    url.host = "";
    return true;
  }
  url.host = special ? special_host(host_text, why) : opaque_host(host_text, why);
  return url.host.has_value();
}

} // namespace

bool url_t::special() const { return is_special(scheme); }

std::string url_t::host_text() const {
  if (!host) {
    return {};
  }
  if (host->size() >= 2 && host->front() == '[') {
    return host->substr(1, host->size() - 2);
  }
  return *host;
}

std::string url_t::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ":" + password;
      }
      out += "@";
    }
    out += *host;
    if (port) {
      out += ":" + std::to_string(*port);
    }
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) {
    out += "?" + *query;
  }
  if (fragment) {
    out += "#" + *fragment;
  }
  return out;
}

std::string_view message(error_e error) {
  switch (error) {
  case error_e::no_scheme:
    return "relative URL without a base";
  case error_e::empty_host:
    return "empty host";
  case error_e::invalid_port:
    return "invalid port number";
  case error_e::invalid_ipv4:
    return "invalid IPv4 address";
  case error_e::invalid_ipv6:
    return "invalid IPv6 address";
  case error_e::invalid_domain_character:
    return "invalid domain character";
  case error_e::non_ascii_domain:
    return "domain names outside ASCII are not supported";
  case error_e::invalid_host_character:
    return "invalid host character";
  }
  return "invalid URL";
}

std::variant<url_t, error_e> read_url(std::string_view text) {
  // Browsers drop C0 controls and spaces around a URL and tabs and line breaks inside it.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
    text.remove_prefix(1);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
    text.remove_suffix(1);
  }
  std::string input;
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') {
      input += c;
    }
  }
  url_t url;
  const auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) {
    return error_e::no_scheme;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return error_e::no_scheme;
    }
    url.scheme += lower(c);
  }
  std::string_view rest = std::string_view{input}.substr(colon + 1);

  // The fragment and the query end what comes before them.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), set_t::fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = encode(rest.substr(question + 1),
                       url.special() ? set_t::special_query : set_t::query);
    rest = rest.substr(0, question);
  }

  const bool special = url.special();
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::size_t authority_start = std::string_view::npos;
  if (special && url.scheme != "file") {
    std::size_t skip = 0;
    while (skip < rest.size() && is_slash(rest[skip])) {
      ++skip;
    }
    authority_start = skip;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    authority_start = 2;
  }
  if (authority_start != std::string_view::npos) {
    std::size_t end = authority_start;
    while (end < rest.size() && !is_slash(rest[end])) {
      ++end;
    }
    if (error_e why{}; !read_authority(rest.substr(authority_start, end - authority_start), url, why)) {
      return why;
    }
    rest.remove_prefix(end);
  } else if (special) {
    url.host = ""; // a file URL without an authority
  }

  if (special) {
    url.path = rest.empty()                         ? std::string{"/"}
               : is_slash(rest[0]) ? list_path(rest, true)
                                   : list_path("/" + std::string{rest}, true);
  } else if (url.host || (!rest.empty() && rest[0] == '/')) {
    url.path = rest.empty() ? std::string{} : list_path(rest, false);
  } else {
    url.path = encode(rest, set_t::c0); // an opaque path
  }
  return url;
}

std::optional<url_t> parse_url(std::string_view text) {
  auto read = read_url(text);
  if (auto* url = std::get_if<url_t>(&read)) {
    return std::move(*url);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto piece : split(text, '&')) {
    if (piece.empty()) {
      continue;
    }
    const auto equals = piece.find('=');
    auto plus_to_space = [](std::string_view part) {
      std::string out{part};
      for (auto& c : out) {
        if (c == '+') {
          c = ' ';
        }
      }
      return decode(out);
    };
    pairs.emplace_back(plus_to_space(piece.substr(0, equals)),
                       equals == std::string_view::npos ? std::string{}
                                                        : plus_to_space(piece.substr(equals + 1)));
  }
  return pairs;
}

} // namespace web_url
