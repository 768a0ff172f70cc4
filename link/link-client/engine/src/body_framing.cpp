#include "body_framing.h"

#include <cstdio>
#include <string_view>

namespace link_client::engine {

body_framer_t::body_framer_t(body_kind_e kind, std::uint64_t length)
    : m_kind(kind), m_remaining(kind == body_kind_e::length ? length : 0)
{
}

std::optional<std::vector<std::uint8_t>> body_framer_t::chunk(std::span<const std::uint8_t> data)
{
  if (data.empty()) {
    return std::vector<std::uint8_t>{};
  }
  if (m_kind != body_kind_e::chunked) {
    if (data.size() > m_remaining) {
      return std::nullopt;
    }
    m_remaining -= data.size();
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }
  char size_line[24];
  const int printed = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(printed) + data.size() + 2);
  out.insert(out.end(), size_line, size_line + printed);
  out.insert(out.end(), data.begin(), data.end());
  out.push_back('\r');
  out.push_back('\n');
  return out;
}

std::optional<std::vector<std::uint8_t>> body_framer_t::end()
{
  if (m_kind == body_kind_e::chunked) {
    static constexpr std::string_view last = "0\r\n\r\n";
    return std::vector<std::uint8_t>(last.begin(), last.end());
  }
  if (m_remaining != 0) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>{};
}

} // namespace link_client::engine
