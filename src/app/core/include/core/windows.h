#pragma once
// The main window and the links the app is opened with: the frame's first form of both.
// The main window is built once and later only revealed and told to refresh; a link handed
// to the app is parked in the application state for the page to take.

#include "webshell/app.h"

#include <string>
#include <vector>

namespace core {

inline constexpr const char* main_label = "main";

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

// Parks the link as the pending link (replacing an older one) and shows the main window.
void handle_deep_link(const webshell::App& app, const std::string& link);
// A later launch of the program: its arguments (program path first) and working folder.
void on_second_launch(const webshell::App& app, const std::vector<std::string>& args,
                      const std::string& cwd);
// The open-URL event of the deep-link plugin: a JSON array of links; the first is taken.
void on_open_url(const webshell::App& app, const std::string& payload_json);

} // namespace core
