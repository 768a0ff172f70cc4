// The virtual display state file as the next run reads it, and the text edits of the
// "mttvdd" settings document. A file that is accepted must write back to text that reads
// the same; nothing may throw or crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "display/virtual_display.h"
#include "display/virtual_display_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text{reinterpret_cast<const char*>(data), size};
  namespace vd = virtual_display;

  const auto first = vd::state::from_text(text);
  if (first.problem == vd::state::read_t::problem_e::none && first.backend_error.empty()) {
    const auto written = vd::state::to_text(first.active, first.backend);
    const auto second = vd::state::from_text(written);
    if (second.problem != vd::state::read_t::problem_e::none ||
        vd::state::to_text(second.active, second.backend) != written) {
      __builtin_trap();
    }
  }

  if (const auto guid = vd::parse_guid(text);
      guid && vd::parse_guid(vd::guid_string(*guid)) != guid) {
    __builtin_trap();
  }
  (void)vd::tag_int(text, "width");
  (void)vd::mttvdd_monitor_count(text);
  const vd::display_mode_t mode{size > 0 ? data[0] * 16u : 1920u, 1080, 59940, false};
  if (const auto edited = vd::mttvdd_settings_with_mode(text, mode);
      edited && edited->size() < text.size()) {
    __builtin_trap(); // the edits only ever add text
  }
  return 0;
}
