#pragma once
// The tray: a status icon with its fifteen-entry menu, the app's face while no window is
// open. Set-up builds it once; the engine supervisor and the tray menu handler later change
// the kept items and the icon in place through `host::Tray`.

#include "host/guests.h"
#include "webshell/app.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

class NSImage;
class NSMenu;
class NSMenuItem;
class NSStatusItem;

namespace host {

inline constexpr const char* tray_id = "tallowfen";
inline constexpr const char* tray_tooltip = "Kestrove";
// The icon state of the starting image; in state 1 (sharing live) `live` opens the Live panel.
inline constexpr std::uint8_t tray_start_state = 3;
inline constexpr std::uint8_t tray_live_state = 1;

// The PNG of icon state 0 to 3; any other state gives the app's own icon.
const std::string& tray_image(std::uint8_t state);
// The decoded picture of icon state 0 to 3; none when it does not decode.
std::optional<NSImage> tray_icon(std::uint8_t state);

// What the tray shows for one tick's summary. `can_start`: no engine link, and this computer
// could host but hosting is switched off.
struct TrayModel {
  bool hosting_enabled = false;
  std::string hosting_label;
  bool invite_enabled = false;
  std::string live_label;
  bool stop_enabled = false;
  bool waiting_enabled = false;
  std::string waiting_label;
  std::string tooltip;
  std::uint8_t icon_state = tray_start_state;
  bool rewind_enabled = false;
  bool operator==(const TrayModel&) const = default;
};
TrayModel tray_model(const TickSummary& summary, bool can_start);
// " · <name> has control" and " · Recording", each when it holds; else empty.
std::string tray_suffix(const TickSummary& summary);

// The tray status of the engine supervisor, under the tray's lock.
struct TrayStatus {
  std::uint8_t status = 0;
  std::uint8_t icon_state = tray_start_state;
};

class Tray {
public:
  std::shared_ptr<NSStatusItem> icon;
  std::shared_ptr<NSMenuItem> live, stop, rewind_clear, rewind_clip, waiting, hosting, invite,
      autostart;

  TrayStatus status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
  }
  void set_status(TrayStatus status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
  }

private:
  mutable std::mutex m_mutex;
  TrayStatus m_status;
};

// The tray's menu with its kept items (the icon not yet made): for set-up and tests.
struct TrayMenu {
  std::shared_ptr<NSMenu> menu;
  std::shared_ptr<Tray> tray;
};
TrayMenu tray_menu(bool autostart_on);

// Builds the tray's entries and menu, then its icon: the tray, or the error.
std::variant<std::shared_ptr<Tray>, std::string> build_tray(const webshell::App& app);

// Brings the tray's "Open at login" check mark in line with the system's setting.
void sync_autostart_item(const webshell::App& app);

// Sets the kept items, the tooltip and (when its state changed) the icon from a tick's
// summary, on the event loop; waits for it. Without a tray it does nothing.
void update_tray(const webshell::App& app, const TickSummary& summary, bool can_start);

// Launch at login as the facility reports it; none when it cannot tell.
std::optional<bool> autostart_on(const webshell::App& app);

// What choosing a tray entry does lives with the hosting actions, above this module: set-up
// installs it as a managed state, and the tray hands it every chosen id.
struct TrayActions {
  std::function<void(const webshell::App&, const std::string&)> on_item;
};

} // namespace host
