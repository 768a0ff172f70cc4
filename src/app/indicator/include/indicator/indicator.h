#pragma once
// The live-status pill's state, one per application. It sits below the shell so that the
// shell's push can read the pill's parts; the pill itself (its window, view and commands) is
// the pill module above the shell, which installs the hooks at set-up. Every field has its own
// lock or is atomic, and no two locks are ever held at once.

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webshell {
class App;
}

namespace indicator {

// What records this screen, as the supervisor's last poll saw it.
struct Recording {
  bool rewind = false;
  bool own = false;
  std::uint64_t held_ms = 0;
  std::vector<std::string> clip_requests; // the display names of guests asking for a clip
  bool operator==(const Recording&) const = default;
};

// Whether the pill's window is kept out of screen capture.
struct HideState {
  enum class Kind { untried, confirmed, failed };
  Kind kind = Kind::untried;
  std::string reason; // only for failed
  bool operator==(const HideState&) const = default;
};

// The page's measured size in logical pixels; width 0 means not measured yet.
struct Layout {
  double width = 0;
  double height = 0;
};

// Set once at set-up, before any push, by the pill module; an empty hook is skipped.
struct Hooks {
  std::function<std::string(const webshell::App&)> window_json; // JSON text or "null"
  std::function<std::string(const webshell::App&)> rewind_json; // JSON text or "null"
  std::function<void(const webshell::App&)> refresh;
};

class Indicator {
public:
  Indicator();
  ~Indicator();

  Layout layout() const;
  void set_layout(Layout layout);

  // The host's drawing status (null when none), filled from the engine's coach status: an
  // object with `mode` gives the pill's drawing object, anything else null.
  nlohmann::json coach() const;
  void set_drawing(const std::optional<nlohmann::json>& status);
  void clear_coach();

  // Compares `view` with the last pushed one and stores it; true when it changed. A null
  // last view (after `forget_view`) always counts as changed.
  bool replace_view(const nlohmann::json& view);
  // The same, handing the changed view's JSON text to `deliver` under the lock, so that
  // overlapping refreshes deliver views in the order they stored them.
  bool replace_view(const nlohmann::json& view,
                    const std::function<void(const std::string&)>& deliver);
  void forget_view();

  std::optional<Recording> recording() const;
  void set_recording(Recording recording);

  HideState hide() const;
  void set_hide(HideState state);
  // Each close starts a new round: an exclusion answered for a window closed meanwhile must
  // not decide for the next window, which would then never be made or never shown.
  std::uint64_t hide_round() const;
  // Back to untried, in a new round.
  void reset_hide();
  // Stores `state` unless a close came since `round` was read; false then.
  bool set_hide_in(std::uint64_t round, HideState state);

  std::vector<std::string> displays() const;
  void set_displays(std::vector<std::string> names);

  std::optional<std::string> excluded_for() const;
  void set_excluded_for(std::optional<std::string> instance_id);

  std::atomic<std::uint64_t> drag_generation{0};
  std::atomic<bool> creating{false};
  std::atomic<bool> shown{false};
  std::atomic<bool> dragging{false};

  Hooks hooks;

private:
  mutable std::mutex m_layout_mutex, m_coach_mutex, m_view_mutex, m_recording_mutex,
      m_hide_mutex, m_displays_mutex, m_excluded_mutex;
  Layout m_layout;
  std::string m_coach = "null";     // JSON text
  std::string m_last_view = "null"; // JSON text
  std::optional<Recording> m_recording;
  HideState m_hide;
  std::uint64_t m_hide_round = 0;
  std::vector<std::string> m_displays;
  std::optional<std::string> m_excluded_for;
};

} // namespace indicator
