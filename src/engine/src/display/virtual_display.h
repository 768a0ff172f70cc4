#pragma once
// Virtual displays: a monitor that exists only in software, made by an outside display
// driver so that a stream can have a display of its own. One process-wide manager holds at
// most one such display, remembers it in a state file so that a later run can repair the
// layout after a crash, and reports its status. Whether a stream wants one is decided by the
// pure functions below; the display glue (display_device) acts on the decision.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/config.h"
#include "config/virtual_display_words.h"

namespace virtual_display {

// --- Decision -------------------------------------------------------------------------

struct display_mode_t {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_mhz = 0; // 60000 is 60 Hz
  bool hdr = false;
  bool operator==(const display_mode_t&) const = default;
};

// Every guest on a host without an active display gets this, whatever it asked for.
inline constexpr display_mode_t HEADLESS_GUEST_MODE{1920, 1080, 60000, false};

// Device preparation of a virtual display.
inline constexpr std::int32_t prep_primary = 0;
inline constexpr std::int32_t prep_only_display = 1;

// What one accepted stream asks for.
struct session_request_t {
  bool owner = false; // the host's owner rather than a guest
  std::string client_id;
  std::string client_name;
  std::int32_t width = 0; // 0 or less: not given
  std::int32_t height = 0;
  std::int32_t fps = 0; // hertz, or millihertz above 1000; 0 or less: not given
  bool hdr = false;
};

struct decision_t {
  bool create = false;
  display_mode_t mode{};
  std::int32_t prep = prep_primary;
  std::string_view reason; // one of the fixed texts of decide()
};

// The client's mode, clamped to what a virtual monitor can be.
display_mode_t requested_mode(const session_request_t& request);
// display_active: a physical display (anything but the held virtual display) is active.
decision_t decide(mode_e mode, const session_request_t& request, bool display_active);

// --- Identity -------------------------------------------------------------------------

using guid_t = std::array<std::uint8_t, 16>;

// A stable GUID per identity, laid out as a name-based version 5 UUID.
guid_t monitor_guid(std::string_view identity);
// "{00010203-0405-0607-0809-0a0b0c0d0e0f}"
std::string guid_string(const guid_t& guid);
// Exactly the form guid_string writes, hex digits of either case.
std::optional<guid_t> parse_guid(std::string_view text);
// Bytes 12 to 15, big-endian: the serial a driver gives the monitor's EDID.
std::uint32_t edid_serial_number(const guid_t& guid);
// Bytes 10 to 15 as 12 upper-case hex digits.
std::string monitor_serial(const guid_t& guid);

// The integer right after "<tag>" (spaces and tabs skipped), or none.
std::optional<std::int32_t> tag_int(std::string_view text, std::string_view tag);
// The settings document of the "mttvdd" driver, made to list the mode and its refresh rate;
// none when the text is not such a document. Untouched text stays byte for byte.
std::optional<std::string> mttvdd_settings_with_mode(std::string_view document,
                                                     const display_mode_t& mode);
std::optional<std::int32_t> mttvdd_monitor_count(std::string_view document);

// --- Drivers and the manager ----------------------------------------------------------

// What add() hands to a driver.
struct monitor_shape_t {
  guid_t guid{};
  display_mode_t mode{};
  std::string name;   // "Tallowfen" for every display the manager makes
  std::string serial; // monitor_serial(guid)
};

// The display held for a stream.
struct active_t {
  std::string driver;       // the driver's id
  std::string driver_label; // the driver's label
  monitor_shape_t shape;
  std::int32_t prep = prep_primary;
  std::string identity; // what the GUID was derived from
  std::string client_name;
  bool owner = false;
  std::string device_id;    // the display library's id, once the display is listed
  std::string display_name; // from add(), or later from set_device()
  bool from_last_run = false;
};

// A value, or the text of what went wrong.
template <class T> class result_t {
public:
  static result_t ok(T value) {
    result_t result;
    result.value_ = std::move(value);
    return result;
  }
  static result_t fail(std::string error) {
    result_t result;
    result.error_ = std::move(error);
    return result;
  }

  explicit operator bool() const { return value_.has_value(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const std::string& error() const { return error_; }

private:
  std::optional<T> value_;
  std::string error_;
};

// An outside virtual display driver. Deleting it ends everything it holds.
class driver_t {
public:
  virtual ~driver_t() = default;

  // Compared with the option text and stored in the state file.
  virtual std::string_view id() const = 0;
  // For log lines, error texts and the status.
  virtual std::string_view label() const = 0;
  virtual bool supports_hdr() const = 0;
  // keepalive() must then be called once a second while a display exists.
  virtual bool needs_keepalive() const = 0;
  // The new display's name, or the driver's error text.
  virtual result_t<std::string> add(const monitor_shape_t& shape) = 0;
  // True when the driver confirmed the removal.
  virtual bool remove(const guid_t& guid) = 0;
  virtual void keepalive() = 0;
  virtual std::string backend() const = 0;
  virtual void set_backend(std::string_view backend) = 0;
};

using driver_list_t = std::vector<std::unique_ptr<driver_t>>;
using driver_factory_t = std::function<driver_list_t()>;

// The drivers installed on this platform: none.
driver_list_t discover_drivers();
// auto takes the first; any other option the first whose id is its text.
std::optional<std::size_t> pick_driver(const driver_list_t& drivers, driver_e driver);

struct driver_info_t {
  std::string id;
  std::string label;
};

struct status_t {
  std::vector<driver_info_t> drivers;
  std::optional<active_t> active;
  std::string last_error;
};

class manager_t {
public:
  explicit manager_t(driver_factory_t driver_factory);
  ~manager_t();
  manager_t(const manager_t&) = delete;
  manager_t& operator=(const manager_t&) = delete;

  void set_driver_factory(driver_factory_t driver_factory);
  // An empty path switches the state file off.
  void set_state_file(std::filesystem::path path);

  driver_list_t find_drivers() const;
  // The held display already fits this decision and request.
  bool reusable(const decision_t& decision, const session_request_t& request) const;
  // Always makes a new display (a held one is released first).
  result_t<active_t> acquire(driver_e driver_option, const decision_t& decision,
                             const session_request_t& request);
  void release();
  std::optional<active_t> active() const;
  void set_device(const std::string& device_id, const std::string& display_name);
  void set_last_error(std::string text);
  // Re-creates the display an earlier run left behind; true when one is held afterwards.
  bool recover();
  status_t status() const;
  // The held display's device id when it was made for this run, else the requested one.
  std::string capture_selector(std::string_view requested) const;

private:
  void write_state_locked() const;
  void update_keepalive_locked();

  mutable std::mutex mutex_;
  driver_factory_t driver_factory_;
  std::shared_ptr<driver_t> driver_; // set exactly when active_ is
  std::optional<active_t> active_;
  std::filesystem::path state_file_;
  std::string last_error_;
  std::jthread keepalive_;
};

// The process-wide manager, made on first use with discover_drivers as its factory.
manager_t& manager();
std::string capture_selector(std::string_view requested);

// The object of the local API's virtual display route.
nlohmann::json status_to_json(const status_t& status, mode_e mode, driver_e driver);

} // namespace virtual_display
