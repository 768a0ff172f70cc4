#include "link_proto/cloud.h"

#include "text.h"

namespace link_proto::cloud {
namespace {

// A valid UTF-8 text's next code point; `at` moves past it.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t c = lead;
  if (lead >= 0xF0) {
    length = 4, c = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3, c = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2, c = lead & 0x1F;
  }
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return c;
}

bool is_control(char32_t c)
{
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::optional<std::string> clean_name(std::string_view text)
{
  if (!text::valid_utf8(text)) {
    return std::nullopt;
  }
  const std::string_view name = text::trim_white_space(text);
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size(); ++count) {
    if (is_control(next_code_point(name, at))) {
      return std::nullopt;
    }
  }
  if (count < 1 || count > 32) {
    return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> parse_public_id(std::string_view text)
{
  if (!text::valid_utf8(text)) {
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
