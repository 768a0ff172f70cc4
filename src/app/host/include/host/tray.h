#pragma once
// The tray: a status icon with its fifteen-entry menu, the app's face while no window is
// open. Set-up builds it once; the engine supervisor and the tray menu handler later change
// the kept items and the icon in place through `host::Tray`.

#include "webshell/app.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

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

// The tray menu handler: acts on the ids of the tray's entries, ignores every other id.
void on_tray_menu_event(const webshell::App& app, const std::string& id);

} // namespace host
