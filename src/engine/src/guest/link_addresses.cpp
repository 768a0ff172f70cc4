#include "guest/link_addresses.h"

#include <algorithm>

#include "version.h"

namespace link_client {
namespace {

constexpr std::string_view white_space = " \t\n\v\f\r";

// Characters that would let an address smuggle user information, quotes or markup into the
// links and headers built from the origin.
constexpr std::string_view forbidden_in_authority = " \"',;<>@\\";

// The origin goes into response headers: a line break or any other control character in it
// would split or end a header.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

void drop_trailing_dots(std::string& text) {
  while (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

std::optional<std::string> server_origin(std::string_view url) {
  if (url.size() < 3) {
    return std::nullopt;
  }
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) {
    return std::nullopt;
  }
  const auto scheme = url.substr(0, separator);
  if (scheme != "http" && scheme != "https") {
    return std::nullopt;
  }
  auto authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() ||
      authority.find_first_of(forbidden_in_authority) != std::string_view::npos ||
      std::any_of(authority.begin(), authority.end(), is_control)) {
    return std::nullopt;
  }
  std::string origin{scheme};
  origin += "://";
  origin += authority;
  return origin;
}

std::string normalize_authority(std::string_view authority) {
  const auto first = authority.find_first_not_of(white_space);
  if (first == std::string_view::npos) {
    return {};
  }
  authority = authority.substr(first);
  authority = authority.substr(0, authority.find_last_not_of(white_space) + 1);
  std::string out{authority};
  drop_trailing_dots(out);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::size_t port_length = 0;
  if (ends_with(out, ":443")) {
    port_length = 4;
  } else if (ends_with(out, ":80")) {
    port_length = 3;
  }
  if (port_length > 0) {
    out.resize(out.size() - port_length);
    drop_trailing_dots(out);
  }
  return out;
}

std::optional<std::string> server_authority(std::string_view url) {
  const auto origin = server_origin(url);
  if (!origin) {
    return std::nullopt;
  }
  return normalize_authority(std::string_view{*origin}.substr(origin->find("://") + 3));
}

std::string invite_url(std::string_view base, std::string_view token) {
  std::string out{base};
  if (out.empty() || out.back() != '/') {
    out += '/';
  }
  out += "view#t=";
  out += token;
  return out;
}

std::string download_url(std::string_view server) {
  if (const auto origin = server_origin(server)) {
    return *origin + "/download";
  }
  return TF_DOWNLOAD_URL;
}

} // namespace link_client
