#pragma once
// The shell's plugins. Each factory makes one plugin for Builder::plugin; what the app
// calls later it reaches with App::plugin<T>(). Calls that touch the desktop (dialogs, the
// clipboard, shortcuts) are carried out on the event loop; from another thread they wait.

#include "logging/logging.h"
#include "webshell/app.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace webshell {

// ---- Single instance ------------------------------------------------------------------------
// The first launch owns the application identifier on the session bus. A later launch hands
// its arguments (program path first) and working folder to it and ends before any other
// plugin has done anything; the first one calls the handler. A launcher's activation of the
// running app is the `reopen` run event.
using SecondLaunchHandler =
    std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;
std::shared_ptr<Plugin> single_instance(SecondLaunchHandler handler);

// ---- Deep links -----------------------------------------------------------------------------
// The schemes come from the "deep-link" plugin settings ({"desktop": {"schemes": [...]}}). The
// app is made the desktop's handler of those schemes (a desktop entry for
// "x-scheme-handler/<scheme>"). A link of such a scheme among a later launch's arguments is
// the open-URL event: "deep-link://new-url" with a JSON array of the links.
class DeepLink : public Plugin {
public:
  // The links the program was started with.
  virtual std::vector<std::string> get_current() const = 0;
  virtual std::vector<std::string> schemes() const = 0;
  // The desktop entry written for the schemes.
  virtual std::string desktop_entry_path() const = 0;
};
inline constexpr const char* deep_link_event = "deep-link://new-url";
std::shared_ptr<Plugin> deep_link();

// ---- Logging --------------------------------------------------------------------------------
// Standard output and "<file_name>" in the app's log folder (the user's log folder, in a
// folder named after the application identifier).
struct LogOptions {
  logging::Level min_level = logging::Level::info;
  std::vector<std::string> dropped_targets;
  bool to_stdout = true;
  std::string file_name; // empty: no file
  std::size_t max_file_bytes = 40000;
};
class Log : public Plugin {
public:
  virtual std::string file_path() const = 0;
};
std::shared_ptr<Plugin> log(LogOptions options);

// ---- Launch at login ------------------------------------------------------------------------
// A per-user launch agent named after the product that starts this executable with `args`.
class Autostart : public Plugin {
public:
  virtual Result<bool> is_enabled() const = 0;
  virtual std::string enable() const = 0;  // empty on success
  virtual std::string disable() const = 0; // empty on success
};
std::shared_ptr<Plugin> autostart(std::vector<std::string> args);

// ---- Clipboard ------------------------------------------------------------------------------
class Clipboard : public Plugin {
public:
  virtual std::string write_text(const std::string& text) const = 0; // empty on success
  virtual std::optional<std::string> read_text() const = 0;
};
std::shared_ptr<Plugin> clipboard();

// ---- Global shortcuts -----------------------------------------------------------------------
// Keys grabbed on the whole desktop, whichever window has the focus.
struct Shortcut {
  enum Modifier : unsigned { shift = 1, control = 2, alt = 4, super = 8 };
  unsigned modifiers = 0;
  std::string key; // canonical name: "F1", "A", "5", "Space", ...

  // "Control+F1", "CmdOrCtrl+Shift+K", "alt+space"; none when it names no key we know.
  static std::optional<Shortcut> parse(std::string_view text);
  std::string text() const;
  bool operator==(const Shortcut&) const = default;
  bool operator<(const Shortcut& other) const {
    return modifiers != other.modifiers ? modifiers < other.modifiers : key < other.key;
  }
};
enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(const App&, const Shortcut&, ShortcutState)>;
class GlobalShortcut : public Plugin {
public:
  // Empty on success; the reason when another program holds the keys.
  virtual std::string register_shortcut(const Shortcut& shortcut) = 0;
  virtual std::string unregister(const Shortcut& shortcut) = 0;
  virtual void unregister_all() = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};
// Starts with no shortcut; `handler` gets every press and release of a registered one.
std::shared_ptr<Plugin> global_shortcut(ShortcutHandler handler);

// ---- Opener ---------------------------------------------------------------------------------
// Opens URLs and files with the system. Its page script sends a primary click without
// Command or Option, not handled by the page, on an http:, https:, mailto: or tel: link whose
// target is "_blank" (or with Control or Shift held) to the opener instead of the window.
class Opener : public Plugin {
public:
  virtual std::string open_url(const std::string& url) const = 0; // empty on success
  virtual std::string reveal_item_in_dir(const std::string& path) const = 0;
};
std::shared_ptr<Plugin> opener();

// ---- Dialogs --------------------------------------------------------------------------------
// Native message boxes and pickers. Its page script makes window.alert(text) show a message
// box and window.confirm(text) a box with OK and Cancel whose promise resolves to true for OK.
class Dialog : public Plugin {
public:
  virtual void message(const std::string& text, const std::string& title) const = 0;
  virtual bool confirm(const std::string& text, const std::string& title) const = 0;
  // The chosen folder, or none when the person cancels.
  virtual std::optional<std::string> pick_folder(const std::string& start) const = 0;
  // The same with the picker titled and attached to a window of the app.
  struct FolderPicker {
    std::string start;  // a folder to open in; empty for the default
    std::string title;  // empty for the default
    std::string parent; // the window's label; unattached when no window has it
  };
  virtual std::optional<std::string> choose_folder(const FolderPicker& picker) const {
    return pick_folder(picker.start);
  }
};
std::shared_ptr<Plugin> dialog();

} // namespace webshell
