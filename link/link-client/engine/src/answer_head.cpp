#include "answer_head.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

namespace link_client::engine {
namespace {

std::string lower(std::string_view text)
{
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return out;
}

bool is_visible_ascii(std::string_view text)
{
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto octet = static_cast<unsigned char>(c);
    return (octet >= 0x20 && octet < 0x7f) || octet == 0x09;
  });
}

std::string_view trim(std::string_view text)
{
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

constexpr std::array<std::string_view, 7> always_dropped = {
    "te", "trailer", "transfer-encoding", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization"};

} // namespace

link_proto::mux::header_list_t answer_headers(std::uint16_t status, const boost::beast::http::fields& fields)
{
  std::set<std::string, std::less<>> connection_tokens;
  for (const auto& field : fields) {
    if (lower(field.name_string()) != "connection" || !is_visible_ascii(field.value())) {
      continue;
    }
    std::string_view rest(field.value().data(), field.value().size());
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto item = trim(rest.substr(0, comma));
      if (!item.empty()) {
        connection_tokens.insert(lower(item));
      }
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  link_proto::mux::header_list_t headers;
  for (const auto& field : fields) {
    const auto name = lower(field.name_string());
    if (std::find(always_dropped.begin(), always_dropped.end(), name) != always_dropped.end()) {
      continue;
    }
    if (name == "connection" || name == "upgrade") {
      // A protocol switch needs both to reach the guest, whatever the tokens say.
      if (status != 101) {
        continue;
      }
    } else if (connection_tokens.contains(name)) {
      continue;
    }
    headers.push_back({name, std::string(field.value())});
  }
  return headers;
}

} // namespace link_client::engine
