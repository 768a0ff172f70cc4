#pragma once
// The app's own windows and the links the app is opened with. The main window is built once
// and later only revealed and told to refresh; the panel window shows the engine's own pages;
// a link handed to the app is parked in the application state for the page to take.

#include "webshell/app.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

inline constexpr const char* main_label = "main";
inline constexpr const char* panel_label = "panel";
inline constexpr const char* indicator_label = "indicator";

// Un-minimises, shows and focuses the window; errors are ignored.
void reveal_window(const webshell::Window& window);
// Reveals and refreshes the main window, or builds it.
void show_main_window(const webshell::App& app);
// Runs "window.tallowfen && window.tallowfen.refresh()" in the main window, when it exists.
void refresh_main_window(const webshell::App& app);

// The options of the main window: the embedded page, its sizes, the page-load log and the
// navigation filter that keeps it on the app's own pages.
webshell::WindowOptions main_window_options();
// The page-load log line of a window: "<label> loaded <scheme>://<host><path>".
std::string page_load_line(const std::string& label, const std::string& url);
// Whether the main window may navigate to `url` (the app's own pages only); a refusal is
// logged as "launcher: blocked navigation to <scheme>://<host>".
bool main_navigation_allowed(const std::string& url);

// The page-load log of the app's windows: "<label> loaded <scheme>://<host><path>" at the end
// of each load.
void log_page_load(const webshell::Window& window, webshell::PageLoadEvent event,
                   const std::string& url);
// Whether two URLs have the same origin (scheme, host and port).
bool same_origin(const std::string& a, const std::string& b);

// The panel window's navigation filter: within `origin` a navigation goes ahead; any other is
// refused, and an https one is opened in the system browser instead.
bool panel_navigation_allowed(const webshell::App& app, const std::string& origin,
                              const std::string& url);
// Opens the engine's own pages in the panel window: with no engine link the supervisor is woken
// and the main window shown instead; an open panel is revealed.
void open_host_panel(const webshell::App& app);

// The link parked for a link handed to the app at `now` (Unix seconds): a device-pairing link
// that breaks any rule of its strict form becomes "tallowfen://link-device#invalid"; any other
// link stays as it is.
std::string parked_link(std::string_view link, std::uint64_t now);
inline constexpr const char* invalid_device_link = "tallowfen://link-device#invalid";
// Parks the link as the pending link (replacing an older one) and shows the main window.
void handle_deep_link(const webshell::App& app, const std::string& link);
// A later launch of the program: its arguments (program path first) and working folder.
void on_second_launch(const webshell::App& app, const std::vector<std::string>& args,
                      const std::string& cwd);
// The open-URL event of the deep-link plugin: a JSON array of links; the first is taken.
void on_open_url(const webshell::App& app, const std::string& payload_json);

} // namespace core

namespace device_link {

// The value of one device-link fragment parameter whose 8-character key ("account=" or
// "expires=") the caller has already checked.
std::string_view param_value(std::string_view param);

} // namespace device_link
