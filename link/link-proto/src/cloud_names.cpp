#include "link_proto/cloud.h"

#include "text.h"

#include <utf8/utf8.h>

namespace link_proto::cloud {
namespace {

bool is_control(char32_t c)
{
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::optional<std::string> clean_name(std::string_view text)
{
  if (!utf8::valid(text)) {
    return std::nullopt;
  }
  const std::string_view name = text::trim_white_space(text);
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size(); ++count) {
    const auto c = utf8::decode(name.substr(at));
    if (is_control(c.code_point)) {
      return std::nullopt;
    }
    at += c.length;
  }
  if (count < 1 || count > 32) {
    return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> parse_public_id(std::string_view text)
{
  if (!utf8::valid(text)) {
    return std::nullopt;
  }
  text = text::trim_white_space(text);
  while (text.starts_with('#')) {
    text.remove_prefix(1);
  }
  text = text::trim_white_space(text);
  if (text.size() != 6 || text.front() == '0') {
    return std::nullopt;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  return std::string(text);
}

} // namespace link_proto::cloud
