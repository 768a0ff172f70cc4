#pragma once
// The live-status pill: whether its window exists and is on screen, the view pushed to it,
// and keeping it out of the stream through the engine's capture exclusion.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace webshell {
class App;
class Window;
} // namespace webshell

namespace indicator {

class Indicator;

inline constexpr const char* window_label = "indicator";

// Installs the shell's hooks into the managed `Indicator`; set-up calls it before any push.
void install(const webshell::App& app);

// Brings the window in line with the current view; failures of window operations are dropped.
void refresh(const webshell::App& app);

nlohmann::json view_json(const webshell::App& app);
// The shell state's `indicator` section and `hosting.recording`; null without the state.
nlohmann::json window_json(const webshell::App& app);
nlohmann::json rewind_json(const webshell::App& app);
nlohmann::json prefs_json(bool show_viewers, const std::optional<std::string>& mode);

struct HideSupport {
  std::string word;                  // "supported", "confirmed", "failed" or "unsupported"
  std::optional<std::string> reason;
};
HideSupport hide_support(const Indicator& indicator, const webshell::App& app);

// Background tasks: make the window (only while `creating` was set by the caller), and
// apply the exclusion again to the existing window. Each ends with a new refresh.
void open_window(const webshell::App& app);
void exclude_window(const webshell::App& app);

// Destroys the window and resets the per-window state; drops the engine's exclusion.
void close_window(const webshell::App& app);

// Empty on success, else the failure reason. Blocks on the engine request.
std::optional<std::string> set_capture_exclusion(const webshell::App& app,
                                                 const std::vector<std::int64_t>& windows);

std::variant<std::int64_t, std::string> window_number(const webshell::Window& window);

} // namespace indicator
