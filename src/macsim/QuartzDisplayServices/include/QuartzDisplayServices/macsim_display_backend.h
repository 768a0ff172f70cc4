#pragma once
// The display server behind the display stand-ins. The CoreGraphics display calls and the
// IOKit display registry and power calls all ask the current backend, so that both see the
// same displays. Two backends exist: the X server named by DISPLAY (XRandR outputs, modes,
// preferred modes as the native ones, and the primary output; no output counts as built in;
// a registry entry per output, named by the monitor's EDID or else by the server's name for
// the output) and a scriptable fake that tests drive. Without a reachable X server
// the fake stands in with one built-in display.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace macsim::display {

// Error codes as the CoreGraphics and IOKit calls return them.
inline constexpr std::int32_t cg_success = 0;
inline constexpr std::int32_t cg_failure = 1000;
inline constexpr std::int32_t cg_illegal_argument = 1001;
inline constexpr std::int32_t io_success = 0;
inline constexpr std::int32_t io_error = static_cast<std::int32_t>(0xe00002bc);
inline constexpr std::int32_t io_not_found = static_cast<std::int32_t>(0xe00002f0);

struct display_mode_t {
  std::uint32_t id = 0; // unique per display
  std::size_t pixel_width = 0;
  std::size_t pixel_height = 0;
  std::size_t width = 0; // points
  std::size_t height = 0;
  double refresh_rate = 0.0;
  bool usable_for_desktop = true;
  bool native = false; // the panel's own resolution
};

struct display_info_t {
  bool online = false;
  bool active = false;
  bool main = false;
  std::uint32_t mirrors = 0; // the display this one mirrors, 0 when none
  double x = 0.0;            // bounds in points
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  std::size_t pixels_wide = 0;
  std::uint32_t vendor = 0;
  std::uint32_t model = 0;
  std::uint32_t serial = 0;
  std::uint32_t unit = 0;
  bool builtin = false; // a laptop's own panel
};

// One "IODisplayConnect" service of the display registry; absent members are missing keys.
struct registry_entry_t {
  bool has_info = true; // false: the service yields no info dictionary
  std::optional<std::int64_t> vendor_id;
  std::optional<std::int64_t> product_id;
  std::optional<std::int64_t> serial_number;
  std::optional<std::string> serial_string;
  std::optional<std::string> location;
  // A plain name, or names by language (in the order the dictionary hands them out).
  std::variant<std::monostate, std::string, std::vector<std::pair<std::string, std::string>>>
      product_name;
  std::vector<std::uint8_t> edid;
};

enum class assertion_kind_e { user_activity, prevent_display_sleep };

class backend_t {
public:
  virtual ~backend_t() = default;

  // CoreGraphics error code; the lists are in the system's order.
  virtual std::int32_t displayList(bool online, std::vector<std::uint32_t>& out) = 0;
  virtual std::optional<display_info_t> info(std::uint32_t display) = 0;
  // None when the display is unknown.
  virtual std::optional<std::vector<display_mode_t>> modes(std::uint32_t display) = 0;
  virtual std::optional<display_mode_t> currentMode(std::uint32_t display) = 0;
  virtual std::int32_t setMode(std::uint32_t display, std::uint32_t mode_id) = 0;

  // None when the registry cannot be searched.
  virtual std::optional<std::vector<registry_entry_t>> registry() = 0;

  // IOKit return codes. Assertion ids are never 0.
  virtual std::int32_t createAssertion(assertion_kind_e kind, std::uint32_t& id) = 0;
  virtual std::int32_t releaseAssertion(std::uint32_t id) = 0;
};

// The backend the stand-ins use: the one installed, else the X server named by DISPLAY,
// else a fake with one built-in display.
std::shared_ptr<backend_t> currentBackend();
// Installs a backend (an empty pointer returns to the automatic choice).
void setBackend(std::shared_ptr<backend_t> backend);

// The X server backend; null when the named server cannot be opened or lacks RandR 1.3.
std::shared_ptr<backend_t> makeXBackend(const std::string& display_name);

// A scriptable display system: displays that come and go, modes, mirroring, registry
// entries with EDID bytes, displays that wake some time after user activity, and calls
// that fail.
class fake_backend_t final : public backend_t {
public:
  struct display_t {
    std::uint32_t id = 0;
    bool online = true;
    bool active = true;
    bool main = false;
    bool builtin = false;
    std::uint32_t mirrors = 0;
    double x = 0.0;
    double y = 0.0;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::uint32_t unit = 0;
    std::vector<display_mode_t> modes;
    std::optional<std::uint32_t> current_mode; // mode id
    // Scripted behaviour.
    std::int32_t set_mode_error = cg_success;       // returned by every set
    bool set_mode_ignored = false;                  // a set succeeds but changes nothing
    std::optional<std::uint32_t> set_mode_lands_on; // a set ends in this mode instead
    // An inactive display that turns active this long after user activity is declared.
    std::optional<std::chrono::milliseconds> wakes_after_activity;
  };

  void addDisplay(display_t display);
  void removeDisplay(std::uint32_t id);
  void updateDisplay(std::uint32_t id, const std::function<void(display_t&)>& change);
  std::optional<display_t> display(std::uint32_t id) const;

  void addRegistryEntry(registry_entry_t entry);
  void clearRegistry();

  void failDisplayLists(std::int32_t error); // cg_success ends the failure
  void failRegistry(bool fail);
  void failAssertions(assertion_kind_e kind, std::int32_t error); // io_success ends it
  void failRelease(std::int32_t error);

  std::size_t setModeCalls() const;
  std::size_t assertionsCreated(assertion_kind_e kind) const;
  std::map<std::uint32_t, assertion_kind_e> liveAssertions() const;

  std::int32_t displayList(bool online, std::vector<std::uint32_t>& out) override;
  std::optional<display_info_t> info(std::uint32_t display) override;
  std::optional<std::vector<display_mode_t>> modes(std::uint32_t display) override;
  std::optional<display_mode_t> currentMode(std::uint32_t display) override;
  std::int32_t setMode(std::uint32_t display, std::uint32_t mode_id) override;
  std::optional<std::vector<registry_entry_t>> registry() override;
  std::int32_t createAssertion(assertion_kind_e kind, std::uint32_t& id) override;
  std::int32_t releaseAssertion(std::uint32_t id) override;

private:
  display_t* find(std::uint32_t id);
  void applyWakes();

  mutable std::mutex m_mutex;
  std::vector<display_t> m_displays;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> m_wake_at;
  std::vector<registry_entry_t> m_registry;
  std::int32_t m_list_error = cg_success;
  bool m_registry_fails = false;
  std::map<assertion_kind_e, std::int32_t> m_assertion_errors;
  std::int32_t m_release_error = io_success;
  std::size_t m_set_mode_calls = 0;
  std::map<assertion_kind_e, std::size_t> m_assertions_created;
  std::map<std::uint32_t, assertion_kind_e> m_live_assertions;
  std::uint32_t m_next_assertion = 1;
};

} // namespace macsim::display
