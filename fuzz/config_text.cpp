// Configuration text: option lines, lists across lines, comments and the rewriting of one
// option, and the keyboard-as-gamepad profile text. None of it may crash on any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/kbm_profile.h"
#include "core/logging.h"

// The fuzz build has no log sink: records are never built.
logging::logger_t verbose{0};
logging::logger_t debug{1};
logging::logger_t info{2};
logging::logger_t warning{3};
logging::logger_t error{4};
logging::logger_t fatal{5};

namespace logging {
bool enabled(int) noexcept {
  return false;
}
void submit(int, std::string) {}
} // namespace logging

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text{reinterpret_cast<const char*>(data), size};

  auto vars = config::parse_config(text);

  // Rewrite the first option found (or a fixed one) into the same text.
  std::string_view name = "port";
  std::string_view value = "47990";
  if (!vars.empty()) {
    name = vars.begin()->first;
    value = vars.begin()->second;
  }
  if (auto rewritten = config::set_config_option(text, name, value)) {
    auto again = config::parse_config(*rewritten);
    (void)again;
  }

  auto profile = kbm_gamepad::parse_profile(text);
  (void)profile;
  return 0;
}
