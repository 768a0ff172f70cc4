// URLs read by browsers' rules: any bytes either give a reason or a URL whose text reads again
// into the same URL.
#include <cstdint>
#include <string_view>
#include <variant>

#include "web_url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 14) {
    return 0;
  }
  const auto read = web_url::read_url(std::string_view{reinterpret_cast<const char*>(data), size});
  if (const auto* error = std::get_if<web_url::error_e>(&read)) {
    if (web_url::message(*error).empty()) {
      __builtin_trap();
    }
    return 0;
  }
  const auto href = std::get<web_url::url_t>(read).href();
  const auto again = web_url::parse_url(href);
  if (!again || again->href() != href) {
    __builtin_trap();
  }
  return 0;
}
