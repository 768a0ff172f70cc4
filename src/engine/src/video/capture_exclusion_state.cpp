// The process-wide exclusion state of the desktop app's windows.
#include <mutex>

#include "video/capture_exclusion.h"
#include "video/capture_exclusion_platform.h"
#include "core/logging.h"
#include "video/macos/window_list.h"

namespace capture_exclusion {
namespace {

struct state_t {
  std::mutex mutex;
  result_t result{{}, false, true, reason_e::none};
};

state_t& state() {
  static state_t instance;
  return instance;
}

} // namespace

result_t set_app_windows(const std::vector<std::uint32_t>& ids) {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  for (const auto id : ids) {
    const auto owner = platform::window_owner(id);
    reason_e refusal = reason_e::none;
    if (!owner.found) {
      refusal = reason_e::not_found;
    } else if (owner.bundle_id != platf::macos_window::app_bundle_id) {
      refusal = reason_e::not_app_window;
    }
    if (refusal != reason_e::none) {
      TF_LOG(warning) << "Capture exclusion: window " << id << " refused (" << to_string(refusal)
                      << ")";
      return result_t{s.result.windows, false, platform::exclusion_intact(), refusal};
    }
  }
  const bool ok = platform::set_app_exclusion(ids);
  s.result.windows = ids;
  s.result.excluded = ok;
  s.result.intact = platform::exclusion_intact();
  s.result.reason = ok ? reason_e::none : reason_e::filter_failed;
  TF_LOG(info) << "Capture exclusion: the app's " << ids.size() << " window(s) "
               << (ok ? "left out of capture" : "could not be left out");
  return s.result;
}

result_t status() {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  auto out = s.result;
  out.intact = platform::exclusion_intact();
  // Nothing to leave out counts as done.
  if (out.windows.empty() && out.reason == reason_e::none) {
    out.excluded = true;
  }
  return out;
}

void clear_app() {
  auto& s = state();
  std::lock_guard lock{s.mutex};
  if (s.result.windows.empty()) {
    return;
  }
  platform::set_app_exclusion({});
  s.result = result_t{{}, true, true, reason_e::none};
  TF_LOG(info) << "Capture exclusion: the app left; its windows are no longer left out";
}

} // namespace capture_exclusion
