#pragma once
// A status item: an icon in the desktop's tray with its own menu.
//
// On Linux it is a StatusNotifierItem (libayatana-appindicator) with its menu exported over
// D-Bus (com.canonical.dbusmenu); the icon is written to a PNG file in the user's runtime
// folder, which the item names, and the tooltip is its title. A desktop without a tray (no
// session bus, or nobody owning org.kde.StatusNotifierWatcher) cannot show one: `create`
// answers the reason. Main thread only.

#include "Cocoa/NSImage.h"
#include "Cocoa/NSMenu.h"

#include <memory>
#include <string>
#include <variant>

class NSStatusItem {
public:
  struct impl_t;

  // The menu's items are made into the tray's menu first, the icon last. `action` gets the
  // identifiers of the custom and check items chosen.
  static std::variant<std::shared_ptr<NSStatusItem>, std::string>
  create(std::string identifier, const NSImage& image, std::string toolTip,
         std::shared_ptr<NSMenu> menu, NSMenuAction action);

  ~NSStatusItem();
  void setImage(const NSImage& image);
  void setToolTip(std::string toolTip);

  explicit NSStatusItem(std::unique_ptr<impl_t> impl);

private:
  std::unique_ptr<impl_t> m_impl;
};
