#include "machost/machost.h"

#include "logger.h"
#include "logging/logging.h"
#include "run_tool.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace machost {
namespace {

std::optional<std::vector<std::uint32_t>> parse_version(const std::string& text) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (!part.empty() && part.front() == '+') {
      part.erase(0, 1);
    }
    if (part.empty() || part.size() > 10) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) {
      return std::nullopt;
    }
    parts.push_back(static_cast<std::uint32_t>(value));
    if (dot == std::string::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// What a tool printed, when it ran, succeeded and printed something.
std::optional<std::string> tool_output(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) {
  auto run = run_tool(program, args);
  auto text = trimmed(run.out);
  if (!run.started || run.status != 0 || text.empty()) {
    return std::nullopt;
  }
  return text;
}

} // namespace

std::optional<std::filesystem::path> bundle_contents(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  const auto contents = folder.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents") {
    return contents;
  }
  return std::nullopt;
}

std::filesystem::path engine_executable(const std::filesystem::path& contents) {
  return contents / "Helpers" / "Tallowfen Engine.app" / "Contents" / "MacOS" / "tallowfen-engine";
}

std::filesystem::path engine_plist(const std::filesystem::path& contents) {
  return contents / "Helpers" / "Tallowfen Engine.app" / "Contents" / "Info.plist";
}

bool MacHost::has_engine() const {
  if (!m_contents) {
    return false;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(engine_executable(*m_contents), error);
}

const std::optional<std::string>& MacHost::blocker() const {
  std::call_once(m_blocker_once, [this] { m_blocker = check_macos_version(*this); });
  return m_blocker;
}

bool MacHost::hosting_off() {
  if (!has_engine() || blocker()) {
    return false;
  }
  std::lock_guard lock(m_lock);
  return !m_state.enabled;
}

std::optional<std::string> version_blocker(const std::string& minimum, const std::string& system) {
  auto need = parse_version(minimum);
  auto have = parse_version(system);
  if (!need || !have) {
    return std::nullopt;
  }
  const auto size = std::max(need->size(), have->size());
  need->resize(size, 0);
  have->resize(size, 0);
  if (!(*have < *need)) {
    return std::nullopt;
  }
  std::string shown = minimum;
  while (shown.size() > 2 && shown.ends_with(".0")) {
    shown.resize(shown.size() - 2);
  }
  return "Hosting this Mac needs macOS " + shown + " or later (this Mac has " + system +
         "). Playing works as usual.";
}

std::optional<std::string> check_macos_version(const MacHost& host) {
  if (!host.has_engine()) {
    return std::nullopt;
  }
  const auto minimum = tool_output(host.tools().plutil,
                                   {"-extract", "LSMinimumSystemVersion", "raw", "-o", "-",
                                    engine_plist(*host.contents()).string()});
  if (!minimum) {
    return std::nullopt;
  }
  const auto system = tool_output(host.tools().sw_vers, {"-productVersion"});
  if (!system) {
    return std::nullopt;
  }
  auto blocker = version_blocker(*minimum, *system);
  if (blocker) {
    logger.warn("Mac hosting unavailable: the engine needs macOS " + *minimum + ", this Mac has " +
                *system);
  }
  return blocker;
}

std::optional<std::string> set_hosting(MacHost& host, bool on) {
  std::lock_guard lock(host.lock());
  auto& state = host.state();
  if (on) {
    if (!host.has_engine()) {
      return "This copy of Kestrove has no engine inside. Install the full Kestrove app.";
    }
    if (const auto& blocker = host.blocker()) {
      return blocker;
    }
    state.enabled = true;
    state.quick_restarts = 0;
    state.next_restart.reset();
    if (!state.child) {
      return start_engine(state, engine_executable(*host.contents()));
    }
    return std::nullopt;
  }
  state.enabled = false;
  state.next_restart.reset();
  state.last_start_error.reset();
  auto child = std::exchange(state.child, std::nullopt);
  if (child) {
    stop_engine(*child, stop_grace, host.stop_clock());
  }
  return std::nullopt;
}

} // namespace machost
