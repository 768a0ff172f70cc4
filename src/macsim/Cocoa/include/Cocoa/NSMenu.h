#pragma once
// Menus: the application's menu bar and the menus of status items, built from items of four
// kinds (custom and check items with an identifier, standard items whose behaviour the
// platform supplies, separators) and submenus.
//
// On Linux the menu bar is a GIO menu model: its accelerators work in every window of the
// program (a key is looked at before the focused widget sees it, as a menu's key equivalents
// are), and when the program owns its application identifier on the session bus the model is
// published there (org.gtk.Menus at "<object path>/menus/menubar", the items as actions of the
// application's org.gtk.Actions) for desktops that show menu bars. Main thread only, like the
// classes it stands in for.

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class NSMenuItemKind { custom, check, standard, separator, submenu };

// The standard items and what they do on Linux: about shows the program's about box; hide
// hides its windows and showAll shows them again (hideOthers has nothing to hide); quit asks
// the program to quit; minimize minimises the focused window; the edit items send their key
// to the focused widget.
enum class NSStandardItem {
  about, hide, hideOthers, showAll, quit, undo, redo, cut, copy, paste, selectAll, minimize
};

class NSMenu;

class NSMenuItem {
public:
  // `keyEquivalent` in the cross-platform form: "CmdOrCtrl+,", "F11", "Shift+Alt+K" (Cmd,
  // Command, Ctrl, Control and CmdOrCtrl all mean the Control key here).
  static std::shared_ptr<NSMenuItem> item(std::string identifier, std::string title,
                                          std::string keyEquivalent = {});
  static std::shared_ptr<NSMenuItem> checkItem(std::string identifier, std::string title,
                                               bool checked);
  // `title` empty: the platform's label.
  static std::shared_ptr<NSMenuItem> standardItem(NSStandardItem role, std::string title = {});
  static std::shared_ptr<NSMenuItem> separatorItem();
  static std::shared_ptr<NSMenuItem> submenuItem(std::string title, std::shared_ptr<NSMenu> submenu);

  NSMenuItemKind kind() const { return m_kind; }
  const std::string& identifier() const { return m_identifier; }
  const std::string& title() const { return m_title; }
  const std::string& keyEquivalent() const { return m_key; }
  bool isEnabled() const { return m_enabled; }
  bool state() const { return m_state; } // the check mark
  NSStandardItem role() const { return m_role; }
  const std::shared_ptr<NSMenu>& submenu() const { return m_submenu; }

  // Shown at once wherever the item is installed.
  void setTitle(std::string title);
  void setEnabled(bool enabled);
  void setState(bool checked);

  // The installed menus watch their items (the stand-in's own use).
  void observe(std::function<void()> changed) { m_observers.push_back(std::move(changed)); }

private:
  NSMenuItem() = default;
  void changed();

  NSMenuItemKind m_kind = NSMenuItemKind::custom;
  std::string m_identifier;
  std::string m_title;
  std::string m_key;
  bool m_enabled = true;
  bool m_state = false;
  NSStandardItem m_role = NSStandardItem::about;
  std::shared_ptr<NSMenu> m_submenu;
  std::vector<std::function<void()>> m_observers;
};

class NSMenu {
public:
  explicit NSMenu(std::string title = {}) : m_title(std::move(title)) {}
  void addItem(std::shared_ptr<NSMenuItem> item) { m_items.push_back(std::move(item)); }
  const std::string& title() const { return m_title; }
  const std::vector<std::shared_ptr<NSMenuItem>>& items() const { return m_items; }

private:
  std::string m_title;
  std::vector<std::shared_ptr<NSMenuItem>> m_items;
};

// Gets the identifier of each custom or check item the person chooses.
using NSMenuAction = std::function<void(const std::string& identifier)>;

namespace macsim::cocoa {

struct ApplicationInfo {
  std::string name;
  std::string version;
  std::function<void()> terminate; // the quit item
};

// Installs `menu` as the application's menu bar, replacing the one before. Empty on success,
// else the reason (an accelerator that names no key, an item without an identifier).
std::string set_main_menu(std::shared_ptr<NSMenu> menu, NSMenuAction action, ApplicationInfo info);

// The GIO model of the installed menu bar (a GMenuModel*), or nullptr: for the stand-in's tests.
void* main_menu_model();
// The action group behind its "app." actions (a GActionGroup*), or nullptr: for the same tests.
void* main_menu_actions();

} // namespace macsim::cocoa
